// The door kit's parts: colour sequences, the local screen model, the input decoder, the
// CP437 rule, drop files and VEL.CTL, and the kit's operations over its memory transport.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/ansi.h"
#include "platform/cp437.h"
#include "platform/door.h"
#include "platform/door_input.h"
#include "platform/dropfile.h"
#include "platform/screen.h"
#include "platform/stdfds.h"
#include "platform/textfile.h"

namespace {

// Tables of input and expected output drive the converters, parsers and file readers, while the
// KitOps tests work on the kit's process-wide state: DK, door_memory() and door_screen(). A KitOps
// test gives door_init_memory the keys the caller will type, makes kit calls, and flushes or waits
// for a key so that held output reaches CAPTURE. The end of a visit comes back as a visit_ended
// exception, thrown by the hook that the fixture sets. Tests that need their own standard
// descriptors run in a forked child and send their findings back through a pipe, so the test
// process keeps its own.
struct visit_ended {
  int reason;
};
// Installed as the kit's end hook. The throw carries the reason out through the kit call that was
// running, so a test can catch it instead of having its process ended.
void throw_end(int reason) { throw visit_ended{reason}; }

// ---- colour sequences

struct color_case {
  // When false, the from-colours ff and fb cannot be relied on and the full form is wanted: 7 on 0
  // to 7 on 0 still gives a reset.
  bool known;
  // Foregrounds run 0 to 31: the low three bits are the hue, 8 adds bright and 16 adds blink, so
  // 31 is 7 + 8 + 16. Backgrounds run 0 to 7. The hues are in PC order, not ANSI order: 1 is blue,
  // sent as 34 or 44.
  int ff, fb, tf, tb;
  const char* want;
};

TEST(AnsiColor, ShortestSequenceOnlyOnRealChange) {
  const color_case cases[] = {
      {true, 7, 0, 7, 0, ""},                 // no change, nothing sent
      {true, 7, 0, 14, 0, "\x1b[1;33m"},      // bright on, brown -> yellow
      {true, 14, 0, 6, 0, "\x1b[0;33m"},      // bright off: reset, then what remains
      {true, 7, 0, 7, 1, "\x1b[44m"},         // background only
      {true, 14, 1, 7, 0, "\x1b[0m"},         // reset is shorter than 22;37;40
      {true, 15, 4, 7, 0, "\x1b[0m"},
      {true, 9, 0, 1, 0, "\x1b[0;34m"},
      {true, 7, 0, 31, 0, "\x1b[1;5m"},       // blinking white
      {true, 31, 0, 15, 0, "\x1b[0;1m"},      // blink off, bright stays
      {true, 12, 3, 3, 3, "\x1b[0;36;46m"},
      {true, 12, 3, 8, 0, "\x1b[30;40m"},     // 8 bytes against 0;1;30 (9)
      {false, 7, 0, 7, 0, "\x1b[0m"},         // unknown state: full form even for 7 on 0
      {false, 1, 0, 14, 1, "\x1b[0;1;33;44m"},
  };
  for (const color_case& c : cases) {
    std::string out;
    ansi_color_change(out, c.known, c.ff, c.fb, c.tf, c.tb);
    EXPECT_EQ(out, c.want) << c.ff << "/" << c.fb << " -> " << c.tf << "/" << c.tb;
    // The length function has to agree with the string really appended. From 14 on 1 to 7 on 0
    // both must say 4, for ESC, bracket, 0 and m.
    EXPECT_EQ(static_cast<int>(out.size()),
              ansi_color_change_length(c.known, c.ff, c.fb, c.tf, c.tb));
  }
}

// Every change takes the screen model to the wanted colours, and uses only the codes that
// ANSI.SYS-class terminals know: 0, 1, 5, 7, 30-37, 40-47.
TEST(AnsiColor, EverySequenceLeadsTheModelToTheWantedColoursWithOldCodesOnly) {
  // Every start is tried, 32 foregrounds by 8 backgrounds. The targets go in steps of 3 to keep
  // the run short, and since 3 and 8 share no factor, the foreground targets 0, 3, 6 up to 30
  // still meet all eight hues.
  for (int ff = 0; ff < 32; ++ff) {
    for (int fb = 0; fb < 8; ++fb) {
      for (int tf = 0; tf < 32; tf += 3) {
        for (int tb = 0; tb < 8; tb += 3) {
          SCREENMODEL s;
          screen_init(s);
          std::string seq;
          // This first sequence, from an unknown state, only brings the model to ff on fb. The one
          // under test is appended after it and begins at offset first.
          ansi_color_change(seq, false, 7, 0, ff, fb);
          const size_t first = seq.size();
          ansi_color_change(seq, true, ff, fb, tf, tb);
          // Starts past ESC and the bracket and reads one number per turn; end is the semicolon or
          // the final m, and the loop's increment steps over it. When no change was needed nothing
          // was appended, and the loop does not run.
          for (size_t i = first + 2; i + 1 < seq.size(); ++i) {
            const size_t end = seq.find_first_of(";m", i);
            const int code = std::stoi(seq.substr(i, end - i));
            ASSERT_TRUE(code == 0 || code == 1 || code == 5 || code == 7 || (code >= 30 && code <= 37) ||
                        (code >= 40 && code <= 47))
                << "code " << code << " in " << ff << "/" << fb << " -> " << tf << "/" << tb;
            i = end;
          }
          screen_feed(s, seq);
          ASSERT_EQ(s.FORE, tf) << ff << "/" << fb << " -> " << tf << "/" << tb;
          ASSERT_EQ(s.BACK, tb);
        }
      }
    }
  }
}

// ---- screen model

TEST(ScreenModel, InterpretsTheSequencesTheGameUses) {
  SCREENMODEL s;
  screen_init(s);
  // Traced: A and B go to columns 10 and 11 of row 5, two steps left put X over A, three rows down
  // Y lands at 11,8, one row up Z lands at 12,7, and two columns right Q lands at 15,7. The cursor
  // is then at 16,7.
  screen_feed(s, "\x1b[5;10HAB\x1b[2DX\x1b[3BY\x1b[AZ\x1b[2CQ");
  EXPECT_EQ(screen_row(s, 5).substr(9, 2), "XB");
  EXPECT_EQ(screen_cell(s, 11, 8).CH, 'Y');
  EXPECT_EQ(screen_cell(s, 12, 7).CH, 'Z');
  EXPECT_EQ(screen_cell(s, 15, 7).CH, 'Q');
  // The cursor is saved at 16,7, K is written in the corner as yellow on blue, and the restore
  // brings the cursor back for the exclamation mark.
  screen_feed(s, "\x1b[s\x1b[1;1f\x1b[1;33;44mK\x1b[u!");
  EXPECT_EQ(screen_cell(s, 1, 1).FORE, 14);
  EXPECT_EQ(screen_cell(s, 1, 1).BACK, 1);
  EXPECT_EQ(screen_cell(s, 16, 7).CH, '!');
  // Erasing from column 14 to the end of the row removes Q at 15 and leaves Z at 12.
  screen_feed(s, "\x1b[7;14H\x1b[K");
  EXPECT_EQ(screen_cell(s, 15, 7).CH, ' ');
  EXPECT_EQ(screen_cell(s, 12, 7).CH, 'Z');
  // Clearing also homes the cursor. The blue background set for K is still in force after the
  // cursor restore, so the blank cells take background 1.
  screen_feed(s, "\x1b[2J");
  EXPECT_EQ(s.X, 1);
  EXPECT_EQ(s.Y, 1);
  EXPECT_EQ(screen_cell(s, 1, 1).CH, ' ');
  EXPECT_EQ(screen_cell(s, 1, 1).BACK, 1);  // cleared in the current background
}

TEST(ScreenModel, ColumnEightyWrapsOnlyWithTheNextCharacter) {
  SCREENMODEL s;
  screen_init(s);
  screen_feed(s, "\x1b[3;79Hab");
  // The b fills column 80 and X stays at 80, so a full row can be written without touching the
  // next one. Only c moves on, to column 1 of row 4, leaving X at 2.
  EXPECT_EQ(s.X, 80);
  EXPECT_EQ(s.Y, 3);
  screen_feed(s, "c");
  EXPECT_EQ(screen_cell(s, 1, 4).CH, 'c');
  EXPECT_EQ(s.X, 2);
}

TEST(ScreenModel, StatusRowStaysWhenTheAreaAboveScrolls) {
  SCREENMODEL s;
  // The second argument limits scrolling to rows 1 to 24. The line end on row 24 then moves "last"
  // up to row 23 and pushes "top" off, while the cursor stays on 24 and row 25 is left alone.
  screen_init(s, 24);
  screen_put_text(s, 1, 25, "STATUS", 15, 1);
  screen_feed(s, "top\x1b[24;1Hlast\r\n");
  EXPECT_EQ(screen_row(s, 25).substr(0, 6), "STATUS");
  EXPECT_EQ(screen_row(s, 23).substr(0, 4), "last");
  EXPECT_EQ(s.Y, 24);
  EXPECT_NE(screen_row(s, 1).substr(0, 3), "top");
}

// ---- input decoder

struct input_case {
  const char* name;
  bool telnet;
  std::string bytes;
  // Keys come out as single numbers. Cursor keys become control codes: up 5, down 24, right 4,
  // left 19.
  std::vector<int> keys;
};

TEST(InputDecoder, BytesToKeys) {
  // Strings that hold a NUL are given an explicit length, since a plain literal would end at it.
  // Literals are split after some hex escapes, as before the a that follows 03, because the
  // compiler would take that a as one more hex digit.
  const input_case cases[] = {
      {"cursor keys", false, "\x1b[A\x1b[B\x1b[C\x1b[D\x1bOA", {5, 24, 4, 19, 5}},
      {"CR LF and CR NUL are one CR", false, std::string("a\r\nb\r\0c\n", 8), {'a', 13, 'b', 13, 'c', 13}},
      {"NUL ignored, DEL is backspace", false, std::string("\0x\x7f", 3), {'x', 8}},
      {"ESC then a letter", false, "\x1bq", {27, 'q'}},
      {"unknown sequence dropped", false, "\x1b[1;5Hz", {'z'}},
      {"hot keys", false, "\x1b[20~\x1b[21~", {KEY_HOT_MORE, KEY_HOT_LESS}},
      {"telnet options stripped", true, "\xff\xfd\x03" "a\xff\xfb\x01" "b", {'a', 'b'}},
      {"telnet IAC IAC is 255", true, "\xff\xff", {255}},
      {"telnet subnegotiation", true, std::string("\xff\xfa\x18\x00xterm\xff\xf0k", 12), {'k'}},
      {"telnet subnegotiation of 600 bytes", true, "\xff\xfa\x18" + std::string(600, 'A') + "\xff\xf0Y", {'Y'}},
      {"telnet subnegotiation of 5000 bytes with IAC IAC", true,
       "\xff\xfa\x18" + std::string(2500, 'A') + "\xff\xff" + std::string(2500, 'N') + "\xff\xf0Y", {'Y'}},
      {"telnet NOP", true, "\xff\xf1z", {'z'}},
      {"telnet CR NUL", true, std::string("\r\0", 2), {13}},
      {"CR NUL LF is one CR", false, std::string("x\r\0\ny", 5), {'x', 13, 'y'}},
      {"telnet CR NUL LF is one CR", true, std::string("x\r\0\ny\r\0\0\n", 9), {'x', 13, 'y', 13}},
      {"no telnet: 255 is a key", false, "\xff\xfd", {255, 253}},
  };
  for (const input_case& c : cases) {
    INPUTDECODER d;
    input_init(d, c.telnet);
    std::vector<int> keys;
    input_feed(d, reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), 0, keys);
    // The bytes were fed at time 0, so by 1000 any escape still held back would be given out and
    // show up as an extra 27.
    input_tick(d, 1000, keys);
    EXPECT_EQ(keys, c.keys) << c.name;
  }
}

TEST(InputDecoder, LoneEscapeWaitsThenIsEscape) {
  INPUTDECODER d;
  input_init(d, false);
  std::vector<int> keys;
  const uint8_t esc = 27;
  // A lone ESC may be the start of a cursor key, so it is held for 150 ms from its arrival. Fed at
  // 1000 it is due at 1150: 50 ms remain at 1100, nothing comes at 1149, and 27 comes at 1150.
  input_feed(d, &esc, 1, 1000, keys);
  EXPECT_TRUE(keys.empty());
  EXPECT_EQ(input_wait_ms(d, 1100), 50);
  input_tick(d, 1149, keys);
  EXPECT_TRUE(keys.empty());
  input_tick(d, 1150, keys);
  EXPECT_EQ(keys, std::vector<int>{27});
  // With nothing held back there is no deadline to wait for, which is reported as -1.
  EXPECT_EQ(input_wait_ms(d, 1200), -1);
}

TEST(InputDecoder, SequenceSplitAcrossReads) {
  INPUTDECODER d;
  input_init(d, true);
  std::vector<int> keys;
  // The cursor sequence is cut after its bracket, and a three-byte telnet option is itself cut
  // between b and c. The decoder must keep both unfinished states at once: 01 completes the
  // option, then B completes the cursor key down, 24.
  const uint8_t a[] = {27, '['}, b[] = {0xff, 0xfb}, c[] = {0x01, 'B'};
  input_feed(d, a, 2, 0, keys);
  input_feed(d, b, 2, 100, keys);  // telnet in the middle does not disturb it
  input_feed(d, c, 2, 200, keys);
  input_tick(d, 1000, keys);
  EXPECT_EQ(keys, std::vector<int>{24});
}

// ---- CP437 and UTF-8

TEST(Cp437, GlyphRuleForUtf8Output) {
  // Bytes 01, 04 and 7F turn into glyphs, but bell, backspace, tab, line feed, form feed and CR
  // stay controls, and the colour sequence passes unchanged. The NUL gives no output at all.
  const std::string in = std::string("A\x04\xdb\xdc\xdf\x7f\x01", 7) + std::string("\0", 1) +
                         "\x1b[1;33m\xb0\a\b\t\n\f\r";
  const std::string want = "A\xe2\x99\xa6\xe2\x96\x88\xe2\x96\x84\xe2\x96\x80\xe2\x8c\x82\xe2\x98\xba"
                           "\x1b[1;33m\xe2\x96\x91\a\b\t\n\f\r";
  EXPECT_EQ(utf8_from_cp437(in), want);
  // Going to Unicode and back must return the same byte, so no two of these codes may share a
  // character. Code 0 and printable ASCII are left out.
  for (int b = 1; b < 256; ++b) {
    if (b >= 32 && b < 127) continue;
    EXPECT_EQ(unicode_to_cp437(cp437_to_unicode(static_cast<uint8_t>(b))), b);
  }
}

TEST(Cp437, SequenceSplitAcrossCalls) {
  UTF8ENCODER e;
  std::string out;
  // The cut falls inside the number 44. The encoder object carries its state from one call to the
  // next, so the sequence comes out whole and DB after its m is treated as text again.
  const uint8_t a[] = {27, '[', '4'}, b[] = {'4', 'm', 0xdb};
  utf8_encode(e, a, 3, out);
  utf8_encode(e, b, 3, out);
  EXPECT_EQ(out, "\x1b[44m\xe2\x96\x88");
}

// ---- drop files

TEST(DropFiles, Door32WithCrLfAndExtraLines) {
  DROPINFO d;
  ASSERT_TRUE(parse_door32("2\r\n7\r\n38400\r\nBBS\r\n1\r\nmary ann jones\r\nmj\r\n10\r\n32699\r\n1\r\n4\r\n\r\n", d));
  EXPECT_EQ(d.COMMTYPE, 2);
  EXPECT_EQ(d.HANDLE, 7);
  EXPECT_EQ(d.FIRSTNAME, "MARY");
  EXPECT_EQ(d.LASTNAME, "ANN JONES");
  EXPECT_EQ(d.SECONDSLEFT, 32699L * 60);
  EXPECT_EQ(d.NODE, 4);
}

// CR only (some DOS-born writers), LF only and CR LF: the same caller.
TEST(DropFiles, EveryLineEndReadsTheSame) {
  for (const char* end : {"\r", "\n", "\r\n"}) {
    std::string sys;
    // Only four lines carry values looked at below: 1 the port, 4 the node, 10 the name and 18 the
    // seconds left. The rest are filler that keeps the line numbers right.
    for (int i = 1; i <= 31; ++i) {
      sys += std::string(i == 1 ? "COM1:" : i == 4 ? "3" : i == 10 ? "Ann Lee" : i == 18 ? "600" : "x") + end;
    }
    DROPINFO d;
    ASSERT_TRUE(parse_dropfile("DOOR.SYS", sys, d)) << "line end " << static_cast<int>(end[0]);
    EXPECT_EQ(d.FIRSTNAME + " " + d.LASTNAME, "ANN LEE");
    EXPECT_EQ(d.NODE, 3);
    EXPECT_EQ(d.SECONDSLEFT, 600);
    // Here the last line, 20, has no line end and must still be read. Its unit is minutes, while
    // the 600 in DOOR.SYS above was already seconds.
    ASSERT_TRUE(parse_dropfile("DOOR32.SYS", std::string("2") + end + "6" + end + "0" + end + "B" + end +
                                                 "1" + end + "Kim Ro" + end + "k" + end + "9" + end + "20",
                               d));
    EXPECT_EQ(d.HANDLE, 6);
    EXPECT_EQ(d.FIRSTNAME, "KIM");
    EXPECT_EQ(d.SECONDSLEFT, 20 * 60);
  }
}

TEST(DropFiles, DoorSysSecondsAndPasswordNotKept) {
  std::string t;
  for (int i = 1; i <= 52; ++i) {
    t += i == 1 ? "COM0:" : i == 4 ? "2" : i == 10 ? "Bob Smith" : i == 14 ? "hunter2"
         : i == 18 ? "95" : i == 19 ? "1" : "x";
    t += "\n";
  }
  DROPINFO d;
  ASSERT_TRUE(parse_doorsys(t, d));
  EXPECT_TRUE(d.LOCALCALL);
  EXPECT_EQ(d.NODE, 2);
  EXPECT_EQ(d.FIRSTNAME + " " + d.LASTNAME, "BOB SMITH");
  EXPECT_EQ(d.SECONDSLEFT, 95);
  EXPECT_EQ(d.FIRSTNAME.find("hunter2"), std::string::npos);
}

TEST(DropFiles, DorinfoTwelveUpperCaseLines) {
  DROPINFO d;
  ASSERT_TRUE(parse_dorinfo("BBS\nSYS\nOP\nCOM0\n0 BAUD,N,8,1\n0\nJANE\nDOE\nTOWN\n1\n50\n17\n", d));
  EXPECT_EQ(d.FIRSTNAME, "JANE");
  EXPECT_EQ(d.LASTNAME, "DOE");
  EXPECT_EQ(d.SECONDSLEFT, 17 * 60);
  EXPECT_TRUE(d.LOCALCALL);
}

TEST(DropFiles, ShortOrEmptyFilesAreTolerated) {
  DROPINFO d;
  EXPECT_FALSE(parse_door32("", d));
  EXPECT_FALSE(parse_doorsys("COM1:\n", d));
  // The file stops after the name. That is enough to succeed: the node reads as 0, and the missing
  // time must come out above zero, not as a visit with no time left.
  ASSERT_TRUE(parse_door32("0\n-1\n0\nx\n1\nsolo\n", d));  // no minutes, no node
  EXPECT_EQ(d.FIRSTNAME, "SOLO");
  EXPECT_EQ(d.LASTNAME, "");
  EXPECT_EQ(d.NODE, 0);
  EXPECT_GT(d.SECONDSLEFT, 0);
}

TEST(DropFiles, CallerNameIsSanitised) {
  struct name_case {
    std::string raw, first, last;
    // Expected return value: false when the name had to be cut to fit, true otherwise, even if
    // control characters were dropped or nothing remained.
    bool fits;
  };
  // First name, space and last name may take 30 bytes together. FIRST uses 5 and the space 1, so
  // 24 letters fit and 26 are cut to 24. Removing ESC leaves the harmless text behind it, as in
  // JO[31MHN. Only ASCII letters are put in upper case; E9 stays as it is.
  const name_case cases[] = {
      {"  jo\x1b[31mhn\x07  van  dyke\r", "JO[31MHN", "VAN  DYKE", true},
      {"\x01\x02\x03", "", "", true},
      {"abcdefghijklmnopqrstuvwxyzabcd", "ABCDEFGHIJKLMNOPQRSTUVWXYZABCD", "", true},
      {"abcdefghijklmnopqrstuvwxyzabcdefgh", "ABCDEFGHIJKLMNOPQRSTUVWXYZABCD", "", false},
      {"first abcdefghijklmnopqrstuvwx", "FIRST", "ABCDEFGHIJKLMNOPQRSTUVWX", true},
      {"first abcdefghijklmnopqrstuvwxyz", "FIRST", "ABCDEFGHIJKLMNOPQRSTUVWX", false},
      {"Alexandra Montgomery-Wellington III", "ALEXANDRA", "MONTGOMERY-WELLINGTO", false},
      {"\xe9mile zola", "\xe9MILE", "ZOLA", true},
      // C1 controls, as bytes and as UTF-8: CSI 2 J, and an OSC title ended by ST
      {"bob\x9b" "2J smith", "BOB2J", "SMITH", true},
      {"ann \xc2\x9d" "0;pwned\xc2\x9c lee", "ANN", "0;PWNED LEE", true},
      {"\x9d" "0;t\x9c" "x y", "0;TX", "Y", true},
      // other UTF-8 characters stay whole, C4 80 included; a lone C2 is no C1 control
      {"jos\xc3\xa9 \xc4\x80ge", "JOS\xc3\xa9", "\xc4\x80GE", true},
      {"a\xc2 b", "A\xc2", "B", true},
  };
  for (const name_case& c : cases) {
    std::string f, l;
    EXPECT_EQ(split_caller_name(c.raw, f, l), c.fits) << c.raw;
    EXPECT_EQ(f, c.first) << c.raw;
    EXPECT_EQ(l, c.last) << c.raw;
    // The space counts only when there is a last name, so a first name alone may use all 30 bytes.
    EXPECT_LE(f.size() + (l.empty() ? 0 : 1 + l.size()), 30u);
  }
}

// DOOR32.SYS line 7 is the caller's alias: never the name, which could then be another
// caller's real name.
TEST(DropFiles, AnAliasIsNeverTakenForTheRealName) {
  DROPINFO d;
  EXPECT_FALSE(parse_door32("0\n-1\n0\nx\n1\n\nJohn Smith\n10\n45\n1\n1\n", d));
  EXPECT_TRUE(d.ALIASONLY);
  EXPECT_EQ(d.FIRSTNAME, "");
  // The same d is filled again, so this also shows that a parse with a real name clears the
  // ALIASONLY left by the one before.
  ASSERT_TRUE(parse_door32("0\n-1\n0\nx\n1\nJane Doe\nJohn Smith\n10\n45\n1\n1\n", d));
  EXPECT_EQ(d.FIRSTNAME + " " + d.LASTNAME, "JANE DOE");
  EXPECT_FALSE(d.ALIASONLY);
}

TEST(DropFiles, FoundInANodeDirectoryInAnyCase) {
  char tmpl[] = "/tmp/vel-drop-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  // All of one time: the kinds' order decides.
  const auto at = [&](const std::string& name, time_t t) {
    // Sets access and modification time alike, in whole seconds, so that files written moments
    // apart can count as equally old.
    const struct timespec ts[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/" + name).c_str(), ts, 0), 0) << name;
  };
  const time_t now = time(nullptr);
  EXPECT_EQ(find_dropfile(dir), "");
  std::ofstream(dir + "/dorinfo3.def") << "x\n";
  at("dorinfo3.def", now);
  EXPECT_EQ(find_dropfile(dir), dir + "/dorinfo3.def");
  std::ofstream(dir + "/door.sys") << "x\n";
  at("door.sys", now);
  EXPECT_EQ(find_dropfile(dir), dir + "/door.sys");
  std::ofstream(dir + "/Door32.Sys") << "x\n";
  at("Door32.Sys", now);
  // With equal times the order is DOOR32.SYS, DOOR.SYS, DORINFO. The trailing slash must not be
  // doubled in the result, and a path that names a file, as in the next check, is taken as given
  // even beside a preferred kind.
  EXPECT_EQ(find_dropfile(dir + "/"), dir + "/Door32.Sys");
  EXPECT_EQ(find_dropfile(dir + "/door.sys"), dir + "/door.sys");
  EXPECT_EQ(dropfile_kind("DORINFOA.DEF"), DROP_DORINFO);
  EXPECT_EQ(dropfile_kind("DORINFO.DEF"), DROP_NONE);
  // A month-old DOOR32.SYS left by an earlier caller: today's DOOR.SYS is the one.
  at("Door32.Sys", now - 30 * 86400);
  at("dorinfo3.def", now - 60);
  EXPECT_EQ(find_dropfile(dir), dir + "/door.sys");
  // In this list age outweighs kind: dorinfo3.def, one minute old, comes before Door32.Sys, thirty
  // days old, although its kind ranks lower.
  const std::vector<DROPCANDIDATE> all = list_dropfiles(dir);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].PATH, dir + "/dorinfo3.def");
  EXPECT_EQ(all[2].PATH, dir + "/Door32.Sys");
  std::filesystem::remove_all(dir);
}

// ---- text files

TEST(TextFile, OnlyRegularFilesUpToTheLimitAndNothingBlocks) {
  char tmpl[] = "/tmp/vel-text-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  std::ofstream(dir + "/small.txt") << "one\ntwo\n";
  const int fd = open((dir + "/sparse.sys").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // Extending the file this way stores no data, so a huge size can be tested at almost no cost in
  // disk space.
  ASSERT_EQ(ftruncate(fd, 2LL << 30), 0);  // 2 GiB of nothing
  close(fd);
  std::ofstream(dir + "/edge.txt") << std::string(100, 'e');
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);  // nobody writes: a read would block
  // A link to an endless device: what counts is the file it leads to, not the link or its name.
  ASSERT_EQ(symlink("/dev/zero", (dir + "/zero").c_str()), 0);
  struct text_case {
    std::string path;
    size_t limit;
    TEXTMODE mode;
    TEXTSTATUS want;
    size_t size;
  };
  // The limit itself is allowed: 100 bytes pass at 100 and fail at 99. TEXT_WHOLE refuses a longer
  // file outright, whereas TEXT_HEAD gives its first limit bytes, 10 of 100 here.
  const text_case cases[] = {
      {dir + "/small.txt", 100, TEXT_WHOLE, TEXT_OK, 8},
      {dir + "/edge.txt", 100, TEXT_WHOLE, TEXT_OK, 100},
      {dir + "/edge.txt", 99, TEXT_WHOLE, TEXT_TOO_LARGE, 0},
      {dir + "/edge.txt", 10, TEXT_HEAD, TEXT_OK, 10},
      {dir + "/sparse.sys", TEXT_LIMIT_SMALL, TEXT_WHOLE, TEXT_TOO_LARGE, 0},
      {dir + "/sparse.sys", 3840, TEXT_HEAD, TEXT_OK, 3840},
      {dir + "/fifo", TEXT_LIMIT_SMALL, TEXT_WHOLE, TEXT_NOT_REGULAR, 0},
      {dir + "/zero", TEXT_LIMIT_LARGE, TEXT_WHOLE, TEXT_NOT_REGULAR, 0},
      {dir, TEXT_LIMIT_SMALL, TEXT_WHOLE, TEXT_NOT_REGULAR, 0},
      {dir + "/missing", TEXT_LIMIT_SMALL, TEXT_WHOLE, TEXT_CANNOT_OPEN, 0},
  };
  for (const text_case& c : cases) {
    // Filled beforehand so that a failed read which left the old text in place would show: size 5
    // instead of the wanted 0.
    std::string text = "stale";
    const TEXTREAD r = read_text_file(c.path, c.limit, text, c.mode);
    EXPECT_EQ(r.STATUS, c.want) << c.path << " limit " << c.limit;
    EXPECT_EQ(text.size(), c.size) << c.path;
  }
  std::string text;
  EXPECT_EQ(text_problem(read_text_file(dir + "/sparse.sys", TEXT_LIMIT_SMALL, text), TEXT_LIMIT_SMALL),
            "larger than 64 KiB");
  EXPECT_EQ(text_problem(read_text_file(dir + "/missing", 1, text), 1), std::strerror(ENOENT));
}

TEST(VelCtl, KeywordsValuesAndErrors) {
  DOORCONFIG c;
  std::vector<std::string> errors;
  parse_velctl("; comment\r\ninactivity 7 ; seconds\nSTATUSLINE no\nStatFore 14\nSTATBACK 9\n"
               "ENCODING utf8\nLOCAL maybe\nBOGUS 1\nslowok yes\nDROPFILE /bbs/node 1\n",
               c, errors);
  EXPECT_EQ(c.INACTIVITY, 7);
  EXPECT_FALSE(c.STATUSLINE);
  EXPECT_EQ(c.STATFORE, 14);
  EXPECT_EQ(c.STATBACK, 1);  // 9 is out of range: default kept
  EXPECT_EQ(c.ENCODING, 1);
  EXPECT_EQ(c.SLOWOK, 1);
  EXPECT_EQ(c.DROPFILE, "/bbs/node 1");
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_NE(errors[0].find("line 5"), std::string::npos) << errors[0];
  EXPECT_NE(errors[1].find("only with -L"), std::string::npos) << errors[1];  // LOCAL refused
  EXPECT_NE(errors[2].find("unknown keyword"), std::string::npos);
}

// ---- the kit's operations (memory transport)

class KitOps : public ::testing::Test {
 protected:
  // The hook survives door_init_memory, which each test calls after this, so it need be set only
  // once per test.
  void SetUp() override { door_set_end_hook(throw_end); }
  void TearDown() override { door_init_memory(""); }
};

TEST_F(KitOps, ColoursSentOnlyOnChangeAndInFullAfterAForcedForeground) {
  door_init_memory("");
  SET_COLOR(7, 0);  // the caller's colours are unknown at first: sent in full
  SET_COLOR(7, 0);
  SET_FOREGROUND(14);
  SET_FOREGROUND(14);
  SET_BACKGROUND(9);  // out of range: ignored
  SET_COLOR(40, 1);   // foreground ignored, background taken
  door_flush();
  EXPECT_EQ(door_memory().CAPTURE, "") << "nothing written in them yet";
  // The wanted colour is recorded at once in DK although nothing has gone out yet; sending waits
  // for the next text.
  EXPECT_EQ(DK.CURRENT_FOREGROUND, 14);
  SWRITE("x");
  door_flush();
  EXPECT_EQ(door_memory().CAPTURE, "\x1b[0;1;33;44mx") << "the changes as one, before the text";
  door_memory().CAPTURE.clear();
  SET_COLOR(7, 0);
  SET_COLOR(14, 1);  // back to what the caller has: nothing to send
  SWRITE("y");
  // Writing the field directly bypasses SET_COLOR. The kit can then no longer assume what the
  // caller has, so the next SET_COLOR leads to the full form before z, even though 14 on 1 was
  // already in force.
  DK.CURRENT_FOREGROUND = 31;  // as the map display does
  SET_COLOR(14, 1);
  SWRITE("z");
  door_flush();
  EXPECT_EQ(door_memory().CAPTURE, "y\x1b[0;1;33;44mz");
}

namespace {
std::string g_seen_at_idle;
int g_idle_runs = 0;
void note_idle() {
  // Keeps what had been sent at the moment the hook ran, which is how the test proves the order of
  // screen first, idle work second.
  g_seen_at_idle = door_memory().CAPTURE;
  g_idle_runs++;
}
}  // namespace

TEST_F(KitOps, TheIdleHookRunsOnceAfterTheScreenIsSentAtTheNextWaitOrTheEnd) {
  door_init_memory("ab");
  g_idle_runs = 0;
  door_set_idle_hook(note_idle);
  SWRITE("shown");
  EXPECT_EQ(g_idle_runs, 0) << "not before the program waits";
  EXPECT_EQ(SREAD_CHAR(), 'a');
  EXPECT_EQ(g_idle_runs, 1);
  EXPECT_EQ(g_seen_at_idle, "shown") << "the caller had the screen first";
  EXPECT_EQ(SREAD_CHAR(), 'b');
  EXPECT_EQ(g_idle_runs, 1) << "once";
  // The hook is used up by each run, so it has to be set again before every wait that should
  // trigger it.
  door_set_idle_hook(note_idle);
  DELAY(5);
  EXPECT_EQ(g_idle_runs, 2) << "a pause is a wait too";
  door_set_idle_hook(note_idle);
  EXPECT_THROW(SREAD_CHAR(), visit_ended) << "the script's end ends the visit";
  EXPECT_EQ(g_idle_runs, 3);
}

TEST_F(KitOps, MorePromptAtTheTwentyThirdLineEnd) {
  door_init_memory("k");
  SCLRSCR();
  for (int i = 1; i <= 22; ++i) SWRITELN("line");
  EXPECT_EQ(door_memory().CAPTURE.find("<More>"), std::string::npos);
  // This line end brings up the prompt, which takes the k from the script, is erased again, and
  // sets the line counter back to 1.
  SWRITELN("line 23");
  door_flush();
  EXPECT_NE(door_memory().CAPTURE.find("<More>"), std::string::npos);
  EXPECT_EQ(door_memory().SCRIPT, "");  // the key was taken
  EXPECT_EQ(WHEREX(), 1);    // the prompt is erased
  EXPECT_EQ(door_line_count(), 1);
  // With the check off, 30 lines pass without a stop. The script is empty by now, so a prompt here
  // would find no key.
  DK.MORECHK = false;
  door_memory().CAPTURE.clear();
  for (int i = 1; i <= 30; ++i) SWRITELN("x");
  door_flush();
  EXPECT_EQ(door_memory().CAPTURE.find("<More>"), std::string::npos);
}

TEST_F(KitOps, SreadEchoesEditsAndMasksControls) {
  // The third backspace meets an empty line and does nothing. Then z and q are taken, 01 and 9D
  // are each replaced by a dot, the tab is kept and CR ends the line.
  door_init_memory(std::string("ab\x08\x08\x08zq\x01\x9d\t\r", 11));
  const std::string s = SREAD();
  EXPECT_EQ(s, "zq..\t");
  door_flush();
  // Each backspace that removes a character is echoed as back, blank, back. Only two appear, as
  // the third had nothing to remove.
  EXPECT_NE(door_memory().CAPTURE.find("ab\b \b\b \bzq.."), std::string::npos);
  EXPECT_TRUE(door_memory().CAPTURE.size() >= 2 && door_memory().CAPTURE.substr(door_memory().CAPTURE.size() - 2) == "\r\n");
}

// A line read stops at its field's edge and at column 79 of the row: typing on neither
// wraps into the next row nor scrolls the screen, and backspace still edits the field.
TEST_F(KitOps, SreadStopsAtTheFieldAndTheRowEdge) {
  struct {
    const char* name;
    int column;      // where the cursor stands
    size_t max;
    std::string keys;
    std::string want;
    int shown;       // columns of echo from the start column
  } cases[] = {
      {"row edge", 70, 255, std::string(20, 'a') + "\r", std::string(10, 'a'), 10},
      {"row edge, then backspace and a key", 75, 255, "abcdefg\bz\r", "abcdz", 5},
      {"field edge", 10, 3, "12345\r", "123", 3},
      {"a tab is one column", 77, 255, "\t\tx\r", "\t\tx", 3},
  };
  for (const auto& c : cases) {
    door_init_memory(c.keys);
    SGOTO_XY(c.column, 20);
    EXPECT_EQ(SREAD(c.max), c.want) << c.name;
    const std::string row = screen_row(door_screen(), 20);
    // The position of the last character that is not blank, counted from 1, must be the start
    // column less one plus the echo: 70 - 1 + 10 = 79.
    EXPECT_EQ(row.find_last_not_of(' ') + 1, static_cast<size_t>(c.column - 1 + c.shown)) << c.name;
    EXPECT_EQ(screen_row(door_screen(), 21), std::string(80, ' ')) << c.name << ": no wrap";
    EXPECT_EQ(door_screen().SCROLLS, 0u) << c.name;
  }
}

TEST_F(KitOps, SreadNumByte) {
  // Too large a number is held at 255, so 300 does not become 44, its low byte. -1 also gives 255.
  // Spaces around the digits are ignored, but text that is not a number as a whole, like 1a, gives
  // 0.
  const std::pair<const char*, int> cases[] = {
      {"12\r", 12}, {" 7 \r", 7}, {"abc\r", 0}, {"\r", 0}, {"300\r", 255}, {"-1\r", 255},
      {"255\r", 255}, {"1a\r", 0}};
  for (const auto& [keys, want] : cases) {
    door_init_memory(keys);
    EXPECT_EQ(SREAD_NUM_BYTE(), want) << keys;
  }
}

TEST_F(KitOps, CursorKeysAndEndOfInputIsCarrierLoss) {
  // The final ESC has nothing after it, so it must come out as key 27 before the end of the script
  // counts as a lost carrier.
  door_init_memory("\x1b[Ax\x1b");
  EXPECT_EQ(SREAD_CHAR(), 5);
  EXPECT_EQ(SREAD_CHAR(), 'x');
  EXPECT_EQ(SREAD_CHAR(), 27);
  try {
    SREAD_CHAR();
    FAIL() << "no end of the visit";
  } catch (const visit_ended& e) {
    EXPECT_EQ(e.reason, END_CARRIER);
  }
  // The message ends with a line end, so it stands one row above the cursor.
  EXPECT_NE(screen_row(door_screen(), WHEREY() - 1).find("Carrier Dropped, returning to BBS."),
            std::string::npos);
}

TEST_F(KitOps, OneWritePerScreenUpdate) {
  door_init_memory("ab");
  SCLRSCR();
  for (int y = 1; y <= 18; ++y) {
    SGOTO_XY(1, y);
    for (int x = 0; x < 80; ++x) SWRITEC('#');
  }
  // All 18 rows of 80 characters are still held in the kit. Waiting for a key sends them as one
  // write, and the next wait sends the next batch as the second.
  EXPECT_EQ(door_memory().WRITES, 0);
  SREAD_CHAR();
  EXPECT_EQ(door_memory().WRITES, 1);
  SWRITE("more");
  SREAD_CHAR();
  EXPECT_EQ(door_memory().WRITES, 2);
}

TEST_F(KitOps, GotoSendsTheShortestMoveAndSetsTheLineCounter) {
  door_init_memory("");
  SGOTO_XY(1, 1);  // already there
  SGOTO_XY(22, 2);
  SGOTO_XY(1, 7);
  door_flush();
  // Column 1 is the default and is left out, which saves two bytes against 7;1H.
  EXPECT_EQ(door_memory().CAPTURE, "\x1b[7H") << "only the last of moves with nothing between";
  EXPECT_EQ(door_line_count(), 7);
  EXPECT_EQ(WHEREX(), 1);
  EXPECT_EQ(WHEREY(), 7);
}

TEST_F(KitOps, Utf8OutputToTheCallerCp437OnTheLocalScreen) {
  door_init_memory("", true);
  // The caller gets the block as three UTF-8 bytes while the local screen keeps the CP437 code DB.
  // The NUL after it sends nothing.
  SWRITEC('\xdb');
  SWRITEC('\0');
  door_flush();
  EXPECT_EQ(door_memory().CAPTURE, "\xe2\x96\x88");
  EXPECT_EQ(screen_cell(door_screen(), 1, 1).CH, 0xdb);
}

// What fd gives until its end (or an error), closed after.
std::string read_to_end(int fd) {
  // Reading ends only when every write end of the pipe is closed, so the caller must close its own
  // copy first or this waits forever.
  std::string got;
  char buf[512];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  close(fd);
  return got;
}

}  // namespace

// A forked child starts from the kit a program starts with: no end or idle hook left by an
// earlier test of this process (KitOps' end hook throws, and a throw in the child would go
// back into the test runner, which would run the remaining tests there).
void fresh_kit_in_child() {
  door_set_end_hook(nullptr);
  door_set_idle_hook(nullptr);
}

// The sysop's console (VELUTIL) has no caller and no BBS: when its input ends the program
// ends quietly with code 0, without the door's carrier message.
TEST(ConsoleMode, EndOfInputEndsQuietly) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    // The child must drop its own copy of the write end too; while it held one, its standard input
    // would never come to an end.
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    fresh_kit_in_child();
    try {
      door_console_init();
      SWRITE("ready");
      SREAD_CHAR();
    } catch (...) {
    }
    _exit(3);  // not reached: the end of input ends the program
  }
  close(in[0]);
  close(in[1]);  // end of input at once
  close(out[1]);
  // Read before waiting for the child, so that a child with much to write cannot get stuck on a
  // full pipe.
  const std::string got = read_to_end(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(got.find("ready"), std::string::npos) << got;
  EXPECT_EQ(got.find("Carrier Dropped"), std::string::npos) << got;
}

// Runs body in a child process and gives back what it wrote to the result descriptor.
std::string in_child(void (*body)(int result_fd)) {
  int res[2];
  if (pipe(res) != 0) return "no pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    close(res[0]);
    fresh_kit_in_child();
    try {
      body(res[1]);
    } catch (...) {
      _exit(97);
    }
    // Leaves at once, so the child never returns into the test runner it was forked from.
    _exit(0);
  }
  close(res[1]);
  const std::string got = read_to_end(res[0]);
  int status = 0;
  // Collects the child; its exit code is not passed on. A child that failed early shows as missing
  // text in the result, which the callers' checks on that text catch.
  waitpid(pid, &status, 0);
  return got;
}

void report(int fd, const std::string& s) {
  if (write(fd, s.data(), s.size()) < 0) _exit(9);
}

// A flood of keys while the game is busy (a slow-link pause) is kept only up to a few
// hundred keys; the rest is dropped.
TEST(TypeAhead, AFloodIsBoundedWhileTheGameDelays) {
  const std::string got = in_child([](int result) {
    int in[2];
    if (pipe(in) != 0) _exit(8);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(in[0], 0);
    dup2(devnull, 1);
    // The child is both writer and reader of this pipe. A blocking write on a full pipe would stop
    // it before the kit could empty it; now such a write fails or is partial, and only accepted
    // bytes are counted.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    const std::string flood(60000, 'a');
    size_t sent = 0;
    for (int round = 0; round < 50; ++round) {
      const ssize_t w = write(in[1], flood.data(), flood.size());
      if (w > 0) sent += static_cast<size_t>(w);
      // The first flood is written before the kit starts, so keys are already waiting when it
      // begins to read.
      if (round == 0) door_console_init();
      DELAY(5);  // the kit reads what came meanwhile
    }
    report(result, std::to_string(sent) + " " + std::to_string(door_keys_waiting()));
  });
  size_t sent = 0, kept = 0;
  ASSERT_EQ(std::sscanf(got.c_str(), "%zu %zu", &sent, &kept), 2) << got;
  // More than a Linux pipe holds by default, 65536 bytes, so the kit must have kept reading during
  // the delays and not merely left the keys in the pipe.
  EXPECT_GT(sent, 100000u);
  EXPECT_GT(kept, 0u);
  EXPECT_LE(kept, 512u);
}

// While the kit waits for a key it does the program's wait work (the door's reading of the
// other callers' commits) every 50 ms, and less and less often while the work finds nothing
// to do; a key still ends the wait at once.
int g_work_calls = 0;
bool g_work_found = false;
bool count_work() {
  g_work_calls++;
  return g_work_found;
}
std::string work_calls_while_waiting(bool found) {
  // in_child takes a plain function pointer, so its lambda cannot capture found. The global is set
  // before the fork and copied into the child. Calls are counted in the child's copy, so the
  // second run starts from 0 again.
  g_work_found = found;  // the child's too
  return in_child([](int result) {
    int in[2];
    if (pipe(in) != 0) _exit(8);
    dup2(in[0], 0);
    dup2(open("/dev/null", O_WRONLY), 1);
    door_console_init();
    door_set_wait_work(count_work);
    std::thread key([&] {
      usleep(600 * 1000);
      if (write(in[1], "k", 1) != 1) _exit(9);
    });
    const int k = SREAD_CHAR();
    // The thread uses in by reference, and a std::thread destroyed without being joined ends the
    // program.
    key.join();
    report(result, std::to_string(g_work_calls) + " " + std::to_string(k));
  });
}

TEST(WaitWork, DoneWhileTheKitWaitsForAKeyAndLessOftenWhileItFindsNothing) {
  int busy = 0, idle = 0, key = 0;
  ASSERT_EQ(std::sscanf(work_calls_while_waiting(true).c_str(), "%d %d", &busy, &key), 2);
  EXPECT_EQ(key, 'k');
  // One call every 50 ms makes about 12 in 600 ms. The lower bound leaves room for a slow machine.
  EXPECT_GE(busy, 6) << "calls in 600 ms with work found every time";
  EXPECT_LE(busy, 13);
  ASSERT_EQ(std::sscanf(work_calls_while_waiting(false).c_str(), "%d %d", &idle, &key), 2);
  EXPECT_EQ(key, 'k');
  EXPECT_GE(idle, 2);
  // With those gaps the calls fall at about 50, 150, 350 and 550 ms, four before the key arrives.
  EXPECT_LE(idle, 5) << "calls in 600 ms with nothing found (50, 100, 200, 200 ms apart)";
}

TEST(StandardFds, ClosedOnesAreOpenedOnDevNull) {
  const std::string got = in_child([](int result) {
    // Copied while 0 to 2 are still taken; a copy made after the closes would land on 0 and hide
    // the very case under test.
    const int keep = dup(result);
    close(0);
    close(2);
    ensure_standard_fds();
    // open takes the lowest free number, so a result above 2 proves no gap was left. Otherwise a
    // program's first file could become its standard error and receive its messages.
    const int next = open("/dev/null", O_RDONLY);  // what the program opens first
    std::string r;
    for (int fd = 0; fd <= 2; ++fd) {
      char link[64] = {0};
      // readlink adds no terminating NUL, so the text is built from the length it returns.
      const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
      r += std::to_string(fd) + "=" + (n > 0 ? std::string(link, static_cast<size_t>(n)) : "closed") + " ";
    }
    report(keep, r + "next>2:" + (next > 2 ? "yes" : "no"));
  });
  EXPECT_NE(got.find("0=/dev/null "), std::string::npos) << got;
  EXPECT_NE(got.find("2=/dev/null "), std::string::npos) << got;
  EXPECT_EQ(got.find("1=/dev/null "), std::string::npos) << "an open descriptor was replaced: " << got;
  EXPECT_NE(got.find("next>2:yes"), std::string::npos) << got;
}
