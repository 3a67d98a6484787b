#include "platform/door_input.h"

namespace {

constexpr uint8_t IAC = 255, SB = 250, SE = 240, WILL = 251, DONT = 254;

struct SEQKEY {
  const char* seq;  // after ESC
  int key;
};
constexpr SEQKEY SEQ_KEYS[] = {
    {"[A", KEY_UP},    {"[B", KEY_DOWN},  {"[C", KEY_RIGHT},       {"[D", KEY_LEFT},
    {"OA", KEY_UP},    {"OB", KEY_DOWN},  {"OC", KEY_RIGHT},       {"OD", KEY_LEFT},
    {"[20~", KEY_HOT_MORE}, {"[21~", KEY_HOT_LESS},
};

// Hands the held bytes over as separate keys, in the order they came.
void flush_seq(INPUTDECODER& d, std::vector<int>& keys) {
  for (int i = 0; i < d.SEQLEN; ++i) keys.push_back(d.SEQ[i]);
  d.SEQLEN = 0;
}

void finish_seq(INPUTDECODER& d, std::vector<int>& keys) {
  for (const SEQKEY& k : SEQ_KEYS) {
    int i = 0;
    while (k.seq[i] && i + 1 < d.SEQLEN && k.seq[i] == static_cast<char>(d.SEQ[i + 1])) ++i;
    // Both lengths must agree, so a longer or shorter sequence that merely shares a beginning does
    // not match. ESC [ A holds three bytes and matches with i at 2.
    if (!k.seq[i] && i + 1 == d.SEQLEN) {
      keys.push_back(k.key);
      break;
    }
  }
  d.SEQLEN = 0;  // unknown sequences are dropped
}

// Layer 3: one byte after telnet and line-end handling.
void key_byte(INPUTDECODER& d, uint8_t b, int64_t now, std::vector<int>& keys) {
  if (d.SEQLEN == 0) {
    if (b == 27) {
      d.SEQ[0] = 27;
      d.SEQLEN = 1;
      d.SEQSINCE = now;
    } else {
      keys.push_back(b);
    }
    return;
  }
  // Each further byte restarts the wait, so a slow link does not break up a sequence that is still
  // arriving.
  d.SEQSINCE = now;
  if (d.SEQLEN == 1) {
    if (b == '[' || b == 'O') {
      d.SEQ[d.SEQLEN++] = b;
      return;
    }
    keys.push_back(27);  // ESC and then an ordinary key
    d.SEQLEN = 0;
    // Nothing is held now, so this goes one level deep; a second ESC starts a new sequence.
    key_byte(d, b, now, keys);
    return;
  }
  const bool ss3 = d.SEQ[1] == 'O';
  // One slot stays free for the final byte, which is stored without a check of its own.
  if (!ss3 && b >= 0x20 && b <= 0x3F && d.SEQLEN < static_cast<int>(sizeof d.SEQ) - 1) {
    d.SEQ[d.SEQLEN++] = b;  // parameter or intermediate byte
    return;
  }
  if (b >= 0x40 && b <= 0x7E) {
    d.SEQ[d.SEQLEN++] = b;
    finish_seq(d, keys);
    return;
  }
  // not a sequence after all: hand over what was held, then this byte
  flush_seq(d, keys);
  key_byte(d, b, now, keys);
}

// Layer 2: line ends, NUL, DEL. A NUL leaves the line end as it was: CR NUL LF (a telnet
// client's CR NUL, then its LF) is one Enter.
void line_byte(INPUTDECODER& d, uint8_t b, int64_t now, std::vector<int>& keys) {
  if (b == 0) return;
  const bool aftercr = d.AFTERCR;
  d.AFTERCR = false;
  if (b == 10) {
    if (!aftercr) key_byte(d, 13, now, keys);
    return;
  }
  if (b == 13) d.AFTERCR = true;
  if (b == 127) b = 8;
  key_byte(d, b, now, keys);
}

}  // namespace

void input_init(INPUTDECODER& d, bool telnet) {
  d = INPUTDECODER{};
  d.TELNET = telnet;
}

void input_feed(INPUTDECODER& d, const uint8_t* p, size_t n, int64_t now_ms,
                std::vector<int>& keys) {
  for (size_t i = 0; i < n; ++i) {
    const uint8_t b = p[i];
    if (!d.TELNET) {
      line_byte(d, b, now_ms, keys);
      continue;
    }
    switch (d.TSTATE) {
      case 0:
        if (b == IAC) {
          d.TSTATE = 1;
        } else {
          line_byte(d, b, now_ms, keys);
        }
        break;
      case 1:
        if (b == IAC) {
          d.TSTATE = 0;
          // A doubled 255 is one data byte.
          line_byte(d, IAC, now_ms, keys);
        } else if (b == SB) {
          d.TSTATE = 3;
        } else if (b >= WILL && b <= DONT) {
          d.TSTATE = 2;
        } else {
          d.TSTATE = 0;  // a two-byte command (NOP, GA, AYT ...)
        }
        break;
      case 2:
        d.TSTATE = 0;  // the option byte
        break;
      case 3:
        if (b == IAC) d.TSTATE = 4;  // however long, nothing of it is a key
        break;
      case 4:
        // Only IAC SE closes the block; any other byte after IAC, a second IAC included, returns
        // to skipping.
        d.TSTATE = (b == SE) ? 0 : 3;
        break;
    }
  }
}

int input_wait_ms(const INPUTDECODER& d, int64_t now_ms) {
  // -1 means nothing is held and no deadline applies; 0 means the wait is over.
  if (d.SEQLEN == 0) return -1;
  const int64_t left = d.SEQSINCE + ESC_WAIT_MS - now_ms;
  return left <= 0 ? 0 : static_cast<int>(left);
}

void input_tick(INPUTDECODER& d, int64_t now_ms, std::vector<int>& keys) {
  if (d.SEQLEN > 0 && input_wait_ms(d, now_ms) == 0) flush_seq(d, keys);
}
