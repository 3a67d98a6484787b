// Screen model and terminal backend of the local console (see console.h).
#include "util/console.h"

#include "platform/ansi.h"
#include "platform/cp437.h"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

CONSOLE CON;

namespace {

struct termios saved_tio;
bool raw_mode = false;
bool exit_hooked = false;

void write_all(const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(STDOUT_FILENO, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;  // the terminal is gone; nothing more can be shown
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

// One screen cell's character: the PC glyph, never a control for the terminal.
void put_glyph(uint8_t b) {
  if (b == 0) b = ' ';
  if (!CON.utf8) {
    CON.out.push_back(b < 32 || b == 127 ? ' ' : static_cast<char>(b));
    return;
  }
  utf8_append(CON.out, cp437_to_unicode(b));
}

void sync_colour() {
  if (!CON.terminal || (CON.term_fg == CON.fg && CON.term_bg == CON.bg)) return;
  ansi_color_change(CON.out, CON.term_fg >= 0, CON.term_fg, CON.term_bg, CON.fg, CON.bg);
  CON.term_fg = CON.fg;
  CON.term_bg = CON.bg;
}

void sync_cursor() {
  if (!CON.terminal || (CON.term_x == CON.x && CON.term_y == CON.y)) return;
  CON.out += "\x1b[" + std::to_string(CON.y) + ";" + std::to_string(CON.x) + "H";
  CON.term_x = CON.x;
  CON.term_y = CON.y;
}

void scroll_up() {
  std::memmove(&CON.cells[0], &CON.cells[1], sizeof(CON.cells[0]) * (CON_ROWS - 1));
  for (auto& c : CON.cells[CON_ROWS - 1]) c = con_cell{' ', static_cast<uint8_t>(CON.fg),
                                                       static_cast<uint8_t>(CON.bg)};
  CON.y = CON_ROWS;
  if (CON.terminal) {
    sync_colour();
    CON.out += "\x1b[" + std::to_string(CON_ROWS) + ";1H\n";
    CON.term_x = 1;
    CON.term_y = CON_ROWS;
  }
}

void new_line() {
  CON.x = 1;
  if (++CON.y > CON_ROWS) scroll_up();
}

void put_char(uint8_t b) {
  sync_colour();
  sync_cursor();
  CON.cells[CON.y - 1][CON.x - 1] = con_cell{b, static_cast<uint8_t>(CON.fg),
                                             static_cast<uint8_t>(CON.bg)};
  if (CON.terminal) {
    put_glyph(b);
    // At column 80 the terminal waits with its wrap; its cursor is then taken as unknown.
    CON.term_x = CON.x < CON_COLS ? CON.x + 1 : 0;
  }
  if (++CON.x > CON_COLS) new_line();
}

void restore_terminal() {
  if (raw_mode) {
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_tio);
    raw_mode = false;
  }
}

void on_signal(int) {
  static const char reset[] = "\x1b[0m\r\n";
  ssize_t w = ::write(STDOUT_FILENO, reset, sizeof reset - 1);
  (void)w;
  if (raw_mode) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_tio);
  _exit(0);
}

bool locale_wants_utf8() {
  const char* v = std::getenv("VEL_UTF8");
  if (v && *v) return std::strcmp(v, "0") != 0;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* s = std::getenv(name);
    if (s && *s) return strcasestr(s, "UTF-8") || strcasestr(s, "utf8");
  }
  return false;
}

// One byte of input; -1 when nothing came within timeout_ms (negative: wait), -2 at the end.
int read_byte(int timeout_ms) {
  if (CON.pending >= 0) {
    int b = CON.pending;
    CON.pending = -1;
    return b;
  }
  for (;;) {
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    int r = poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) return -1;
    unsigned char c;
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -2;
    return c;
  }
}

// A key from the terminal: Escape alone after 150 ms, cursor-key sequences decoded, other
// sequences dropped; DEL is Backspace; LF (or the LF of CR LF) is Enter.
int terminal_key() {
  for (;;) {
    int b = read_byte(-1);
    if (b == -2) return KEY_END;
    if (b == 10 && CON.last_cr) {
      CON.last_cr = false;
      continue;
    }
    CON.last_cr = (b == 13);
    if (b == 10) return KEY_ENTER;
    if (b == 127) return KEY_BACKSPACE;
    if (b == 0) continue;
    if (b != 27) return b;
    int n = read_byte(150);
    if (n < 0) return KEY_ESCAPE;
    if (n != '[' && n != 'O') {
      CON.pending = n;
      return KEY_ESCAPE;
    }
    int f;
    do {
      f = read_byte(150);
    } while (f >= 0 && !(f >= 0x40 && f <= 0x7E));
    switch (f) {
      case 'A': return 5;
      case 'B': return 24;
      case 'C': return 4;
      case 'D': return 19;
      default: break;  // a key the utility has no use for
    }
    if (f == -2) return KEY_END;
  }
}

}  // namespace

void con_reset() {
  CON = CONSOLE{};
}

void con_add_keys(std::string_view keys) {
  for (char c : keys) CON.script.push_back(static_cast<uint8_t>(c));
}

void con_open_terminal() {
  CON.terminal = true;
  CON.utf8 = locale_wants_utf8();
  CON.term_x = CON.term_y = 0;
  CON.term_fg = CON.term_bg = -1;
  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_tio) == 0) {
    struct termios t = saved_tio;
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | IEXTEN);  // ISIG stays: Ctrl-C ends the utility
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &t) == 0) raw_mode = true;
  }
  if (!exit_hooked) {
    exit_hooked = true;
    std::atexit(con_close_terminal);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
  }
}

void con_flush() {
  if (!CON.terminal) {
    CON.out.clear();
    return;
  }
  sync_cursor();
  write_all(CON.out.data(), CON.out.size());
  CON.out.clear();
}

void con_close_terminal() {
  if (!CON.terminal) return;
  con_flush();
  write_all("\x1b[0m", 4);
  restore_terminal();
  CON.terminal = false;
}

void con_clear() {
  for (auto& row : CON.cells)
    for (auto& c : row) c = con_cell{' ', static_cast<uint8_t>(CON.fg), static_cast<uint8_t>(CON.bg)};
  CON.x = CON.y = 1;
  if (CON.terminal) {
    sync_colour();
    CON.out += "\x1b[2J\x1b[H";
    CON.term_x = CON.term_y = 1;
  }
}

void con_gotoxy(int x, int y) {
  if (x < 1 || x > CON_COLS || y < 1 || y > CON_ROWS) return;  // off the screen: ignored
  CON.x = x;
  CON.y = y;
}

int con_wherex() { return CON.x; }
int con_wherey() { return CON.y; }

void con_color(int fg, int bg) {
  CON.fg = fg & 31;
  CON.bg = bg & 7;
}

void con_write(std::string_view s) {
  for (char c : s) put_char(static_cast<uint8_t>(c));
}

void con_write(char c) { put_char(static_cast<uint8_t>(c)); }

void con_writeln(std::string_view s) {
  con_write(s);
  new_line();
}

void con_clreol() {
  for (int x = CON.x; x <= CON_COLS; x++)
    CON.cells[CON.y - 1][x - 1] = con_cell{' ', static_cast<uint8_t>(CON.fg),
                                           static_cast<uint8_t>(CON.bg)};
  if (CON.terminal) {
    sync_colour();
    sync_cursor();
    CON.out += "\x1b[K";
  }
}

int con_readkey() {
  if (!CON.terminal) {
    if (CON.script.empty()) return KEY_END;
    if (CON.key_hook) CON.key_hook(++CON.keys_read);
    int k = CON.script.front();
    CON.script.pop_front();
    return k;
  }
  con_flush();
  return terminal_key();
}

std::string con_readline(int max) {
  std::string s;
  for (;;) {
    int k = con_readkey();
    if (k == KEY_END) return s;
    if (k == KEY_ENTER) break;
    if (k == KEY_BACKSPACE) {
      if (!s.empty()) {
        s.pop_back();
        if (CON.x > 1) CON.x--;
        con_write(' ');
        if (CON.x > 1) CON.x--;
      }
      continue;
    }
    if (k >= 32 && k != 127 && static_cast<int>(s.size()) < max) {
      s.push_back(static_cast<char>(k));
      con_write(static_cast<char>(k));
    }
  }
  new_line();
  return s;
}

std::string con_row(int y) {
  std::string s;
  if (y < 1 || y > CON_ROWS) return s;
  for (const auto& c : CON.cells[y - 1]) s.push_back(static_cast<char>(c.ch));
  return s;
}

const con_cell& con_cell_at(int x, int y) {
  x = x < 1 ? 1 : x > CON_COLS ? CON_COLS : x;
  y = y < 1 ? 1 : y > CON_ROWS ? CON_ROWS : y;
  return CON.cells[y - 1][x - 1];
}
