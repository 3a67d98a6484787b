// velsetup --preview: each kind of map cell drawn as the door draws it, read
// back through a terminal emulator; the plain form; the file handling; and
// the demo installation's map against its golden preview.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vterm.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "game/mapview.h"
#include "tools/preview.h"
#include "tests/support.h"

namespace fs = std::filesystem;

namespace {

struct temp_root : scratch_dir {
  temp_root() : scratch_dir("vel_preview_") {}
};

// One cell of the fixture, what the door shows for it, and its plain form.
struct cell_case {
  int16_t value;
  char32_t ch;
  int fg, bg;  // fg -1: a blank, whose foreground nobody sees
  char plain;
  const char* what;
};

const cell_case cell_cases[] = {
    {10, U' ', -1, 1, ' ', "water does not draw its track code"},
    {210, U'─', 7, 1, '-', "track over water"},
    {931, U'♦', 0, 7, '#', "a city, its track code not drawn"},
    {110, U'─', 7, 2, '-', "track on open land"},
    {10110, U'─', 15, 7, '-', "snowy land: white line on light grey"},
    {20110, U'─', 0, 3, '-', "flooded land: black line on cyan"},
    {100, U' ', -1, 2, '.', "open land"},
    {300, U' ', -1, 6, '^', "mountains"},
    {330, U'│', 7, 6, '|', "track in the mountains"},
    {10300, U'░', 15, 6, '^', "snow on mountains without track"},
    {20330, U'│', 0, 6, '|', "flood on mountain track"},
    {400, U'▄', 1, 6, ',', "shore below mountains"},
    {700, U'▄', 1, 2, ',', "shore below land"},
    {10700, U'▄', 1, 7, ',', "snowy shore below land"},
    {800, U'▄', 2, 1, ',', "shore above water"},
    {20800, U'▄', 7, 1, ',', "flooded shore above water"},
    {500, U' ', -1, 0, ' ', "terrain without a drawing"},
    {119, U' ', -1, 2, '.', "a track code without a character"},
    {5931, U'♦', 14, 0, '#', "a city with player 5's train"},
    {3140, U'┼', 10, 0, '+', "player 3's train on a junction"},
    {180, U'╬', 7, 2, '+', "a double junction"},
    {120, U'═', 7, 2, '=', "a double line"},
    {6160, U'║', 11, 0, '|', "player 6's train on a double line"},
};

STRARRAY fixture_grid() {
  STRARRAY g;
  for (int r = 1; r <= MAPROWS; ++r) {
    for (int c = 1; c <= MAPCOLS; ++c) g[r][c] = 0;
  }
  int c = 1;
  for (const cell_case& k : cell_cases) g[1][c++] = k.value;
  return g;
}

const int pc_of_ansi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int pc_color(const VTermColor& col, bool bold, bool is_fg) {
  if (VTERM_COLOR_IS_DEFAULT_FG(&col)) return 7 | (bold ? 8 : 0);
  if (VTERM_COLOR_IS_DEFAULT_BG(&col)) return 0;
  if (!VTERM_COLOR_IS_INDEXED(&col)) return -1;
  int i = col.indexed.idx;
  int pc = (i & 8) | pc_of_ansi[i & 7];
  return (is_fg && bold) ? (pc | 8) : pc;
}

TEST(preview, draws_each_cell_as_the_door_does) {
  std::string text = preview_text(fixture_grid(), false);
  std::string crlf;
  for (char ch : text) crlf += (ch == '\n') ? std::string("\r\n") : std::string(1, ch);
  VTerm* vt = vterm_new(MAPROWS + 1, MAPCOLS);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  vterm_input_write(vt, crlf.data(), crlf.size());
  int c = 0;
  for (const cell_case& k : cell_cases) {
    SCOPED_TRACE(k.what);
    VTermScreenCell cell;
    vterm_screen_get_cell(screen, VTermPos{0, c++}, &cell);
    char32_t got = cell.chars[0] ? cell.chars[0] : U' ';
    EXPECT_EQ(static_cast<uint32_t>(got), static_cast<uint32_t>(k.ch)) << "value " << k.value;
    EXPECT_EQ(pc_color(cell.bg, false, false), k.bg) << "background of " << k.value;
    if (k.fg >= 0) {
      EXPECT_EQ(pc_color(cell.fg, cell.attrs.bold, true), k.fg) << "foreground of " << k.value;
    }
    EXPECT_FALSE(cell.attrs.blink);
  }
  // Row 2 is all water: blue blanks to the last column.
  VTermScreenCell cell;
  vterm_screen_get_cell(screen, VTermPos{1, MAPCOLS - 1}, &cell);
  EXPECT_EQ(pc_color(cell.bg, false, false), 1);
  vterm_free(vt);
  // Every row ends back in light grey on black, so nothing bleeds past it.
  size_t at = 0;
  int rows = 0;
  while ((at = text.find('\n', at)) != std::string::npos) {
    ++rows;
    EXPECT_EQ(text.compare(at - 4, 4, "\x1b[0m"), 0) << "row " << rows;
    ++at;
  }
  EXPECT_EQ(rows, MAPROWS);
}

// Every cell value, positive and negative, looks in the preview as the door's
// map window draws it (no highlight, no destination marker).
TEST(preview, agrees_with_the_door_on_every_cell_value) {
  int differences = 0;
  for (int v = -32768; v <= 32767; ++v) {
    cell_look door = look_of_cell(false, false, ' ', 0, static_cast<int16_t>(v));
    unsigned char ch;
    int fg, bg;
    preview_cell_look(static_cast<int16_t>(v), ch, fg, bg);
    // A blank's foreground shows nowhere.
    bool same = ch == door.ch && bg == door.bg && (ch == ' ' || fg == door.fg);
    if (!same && ++differences <= 5) {
      ADD_FAILURE() << "value " << v << ": door " << int(door.ch) << " " << int(door.fg) << "/"
                    << int(door.bg) << ", preview " << int(ch) << " " << fg << "/" << bg;
    }
  }
  EXPECT_EQ(differences, 0);
}

TEST(preview, plain_is_one_character_per_cell) {
  std::string text = preview_text(fixture_grid(), true);
  std::string first = text.substr(0, text.find('\n'));
  ASSERT_EQ(first.size(), static_cast<size_t>(MAPCOLS));
  int c = 0;
  for (const cell_case& k : cell_cases) EXPECT_EQ(first[c++], k.plain) << k.what;
  EXPECT_EQ(text.size(), static_cast<size_t>(MAPROWS * (MAPCOLS + 1)));
}

// Runs velsetup_preview with its standard output in a file.
int run_preview(const fs::path& root, bool plain, std::string& out, std::string& err) {
  fs::path file = root / "preview.out";
  std::fflush(stdout);
  int saved = ::dup(1);
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, 1);
  ::close(fd);
  testing::internal::CaptureStderr();
  int rc = velsetup_preview(root.c_str(), plain);
  err = testing::internal::GetCapturedStderr();
  std::fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  out = slurp(file);
  fs::remove(file);
  return rc;
}

TEST(preview, reads_the_base_map_of_the_root) {
  temp_root root;
  // Land everywhere, a city at column 5 of row 2, snow-covered mountains in
  // the last cell; the installation spells the directory "VEL/Data".
  std::string bytes;
  for (int r = 1; r <= MAPROWS; ++r) {
    for (int c = 1; c <= MAPCOLS; ++c) {
      int v = (r == 2 && c == 5) ? 931 : (r == MAPROWS && c == MAPCOLS) ? 10300 : 100;
      bytes += static_cast<char>(v & 0xFF);
      bytes += static_cast<char>(v >> 8);
    }
  }
  fs::create_directories(root.path / "VEL" / "Data");
  fs::path map = root.path / "VEL" / "Data" / "MAP00.vel";
  std::ofstream(map, std::ios::binary) << bytes;
  std::string out, err;
  ASSERT_EQ(run_preview(root.path, true, out, err), 0) << err;
  std::vector<std::string> lines;
  std::stringstream ss(out);
  for (std::string l; std::getline(ss, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), static_cast<size_t>(MAPROWS));
  EXPECT_EQ(lines[0], std::string(MAPCOLS, '.'));
  EXPECT_EQ(lines[1], std::string(4, '.') + "#" + std::string(MAPCOLS - 5, '.'));
  EXPECT_EQ(lines[MAPROWS - 1], std::string(MAPCOLS - 1, '.') + "^");
  ASSERT_EQ(run_preview(root.path, false, out, err), 0) << err;
  EXPECT_NE(out.find("\xe2\x99\xa6"), std::string::npos);  // the city's diamond in UTF-8

  // A map one byte short, and no map at all, are refused with a message.
  std::ofstream(map, std::ios::binary) << bytes.substr(0, bytes.size() - 1);
  EXPECT_EQ(run_preview(root.path, true, out, err), 1);
  EXPECT_NE(err.find("7656"), std::string::npos) << err;
  EXPECT_EQ(out, "");
  fs::remove(map);
  EXPECT_EQ(run_preview(root.path, true, out, err), 1);
  EXPECT_NE(err.find("MAP00.vel"), std::string::npos) << err;
}

// The demo installation (velsetup ROOT) previewed, against the goldens made
// from it. VEL_UPDATE_GOLDEN=1 rewrites them after a deliberate change of the
// world or of the drawing.
TEST(preview, demo_map_matches_its_golden_preview) {
  const char* bin = std::getenv("VEL_BIN_DIR");
  const char* src = std::getenv("VEL_SOURCE_DIR");
  if (!bin) bin = TEXTS_BIN_DIR;
  if (!src) src = TEXTS_REPO_DIR;
  fs::path velsetup = fs::path(bin) / "velsetup";
  if (!fs::exists(velsetup)) GTEST_SKIP() << velsetup << " is not built";
  temp_root root;
  fs::path demo = root.path / "demo";
  std::string quiet = " >" + (root.path / "setup.log").string() + " 2>&1";
  ASSERT_EQ(std::system((velsetup.string() + " " + demo.string() + quiet).c_str()), 0)
      << slurp(root.path / "setup.log");
  fs::path golden_dir = fs::path(src) / "tests" / "texts" / "golden";
  for (bool plain : {false, true}) {
    fs::path out = root.path / "preview.out";
    std::string cmd = velsetup.string() + " --preview " + (plain ? "--plain " : "") + demo.string() +
                      " >" + out.string();
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::string got = slurp(out);
    fs::path golden = golden_dir / (plain ? "demo_preview_plain.txt" : "demo_preview.ans");
    if (std::getenv("VEL_UPDATE_GOLDEN")) {
      fs::create_directories(golden_dir);
      std::ofstream(golden, std::ios::binary) << got;
    }
    ASSERT_TRUE(fs::exists(golden)) << golden << " is missing; VEL_UPDATE_GOLDEN=1 makes it";
    std::string want = slurp(golden);
    if (got == want) continue;
    // Name the first row that differs.
    std::stringstream a(want), b(got);
    std::string la, lb;
    int row = 1;
    while (std::getline(a, la) && std::getline(b, lb) && la == lb) ++row;
    ADD_FAILURE() << golden.filename() << " differs from row " << row << "\nwant: " << la
                  << "\n got: " << lb
                  << "\n(after a deliberate change of the world: VEL_UPDATE_GOLDEN=1 ctest -R demo_map_matches)";
  }
}

}  // namespace
