#include "platform/ansi.h"

namespace {

constexpr int DIGITS[8] = {0, 4, 2, 6, 1, 5, 3, 7};

struct PARTS {
  const char* p[5];
  int n = 0;
  void add(const char* s) { p[n++] = s; }
  int length() const {
    int len = 3 + (n - 1);  // ESC [ ... m and the separators
    for (int i = 0; i < n; ++i) {
      for (const char* c = p[i]; *c; ++c) ++len;
    }
    return len;
  }
};

constexpr const char* FG[8] = {"30", "31", "32", "33", "34", "35", "36", "37"};
constexpr const char* BG[8] = {"40", "41", "42", "43", "44", "45", "46", "47"};

// The full form: reset, then whatever differs from 7 on 0.
PARTS full_form(int fore, int back) {
  PARTS r;
  r.add("0");
  if (fore & 8) r.add("1");
  if (fore & 16) r.add("5");
  if ((fore & 7) != 7) r.add(FG[DIGITS[fore & 7]]);
  if ((back & 7) != 0) r.add(BG[DIGITS[back & 7]]);
  return r;
}

// Only what changes, when nothing is to be turned off: terminals of the ANSI.SYS kind know
// no code that turns bold or blink off (22, 25), so that takes the full form.
PARTS diff_form(int ff, int fb, int tf, int tb) {
  PARTS r;
  if ((ff & 8) && !(tf & 8)) return r;
  if ((ff & 16) && !(tf & 16)) return r;
  if ((ff & 8) != (tf & 8)) r.add("1");
  if ((ff & 16) != (tf & 16)) r.add("5");
  if ((ff & 7) != (tf & 7)) r.add(FG[DIGITS[tf & 7]]);
  if ((fb & 7) != (tb & 7)) r.add(BG[DIGITS[tb & 7]]);
  return r;
}

// The chosen parts; n == 0 means nothing to send.
PARTS choose(bool known, int ff, int fb, int tf, int tb) {
  if (!known) return full_form(tf, tb);
  if ((ff & 31) == (tf & 31) && (fb & 7) == (tb & 7)) return PARTS{};
  PARTS d = diff_form(ff, fb, tf, tb);
  PARTS f = full_form(tf, tb);
  return d.n == 0 || f.length() < d.length() ? f : d;
}

}  // namespace

int ansi_color_digit(int c) { return DIGITS[c & 7]; }

void ansi_color_change(std::string& out, bool known, int from_fore, int from_back, int to_fore,
                       int to_back) {
  PARTS p = choose(known, from_fore, from_back, to_fore, to_back);
  if (p.n == 0) return;
  out += "\x1b[";
  for (int i = 0; i < p.n; ++i) {
    if (i) out += ';';
    out += p.p[i];
  }
  out += 'm';
}

int ansi_color_change_length(bool known, int from_fore, int from_back, int to_fore, int to_back) {
  PARTS p = choose(known, from_fore, from_back, to_fore, to_back);
  return p.n == 0 ? 0 : p.length();
}
