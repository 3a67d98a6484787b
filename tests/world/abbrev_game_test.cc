// The checker's reading of the railroad entry against the door's own GETADDVNO: the same
// number for every entry of up to three letters, and every railroad of the world selected
// by its abbreviation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "game/helpers.h"
#include "tools/world.h"

namespace {
int door_number(const std::string& text) {
  std::string padded = (text + "   ").substr(0, 4);
  int number = -1, error = 7;
  GETADDVNO(padded, number, error);
  return number;
}
}  // namespace

TEST(WorldAbbrev, CheckerReadsEntriesAsTheDoorDoes) {
  const std::string letters = " ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  int compared = 0;
  for (char a : letters) {
    for (char b : letters) {
      for (char c : letters) {
        std::string t{a, b, c};
        ASSERT_EQ(world_abbrev_number(t), door_number(t)) << "\"" << t << "\"";
        compared++;
      }
    }
  }
  EXPECT_EQ(compared, 27 * 27 * 27);
}

TEST(WorldAbbrev, EveryRailroadIsSelectedByItsAbbreviation) {
  const char* src = std::getenv("VEL_SOURCE_DIR");
  world_sources w;
  std::vector<std::string> errors;
  ASSERT_TRUE(world_read(std::string(src ? src : WORLD_REPO_DIR) + "/data/world", w, errors));
  ASSERT_EQ(w.railroads.size(), 32u);
  for (const world_railroad& r : w.railroads) EXPECT_EQ(door_number(r.abbr), r.number) << r.abbr;
}
