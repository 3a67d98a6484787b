// VELGAME's screen, input and text-file helpers and start-up pieces, over the door kit's
// memory transport (keys scripted, output kept, the local screen model read back).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "game/helpers.h"
#include "game/startup.h"
#include "platform/door.h"
#include "platform/screen.h"

namespace {

// Each test scripts the keys with door_init_memory, calls one helper or start-up piece, then
// judges it by the arguments it set, the cells of the local screen model, the captured output or
// the keys left over. All of this goes through one shared door state, so each door_init_memory
// starts a new scripted visit. When the door ends a visit, for instance because the script has run
// dry, the end hook throws this type and unwinds out of the helper. No test here catches it, so
// asking for one key too many fails the test.
struct visit_ended {
  int reason;
};
void throw_end(int reason) { throw visit_ended{reason}; }

class Helpers : public ::testing::Test {
 protected:
  void SetUp() override {
    door_set_end_hook(throw_end);
    door_init_memory("");
  }
  // An empty script here keeps leftover keys and output of one test from reaching the next.
  void TearDown() override { door_init_memory(""); }

  // The string is indexed from 0 while screen columns count from 1: column 23 of cell() is index
  // 22 here.
  static std::string row(int y) { return screen_row(door_screen(), y); }
  static const SCREENCELL& cell(int x, int y) { return screen_cell(door_screen(), x, y); }
  // Flushes first so that output still buffered is in the capture, and returns a copy that a later
  // door_init_memory cannot change.
  static std::string sent() {
    door_flush();
    return door_memory().CAPTURE;
  }
  // The search resumes one character after each hit, so overlapping matches count too: "aa" in
  // "aaa" gives 2.
  static int count(const std::string& hay, const std::string& needle) {
    int n = 0;
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
  }
  // A root path with files below it (directories spelled differently from the game).
  std::string make_root(const std::vector<std::pair<std::string, std::string>>& files) {
    // mkdtemp writes the unique name over the X's, so the template must be a writable array.
    char tmpl[] = "/tmp/vel-helpers-XXXXXX";
    const std::string root = mkdtemp(tmpl);
    // Parents come first because mkdir makes only one level. An ofstream below a missing directory
    // would fail without a word.
    for (const char* d : {"/VEL", "/VEL/HELP", "/VEL/MENU", "/VEL/DATA"}) {
      mkdir((root + d).c_str(), 0755);
    }
    // Binary mode keeps line ends and control bytes exactly as the test spells them.
    for (const auto& [name, text] : files) std::ofstream(root + "/" + name, std::ios::binary) << text;
    return root + "/";
  }
  // Numbered lines with CR LF ends: lines(2) is "L1\r\nL2\r\n". The number lets a test find where
  // a page broke.
  static std::string lines(int n, const char* prefix = "L") {
    std::string t;
    for (int i = 1; i <= n; ++i) t += prefix + std::to_string(i) + "\r\n";
    return t;
  }
};

TEST_F(Helpers, ReadcharUpperCasesLettersOnly) {
  // The brace is the character right after 'z', and \xe9 is a letter only in extended character
  // sets; both must come back unchanged.
  door_init_memory("y1{\xe9Z");
  EXPECT_EQ(READCHAR(), 'Y');
  EXPECT_EQ(READCHAR(), '1');
  EXPECT_EQ(READCHAR(), '{');
  EXPECT_EQ(READCHAR(), '\xe9');
  EXPECT_EQ(READCHAR(), 'Z');
}

TEST_F(Helpers, Enternum100Entries) {
  // Numbers are cut to a whole number before the range 1 to 32 is checked, so "32.9" gives 32 but
  // "33" gives 0. Letters are matched as abbreviations, where one more letter can change the
  // answer ("ny" 20, "nyc" 19) or add nothing ("cnx" stays 5, as "cn").
  const std::pair<const char*, int> cases[] = {
      {"12", 12},   {"32", 32},     {"33", 0},  {"-1", 0},   {"2.9", 2},  {"u", 30},
      {"nyc", 19},  {"ny", 20},     {"snoopy", 25}, {"e", 0}, {"E", 0},   {"0", 0},
      {"", 0},      {"cnw", 8},     {"cn", 5},  {"cnx", 5},  {"so", 26},  {"soo", 25},
      {"sp", 27},   {"SL", 28},     {"sa", 24}, {"at", 1},   {"ax", 0},   {"wc", 32},
      {"x", 0},     {"1e1", 10},    {"32.9", 32}, {"3300", 0}, {"12345", 0}, {" 7", 7},
  };
  for (const auto& [entry, want] : cases) {
    door_init_memory(std::string(entry) + "\r");
    // 99 is no possible result, so a 0 afterwards proves that the call wrote it.
    uint8_t n = 99;
    ENTERNUM100(n);
    EXPECT_EQ(n, want) << '"' << entry << '"';
  }
  EXPECT_EQ(row(1).substr(0, 3), "> 7");  // the prompt, then the echo of the last entry
}

TEST_F(Helpers, Enternum100LeavesAtEscape) {
  // The literal is split because a hex escape swallows every hex digit after it: "\x1b4" would be
  // one character. The 12 typed before Escape is a valid entry, so the 0 below shows that it was
  // discarded.
  door_init_memory("12\x1b" "4\r");
  uint8_t n = 99;
  ENTERNUM100(n);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(READCHAR(), '4') << "Escape ended the entry";
}

// Without a match only number is set, to 0; error keeps its old value. A caller must therefore
// test number, or clear error beforehand.
TEST_F(Helpers, GetaddvnoLeavesTheErrorAloneWithoutAMatch) {
  int number = 7, error = 5;
  GETADDVNO("QQ  ", number, error);
  EXPECT_EQ(number, 0);
  EXPECT_EQ(error, 5);
  GETADDVNO("bm  ", number, error);
  EXPECT_EQ(number, 4);
  EXPECT_EQ(error, 0);
}

TEST_F(Helpers, Show100kFormats) {
  // Amounts count units of 100,000, so 123 is 12,300,000. The millions get no comma of their own:
  // 10000 gives "1000,000,000".
  const std::pair<int, const char*> cases[] = {
      {0, "     0"},           {1, "    100,000"},     {9, "    900,000"},
      {10, "  1,000,000"},     {255, " 25,500,000"},   {123, " 12,300,000"},
      {200, " 20,000,000"},    {10000, "1000,000,000"}, {-5, "    -500,000"},
      {32767, "3276,700,000"},
      // below -$1,000,000 one minus, before the millions (the rest once had its own)
      {-10, " -1,000,000"},    {-15, " -1,500,000"},   {-250, "-25,000,000"},
  };
  for (const auto& [amount, want] : cases) {
    EXPECT_EQ(show100k_text(static_cast<int16_t>(amount)), want) << amount;
    door_init_memory("");
    SHOW100K(static_cast<int16_t>(amount));
    EXPECT_EQ(row(1).substr(0, std::string(want).size()), want) << amount;
  }
}

TEST_F(Helpers, ShowtimeFormats) {
  struct c {
    int day, time;
    const char* want;
  };
  // The last two digits of a time are hundredths of an hour, cut to whole minutes: 1250 is 12:30
  // (50 * 60 / 100 = 30), and 99 is 0:59 (59.4 cut).
  const c cases[] = {{5, 1250, "  5.12:30"}, {12, 0, " 12. 0:00"}, {1, 99, "  1. 0:59"},
                     {1, 925, "  1. 9:15"},  {999, 2399, "999.23:59"}, {1, 125, "  1. 1:15"}};
  for (const c& t : cases) {
    EXPECT_EQ(showtime_text(static_cast<int16_t>(t.day), static_cast<int16_t>(t.time)), t.want);
    door_init_memory("");
    int16_t d = static_cast<int16_t>(t.day), tm = static_cast<int16_t>(t.time);
    SHOWTIME(d, tm);
    EXPECT_EQ(row(1).substr(0, 9), t.want);
  }
}

TEST_F(Helpers, CompanyColours) {
  const int want[6] = {12, 9, 10, 15, 14, 11};
  for (int p = 1; p <= 6; ++p) {
    int f = 3, b = 5;
    SETCOMPANYCOLOR(p, f, b);
    EXPECT_EQ(f, want[p - 1]);
    EXPECT_EQ(b, 0);
  }
  // Numbers outside 1 to 6 must leave both colours as they were, hence start values that differ
  // from every expected result.
  int f = 3, b = 5;
  SETCOMPANYCOLOR(7, f, b);
  SETCOMPANYCOLOR(0, f, b);
  EXPECT_EQ(f, 3);
  EXPECT_EQ(b, 5);
}

TEST_F(Helpers, FrameentryKeepsTheWidthAndHandlesEditing) {
  std::string keys(31, 'a');
  keys[30] = 'Z';  // the 31st character is ignored
  // Thirty a's fill the field and the Z is dropped, so the backspace removes the 30th a and b
  // takes its place. The literal is split so that b is not read as part of the hex escape.
  door_init_memory(keys + "\x08" "b\r");
  std::string text = "old";
  bool esc = false;
  FRAMEENTRY(30, 22, 10, text, esc);
  EXPECT_EQ(text, std::string(29, 'a') + "b");
  EXPECT_FALSE(esc);
  EXPECT_EQ(row(10).substr(22, 30), std::string(29, 'a') + "b");
  // The field starts one column right of the 22 passed in: 30 columns, 23 to 52, on blue.
  EXPECT_EQ(cell(23, 10).BACK, 1);
  EXPECT_EQ(cell(52, 10).BACK, 1);
  EXPECT_EQ(cell(53, 10).BACK, 0);

  // ESC [ A is one cursor key and must not end the entry, while the ESC before q stands alone and
  // does.
  door_init_memory("\x08\x08x\x01\x1b[Ay\x1bq");
  text = "";
  FRAMEENTRY(5, 1, 3, text, esc);
  EXPECT_EQ(text, "xy");  // backspace on empty, controls and cursor keys ignored
  EXPECT_TRUE(esc);
  EXPECT_EQ(SREAD_CHAR(), 'q');  // the key after ESC is left for the caller
}

TEST_F(Helpers, FrameentryBackspaceBlanksTheLastCharacter) {
  door_init_memory("abc\x08\r");
  std::string text;
  bool esc = false;
  FRAMEENTRY(10, 4, 2, text, esc);
  EXPECT_EQ(text, "ab");
  EXPECT_EQ(row(2).substr(4, 4), "ab  ");
  // The field begins in column 5, so after two remaining characters the cursor waits in column 7,
  // on the blanked cell.
  EXPECT_EQ(WHEREX(), 7);
}

TEST_F(Helpers, WindowclearFrameTitleAndHeightZero) {
  SCLRSCR();
  // The arguments are the top row, the number of inner rows and the title number. With height 0
  // the bottom border lies directly below the title row.
  WINDOWCLEAR(5, 0, 9);
  const std::string top = row(5);
  EXPECT_EQ(top.substr(0, 2), "  ");
  // The top border adds up to 75 columns: a corner, 23 bar characters, the 27-character title, 23
  // more and a corner.
  EXPECT_EQ(top.substr(2, 24), "\xdb" + std::string(23, '\xdf'));
  EXPECT_EQ(top.substr(26, 27), "  Open Bids for Railroads  ");
  EXPECT_EQ(top.substr(53, 24), std::string(23, '\xdf') + "\xdb");
  EXPECT_EQ(row(6).substr(2, 75), "\xdb" + std::string(73, '\xdc') + "\xdb");
  EXPECT_EQ(row(7), std::string(80, ' '));
  EXPECT_EQ(cell(3, 5).FORE, 15);
  EXPECT_EQ(cell(3, 5).BACK, 1);
  EXPECT_EQ(cell(27, 5).FORE, 0);
  EXPECT_EQ(cell(27, 5).BACK, 7);
  EXPECT_EQ(DK.CURRENT_FOREGROUND, 15);
  EXPECT_EQ(DK.CURRENT_BACKGROUND, 1);

  SCLRSCR();
  WINDOWCLEAR(2, 3, 4);
  for (int r = 3; r <= 5; ++r) {
    EXPECT_EQ(row(r).substr(2, 75), "\xdb" + std::string(73, ' ') + "\xdb") << r;
    EXPECT_EQ(cell(40, r).BACK, 4);
  }
  EXPECT_EQ(row(6).substr(2, 1), "\xdb");
  // Every title must be exactly 27 characters, or the right-hand part of the top border would
  // shift.
  for (int k = 1; k <= 10; ++k) EXPECT_EQ(std::string(window_title(k)).size(), 27u) << k;

  SCLRSCR();
  WINDOWCLEAR(2, 3, 11);  // refused
  EXPECT_EQ(row(2), std::string(80, ' '));
}

TEST_F(Helpers, ContinuePromptAndItsAnswers) {
  door_init_memory("s");
  SGOTO_XY(1, 12);
  char answer = 0;
  CONTINUE(answer);
  EXPECT_EQ(answer, 'S');
  EXPECT_EQ(row(12), std::string(80, ' '));  // blanked
  EXPECT_EQ(WHEREY(), 14);

  door_init_memory("\x1b");
  SGOTO_XY(1, 12);
  CONTINUE(answer);
  EXPECT_EQ(answer, 'S') << "Escape stops the viewer";

  // After N the prompt stays on the screen, so its text and colours can be checked here; after S
  // the row is blanked.
  door_init_memory("n");
  SGOTO_XY(1, 12);
  CONTINUE(answer);
  EXPECT_EQ(answer, 'N');
  EXPECT_EQ(row(12).substr(0, 42), "-Pause- [C]ontinue, [N]onstop, [S]top? [C]");
  EXPECT_EQ(cell(10, 12).FORE, 7);  // the C
  EXPECT_EQ(cell(11, 12).FORE, 14);
}

TEST_F(Helpers, HelpFirstPageHoldsTwentyOneLines) {
  const std::string root = make_root({{"VEL/HELP/help1.txt", lines(21)}, {"VEL/HELP/help3.txt", lines(22)}});
  door_init_memory("k");
  HELP('1', root);
  std::string out = sent();
  EXPECT_EQ(count(out, "-Pause-"), 0);
  EXPECT_EQ(count(out, "Press any key to continue"), 1);
  EXPECT_NE(out.find("L21"), std::string::npos);
  EXPECT_FALSE(DK.MORECHK);

  // The c answers the page prompt. The k is spare: a closing PAUSE would take it and show up in
  // the count below.
  door_init_memory("ck");
  HELP('3', root);
  out = sent();
  EXPECT_EQ(count(out, "-Pause-"), 1);
  EXPECT_LT(out.find("L21"), out.find("-Pause-"));
  EXPECT_LT(out.find("-paused-"), out.find("L22"));
  // The 22nd line is the first of a new page (counter 1): no PAUSE after it.
  EXPECT_EQ(count(out, "Press any key to continue"), 0);
}

TEST_F(Helpers, HelpPageBreaksMarksAndStop) {
  // A line holding only * breaks the page. The marks [ ] ~ and ` change colours and are not shown
  // themselves, and a line starting with + keeps its + but gets no line end.
  const std::string text = "one\n*\ntwo\n+[green] ~yellow`white\n+plain [ no line end?\nplain\n" + lines(40, "M");
  const std::string root = make_root({{"VEL/HELP/help0.txt", text}});
  door_init_memory("cs");
  HELP('0', root);
  const std::string out = sent();
  EXPECT_EQ(out.find("*\r\n"), std::string::npos);          // the break line is not shown
  EXPECT_LT(out.find("one"), out.find("-Pause-"));          // a prompt at the break
  // a blank shows no foreground: it goes out before the colour change that follows it
  EXPECT_NE(out.find("+\x1b[32mgreen \x1b[1;33myellow\x1b[37mwhite"), std::string::npos) << out;
  // The text of the next line follows on the same row, after a reset that ends the colour left
  // open by the [ mark.
  EXPECT_NE(out.find("+plain  \x1b[32mno line end?\x1b[0mplain\r\n"), std::string::npos) << out;
  // "S" at the second prompt: one more line is shown, then the screen is cleared.
  EXPECT_EQ(count(out, "-Pause-"), 2);
  // After the break, four lines and M1 to M18 come before the second prompt, so M19 is the one
  // line still shown after S.
  EXPECT_LT(out.rfind("-Pause-"), out.find("M19"));
  EXPECT_EQ(out.find("M20"), std::string::npos);
  EXPECT_EQ(count(out, "Press any key"), 0);
  EXPECT_EQ(row(1), std::string(80, ' '));
}

TEST_F(Helpers, HelpNonstopShowsEverythingWithoutPrompts) {
  const std::string root = make_root({{"VEL/HELP/help1.txt", lines(70)}});
  // The n answers the only page prompt and the k the closing PAUSE.
  door_init_memory("nk");
  HELP('1', root);
  const std::string out = sent();
  EXPECT_EQ(count(out, "-Pause-"), 1);
  EXPECT_NE(out.find("L70"), std::string::npos);
  EXPECT_EQ(count(out, "Press any key"), 1);
}

TEST_F(Helpers, HelpFileMissingIsARunTimeError) {
  const std::string root = make_root({});
  // The call ends the process, so it runs in a child. The exit code is 0 even for this error, so
  // only the message on stderr tells it apart from a normal end.
  EXPECT_EXIT(HELP('1', root), ::testing::ExitedWithCode(0), "Runtime error 2: .*help1.txt");
}

// A viewer's file that is there but is no regular file (a link to /dev/zero, a FIFO) or is
// too large is not read: one line says so, and the viewer returns at once.
TEST_F(Helpers, ViewersShowOneLineForAFileUnfitToRead) {
  const std::string root = make_root({});
  // Reading this link would go on without end, and opening the FIFO below for reading would block
  // until a writer came. The kind of file must be checked before either happens.
  ASSERT_EQ(symlink("/dev/zero", (root + "VEL/DATA/News04.txt").c_str()), 0);
  ASSERT_EQ(mkfifo((root + "VEL/HELP/help1.txt").c_str(), 0600), 0);
  const int big = open((root + "VEL/MENU/Menu1.txt").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(big, 0);
  // Sets the size without writing data: 8 << 20 is 8,388,608 bytes, twice the 4 MiB limit.
  ASSERT_EQ(ftruncate(big, 8 << 20), 0);  // 8 MiB, sparse
  close(big);
  struct viewer_case {
    const char* name;
    // Lambdas without captures convert to this pointer type, which gives the three viewers one
    // signature.
    void (*show)(const std::string&);
    const char* line;
  };
  const viewer_case cases[] = {
      {"news linked to /dev/zero", [](const std::string& r) { NEWS(4, r); }, "News04.txt cannot be shown: not a regular file."},
      {"help that is a FIFO", [](const std::string& r) { HELP('1', r); }, "help1.txt cannot be shown: not a regular file."},
      {"menu of 8 MiB", [](const std::string& r) { MENU('1', r); }, "Menu1.txt cannot be shown: larger than 4 MiB"},
  };
  for (const viewer_case& c : cases) {
    door_init_memory("k");
    c.show(root);
    EXPECT_NE(sent().find(c.line), std::string::npos) << c.name << "\n" << sent();
  }
}

TEST_F(Helpers, MenuLastLineIsNeverShown) {
  // Upper case here and "Menu1.txt" in the test above are both found by MENU('1'), so the
  // spelling's case does not matter.
  const std::string root = make_root({{"VEL/MENU/MENU1.TXT", "first\nsecond\nthird\n"}});
  SCLRSCR();
  MENU('1', root);
  EXPECT_EQ(row(2).substr(21, 5), "first");
  EXPECT_EQ(row(3).substr(21, 6), "second");
  EXPECT_EQ(row(4), std::string(80, ' '));
  EXPECT_EQ(row(2).substr(0, 21), std::string(21, ' '));
  MENU('2', root);  // missing: nothing
  EXPECT_EQ(row(5), std::string(80, ' '));
}

TEST_F(Helpers, NewsMissingAndPaged) {
  // A leading * is plain text in the news, unlike in a help file. It makes one line, so the first
  // page of 21 ends with L20.
  const std::string root = make_root({{"VEL/DATA/News07.txt", "*star shown\n" + lines(30)}});
  // With no keys scripted, any wait for one would end the visit and fail the test.
  door_init_memory("");
  NEWS(3, root);
  std::string out = sent();
  EXPECT_NE(out.find("  No Newspaper available at this time.\r\n\r\n"), std::string::npos);
  EXPECT_EQ(count(out, "Press any key"), 0);
  EXPECT_EQ(row(2), std::string(80, ' '));  // cleared at once

  door_init_memory("ck");
  NEWS(7, root);
  out = sent();
  EXPECT_NE(out.find("*star shown"), std::string::npos);
  EXPECT_EQ(count(out, "-Pause-"), 1);
  EXPECT_LT(out.find("L20"), out.find("-Pause-"));
  EXPECT_LT(out.find("-Pause-"), out.find("L21"));
  EXPECT_EQ(count(out, "Press any key"), 1);
}

TEST_F(Helpers, PauseAndLineHelpers) {
  door_init_memory("x");
  SGOTO_XY(10, 20);
  PAUSE();
  EXPECT_EQ(row(21).substr(0, 32), " Press any key to continue . . .");
  EXPECT_EQ(DK.CURRENT_FOREGROUND, 14);
  SGOTO_XY(70, 3);
  WRITETOEOL('-');
  // Filling from column 70 stops at column 78, nine characters, and leaves column 79 free for the
  // border that ENDOFDISP draws next.
  EXPECT_EQ(WHEREX(), 79);
  EXPECT_EQ(row(3).substr(69, 9), std::string(9, '-'));
  ENDOFDISP();
  EXPECT_EQ(row(3)[78], '\xdb');
  EXPECT_EQ(row(4)[0], '\xdb');
  // ENDOFDISP closes the row in column 79 and opens the next one with a border in column 1, so
  // writing goes on in column 2.
  EXPECT_EQ(WHEREX(), 2);
}

TEST_F(Helpers, BannerRows) {
  show_banner();
  EXPECT_EQ(row(1), "\xdb" + std::string(77, '\xdf') + "\xdb ");
  EXPECT_EQ(row(2).substr(21, 25), "Welcome to IRONVALE v1.11");
  // The blue background covers just the name, columns 33 to 40; column 41 is the blank after it.
  EXPECT_EQ(cell(33, 2).BACK, 1);
  EXPECT_EQ(cell(41, 2).BACK, 0);
  EXPECT_EQ(row(5), "\xdb" + std::string(77, '\xdc') + "\xdb ");
}

TEST_F(Helpers, RootPathFromTheCommandLine) {
  struct c {
    std::vector<std::string> params;
    const char* want;
  };
  // The first /Z with a path wins, in either case of the letter. The path is upper-cased and gets
  // a backslash unless it already ends in a separator.
  const c cases[] = {
      {{}, "./"},
      {{"/zd:\\games"}, "D:\\GAMES\\"},
      {{"/ZD:\\GAMES\\"}, "D:\\GAMES\\"},
      {{"/Q", "X", "/Zc:\\a", "/Zc:\\b"}, "C:\\A\\"},
      {{"/", "/Z"}, "./"},
      {{"/z/srv/bbs/ironvale"}, "/SRV/BBS/IRONVALE\\"},
      {{"/z/srv/bbs/"}, "/SRV/BBS/"},
  };
  for (const c& t : cases) EXPECT_EQ(root_path_of(t.params), t.want);
  // The door's own options and their values are taken off only up to the first game parameter, so
  // the later -D and x stay. The first -D's value looks like a /Z path and must not be taken for
  // the root.
  const char* argv[] = {"velgame", "-D", "/zdata/node1", "-L", "-U", "A B", "/Zroot", "-D", "x"};
  const std::vector<std::string> p = door_game_params(9, const_cast<char**>(argv));
  EXPECT_EQ(p, (std::vector<std::string>{"/Zroot", "-D", "x"}));
  EXPECT_EQ(root_path_of(p), "ROOT\\");
}

TEST_F(Helpers, SlowLinksPauseAfterEachBlockAndWindowRow) {
  const std::string root = make_root({{"VEL/MENU/train.ans", "intro"}});
  door_init_memory("k");
  show_intro(root);
  EXPECT_EQ(door_memory().DELAYED, 0);
  door_init_memory("k");
  DK.SLOWOK = true;
  show_intro(root);
  // Even a five-byte intro goes out at the full 3825 bytes, which is 15 blocks of 255, with one
  // delay after each.
  EXPECT_EQ(door_memory().DELAYED, 15 * 2001);
  door_memory().DELAYED = 0;
  WINDOWCLEAR(3, 4, 1);
  EXPECT_EQ(door_memory().DELAYED, 4 * 2000);
}

TEST_F(Helpers, IntroIsPaddedOrCutTo3825Bytes) {
  const std::string small(100, 'a');
  std::string big(5000, 'b');
  // Index 3824 holds the last byte that may be shown and 3825 the first that is cut off.
  big[3824] = 'E';
  big[3825] = 'F';
  for (const std::string& intro : {small, big}) {
    const std::string root = make_root({{"VEL/MENU/train.ans", intro}});
    door_init_memory("k");
    show_intro(root);
    const std::string out = sent();
    const size_t start = out.find(intro.substr(0, 50));
    ASSERT_NE(start, std::string::npos);
    const size_t end = out.find("\r\n", start);  // PAUSE's line end
    ASSERT_NE(end, std::string::npos);
    std::string shown = out.substr(start, end - start);
    // None of the three stop characters occurs in a colour sequence, so trimming ends at the last
    // intro or padding byte.
    while (!shown.empty() && shown.back() != '\0' && shown.back() != 'a' && shown.back() != 'E') {
      shown.pop_back();  // drop a colour sequence before the line end
    }
    EXPECT_EQ(shown.size(), 3825u);
    if (intro == small) {
      EXPECT_EQ(shown.substr(100), std::string(3725, '\0'));
    } else {
      EXPECT_EQ(shown.back(), 'E');
    }
    // An empty script shows that the pause after the intro took the key.
    EXPECT_EQ(door_memory().SCRIPT, "");
  }
  const std::string none = make_root({});
  door_init_memory("k");
  show_intro(none);
  EXPECT_EQ(sent(), "");
  EXPECT_EQ(door_memory().SCRIPT, "k");  // no pause without an intro file
}

}  // namespace
