/*
 * Draws text, prompts, entry fields and framed windows through the door kit, and shows help, news
 * and menu files. The file viewers share one path: text_open reads the whole file into a textfile,
 * text_readln hands out its lines, and show_viewer_line draws them for HELP and NEWS, which call
 * CONTINUE when a page is full. MENU and text_file_lines take lines from the same reader but do no
 * paging. Number and text entry are separate: ENTERNUM100 parses a typed line, while frame_entry
 * handles single keys inside a field on screen. Colours are left changed by many of these helpers,
 * so callers set their own again afterwards.
 */
#include "game/helpers.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "game/control.h"
#include "game/state.h"
#include "gamedb/rules.h"
#include "platform/door.h"
#include "platform/rterr.h"
#include "platform/textfile.h"

namespace {

// Single CP437 bytes, so each one fills one screen column; a UTF-8 sequence here would upset the
// width sums in WINDOWCLEAR.
constexpr char FULLBLOCK = '\xdb';   // 219
constexpr char UPPERHALF = '\xdf';   // 223
constexpr char LOWERHALF = '\xdc';   // 220

// ---- pop-up window kinds 1..10
struct window_kind {
  int back;
  int frame;
  const char* title;  // 27 characters
};
// Kind k is entry k - 1. The bound 10 is repeated in window_title and WINDOWCLEAR, so a new kind
// needs those checks changed too.
constexpr window_kind WINDOW_KINDS[10] = {
    {1, 7, "  Select RR Switch Option  "},
    {2, 8, "  Select Only One Purchase "},
    {3, 8, "  Select Shipping Schedule "},
    {4, 7, "     Waiting on Siding     "},
    {5, 8, "  Select Switching Rates   "},
    {6, 7, "     Train Scrap Values    "},
    {7, 8, " Select a Railroad to Sell "},
    {7, 8, " Railroad Offered for Sale "},
    {1, 15, "  Open Bids for Railroads  "},
    {3, 8, "     Train Option Help     "},
};

// ---- colour marks of "+" lines
struct color_mark {
  char mark;
  int fore;
};
// In a "+" line that carries marks, these characters only switch the colour and cannot appear as
// text.
constexpr color_mark COLOR_MARKS[] = {{'[', 2}, {']', 7}, {'~', 14}, {'`', 15}};

int mark_color(char c) {
  for (const color_mark& m : COLOR_MARKS) {
    if (m.mark == c) return m.fore;
  }
  return -1;
}

// A text file read whole, handed out line by line the way a Pascal text file reads.
struct textfile {
  std::string name;
  std::vector<std::string> lines;
  // Index of the line text_readln hands out next; it only grows, and reaching lines.size() means
  // end of file.
  size_t next = 0;
};

// Opens and reads the file (platform/textfile.h, the viewers' limit). TEXT_CANNOT_OPEN
// (errno set), TEXT_NOT_REGULAR or TEXT_TOO_LARGE when it is not read; a read error ends
// the program with the run-time error line.
TEXTREAD text_open(textfile& t, const std::string& dosname) {
  // Clears lines and position left from an earlier use, so a failed open leaves an empty text at
  // its end.
  t = textfile{};
  t.name = dosname;
  const std::string host = rt_host_path(dosname);
  std::string all;
  const TEXTREAD r = read_text_file(host, TEXT_LIMIT_LARGE, all);
  if (r.STATUS == TEXT_READ_FAILED) run_time_error_errno(r.ERR, dosname, RT_DISK_READ_ERROR);
  if (r.STATUS == TEXT_CANNOT_OPEN) errno = r.ERR;
  if (r.STATUS != TEXT_OK) return r;
  const size_t eof = all.find('\x1a');  // a DOS end-of-file mark ends the text
  if (eof != std::string::npos) all.resize(eof);
  size_t start = 0;
  // Splits at line feeds and drops one carriage return before each. A last line without a line
  // feed still counts, and a closing line feed adds no empty line: "A\r\nB" and "A\r\nB\r\n" both
  // give two lines.
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    std::string l = all.substr(start, end - start);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    t.lines.push_back(l);
    start = end + 1;
  }
  return r;
}

// The one line shown in place of a viewer's file that is there but not fit to show; the
// file is named below the root path.
std::string unfit_line(const std::string& gamefilepath, const std::string& dosname, const TEXTREAD& r) {
  // Cutting off the root works only when dosname begins with gamefilepath, as the names built by
  // HELP, NEWS and MENU do.
  return "  " + dosname.substr(gamefilepath.size()) + " cannot be shown: " +
         text_problem(r, TEXT_LIMIT_LARGE) + ".";
}

// True as soon as the last line has been handed out, not after a failed read as in C. HELP and
// NEWS therefore test it after reading and still show the line in hand.
bool text_eof(const textfile& t) { return t.next >= t.lines.size(); }

// The next line, cut to max characters ("" at the end of the file).
std::string text_readln(textfile& t, size_t max) {
  if (text_eof(t)) return "";
  std::string l = t.lines[t.next++];
  if (l.size() > max) l.resize(max);
  return l;
}

bool has_marks(const std::string& l) {
  for (char c : l) {
    if (mark_color(c) >= 0) return true;
  }
  return false;
}

// Shows one line of a help or newspaper file by its kind (a "*" line is the caller's).
void show_viewer_line(const std::string& l) {
  // A "+" line without marks falls through to the plain case and gets its line end. In both cases
  // the "+" itself is drawn.
  if (!l.empty() && l[0] == '+' && has_marks(l)) {
    std::string run;
    for (char c : l) {
      const int fore = mark_color(c);
      if (fore < 0) {
        run += c;
        continue;
      }
      // The text gathered so far must go out before the colour changes, or it would appear in the
      // next mark's colour.
      SWRITE(run);
      run.clear();
      SET_FOREGROUND(fore);
    }
    SWRITE(run);
  } else {
    SWRITELN(l);
  }
}

// Pads only: a number wider than width is returned whole, which shifts whatever follows it.
std::string right_aligned(long v, size_t width) {
  std::string s = std::to_string(v);
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}

std::string two_digits(int g) { return (g >= 0 && g < 10 ? "0" : "") + std::to_string(g); }

}  // namespace

// ---- line helpers

void PAUSE() {
  SWRITELN();
  SET_FOREGROUND(7);
  SWRITE(" Press any key to continue . . .");
  SREAD_CHAR();
  SET_FOREGROUND(14);
}

void WRITETOEOL(char c) {
  // From column 70 this writes 9 characters, columns 70 to 78. Column 79 stays unwritten.
  const int from = WHEREX();
  if (from < 79) SWRITE_RUN(c, static_cast<size_t>(79 - from));
}

void ENDOFDISP() {
  SWRITEC(FULLBLOCK);
  SWRITELN();
  SWRITEC(FULLBLOCK);
}

// ---- input

char READCHAR() {
  const char c = SREAD_CHAR();
  if (GS.HOLDAFTERKEY) hold_region_until_next_wait();
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

void GETADDVNO(const std::string& text, int& number, int& error) {
  // Never sets error, so a caller must store a nonzero value first to notice a failed lookup, as
  // ENTERNUM100 does.
  number = abbrev_number(text);
  if (number != 0) error = 0;
}

namespace {

// A number as the entry takes it: sign, digits, a decimal part, an exponent; blanks
// around it allowed. Truncated toward zero.
bool entry_number(const std::string& s, long& value) {
  // Checks the whole text by hand before strtod sees it, because strtod alone would also accept
  // forms such as "0x10" or "inf" and ignore trailing letters. Returns false, with value
  // untouched, when the text is not a number; ENTERNUM100 then tries it as an abbreviation.
  size_t a = 0, b = s.size();
  while (a < b && s[a] == ' ') ++a;
  while (b > a && s[b - 1] == ' ') --b;
  const std::string t = s.substr(a, b - a);
  if (t.empty()) return false;
  size_t i = 0;
  if (t[i] == '+' || t[i] == '-') ++i;
  size_t digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  }
  // Digits on either side of the point are enough, so "5." and ".5" pass while "+" and "." do not.
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t ed = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++ed;
    if (ed == 0) return false;
  }
  if (i != t.size()) return false;
  const double v = std::strtod(t.c_str(), nullptr);
  // Converting a double that does not fit in a long is undefined, so large values are clamped
  // first. "9e99" becomes 1000000000, which ENTERNUM100 then rejects as above 32.
  if (!(v > -1e9 && v < 1e9)) {
    value = v < 0 ? -1000000000L : 1000000000L;
  } else {
    value = static_cast<long>(v);  // toward zero
  }
  return true;
}

}  // namespace

void ENTERNUM100(uint8_t& number, size_t width) {
  SWRITE(">");
  bool escape = false;
  std::string s = SREAD_ESC(width, escape);
  // Only the first four characters count, so "12345" is judged as 1234.
  if (s.size() > 4) s.resize(4);
  number = 0;
  if (escape || s == "E" || s == "e" || s == "0") return;
  long value = 0;
  int error = 0;
  if (!entry_number(s, value)) {
    // The lookup needs four characters: a typed "AB" is padded to "AB" and three blanks, then cut
    // to "AB" and two.
    std::string padded = s + "   ";
    padded.resize(4);
    int n = 0;
    error = 1;
    GETADDVNO(padded, n, error);
    value = n;
  }
  // The range test follows truncation, so "32.9" gives 32 and "33" fails. A failure and an entered
  // zero both come back as 0, and the caller cannot tell them apart.
  if (value > 32 || value < 0) error = 1;
  number = error ? 0 : static_cast<uint8_t>(value);
}

void CONTINUE(char& answer) {
  // Taken before the prompt is written, so that the cursor move and the blanking below return to
  // the same row.
  const int row = WHEREY();
  struct piece {
    int fore;
    const char* text;
  };
  static constexpr piece PROMPT[] = {
      {7, "-Pause- "}, {14, "["}, {7, "C"}, {14, "]ontinue, ["}, {7, "N"},
      {14, "]onstop, ["}, {7, "S"}, {14, "]top? [C]"},
  };
  for (const piece& p : PROMPT) {
    SET_FOREGROUND(p.fore);
    SWRITE(p.text);
  }
  // With the prompt begun in column 1, its 42 characters put the default "C" of "[C]" in column
  // 41, and the cursor waits on it.
  SGOTO_XY(41, row);
  // Other keys are passed back as typed. The viewers test only for "S" and "N", so Enter, for
  // example, continues.
  answer = READCHAR();
  if (answer == 27) answer = 'S';  // Escape stops the viewer
  SET_FOREGROUND(14);
  if (answer != 'N') CLEARX(1, row, 66, 0);
  SWRITELN();
  SWRITELN();
}

// ---- colours and numbers

void SETCOMPANYCOLOR(int p, int& fore, int& back) {
  if (p < 1 || p > 6) return;
  fore = company_color(p);
  back = 0;
}

std::string show100k_text(int16_t amount) {
  const int a = amount;
  if (a == 0) return "     0";
  return money_text(a);
}

void SHOW100K(int16_t amount) {
  const std::string t = show100k_text(amount);
  // from $1,000,000 up or down, in two pieces: the millions with their comma, then the rest
  if (amount >= 10 || amount <= -10) {
    // For 10 the pieces are "  1," and "000,000". Should there be no comma, npos + 1 wraps to 0,
    // the first piece is empty and the second is the whole text.
    const size_t comma = t.find(',');
    SWRITE(t.substr(0, comma + 1));
    SWRITE(t.substr(comma + 1));
  } else {
    SWRITE(t);
  }
}

std::string showtime_text(int16_t day, int16_t time) {
  // Hundredths of an hour become minutes: 905 gives 5 * 6 / 10 = 3, shown as " 9:03", and 1299
  // gives 59, so the minutes never reach 60.
  const int minutes = (time % 100) * 6 / 10;  // Trunc((t mod 100) * 0.6), exactly
  std::string m = std::to_string(minutes);
  if (minutes >= 0 && minutes < 10) m = "0" + m;
  return right_aligned(day, 3) + "." + right_aligned(time / 100, 2) + ":" + m;
}

void SHOWTIME(int16_t& day, int16_t& time) {
  const std::string t = showtime_text(day, time);
  const size_t dot = t.find('.');
  const size_t colon = t.find(':', dot);
  SWRITE(t.substr(0, dot + 1));
  // The length colon - dot takes in the colon: "  5.12:30" goes out as "  5.", "12:" and "30".
  SWRITE(t.substr(dot + 1, colon - dot));
  SWRITE(t.substr(colon + 1));
}

// ---- screen pieces

void CLEARX(int x, int y, int width, int back) {
  SGOTO_XY(x, y);
  SET_COLOR(7, back);
  // A width of zero or less writes nothing, but the cursor has moved and the colours are set.
  if (width > 0) SWRITE_RUN(' ', static_cast<size_t>(width));
}

namespace {
// FRAMEENTRY's field; digits_only leaves out every other printable key.
void frame_entry(int w, int x, int y, std::string& text, bool& escape, bool digits_only) {
  CLEARX(x + 1, y, w, 1);
  text.clear();
  const size_t width = w > 0 ? static_cast<size_t>(w) : 0;
  for (;;) {
    // The field covers columns x + 1 to x + w. With x = 10 and w = 3 the cursor goes to 11, 12, 13
    // and then stays on 13 once the field is full, where further characters are ignored until a
    // backspace.
    const int col = text.size() < width ? x + static_cast<int>(text.size()) + 1 : x + w;
    SGOTO_XY(col, y);
    const unsigned char k = static_cast<unsigned char>(SREAD_CHAR());
    if (k >= 32 && k <= 126) {
      if (digits_only && (k < '0' || k > '9')) continue;
      if (text.size() < width) {
        text += static_cast<char>(k);
        SWRITEC(static_cast<char>(k));
      }
    } else if (k == 8) {
      if (!text.empty()) {
        // The last character stands in column x + size, so the position must be worked out before
        // pop_back shortens the text.
        SGOTO_XY(x + static_cast<int>(text.size()), y);
        SWRITEC(' ');
        text.pop_back();
      }
    } else if (k == 13) {
      return;
    } else if (k == 27) {
      // What was typed before Escape stays in text; SENDMAIL relies on this to store a partly
      // typed last line.
      escape = true;
      return;
    }
  }
}
}  // namespace

void FRAMEENTRY(int w, int x, int y, std::string& text, bool& escape) {
  frame_entry(w, x, y, text, escape, false);
}

void DIGITENTRY(int w, int x, int y, std::string& text, bool& escape) {
  frame_entry(w, x, y, text, escape, true);
}

const char* window_title(int kind) {
  return kind >= 1 && kind <= 10 ? WINDOW_KINDS[kind - 1].title : nullptr;
}

void WINDOWCLEAR(int r, int h, int kind) {
  if (kind < 1 || kind > 10) return;
  const window_kind& k = WINDOW_KINDS[kind - 1];
  SGOTO_XY(3, r);
  SET_COLOR(k.frame, k.back);
  SWRITEC(FULLBLOCK);
  // The top row is 1 + 23 + 27 + 23 + 1 = 75 columns, matching 1 + 73 + 1 in the rows below. A
  // title of another length would push the right edge out of line.
  SWRITE_RUN(UPPERHALF, 23);
  SET_COLOR(0, 7);
  SWRITE(k.title);
  // The title switched to black on grey; the frame colours set here also hold for the body and
  // bottom rows.
  SET_COLOR(k.frame, k.back);
  SWRITE_RUN(UPPERHALF, 23);
  SWRITEC(FULLBLOCK);
  for (int i = 1; i <= h; ++i) {
    SGOTO_XY(3, r + i);
    SWRITEC(FULLBLOCK);
    SWRITE_RUN(' ', 73);
    SWRITEC(FULLBLOCK);
    if (DK.SLOWOK) DELAY(2000);
  }
  SGOTO_XY(3, r + h + 1);
  SWRITEC(FULLBLOCK);
  SWRITE_RUN(LOWERHALF, 73);
  SWRITEC(FULLBLOCK);
}

// ---- viewers

void HELP(char n, const std::string& gamefilepath) {
  DK.MORECHK = false;
  const std::string name = gamefilepath + "VEl\\Help\\help" + n + ".txt";
  textfile f;
  const TEXTREAD r = text_open(f, name);
  if (r.STATUS == TEXT_CANNOT_OPEN) run_time_error_errno(r.ERR, name, RT_FILE_NOT_FOUND);
  if (r.STATUS != TEXT_OK) {
    SCLRSCR();
    SWRITELN();
    SWRITELN(unfit_line(gamefilepath, name, r));
    PAUSE();
    SET_COLOR(7, 0);
    SCLRSCR();
    return;
  }
  SCLRSCR();
  SWRITELN();
  int counter = 1;
  char answer = 'C';
  bool after_break = false;
  while (answer != 'S') {
    // The line after a page break is not counted here because the prompt resets the counter
    // anyway. Without breaks, the first page holds 21 lines (counter 2 to 22) and later ones 22,
    // as the line after a prompt is shown at counter 1.
    if (!after_break) ++counter;
    // After "N" neither a full page nor a break line stops the text again.
    if ((after_break || counter > 22) && answer != 'N') {
      counter = 1;
      CONTINUE(answer);
      SET_FOREGROUND(14);
      SWRITELN("-paused-");
      SET_FOREGROUND(7);
    }
    const std::string line = text_readln(f, 80);
    if (text_eof(f)) answer = 'S';
    after_break = !line.empty() && line[0] == '*';
    if (!after_break) show_viewer_line(line);
    SET_FOREGROUND(7);
  }
  // A counter of 1 means the prompt came just before the last line, so no second key is asked for.
  if (counter != 1) PAUSE();
  SET_COLOR(7, 0);
  SCLRSCR();
}

std::vector<std::string> text_file_lines(const std::string& dosname, size_t max) {
  textfile f;
  const TEXTREAD r = text_open(f, dosname);
  if (r.STATUS == TEXT_CANNOT_OPEN) run_time_error_errno(r.ERR, dosname, RT_FILE_NOT_FOUND);
  if (r.STATUS != TEXT_OK) run_time_error(RT_ACCESS_DENIED, dosname, text_problem(r, TEXT_LIMIT_LARGE));
  // The end is tested before each read, so an empty file gives an empty list, not one empty line.
  std::vector<std::string> lines;
  while (!text_eof(f)) lines.push_back(text_readln(f, max));
  return lines;
}

void NEWS(int game, const std::string& gamefilepath) {
  const std::string gg = two_digits(game);
  DK.MORECHK = false;
  int counter = 1;
  char answer = 'C';
  SCLRSCR();
  SWRITELN();
  textfile f;
  const std::string name = gamefilepath + "VEl\\Data\\News" + gg + ".txt";
  const TEXTREAD r = text_open(f, name);
  if (r.STATUS == TEXT_CANNOT_OPEN) {
    SWRITELN("  No Newspaper available at this time.");
    SWRITELN();
  } else if (r.STATUS != TEXT_OK) {
    SWRITELN(unfit_line(gamefilepath, name, r));
    SWRITELN();
    // The counter is still 1 in this branch, so the pause after it is skipped and the message
    // needs its own.
    PAUSE();
  } else {
    while (answer != 'S') {
      ++counter;
      if (counter > 22 && answer != 'N') {
        counter = 1;
        CONTINUE(answer);
        SET_FOREGROUND(7);
      }
      const std::string line = text_readln(f, 79);
      if (text_eof(f)) answer = 'S';
      show_viewer_line(line);
      SET_FOREGROUND(7);
    }
  }
  if (counter != 1) PAUSE();
  SET_COLOR(7, 0);
  SCLRSCR();
}

void MENU(char n, const std::string& gamefilepath) {
  textfile f;
  const std::string name = gamefilepath + "VEl\\Menu\\Menu" + n + ".txt";
  const TEXTREAD r = text_open(f, name);
  if (r.STATUS == TEXT_CANNOT_OPEN) return;
  if (r.STATUS != TEXT_OK) {
    SGOTO_XY(22, 2);
    // Drops the two leading blanks of unfit_line and keeps at most 58 characters, which fill
    // columns 22 to 79.
    SWRITE(unfit_line(gamefilepath, name, r).substr(2, 58));
    return;
  }
  int row = 2;
  std::string line = text_readln(f, 60);
  while (!text_eof(f)) {
    SGOTO_XY(22, row++);
    SWRITE(line);
    line = text_readln(f, 60);
  }
}
