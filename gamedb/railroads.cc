// Railroad records, the count of sold railroads and the railroad value.
#include <cmath>

#include "gamedb/gamedb.h"
#include "platform/lock.h"

// Keeps the ownership and treasury of each railroad and derives the sold count and value from
// them. INITRAILROAD sets all but RECNO and the key, so the caller fills in RRCODE. The routines
// in capitals take the file and index as arguments; the lower-case ones pass the shared handles in
// GDB.
void INITRAILROAD(RAILROADREC& r) {
  r.OWNER = OWNER_BANK;
  r.FORMERO = 0;
  r.EXTRA = 0;
  r.TREASURY = 0;
  r.DIVIDEND = 0;
}

bool FINDRAILROAD(DATAFILE& f, INDEXFILE& ix, const TAKEYSTR& key, RAILROADREC& r) {
  critical_region region;
  return find_rec(f, ix, key, r);
}

bool UPDATERAILROAD(DATAFILE& f, INDEXFILE& ix, const RAILROADREC& r, const TAKEYSTR& key) {
  critical_region region;
  return update_rec(f, ix, key, r);
}

void ADDRAILROAD(DATAFILE& f, INDEXFILE& ix, const RAILROADREC& r) {
  critical_region region;
  add_with_key(f, ix, r, to_key(r.RRCODE));  // the key taken: nothing added
}

bool ADDUPRAILROAD(DATAFILE& f, INDEXFILE& ix, int g, int r, int ownercode, int amount) {
  bool ok = true;
  const TAKEYSTR key = rr_key(g, r);
  {
    critical_region region;
    RAILROADREC rec;
    int32_t recno = 0;
    const bool found = find_rec(f, ix, key, rec, recno);
    if (!found) {
      rec.RRCODE = from_key<2>(key);
      INITRAILROAD(rec);
    }
    // The amount is added whatever becomes of the ownership request below, even when the result is
    // false.
    rec.TREASURY = clamp16(long(rec.TREASURY) + amount);
    if (ownercode >= 1 && ownercode <= MAXPLAYERS) {
      // Only a railroad of the bank can be taken; one already owned keeps its owner, even if that
      // is ownercode itself.
      if (rec.OWNER == OWNER_BANK) {
        rec.OWNER = static_cast<uint8_t>(ownercode);
      } else {
        ok = false;
      }
    } else if (ownercode == OWNER_TO_BANK) {
      rec.OWNER = OWNER_BANK;
    }
    if (found) {
      write_rec(f, recno, rec);
    } else {
      ADDRAILROAD(f, ix, rec);
    }
  }
  // The flush waits until the block above has ended the critical region.
  flush_set(f, ix);
  return ok;
}

int COUNTSOLD(DATAFILE& f, INDEXFILE& ix, int g) {
  int count = 0;
  critical_region region;
  for (int r = 1; r <= MAXRAILROADS; r++) {
    RAILROADREC rec;
    // A railroad without a record counts as unsold.
    if (FINDRAILROAD(f, ix, rr_key(g, r), rec) && rec.OWNER != OWNER_BANK) count++;
  }
  return count;
}

bool find_railroad(const TAKEYSTR& key, RAILROADREC& r) {
  return FINDRAILROAD(GDB.RAILROADFILE, GDB.RAILROADINDEX, key, r);
}
bool update_railroad(const TAKEYSTR& key, const RAILROADREC& r) {
  return UPDATERAILROAD(GDB.RAILROADFILE, GDB.RAILROADINDEX, r, key);
}
void add_railroad(const RAILROADREC& r) { ADDRAILROAD(GDB.RAILROADFILE, GDB.RAILROADINDEX, r); }
bool addup_railroad(int g, int r, int ownercode, int amount) {
  return ADDUPRAILROAD(GDB.RAILROADFILE, GDB.RAILROADINDEX, g, r, ownercode, amount);
}
int count_sold(int g) { return COUNTSOLD(GDB.RAILROADFILE, GDB.RAILROADINDEX, g); }

// q is formed first as a long double quotient (64-bit mantissa); its rounding error is
// part of the result (base 30 with 4 sold gives 31, not the 32 of exact arithmetic).
int railroad_value(int values1, int values2, int sold, int treasury) {
  const int base = 20 * values2 + values1;
  const long double q = static_cast<long double>(sold + 80) / 80.0L;
  const long double x = static_cast<long double>(base) * q;
  long double fl = std::floor(x);
  const long double frac = x - fl;
  // A half goes to the even neighbour: with 20 sold, base 30 gives 37.5 and 38, base 50 gives 62.5
  // and 62.
  if (frac > 0.5L || (frac == 0.5L && std::fmod(fl, 2.0L) != 0)) fl += 1;
  // The treasury is added after the rounding, so it cannot sway a half as it can in resale_price.
  return static_cast<int>(fl) + treasury;
}
