/*
 * Ranks a game's players and lays them out as a table fitted to 79 columns, once as plain text and
 * once with ANSI colours, and builds the names of the standings files. Both writers take the same
 * path: standings_ranked orders a copy of the rows, fit measures that copy and fixes the column
 * widths, and heading and row pad their pieces to them. The plain writer glues the pieces with
 * joined; the coloured one sends them one by one through a painter, which remembers the current
 * colour. The writers only return bytes; turn.cc puts them into files.
 */
#include "turn/standings.h"

#include <algorithm>

#include "gamedb/gamedb.h"
#include "gamedb/map.h"
#include "platform/ansi.h"
#include "turn/news.h"

// Sorts a copy, so the caller's rows keep their order. The web page ranks through this too, which
// keeps the ranks equal in all three outputs.
std::vector<standing> standings_ranked(const std::vector<standing>& rows) {
  std::vector<standing> out = rows;
  std::stable_sort(out.begin(), out.end(), [](const standing& a, const standing& b) {
    if (a.bank != b.bank) return a.bank > b.bank;
    return a.player < b.player;
  });
  return out;
}

// The root path is joined as it stands, so it must end with its own separator. prepare_game in
// turn.cc passes the result through rt_host_path before the file is opened.
std::string standings_ans_name(const std::string& gamefilepath, int g) {
  return gamefilepath + "VEL\\SCORES" + game_map_text(g) + ".ANS";
}

std::string standings_asc_name(const std::string& gamefilepath, int g) {
  return gamefilepath + "VEL\\SCORES" + game_map_text(g) + ".ASC";
}

std::string standings_html_name(const std::string& gamefilepath, int g) {
  return gamefilepath + "VEL\\SCORES" + game_map_text(g) + ".html";
}

namespace {

constexpr int WIDTH = 79;
constexpr size_t BANKW = 13;  // "$" and the money text of $-999,900,000; lower banks widen it

// Strips the blanks SHOW100K pads with, so that the dollar sign touches the number: 123 units
// arrive as " 12,300,000" and leave as "$12,300,000". The text always holds a digit, so the search
// succeeds even for 0, which gives "$0".
std::string money(int amount) {
  std::string s = SHOW100K(amount);
  s.erase(0, s.find_first_not_of(' '));
  return "$" + s;
}

std::string left(const std::string& s, size_t w) {
  std::string out = s.substr(0, w);
  out.resize(w, ' ');
  return out;
}

// Unlike left, this never cuts: a number too wide for its column pushes the line out rather than
// losing digits.
std::string right(const std::string& s, size_t w) {
  if (s.size() >= w) return s;
  return std::string(w - s.size(), ' ') + s;
}

// Column widths: the names take what they need, and when both together would pass the
// line's width, the longer one gives way first.
struct columns {
  size_t company = 7, player = 6, bank = BANKW;
};

// With the bank at 13 the other columns and gaps take 39, which leaves 40 for the two names. A
// company of 30 and a player of 20 end as 20 and 20; 36 and 12 end as 28 and 12. At equal lengths
// the player's column shrinks first.
columns fit(const std::vector<standing>& rows) {
  columns c;
  for (const standing& s : rows) {
    c.company = std::max(c.company, s.company.size());
    c.player = std::max(c.player, player_label(s.name, s.system).size());
    c.bank = std::max(c.bank, money(s.bank).size());
  }
  // rank(4) 2 company 2 player 1 bank 1 railroads(9) 1 trains(6)
  const size_t room = WIDTH - (4 + 2 + 2 + 1 + c.bank + 1 + 9 + 1 + 6);
  while (c.company + c.player > room) {
    if (c.player >= c.company) --c.player;
    else --c.company;
  }
  return c;
}

// The pieces of one row of the table, each already padded to its column.
struct row_text {
  std::string rank, company, player, bank, railroads, trains;
};

// The fixed titles are exactly as wide as the columns row pads its numbers to (4, 9 and 6); a
// change to one must also reach the other and the sum in fit.
row_text heading(const columns& c) {
  return {"Rank", left("Company", c.company), left("Player", c.player), right("Bank", c.bank),
          "Railroads", "Trains"};
}

row_text row(const columns& c, int rank, const standing& s) {
  return {right(std::to_string(rank), 4), left(s.company, c.company), left(player_label(s.name, s.system), c.player),
          right(money(s.bank), c.bank), right(std::to_string(s.railroads), 9),
          right(std::to_string(s.trains), 6)};
}

std::string joined(const row_text& r) {
  std::string line = r.rank + "  " + r.company + "  " + r.player + " " + r.bank + " " +
                     r.railroads + " " + r.trains;
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

std::string title(const standings_table& t) {
  return "Ironvale - Game " + std::to_string(t.game) + " standings after turn " +
         std::to_string(t.turn) + ", day " + std::to_string(t.day);
}

std::string goal_line(const standings_table& t) {
  return "Money goal " + money(t.goal);
}

// Null while the winner is 0, since players count from 1, and also when the winner has no row. The
// pointer aims into t.rows, so it is good only as long as the table is.
const standing* winner_of(const standings_table& t) {
  for (const standing& s : t.rows)
    if (s.player == t.winner) return &s;
  return nullptr;
}

std::string winner_text(const standing& w) { return "Winner: " + w.company + " (" + w.name + ")"; }

// Coloured output: sends a colour sequence only when the colour really changes.
struct painter {
  std::string out;
  bool known = false;
  int fore = 7, back = 0;
  void color(int f, int b) {
    ansi_color_change(out, known, fore, back, f, b);
    known = true;
    fore = f;
    back = b;
  }
  void text(int f, int b, const std::string& s) {
    color(f, b);
    out += s;
  }
  void end_line() { out += "\r\n"; }
};

}  // namespace

std::string standings_text(const standings_table& t) {
  std::vector<standing> ranked = standings_ranked(t.rows);
  columns c = fit(ranked);
  std::string out;
  auto put = [&out](const std::string& line) { out += line + "\r\n"; };
  put(title(t));
  put(goal_line(t));
  put("");
  put(joined(heading(c)));
  put(std::string(WIDTH, '-'));
  // The rank is the position, so players tied on bank still get different ranks.
  for (size_t i = 0; i < ranked.size(); ++i) put(joined(row(c, static_cast<int>(i) + 1, ranked[i])));
  if (ranked.empty()) put("No players yet.");
  put(std::string(WIDTH, '-'));
  if (const standing* w = winner_of(t)) put(winner_text(*w));
  return out;
}

std::string standings_ansi(const standings_table& t) {
  std::vector<standing> ranked = standings_ranked(t.rows);
  columns c = fit(ranked);
  painter p;
  // A double frame around the title: 201 205 187 / 186 / 200 205 188.
  const std::string inner = std::string(WIDTH - 2, '\xCD');
  std::string head = title(t);
  // Half of the free room goes to the left and left() fills the rest: a 49-character title gets 14
  // blanks on each side. The title has 44 fixed characters and three ints of at most 11, so it
  // never passes 77 and the unsigned subtraction cannot wrap.
  std::string pad = std::string((WIDTH - 2 - head.size()) / 2, ' ');
  std::string framed = left(pad + head, WIDTH - 2);
  p.text(9, 0, "\xC9" + inner + "\xBB");
  p.end_line();
  p.text(9, 0, "\xBA");
  p.text(15, 1, framed);
  p.text(9, 0, "\xBA");
  p.end_line();
  p.text(9, 0, "\xC8" + inner + "\xBC");
  p.end_line();
  p.text(3, 0, goal_line(t));
  p.end_line();
  p.end_line();
  p.text(14, 0, joined(heading(c)));
  p.end_line();
  p.text(8, 0, std::string(WIDTH, '\xC4'));
  p.end_line();
  for (size_t i = 0; i < ranked.size(); ++i) {
    const standing& s = ranked[i];
    row_text r = row(c, static_cast<int>(i) + 1, s);
    // The winner is tested first, so a winner who also leads the table gets 10, not 15.
    int name_color = s.player == t.winner ? 10 : (i == 0 ? 15 : 7);
    // Each piece carries the blanks joined would put after it, which keeps the coloured rows under
    // their heading.
    p.text(14, 0, r.rank + "  ");
    p.text(name_color, 0, r.company + "  ");
    p.text(7, 0, r.player + " ");
    p.text(11, 0, r.bank + " ");
    std::string counts = r.railroads + " " + r.trains;
    p.text(13, 0, counts);
    p.end_line();
  }
  if (ranked.empty()) {
    p.text(7, 0, "No players yet.");
    p.end_line();
  }
  p.text(8, 0, std::string(WIDTH, '\xC4'));
  p.end_line();
  if (const standing* w = winner_of(t)) {
    p.text(14, 1, " " + winner_text(*w) + " ");
    p.end_line();
  }
  // Resets the attributes, so that the last colour does not run on into whatever the terminal
  // shows next.
  p.out += "\x1b[0m";
  return p.out;
}
