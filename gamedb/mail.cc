// Mail records and the new-mail flags.
#include "gamedb/mail.h"

#include "gamedb/gamedb.h"
#include "platform/lock.h"

void INITMAIL(MAILREC& rec) {
  rec.DELETEOK = false;
  rec.FLAG1 = 0;
  rec.MAILLINE.set(std::string(78, ' '));
}

bool FINDMAIL(DATAFILE& f, INDEXFILE& ix, const TAKEYSTR& key, MAILREC& rec, int32_t& recref) {
  critical_region region;
  return find_rec(f, ix, key, rec, recref);
}

void ADDMAIL(DATAFILE& f, INDEXFILE& ix, const MAILREC& rec) {
  critical_region region;
  // The key is taken from the record, and INITMAIL does not fill ZIPCODE, so the caller must set
  // it first.
  add_with_key(f, ix, rec, to_key(rec.ZIPCODE));
}

void DELETEMAIL(DATAFILE& f, INDEXFILE& ix, const MAILREC& rec, int32_t recref) {
  critical_region region;
  DELETEREC(f, recref);
  // The key is rebuilt from rec, so rec and recref must come from the same FINDMAIL.
  TAKEYSTR k = to_key(rec.ZIPCODE);
  int32_t rn = recref;
  DELETEKEY(ix, rn, k);
}

bool set_mail_flag(DATAFILE& gamefile, INDEXFILE& gameindex, int g, int p, int from,
                   uint8_t value) {
  // Checked before anything is read, since from selects the flag to be written.
  if (from < 1 || from > MAXPLAYERS) return false;
  critical_region region;
  GAMEREC r;
  const TAKEYSTR key = game_key(g, p);
  if (!FINDGAME(gamefile, gameindex, key, r)) return false;
  player_mail_from(r, from) = value;
  (void)UPDATEGAME(gamefile, gameindex, key, r);  // read in this region
  FLUSHFILE(gamefile);
  return true;
}
