// The screens in docs/player.md are real: a visit of the door, a turn and a second visit
// are played here, and each screen the guide shows is compared with what the door drew.
// VEL_UPDATE_DOCS=1 writes the screens into the guide instead (after a change of a screen).
//
// In the guide a screen stands as
//   <!-- screen NAME -->
//   ```text
//   rows 1.. of the screen, blanks at the ends of rows cut, empty rows at the end left out
//   ```
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "tests/e2e_play/session.h"

namespace {

std::string guide_path() {
  const char* src = std::getenv("VEL_SOURCE_DIR");
  return std::string(src ? src : ".") + "/docs/player.md";
}

std::string screen_text(e2e_session& s) {
  e2e_settle(s, 200, 3000);
  std::string rows[25];
  int last = 0;
  for (int r = 1; r <= 24; ++r) {
    std::string row = e2e_row(s, r);
    // A blank row has no such character: npos + 1 wraps to 0, so the whole row is erased.
    row.erase(row.find_last_not_of(' ') + 1);
    rows[r] = row;
    if (!row.empty()) last = r;
  }
  std::string out;
  for (int r = 1; r <= last; ++r) out += rows[r] + "\n";
  return out;
}

// The guide's screens by name, and the guide rebuilt with other screens in their places.
std::map<std::string, std::string> guide_screens(const std::string& text) {
  std::map<std::string, std::string> out;
  size_t at = 0;
  while ((at = text.find("<!-- screen ", at)) != std::string::npos) {
    size_t name_end = text.find(" -->", at);
    // 12 is the length of the marker's opening up to the name, and the 8 below that of the fence
    // line with its newline, so body starts at the screen's first row.
    std::string name = text.substr(at + 12, name_end - at - 12);
    size_t body = text.find("```text\n", name_end) + 8;
    size_t end = text.find("```\n", body);
    out[name] = text.substr(body, end - body);
    // The search goes on from the closing fence, so text inside a screen is not taken for a
    // marker.
    at = end;
  }
  return out;
}

std::string with_screens(std::string text, const std::map<std::string, std::string>& shots) {
  for (const auto& [name, shot] : shots) {
    // Searched from the start for each screen, because the replacement below can change the length
    // and shift later offsets.
    size_t at = text.find("<!-- screen " + name + " -->");
    // A screen without a marker is left out: an update refreshes blocks already in the guide and
    // adds none.
    if (at == std::string::npos) continue;
    size_t body = text.find("```text\n", at) + 8;
    size_t end = text.find("```\n", body);
    text.replace(body, end - body, shot);
  }
  return text;
}

TEST(PlayerGuide, ScreensAreTheDoorsOwn) {
  // Filled by the first visit, the turn and the second visit, in that order: the standings and the
  // second visit build on the player the first one enrols.
  std::map<std::string, std::string> shots;
  const install in = make_install();
  // The door is given a fixed seed, since screens that varied with chance from run to run could
  // not be compared with a written guide.
  const std::vector<std::string> seed = {"VEL_SEED=20"};
  {
    e2e_session s;
    ASSERT_TRUE(start_caller(s, in, "Casey Jones", 1, seed));
    ASSERT_TRUE(e2e_wait_text(s, "Press any key to continue", WAIT_MS)) << e2e_dump(s);
    shots["intro"] = screen_text(s);
    e2e_send(s, " ");
    ASSERT_TRUE(e2e_wait_text(s, "Do you want to read about the game?", WAIT_MS)) << e2e_dump(s);
    shots["welcome"] = screen_text(s);
    e2e_send(s, "N");
    ASSERT_TRUE(e2e_wait_text(s, "? [Y/N] >", WAIT_MS)) << e2e_dump(s);
    e2e_send(s, "Y");
    ASSERT_TRUE(e2e_wait_text(s, "Enter your own Railroad Trust Co. Name", WAIT_MS)) << e2e_dump(s);
    e2e_send(s, "Cannonball Express");
    // Taken before Enter is sent, so the picture shows the prompt with the typed name.
    shots["company"] = screen_text(s);
    e2e_send(s, "\r");
    ASSERT_TRUE(at_prompt(s)) << e2e_dump(s);
    shots["map"] = screen_text(s);
    e2e_send(s, "H");
    ASSERT_TRUE(e2e_wait_text(s, "THE MAP SCREEN", WAIT_MS)) << e2e_dump(s);
    shots["help"] = screen_text(s);
    command(s, "");
    e2e_send(s, "B");
    e2e_settle(s, 300, 5000);
    shots["bank"] = screen_text(s);
    command(s, "Q");
    e2e_send(s, "T");
    ASSERT_TRUE(e2e_wait_text(s, "Enter Train No.", WAIT_MS)) << e2e_dump(s);
    e2e_send(s, "1");
    e2e_settle(s, 300, 5000);
    shots["train"] = screen_text(s);
    e2e_send(s, "S");
    e2e_settle(s, 300, 5000);
    shots["shipments"] = screen_text(s);
    e2e_send(s, "\r");  // no shipment this time
    e2e_settle(s, 300, 5000);
    command(s, "Q");
    leave(s);
  }
  {
    std::string cmd = "cd " + in.root + " && VEL_SEED=21 " + e2e_bin("velturn") + " /Z" +
                      in.root + " 1 >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // The standings come from the file the turn writes, not from a door screen.
    shots["standings"] = e2e_read_file(in.root + "/VEL/SCORES01.ASC");
    // The guide's lines end in a bare newline, so carriage returns left in would make the
    // comparison fail.
    for (size_t at; (at = shots["standings"].find('\r')) != std::string::npos;)
      shots["standings"].erase(at, 1);
  }
  {
    e2e_session s;
    // The same name as before, so the door knows the caller and there is no enrolment to answer.
    ASSERT_TRUE(start_caller(s, in, "Casey Jones", 1, seed));
    past_intro(s);
    ASSERT_TRUE(e2e_wait_text(s, " Press any key to continue", WAIT_MS)) << e2e_dump(s);
    shots["known"] = screen_text(s);
    e2e_send(s, " ");
    ASSERT_TRUE(at_prompt(s)) << e2e_dump(s);
    e2e_send(s, "N");
    ASSERT_TRUE(e2e_wait_text(s, "The Railroad Gazette", WAIT_MS)) << e2e_dump(s);
    shots["news"] = screen_text(s);
    command(s, "");
    e2e_send(s, "M");
    ASSERT_TRUE(e2e_wait_text(s, "MAIL OPTION", WAIT_MS)) << e2e_dump(s);
    shots["mail"] = screen_text(s);
    command(s, "Q");
    leave(s);
  }

  const std::string guide = e2e_read_file(guide_path());
  // Being set is enough, whatever the value, even 0. The run then returns before the comparison,
  // so it checks no screen against the guide.
  if (std::getenv("VEL_UPDATE_DOCS") != nullptr) {
    e2e_write_file(guide_path(), with_screens(guide, shots));
    return;
  }
  const std::map<std::string, std::string> shown = guide_screens(guide);
  for (const auto& [name, shot] : shots) {
    auto it = shown.find(name);
    if (it == shown.end()) {
      // Recorded without stopping, so one run reports all the screens that are missing or differ.
      ADD_FAILURE() << "docs/player.md shows no screen " << name;
      continue;
    }
    EXPECT_EQ(it->second, shot) << "screen " << name
                                << " differs from the door's; VEL_UPDATE_DOCS=1 rewrites the guide";
  }
  // The other direction: a block in the guide under a name that no step above fills would
  // otherwise go unnoticed.
  for (const auto& [name, text] : shown)
    EXPECT_TRUE(shots.count(name)) << "docs/player.md shows a screen no test takes: " << name;
}

}  // namespace
