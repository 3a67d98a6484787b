// The read side of the indexes: key order, exact and ordered lookup, and stepping.
#include <cstring>

#include "store/internal.h"

namespace {

bool same_key(const TAKEYSTR& a, const TAKEYSTR& b) {
  return a.LEN == b.LEN && std::memcmp(a.CH, b.CH, a.LEN > MAXKEYLEN ? MAXKEYLEN : a.LEN) == 0;
}

void remember_entry(INDEXFILE& ix, const TAITEM& item) {
  ix.CURKEY = item.KEY;
  ix.CURREF = item.DATAREF;
}

// The common search of FINDKEY and SEARCHKEY, comparing with record number d (0 for a
// lookup by key). Found: the path ends at the entry. Not found: at the greatest entry
// below the key, or PP = 0 when every entry is greater.
bool LOCATEKEY(INDEXFILE& ix, int32_t& recno, const TAKEYSTR& key, int32_t d) {
  bool found = false;
  ix.PP = 0;
  int32_t r = ix.RR;
  while (r != 0 && !found) {
    if (ix.PP >= PATHLEVELS) store_fail(ix.DATAF, r, TREETOODEEP);
    ix.PP++;
    ix.PATH[ix.PP].PAGEREF = r;
    const TAPAGE& p = slot_page(FETCHPAGE(ix, r));
    int l = 1, h = p.ITEMSONPAGE, m = 0;
    while (l <= h) {
      m = (l + h) / 2;
      int c = key_order(key, p.ITEMARRAY[m].KEY, d, p.ITEMARRAY[m].DATAREF, ix.ALLOWDUPLKEYS);
      if (c <= 0) h = m - 1;
      if (c >= 0) l = m + 1;
    }
    if (l - h > 1) {
      recno = p.ITEMARRAY[m].DATAREF;
      h = m;
      found = true;
      remember_entry(ix, p.ITEMARRAY[m]);
    }
    r = h == 0 ? p.BCKWPAGEREF : p.ITEMARRAY[h].PAGEREF;
    ix.PATH[ix.PP].ITEMARRINDEX = h;
  }
  if (!found && ix.PP > 0) {
    while (ix.PP > 1 && ix.PATH[ix.PP].ITEMARRINDEX == 0) ix.PP--;
    if (ix.PATH[ix.PP].ITEMARRINDEX == 0) {
      ix.PP = 0;
    } else {
      const TAPAGE& p = slot_page(FETCHPAGE(ix, ix.PATH[ix.PP].PAGEREF));
      remember_entry(ix, p.ITEMARRAY[ix.PATH[ix.PP].ITEMARRINDEX]);
    }
  }
  return found;
}

// After store_refresh_all the pages on the path may have changed: find the remembered
// entry (or its predecessor) again.
void reposition(INDEXFILE& ix) {
  ix.REPOSITION = false;
  if (ix.PP == 0) return;
  TAKEYSTR key = ix.CURKEY;
  int32_t recno = 0;
  LOCATEKEY(ix, recno, key, ix.CURREF);
}

// NEXTKEY without its region; sets KS.OK.
void next_key(INDEXFILE& ix, int32_t& recno, TAKEYSTR& key) {
  if (ix.REPOSITION) reposition(ix);
  int32_t r;
  if (ix.PP == 0) {
    r = ix.RR;
  } else {
    const TAPAGE& p = slot_page(FETCHPAGE(ix, ix.PATH[ix.PP].PAGEREF));
    r = p.ITEMARRAY[ix.PATH[ix.PP].ITEMARRINDEX].PAGEREF;
  }
  // Down to the leftmost leaf of the subtree right of the current entry.
  while (r != 0) {
    if (ix.PP >= PATHLEVELS) store_fail(ix.DATAF, r, TREETOODEEP);
    ix.PP++;
    ix.PATH[ix.PP].PAGEREF = r;
    ix.PATH[ix.PP].ITEMARRINDEX = 0;
    r = slot_page(FETCHPAGE(ix, r)).BCKWPAGEREF;
  }
  if (ix.PP > 0) {
    const TAPAGE* p = &slot_page(FETCHPAGE(ix, ix.PATH[ix.PP].PAGEREF));
    while (ix.PP > 1 && ix.PATH[ix.PP].ITEMARRINDEX >= p->ITEMSONPAGE) {
      ix.PP--;
      p = &slot_page(FETCHPAGE(ix, ix.PATH[ix.PP].PAGEREF));
    }
    if (ix.PATH[ix.PP].ITEMARRINDEX < p->ITEMSONPAGE) {
      const TAITEM& item = p->ITEMARRAY[++ix.PATH[ix.PP].ITEMARRINDEX];
      key = item.KEY;
      recno = item.DATAREF;
      remember_entry(ix, item);
    } else {
      ix.PP = 0;
    }
  }
  KS.OK = ix.PP != 0;
}

// The lookup of FINDKEY and SEARCHKEY: the key clipped to the index's length, searched
// by key alone from the root.
bool locate_by_key(INDEXFILE& ix, int32_t& recno, TAKEYSTR& key) {
  CLIPKEY(key, ix.KEYL);
  ix.REPOSITION = false;
  return LOCATEKEY(ix, recno, key, 0);
}

}  // namespace

TAKEYSTR make_key(const char* s) {
  return make_key(reinterpret_cast<const uint8_t*>(s), s ? static_cast<int>(std::strlen(s)) : 0);
}

TAKEYSTR make_key(const uint8_t* s, int len) {
  TAKEYSTR k;
  if (len < 0) len = 0;
  if (len > MAXKEYLEN) len = MAXKEYLEN;
  k.LEN = static_cast<uint8_t>(len);
  if (len > 0) std::memcpy(k.CH, s, static_cast<size_t>(len));
  return k;
}

void CLIPKEY(TAKEYSTR& key, int keyl) {
  if (key.LEN > keyl) key.LEN = static_cast<uint8_t>(keyl);
}

int KEYORDER(const TAKEYSTR& k, const TAKEYSTR& k2, int32_t d1, int32_t d2, bool dups) {
  return key_order(k, k2, d1, d2, dups);
}

void CLEARKEY(INDEXFILE& ix) {
  op_region region;
  ix.PP = 0;
  ix.REPOSITION = false;
}

void FINDKEY(INDEXFILE& ix, int32_t& recno, TAKEYSTR& key) {
  op_region region;
  bool ok = locate_by_key(ix, recno, key);
  if (!ok && ix.ALLOWDUPLKEYS) {
    // With duplicates the search always ends just before the first equal entry.
    TAKEYSTR wanted = key;
    next_key(ix, recno, key);
    ok = KS.OK && same_key(key, wanted);
  }
  KS.OK = ok;
}

void SEARCHKEY(INDEXFILE& ix, int32_t& recno, TAKEYSTR& key) {
  op_region region;
  bool ok = locate_by_key(ix, recno, key);
  if (!ok) {
    next_key(ix, recno, key);
    ok = KS.OK;
  }
  KS.OK = ok;
}

void NEXTKEY(INDEXFILE& ix, int32_t& recno, TAKEYSTR& key) {
  op_region region;
  next_key(ix, recno, key);
}
