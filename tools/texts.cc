// The installation's texts. The sources in data/texts/ are UTF-8 so that they
// read well in an editor; the files installed for the door are CP437, the
// character set the game and its callers' terminals use.
#include "tools/texts.h"

#include "platform/ansi.h"
#include "platform/cp437.h"
#include "platform/dosname.h"
#include "platform/fileio.h"
#include "platform/textfile.h"
#include "store/sysio.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

namespace {

// Decodes one UTF-8 character at s[i], advancing i; false when malformed.
bool next_utf8(std::string_view s, size_t& i, char32_t& u) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int extra;
  if (c < 0x80) {
    u = c;
    ++i;
    return true;
  } else if ((c >> 5) == 6) {
    extra = 1;
  } else if ((c >> 4) == 14) {
    extra = 2;
  } else if ((c >> 3) == 30) {
    extra = 3;
  } else {
    return false;
  }
  if (i + extra >= s.size()) return false;
  u = c & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return false;
    u = (u << 6) | (d & 0x3F);
  }
  static const char32_t least[4] = {0, 0x80, 0x800, 0x10000};
  if (u < least[extra] || u > 0x10FFFF || (u >= 0xD800 && u <= 0xDFFF)) return false;
  i += extra + 1;
  return true;
}

// A CP437 byte that every terminal shows as its glyph. NUL, ESC and the
// bytes the kit keeps as controls (BEL, BS, TAB, LF, FF, CR) are not:
// "◘" is byte 8, a backspace on the caller's screen.
bool text_glyph_ok(unsigned char b) { return b != 0 && b != 27 && !cp437_is_control(b); }

// A source text, read as every text file is (platform/textfile.h); false with a line on
// standard error naming the file and the cause.
bool read_file(const std::string& path, std::string& out) {
  const TEXTREAD r = read_text_file(path, TEXT_LIMIT_LARGE, out);
  if (r.STATUS == TEXT_OK) return true;
  std::fprintf(stderr, "velsetup: cannot read %s: %s\n", path.c_str(),
               text_problem(r, TEXT_LIMIT_LARGE).c_str());
  return false;
}

// Writes data to path through a temporary name and a rename, so a reader never sees half
// a file; created 0660 at most, whatever the umask.
bool write_file(const std::string& path, const std::string& data) {
  atomic_file af;
  if (!atomic_open(af, path)) {
    std::fprintf(stderr, "velsetup: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  if (!atomic_write(af, data.data(), data.size()) || !atomic_commit(af)) {
    std::fprintf(stderr, "velsetup: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

std::vector<std::string> split_name(std::string_view name) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : name) {
    if (c == '/' || c == '\\') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

// The host path of name below base, matched ignoring case; false (reported)
// when a component exists in two spellings.
bool resolve(const std::string& base, std::string_view name, std::string& path) {
  std::string error;
  std::string dosname = (base.empty() ? std::string(".") : base) + "/" + std::string(name);
  if (!dos_resolve(dosname, path, error)) {
    std::fprintf(stderr, "velsetup: %s\n", error.c_str());
    return false;
  }
  return true;
}

bool exists(const std::string& path) {
  struct stat st;
  return sys_lstat(path.c_str(), &st) == 0;
}

bool is_dir(const std::string& path) {
  struct stat st;
  return sys_stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates root and every directory of name below it that is missing, reusing
// existing ones whatever the case of their names; path receives the host path.
bool ensure_dir(const std::string& root, std::string_view name, std::string& path) {
  std::string acc;
  for (size_t i = 0; i <= root.size(); ++i) {
    if ((i == root.size() || root[i] == '/') && !acc.empty() && !is_dir(acc) &&
        sys_mkdir(acc.c_str(), 0770) != 0 && errno != EEXIST) {
      std::fprintf(stderr, "velsetup: cannot create %s: %s\n", acc.c_str(), std::strerror(errno));
      return false;
    }
    if (i < root.size()) acc += root[i];
  }
  path = root.empty() ? std::string(".") : root;
  for (const std::string& part : split_name(name)) {
    std::string next;
    if (!resolve(path, part, next)) return false;
    if (!is_dir(next) && sys_mkdir(next.c_str(), 0770) != 0 && errno != EEXIST) {
      std::fprintf(stderr, "velsetup: cannot create %s: %s\n", next.c_str(), std::strerror(errno));
      return false;
    }
    path = next;
  }
  return true;
}

// One installed text: its source in srcdir, its name below the root, and
// whether it is the intro screen (built from markup) or a plain text.
struct text_file {
  const char* source;
  const char* target;
  bool intro;
};

const text_file installed_texts[] = {
    {"help0.txt", "VEL/Help/help0.txt", false},
    {"help1.txt", "VEL/Help/help1.txt", false},
    {"help2.txt", "VEL/Help/help2.txt", false},
    {"help3.txt", "VEL/Help/help3.txt", false},
    {"Menu1.txt", "VEL/Menu/Menu1.txt", false},
    {"intro.txt", "vel/menu/train.ans", true},
};

// The game shows only this much of the intro file.
constexpr size_t intro_limit = 15 * 255;

}  // namespace

bool text_to_cp437(std::string_view in, std::string& out, std::string& error) {
  out.clear();
  int line = 1;
  size_t i = 0;
  while (i < in.size()) {
    char32_t u;
    size_t start = i;
    if (!next_utf8(in, i, u)) {
      error = "line " + std::to_string(line) + ": malformed UTF-8";
      return false;
    }
    if (u == '\n') {
      ++line;
      out += '\n';
      continue;
    }
    if (u < 32 || u == 127) {
      error = "line " + std::to_string(line) + ": control character " + std::to_string(u);
      return false;
    }
    int b = unicode_to_cp437(u);
    if (b >= 0 && !text_glyph_ok(static_cast<unsigned char>(b))) {
      error = "line " + std::to_string(line) + ": " + std::string(in.substr(start, i - start)) +
              " is a control byte (" + std::to_string(b) + ") on the caller's terminal";
      return false;
    }
    if (b < 0) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(u));
      error = "line " + std::to_string(line) + ": " + hex + " is not in CP437";
      return false;
    }
    out += static_cast<char>(b);
  }
  return true;
}

bool build_intro(std::string_view source, std::string& out, std::string& error) {
  struct cell {
    unsigned char ch;
    int fg, bg;
  };
  out = "\x1b[H";
  int fg = 7, bg = 0;           // what the terminal has: the game clears in 7 on 0
  int want_fg = 7, want_bg = 0;  // what the markup asks for
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < source.size()) {
    size_t end = source.find('\n', start);
    if (end == std::string_view::npos) end = source.size();
    std::string_view l = source.substr(start, end - start);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    lines.push_back(l);
    start = end + 1;
  }
  if (lines.size() > 23) {
    error = "the intro has " + std::to_string(lines.size()) + " rows; the screen has room for 23";
    return false;
  }
  for (size_t row = 0; row < lines.size(); ++row) {
    std::string_view l = lines[row];
    std::string where = "line " + std::to_string(row + 1) + ": ";
    std::vector<cell> cells;
    size_t i = 0;
    while (i < l.size()) {
      if (l[i] == '{' && i + 1 < l.size() && l[i + 1] == '{') {
        cells.push_back({'{', want_fg, want_bg});
        i += 2;
        continue;
      }
      if (l[i] == '{') {
        size_t close = l.find('}', i);
        if (close == std::string_view::npos) {
          error = where + "unclosed colour mark";
          return false;
        }
        std::string mark(l.substr(i + 1, close - i - 1));
        int f = -1, b = -1;
        char extra = 0;
        int n = std::sscanf(mark.c_str(), "%d/%d%c", &f, &b, &extra);
        bool good = (n == 1 && mark.find('/') == std::string::npos) || n == 2;
        if (!good || f < 0 || f > 15 || (n == 2 && (b < 0 || b > 7))) {
          error = where + "bad colour mark {" + mark + "}";
          return false;
        }
        want_fg = f;
        if (n == 2) want_bg = b;
        i = close + 1;
        continue;
      }
      char32_t u;
      if (!next_utf8(l, i, u)) {
        error = where + "malformed UTF-8";
        return false;
      }
      int b = unicode_to_cp437(u);
      if (b < 0 || u < 32 || !text_glyph_ok(static_cast<unsigned char>(b))) {
        error = where + "character not allowed in the intro";
        return false;
      }
      cells.push_back({static_cast<unsigned char>(b), want_fg, want_bg});
    }
    // Blanks on black at the end of a row are already on the cleared screen.
    while (!cells.empty() && cells.back().ch == ' ' && cells.back().bg == 0) cells.pop_back();
    if (cells.size() > 79) {
      error = where + "row is " + std::to_string(cells.size()) + " columns wide; at most 79 fit";
      return false;
    }
    for (size_t c = 0; c < cells.size();) {
      const cell& x = cells[c];
      if (x.ch == ' ' && x.bg == 0) {
        size_t run = c;
        while (run < cells.size() && cells[run].ch == ' ' && cells[run].bg == 0) ++run;
        size_t n = run - c;
        std::string skip = "\x1b[" + std::to_string(n) + "C";
        if (n > 1 && skip.size() < n) {
          out += skip;
          c = run;
          continue;
        }
      }
      // A blank needs only its background.
      int f = (x.ch == ' ') ? fg : x.fg;
      ansi_color_change(out, true, fg, bg, f, x.bg);
      fg = f;
      bg = x.bg;
      out += static_cast<char>(x.ch);
      ++c;
    }
    if (row + 1 < lines.size()) out += "\r\n";
  }
  ansi_color_change(out, true, fg, bg, 7, 0);
  return true;
}

bool velsetup_write_texts(const char* root, const char* srcdir) {
  std::string r = root ? root : "";
  std::string src = srcdir ? srcdir : "";
  std::string dir;
  if (!ensure_dir(r, "VEL/Help", dir) || !ensure_dir(r, "VEL/Menu", dir)) return false;
  bool ok = true;
  for (const text_file& t : installed_texts) {
    std::string from = src + "/" + t.source;
    std::string text, data, error;
    if (!read_file(from, text)) {
      ok = false;
      continue;
    }
    if (t.intro) {
      if (!build_intro(text, data, error)) {
        std::fprintf(stderr, "velsetup: %s: %s\n", from.c_str(), error.c_str());
        ok = false;
        continue;
      }
      if (data.size() > intro_limit) {
        std::fprintf(stderr, "velsetup: %s: the intro screen takes %zu bytes; the door shows %zu\n",
                     from.c_str(), data.size(), intro_limit);
        ok = false;
        continue;
      }
    } else {
      // Lines end in LF; the last one too.
      std::string lf;
      for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        lf += text[i];
      }
      if (!lf.empty() && lf.back() != '\n') lf += '\n';
      if (!text_to_cp437(lf, data, error)) {
        std::fprintf(stderr, "velsetup: %s: %s\n", from.c_str(), error.c_str());
        ok = false;
        continue;
      }
    }
    std::string to;
    if (!resolve(r, t.target, to)) {
      ok = false;
      continue;
    }
    ok = write_file(to, data) && ok;
  }
  // The kit's configuration belongs to the sysop once written.
  std::string ctl;
  if (!resolve(r, "VEL.CTL", ctl)) return false;
  if (exists(ctl)) {
    std::fprintf(stderr, "velsetup: keeping the existing %s\n", ctl.c_str());
  } else {
    std::string text;
    if (!read_file(src + "/VEL.CTL", text)) return false;
    ok = write_file(ctl, text) && ok;
  }
  return ok;
}
