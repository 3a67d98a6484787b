/*
 * Converts between CP437 bytes, Unicode code points and UTF-8, and finds C1 control characters in
 * UTF-8 text. Two tables drive both directions: cp437_to_unicode indexes them and unicode_to_cp437
 * searches through it. utf8_encode passes escape sequences and screen controls through and turns
 * the remaining non-ASCII glyph bytes into UTF-8. Its progress inside a sequence lives in the
 * caller's UTF8ENCODER, so a stream cut into pieces must reuse one encoder, in order.
 */
#include "platform/cp437.h"

namespace {

// Glyphs of bytes 0..31 and 127..255; 32..126 are ASCII.
constexpr uint16_t LOW_GLYPHS[32] = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  // 00-07
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // 08-0F
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // 10-17
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // 18-1F
};
constexpr uint16_t HIGH_GLYPHS[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

}  // namespace

uint32_t cp437_to_unicode(uint8_t b) {
  if (b < 32) return LOW_GLYPHS[b];
  // 127 lies between the two tables, which cover 0..31 and 128..255.
  if (b == 127) return 0x2302;
  if (b > 127) return HIGH_GLYPHS[b - 128];
  return b;
}

int unicode_to_cp437(uint32_t cp) {
  if (cp >= 32 && cp < 127) return static_cast<int>(cp);
  // The range already answered above is skipped. Code points 1..31 match no glyph and give -1,
  // while 0 maps to byte 0.
  for (int b = 0; b < 256; ++b) {
    if ((b < 32 || b >= 127) && cp437_to_unicode(static_cast<uint8_t>(b)) == cp) return b;
  }
  return -1;
}

void utf8_append(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // Six bits go into each continuation byte: U+2500 becomes E2 94 80.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool cp437_is_control(uint8_t b) {
  // These bytes keep their control effect in utf8_encode instead of becoming glyphs, so 7 goes out
  // as a bell and not as a bullet.
  return b == 7 || b == 8 || b == 9 || b == 10 || b == 12 || b == 13;
}

void utf8_encode(UTF8ENCODER& e, const uint8_t* p, size_t n, std::string& out) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = p[i];
    if (e.STATE == 1) {  // the byte after ESC
      if (b >= 32 && b < 127) {
        out += static_cast<char>(b);
        // Only '[' opens a longer sequence; any other printable byte completes a two-byte escape.
        // ESC [ 1 m runs through states 1, 2, 2, 0.
        e.STATE = (b == '[') ? 2 : 0;
        continue;
      }
      // Falls through to the text handling below, so a second ESC here starts a new sequence.
      e.STATE = 0;  // not a sequence: the byte is text
    } else if (e.STATE == 2) {  // parameters, intermediates, final byte
      if (b >= 0x20 && b <= 0x3F) {
        out += static_cast<char>(b);
        continue;
      }
      if (b >= 0x40 && b <= 0x7E) {
        out += static_cast<char>(b);
        e.STATE = 0;
        continue;
      }
      e.STATE = 0;  // a broken sequence: the byte is text
    }
    // NUL is dropped from the output, though inside a sequence it has already reset the state.
    if (b == 0) continue;
    if (b == 27) {
      out += '\x1b';
      e.STATE = 1;
    } else if (cp437_is_control(b) || (b >= 32 && b < 127)) {
      out += static_cast<char>(b);
    } else {
      utf8_append(out, cp437_to_unicode(b));
    }
  }
}

std::string utf8_from_cp437(const std::string& s) {
  UTF8ENCODER e;
  std::string out;
  utf8_encode(e, reinterpret_cast<const uint8_t*>(s.data()), s.size(), out);
  return out;
}

size_t c1_control_at(const std::string& s, size_t i, size_t& skip) {
  const auto at = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t b = at(i);
  // The caller advances by skip: a whole character's length, or 1 for ASCII and malformed bytes.
  // The return value is the length of the control at i, 0 for none; i must be below s.size().
  skip = 1;
  if (b < 0x80) return 0;
  // A well-formed UTF-8 character: its lead byte, then as many continuation bytes as it
  // announces (overlong forms and surrogates count as no character).
  size_t n = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
  if (n > 0 && i + n <= s.size()) {
    bool whole = true;
    for (size_t k = 1; k < n; ++k) whole = whole && (at(i + k) & 0xC0) == 0x80;
    if (whole && n == 3) {
      whole = !(b == 0xE0 && at(i + 1) < 0xA0) && !(b == 0xED && at(i + 1) >= 0xA0);
    }
    // F0 followed by less than 90 is overlong, and F4 followed by 90 or more lies beyond U+10FFFF.
    if (whole && n == 4) whole = !(b == 0xF0 && at(i + 1) < 0x90) && !(b == 0xF4 && at(i + 1) >= 0x90);
    if (whole) {
      skip = n;
      // U+0080..U+009F encode as C2 80..C2 9F. In E2 94 80 the 94 is only a continuation byte, and
      // skipping all three keeps it from being taken for a control.
      return b == 0xC2 && at(i + 1) <= 0x9F ? 2 : 0;
    }
  }
  // A stray byte 80..9F outside a well-formed character counts as a one-byte control.
  return b <= 0x9F ? 1 : 0;
}
