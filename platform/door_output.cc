// The door kit's output: both screens, the bytes on the wire, colours, the status line.
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/ansi.h"
#include "platform/door_state.h"

namespace {

// How long output may make no progress when no inactivity time is configured.
constexpr int STALL_SECONDS = 300;

// The bytes for the caller: encoding, and telnet's doubled 0xFF.
void wire_append(const uint8_t* p, size_t n) {
  if (DK.MODE == DOOR_NONE) return;
  if (DK.UTF8) {
    utf8_encode(DS.ENCODER, p, n, DS.OUT);
  } else if (DK.MODE == DOOR_SOCKET && DS.TELNET) {
    for (size_t i = 0; i < n; ++i) {
      DS.OUT += static_cast<char>(p[i]);
      if (p[i] == 0xFF) DS.OUT += '\xff';
    }
  } else {
    DS.OUT.append(reinterpret_cast<const char*>(p), n);
  }
}

// The game changed CURRENT_FOREGROUND / CURRENT_BACKGROUND itself: the next colour change
// is sent in full.
void note_forced_colors() {
  if (DK.CURRENT_FOREGROUND != DS.SENTFORE || DK.CURRENT_BACKGROUND != DS.SENTBACK) {
    DS.COLORKNOWN = false;
    DS.WIRECOLORKNOWN = false;
  }
}

// Sends the colour change the model has and the wire has not yet had.
void release_colors() {
  if (!DS.COLORPENDING) return;
  DS.COLORPENDING = false;
  ansi_color_change(DS.OUT, DS.WIRECOLORKNOWN, DS.WIREFORE, DS.WIREBACK, DS.SCREEN.FORE,
                    DS.SCREEN.BACK);
}

// A relative move of n cells (n > 0) in direction d: "ESC [ n d", the 1 left out.
std::string relative_move(int n, char d) {
  return n == 1 ? std::string("\x1b[") + d : "\x1b[" + std::to_string(n) + d;
}

// Sends the pending cursor move: the shorter of an absolute move and a relative one from
// where the wire's cursor stands (a row move, then a column move or CR); the held cells
// are not needed then. Rows move relatively only above row 25, which a scrolling region
// of rows 1..24 (a status line on the console) would not let them reach.
void release_move() {
  if (!DS.MOVEPENDING) return;
  DS.MOVEPENDING = false;
  DS.SKIPPED.clear();
  const int x = DS.SCREEN.X, y = DS.SCREEN.Y;
  std::string best = "\x1b[";
  if (y != 1 || x != 1) best += std::to_string(y);
  if (x != 1) best += ";" + std::to_string(x);
  best += 'H';
  const int fx = DS.MOVEFROMX, fy = DS.MOVEFROMY;
  if (fx > 0 && fy > 0 && (fy == y || (fy < SCREEN_ROWS && y < SCREEN_ROWS))) {
    std::string rel;
    if (y != fy) rel = relative_move(std::abs(y - fy), y > fy ? 'B' : 'A');
    if (x == 1 && fx != 1) {
      rel += "\r";
    } else if (x != fx) {
      rel += relative_move(std::abs(x - fx), x > fx ? 'C' : 'D');
    }
    if (rel.size() < best.size()) best = rel;
  }
  DS.OUT += best;
}

bool is_glyph(uint8_t b) {
  return !(b == 0 || b == 7 || b == 8 || b == 9 || b == 10 || b == 12 || b == 13 || b == 27);
}

// A byte that would only repeat what the caller's screen already shows.
bool repeats_screen(uint8_t b) {
  const SCREENMODEL& s = DS.SCREEN;
  if (!DS.SCREENKNOWN || s.PSTATE != 0 || s.WRAPPENDING || s.Y >= SCREEN_ROWS || !is_glyph(b)) {
    return false;
  }
  const SCREENCELL& c = s.CELLS[s.Y - 1][s.X - 1];
  if (c.CH != b || c.BACK != s.BACK) return false;
  return b == ' ' || c.FORE == s.FORE;  // a blank's foreground does not show
}

// True when next (the bytes about to go out) starts with CR or a sequence that puts the
// cursor at an absolute place: the held cells need not be sent at all.
bool repositions(std::string_view next) {
  if (next.empty()) return false;
  if (next[0] == '\r') return true;
  if (next[0] != 27 || next.size() < 3 || next[1] != '[') return false;
  size_t i = 2;
  while (i < next.size() && ((next[i] >= '0' && next[i] <= '9') || next[i] == ';')) ++i;
  if (i >= next.size()) return false;
  return next[i] == 'H' || next[i] == 'f' || (next[i] == 'J' && next.substr(2, i - 2) == "2");
}

// True when the n cells from (col, row) look the same written in the wire's colours.
bool shows_in_wire_colors(int row, int col, size_t n) {
  if (DS.COLORPENDING && !DS.WIRECOLORKNOWN) return false;
  const int fore = DS.COLORPENDING ? DS.WIREFORE : DS.SCREEN.FORE;
  const int back = DS.COLORPENDING ? DS.WIREBACK : DS.SCREEN.BACK;
  if (row < 1 || row > SCREEN_ROWS || col < 1 || col + static_cast<int>(n) - 1 > SCREEN_COLS) {
    return false;
  }
  for (size_t i = 0; i < n; ++i) {
    const SCREENCELL& c = DS.SCREEN.CELLS[row - 1][col - 1 + static_cast<int>(i)];
    if (c.BACK != back || (c.CH != ' ' && c.FORE != fore)) return false;
  }
  return true;
}

// Brings the caller's cursor to where the model's is, over the held cells.
void send_skipped(std::string_view next) {
  if (DS.SKIPPED.empty()) return;
  // The held cells are read where they are kept (nothing below adds to them) and cleared
  // after, so that the buffer keeps its room.
  const std::string_view held(DS.SKIPPED);
  struct clear_held {
    ~clear_held() { DS.SKIPPED.clear(); }
  } cleared;
  if (repositions(next)) return;
  // The held cells lie on the cursor's row, ending just before it (at column 80 when a
  // wrap is pending); sent again, they go out in the wire's colours.
  const int row = DS.SCREEN.Y;
  const int first = (DS.SCREEN.WRAPPENDING ? SCREEN_COLS + 1 : DS.SCREEN.X) - static_cast<int>(held.size());
  auto forward = [row, first](std::string_view cells) {
    if (cells.empty()) return;
    const std::string move = "\x1b[" + std::to_string(cells.size()) + "C";
    if (move.size() < cells.size() || !shows_in_wire_colors(row, first, cells.size())) {
      DS.OUT += move;
    } else {
      wire_append(reinterpret_cast<const uint8_t*>(cells.data()), cells.size());
    }
  };
  if (DS.SCREEN.WRAPPENDING) {  // the last cell is written so the caller wraps as we do
    forward(held.substr(0, held.size() - 1));
    release_colors();  // SET_COLOR sends held cells before a change while a wrap is pending
    wire_append(reinterpret_cast<const uint8_t*>(held.data()) + held.size() - 1, 1);
  } else {
    forward(held);
  }
}

std::string two(long v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02ld", v % 100);
  return b;
}

std::string status_text() {
  std::string name = DK.USER_FIRST_NAME;
  if (!DK.USER_LAST_NAME.empty()) name += " " + DK.USER_LAST_NAME;
  std::string t = " " + name;
  while (t.size() < 33) t += ' ';
  t += DK.PROGRAM + (DK.NODE > 0 ? " node " + std::to_string(DK.NODE) : " local");
  while (t.size() < 60) t += ' ';
  if (DK.TIMED) {
    long s = door_seconds_left();
    if (s < 0) s = 0;
    t += "Time left " + std::to_string(s / 60) + ":" + two(s % 60);
  } else {
    t += "Time left --:--";
  }
  t.resize(SCREEN_COLS, ' ');
  return t;
}

void line_end() {
  if (DS.LINECOUNT == 23) {
    DS.LINECOUNT = 1;
    if (DK.MORECHK) {
      emit("<More>");
      wait_key();
      emit("\b\b\b\b\b\b      \b\b\b\b\b\b");
      DS.LINECOUNT = 1;
    }
  } else {
    ++DS.LINECOUNT;
  }
}

}  // namespace

void sync_colors() {
  DK.CURRENT_FOREGROUND = DS.SCREEN.FORE;
  DK.CURRENT_BACKGROUND = DS.SCREEN.BACK;
  DS.SENTFORE = DS.SCREEN.FORE;
  DS.SENTBACK = DS.SCREEN.BACK;
}

// Everything written to both screens passes here.
void emit(std::string_view bytes) {
  note_forced_colors();
  SCREENMODEL& s = DS.SCREEN;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (s.SCROLLS != DS.SEENSCROLLS) DS.SCREENKNOWN = false;
    const uint8_t b = static_cast<uint8_t>(bytes[i]);
    // while a move is pending, a cell in the last column is sent: held, it would leave the
    // caller's cursor short of the wrap the model has pending
    if (repeats_screen(b) && !(DS.MOVEPENDING && s.X >= SCREEN_COLS)) {
      screen_feed(s, &b, 1);
      DS.SKIPPED += static_cast<char>(b);
      continue;
    }
    if (DS.MOVEPENDING) {
      release_move();
    } else if (!DS.SKIPPED.empty()) {
      send_skipped(bytes.substr(i));
    }
    release_colors();
    screen_feed(s, &b, 1);
    wire_append(&b, 1);
  }
  sync_colors();
  if (DS.OUT.size() > 65536) door_flush();
}

// After a clear screen the caller's screen is the model.
void screen_now_known() {
  DS.SCREENKNOWN = true;
  DS.SEENSCROLLS = DS.SCREEN.SCROLLS;
}

// The local screen only (the caller does not see it, or is gone).
void local_note(std::string_view text) {
  if (DS.MOVEPENDING) {
    release_move();
  } else {
    send_skipped({});
  }
  release_colors();
  screen_feed(DS.SCREEN, text);
  sync_colors();
  if (DK.MODE == DOOR_LOCAL) {
    wire_append(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    door_flush();
  } else if (DK.MODE == DOOR_SOCKET) {
    std::string line(text);
    while (!line.empty() && (line[0] == '\r' || line[0] == '\n')) line.erase(0, 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    std::fprintf(stderr, "%s: %s\n", DK.PROGRAM.c_str(), line.c_str());
  }
}

void draw_status(bool force) {
  if (!DK.STATUSLINE) return;
  const int64_t shown = DK.TIMED ? door_seconds_left() : 0;
  const std::string t = status_text();
  // A clear screen (the game's, or one inside a text it shows) wipes row 25 as well.
  const bool wiped = DS.SCREEN.BOTTOM < SCREEN_ROWS && screen_row(DS.SCREEN, SCREEN_ROWS) != t;
  if (!force && !wiped && shown == DS.STATUSSHOWN) return;
  DS.STATUSSHOWN = shown;
  screen_put_text(DS.SCREEN, 1, SCREEN_ROWS, t, DK.STATFORE, DK.STATBACK);
  if (DK.STATUSONCONSOLE && !DS.ENDING) {
    DS.OUT += "\x1b" "7\x1b[25;1H";
    ansi_color_change(DS.OUT, false, 7, 0, DK.STATFORE, DK.STATBACK);
    if (DK.UTF8) {
      DS.OUT += utf8_from_cp437(t.substr(0, SCREEN_COLS - 1));
    } else {
      DS.OUT += t.substr(0, SCREEN_COLS - 1);  // column 80 would wrap a terminal
    }
    DS.OUT += "\x1b" "8";
  }
}

namespace {
// Sends the queued output. within_ms < 0: all of it (or until the caller is taken as gone);
// otherwise at most about that long, the rest left queued.
void send_output(int64_t within_ms) {
  if (DS.MOVEPENDING) {
    release_move();
  } else {
    send_skipped({});
  }
  if (DS.OUT.empty()) return;
  if (DK.MODE == DOOR_MEMORY) {
    DS.MEM.CAPTURE += DS.OUT;
    DS.OUT.clear();
    ++DS.MEM.WRITES;
    return;
  }
  if (DK.MODE == DOOR_NONE || DS.OUTFD < 0) {
    DS.OUT.clear();
    return;
  }
  ++DS.MEM.WRITES;
  // A caller who stops reading must not hold the door: output that makes no progress for
  // the inactivity time (or STALL_SECONDS when there is none) is a lost carrier. The
  // ticks make a blocked write return, so the clock and signals are looked at.
  const int64_t stall_ms = 1000LL * (DK.INACTIVITY > 0 ? DK.INACTIVITY : STALL_SECONDS);
  write_ticks(true);
  int64_t progress = mono_ms();
  const int64_t start = progress;
  bool gone = false, left = false;
  size_t off = 0;
  while (off < DS.OUT.size() && !signal_pending()) {
    if (within_ms >= 0 && mono_ms() - start >= within_ms) {
      left = true;
      break;
    }
    const char* p = DS.OUT.data() + off;
    const size_t n = DS.OUT.size() - off;
    const ssize_t w = DK.MODE == DOOR_SOCKET ? send(DS.OUTFD, p, n, MSG_NOSIGNAL)
                                             : write(DS.OUTFD, p, n);
    if (w > 0) {
      off += static_cast<size_t>(w);
      progress = mono_ms();
      continue;
    }
    if (w < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (errno != EINTR) {  // a descriptor the BBS left non-blocking
        pollfd pf = {DS.OUTFD, POLLOUT, 0};
        poll(&pf, 1, tick_ms());
      }
      if (mono_ms() - progress >= stall_ms) gone = true;
      if (gone) break;
      continue;
    }
    gone = true;  // EPIPE, ECONNRESET, EIO: the caller is gone
    break;
  }
  write_ticks(false);
  if (left && !gone) {
    DS.OUT.erase(0, off);
  } else {
    DS.OUT.clear();
  }
  if (gone && !DS.ENDING) door_end(END_CARRIER);
  check_signals();
}
}  // namespace

void door_flush() { send_output(-1); }

void flush_within(int ms) { send_output(ms); }

const SCREENMODEL& door_screen() { return DS.SCREEN; }

void SCLRSCR() {
  DS.MOVEPENDING = false;  // the clear puts the cursor home
  DS.SKIPPED.clear();
  emit("\x1b[2J\x1b[H");
  screen_now_known();
  DS.LINECOUNT = 1;
}

void GOTOXY(int x, int y) {
  x = std::clamp(x, 1, SCREEN_COLS);
  y = std::clamp(y, 1, SCREEN_ROWS);
  if (x == DS.SCREEN.X && y == DS.SCREEN.Y && !DS.SCREEN.WRAPPENDING) return;
  if (!DS.MOVEPENDING) {
    DS.MOVEPENDING = true;
    const bool known = DS.SKIPPED.empty() && !DS.SCREEN.WRAPPENDING;
    DS.MOVEFROMX = known ? DS.SCREEN.X : 0;
    DS.MOVEFROMY = known ? DS.SCREEN.Y : 0;
  }
  char seq[16];
  const int n = std::snprintf(seq, sizeof seq, "\x1b[%d;%dH", y, x);
  screen_feed(DS.SCREEN, std::string_view(seq, static_cast<size_t>(n)));  // the wire has it when it needs it
}

void SGOTO_XY(int x, int y) {
  GOTOXY(x, y);
  DS.LINECOUNT = y;
}

void SWRITE(std::string_view s) { emit(s); }

void SWRITEC(char c) { emit(std::string_view(&c, 1)); }

void SWRITE_RUN(char c, size_t n) {
  char run[128];
  std::fill(run, run + std::min(n, sizeof run), c);
  while (n > 0) {
    const size_t k = std::min(n, sizeof run);
    emit(std::string_view(run, k));
    n -= k;
  }
}

void SWRITELN(std::string_view s) {
  emit(s);
  emit("\r\n");
  line_end();
}

void SET_COLOR(int fore, int back) {
  note_forced_colors();
  const int f = (fore >= 0 && fore <= 31) ? fore : DS.SCREEN.FORE;
  const int b = (back >= 0 && back <= 7) ? back : DS.SCREEN.BACK;
  std::string seq;
  ansi_color_change(seq, DS.COLORKNOWN, DS.SCREEN.FORE, DS.SCREEN.BACK, f, b);
  if (!seq.empty()) {
    if (!DS.MOVEPENDING && !DS.SKIPPED.empty() && DS.SCREEN.WRAPPENDING) {
      release_colors();  // the held last cell of a row is sent in its own colours
      send_skipped({});
    }
    if (!DS.COLORPENDING) {
      DS.COLORPENDING = true;
      DS.WIREFORE = DS.SCREEN.FORE;
      DS.WIREBACK = DS.SCREEN.BACK;
      DS.WIRECOLORKNOWN = DS.COLORKNOWN;
    }
    screen_feed(DS.SCREEN, seq);  // the wire has it before the next character
  }
  DS.COLORKNOWN = true;
  sync_colors();
}

void SET_FOREGROUND(int fore) {
  if (fore < 0 || fore > 31) return;
  SET_COLOR(fore, DS.SCREEN.BACK);
}

void SET_BACKGROUND(int back) {
  if (back < 0 || back > 7) return;
  SET_COLOR(DS.SCREEN.FORE, back);
}

int WHEREX() { return DS.SCREEN.X; }

int WHEREY() { return DS.SCREEN.Y; }

void CLREOL() { emit("\x1b[K"); }

int door_line_count() { return DS.LINECOUNT; }
