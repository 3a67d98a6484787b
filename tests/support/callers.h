// Callers of a velsetup installation, without a test framework: the tests and the
// simulator start the door on a node of its own (a pseudo-terminal, a DOOR32.SYS drop
// file) and look at the files through the same record routines the door uses.
#pragma once

#include <string>
#include <vector>

#include "gamedb/gamedb.h"
#include "tests/e2e/harness.h"

struct install {
  std::string root;  // host path, no trailing separator
};

// A caller on node n: the node directory with its drop file and VEL.CTL; env is added to
// the door's environment.
bool start_caller(e2e_session& s, const install& in, const std::string& name, int node,
                  const std::vector<std::string>& env = {});
// The door's first screens without a test framework (false, with the screen in why, when
// an expected text did not come): a new caller on node n joins the newest game with the
// company name; a known caller's visit up to the command loop's prompt; "E" and the
// door's exit with code 0.
bool caller_enrol(e2e_session& s, const install& in, const std::string& name, int node,
                  const std::string& company, const std::vector<std::string>& env,
                  std::string& why);
// The same screens on a door already started (a hub's caller through a client).
bool enrol_started(e2e_session& s, const std::string& company, std::string& why);
bool caller_visit(e2e_session& s, const install& in, const std::string& name, int node,
                  const std::vector<std::string>& env, std::string& why);
bool caller_leave(e2e_session& s, std::string& why);

// The test's own view of the installation's files (the lock layer on, as the door has
// it): the sets a visit keeps open, the train set, and the market and mail sets.
struct database {
  explicit database(const install& in);
  ~database();
  database(const database&) = delete;
  database& operator=(const database&) = delete;
  GAMEREC game(int g, int p, bool& found);
  bool train(int g, int p, int t, TRAINREC& tr);
  TABLEREC table(char kind, int n);
  void line_of(int r, TRKARRAY& disp);
  bool railroad(int g, int r, RAILROADREC& rr);
  bool market(int g, int p, int n, MARKETREC& m);
  bool mail(int g, int to, int from, int line, MAILREC& m);
  DATAFILE trainfile, marketfile, mailfile;
  INDEXFILE trainindex, marketindex, mailindex;
};
