// Runs a fuzz target over its saved corpus (built with g++ into the normal test suite).
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The target is linked in from whichever fuzz file is built with this one, so the same test can
// replay the corpus of any target.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

TEST(FuzzCorpus, EveryInputPasses) {
  const std::string dir = VEL_FUZZ_CORPUS;
  DIR* d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr) << dir;
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  // Without this floor, an empty directory would skip the loop below and count as a pass; four
  // files already fail.
  ASSERT_GE(names.size(), 5u) << "corpus " << dir << " is nearly empty";
  for (const std::string& n : names) {
    std::ifstream f(dir + "/" + n, std::ios::binary);
    std::ostringstream ss;
    ss << f.rdbuf();
    const std::string data = ss.str();
    SCOPED_TRACE(n);
    EXPECT_EQ(LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(data.data()), data.size()), 0);
  }
}
