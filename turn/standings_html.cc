// The web page of a game's standings: the table and the map as inline SVG (turn/standings.h).
//
// The map is drawn in cells of CELL units: each cell's upper and lower half in its
// terrain's colour (a shore cell has two), runs of one colour joined into one rectangle;
// each railroad's track as lines from a cell's centre towards the sides its glyph opens
// on, one path a company (the bank's railroads in grey); the cities as white dots with
// their names; the trains as squares in their company's colour.
#include <cstdio>
#include <map>

#include "gamedb/rules.h"
#include "platform/cp437.h"
#include "turn/news.h"
#include "turn/standings.h"

namespace {

// Must stay even: each half-row is CELL / 2 high and the lower one starts at CELL / 2, so an odd
// size would leave a gap under every row.
constexpr int CELL = 10;
constexpr const char* BANK_TRACK = "#8a8a8a";

// Text for HTML: the CP437 bytes as UTF-8, the markup characters escaped.
std::string esc(const std::string& cp437) {
  std::string out;
  // Converting before escaping is sound because all bytes of a multi-byte UTF-8 character are 0x80
  // or above and cannot match a markup character. Each byte is handled once, so an ampersand that
  // was just added is not escaped again. The apostrophe passes unchanged, so the result fits
  // double-quoted attributes but not single-quoted ones.
  for (char c : utf8_from_cp437(cp437)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Has the same body as money in standings.cc, each private to its own file; change both together
// or the page and the bulletins will show different amounts.
std::string money(int amount) {
  std::string s = SHOW100K(amount);
  s.erase(0, s.find_first_not_of(' '));
  return "$" + s;
}

// The colours of a cell's upper and lower half by its terrain digit.
struct halves {
  const char* top;
  const char* bottom;
};
constexpr const char* WATER = "#1f3f9a";
constexpr const char* LAND = "#2f7d32";
constexpr const char* MOUNTAIN = "#8d6e3f";
constexpr const char* BLANK = "#000000";

// A digit without a case of its own, such as 5 or 6, is drawn black instead of stopping the page.
halves terrain_colours(int d3) {
  switch (d3) {
    case 0: case 2: return {WATER, WATER};
    case 1: case 9: return {LAND, LAND};
    case 3: return {MOUNTAIN, MOUNTAIN};
    case 4: return {MOUNTAIN, WATER};
    case 7: return {LAND, WATER};
    case 8: return {WATER, LAND};
    default: return {BLANK, BLANK};
  }
}

// Null means that no weather is drawn and the terrain shows.
const char* weather_colour(int d5) { return d5 == 1 ? "#e6eef7" : d5 == 2 ? "#4f8fe6" : nullptr; }

std::string num(int v) { return std::to_string(v); }

// One half-row of cells as runs of equal colour.
void half_row(std::string& out, const std::vector<const char*>& colours, int y) {
  size_t start = 0;
  // Runs one step past the last cell, because a run is written only when it ends and the last one
  // ends at the edge.
  for (size_t c = 1; c <= colours.size(); ++c) {
    if (c < colours.size() && colours[c] == colours[start]) continue;
    out += "<rect x=\"" + num(static_cast<int>(start) * CELL) + "\" y=\"" + num(y) + "\" width=\"" +
           num(static_cast<int>(c - start) * CELL) + "\" height=\"" + num(CELL / 2) + "\" fill=\"" +
           colours[start] + "\"/>";
    start = c;
  }
}

void terrain(std::string& out, const standings_map& m) {
  // Turns off edge smoothing, which could otherwise show thin seams between touching rectangles.
  out += "<g shape-rendering=\"crispEdges\">";
  for (int r = 1; r <= MAPROWS; ++r) {
    std::vector<const char*> top, bottom;
    for (int c = 1; c <= MAPCOLS; ++c) {
      int16_t d5, d4, d3, t;
      UNPACK(d5, d4, d3, t, m.cells[r][c]);
      halves h = terrain_colours(d3);
      // Weather replaces both halves, so a shore cell under weather loses its two-colour split.
      if (const char* w = weather_colour(d5)) h = {w, w};
      top.push_back(h.top);
      bottom.push_back(h.bottom);
    }
    half_row(out, top, (r - 1) * CELL);
    half_row(out, bottom, (r - 1) * CELL + CELL / 2);
  }
  out += "</g>\n";
}

// Every arm runs from the cell's centre to its edge, where it meets the neighbour's arm. A piece
// at column 3, row 2 has its centre at 25,15, and an east opening gives "M25 15h5"; a west opening
// in column 4 gives "M35 15h-5", and both end at x 30. Each arm repeats the move to the centre
// because the line commands are relative and shift the pen.
void track(std::string& out, const standings_map& m) {
  std::map<int, std::string> paths;  // owner (0 the bank) -> path data
  for (const standings_map::track_piece& p : m.track) {
    if (p.column < 1 || p.column > MAPCOLS || p.row < 1 || p.row > MAPROWS) continue;
    // The range test guards the index into owner; a railroad number outside 1..32 counts as the
    // bank's.
    const int owner = p.railroad >= 1 && p.railroad <= 32 ? m.owner[p.railroad] : 0;
    const int open = glyph_openings(p.glyph);
    const int cx = (p.column - 1) * CELL + CELL / 2, cy = (p.row - 1) * CELL + CELL / 2;
    std::string& d = paths[owner >= 1 && owner <= 6 ? owner : 0];
    const std::string from = "M" + num(cx) + " " + num(cy);
    if (open & ARM_N) d += from + "v-" + num(CELL / 2);
    if (open & ARM_S) d += from + "v" + num(CELL / 2);
    if (open & ARM_W) d += from + "h-" + num(CELL / 2);
    if (open & ARM_E) d += from + "h" + num(CELL / 2);
  }
  out += "<g fill=\"none\" stroke-width=\"3\" stroke-linecap=\"round\">";
  // The map iterates by ascending owner, so the bank's path is painted first and company track
  // lies over it where they cross.
  for (const auto& [owner, d] : paths) {
    // Looking up a path creates it, so a piece whose glyph opens on no side can leave an empty one
    // behind.
    if (d.empty()) continue;
    const char* colour = owner == 0 ? BANK_TRACK : palette_rgb(company_color(owner));
    out += "<path stroke=\"" + std::string(colour) + "\" d=\"" + d + "\"/>";
  }
  out += "</g>\n";
}

void cities(std::string& out, const standings_map& m) {
  // With paint-order the black stroke goes under the white fill, so it outlines the names without
  // eating into the letters.
  out += "<g font-family=\"sans-serif\" font-size=\"9\" fill=\"#ffffff\" stroke=\"#000000\" "
         "stroke-width=\"2\" paint-order=\"stroke\">";
  for (const standings_map::city& c : m.cities) {
    const int cx = (c.column - 1) * CELL + CELL / 2, cy = (c.row - 1) * CELL + CELL / 2;
    out += "<circle cx=\"" + num(cx) + "\" cy=\"" + num(cy) + "\" r=\"3.5\" stroke-width=\"1\"/>";
    out += "<text x=\"" + num(cx + 5) + "\" y=\"" + num(cy - 4) + "\">" + esc(c.name) + "</text>";
  }
  out += "</g>\n";
}

void trains(std::string& out, const standings_map& m, const standings_table& t) {
  // A train carries only its player's number, so the company names are collected from the rows
  // first. A player without a row gets an empty name here, not an error.
  std::map<int, std::string> company;
  for (const standing& s : t.rows) company[s.player] = s.company;
  out += "<g stroke=\"#000000\" stroke-width=\"1.5\">";
  for (const standings_map::train& tr : m.trains) {
    if (tr.column < 1 || tr.column > MAPCOLS || tr.row < 1 || tr.row > MAPROWS) continue;
    // The square is inset by 1 on each side, 8 units in a cell of 10. When trains share a cell,
    // the last one in the list covers the others.
    const int x = (tr.column - 1) * CELL + 1, y = (tr.row - 1) * CELL + 1;
    out += "<rect x=\"" + num(x) + "\" y=\"" + num(y) + "\" width=\"" + num(CELL - 2) + "\" height=\"" +
           num(CELL - 2) + "\" fill=\"" + palette_rgb(company_color(tr.player)) + "\"><title>" +
           esc(company[tr.player]) + " train</title></rect>";
  }
  out += "</g>\n";
}

// The class names are those standings_html writes into its markup (map, wrap, n, sw, win), so
// rename them in both places. The wrap block scrolls sideways by itself, which keeps a wide table
// from stretching the page on a phone.
const char* STYLE =
    "body{margin:0;padding:12px;background:#101418;color:#e8e8e8;font-family:sans-serif}"
    "h1{font-size:1.4em;margin:0 0 4px}p{margin:4px 0}"
    ".map{width:100%;max-width:1160px;height:auto;display:block;margin:10px 0;border:1px solid #444}"
    ".wrap{overflow-x:auto}table{border-collapse:collapse;margin:10px 0;min-width:60%}"
    "th,td{padding:4px 8px;border-bottom:1px solid #333;text-align:left;white-space:nowrap}"
    "td.n{text-align:right}.sw{display:inline-block;width:.9em;height:.9em;margin-right:6px;"
    "vertical-align:middle;border:1px solid #000}.win{color:#55ff55;font-weight:bold}"
    "@media (max-width:600px){body{padding:6px}th,td{padding:3px 4px;font-size:.8em}}";

}  // namespace

std::string standings_html(const standings_table& t, const standings_map& m) {
  const std::vector<standing> ranked = standings_ranked(t.rows);
  bool systems = false;
  // One tagged row is enough to give the whole table a System column. The heading and the rows
  // test the same flag, so their cell counts agree; a row without a tag gets an empty cell.
  for (const standing& s : ranked) systems = systems || !s.system.empty();
  const std::string title = "Ironvale - Game " + num(t.game);
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>" + esc(title) + " standings</title><style>" + STYLE + "</style></head>\n<body>\n";
  out += "<h1>" + esc(title) + "</h1>\n";
  out += "<p>Standings after turn " + num(t.turn) + ", day " + num(t.day) +
         (m.date.empty() ? std::string() : " &middot; written " + esc(m.date)) + "</p>\n";
  out += "<p>Money goal " + esc(money(t.goal)) + "</p>\n";
  out += "<div class=\"wrap\"><table id=\"standings\"><thead><tr><th>Rank</th><th>Company</th>";
  if (systems) out += "<th>System</th>";
  out += "<th>Player</th><th>Bank</th><th>Railroads</th><th>Trains</th></tr></thead><tbody>\n";
  for (size_t i = 0; i < ranked.size(); ++i) {
    const standing& s = ranked[i];
    out += "<tr><td class=\"n\">" + num(static_cast<int>(i) + 1) + "</td><td><span class=\"sw\" style=\"background:" +
           palette_rgb(company_color(s.player)) + "\"></span>" + esc(s.company) + "</td>";
    if (systems) out += "<td>" + esc(s.system) + "</td>";
    // Uses the plain name where the bulletins use player_label, because the system's tag has its
    // own column here.
    out += "<td>" + esc(s.name) + "</td><td class=\"n\">" + esc(money(s.bank)) + "</td><td class=\"n\">" +
           num(s.railroads) + "</td><td class=\"n\">" + num(s.trains) + "</td></tr>\n";
  }
  if (ranked.empty()) out += "<tr><td colspan=\"7\">No players yet.</td></tr>\n";
  out += "</tbody></table></div>\n";
  // A running game has winner 0, which no player number equals, so nothing is written for it.
  for (const standing& s : ranked)
    if (s.player == t.winner)
      out += "<p class=\"win\">Winner: " + esc(s.company) + " (" + esc(s.name) + ")</p>\n";
  // The viewBox is in CELL units and the style sets the width, so the map scales without any
  // coordinate changing.
  out += "<svg class=\"map\" xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + num(MAPCOLS * CELL) + " " +
         num(MAPROWS * CELL) + "\" role=\"img\" aria-label=\"Map of game " + num(t.game) + "\">\n";
  // SVG paints in document order: track must follow the terrain to be seen, and trains come last
  // so that they stay visible on top of track and cities.
  terrain(out, m);
  track(out, m);
  cities(out, m);
  trains(out, m, t);
  out += "</svg>\n</body></html>\n";
  return out;
}
