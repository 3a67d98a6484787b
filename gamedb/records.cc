// Keys of the record layouts in gamedb/records.h (encode and decode come from each
// record's field list there).
#include "gamedb/records.h"

// ---- keys

TAKEYSTR key_of_bytes(std::initializer_list<uint8_t> chars) {
  TAKEYSTR k;
  for (uint8_t c : chars) {
    // Characters beyond MAXKEYLEN are dropped without notice.
    if (k.LEN < MAXKEYLEN) k.CH[k.LEN++] = c;
  }
  return k;
}

TAKEYSTR master_key() { return key_of_bytes({' ', ' '}); }
TAKEYSTR game_key(int g, int p) { return key_of_bytes({KEYCH(g), KEYCH(p)}); }
// Gives the same bytes as game_key for equal numbers; only the index searched tells a player from
// a railroad.
TAKEYSTR rr_key(int g, int r) { return key_of_bytes({KEYCH(g), KEYCH(r)}); }
TAKEYSTR train_key(int g, int p, int t) { return key_of_bytes({KEYCH(g), KEYCH(p), KEYCH(t)}); }
TAKEYSTR table_key(char kind, int n) {
  return key_of_bytes({static_cast<uint8_t>(kind), KEYCH(n)});
}
// Game 10, seller 1, slot 2 gives the character codes 42, 33, 34.
TAKEYSTR market_key(int g, int p, int n) { return key_of_bytes({KEYCH(g), KEYCH(p), KEYCH(n)}); }
TAKEYSTR mail_key(int g, int to, int from, int line) {
  return key_of_bytes({KEYCH(g), KEYCH(to), KEYCH(from), KEYCH(line)});
}
TAKEYSTR track_key(int x, int y, int s) { return key_of_bytes({' ', KEYCH(x), KEYCH(y), KEYCH(s)}); }
TAKEYSTR track_owner_key(int r) { return key_of_bytes({' ', KEYCH(r)}); }

std::string key_text(const TAKEYSTR& k) {
  // Limits the length so that a larger LEN cannot read past CH.
  int n = k.LEN < MAXKEYLEN ? k.LEN : MAXKEYLEN;
  return std::string(reinterpret_cast<const char*>(k.CH), n);
}

// Bytes past the length do not count.
bool key_equal(const TAKEYSTR& a, const TAKEYSTR& b) { return key_text(a) == key_text(b); }
