// The sysop's look at the base map: velsetup --preview [--plain] ROOT.
#pragma once

#include <string>

#include "gamedb/map.h"

// Prints ROOT/VEL/DATA/MAP00.vel on standard output: its 33 rows of 116
// cells, each drawn as the door draws a map cell (ANSI colours, UTF-8
// characters), or with plain one ASCII character per cell (README in
// data/texts). Returns 0, or 1 with a message on stderr when there is no
// readable map.
int velsetup_preview(const char* root, bool plain);

// The character (CP437) and colours the preview draws for one cell value.
void preview_cell_look(int16_t v, unsigned char& ch, int& fg, int& bg);

// The text velsetup_preview prints for a grid.
std::string preview_text(const STRARRAY& grid, bool plain);
