// The checker: walks a data file and its index and reports every breach of the formats and
// of the tree's invariants. Unlike the operations it reports instead of halting, and it
// allocates its working tables (one byte or entry per record), since it runs as a tool.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "store/internal.h"
#include "store/sysio.h"

namespace {

// Every finding passes through breach, whose running count is what the store_check functions
// return. store_check first runs check_file on the data file and on the index, which yields two
// free-chain tables, then sizes the tree walk's other tables from them. The walk descends from the
// root page and notes for each data record how many entries point to it and the key of the first.
// A last pass over the data records compares those notes with the key each record itself holds, so
// it must follow the walk.
struct checker {
  void (*report)(const char*, void*);
  void* ctx;
  int breaches = 0;

  // Counts the breach even when there is no report function, so a caller may pass null and use
  // only the total. The format attribute says 3 and 4 because the hidden object pointer is
  // argument 1.
  __attribute__((format(printf, 3, 4))) void breach(const DATAFILE& f, const char* fmt, ...) {
    breaches++;
    if (!report) return;
    char text[640];
    // The name is cut at 200 characters, so n is at most 202 and at least 438 bytes remain for the
    // message, which is truncated if longer.
    int n = std::snprintf(text, sizeof text, "%.200s: ", f.NAME);
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text + n, sizeof text - static_cast<size_t>(n), fmt, ap);
    va_end(ap);
    report(text, ctx);
  }
};

// A key for a report: printable characters as they are, others as #n.
struct key_text {
  // Room for four characters at five bytes each, two quotes and the terminator. The widest form,
  // #255, takes four bytes plus a zero that the next write overwrites.
  char s[4 * 5 + 3];
  explicit key_text(const TAKEYSTR& k) {
    // The length comes from the file and may exceed the array, so it is capped before CH is read.
    int n = k.LEN > MAXKEYLEN ? MAXKEYLEN : k.LEN;
    char* p = s;
    *p++ = '"';
    for (int i = 0; i < n; i++) {
      uint8_t c = k.CH[i];
      if (c >= 32 && c < 127 && c != '"')
        *p++ = static_cast<char>(c);
      else
        p += std::snprintf(p, 5, "#%u", c);
    }
    *p++ = '"';
    *p = 0;
  }
};

// Reads the file itself: records still held changed in the data-record cache are written
// first.
bool read_raw(const DATAFILE& f, int32_t recno, uint8_t* buf, int len) {
  dcache_writeback(f);
  off_t pos = static_cast<off_t>(recno) * f.ITEMSIZE;
  // A short read counts as failure, so a record lying partly or wholly past the end of the file
  // gives false.
  return sys_pread(f.FD, buf, static_cast<size_t>(len), pos) == len;
}

// Header, length and free chain of one file. on_chain[r] is set for every record on the
// free chain (size NUMREC).
void check_file(checker& ck, DATAFILE& f, bool is_data, std::vector<uint8_t>& on_chain) {
  dcache_writeback(f);  // the file's length as the records written make it
  // The table needs its NUMREC entries even on the early return below, because store_check sizes
  // other tables from it and indexes them by record number.
  on_chain.assign(f.NUMREC > 0 ? static_cast<size_t>(f.NUMREC) : 0, 0);  // the file unexamined
  struct stat st;
  if (sys_fstat(f.FD, &st) != 0) {
    ck.breach(f, "cannot examine the file (error %d)", errno);
    return;
  }
  uint8_t hdr[FILEHEADERSIZE];
  if (!read_raw(f, 0, hdr, FILEHEADERSIZE)) {
    ck.breach(f, "no header record");
  } else if (get_le16(hdr + HDR_ITEMSIZE) != f.ITEMSIZE) {
    ck.breach(f, "header says record size %u, the file is open with %u",
              get_le16(hdr + HDR_ITEMSIZE), f.ITEMSIZE);
  }
  // With records of 100 bytes, a file of 1050 bytes has 10 whole records and a tail of 50.
  long long tail = st.st_size % f.ITEMSIZE;
  if (tail != 0)
    ck.breach(f, "partial record of %lld bytes at the end (not a record; the next append "
                 "overwrites it)", tail);
  long long on_disk = st.st_size / f.ITEMSIZE;
  if (is_data && on_disk < f.NUMREC)
    ck.breach(f, "%d records counted, only %lld in the file", f.NUMREC, on_disk);

  free_chain chain = walk_free_chain(f);
  on_chain = std::move(chain.on_chain);
  switch (chain.how) {
    case free_chain::OUTSIDE:
      ck.breach(f, "free chain leads to record %d, outside 1..%d", chain.stop, f.NUMREC - 1);
      break;
    case free_chain::CYCLE:
      ck.breach(f, "free chain returns to record %d (a cycle)", chain.stop);
      break;
    case free_chain::UNREADABLE:
      ck.breach(f, "free record %d cannot be read", chain.stop);
      break;
    case free_chain::END:
      break;
  }
  const int32_t count = chain.count;
  // A chain that broke off was counted only in part, so its count is compared only when the end
  // was reached.
  if (count != f.NUMBERFREE && chain.how == free_chain::END)
    ck.breach(f, "free chain holds %d records, NUMBERFREE says %d", count, f.NUMBERFREE);
}

struct tree_walk {
  checker* ck;
  DATAFILE* data;
  INDEXFILE* ix;
  const store_check_opts* opts;
  std::vector<uint8_t> data_free, index_free, seen;
  std::vector<int32_t> entries_of;  // entries per data record
  std::vector<TAKEYSTR> key_of;     // the key of a data record's (first) entry
  int leaf_depth = -1;
  long entries = 0;

  // Checks page `page` at `depth`, whose keys must lie strictly between lo and hi.
  void walk(int32_t page, int depth, const TAITEM* lo, const TAITEM* hi) {
    DATAFILE& f = ix->DATAF;
    if (depth > PATHLEVELS) {
      ck->breach(f, "page %d lies deeper than %d levels", page, PATHLEVELS);
      return;
    }
    if (page < 1 || page >= f.NUMREC) {
      ck->breach(f, "reference to page %d, outside 1..%d", page, f.NUMREC - 1);
      return;
    }
    // Each page is expanded at most once, so the walk ends even if the references form a cycle.
    if (seen[static_cast<size_t>(page)]) {
      ck->breach(f, "page %d is reached twice", page);
      return;
    }
    seen[static_cast<size_t>(page)] = 1;
    // Reported without returning: the page is in use by the tree, so its contents are still
    // checked.
    if (index_free[static_cast<size_t>(page)])
      ck->breach(f, "page %d is in the tree and on the free chain", page);

    TAPAGE p;
    if (const TAPAGE* cached = peek_page(*ix, page)) {
      // A copy, because the bounds handed to the subtrees point into this frame's p and must stay
      // valid throughout the recursion.
      p = *cached;
    } else {
      uint8_t buf[TABUFFERSIZE];
      if (!read_raw(f, page, buf, f.ITEMSIZE)) {
        ck->breach(f, "page %d cannot be read", page);
        return;
      }
      UNPACKPAGE(buf, p, ix->KEYL);
    }
    int n = p.ITEMSONPAGE;
    // Items beyond PAGESIZE have no place in the page, so nothing in it is examined further.
    if (n > PAGESIZE) {
      ck->breach(f, "page %d holds %d items (more than %d)", page, n, PAGESIZE);
      return;
    }
    bool root = depth == 1;
    if (root ? n < 1 : n < ORDER)
      ck->breach(f, "page %d holds %d items (%s)", page, n,
                 root ? "an empty root" : "fewer than 49");
    bool leaf = p.BCKWPAGEREF == 0;
    for (int i = 1; i <= n; i++) {
      const TAITEM& it = p.ITEMARRAY[i];
      if (it.KEY.LEN > ix->KEYL)
        ck->breach(f, "page %d item %d: key length %d above %d", page, i, it.KEY.LEN, ix->KEYL);
      // Item 1 is compared with the bound inherited from the parent, later items with their left
      // neighbour.
      const TAITEM* prev = i > 1 ? &p.ITEMARRAY[i - 1] : lo;
      if (prev && KEYORDER(prev->KEY, it.KEY, prev->DATAREF, it.DATAREF, ix->ALLOWDUPLKEYS) >= 0)
        ck->breach(f, "page %d item %d: key %s (record %d) not above %s (record %d)", page, i,
                   key_text(it.KEY).s, it.DATAREF, key_text(prev->KEY).s, prev->DATAREF);
      // The last item alone needs the upper bound, since the ascending order tested above covers
      // the others.
      if (i == n && hi &&
          KEYORDER(it.KEY, hi->KEY, it.DATAREF, hi->DATAREF, ix->ALLOWDUPLKEYS) >= 0)
        ck->breach(f, "page %d item %d: key %s (record %d) not below %s (record %d)", page, i,
                   key_text(it.KEY).s, it.DATAREF, key_text(hi->KEY).s, hi->DATAREF);
      if ((it.PAGEREF == 0) != leaf)
        ck->breach(f, "page %d item %d: %s reference %d", page, i,
                   leaf ? "leaf with a subtree" : "inner page with a missing", it.PAGEREF);
      int32_t d = it.DATAREF;
      // The range test must come before the tables below are indexed with d.
      if (d < 1 || d >= data->NUMREC) {
        ck->breach(f, "page %d item %d: record %d outside 1..%d of %s", page, i, d,
                   data->NUMREC - 1, data->NAME);
      } else {
        if (data_free[static_cast<size_t>(d)])
          ck->breach(f, "page %d item %d: record %d is on the free chain of %s", page, i, d,
                     data->NAME);
        // Keeps the key of the entry met first; further ones only raise the count, which
        // store_check reports.
        if (entries_of[static_cast<size_t>(d)]++ == 0) key_of[static_cast<size_t>(d)] = it.KEY;
        if (opts->on_entry) opts->on_entry(d, it.KEY, opts->entry_ctx);
      }
      entries++;
    }
    if (n == 0 && !leaf) return;
    if (leaf) {
      // The first leaf reached sets the depth that all later leaves must share.
      if (leaf_depth < 0)
        leaf_depth = depth;
      else if (leaf_depth != depth)
        ck->breach(f, "leaf page %d at depth %d, other leaves at depth %d", page, depth,
                   leaf_depth);
      return;
    }
    // For items B and F, the backward subtree must lie between lo and B, the subtree of B between
    // B and F, and that of F between F and hi.
    walk(p.BCKWPAGEREF, depth + 1, lo, n > 0 ? &p.ITEMARRAY[1] : hi);
    for (int i = 1; i <= n; i++)
      if (p.ITEMARRAY[i].PAGEREF != 0)
        walk(p.ITEMARRAY[i].PAGEREF, depth + 1, &p.ITEMARRAY[i], i < n ? &p.ITEMARRAY[i + 1] : hi);
  }
};

// Duplicates are off here, so record numbers play no part and only the keys decide.
bool same_key(const TAKEYSTR& a, const TAKEYSTR& b) {
  return KEYORDER(a, b, 0, 0, false) == 0;
}

}  // namespace

// Follows the links from FIRSTFREE, marking each record before reading its link. If 5 leads to 3
// and 3 back to 5, the result is CYCLE with count 2 and stop 5. The marks bound the loop by the
// number of records, and stop is -1 after a complete chain.
free_chain walk_free_chain(const DATAFILE& f) {
  op_region region;
  free_chain c;
  c.on_chain.assign(f.NUMREC > 0 ? static_cast<size_t>(f.NUMREC) : 0, 0);
  int32_t r = f.FIRSTFREE;
  uint8_t link[4];
  while (r != -1) {
    if (r < 1 || r >= f.NUMREC) {
      c.how = free_chain::OUTSIDE;
      break;
    }
    if (c.on_chain[static_cast<size_t>(r)]) {
      c.how = free_chain::CYCLE;
      break;
    }
    c.on_chain[static_cast<size_t>(r)] = 1;
    c.count++;
    if (!read_raw(f, r, link, 4)) {
      c.how = free_chain::UNREADABLE;
      break;
    }
    r = get_le32(link);
  }
  c.stop = r;
  return c;
}

int store_check_data(DATAFILE& data, void (*report)(const char*, void*), void* ctx) {
  op_region region;
  checker ck{report, ctx};
  std::vector<uint8_t> on_chain;
  check_file(ck, data, true, on_chain);
  return ck.breaches;
}

int store_check(DATAFILE& data, INDEXFILE& ix, const store_check_opts& opts,
                void (*report)(const char*, void*), void* ctx) {
  op_region region;
  checker ck{report, ctx};
  tree_walk w;
  w.ck = &ck;
  w.data = &data;
  w.ix = &ix;
  w.opts = &opts;
  check_file(ck, data, true, w.data_free);
  check_file(ck, ix.DATAF, false, w.index_free);
  // For key length 3 a page needs 5 + 98 * (9 + 3) = 1181 bytes.
  if (ix.DATAF.ITEMSIZE != page_bytes(ix.KEYL))
    ck.breach(ix.DATAF, "page size %u, key length %d needs %d", ix.DATAF.ITEMSIZE, ix.KEYL,
              page_bytes(ix.KEYL));
  w.seen.assign(w.index_free.size(), 0);
  w.entries_of.assign(w.data_free.size(), 0);
  w.key_of.assign(w.data_free.size(), TAKEYSTR{});
  // RR is 0 for an empty tree; the pass below then reports every record that has a key as lacking
  // an entry.
  if (ix.RR != 0) w.walk(ix.RR, 1, nullptr, nullptr);

  bool by_record = opts.key_offset >= 0 || opts.key_of != nullptr;
  for (int32_t r = 1; r < data.NUMREC; r++) {
    size_t i = static_cast<size_t>(r);
    if (w.entries_of[i] > 1)
      ck.breach(ix.DATAF, "record %d has %d entries", r, w.entries_of[i]);
    // A free record has no key to compare, but its entry count was still tested above.
    if (!by_record || w.data_free[i]) continue;
    uint8_t rec[TABUFFERSIZE];
    if (!read_raw(data, r, rec, data.ITEMSIZE)) {
      ck.breach(data, "record %d cannot be read", r);
      continue;
    }
    TAKEYSTR key;
    bool has_key;
    if (opts.key_of) {
      has_key = opts.key_of(rec, key, opts.key_ctx);
    } else {
      // The key field is a length byte followed by KEYL characters and must fit in the record: at
      // offset 10 with KEYL 4, records need at least 15 bytes.
      has_key = opts.key_offset + 1 + ix.KEYL <= data.ITEMSIZE;
      if (has_key) {
        key = make_key(rec + opts.key_offset + 1, rec[opts.key_offset]);
        CLIPKEY(key, ix.KEYL);
      }
    }
    // Index keys are clipped to KEYL, so a longer key from the callback must be clipped too, or it
    // would differ from its own entry.
    if (has_key) CLIPKEY(key, ix.KEYL);
    if (!has_key) {
      if (w.entries_of[i] > 0)
        ck.breach(ix.DATAF, "record %d has no key for this index but has an entry", r);
    } else if (w.entries_of[i] == 0) {
      ck.breach(ix.DATAF, "record %d (key %s) has no entry", r, key_text(key).s);
    } else if (!same_key(key, w.key_of[i])) {
      ck.breach(ix.DATAF, "record %d has key %s, its entry %s", r, key_text(key).s,
                key_text(w.key_of[i]).s);
    }
  }
  return ck.breaches;
}
