// Fuzz target: the local screen model and the UTF-8 rewriter over arbitrary bytes (what
// an intro or help file may hold). The cursor stays on the screen, colours stay PC
// colours, and the UTF-8 output is valid UTF-8 without NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/cp437.h"
#include "platform/screen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static SCREENMODEL s;
  screen_init(s, size && (data[0] & 1) ? 24 : 25);
  screen_feed(s, data, size);
  if (s.X < 1 || s.X > SCREEN_COLS || s.Y < 1 || s.Y > SCREEN_ROWS) std::abort();
  if (s.FORE > 31 || s.BACK > 7) std::abort();
  for (int y = 1; y <= SCREEN_ROWS; ++y) {
    for (int x = 1; x <= SCREEN_COLS; ++x) {
      const SCREENCELL& c = screen_cell(s, x, y);
      if (c.FORE > 31 || c.BACK > 7) std::abort();
    }
  }
  UTF8ENCODER e;
  std::string out;
  utf8_encode(e, data, size, out);
  for (size_t i = 0; i < out.size();) {
    const unsigned char b = static_cast<unsigned char>(out[i]);
    if (b == 0) std::abort();
    const size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > out.size()) std::abort();
    for (size_t j = 1; j < len; ++j) {
      if ((static_cast<unsigned char>(out[i + j]) >> 6) != 2) std::abort();
    }
    i += len;
  }
  return 0;
}
