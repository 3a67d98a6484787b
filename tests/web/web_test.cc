// The web standings in a real browser: an installation made by velsetup, two callers
// enrolled, a turn, and SCORES01.html loaded by headless chromium at a desktop's and a
// phone's width; the screenshot shows the map (sea, land, the bank's track, each company's
// train) and the parsed page's table holds every company.
#include <gtest/gtest.h>

#include "tests/e2e/harness.h"
#include "tests/support/callers.h"
#include "tests/web/browser.h"

namespace {

std::string table_of(const std::string& dom) {
  const size_t from = dom.find("<table id=\"standings\"");
  const size_t to = dom.find("</table>", from);
  return from == std::string::npos || to == std::string::npos ? "" : dom.substr(from, to - from);
}

TEST(WebStandings, ChromiumShowsTheMapAndEveryCompany) {
  install in;
  in.root = e2e_tempdir("web");
  e2e_proc p;
  e2e_options o;
  int code = -1;
  ASSERT_TRUE(e2e_spawn(p, e2e_bin("velsetup"), {in.root}, o) && e2e_proc_wait(p, 60000, code));
  ASSERT_EQ(code, 0) << p.err;
  const char* companies[] = {"RED ROCK RAIL", "BLUE WATER LINES"};
  const char* names[] = {"ANN LEE", "BOB KAY"};
  for (int i = 0; i < 2; ++i) {
    e2e_session s;
    std::string why;
    ASSERT_TRUE(caller_enrol(s, in, names[i], i + 1, companies[i], {}, why)) << why;
    ASSERT_TRUE(caller_leave(s, why)) << why;
  }
  e2e_proc t;
  ASSERT_TRUE(e2e_spawn(t, e2e_bin("velturn"), {"/Z" + in.root, "1"}, o) && e2e_proc_wait(t, 60000, code));
  ASSERT_EQ(code, 0) << t.err;
  const std::string html = in.root + "/VEL/SCORES01.html";

  std::string why;
  const std::string dom = browser_dom(html, why);
  ASSERT_FALSE(dom.empty()) << why;
  const std::string table = table_of(dom);
  for (const char* c : companies) EXPECT_NE(table.find(c), std::string::npos) << c << " in\n" << table;
  for (const char* n : names) EXPECT_NE(table.find(n), std::string::npos) << n;

  struct view {
    int width, height;
  };
  for (view v : {view{1200, 1100}, view{412, 915}}) {
    SCOPED_TRACE(std::to_string(v.width) + " wide");
    const std::string png = in.root + "/shot" + std::to_string(v.width) + ".png";
    ASSERT_TRUE(browser_screenshot(html, png, v.width, v.height, why)) << why;
    picture pic;
    ASSERT_TRUE(read_png(png, pic));
    EXPECT_EQ(pic.width, v.width);
    // The map spans the page's width (less its margins) at the grid's proportions; sea and
    // land each fill a good part of it: it is drawn, not a blank box.
    const long map_area = static_cast<long>(v.width - 24) * (v.width - 24) * 33 / 116;
    EXPECT_GT(pic.count("#1f3f9a"), map_area / 5) << "sea";
    EXPECT_GT(pic.count("#2f7d32"), map_area / 4) << "land";
    EXPECT_GT(pic.count("#8a8a8a", 24), 50) << "the bank's track";
    // Each company's colour shows (its swatch in the table and its train on the map).
    EXPECT_GT(pic.count("#ff5555"), 20) << "player 1's red";
    EXPECT_GT(pic.count("#5555ff"), 20) << "player 2's blue";
  }
}

}  // namespace
