// The installed texts against the limits of the viewers that show them: the
// help viewer (80 columns, pages of 21 and then 22 lines, "*" breaks, "+"
// colour marks), the train help window (15 lines of 71 columns, 5 pages), the
// rate window's menu (from row 2 at column 22, at most 12 shown lines, the
// last line never shown), the intro screen (3825 bytes, 80 x 25) and VEL.CTL.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "game/commands.h"
#include "platform/cp437.h"
#include "platform/dropfile.h"
#include "tools/texts.h"
#include "tests/support.h"

namespace fs = std::filesystem;

namespace {

std::string source_dir() {
  const char* s = std::getenv("VEL_SOURCE_DIR");
  return std::string(s ? s : TEXTS_REPO_DIR) + "/data/texts";
}

void put(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

// Lines of an installed text (LF line ends; a final LF ends the last line).
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == '\n') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

struct temp_root : scratch_dir {
  temp_root() : scratch_dir("vel_texts_") {}
};

// One installation shared by the limit tests.
class installed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = new temp_root;
    ok_ = velsetup_write_texts(root_->path.c_str(), source_dir().c_str());
  }
  static void TearDownTestSuite() {
    delete root_;
    root_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(ok_) << "velsetup_write_texts failed"; }
  static std::string file(const char* name) { return slurp(root_->path / name); }
  static temp_root* root_;
  static bool ok_;
};
temp_root* installed::root_ = nullptr;
bool installed::ok_ = false;

bool is_mark(char c) { return c == '[' || c == ']' || c == '~' || c == '`'; }

// Bytes a viewer must never get: NUL, ESC and the bytes the kit and the
// terminals act on (BEL, BS, TAB, LF, FF, CR) instead of showing a glyph.
// Other bytes below 32 are glyphs, as the map's city (4) is.
std::string bad_bytes(const std::string& line) {
  std::string bad;
  for (unsigned char c : line) {
    if (c == 0 || c == 27 || cp437_is_control(c)) bad += std::to_string(c) + " ";
  }
  return bad;
}

// What the help viewer does with a file, step by step: which prompts come
// from the page counter rather than from a "*" line, and how wide each screen
// row gets ("+" lines with marks have no line end: the next line continues).
struct help_run {
  std::vector<int> automatic_prompts;  // file line numbers shown after such a prompt
  std::vector<int> page_lengths;       // lines shown per page
  std::vector<std::pair<int, int>> wide_rows;  // (file line, width) above 79
  std::vector<int> long_lines;         // lines the viewer would cut at 80
  std::vector<int> empty_pages;        // a "*" with nothing before it on its page
};

help_run run_help(const std::vector<std::string>& lines) {
  help_run run;
  int counter = 1;
  bool prev_star = false;
  int shown = 0, row = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    int no = static_cast<int>(i) + 1;
    if (!prev_star) ++counter;
    if (prev_star || counter > 22) {
      if (!prev_star) run.automatic_prompts.push_back(no);
      counter = 1;
      run.page_lengths.push_back(shown);
      shown = 0;
    }
    if (l.size() > 80) run.long_lines.push_back(no);
    bool star = !l.empty() && l[0] == '*';
    bool marked = !l.empty() && l[0] == '+' && l.find_first_of("[]~`") != std::string::npos;
    if (star) {
      if (shown == 0) run.empty_pages.push_back(no);
    } else {
      ++shown;
      int w = 0;
      for (char c : l.substr(0, 80)) w += (marked && is_mark(c)) ? 0 : 1;
      row += w;
      if (!marked) {
        if (row > 79) run.wide_rows.push_back({no, row});
        row = 0;
      }
    }
    prev_star = star;
  }
  if (row > 0) run.wide_rows.push_back({static_cast<int>(lines.size()), row});
  run.page_lengths.push_back(shown);
  return run;
}

TEST(help_viewer_model, counts_pages_as_the_viewer_does) {
  // 21 lines fit the first page; a 22nd brings the counter's prompt.
  std::vector<std::string> l21(21, "x"), l22(22, "x");
  EXPECT_TRUE(run_help(l21).automatic_prompts.empty());
  EXPECT_EQ(run_help(l22).automatic_prompts, std::vector<int>{22});
  // A "*" line takes a place of its page: 20 lines and the break fit.
  std::vector<std::string> paged(20, "x");
  paged.push_back("*");
  for (int i = 0; i < 21; ++i) paged.push_back("y");
  paged.push_back("*");
  paged.push_back("z");
  help_run r = run_help(paged);
  EXPECT_TRUE(r.automatic_prompts.empty());
  EXPECT_EQ(r.page_lengths, (std::vector<int>{20, 21, 1}));
  paged.insert(paged.begin(), "x");
  EXPECT_EQ(run_help(paged).automatic_prompts, std::vector<int>{22});
  // A marked line runs on into the next one.
  r = run_help({"+~" + std::string(40, 'a') + "]", std::string(40, 'b')});
  ASSERT_EQ(r.wide_rows.size(), 1u);
  EXPECT_EQ(r.wide_rows[0].second, 81);
}

TEST_F(installed, help_files_keep_the_help_viewer_limits) {
  for (const char* name : {"VEL/Help/help0.txt", "VEL/Help/help1.txt", "VEL/Help/help3.txt"}) {
    SCOPED_TRACE(name);
    std::string text = file(name);
    ASSERT_FALSE(text.empty());
    std::vector<std::string> lines = lines_of(text);
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(bad_bytes(lines[i]), "") << "line " << i + 1;
    }
    help_run r = run_help(lines);
    // Every page ends where the text puts a "*", never in the middle of one.
    EXPECT_TRUE(r.automatic_prompts.empty())
        << "a page runs over; first line after the prompt: " << r.automatic_prompts[0];
    EXPECT_TRUE(r.long_lines.empty()) << "line cut at 80 columns: " << r.long_lines[0];
    for (auto [line, width] : r.wide_rows) ADD_FAILURE() << "row ending at line " << line << " is " << width << " wide";
    EXPECT_TRUE(r.empty_pages.empty()) << "empty page before line " << r.empty_pages[0];
    EXPECT_NE(lines.back()[0], '*') << "a break as the last line shows an empty page";
    EXPECT_GE(r.page_lengths.size(), 2u);
  }
}

TEST_F(installed, train_help_fits_its_window) {
  std::vector<std::string> lines = lines_of(file("VEL/Help/help2.txt"));
  ASSERT_FALSE(lines.empty());
  // Five pages of 15 lines at most; each line from column 5 inside the frame.
  EXPECT_LE(lines.size(), 75u);
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_LE(lines[i].size(), 71u) << "line " << i + 1;
    EXPECT_EQ(bad_bytes(lines[i]), "") << "line " << i + 1;
  }
  // Each page opens with its heading: pages are cut every 15 lines, so a
  // line too many or too few on one page shifts every later heading.
  for (size_t p = 0; p * 15 < lines.size(); ++p) {
    const std::string& first = lines[p * 15];
    EXPECT_TRUE(!first.empty() && first[0] != ' ') << "page " << p + 1 << " starts with \"" << first << "\"";
  }
}

// Whether a help text names key: the key as a word of its own ("H", "(? too)", "E, Q"),
// or inside a range of digits ("0-6").
bool names_key(const std::string& text, char key) {
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  for (size_t i = 0; i < text.size(); ++i) {
    const bool alone = (i == 0 || !word(text[i - 1])) && (i + 1 == text.size() || !word(text[i + 1]));
    if (text[i] == key && alone) return true;
    if (i + 2 < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && text[i + 1] == '-' &&
        std::isdigit(static_cast<unsigned char>(text[i + 2])) && key >= text[i] && key <= text[i + 2])
      return true;
  }
  return false;
}

// A command added to a table is named in its screen's help: every key the loop's prompt
// takes in a heading of help1 ("+` T   ]"), every key of the train screen on the first
// page of help2 (Escape is said in words).
TEST_F(installed, help_names_every_command_of_its_screen) {
  std::string headings;
  for (const std::string& line : lines_of(file("VEL/Help/help1.txt"))) {
    if (line.rfind("+`", 0) == 0) headings += line.substr(2) + "\n";
  }
  for (const command_row& c : loop_commands()) {
    if (!c.prompt) continue;
    EXPECT_TRUE(names_key(headings, c.key)) << "help1 lacks \"" << c.key << "\"";
  }
  const std::vector<std::string> train = lines_of(file("VEL/Help/help2.txt"));
  std::string first_page;
  for (size_t i = 0; i < train.size() && i < 15; ++i) first_page += train[i] + "\n";
  for (const train_command_row& c : train_commands()) {
    EXPECT_TRUE(names_key(first_page, c.key)) << "help2 lacks \"" << c.key << "\"";
  }
}

TEST_F(installed, rate_menu_fits_the_rate_window) {
  std::vector<std::string> lines = lines_of(file("VEL/Menu/Menu1.txt"));
  // Shown from row 2 on; the window's prompt is on row 15 and row 14 stays
  // free, so rows 2..13: twelve shown lines and the last, never shown, line.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_LE(lines.size(), 13u);
  // Row 2 is the window's title row: the first line must leave it alone.
  EXPECT_EQ(lines[0], "");
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    // From column 22 to the frame at column 77 there are 55 columns.
    EXPECT_LE(lines[i].size(), 55u) << "line " << i + 1;
    EXPECT_EQ(bad_bytes(lines[i]), "") << "line " << i + 1;
  }
  // The ten rates 0..9 are the keys the window takes.
  for (char r = '0'; r <= '9'; ++r) {
    bool listed = false;
    for (const std::string& l : lines) listed |= l.size() > 2 && l[0] == ' ' && l[1] == r;
    EXPECT_TRUE(listed) << "rate " << r;
  }
}

// A tiny terminal for the intro: the sequences the kit understands, and where
// the cursor and the colours end up.
struct intro_screen {
  int col = 1, row = 1, max_row = 1;
  int fg = 7, bg = 0;
  std::string error;
};

const int pc_of_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

intro_screen play_intro(const std::string& s) {
  intro_screen t;
  for (size_t i = 0; i < s.size() && t.error.empty(); ++i) {
    unsigned char c = s[i];
    if (c == 0x1b) {
      if (i + 1 >= s.size() || s[i + 1] != '[') {
        t.error = "ESC without [";
        break;
      }
      size_t j = i + 2;
      while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == ';')) ++j;
      if (j >= s.size()) {
        t.error = "unfinished sequence";
        break;
      }
      std::string params = s.substr(i + 2, j - i - 2);
      char fin = s[j];
      std::vector<int> ps;
      std::stringstream ss(params);
      std::string p;
      while (std::getline(ss, p, ';')) ps.push_back(p.empty() ? 0 : std::stoi(p));
      if (fin == 'H' && params.empty()) {
        t.col = t.row = 1;
      } else if (fin == 'C') {
        t.col += ps.empty() ? 1 : ps[0];
      } else if (fin == 'm') {
        if (ps.empty()) ps.push_back(0);
        for (int v : ps) {
          if (v == 0) t.fg = 7, t.bg = 0;
          else if (v == 1) t.fg |= 8;
          else if (v == 22) t.fg &= ~8;
          else if (v >= 30 && v <= 37) t.fg = (t.fg & 8) | pc_of_ansi[v - 30];
          else if (v >= 40 && v <= 47) t.bg = pc_of_ansi[v - 40];
          else t.error = "colour attribute " + std::to_string(v);
        }
      } else {
        t.error = std::string("sequence ") + fin;
      }
      i = j;
    } else if (c == '\r') {
      t.col = 1;
    } else if (c == '\n') {
      t.max_row = std::max(t.max_row, ++t.row);
    } else if (c == 0 || cp437_is_control(c)) {
      t.error = "control byte " + std::to_string(c);
    } else {
      ++t.col;
    }
    // Nothing is written at column 80: a terminal that wraps there would
    // push every later row down.
    if (t.col > 80) t.error = "row " + std::to_string(t.row) + " runs past column 79";
  }
  return t;
}

TEST_F(installed, intro_screen_fits) {
  std::string ans = file("VEL/Menu/train.ans");
  // The door reads 30 records of 128 bytes and shows the first 15 x 255.
  EXPECT_LE(ans.size(), 3825u);
  EXPECT_GT(ans.size(), 500u);
  intro_screen t = play_intro(ans);
  EXPECT_EQ(t.error, "");
  // The pause prompt goes on the row below the picture, above the status line.
  EXPECT_LE(t.max_row, 23);
  EXPECT_EQ(t.fg, 7);
  EXPECT_EQ(t.bg, 0);
  // "vel/menu" and "VEL/Menu" are one directory, not two.
  int vel_dirs = 0;
  for (const auto& e : fs::directory_iterator(root_->path)) {
    std::string n = e.path().filename();
    vel_dirs += (n.size() == 3 && std::toupper(n[0]) == 'V' && std::toupper(n[1]) == 'E' &&
                 std::toupper(n[2]) == 'L');
  }
  EXPECT_EQ(vel_dirs, 1);
}

TEST_F(installed, vel_ctl_names_every_kit_keyword_and_keeps_its_defaults) {
  std::string ctl = file("VEL.CTL");
  // Every keyword appears, set or commented out, for the sysop to find.
  for (const char* k : {"DROPFILE", "DROPTYPE", "ENCODING", "INACTIVITY", "STATUSLINE",
                        "STATFORE", "STATBACK", "SLOWOK", "ESMOK", "NODE"}) {
    bool found = false;
    for (const std::string& l : lines_of(ctl)) {
      size_t at = l.find_first_not_of("; ");
      found |= at != std::string::npos && l.compare(at, std::strlen(k), k) == 0 &&
               (l.size() == at + std::strlen(k) || l[at + std::strlen(k)] == ' ');
    }
    EXPECT_TRUE(found) << k;
  }
  // The kit takes every line, and the file as written changes none of its
  // defaults.
  DOORCONFIG cfg, defaults;
  std::vector<std::string> errors;
  parse_velctl(ctl, cfg, errors);
  EXPECT_TRUE(errors.empty()) << errors[0];
  EXPECT_EQ(cfg.DROPFILE, defaults.DROPFILE);
  EXPECT_EQ(cfg.ENCODING, defaults.ENCODING);
  EXPECT_EQ(cfg.INACTIVITY, defaults.INACTIVITY);
  EXPECT_EQ(cfg.STATUSLINE, defaults.STATUSLINE);
  EXPECT_EQ(cfg.STATFORE, defaults.STATFORE);
  EXPECT_EQ(cfg.STATBACK, defaults.STATBACK);
  EXPECT_EQ(cfg.SLOWOK, defaults.SLOWOK);
  EXPECT_EQ(cfg.ESMOK, defaults.ESMOK);
  EXPECT_EQ(cfg.NODE, defaults.NODE);
  // The commented-out lines are valid too once a sysop removes the ";".
  std::string uncommented;
  for (const std::string& l : lines_of(ctl)) {
    if (l.size() > 1 && l[0] == ';' && std::isupper(static_cast<unsigned char>(l[1]))) uncommented += l.substr(1) + "\n";
  }
  errors.clear();
  parse_velctl(uncommented, cfg, errors);
  EXPECT_TRUE(errors.empty()) << errors[0];
}

TEST(install, reuses_directories_and_keeps_the_sysops_vel_ctl) {
  temp_root root;
  // The world already made vel/data in lower case; the sysop has a VEL.CTL.
  fs::create_directories(root.path / "vel" / "data");
  put(root.path / "vel.ctl", "LOCAL yes\n");
  ASSERT_TRUE(velsetup_write_texts(root.path.c_str(), source_dir().c_str()));
  EXPECT_TRUE(fs::exists(root.path / "vel" / "Help" / "help1.txt"));
  EXPECT_TRUE(fs::exists(root.path / "vel" / "Menu" / "Menu1.txt"));
  EXPECT_TRUE(fs::exists(root.path / "vel" / "Menu" / "train.ans"));
  EXPECT_FALSE(fs::exists(root.path / "VEL"));
  EXPECT_FALSE(fs::exists(root.path / "VEL.CTL"));
  EXPECT_EQ(slurp(root.path / "vel.ctl"), "LOCAL yes\n");
  // Installing again replaces the texts and leaves no temporary files.
  ASSERT_TRUE(velsetup_write_texts(root.path.c_str(), source_dir().c_str()));
  for (const auto& e : fs::recursive_directory_iterator(root.path)) {
    EXPECT_NE(e.path().extension(), ".tmp") << e.path();
  }
}

TEST(install, converts_to_cp437_and_refuses_bad_sources) {
  temp_root src, root;
  for (const auto& e : fs::directory_iterator(source_dir())) fs::copy(e.path(), src.path / e.path().filename());
  // A CR LF source installs with LF line ends, in CP437.
  put(src.path / "help0.txt", "\xe2\x99\xa6 City \xe2\x94\x80\xe2\x94\xbc\xe2\x94\x80\r\nnext\r\n");
  ASSERT_TRUE(velsetup_write_texts(root.path.c_str(), src.path.c_str()));
  EXPECT_EQ(slurp(root.path / "VEL/Help/help0.txt"), "\x04 City \xc4\xc5\xc4\nnext\n");

  struct bad_case {
    const char* file;
    std::string text;
  };
  const bad_case cases[] = {
      {"help1.txt", "price \xe2\x82\xac 5\n"},              // the euro sign is not in CP437
      {"help3.txt", "cut \xe2\x94\n"},                       // a broken UTF-8 sequence
      {"help2.txt", "wheel \xe2\x97\x98\n"},                // CP437 8: a backspace on screen
      {"intro.txt", std::string(24, '\n') + "x"},            // too many rows
      {"intro.txt", std::string(80, 'x')},                   // a row past column 79
      {"intro.txt", "{16}x"},                                // no such colour
  };
  for (const bad_case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.text.substr(0, 20));
    temp_root bad, out;
    for (const auto& e : fs::directory_iterator(src.path)) fs::copy(e.path(), bad.path / e.path().filename());
    put(bad.path / c.file, c.text);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(velsetup_write_texts(out.path.c_str(), bad.path.c_str()));
    EXPECT_NE(testing::internal::GetCapturedStderr().find(c.file), std::string::npos);
  }
  // An intro that does not fit in what the door shows is refused.
  {
    temp_root bad, out;
    for (const auto& e : fs::directory_iterator(src.path)) fs::copy(e.path(), bad.path / e.path().filename());
    std::string big;
    for (int r = 0; r < 23; ++r) {
      for (int c = 0; c < 79; ++c) big += (c % 2) ? "{1}x" : "{2}x";
      big += "\n";
    }
    put(bad.path / "intro.txt", big);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(velsetup_write_texts(out.path.c_str(), bad.path.c_str()));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("3825"), std::string::npos);
  }
}

TEST(intro_builder, sends_short_colour_changes_and_skips_black_blanks) {
  struct intro_case {
    std::string source, bytes;
  };
  const intro_case cases[] = {
      {"AB", "\x1b[HAB"},
      {"{14}AB", "\x1b[H\x1b[1;33mAB\x1b[0m"},
      // Blanks need only their background; trailing black blanks are dropped.
      // Bright off is a reset and what remains (old terminals know no 22).
      {"{12}x {4}y   ", "\x1b[H\x1b[1;31mx \x1b[0;31my\x1b[0m"},
      // A run of black blanks is a cursor move when that is shorter.
      {"a          b", "\x1b[Ha\x1b[10Cb"},
      {"{7/1}  ", "\x1b[H\x1b[44m  \x1b[0m"},
      {"{{x}\ny", "\x1b[H{x}\r\ny"},
  };
  for (const intro_case& c : cases) {
    std::string out, error;
    ASSERT_TRUE(build_intro(c.source, out, error)) << c.source << ": " << error;
    EXPECT_EQ(out, c.bytes) << c.source;
  }
}

}  // namespace
