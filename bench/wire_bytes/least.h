// The least bytes any encoding of a screen needs, with the colour codes old terminals know
// (30-37, 40-47, 1, 5 and 0, joined by ";"; bright and blink go off only through 0) and cursor codes (H, A-D, CR, LF, the terminal's own wrap
// at column 80) the kit may send, from a cleared screen ("ESC [ 2 J", 4 bytes) and colours
// not known. Computed independently of the kit: colour changes by a shortest-path search
// over all attribute states, cursor moves as the cheapest of the possible moves, cells
// written in reading order (blank cells on black need not be written at all). Both wire
// benchmarks measure against this one definition.
#pragma once

#include "platform/screen.h"

// The attribute state of a foreground (0..31) and background (0..7) colour.
inline int state_of(int fore, int back) { return (fore & 31) * 8 + (back & 7); }
// Fills the colour tables; call once before least_bytes.
void build_tables();
// The least bytes that draw screen s (rows 1..rows) from a cleared screen.
long least_bytes(const SCREENMODEL& s, int rows);
