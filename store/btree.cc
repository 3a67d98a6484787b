// Key insertion and deletion: recursive descents from the root that split full pages on
// the way back up, and fill underfull ones by borrowing from or merging with a sibling.
//
// Invariants kept: items of a page in ascending KEYORDER; every page but the root holds
// ORDER..PAGESIZE (49..98) items, the root 1..98 (or the tree is empty, RR = 0); all leaves
// at one depth; in a leaf every PAGEREF and the BCKWPAGEREF are 0.
//
// A page is fetched again before it is changed: fetches below it may have replaced slots.
// References to the pages of one root-to-leaf path stay valid because the cache replaces
// its least recently used slot and one call touches far fewer than 50 pages.
#include "store/internal.h"

namespace {

struct tree_op {
  INDEXFILE* ix;
  TAKEYSTR key;
  int32_t recno;
  bool flag = false;  // insertion: an item is passed up; deletion: the level is too small
  TAITEM up;          // the item passed up
};

// Binary search as in the lookup, comparing with the operation's record number. Returns
// true if an equal entry exists (at *pos); otherwise *pos is the item the entry belongs
// after (0: before item 1).
bool search_page(const tree_op& op, const TAPAGE& p, int* pos) {
  int l = 1, h = p.ITEMSONPAGE, m = 0;
  while (l <= h) {
    m = (l + h) / 2;
    int c = key_order(op.key, p.ITEMARRAY[m].KEY, op.recno, p.ITEMARRAY[m].DATAREF,
                      op.ix->ALLOWDUPLKEYS);
    if (c <= 0) h = m - 1;
    if (c >= 0) l = m + 1;
  }
  if (l - h > 1) {
    *pos = m;
    return true;
  }
  *pos = h;
  return false;
}

int32_t child_at(const TAPAGE& p, int h) { return h == 0 ? p.BCKWPAGEREF : p.ITEMARRAY[h].PAGEREF; }

void check_depth(tree_op& op, int depth, int32_t page) {
  if (depth > PATHLEVELS) store_fail(op.ix->DATAF, page, TREETOODEEP);
}

// Puts op.up after item h of page r; a full page splits and passes its middle item up.
void PLACEITEM(tree_op& op, int32_t r, int h) {
  INDEXFILE& ix = *op.ix;
  int sr = FETCHPAGE(ix, r);
  TAPAGE& p = slot_page(sr);
  const TAITEM x = op.up;
  if (p.ITEMSONPAGE < PAGESIZE) {
    for (int i = p.ITEMSONPAGE; i > h; i--) p.ITEMARRAY[i + 1] = p.ITEMARRAY[i];
    p.ITEMARRAY[h + 1] = x;
    p.ITEMSONPAGE++;
    op.flag = false;
  } else {
    int32_t nref;
    int sn = ALLOCPAGE(ix, nref);
    TAPAGE& n = slot_page(sn);
    TAITEM mid;
    if (h <= ORDER) {
      if (h == ORDER) {
        mid = x;
      } else {
        mid = p.ITEMARRAY[ORDER];
        for (int i = ORDER - 1; i > h; i--) p.ITEMARRAY[i + 1] = p.ITEMARRAY[i];
        p.ITEMARRAY[h + 1] = x;
      }
      for (int i = 1; i <= ORDER; i++) n.ITEMARRAY[i] = p.ITEMARRAY[ORDER + i];
    } else {
      int h2 = h - ORDER;
      mid = p.ITEMARRAY[ORDER + 1];
      for (int i = 1; i <= h2 - 1; i++) n.ITEMARRAY[i] = p.ITEMARRAY[ORDER + 1 + i];
      n.ITEMARRAY[h2] = x;
      for (int i = h2 + 1; i <= ORDER; i++) n.ITEMARRAY[i] = p.ITEMARRAY[ORDER + i];
    }
    p.ITEMSONPAGE = ORDER;
    n.ITEMSONPAGE = ORDER;
    n.BCKWPAGEREF = mid.PAGEREF;
    mid.PAGEREF = nref;
    op.up = mid;
    op.flag = true;
    MARKDIRTY(sn);
  }
  MARKDIRTY(sr);
}

// all_full: every page above is full, so a split here could reach the root.
void INSERTLEVEL(tree_op& op, int32_t r, int depth, bool all_full) {
  if (r == 0) {
    // A split of a root that already has PATHLEVELS levels would need one more: refuse it
    // before anything changes.
    if (depth - 1 >= PATHLEVELS && all_full) store_fail(op.ix->DATAF, op.ix->RR, TREETOODEEP);
    op.up.KEY = op.key;
    op.up.DATAREF = op.recno;
    op.up.PAGEREF = 0;
    op.flag = true;
    return;
  }
  check_depth(op, depth, r);
  const TAPAGE& p = slot_page(FETCHPAGE(*op.ix, r));
  int h;
  if (search_page(op, p, &h)) {
    KS.OK = false;
    op.flag = false;
    return;
  }
  bool full = p.ITEMSONPAGE >= PAGESIZE;
  INSERTLEVEL(op, child_at(p, h), depth + 1, all_full && full);
  if (op.flag) PLACEITEM(op, r, h);
}

// Page a (position s in parent c: 0 = BCKWPAGEREF, i = item i's PAGEREF) holds 48 items.
// Borrows half the sibling's surplus, or merges with a sibling of 49; the right sibling is
// preferred. Sets op.flag when c falls under ORDER items.
void REBALANCE(tree_op& op, int32_t c, int32_t a, int s) {
  INDEXFILE& ix = *op.ix;
  int sc = FETCHPAGE(ix, c);
  int sa = FETCHPAGE(ix, a);
  TAPAGE& pc = slot_page(sc);
  TAPAGE& pa = slot_page(sa);
  if (pc.ITEMSONPAGE < 1) store_fail(ix.DATAF, c, PAGEDAMAGED);
  if (s < pc.ITEMSONPAGE) {
    s = s + 1;
    int32_t b = pc.ITEMARRAY[s].PAGEREF;
    int sb = FETCHPAGE(ix, b);
    TAPAGE& pb = slot_page(sb);
    int nb = pb.ITEMSONPAGE;
    int m = (nb - (ORDER - 1)) / 2;
    pa.ITEMARRAY[ORDER] = pc.ITEMARRAY[s];
    pa.ITEMARRAY[ORDER].PAGEREF = pb.BCKWPAGEREF;
    if (m > 0) {
      for (int i = 1; i <= m - 1; i++) pa.ITEMARRAY[ORDER + i] = pb.ITEMARRAY[i];
      pc.ITEMARRAY[s] = pb.ITEMARRAY[m];
      pc.ITEMARRAY[s].PAGEREF = b;
      pb.BCKWPAGEREF = pb.ITEMARRAY[m].PAGEREF;
      for (int i = 1; i <= nb - m; i++) pb.ITEMARRAY[i] = pb.ITEMARRAY[i + m];
      pb.ITEMSONPAGE = nb - m;
      pa.ITEMSONPAGE = ORDER - 1 + m;
      op.flag = false;
      MARKDIRTY(sb);
      MARKDIRTY(sa);
    } else {
      for (int i = 1; i <= ORDER; i++) pa.ITEMARRAY[ORDER + i] = pb.ITEMARRAY[i];
      for (int i = s; i <= pc.ITEMSONPAGE - 1; i++) pc.ITEMARRAY[i] = pc.ITEMARRAY[i + 1];
      pa.ITEMSONPAGE = PAGESIZE;
      pc.ITEMSONPAGE--;
      FREEPAGE(sb);
      op.flag = pc.ITEMSONPAGE < ORDER;
      MARKDIRTY(sa);
    }
  } else {
    int32_t b = s == 1 ? pc.BCKWPAGEREF : pc.ITEMARRAY[s - 1].PAGEREF;
    int sb = FETCHPAGE(ix, b);
    TAPAGE& pb = slot_page(sb);
    int nb = pb.ITEMSONPAGE;
    int m = (nb + 1 - ORDER) / 2;
    if (m > 0) {
      for (int i = ORDER - 1; i >= 1; i--) pa.ITEMARRAY[i + m] = pa.ITEMARRAY[i];
      pa.ITEMARRAY[m] = pc.ITEMARRAY[s];
      pa.ITEMARRAY[m].PAGEREF = pa.BCKWPAGEREF;
      int k = nb + 1 - m;
      for (int i = k + 1; i <= nb; i++) pa.ITEMARRAY[i - k] = pb.ITEMARRAY[i];
      pa.BCKWPAGEREF = pb.ITEMARRAY[k].PAGEREF;
      pc.ITEMARRAY[s] = pb.ITEMARRAY[k];
      pc.ITEMARRAY[s].PAGEREF = a;
      pb.ITEMSONPAGE = k - 1;
      pa.ITEMSONPAGE = ORDER - 1 + m;
      op.flag = false;
      MARKDIRTY(sa);
      MARKDIRTY(sb);
    } else {
      pb.ITEMARRAY[ORDER + 1] = pc.ITEMARRAY[s];
      pb.ITEMARRAY[ORDER + 1].PAGEREF = pa.BCKWPAGEREF;
      for (int i = 1; i <= ORDER - 1; i++) pb.ITEMARRAY[ORDER + 1 + i] = pa.ITEMARRAY[i];
      pb.ITEMSONPAGE = PAGESIZE;
      pc.ITEMSONPAGE--;
      FREEPAGE(sa);
      op.flag = pc.ITEMSONPAGE < ORDER;
      MARKDIRTY(sb);
    }
  }
  MARKDIRTY(sc);
}

// Replaces item k of page r by its predecessor, the last item of the rightmost leaf of
// subtree p.
void TAKEPREDECESSOR(tree_op& op, int32_t p, int32_t r, int k, int depth) {
  INDEXFILE& ix = *op.ix;
  check_depth(op, depth, p);
  int sp = FETCHPAGE(ix, p);
  int n = slot_page(sp).ITEMSONPAGE;
  if (n < 1) store_fail(ix.DATAF, p, PAGEDAMAGED);
  int32_t q = slot_page(sp).ITEMARRAY[n].PAGEREF;
  if (q != 0) {
    TAKEPREDECESSOR(op, q, r, k, depth + 1);
    if (op.flag) REBALANCE(op, p, q, n);
    return;
  }
  int sr = FETCHPAGE(ix, r);
  sp = FETCHPAGE(ix, p);
  TAPAGE& pr = slot_page(sr);
  TAPAGE& pp = slot_page(sp);
  pp.ITEMARRAY[n].PAGEREF = pr.ITEMARRAY[k].PAGEREF;
  pr.ITEMARRAY[k] = pp.ITEMARRAY[n];
  pp.ITEMSONPAGE--;
  op.flag = pp.ITEMSONPAGE < ORDER;
  MARKDIRTY(sr);
  MARKDIRTY(sp);
}

void REMOVELEVEL(tree_op& op, int32_t r, int depth) {
  if (r == 0) {
    KS.OK = false;
    op.flag = false;
    return;
  }
  INDEXFILE& ix = *op.ix;
  check_depth(op, depth, r);
  int sr = FETCHPAGE(ix, r);
  TAPAGE& p = slot_page(sr);
  int k;
  bool found = search_page(op, p, &k);
  int left = found ? k - 1 : k;  // position of the subtree just left of the search position
  int32_t q = child_at(p, left);
  if (found) {
    op.recno = p.ITEMARRAY[k].DATAREF;
    if (q == 0) {
      p.ITEMSONPAGE--;
      op.flag = p.ITEMSONPAGE < ORDER;
      for (int i = k; i <= p.ITEMSONPAGE; i++) p.ITEMARRAY[i] = p.ITEMARRAY[i + 1];
      MARKDIRTY(sr);
    } else {
      TAKEPREDECESSOR(op, q, r, k, depth + 1);
      if (op.flag) REBALANCE(op, r, q, left);
    }
    return;
  }
  REMOVELEVEL(op, q, depth + 1);
  if (op.flag) REBALANCE(op, r, q, left);
}

// An insertion or deletion of (key clipped to the index's length, recno); KS.OK true.
tree_op start_op(INDEXFILE& ix, int32_t recno, TAKEYSTR& key) {
  CLIPKEY(key, ix.KEYL);
  KS.OK = true;
  tree_op op;
  op.ix = &ix;
  op.key = key;
  op.recno = recno;
  return op;
}

}  // namespace

void ADDKEY(INDEXFILE& ix, int32_t recno, TAKEYSTR& key) {
  op_region region;
  tree_op op = start_op(ix, recno, key);
  INSERTLEVEL(op, ix.RR, 1, true);
  if (op.flag) {
    int32_t root;
    int s = ALLOCPAGE(ix, root);
    TAPAGE& p = slot_page(s);
    p.ITEMSONPAGE = 1;
    p.BCKWPAGEREF = ix.RR;
    p.ITEMARRAY[1] = op.up;
    MARKDIRTY(s);
    ix.RR = root;
  }
  ix.PP = 0;
  ix.REPOSITION = false;
}

void DELETEKEY(INDEXFILE& ix, int32_t& recno, TAKEYSTR& key) {
  op_region region;
  tree_op op = start_op(ix, recno, key);
  REMOVELEVEL(op, ix.RR, 1);
  if (KS.OK) recno = op.recno;
  if (op.flag) {
    int s = FETCHPAGE(ix, ix.RR);
    if (slot_page(s).ITEMSONPAGE == 0) {
      ix.RR = slot_page(s).BCKWPAGEREF;
      FREEPAGE(s);
    }
  }
  ix.PP = 0;
  ix.REPOSITION = false;
}
