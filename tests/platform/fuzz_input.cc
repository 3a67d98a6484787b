// Fuzz target: the input decoder over arbitrary bytes, split into reads at arbitrary
// points and times. Keys are never NUL, LF or DEL, never more than the bytes that came,
// and splitting the input into other reads never changes the keys while no wait runs out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/door_input.h"

namespace {

std::vector<int> decode(const uint8_t* p, size_t n, bool telnet, size_t step, int64_t gap) {
  INPUTDECODER d;
  input_init(d, telnet);
  std::vector<int> keys;
  int64_t now = 0;
  for (size_t i = 0; i < n; i += step) {
    const size_t len = i + step <= n ? step : n - i;
    input_feed(d, p + i, len, now, keys);
    now += gap;
    input_tick(d, now, keys);
  }
  input_tick(d, now + ESC_WAIT_MS, keys);
  if (input_wait_ms(d, now + ESC_WAIT_MS) != -1) std::abort();
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const bool telnet = data[0] & 1;
  const size_t step = 1 + data[1] % 16;
  const uint8_t* p = data + 2;
  const size_t n = size - 2;
  const std::vector<int> whole = decode(p, n, telnet, n ? n : 1, 0);
  const std::vector<int> pieces = decode(p, n, telnet, step, 0);  // no time passes: no timeout
  if (whole != pieces) std::abort();
  if (whole.size() > n) std::abort();
  for (int k : whole) {
    if (k == 0 || k == 10 || k == 127) std::abort();
    if (k < 0 || (k > 255 && k != KEY_HOT_MORE && k != KEY_HOT_LESS)) std::abort();
  }
  decode(p, n, telnet, step, ESC_WAIT_MS + 1);  // every wait runs out: must not crash
  return 0;
}
