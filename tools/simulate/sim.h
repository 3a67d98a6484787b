// What one simulated game records, and its report (report.cc).
#pragma once

#include <map>
#include <string>
#include <vector>

inline constexpr int SIM_PLAYERS = 6;
inline constexpr int SIM_RAILROADS = 32;

enum class plan_kind { hauler, baron, trader, mixed };
const char* plan_name(plan_kind k);

struct company_turn {
  int bank = 0, trains = 0, railroads = 0;
};

struct turn_row {
  int turn = 0;  // turns run when the row was taken (after that turn's VELTURN)
  company_turn c[SIM_PLAYERS + 1];
};

struct delivery_row {
  int turn = 0, player = 0, train = 0;
  std::string product, from, to, verdict;
  int revenue = 0;
  bool on_time_expected = false;
};

struct fee_row {
  int turn = 0, payer = 0, railroad = 0, owner = 0, amount = 0;
};

struct purchase_row {
  int turn = 0, player = 0, price = 0;
  std::string what;
};

struct home_check {
  int player = 0, city = 0;
  std::string name;
  bool feasible = false;   // a listed offer a Freight reaches on time (route over the map)
  int offers = 0;
};

struct game_record {
  int seed = 0;
  int keys_per_visit = 0;
  std::string company[SIM_PLAYERS + 1];
  plan_kind plan[SIM_PLAYERS + 1] = {};
  int home[SIM_PLAYERS + 1] = {};
  std::string home_name[SIM_PLAYERS + 1];
  std::vector<turn_row> turns;
  std::vector<delivery_row> deliveries;
  std::vector<fee_row> fees;
  std::vector<purchase_row> purchases;
  std::vector<std::string> market;  // offers, bids and sales as the players made them
  std::vector<home_check> homes;
  bool ever_owned[SIM_RAILROADS + 1] = {};
  std::string railroad_name[SIM_RAILROADS + 1];
  int winner = 0, win_turn = 0;
  int money_goal = 0;
  double seconds = 0;
  std::vector<std::string> troubles;  // a visit that lost its way, for the report
};

// The report (Markdown) and the plot of the banks (SVG), written into dir; the summary
// line (key=value) goes to summary.txt there too.
void write_report(const game_record& g, const std::string& dir);
