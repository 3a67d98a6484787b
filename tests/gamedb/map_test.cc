// Map files.
#include <gtest/gtest.h>

#include "fixture.h"
#include "gamedb/map.h"

namespace {

// Names are compared as plain text, so no file is needed: backslashes and the Data spelling stay
// in the name, and a one-digit game number is padded with a zero.
TEST(MapNames, TwoDigitGameNumbers) {
  EXPECT_EQ(game_map_name("/r/", 5), "/r/VEL\\Data\\MAP05.dat");
  EXPECT_EQ(game_map_name("/r/", 12), "/r/VEL\\Data\\MAP12.dat");
  EXPECT_EQ(game_map_name("/r/", 4), "/r/VEL\\Data\\MAP04.dat");
  EXPECT_EQ(base_map_name("/r/"), "/r/VEL\\Data\\MAP00.vel");
}

TEST(MapFiles, WriteReadCopyRoundTrip) {
  scratch_root r;
  const STRARRAY m = sample_map();
  write_map(base_map_name(r.root), m);
  // The installation spells the directory DATA; the map names say Data.
  EXPECT_TRUE(r.exists("MAP00.vel"));
  EXPECT_EQ(r.size_of("MAP00.vel"), MAPFILESIZE);
  std::vector<uint8_t> bytes = file_bytes(r.data("MAP00.vel"));
  EXPECT_EQ(bytes[0], 201);  // row 1 column 1 = 201, little-endian
  EXPECT_EQ(bytes[1], 0);
  // A row takes 232 bytes, 116 cells of two bytes, so row 2 starts at offset 232 with nothing
  // between the rows.
  EXPECT_EQ(bytes[232], 0x91);  // row 2 column 1 = 401 = 0x0191
  EXPECT_EQ(bytes[233], 0x01);

  copy_base_map(r.root, 4);
  EXPECT_EQ(file_bytes(r.data("MAP04.dat")), bytes);
  STRARRAY back;
  READMAP(back, game_map_name(r.root, 4));
  EXPECT_TRUE(back == m);

  // No temporary file is left behind.
  int n = 0;
  for (auto& e : std::filesystem::directory_iterator(r.root + "VEL/DATA")) {
    (void)e;
    n++;
  }
  // The two are MAP00.vel and MAP04.dat.
  EXPECT_EQ(n, 2);
}

TEST(MapFiles, RecordsPastRow33AreIgnored) {
  scratch_root r;
  write_map(base_map_name(r.root), sample_map());
  std::vector<uint8_t> b = file_bytes(r.data("MAP00.vel"));
  // One extra 232-byte record follows the 33 rows; reading must stop before it and still succeed.
  b.insert(b.end(), 232, 0x7F);
  write_bytes(r.data("MAP07.dat"), b);
  STRARRAY back;
  READMAP(back, game_map_name(r.root, 7));
  EXPECT_TRUE(back == sample_map());
}

TEST(MapFilesDeath, ShortOrMissingMapEndsWithRunTimeError) {
  scratch_root r;
  write_map(base_map_name(r.root), sample_map());
  std::vector<uint8_t> b = file_bytes(r.data("MAP00.vel"));
  // Keeps 32 of the 33 rows, so the file opens but ends one record early: error 100, where a
  // missing file gives 2.
  b.resize(32 * 232);
  write_bytes(r.data("MAP02.dat"), b);
  STRARRAY m;
  EXPECT_EXIT(READMAP(m, game_map_name(r.root, 2)), testing::ExitedWithCode(0),
              "Runtime error 100: .*VEL/DATA/MAP02.dat: ");
  EXPECT_EXIT(READMAP(m, game_map_name(r.root, 3)), testing::ExitedWithCode(0),
              "Runtime error 2: .*VEL/DATA/MAP03.dat: ");
  std::filesystem::remove(r.data("MAP00.vel"));
  EXPECT_EXIT(copy_base_map(r.root, 9), testing::ExitedWithCode(0),
              "Runtime error 2: .*MAP00.vel: ");
  // The death test's child shares this scratch directory, so a target file it had created before
  // failing would show here.
  EXPECT_FALSE(r.exists("MAP09.dat"));
}

}  // namespace
