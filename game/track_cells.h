// Track cells of the train screen: which railroads run through a map cell and with which
// glyph, and whether a cell is a city.
//
// A cell has at most two track records (key " " #(column) #(row) #(slot), slot 1 or 2),
// each naming two railroads (OWNER1 / OWNER2, second character #(railroad), a blank:
// none) with their glyphs (RAIL1 / RAIL2). Slot 1 of a city cell names the city
// (#(city), city numbers above 100) with glyph 4, open on all sides.
#pragma once

#include <cstdint>
#include <string>

#include "store/store.h"

// The railroads and glyphs of one slot of cell (column, row): railroads 0 and blank
// glyphs when the slot has no record (false then).
[[nodiscard]] bool FINDTRACKXY(INDEXFILE& trackxy, DATAFILE& track, int column, int row, int slot,
                               int& railroad_a, int& railroad_b, uint8_t& glyph_a,
                               uint8_t& glyph_b);
// OWNER1's second character of slot 1 of the cell, unchanged (not minus 32); mark is left
// as it is when the cell has no slot-1 record.
void FINDCITYXY(INDEXFILE& trackxy, DATAFILE& track, int column, int row, uint8_t& mark);
// The city at a cell: its number and name (cut to 19 characters) when slot 1 names a city
// number above 100 that has a city record (true then); otherwise city 0 and false.
[[nodiscard]] bool CHECKCITYYARD(INDEXFILE& trackxy, DATAFILE& track, int column, int row,
                                 int& city, std::string& cityname);

// The four track entries of a cell in order (slot 1 first owner, slot 1 second, slot 2
// first, slot 2 second): railroad (0 none) and glyph.
struct track_entry {
  int railroad = 0;
  uint8_t glyph = ' ';
};
void track_entries(int column, int row, track_entry entries[4]);
