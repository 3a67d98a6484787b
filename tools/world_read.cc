// Reading the world sources (data/world/README describes the formats) and placing cities
// and route points on the grid.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>

#include "platform/textfile.h"
#include "tools/world.h"

namespace {

struct terrain_char {
  char ch;
  int digit;
};

// The terrain characters of terrain.txt and the digit each stands for.
constexpr terrain_char TERRAIN_CHARS[] = {
    {'~', 0},   // water
    {'.', 1},   // open land
    {'^', 3},   // mountains
    {';', 4},   // shore: mountains above, water below
    {',', 7},   // shore: land above, water below
    {'\'', 8},  // shore: water above, land below
};

constexpr double LON_WEST = -126.0, LAT_NORTH = 52.0;
constexpr double LON_PER_COL = 0.5345, LAT_PER_ROW = 0.8485;

// The cast to unsigned char is needed because std::isspace is undefined for a negative char, which
// a byte above 127 can be.
std::string trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) a++;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) b--;
  return s.substr(a, b - a);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// N separators give N + 1 trimmed pieces, empty ones included, so "5|X|1|" has four fields and the
// field counts checked below hold even when the last field is blank. An empty string gives one
// empty piece, not none; callers with optional lists test for that first.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      out.push_back(trim(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(trim(cur));
  return out;
}

// The whole string must be a number: "12x" fails because strtol stops at the "x". A number too
// large for long is clamped by strtol to its limit, which the range test then rejects. v is left
// alone on failure.
bool parse_int(const std::string& s, int& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  long x = std::strtol(s.c_str(), &end, 10);
  if (*end != 0 || x < -100000 || x > 100000) return false;
  v = static_cast<int>(x);
  return true;
}

// Unlike parse_int this may write v and still return false, so callers must drop the value then.
// The isfinite test turns away "inf", "nan" and overflows such as "1e999", which strtod accepts.
bool parse_double(const std::string& s, double& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  v = std::strtod(s.c_str(), &end);
  return *end == 0 && std::isfinite(v);
}

// The lines of a source file without comments ("#" to the end of the line) and blank
// lines, each with its line number.
struct source_line {
  int number;
  std::string text;
};

// With keep_hash only lines that begin with "#" are dropped and the rest stay whole. Numbers count
// the dropped lines too, so a fault points at the line an editor shows. The text is kept untrimmed
// because terrain rows are measured by length. False means the file could not be read; an empty
// file gives true and no lines.
bool read_lines(const std::string& path, std::vector<source_line>& lines, bool keep_hash,
                std::vector<std::string>& errors) {
  std::string text;
  const TEXTREAD r = read_text_file(path, TEXT_LIMIT_LARGE, text);
  if (r.STATUS != TEXT_OK) {
    errors.push_back(path + ": cannot be read: " + text_problem(r, TEXT_LIMIT_LARGE));
    return false;
  }
  std::istringstream in(text);
  std::string s;
  int n = 0;
  while (std::getline(in, s)) {
    n++;
    // A file with CR LF line ends would otherwise carry one extra character per row, and terrain
    // rows would have the wrong width.
    if (!s.empty() && s.back() == '\r') s.pop_back();
    if (!keep_hash) {
      size_t h = s.find('#');
      if (h != std::string::npos) s.erase(h);
    } else if (!s.empty() && s[0] == '#') {
      // A "#" further along a terrain row is left in, so read_terrain reports it with its column
      // and the row is not silently shortened.
      continue;
    }
    if (trim(s).empty()) continue;
    lines.push_back({n, s});
  }
  return true;
}

// Holds what the reading steps share. The three references belong to the caller of world_read. The
// name maps are filled by read_products and read_cities, so a step that looks names up must run
// after the one that fills its map.
struct reader {
  const std::string& dir;
  world_sources& w;
  std::vector<std::string>& errors;
  std::map<std::string, int> city_by_name;     // lower-case name -> number
  std::map<std::string, int> product_by_name;  // lower-case name -> number

  void fault(const std::string& file, int line, const std::string& text) {
    errors.push_back(file + ":" + std::to_string(line) + ": " + text);
  }

  // The number a name stands for in by_name (in any case); 0 and a fault naming it as an
  // unknown `what` when it stands for none.
  int named(const std::map<std::string, int>& by_name, const std::string& name,
            const std::string& file, int line, const char* what) {
    auto it = by_name.find(lower(name));
    if (it != by_name.end()) return it->second;
    fault(file, line, std::string("unknown ") + what + " '" + name + "'");
    return 0;
  }

  // Once the file has been read, w.terrain holds WROWS rows of WCOLS characters each, whatever the
  // faults found, so later indexing stays inside the grid.
  void read_terrain() {
    std::vector<source_line> lines;
    if (!read_lines(dir + "/terrain.txt", lines, true, errors)) return;
    if (lines.size() != WROWS) {
      fault("terrain.txt", lines.empty() ? 0 : lines.back().number,
            "has " + std::to_string(lines.size()) + " rows, the map has " +
                std::to_string(WROWS));
    }
    for (size_t r = 0; r < lines.size() && r < WROWS; r++) {
      const std::string& t = lines[r].text;
      if (t.size() != WCOLS) {
        fault("terrain.txt", lines[r].number,
              "row has " + std::to_string(t.size()) + " cells, the map has " +
                  std::to_string(WCOLS));
      }
      for (size_t c = 0; c < t.size(); c++) {
        if (terrain_digit(t[c]) < 0) {
          fault("terrain.txt", lines[r].number,
                std::string("column ") + std::to_string(c + 1) + ": '" + t[c] +
                    "' is not a terrain character");
          // One fault per row is enough; a shifted or garbled row would otherwise report nearly
          // each cell.
          break;
        }
      }
      w.terrain[r] = t;
      // Cuts a long row and fills a short one with water.
      w.terrain[r].resize(WCOLS, '~');
    }
    for (size_t r = lines.size(); r < WROWS; r++) w.terrain[r] = std::string(WCOLS, '~');
  }

  // Must run before read_cities, which looks product names up. A line with the wrong shape or
  // number is skipped, but one with a bad name or value is still stored, so that cities naming the
  // product do not raise further "unknown product" faults.
  void read_products() {
    std::vector<source_line> lines;
    if (!read_lines(dir + "/products.txt", lines, false, errors)) return;
    for (const source_line& l : lines) {
      std::vector<std::string> f = split(l.text, '|');
      world_product p;
      p.line = l.number;
      if (f.size() != 4 || !parse_int(f[0], p.number) || !parse_int(f[2], p.value)) {
        fault("products.txt", l.number, "expected: number | name | value | destinations");
        continue;
      }
      p.name = f[1];
      if (p.number < 1 || p.number > NPRODUCTS) {
        fault("products.txt", l.number, "product number outside 1.." + std::to_string(NPRODUCTS));
        continue;
      }
      if (p.name.empty() || p.name.size() > 36) fault("products.txt", l.number, "name must have 1..36 characters");
      if (p.value < 1 || p.value > 255) fault("products.txt", l.number, "value outside 1..255");
      if (product_by_name.count(lower(p.name))) fault("products.txt", l.number, "name used twice");
      // When a name is used twice the later number takes the name over; the fault above already
      // makes the run fail.
      product_by_name[lower(p.name)] = p.number;
      w.products.push_back(p);
      // destinations are resolved once the cities are known
      pending_dests[p.number] = f[3].empty() ? std::vector<std::string>{} : split(f[3], ',');
    }
    sort_and_complete(w.products, NPRODUCTS, 1, "products.txt", "product");
  }
  // Products name cities and cities name products, so neither file can be resolved completely on
  // its own. The destination names wait here until read_cities has filled city_by_name.
  std::map<int, std::vector<std::string>> pending_dests;  // product number -> city names

  // Sorts by number, then reports repeats and gaps in first..first + count - 1. With count 3 and
  // first 1, the numbers 3, 1, 3 give "3 given twice" and "2 is missing". The sort is stable, so
  // the repeat is reported at the line that comes later in the file. T needs the members number
  // and line.
  template <class T>
  void sort_and_complete(std::vector<T>& v, int count, int first, const char* file,
                         const char* what) {
    std::stable_sort(v.begin(), v.end(), [](const T& a, const T& b) { return a.number < b.number; });
    for (size_t i = 1; i < v.size(); i++) {
      if (v[i].number == v[i - 1].number) {
        fault(file, v[i].line, std::string(what) + " " + std::to_string(v[i].number) + " given twice");
      }
    }
    for (int n = first; n < first + count; n++) {
      bool found = std::any_of(v.begin(), v.end(), [n](const T& x) { return x.number == n; });
      if (!found) fault(file, 0, std::string(what) + " " + std::to_string(n) + " is missing");
    }
  }

  // Needs product_by_name from read_products. The cell of each city is set later, by place.
  void read_cities() {
    std::vector<source_line> lines;
    if (!read_lines(dir + "/cities.txt", lines, false, errors)) return;
    for (const source_line& l : lines) {
      std::vector<std::string> f = split(l.text, '|');
      world_city c;
      c.line = l.number;
      if (f.size() != 5 || !parse_int(f[0], c.number) || !parse_double(f[2], c.lat) ||
          !parse_double(f[3], c.lon)) {
        fault("cities.txt", l.number, "expected: number | name | latitude | longitude | products");
        continue;
      }
      c.name = f[1];
      if (c.number < FIRSTCITY || c.number > LASTCITY) {
        fault("cities.txt", l.number, "city number outside 101..173");
        continue;
      }
      if (c.name.empty() || c.name.size() > 36) fault("cities.txt", l.number, "name must have 1..36 characters");
      if (city_by_name.count(lower(c.name))) fault("cities.txt", l.number, "name used twice");
      city_by_name[lower(c.name)] = c.number;
      // Without this test an empty list would be split into one empty name and reported as an
      // unknown product.
      if (!f[4].empty()) {
        // named returns 0 after recording its fault, so an unknown product is left out and the
        // rest of the list is still checked.
        for (const std::string& pn : split(f[4], ','))
          if (int n = named(product_by_name, pn, "cities.txt", l.number, "product"))
            c.products.push_back(n);
      }
      if (c.products.size() > 4) fault("cities.txt", l.number, "more than four products");
      w.cities.push_back(c);
    }
    sort_and_complete(w.cities, LASTCITY - FIRSTCITY + 1, FIRSTCITY, "cities.txt", "city");
  }

  // Second half of read_products, run when both files are in. "any" is tested before the city
  // names and becomes destination 0, a number named also uses for "not found" and thus never for a
  // city.
  void resolve_destinations() {
    for (world_product& p : w.products) {
      for (const std::string& d : pending_dests[p.number]) {
        if (lower(d) == "any") {
          p.dests.push_back(0);
          continue;
        }
        if (int c = named(city_by_name, d, "products.txt", p.line, "destination"))
          p.dests.push_back(c);
      }
      if (p.dests.size() > 5) fault("products.txt", p.line, "more than five destinations");
    }
  }

  void read_railroads() {
    std::vector<source_line> lines;
    if (!read_lines(dir + "/railroads.txt", lines, false, errors)) return;
    for (const source_line& l : lines) {
      std::vector<std::string> f = split(l.text, '|');
      world_railroad r;
      r.line = l.number;
      if (f.size() != 6 || !parse_int(f[0], r.number) || !parse_int(f[3], r.v1) ||
          !parse_int(f[4], r.v2) || !parse_int(f[5], r.zone)) {
        fault("railroads.txt", l.number,
              "expected: number | abbreviation | name | price part 1 | price part 2 | zone");
        continue;
      }
      r.abbr = f[1];
      r.name = f[2];
      if (r.number < 1 || r.number > NRAILROADS) {
        fault("railroads.txt", l.number, "railroad number outside 1..32");
        continue;
      }
      if (r.abbr.empty() || r.abbr.size() > 4) fault("railroads.txt", l.number, "abbreviation must have 1..4 characters");
      // The abbreviation must lead back to its own railroad through abbrev_number; being unique in
      // the file is not enough.
      if (abbrev_number(r.abbr) != r.number) {
        fault("railroads.txt", l.number,
              "abbreviation '" + r.abbr + "' selects railroad " +
                  std::to_string(abbrev_number(r.abbr)) + ", not " + std::to_string(r.number));
      }
      if (r.name.empty() || r.name.size() > 36) fault("railroads.txt", l.number, "name must have 1..36 characters");
      if (r.v1 < 0 || r.v1 > 255 || r.v2 < 0 || r.v2 > 255) fault("railroads.txt", l.number, "price parts outside 0..255");
      if (r.zone < 1 || r.zone > 6) fault("railroads.txt", l.number, "zone outside 1..6");
      w.railroads.push_back(r);
    }
    sort_and_complete(w.railroads, NRAILROADS, 1, "railroads.txt", "railroad");
  }

  // Reads a city name or a waypoint; in the result city 0 means a waypoint. In "@41.5,-87.25 Lake
  // Bend" the comma is at 5 and the next space at 12, so the latitude is the 4 characters from 1,
  // the longitude the 6 from 6, and the label the rest. False means a fault was recorded.
  bool parse_point(const std::string& text, world_point& p, int line) {
    std::string t = trim(text);
    if (!t.empty() && t[0] == '@') {
      // @latitude,longitude label
      size_t comma = t.find(',');
      // The search starts at the comma, so a blank before it is allowed. A blank directly after it
      // ends the longitude at once, and the empty text is reported as a fault.
      size_t space = t.find(' ', comma == std::string::npos ? 0 : comma);
      std::string lat = comma == std::string::npos ? "" : t.substr(1, comma - 1);
      std::string lon = comma == std::string::npos ? "" : t.substr(comma + 1, space == std::string::npos ? std::string::npos : space - comma - 1);
      if (!parse_double(trim(lat), p.lat) || !parse_double(trim(lon), p.lon)) {
        fault("routes.txt", line, "waypoint '" + t + "': expected @latitude,longitude");
        return false;
      }
      p.label = space == std::string::npos ? "" : trim(t.substr(space));
      return true;
    }
    p.city = named(city_by_name, t, "routes.txt", line, "city");
    if (p.city == 0) return false;
    p.label = t;
    return true;
  }

  // Needs city_by_name and the railroads already read. Each joined line adds one leg to its
  // railroad, in file order.
  void read_routes() {
    std::vector<source_line> lines;
    if (!read_lines(dir + "/routes.txt", lines, false, errors)) return;
    // join continuation lines (a line ending in ">")
    std::vector<source_line> joined;
    for (size_t i = 0; i < lines.size(); i++) {
      source_line l = lines[i];
      // The ">" stays in the text as the separator: "1: A > B >" followed by "C" becomes "1: A > B
      // > C". The joined text is tested again, so a route can run over many lines, and it keeps
      // the number of its first line. A ">" on the last line has nothing to join and leaves an
      // empty last point.
      while (!trim(l.text).empty() && trim(l.text).back() == '>' && i + 1 < lines.size()) {
        l.text = trim(l.text) + " " + trim(lines[++i].text);
      }
      joined.push_back(l);
    }
    for (const source_line& l : joined) {
      size_t colon = l.text.find(':');
      int n = 0;
      if (colon == std::string::npos || !parse_int(trim(l.text.substr(0, colon)), n)) {
        fault("routes.txt", l.number, "expected: railroad number: point > point > ...");
        continue;
      }
      // The pointer into w.railroads stays valid because nothing is added to that vector here.
      world_railroad* rr = nullptr;
      for (world_railroad& r : w.railroads) {
        if (r.number == n) rr = &r;
      }
      if (!rr) {
        fault("routes.txt", l.number, "railroad " + std::to_string(n) + " is not in railroads.txt");
        continue;
      }
      std::vector<world_point> leg;
      // Parsing goes on after a bad point so that the others are checked too; the leg is then
      // dropped as a whole.
      bool ok = true;
      for (const std::string& ps : split(l.text.substr(colon + 1), '>')) {
        world_point p;
        if (!parse_point(ps, p, l.number)) {
          ok = false;
          continue;
        }
        leg.push_back(p);
      }
      if (!ok) continue;
      if (leg.size() < 2) {
        fault("routes.txt", l.number, "a route needs at least two points");
        continue;
      }
      if (leg.back().city == 0) fault("routes.txt", l.number, "a route must end in a city");
      // Later legs may begin at a waypoint, so the order of a railroad's lines in the file
      // matters.
      if (rr->legs.empty() && leg.front().city == 0) {
        fault("routes.txt", l.number, "the first route of a railroad must begin in a city");
      }
      rr->legs.push_back(leg);
    }
    for (const world_railroad& r : w.railroads) {
      if (r.legs.empty()) fault("routes.txt", 0, "railroad " + std::to_string(r.number) + " has no route");
    }
  }

  // Columns and rows count from 1 while the strings count from 0. There is no range check; col
  // must be 1..WCOLS and row 1..WROWS.
  int digit_at(int col, int row) const {
    return terrain_digit(w.terrain[row - 1][col - 1]);
  }

  // The nearest cell (distance with a row counting two columns) that ok accepts; ties go
  // to the northern, then the western cell.
  template <class F>
  bool nearest(int col, int row, F ok, int& outc, int& outr) const {
    // -1 means that no cell has been accepted yet.
    long best = -1;
    for (int r = 1; r <= WROWS; r++) {
      // The outermost columns are never offered, which matches the bounds place tests before it
      // calls ok.
      for (int c = 2; c <= WCOLS - 1; c++) {
        if (!ok(c, r)) continue;
        // From column 10, row 10, the cell two columns east and the cell one row south both get 4.
        // The scan runs north to south and west to east and replaces only on a smaller distance,
        // so the eastern cell, met first, wins.
        long d = 4L * (r - row) * (r - row) + 1L * (c - col) * (c - col);
        if (best < 0 || d < best) {
          best = d;
          outc = c;
          outr = r;
        }
      }
    }
    return best >= 0;
  }

  // Gives cities and route points their cells. Cities go first because route points copy their
  // cells and waypoints must avoid them. They are placed in number order, so of two cities that
  // map to one cell the lower number keeps it and the other moves.
  void place() {
    // Holds cities only. Waypoints are not entered, so several of them may share a cell.
    std::map<std::pair<int, int>, int> taken;
    auto land = [&](int c, int r) {
      int d = digit_at(c, r);
      return d == 1 || d == 3 || d == 4 || d == 7 || d == 8;
    };
    for (world_city& c : w.cities) {
      int col, row;
      world_cell_of(c.lat, c.lon, col, row);
      auto ok = [&](int cc, int rr) { return land(cc, rr) && !taken.count({cc, rr}); };
      // The bounds come first because ok reads the grid unchecked. nearest takes col and row by
      // value, so the same variables can also receive its result.
      if (!(col >= 2 && col <= WCOLS - 1 && row >= 1 && row <= WROWS && ok(col, row)) &&
          !nearest(col, row, ok, col, row)) {
        fault("cities.txt", c.line, "no free land cell for " + c.name);
        continue;
      }
      c.col = col;
      c.row = row;
      taken[{col, row}] = c.number;
    }
    for (world_railroad& r : w.railroads) {
      for (auto& leg : r.legs) {
        for (world_point& p : leg) {
          if (p.city) {
            for (const world_city& c : w.cities) {
              if (c.number == p.city) {
                p.col = c.col;
                p.row = c.row;
              }
            }
            continue;
          }
          int col, row;
          world_cell_of(p.lat, p.lon, col, row);
          // Waypoints are stricter than cities: open land and mountains will do, shore cells will
          // not.
          auto ok = [&](int cc, int rr) {
            int d = digit_at(cc, rr);
            return (d == 1 || d == 3) && !taken.count({cc, rr});
          };
          if (!(col >= 2 && col <= WCOLS - 1 && row >= 1 && row <= WROWS && ok(col, row)) &&
              !nearest(col, row, ok, col, row)) {
            fault("routes.txt", 0, "no land cell for waypoint " + p.label);
          }
          p.col = col;
          p.row = row;
        }
      }
    }
  }
};

}  // namespace

// The -1 for an unlisted character is what read_terrain uses to find bad cells.
int terrain_digit(char c) {
  for (const terrain_char& t : TERRAIN_CHARS) {
    if (t.ch == c) return t.digit;
  }
  return -1;
}

// Latitude 41.5, longitude -87.25 gives 38.75 / 0.5345 = 72.5, so column 73, and 10.5 / 0.8485 =
// 12.4, so row 13. floor matters west or north of the origin: a plain cast would round -0.2 to 0
// and put the point in column 1 instead of 0. The result is not limited to the grid; the caller
// checks.
void world_cell_of(double lat, double lon, int& col, int& row) {
  col = 1 + static_cast<int>(std::floor((lon - LON_WEST) / LON_PER_COL));
  row = 1 + static_cast<int>(std::floor((LAT_NORTH - lat) / LAT_PER_ROW));
}

// Clears w, then reads in the order the lookups need. errors is added to, not cleared, and success
// means that this call added nothing.
bool world_read(const std::string& dir, world_sources& w, std::vector<std::string>& errors) {
  size_t before = errors.size();
  w = world_sources();
  reader rd{dir, w, errors, {}, {}, {}};
  rd.read_terrain();
  rd.read_products();
  rd.read_cities();
  rd.resolve_destinations();
  rd.read_railroads();
  rd.read_routes();
  // place relies on complete, resolved input, so it is skipped after a fault. It can record faults
  // itself, hence the second comparison.
  if (errors.size() == before) rd.place();
  return errors.size() == before;
}
