// The game's rules shared by the door, the turn processor, the utility and the installation
// builder: map cell codes and their glyphs, which glyph connects to which neighbour, the
// railroad abbreviations, the speed rule and the engine names. Nothing here touches a file.
//
// ---- Cell codes
// A cell value v (0..32767) is read as decimal digits:
//   d5 = v div 10000                 weather: 0 clear, 1 snow, 2 flood
//   d4 = v div 1000 - 10 d5          marker: 0 none, 1..6 a train of that player (memory)
//   d3 = v div 100 - 10 (v div 1000) terrain: 0 water, 1 land, 2 water with track,
//                                     3 mountains, 4/7/8 shore, 9 city (5, 6: blank)
//   t  = v - 10000 d5 - 1000 d4 - 100 d3   track code 0..99 (99: the city mark)
// Track code: a base-3 number whose digits from the lowest are the west, south, east and
// north sides (0 closed, 1 single line, 2 double line); GETGRAFX gives its CP437
// box-drawing character, a blank for codes without one.
//
// ---- Glyph openings
// A glyph is open towards the sides where its lines leave the character cell: the
// junction glyph 4 (the city mark's) on all four, the line-drawing characters 179..218 as
// drawn, every other value on none.
#pragma once

#include <cstdint>
#include <string>

// Sides of a cell as bits of a mask.
enum : int { ARM_W = 1, ARM_S = 2, ARM_E = 4, ARM_N = 8 };

// ---- cell codes

// Splits a cell value into weather, marker, terrain and track code.
void UNPACK(int16_t& d5, int16_t& d4, int16_t& d3, int16_t& t, int16_t v);
// Joins them: v = 10000 d5 + 1000 d4 + 100 d3 + t.
void PACK(int16_t d5, int16_t d4, int16_t d3, int16_t t, int16_t& v);
// The terrain digit d3 of a cell value.
int16_t cell_terrain(int16_t v);
// The screen character (CP437) of a track code; 32 (blank) for codes without one.
void GETGRAFX(uint8_t& ch, int code);
// The track glyph of a cell value (GETGRAFX of its track code); 32 for a cell without track.
uint8_t cell_glyph(int16_t v);
// The track code of single lines on the sides of an arm mask: west 1, south 3, east 9,
// north 27.
int arms_code(int arms);
// The glyph of single lines with these arms (GETGRAFX of arms_code; blank when none).
uint8_t arms_glyph(int arms);

// ---- glyphs and moves

// The sides (ARM_ bits) a glyph is open towards.
int glyph_openings(uint8_t glyph);
// True when command is a direction key ("8" north, "2" south, "4" west, "6" east), the
// from glyph is open towards that side and the to glyph towards the opposite one. Any
// other command gives false.
bool move_allowed(char command, uint8_t from, uint8_t to);
// The same as an out parameter, as the train screen calls it.
void VALIDATEMOVE(char command, uint8_t from, uint8_t to, bool& ok);

// ---- money

// An amount in units of $100,000 as dollars, the money text of the screens and the turn's
// texts: from -9 to 9 four blanks and the amount with "00,000" (5 "    500,000", -4
// "    -400,000"), else right-aligned in 11 columns, wider when needed (15 "  1,500,000",
// 12345 "1234,500,000", -99 " -9,900,000": the minus once, before the millions). 0 is "0";
// each program pads it its own way.
std::string money_text(int amount);

// ---- railroad abbreviations

// The railroad 1..32 a typed abbreviation selects, 0 for none. The text is read as its
// first four characters (blanks added when shorter), letters upper-cased; rows are tried
// in order and the first whose letters match wins ("?" matches any character): after "S"
// a second letter other than A, P or L leaves the third to decide ("O" selects 25,
// anything else 26).
int abbrev_number(const std::string& text);

// ---- trains

// The speed rule: terrain 1/2, 3 and 9 draw a fresh speed (two draws, the first
// subtracted); other terrain returns speed unchanged; snow or flood takes a quarter off.
void TRAINSPEED(int type, int weather, int terrain, int16_t& speed);
// The engine name of a train of the given type owned by the given player.
void SHOWENGINE(int type, int player, std::string& name);

// ---- companies

// The colour of player p's company (1..6) on the screens and the web standings: a colour
// number 0..15 of the PC text palette; -1 for any other p.
int company_color(int p);
// A colour number 0..15 of the PC text palette as "#rrggbb".
const char* palette_rgb(int color);
