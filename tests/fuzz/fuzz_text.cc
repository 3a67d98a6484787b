// Fuzz target: damaged text files of an installation. The input's first byte picks the
// viewer and the number of keys that follow (the caller's answers to the pagers); the rest
// is the file, shown as the intro screen, a help file, the newspaper or a menu. Whatever the file holds, each
// viewer either shows it and returns or waits for a key the caller never sends (the visit
// ends there); the cursor stays on the 80 x 25 screen and the colours stay PC colours.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "game/helpers.h"
#include "game/startup.h"
#include "platform/door.h"
#include "platform/screen.h"
#include "tests/fuzz/scratch.h"

namespace {


struct ended {};
void end_throws(int) { throw ended{}; }

// A scratch root with the folders the viewers read from.
const std::string& root() {
  static const std::string r = [] {
    const std::string d = fuzz_scratch("text");
    for (const char* sub : {"", "/VEL", "/VEL/Help", "/VEL/Data", "/VEL/Menu"})
      mkdir((d + sub).c_str(), 0700);
    return d + "/";
  }();
  return r;
}

void put(const std::string& name, const uint8_t* p, size_t n) {
  std::FILE* f = std::fopen((root() + name).c_str(), "wb");
  if (!f) std::abort();
  if (n) std::fwrite(p, 1, n, f);
  std::fclose(f);
}

void check_screen() {
  const SCREENMODEL& s = door_screen();
  if (s.X < 1 || s.X > SCREEN_COLS || s.Y < 1 || s.Y > SCREEN_ROWS) std::abort();
  if (s.FORE > 31 || s.BACK > 7) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t nkeys = data[0] % 8;
  if (size < 1 + nkeys) return 0;
  const std::string keys(reinterpret_cast<const char*>(data + 1), nkeys);
  const uint8_t* text = data + 1 + nkeys;
  const size_t n = size - 1 - nkeys;
  // One viewer a run, picked by the key count's high bits.
  static const char* const FILES[] = {"VEL/Menu/train.ans", "VEL/Help/help1.txt",
                                      "VEL/Data/News01.txt", "VEL/Menu/Menu1.txt"};
  const int viewer = data[0] / 8 % 4;
  put(FILES[viewer], text, n);
  door_set_end_hook(end_throws);
  door_init_memory(keys);
  try {
    switch (viewer) {
      case 0: show_intro(root()); break;
      case 1: HELP('1', root()); break;
      case 2: NEWS(1, root()); break;
      case 3:
        WINDOWCLEAR(2, 13, 5);
        MENU('1', root());
        break;
    }
  } catch (ended&) {
    // the caller sent no more keys: the kit ended the visit
  }
  check_screen();
  return 0;
}
