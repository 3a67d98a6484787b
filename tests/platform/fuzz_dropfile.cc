// Fuzz target: the drop-file parsers and VEL.CTL over arbitrary bytes. The first byte
// picks the parser; whatever they read, the caller's name comes out clean and short.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/dropfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  DROPINFO d;
  static const char* const NAMES[] = {"DOOR32.SYS", "door.sys", "DORINFO1.DEF", "other.txt"};
  switch (data[0] % 5) {
    case 0: parse_door32(text, d); break;
    case 1: parse_doorsys(text, d); break;
    case 2: parse_dorinfo(text, d); break;
    case 3: parse_dropfile(NAMES[(data[0] / 5) % 4], text, d); break;
    case 4: {
      DOORCONFIG c;
      std::vector<std::string> errors;
      parse_velctl(text, c, errors);
      if (c.STATFORE < 0 || c.STATFORE > 31 || c.STATBACK < 0 || c.STATBACK > 7) std::abort();
      if (c.INACTIVITY < 0) std::abort();
      return 0;
    }
  }
  const std::string joined = d.FIRSTNAME + (d.LASTNAME.empty() ? "" : " " + d.LASTNAME);
  if (joined.size() > 30) std::abort();
  for (char ch : joined) {
    const unsigned char u = static_cast<unsigned char>(ch);
    if (u < 32 || u == 127 || (ch >= 'a' && ch <= 'z')) std::abort();
  }
  if (!d.FIRSTNAME.empty() && d.FIRSTNAME[0] == ' ') std::abort();
  if (d.SECONDSLEFT < 0 || d.NODE < 0) std::abort();
  return 0;
}
