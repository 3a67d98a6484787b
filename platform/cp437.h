// The PC character set (code page 437) and its UTF-8 form.
//
// The game writes CP437 bytes with ANSI sequences among them. For a UTF-8 terminal the
// kit rewrites that stream with one rule, shared with the test harness:
//   NUL is dropped; BEL, BS, TAB, LF, FF, CR stay controls; ESC starts a sequence that
//   passes through unchanged; every other byte below 32, 127 and 128..255 becomes its
//   CP437 glyph (4 is U+2666, 219 U+2588, 220 U+2584, 223 U+2580).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Unicode code point of the glyph that byte b shows on a PC screen (0 gives U+0000).
uint32_t cp437_to_unicode(uint8_t b);

// The CP437 byte for code point cp, or -1 when the character set has no such glyph.
int unicode_to_cp437(uint32_t cp);

// Appends the UTF-8 form of cp to out.
void utf8_append(std::string& out, uint32_t cp);

// True for the bytes that stay controls in UTF-8 output (7, 8, 9, 10, 12, 13).
bool cp437_is_control(uint8_t b);

// Streaming CP437 + ANSI to UTF-8 rewriter. A sequence may be split across calls.
struct UTF8ENCODER {
  int STATE = 0;  // 0 text, 1 after ESC, 2 inside ESC [
};
void utf8_encode(UTF8ENCODER& e, const uint8_t* p, size_t n, std::string& out);
std::string utf8_from_cp437(const std::string& s);  // one-shot, fresh encoder

// C1 control characters in text of unknown encoding (a caller's name, a log line): the
// bytes 0x80..0x9F that are no part of a well-formed UTF-8 character, and the UTF-8 form of
// U+0080..U+009F (C2 80 .. C2 9F). An 8-bit terminal takes either for a control (9B is
// CSI, 9D starts a title), while the other UTF-8 characters and CP437 letters above 0x9F
// pass. The length of the C1 control at s[i] (1 or 2), or 0 when there is none; skip, the
// length of the character there otherwise (a whole UTF-8 character, else 1).
size_t c1_control_at(const std::string& s, size_t i, size_t& skip);
