// The door kit's input decoder: raw bytes from the caller's side in, keys out.
//
// Three layers, in this order:
//   1. Telnet (socket transport only): IAC commands, IAC WILL/WONT/DO/DONT option and
//      IAC SB ... IAC SE are removed; IAC IAC is one 255 byte. A subnegotiation is
//      dropped whole up to its IAC SE, however long.
//   2. Line ends: CR LF and CR NUL arrive as one CR; a lone LF is CR as well; other NUL
//      bytes are ignored. DEL (127), what most terminals send for Backspace, is 8.
//   3. Escape sequences: cursor keys (ESC [ A..D, ESC O A..D) become up 5, down 24,
//      right 4, left 19; F9 / F10 (ESC [ 20 ~ / ESC [ 21 ~) become KEY_HOT_MORE and
//      KEY_HOT_LESS (the local operator's time keys); other sequences are dropped. An ESC
//      followed by anything else is the Escape key and then that byte. An ESC (or a
//      started sequence) with nothing after it for ESC_WAIT_MS is the Escape key (and
//      the bytes of the cut sequence after it).
// Pure: no I/O and no clock of its own; times are passed in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline constexpr int KEY_UP = 5;
inline constexpr int KEY_DOWN = 24;
inline constexpr int KEY_RIGHT = 4;
inline constexpr int KEY_LEFT = 19;
inline constexpr int KEY_HOT_MORE = 0x101;
inline constexpr int KEY_HOT_LESS = 0x102;
inline constexpr int ESC_WAIT_MS = 150;

struct INPUTDECODER {
  bool TELNET = false;
  int TSTATE = 0;        // telnet: 0 data, 1 after IAC, 2 option byte, 3 in SB, 4 IAC in SB
  bool AFTERCR = false;  // the last byte was CR
  uint8_t SEQ[16] = {0}; // a pending escape sequence, SEQ[0] = ESC
  int SEQLEN = 0;
  int64_t SEQSINCE = 0;  // when its last byte arrived
};

void input_init(INPUTDECODER& d, bool telnet);
// Feeds n bytes received at now_ms; appends the finished keys to keys.
void input_feed(INPUTDECODER& d, const uint8_t* p, size_t n, int64_t now_ms, std::vector<int>& keys);
// Milliseconds until a pending ESC becomes the Escape key (0 when due), -1 when none.
int input_wait_ms(const INPUTDECODER& d, int64_t now_ms);
// Delivers a pending ESC whose wait is over.
void input_tick(INPUTDECODER& d, int64_t now_ms, std::vector<int>& keys);
