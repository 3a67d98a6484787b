/*
 * Reads the track map one cell at a time and decodes which railroads, glyphs or city a cell's
 * records name. Lookups by column, row and slot go through find_rec; CHECKCITYYARD builds on the
 * raw byte from FINDCITYXY, and track_entries on FINDTRACKXY. A missing record leaves defaults,
 * not an error. Only track_entries uses GDB's track handles, so that set must be open before it
 * runs.
 */
#include "game/track_cells.h"

#include "gamedb/gamedb.h"

bool FINDTRACKXY(INDEXFILE& trackxy, DATAFILE& track, int column, int row, int slot,
                 int& railroad_a, int& railroad_b, uint8_t& glyph_a, uint8_t& glyph_b) {
  railroad_a = railroad_b = 0;
  glyph_a = glyph_b = ' ';
  TRACKREC r;
  if (!find_rec(track, trackxy, track_key(column, row, slot), r)) return false;
  // a blank (or missing) second character is no railroad
  railroad_a = r.OWNER1.length() >= 2 ? KEYNUM(r.OWNER1.CH[1]) : 0;
  railroad_b = r.OWNER2.length() >= 2 ? KEYNUM(r.OWNER2.CH[1]) : 0;
  glyph_a = r.RAIL1;
  glyph_b = r.RAIL2;
  return true;
}

void FINDCITYXY(INDEXFILE& trackxy, DATAFILE& track, int column, int row, uint8_t& mark) {
  TRACKREC r;
  if (!find_rec(track, trackxy, track_key(column, row, 1), r)) return;
  mark = r.OWNER1.length() >= 2 ? r.OWNER1.CH[1] : ' ';
}

bool CHECKCITYYARD(INDEXFILE& trackxy, DATAFILE& track, int column, int row, int& city,
                   std::string& cityname) {
  bool found = false;
  uint8_t mark = ' ';
  FINDCITYXY(trackxy, track, column, row, mark);
  if (mark > ' ') {
    const int n = KEYNUM(mark);
    city = n;
    // The same byte holds plain railroad numbers up to 100, which are no city. city already holds
    // n here and goes back to 0 below unless the table has a record.
    if (n > 100) {
      TABLEREC t;
      found = find_table(key_of_bytes({'C', mark}), t);
      if (found) cityname.assign(t.DATANAME.view().substr(0, 19));
    }
  }
  if (!found) city = 0;
  return found;
}

void track_entries(int column, int row, track_entry entries[4]) {
  for (int slot = 1; slot <= 2; slot++) {
    // Slot 1 fills entries 0 and 1, slot 2 entries 2 and 3.
    track_entry& a = entries[2 * (slot - 1)];
    track_entry& b = entries[2 * (slot - 1) + 1];
    // a slot without a record is no railroad with a blank glyph
    (void)FINDTRACKXY(GDB.TRACKXYINDEX, GDB.TRACKFILE, column, row, slot, a.railroad, b.railroad,
                      a.glyph, b.glyph);
  }
}
