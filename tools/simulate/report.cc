// The report of one simulated game: the companies per turn, the deliveries and their
// verdicts, the fees and who they went to, the market, and a plot of the banks.
#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <utility>

#include "store/sysio.h"
#include "tools/simulate/sim.h"

// Turns one game record into three files in a directory: the plot banks.svg, report.md and the
// one-line summary.txt. write_report is the entry point; it has write_svg draw the plot, then
// streams the tables and works out the totals from the record's rows. All text is gathered in
// report_file objects and reaches the disk only when they are destroyed. The record is only read,
// so the same growing record can be reported after every turn, each report replacing the last.
// Players and railroads count from 1, leaving slot 0 of their arrays unused.
const char* plan_name(plan_kind k) {
  switch (k) {
    case plan_kind::hauler: return "hauler";
    case plan_kind::baron: return "baron";
    case plan_kind::trader: return "trader";
    case plan_kind::mixed: return "mixed";
  }
  return "?";
}

namespace {

// A file of the report: its text gathered, then written whole when it goes out of scope.
struct report_file : std::ostringstream {
  std::string path;
  explicit report_file(std::string p) : path(std::move(p)) {}
  // The base stream is destroyed after this body, so str() still returns the whole text here.
  ~report_file() override {
    const std::string text = str();
    // O_TRUNC drops the report of an earlier turn. Only the file is created, not its directory, so
    // the caller makes that first.
    const int fd = sys_open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    // If the file cannot be opened, the text is dropped and the run goes on.
    if (fd < 0) return;
    (void)sys_write(fd, text.data(), text.size());
    sys_close(fd);
  }
};

// Indexed by player number, hence the empty slot 0. Raising SIM_PLAYERS needs more colours here,
// or the added slots are null pointers.
const char* const COLOURS[SIM_PLAYERS + 1] = {"", "#c0392b", "#2471a3", "#229954",
                                              "#b9770e", "#7d3c98", "#17202a"};

void write_svg(const game_record& g, const std::string& path) {
  // L, R, T and B are margins, which leave a plot 490 wide and 340 high; the right one holds the
  // goal label and the legend.
  const int W = 720, H = 400, L = 60, R = 170, T = 20, B = 40;
  // The range takes in 0, the goal and the 200 at which every line starts, so they stay inside the
  // plot even when no bank comes near them.
  int top = std::max(g.money_goal, 200), low = 0;
  for (const turn_row& t : g.turns)
    for (int p = 1; p <= SIM_PLAYERS; p++) {
      top = std::max(top, t.c[p].bank);
      low = std::min(low, t.c[p].bank);
    }
  // X divides by n, so a record without turns counts as one.
  const int n = std::max<int>(1, static_cast<int>(g.turns.size()));
  auto X = [&](int turn) { return L + (W - L - R) * turn / n; };
  // SVG's y grows downwards, so top maps to 20 and low to 360. With top 1000 and low 0, a bank of
  // 200 lands at 20 + 340 * 800 / 1000 = 292.
  auto Y = [&](int v) { return T + (H - T - B) * (top - v) / std::max(1, top - low); };
  report_file f(path);
  f << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << W << "\" height=\"" << H
    << "\" font-family=\"sans-serif\" font-size=\"11\">\n";
  f << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  f << "<line x1=\"" << L << "\" y1=\"" << Y(low) << "\" x2=\"" << X(n) << "\" y2=\"" << Y(low)
    << "\" stroke=\"black\"/>\n";
  f << "<line x1=\"" << L << "\" y1=\"" << T << "\" x2=\"" << L << "\" y2=\"" << Y(low)
    << "\" stroke=\"black\"/>\n";
  // Dividing before multiplying keeps the step a multiple of 100: a range of 1700 gives 3 * 100 =
  // 300, and one below 1000 gives 100.
  const int step = std::max(100, (top - low) / 500 * 100);
  // The division rounds towards zero, so a low of -250 with step 100 starts at -200, not below the
  // axis.
  for (int v = (low / step) * step; v <= top; v += step) {
    f << "<text x=\"" << L - 5 << "\" y=\"" << Y(v) + 4 << "\" text-anchor=\"end\">" << v << "</text>\n";
    f << "<line x1=\"" << L << "\" y1=\"" << Y(v) << "\" x2=\"" << X(n) << "\" y2=\"" << Y(v)
      << "\" stroke=\"#ddd\"/>\n";
  }
  // 25 turns give a label every 2 turns; fewer than 20 give one at each turn.
  const int tstep = std::max(1, n / 10);
  for (int t = 0; t <= n; t += tstep)
    f << "<text x=\"" << X(t) << "\" y=\"" << Y(low) + 15 << "\" text-anchor=\"middle\">" << t << "</text>\n";
  f << "<text x=\"" << (L + X(n)) / 2 << "\" y=\"" << H - 8 << "\" text-anchor=\"middle\">turn</text>\n";
  f << "<text x=\"12\" y=\"" << T + 10 << "\">bank (units of $100,000)</text>\n";
  if (g.money_goal > 0) {
    f << "<line x1=\"" << L << "\" y1=\"" << Y(g.money_goal) << "\" x2=\"" << X(n) << "\" y2=\""
      << Y(g.money_goal) << "\" stroke=\"#888\" stroke-dasharray=\"6,4\"/>\n";
    f << "<text x=\"" << X(n) + 4 << "\" y=\"" << Y(g.money_goal) + 4 << "\">goal</text>\n";
  }
  for (int p = 1; p <= SIM_PLAYERS; p++) {
    // The line starts at turn 0 with 200 units, a point that no row supplies.
    f << "<polyline fill=\"none\" stroke-width=\"2\" stroke=\"" << COLOURS[p] << "\" points=\"" << X(0)
      << "," << Y(200);
    // X scales by the number of rows, so the lines fit only while rows are numbered from 1 without
    // gaps.
    for (const turn_row& t : g.turns) f << " " << X(t.turn) << "," << Y(t.c[p].bank);
    f << "\"/>\n";
    f << "<text x=\"" << W - R + 30 << "\" y=\"" << T + 16 * p << "\" fill=\"" << COLOURS[p] << "\">" << p
      << " " << g.company[p] << " (" << plan_name(g.plan[p]) << ")</text>\n";
  }
  f << "</svg>\n";
}

}  // namespace

void write_report(const game_record& g, const std::string& dir) {
  write_svg(g, dir + "/banks.svg");
  report_file f(dir + "/report.md");
  f << "# Simulated game, seed " << g.seed << "\n\n";
  f << "Six scripted players, " << g.keys_per_visit << " keys per visit, one visit per turn, velturn between turns. ";
  // The simulation sets the winner after that turn's report, so only its final call names one.
  if (g.winner)
    f << "**" << g.company[g.winner] << "** (" << plan_name(g.plan[g.winner]) << ") won at turn " << g.win_turn << ".";
  else
    f << "No winner after " << g.turns.size() << " turns.";
  f << " Money goal " << g.money_goal << " units. Run time " << static_cast<int>(g.seconds) << " s.\n\n";
  f << "![banks](banks.svg)\n\n";
  f << "| Player | Company | Plan | Home |\n|---|---|---|---|\n";
  for (int p = 1; p <= SIM_PLAYERS; p++)
    f << "| " << p << " | " << g.company[p] << " | " << plan_name(g.plan[p]) << " | " << g.home_name[p] << " ("
      << g.home[p] << ") |\n";
  f << "\n## Companies per turn\n\nbank / trains / railroads after each turn's velturn\n\n| Turn |";
  for (int p = 1; p <= SIM_PLAYERS; p++) f << " " << p << " |";
  f << "\n|---|";
  for (int p = 1; p <= SIM_PLAYERS; p++) f << "---|";
  f << "\n";
  for (const turn_row& t : g.turns) {
    f << "| " << t.turn << " |";
    for (int p = 1; p <= SIM_PLAYERS; p++)
      f << " " << t.c[p].bank << " / " << t.c[p].trains << " / " << t.c[p].railroads << " |";
    f << "\n";
  }
  std::map<std::string, int> verdicts;
  // An empty verdict marks a delivery still under way.
  for (const delivery_row& d : g.deliveries) verdicts[d.verdict.empty() ? "(under way)" : d.verdict]++;
  f << "\n## Deliveries\n\n" << g.deliveries.size() << " scheduled:";
  for (const auto& [v, n] : verdicts) f << " " << v << " " << n << ";";
  f << "\n\n| Turn | Player | Train | Product | From | To | Revenue | Expected on time | Verdict |\n"
       "|---|---|---|---|---|---|---|---|---|\n";
  for (const delivery_row& d : g.deliveries)
    f << "| " << d.turn << " | " << d.player << " | " << d.train << " | " << d.product << " | " << d.from << " | "
      << d.to << " | " << d.revenue << " | " << (d.on_time_expected ? "yes" : "no") << " | " << d.verdict << " |\n";
  f << "\n## Fees\n\nSwitching and use fees paid into railroads' treasuries (payer, railroad, its owner then)\n\n";
  // Fees of 3 and 5 that player 2 pays to two railroads of player 4 add up to 8 under (2, 4).
  // Owner 0 is the bank.
  std::map<std::pair<int, int>, int> by_pair;  // (payer, owner) -> amount
  for (const fee_row& r : g.fees) by_pair[{r.payer, r.owner}] += r.amount;
  f << "| Payer | To railroads of | Total |\n|---|---|---|\n";
  for (const auto& [k, v] : by_pair)
    f << "| " << k.first << " | " << (k.second == 0 ? std::string("the bank") : "player " + std::to_string(k.second))
      << " | " << v << " |\n";
  f << "\n| Turn | Payer | Railroad | Owner | Amount |\n|---|---|---|---|---|\n";
  for (const fee_row& r : g.fees)
    f << "| " << r.turn << " | " << r.payer << " | " << g.railroad_name[r.railroad] << " | " << r.owner << " | "
      << r.amount << " |\n";
  f << "\n## Purchases from the bank\n\n| Turn | Player | What | Price |\n|---|---|---|---|\n";
  for (const purchase_row& r : g.purchases)
    f << "| " << r.turn << " | " << r.player << " | " << r.what << " | " << r.price << " |\n";
  f << "\n## Market\n\n";
  for (const std::string& m : g.market) f << "- " << m << "\n";
  f << "\n## First offers at home\n\n| Player | Home | Offers | A Freight can be on time |\n|---|---|---|---|\n";
  for (const home_check& h : g.homes)
    f << "| " << h.player << " | " << h.name << " | " << h.offers << " | " << (h.feasible ? "yes" : "no") << " |\n";
  int never = 0;
  std::string unbought;
  for (int r = 1; r <= SIM_RAILROADS; r++)
    if (!g.ever_owned[r]) {
      never++;
      // The separator is chosen before the name is appended, so the first name gets none.
      unbought += (unbought.empty() ? "" : ", ") + g.railroad_name[r];
    }
  f << "\n## Railroads never owned\n\n" << never << (never ? ": " + unbought : std::string()) << "\n";
  if (!g.troubles.empty()) {
    f << "\n## Visits that lost their way\n\n";
    for (const std::string& t : g.troubles) f << "- " << t << "\n";
  }
  int homes_ok = 0;
  for (const home_check& h : g.homes) homes_ok += h.feasible;
  // Deliveries under way are left out, so the summary's count can be lower than the number
  // scheduled in report.md.
  int on_time = 0, done = 0;
  for (const delivery_row& d : g.deliveries) {
    if (d.verdict.empty()) continue;
    done++;
    on_time += d.verdict == "On Time" || d.verdict == "Bonus Awarded";
  }
  report_file s(dir + "/summary.txt");
  // Without a winner, plan is "-" and turn is 0, so every summary line has the same keys.
  s << "seed=" << g.seed << " winner=" << g.winner << " plan=" << (g.winner ? plan_name(g.plan[g.winner]) : "-")
    << " turn=" << (g.winner ? g.win_turn : 0) << " turns=" << g.turns.size() << " homes=" << homes_ok << "/"
    << g.homes.size() << " never_owned=" << never << " deliveries=" << done << " on_time=" << on_time
    << " troubles=" << g.troubles.size() << " seconds=" << static_cast<int>(g.seconds) << "\n";
}
