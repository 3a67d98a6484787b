// TEMPORARY until the shared rules module lands.
#include "game/rules_tmp.h"
namespace {
// One bit per side of a cell, so a glyph's exits combine with | and a single & tests one side.
enum : int { ARM_W = 1, ARM_S = 2, ARM_E = 4, ARM_N = 8 };
int open_sides(uint8_t g) {
  if (g == 4) return 15;
  switch (g) {
    case 179: case 186: return ARM_N | ARM_S;
    case 180: case 181: case 182: case 185: return ARM_N | ARM_S | ARM_W;
    case 183: case 184: case 187: case 191: return ARM_S | ARM_W;
    case 188: case 189: case 190: case 217: return ARM_N | ARM_W;
    case 192: case 200: case 211: case 212: return ARM_N | ARM_E;
    case 193: case 202: case 207: case 208: return ARM_N | ARM_E | ARM_W;
    case 194: case 203: case 209: case 210: return ARM_E | ARM_S | ARM_W;
    case 195: case 198: case 199: case 204: return ARM_N | ARM_E | ARM_S;
    case 196: case 205: return ARM_E | ARM_W;
    case 197: case 206: case 215: case 216: return 15;
    case 201: case 213: case 214: case 218: return ARM_E | ARM_S;
  }
  // Any other code, a blank included, has no open side, so no move can enter or leave such a cell.
  return 0;
}
}
void VALIDATEMOVE(char c, uint8_t from, uint8_t to, bool& ok) {
  int a = 0, b = 0;
  if (c == '8') { a = ARM_N; b = ARM_S; }
  if (c == '2') { a = ARM_S; b = ARM_N; }
  if (c == '4') { a = ARM_W; b = ARM_E; }
  if (c == '6') { a = ARM_E; b = ARM_W; }
  // Both cells must join: '8' from 179 to 191 passes, since 179 opens north and 191 opens south. A
  // key other than the four above leaves a at 0 and is refused.
  ok = a != 0 && (open_sides(from) & a) && (open_sides(to) & b);
}
