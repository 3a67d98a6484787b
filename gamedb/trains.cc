// Train records.
#include "gamedb/gamedb.h"
#include "platform/lock.h"

TRAINREC new_train(int type, int column, int row, int rrvalue, int g, int p, int t, int day) {
  TRAINREC r;
  // The key is built from g, p and t just as GETTRAIN builds it for lookup, so a stored record can
  // be found again by the same three numbers.
  r.CODENO = from_key<3>(train_key(g, p, t));
  r.XCOORD = static_cast<uint8_t>(column);
  r.YCOORD = static_cast<uint8_t>(row);
  train_day(r) = static_cast<int16_t>(day);
  train_kind(r) = static_cast<uint8_t>(type);
  train_railroad(r) = static_cast<uint8_t>(rrvalue);
  // 4 is the glyph that glyph_openings treats as open on all four sides.
  r.SWITCHCHR = 4;
  r.RAILCHR = 4;
  return r;
}

bool GETTRAIN(DATAFILE& f, INDEXFILE& ix, int g, int p, int t, TRAINREC& r, int32_t& recno) {
  critical_region region;
  return find_rec(f, ix, train_key(g, p, t), r, recno);
}

bool UPDATETRAIN(const TRAINREC& r, DATAFILE& f, INDEXFILE& /*ix*/, int32_t recno) {
  critical_region region;
  // Written by record number with the index left alone, so r must keep the CODENO it was stored
  // under.
  write_rec(f, recno, r);
  return KS.OK;
}

bool DELETETRAIN(const TRAINREC& r, DATAFILE& f, INDEXFILE& ix, int32_t recno) {
  critical_region region;
  DELETEREC(f, recno);
  // The index key comes from the record itself, so r must be the record held at recno.
  TAKEYSTR k = to_key(r.CODENO);
  int32_t rn = recno;
  DELETEKEY(ix, rn, k);
  return KS.OK;
}

void ADDTRAIN(DATAFILE& f, INDEXFILE& ix, int type, int column, int row, int rrvalue, int g,
              int p, int t, int day) {
  const TRAINREC r = new_train(type, column, row, rrvalue, g, p, t, day);
  critical_region region;
  add_with_key(f, ix, r, to_key(r.CODENO));  // the train number taken: nothing added
}
