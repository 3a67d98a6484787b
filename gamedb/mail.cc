// Mail records and the new-mail flags.
#include "gamedb/mail.h"

#include "gamedb/gamedb.h"
#include "platform/lock.h"

void INITMAIL(MAILREC& rec) {
  rec.DELETEOK = false;
  rec.FLAG1 = 0;
  rec.MAILLINE.set(std::string(78, ' '));
}

void FINDMAIL(DATAFILE& f, INDEXFILE& ix, int32_t& recref, const TAKEYSTR& key, MAILREC& rec,
              bool& found) {
  critical_region region;
  found = find_rec(f, ix, key, rec, recref);
}

void ADDMAIL(DATAFILE& f, INDEXFILE& ix, const MAILREC& rec) {
  critical_region region;
  add_with_key(f, ix, rec, to_key(rec.ZIPCODE));
}

void DELETEMAIL(DATAFILE& f, INDEXFILE& ix, const MAILREC& rec, int32_t recref) {
  critical_region region;
  DELETEREC(f, recref);
  TAKEYSTR k = to_key(rec.ZIPCODE);
  int32_t rn = recref;
  DELETEKEY(ix, rn, k);
}

void set_mail_flag(DATAFILE& gamefile, INDEXFILE& gameindex, int g, int p, int from,
                   uint8_t value, bool& found) {
  found = false;
  if (from < 1 || from > MAXPLAYERS) return;
  critical_region region;
  GAMEREC r;
  const TAKEYSTR key = game_key(g, p);
  FINDGAME(gamefile, gameindex, found, key, r);
  if (!found) return;
  player_mail_from(r, from) = value;
  (void)UPDATEGAME(gamefile, gameindex, key, r);  // read in this region
  FLUSHFILE(gamefile);
}
