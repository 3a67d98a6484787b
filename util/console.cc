// The local console over the door kit (see console.h).
#include "util/console.h"

#include "platform/door.h"

// Forwards the utility's screen and keyboard calls to the door kit, which holds the screen itself;
// CON adds just the hooks and the key count.
CONSOLE CON;

namespace {
void on_kit_end(int) {
  if (CON.end_of_input) CON.end_of_input();
}
}  // namespace

void con_open_terminal(void (*end_of_input)()) {
  // Stored before the hook is installed and the kit started, so an end of input finds its callback
  // in place.
  CON = CONSOLE{};
  CON.end_of_input = end_of_input;
  DK.PROGRAM = "VELUTIL";
  door_set_end_hook(on_kit_end);
  door_console_init();
}

void con_close_terminal() { door_shutdown(); }
void con_flush() { door_flush(); }

void con_reset(std::string_view keys) {
  // Saved because the assignment below wipes CON; key_hook is dropped and keys_read restarts at 0.
  void (*end_of_input)() = CON.end_of_input;
  CON = CONSOLE{};
  CON.end_of_input = end_of_input;
  door_init_memory(std::string(keys));
  DK.MORECHK = false;
}

void con_add_keys(std::string_view keys) { door_add_keys(std::string(keys)); }
size_t con_keys_left() { return door_keys_waiting(); }

void con_clear() { SCLRSCR(); }
void con_gotoxy(int x, int y) { GOTOXY(x, y); }
int con_wherex() { return WHEREX(); }
int con_wherey() { return WHEREY(); }
void con_color(int fg, int bg) { SET_COLOR(fg, bg); }
void con_write(std::string_view s) { SWRITE(s); }
void con_write(char c) { SWRITEC(c); }
void con_writeln(std::string_view s) { SWRITELN(s); }
void con_clreol() { CLREOL(); }

int con_readkey() {
  // Counts only while a hook is set; con_readline bypasses it.
  if (CON.key_hook) CON.key_hook(++CON.keys_read);
  // Without the cast, byte 219 would come back as -37 where char is signed.
  return static_cast<uint8_t>(SREAD_CHAR());
}

std::string con_readline() { return SREAD(); }

std::string con_row(int y) { return screen_row(door_screen(), y); }

con_cell con_cell_at(int x, int y) {
  const SCREENCELL& c = screen_cell(door_screen(), x, y);
  return con_cell{c.CH, c.FORE, c.BACK};
}
