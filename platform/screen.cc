/*
 * Runs a byte stream through a small state machine that updates a grid of character cells. Plain
 * bytes become glyphs or cursor moves; escape sequences are collected in the model until their
 * final byte, then carried out. All state, parser included, lives in the model, so a sequence may
 * be split between two feeds. Cursor positions are 1-based and kept within the screen, which is
 * what makes the unchecked cell indexing valid.
 */
#include "platform/screen.h"

#include <algorithm>
#include <cstring>

namespace {

// ANSI and PC colours swap the red and blue bits: ANSI 1 (red) is PC 4, while 2 (green) stays 2.
constexpr int PC_OF_ANSI[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Both columns are inclusive. Cleared cells take the current background but always foreground 7.
void clear_cells(SCREENMODEL& s, int y, int x1, int x2) {
  for (int x = x1; x <= x2; ++x) {
    SCREENCELL& c = s.CELLS[y - 1][x - 1];
    c.CH = ' ';
    c.FORE = 7;
    c.BACK = s.BACK;
  }
}

// Rows below BOTTOM are not moved, so a status line there survives.
void scroll_up(SCREENMODEL& s) {
  ++s.SCROLLS;
  for (int y = 1; y < s.BOTTOM; ++y) {
    std::memcpy(s.CELLS[y - 1], s.CELLS[y], sizeof s.CELLS[0]);
  }
  clear_cells(s, s.BOTTOM, 1, SCREEN_COLS);
}

void line_feed(SCREENMODEL& s) {
  // Only a cursor exactly on BOTTOM scrolls. With BOTTOM at 24, a cursor on row 25 stays put and
  // nothing moves.
  if (s.Y == s.BOTTOM) {
    scroll_up(s);
  } else if (s.Y < SCREEN_ROWS) {
    ++s.Y;
  }
}

void put_glyph(SCREENMODEL& s, uint8_t b) {
  // The wrap is delayed until another glyph arrives, so filling column 80 of the bottom row does
  // not scroll by itself.
  if (s.WRAPPENDING) {
    s.WRAPPENDING = false;
    s.X = 1;
    line_feed(s);
  }
  SCREENCELL& c = s.CELLS[s.Y - 1][s.X - 1];
  c.CH = b;
  c.FORE = s.FORE;
  c.BACK = s.BACK;
  if (s.X == SCREEN_COLS) {
    s.WRAPPENDING = true;
  } else {
    ++s.X;
  }
}

// The numeric parameters of the sequence: at most 16, missing ones as -1.
int parse_params(const SCREENMODEL& s, int* out, int max) {
  int n = 0;
  int cur = -1;
  for (int i = 0; i < s.PLEN; ++i) {
    const char ch = s.PARAMS[i];
    if (ch >= '0' && ch <= '9') {
      cur = (cur < 0 ? 0 : cur) * 10 + (ch - '0');
      // The cap keeps a long run of digits from overflowing the int.
      if (cur > 9999) cur = 9999;
    } else if (ch == ';') {
      if (n < max) out[n++] = cur;
      cur = -1;
    }
  }
  // The last parameter has no semicolon after it. An empty list therefore still yields one entry
  // of -1, which makes a bare ESC [ m act as a reset.
  if (n < max) out[n++] = cur;
  return n;
}

void select_graphics(SCREENMODEL& s, const int* p, int n) {
  for (int i = 0; i < n; ++i) {
    const int v = p[i] < 0 ? 0 : p[i];
    if (v == 0) {
      s.FORE = 7;
      s.BACK = 0;
    } else if (v == 1) {
      s.FORE |= 8;
    } else if (v == 22) {
      s.FORE &= ~8;
    } else if (v == 5) {
      s.FORE |= 16;
    } else if (v == 25) {
      s.FORE &= ~16;
    } else if (v >= 30 && v <= 37) {
      // Mask 24 keeps the bright (8) and blink (16) bits: code 31 on foreground 15 gives 8 | 4 =
      // 12.
      s.FORE = static_cast<uint8_t>((s.FORE & 24) | PC_OF_ANSI[v - 30]);
    } else if (v == 39) {
      s.FORE = static_cast<uint8_t>((s.FORE & 24) | 7);
    } else if (v >= 40 && v <= 47) {
      s.BACK = static_cast<uint8_t>(PC_OF_ANSI[v - 40]);
    } else if (v == 49) {
      s.BACK = 0;
    } else if (v >= 90 && v <= 97) {
      s.FORE = static_cast<uint8_t>((s.FORE & 16) | 8 | PC_OF_ANSI[v - 90]);
    }
  }
}

int arg(const int* p, int n, int i, int dflt) {
  // Zero counts as missing, so ESC [ 0 A still moves up one row.
  return (i < n && p[i] > 0) ? p[i] : dflt;
}

void run_sequence(SCREENMODEL& s, char final) {
  int p[16];
  const int n = parse_params(s, p, 16);
  const bool priv = s.PLEN > 0 && (s.PARAMS[0] < '0' || s.PARAMS[0] > ';');
  // A sequence with too many parameter bytes is dropped whole, not run on a truncated list.
  if (priv || s.POVERFLOW) return;  // ESC [ ? ... and friends: not ours
  switch (final) {
    case 'H':
    case 'f':
      s.Y = std::clamp(arg(p, n, 0, 1), 1, SCREEN_ROWS);
      s.X = std::clamp(arg(p, n, 1, 1), 1, SCREEN_COLS);
      s.WRAPPENDING = false;
      break;
    case 'A':
      s.Y = std::max(1, s.Y - arg(p, n, 0, 1));
      s.WRAPPENDING = false;
      break;
    case 'B':
      s.Y = std::min(SCREEN_ROWS, s.Y + arg(p, n, 0, 1));
      s.WRAPPENDING = false;
      break;
    case 'C':
      s.X = std::min(SCREEN_COLS, s.X + arg(p, n, 0, 1));
      s.WRAPPENDING = false;
      break;
    case 'D':
      s.X = std::max(1, s.X - arg(p, n, 0, 1));
      s.WRAPPENDING = false;
      break;
    case 'J': {
      const int mode = n > 0 && p[0] > 0 ? p[0] : 0;
      if (mode == 2) {
        for (int y = 1; y <= SCREEN_ROWS; ++y) clear_cells(s, y, 1, SCREEN_COLS);
        s.X = s.Y = 1;
        s.WRAPPENDING = false;
      } else if (mode == 0) {
        clear_cells(s, s.Y, s.X, SCREEN_COLS);
        for (int y = s.Y + 1; y <= SCREEN_ROWS; ++y) clear_cells(s, y, 1, SCREEN_COLS);
      } else if (mode == 1) {
        for (int y = 1; y < s.Y; ++y) clear_cells(s, y, 1, SCREEN_COLS);
        clear_cells(s, s.Y, 1, s.X);
      }
      break;
    }
    case 'K': {
      const int mode = n > 0 && p[0] > 0 ? p[0] : 0;
      if (mode == 0) clear_cells(s, s.Y, s.X, SCREEN_COLS);
      if (mode == 1) clear_cells(s, s.Y, 1, s.X);
      if (mode == 2) clear_cells(s, s.Y, 1, SCREEN_COLS);
      break;
    }
    case 'm':
      select_graphics(s, p, n);
      break;
    case 's':
      s.SAVEX = s.X;
      s.SAVEY = s.Y;
      break;
    case 'u':
      s.X = s.SAVEX;
      s.Y = s.SAVEY;
      s.WRAPPENDING = false;
      break;
    default:
      break;
  }
}

}  // namespace

void screen_init(SCREENMODEL& s, int bottom) {
  // Resets the parser, saved cursor and scroll count as well as the cells.
  s = SCREENMODEL{};
  s.BOTTOM = std::clamp(bottom, 1, SCREEN_ROWS);
}

void screen_feed(SCREENMODEL& s, const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = p[i];
    if (s.PSTATE == 1) {
      if (b == '[') {
        s.PSTATE = 2;
        s.PLEN = 0;
        s.POVERFLOW = false;
        continue;
      }
      s.PSTATE = 0;
      if (b == '7') {
        s.SAVEX = s.X;
        s.SAVEY = s.Y;
        continue;
      }
      if (b == '8') {
        s.X = s.SAVEX;
        s.Y = s.SAVEY;
        s.WRAPPENDING = false;
        continue;
      }
      if (b >= 32 && b < 127) continue;  // another two-byte sequence: ignored
      // anything else is text again
    } else if (s.PSTATE == 2) {
      // Parameter bytes are only stored here; their meaning depends on the final byte.
      if (b >= 0x20 && b <= 0x3F) {
        if (s.PLEN < static_cast<int>(sizeof s.PARAMS)) {
          s.PARAMS[s.PLEN++] = static_cast<char>(b);
        } else {
          s.POVERFLOW = true;
        }
        continue;
      }
      // Cleared before the byte is examined, so a control byte that breaks off a sequence, such as
      // CR, still has its normal effect below.
      s.PSTATE = 0;
      if (b >= 0x40 && b <= 0x7E) {
        run_sequence(s, static_cast<char>(b));
        continue;
      }
      // a broken sequence: the byte is text
    }
    switch (b) {
      case 0:
      case 7:
        break;
      case 27:
        s.PSTATE = 1;
        break;
      case 8:
        if (s.X > 1) --s.X;
        s.WRAPPENDING = false;
        break;
      case 9:
        // Stops are at columns 1, 9, 17 and so on: columns 1 to 8 go to 9, and 73 to 80 give 81,
        // held at 80.
        s.X = std::min(SCREEN_COLS, ((s.X - 1) / 8 + 1) * 8 + 1);
        s.WRAPPENDING = false;
        break;
      case 10:
      case 12:
        line_feed(s);
        break;
      case 13:
        s.X = 1;
        s.WRAPPENDING = false;
        break;
      default:
        put_glyph(s, b);
        break;
    }
  }
}

void screen_feed(SCREENMODEL& s, std::string_view text) {
  screen_feed(s, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

const SCREENCELL& screen_cell(const SCREENMODEL& s, int x, int y) {
  x = std::clamp(x, 1, SCREEN_COLS);
  y = std::clamp(y, 1, SCREEN_ROWS);
  return s.CELLS[y - 1][x - 1];
}

std::string screen_row(const SCREENMODEL& s, int y) {
  y = std::clamp(y, 1, SCREEN_ROWS);
  std::string r(SCREEN_COLS, ' ');
  for (int x = 0; x < SCREEN_COLS; ++x) r[x] = static_cast<char>(s.CELLS[y - 1][x].CH);
  return r;
}

void screen_put_text(SCREENMODEL& s, int x, int y, std::string_view text, int fore, int back) {
  if (y < 1 || y > SCREEN_ROWS) return;
  for (size_t i = 0; i < text.size() && x <= SCREEN_COLS; ++i, ++x) {
    // Text left of the screen is clipped, not shifted: "ABCD" at x = -1 shows C in column 1.
    if (x < 1) continue;
    SCREENCELL& c = s.CELLS[y - 1][x - 1];
    c.CH = static_cast<uint8_t>(text[i]);
    c.FORE = static_cast<uint8_t>(fore & 31);
    c.BACK = static_cast<uint8_t>(back & 7);
  }
}
