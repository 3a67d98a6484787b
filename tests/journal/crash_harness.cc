/*
 * Runs the built programs on throwaway copies of a fixture, stops or disturbs each run at a chosen
 * point, and tells which known good state the files end in. A state is a snapshot, a map from file
 * name to bytes, and the references are snapshots of undisturbed runs in order. Both sweeps share
 * one path: copy the fixture, run the program with a count in its environment, run velutil --check
 * without that count, take a snapshot and look for the reference it equals. Worker threads share
 * only a counter and a result list under a mutex, since each point has its own directory.
 */
#include "tests/journal/crash_harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "tests/support.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// The log without its first two lines.
std::string without_heading(const std::string& log) {
  // Each pass moves just past the next CRLF, so "a\r\nb\r\nc" gives 3, then 6, and leaves "c". A
  // log with fewer than two line ends gives an empty string.
  size_t at = 0;
  for (int i = 0; i < 2 && at != std::string::npos; i++) {
    at = log.find("\r\n", at);
    if (at != std::string::npos) at += 2;
  }
  return at == std::string::npos ? std::string() : log.substr(at);
}

}  // namespace

// The root must end in a slash, because the names are appended to it directly. Keys are relative
// to VEL/DATA, so a file elsewhere under VEL gets a key beginning with "../".
snapshot take_snapshot(const std::string& root) {
  snapshot s;
  for (const auto& e : fs::recursive_directory_iterator(root + "VEL")) {
    if (!e.is_regular_file()) continue;
    std::string name = fs::relative(e.path(), root + "VEL/DATA").string();
    // These names stay out of the comparison, so a leftover journal cannot make two equal states
    // differ; journal_live looks at VEL.JNL by itself.
    if (name == "VEL.LCK" || name == "VEL.JNL" || name == "VEL.WAL") continue;
    std::string bytes = slurp(e.path());
    if (name == "VELTURN.log") bytes = without_heading(bytes);
    // The web standings say when they were written, to the minute: a sweep may pass one.
    if (size_t at = bytes.find(" &middot; written "); name.find(".html") != std::string::npos &&
                                                       at != std::string::npos)
      bytes.replace(at, std::string(" &middot; written YYYY-MM-DD HH:MM").size(),
                    " &middot; written YYYY-MM-DD HH:MM");
    s[name] = bytes;
  }
  return s;
}

// An empty result means equal. Otherwise only the first difference is told: missing or changed
// files in name order, then files that want does not have.
std::string snapshot_diff(const snapshot& want, const snapshot& got) {
  for (const auto& [name, bytes] : want) {
    auto it = got.find(name);
    if (it == got.end()) return name + " is missing";
    if (it->second != bytes) {
      size_t i = 0;
      while (i < bytes.size() && i < it->second.size() && bytes[i] == it->second[i]) i++;
      // When one version is the beginning of the other, the offset is the shorter length: "abc"
      // against "abcd" differs from byte 3.
      return name + " differs from byte " + std::to_string(i) + " (" +
             std::to_string(it->second.size()) + " bytes, want " + std::to_string(bytes.size()) + ")";
    }
  }
  for (const auto& [name, bytes] : got)
    if (!want.count(name)) return name + " should not be there";
  return "";
}

// The result ends in a slash, which the callers count on when they append "VEL/DATA" or a
// subdirectory. The caller removes the directory.
std::string scratch_dir(const char* tag) {
  std::string tmpl = std::string(scratch_base()) + "/veljnl_" + tag + "_XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  // mkdtemp writes the final name over the X's, so it needs a writable buffer with its own
  // terminating zero.
  buf.push_back(0);
  if (mkdtemp(buf.data()) == nullptr) std::abort();
  return std::string(buf.data()) + "/";
}

void copy_tree(const std::string& from, const std::string& to) {
  fs::create_directories(to);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
}

// Errors are dropped, and a directory that does not exist is no error: last_stopped calls this
// before its first copy is made.
void remove_tree(const std::string& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// Waits for the program to end and returns its output from a file rather than a pipe, so a long
// output cannot block the child. With a cwd ending in a slash the file lies in that directory but
// outside VEL, where take_snapshot does not see it.
program_run run_built(const std::string& program, const std::vector<std::string>& args,
                      const std::string& cwd, const std::vector<std::string>& env,
                      bool with_stderr) {
  const char* bin = std::getenv("VEL_BIN_DIR");
  std::string path = std::string(bin ? bin : "build/bin") + "/" + program;
  std::string outname = cwd + ".out." + std::to_string(::gettid());
  // Other threads spawn children at the same moment; close-on-exec keeps this descriptor out of
  // them. The copies made by dup2 for descriptors 1 and 2 do not carry the flag, so the intended
  // child keeps its output.
  int fd = ::open(outname.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fd, 1);
  if (with_stderr) posix_spawn_file_actions_adddup2(&fa, fd, 2);
  else posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  // posix_spawn takes pointers to writable characters, so the arguments are copied, and the copies
  // must live until the spawn.
  std::vector<std::string> a = args;
  std::vector<char*> argv{path.data()};
  for (std::string& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> e;
  for (char** p = environ; *p; p++) {
    std::string kv = *p;
    bool replaced = false;
    // Names are compared with their equals sign, so "VEL_SEED=7" replaces an inherited
    // "VEL_SEED=1" but leaves a "VEL_SEEDS=1" alone.
    for (const std::string& x : env)
      if (kv.compare(0, kv.find('=') + 1, x, 0, x.find('=') + 1) == 0) replaced = true;
    // These two are not inherited even when env does not name them; otherwise a setting in the
    // test's own environment would reach the reference and check runs too.
    if (!replaced && kv.rfind("VEL_CRASH_AFTER_WRITES=", 0) != 0 && kv.rfind("VEL_NO_JOURNAL=", 0) != 0)
      e.push_back(kv);
  }
  for (const std::string& x : env) e.push_back(x);
  // The pointers are taken only once e has stopped growing, since a reallocation would leave them
  // dangling.
  std::vector<char*> envp;
  for (std::string& s : e) envp.push_back(s.data());
  envp.push_back(nullptr);
  program_run r;
  pid_t pid = -1;
  if (posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), envp.data()) == 0) {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    // Only SIGKILL counts as killed. Death by another signal shows as code -1 with killed false.
    r.killed = WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL;
    r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  posix_spawn_file_actions_destroy(&fa);
  ::close(fd);
  r.out = slurp(outname);
  ::unlink(outname.c_str());
  return r;
}

namespace {

// got with every lagging file that holds its version of prev given ref's version instead.
snapshot caught_up(const snapshot& got, const snapshot& ref, const snapshot& prev, const lagging& may_lag) {
  // A lagging file that matches neither version is left as it is, so the comparison with ref still
  // fails on it. The same goes for one that prev had and got has lost.
  snapshot s = got;
  for (auto& [name, bytes] : s) {
    if (!may_lag(name)) continue;
    auto p = prev.find(name);
    auto r = ref.find(name);
    if (p != prev.end() && p->second == bytes && r != ref.end()) bytes = r->second;
  }
  for (const auto& [name, bytes] : ref)  // not made yet
    if (may_lag(name) && !got.count(name) && !prev.count(name)) s[name] = bytes;
  return s;
}

}  // namespace

namespace {

// Runs worker on a pool of threads (each takes its points until none is left).
void in_parallel(const std::function<void()>& worker) {
  // hardware_concurrency may return 0 when it does not know: 0 gives 2 threads, 8 gives 8 and 64
  // gives 12.
  unsigned nthreads = std::max(2u, std::min(12u, std::thread::hardware_concurrency()));
  std::vector<std::thread> threads;
  // Each thread gets a copy of the function object, but what the lambda captured by reference is
  // shared, so the worker must guard it itself.
  for (unsigned i = 0; i < nthreads; i++) threads.emplace_back(worker);
  for (std::thread& t : threads) t.join();
}

// The first reference got equals (a lagging file may hold the one before's version), -1 none.
int matching_reference(const snapshot& got, const std::vector<snapshot>& refs, const lagging& may_lag) {
  // The lowest match wins. For k = 0 the previous state is the reference itself, so no lag is
  // allowed there. Data files as in refs[2] with a bulletin still as in refs[1] match at k = 2.
  for (size_t k = 0; k < refs.size(); k++) {
    const snapshot& prev = refs[k > 0 ? k - 1 : 0];
    if (snapshot_diff(refs[k], may_lag ? caught_up(got, refs[k], prev, may_lag) : got).empty())
      return static_cast<int>(k);
  }
  return -1;
}

}  // namespace

// Goes by the eight heading bytes alone; a shorter file is not live.
bool journal_live(const std::string& root) {
  std::string j = slurp(root + "VEL/DATA/VEL.JNL");
  return j.size() >= 8 && j.compare(0, 8, "VELJNL01") == 0;
}

// Tries N = 1, 2, 3 and so on until the program ends without being killed, so the number of writes
// need not be known beforehand. The result has one point for each N up to and including that first
// complete run.
std::vector<sweep_point> crash_sweep(const std::string& fixture, const std::string& program,
                                     const std::vector<std::string>& args,
                                     const std::vector<std::string>& env,
                                     const std::vector<snapshot>& refs, const lagging& may_lag) {
  const std::string base = scratch_dir("sweep");
  std::atomic<int> next{1};
  std::atomic<int> last{1 << 30};  // the first N at which the program was not killed
  std::mutex mu;
  std::vector<sweep_point> points;
  auto worker = [&] {
    for (;;) {
      int n = next.fetch_add(1);
      if (n > last.load()) return;
      sweep_point pt;
      pt.n = n;
      const std::string root = base + "n" + std::to_string(n) + "/";
      copy_tree(fixture, root);
      std::vector<std::string> a = args;
      a.insert(a.begin(), "/Z" + root);
      std::vector<std::string> e = env;
      e.push_back("VEL_CRASH_AFTER_WRITES=" + std::to_string(n));
      pt.killed = run_built(program, a, root, e).killed;
      if (!pt.killed) {
        int cur = last.load();
        // Keeps the smallest such N. A failed exchange reloads cur, so if 41 and 39 finish
        // together, 39 stays whichever stores first.
        while (n < cur && !last.compare_exchange_weak(cur, n)) {
        }
      }
      // The journal and the files on show must be read before velutil runs, because the check may
      // roll a change back and so alter both.
      pt.journal_was_live = journal_live(root);
      const snapshot shown = may_lag ? take_snapshot(root) : snapshot{};  // what the BBS shows
      // Gets env and not e, so the crash count does not strike the recovery.
      program_run check = run_built("velutil", {"--check", "/Z" + root}, root, env);
      pt.check_code = check.code;
      pt.check_out = check.out;
      pt.check_said_so = check.out.find("Journal: ") != std::string::npos;
      snapshot got = take_snapshot(root);
      pt.match = matching_reference(got, refs, may_lag);
      // caught_up has already excused files still at the previous version. One that differs now
      // showed something other than the matched state or the one before, such as a bulletin from
      // refs[2] when the data came back as refs[1]. The first such name is kept.
      if (may_lag && pt.match >= 0) {
        const snapshot& ref = refs[pt.match];
        const snapshot seen = caught_up(shown, ref, refs[pt.match > 0 ? pt.match - 1 : 0], may_lag);
        for (const auto& [name, bytes] : seen) {
          // A temporary file is no bulletin yet (the recovery removes it).
          if (!may_lag(name) || name.find(".tmp") != std::string::npos) continue;
          auto r = ref.find(name);
          if ((r == ref.end() || r->second != bytes) && pt.shown_ahead.empty()) pt.shown_ahead = name;
        }
      }
      if (pt.match < 0) pt.diff = snapshot_diff(refs.back(), got) + "; against the first: " +
                                  snapshot_diff(refs.front(), got);
      remove_tree(root);
      std::lock_guard<std::mutex> g(mu);
      points.push_back(pt);
    }
  };
  in_parallel(worker);
  remove_tree(base);
  std::sort(points.begin(), points.end(),
            [](const sweep_point& a, const sweep_point& b) { return a.n < b.n; });
  // Points past the first complete run were only started before it was known.
  while (!points.empty() && points.back().n > last.load()) points.pop_back();
  return points;
}

namespace {

// A checker's output without the root's path and the journal's line (which says whether
// it rolled a change back, not what it found).
std::string check_findings(const std::string& out, const std::string& root) {
  std::string r;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(at, end - at);
    at = end + 1;
    if (line.rfind("Journal: ", 0) == 0) continue;
    // Roots differ from run to run, so paths must be made alike before two outputs can be
    // compared. The loop ends because the replacement does not contain the root.
    for (size_t i; (i = line.find(root)) != std::string::npos;) line.replace(i, root.size(), "<root>/");
    r += line + "\n";
  }
  return r;
}

// The checker's findings on a root made of the fixture with a reference's files.
std::string check_of_reference(const std::string& fixture, const snapshot& ref,
                               const std::vector<std::string>& env, int& code) {
  // Files are laid over the fixture's, so one that the reference lacks stays, and subdirectories
  // must already be in the fixture. The log goes in without its heading, as the snapshot holds it.
  const std::string root = scratch_dir("refcheck");
  copy_tree(fixture, root);
  std::remove((root + "VEL/DATA/VEL.JNL").c_str());  // a reference state has no journal
  for (const auto& [name, bytes] : ref) {
    std::ofstream f(root + "VEL/DATA/" + name, std::ios::binary | std::ios::trunc);
    f << bytes;
  }
  program_run r = run_built("velutil", {"--check", "/Z" + root}, root, env);
  code = r.code;
  std::string found = check_findings(r.out, root);
  remove_tree(root);
  return found;
}

}  // namespace

namespace {

// The largest N >= 0 at which a run of program on a copy of fixture with the entry
// "var=N<suffix>" added is stopped (stopped tells), for a count that stops every run up to
// it and none after.
int last_stopped(const std::string& fixture, const std::string& program,
                 const std::vector<std::string>& args, const std::vector<std::string>& env,
                 const std::string& var, const std::string& suffix,
                 bool (*stopped)(const program_run&)) {
  // Doubles hi until a run is not stopped, then halves the gap. With 5 as the answer, 1, 2 and 4
  // are stopped and 8 is not; then 6 is not, 5 is, and 5 is returned.
  const std::string base = scratch_dir("count");
  const std::string root = base + "r/";
  auto stopped_at = [&](int n) {
    // A run changes its files, so each probe needs a fresh copy.
    remove_tree(root);
    copy_tree(fixture, root);
    std::vector<std::string> a = args;
    a.insert(a.begin(), "/Z" + root);
    std::vector<std::string> e = env;
    e.push_back(var + "=" + std::to_string(n) + suffix);
    return stopped(run_built(program, a, root, e));
  };
  int lo = 0, hi = 1;  // stopped at lo (or lo 0), not at hi
  while (stopped_at(hi)) {
    lo = hi;
    hi *= 2;
    // A program that is stopped at every count would keep this doubling without end.
    if (hi > (1 << 20)) std::abort();
  }
  while (hi - lo > 1) {
    int mid = (lo + hi) / 2;
    (stopped_at(mid) ? lo : hi) = mid;
  }
  remove_tree(base);
  return lo;
}

}  // namespace

int calls_of_run(const std::string& fixture, const std::string& program,
                 const std::vector<std::string>& args, const std::vector<std::string>& env) {
  return last_stopped(fixture, program, args, env, "VEL_CRASH_AFTER_WRITES", "",
                      [](const program_run& r) { return r.killed; });
}

// Stopped here means a nonzero exit code, so the undisturbed program must exit with 0; otherwise
// the search finds no upper end and aborts.
int reads_of_run(const std::string& fixture, const std::string& program,
                 const std::vector<std::string>& args, const std::vector<std::string>& env) {
  return last_stopped(fixture, program, args, env, "VEL_FAIL_READS", ":EIO",
                      [](const program_run& r) { return r.code != 0; });
}

// Runs one point for each chosen pair of call number and fault. With calls 0 the count comes from
// calls_of_run, which counts for VEL_CRASH_AFTER_WRITES; for a var that counts something else the
// caller passes the number, as reads_of_run finds it. refs must not be empty.
std::vector<fault_point> fault_sweep(const std::string& fixture, const std::string& program,
                                     const std::vector<std::string>& args,
                                     const std::vector<std::string>& env,
                                     const std::vector<snapshot>& refs,
                                     const std::vector<std::string>& whats, int stride,
                                     const lagging& may_lag, const char* var, int calls,
                                     const lagging& ignored) {
  if (calls == 0) calls = calls_of_run(fixture, program, args, env);
  auto without_ignored = [&](snapshot s) {
    if (ignored)
      for (auto it = s.begin(); it != s.end();) it = ignored(it->first) ? s.erase(it) : std::next(it);
    return s;
  };
  // Keeps the order of refs, so a match found here also indexes ref_codes and ref_checks.
  std::vector<snapshot> refs_cmp;
  for (const snapshot& r : refs) refs_cmp.push_back(without_ignored(r));
  // The first and last calls are in whatever the stride: stride 10 with 25 calls gives 1, 11, 21
  // and 25.
  std::vector<std::pair<int, std::string>> todo;
  for (const std::string& w : whats)
    for (int n = 1; n <= calls; n++)
      if (stride <= 1 || n % stride == 1 || n == calls) todo.emplace_back(n, w);
  std::vector<std::string> ref_checks(refs.size());
  std::vector<int> ref_codes(refs.size());
  for (size_t k = 0; k < refs.size(); k++)
    ref_checks[k] = check_of_reference(fixture, refs[k], env, ref_codes[k]);
  const std::string base = scratch_dir("fault");
  std::atomic<size_t> next{0};
  std::mutex mu;
  std::vector<fault_point> points;
  auto worker = [&] {
    for (size_t i; (i = next.fetch_add(1)) < todo.size();) {
      fault_point pt;
      pt.n = todo[i].first;
      pt.what = todo[i].second;
      const std::string root = base + "p" + std::to_string(i) + "/";
      copy_tree(fixture, root);
      std::vector<std::string> a = args;
      a.insert(a.begin(), "/Z" + root);
      std::vector<std::string> e = env;
      e.push_back(std::string(var) + "=" + std::to_string(pt.n) + ":" + pt.what);
      pt.run = run_built(program, a, root, e, true);
      program_run check = run_built("velutil", {"--check", "/Z" + root}, root, env);
      pt.check_code = check.code;
      pt.check_out = check.out;
      snapshot got = without_ignored(take_snapshot(root));
      // Taken out before matching, since the report alone would make the state differ from a
      // reference without one.
      if (auto r = got.find("KEYSTORE.ERR"); r != got.end()) {  // the failure's report
        pt.reported = true;
        pt.report = r->second;
        got.erase(r);
      }
      pt.match = matching_reference(got, refs_cmp, may_lag);
      if (pt.match < 0) pt.diff = snapshot_diff(refs_cmp.back(), got) + "; against the first: " +
                                  snapshot_diff(refs_cmp.front(), got);
      else
        pt.check_as_ref = check.code == ref_codes[pt.match] &&
                          check_findings(check.out, root) == ref_checks[pt.match];
      remove_tree(root);
      std::lock_guard<std::mutex> g(mu);
      points.push_back(pt);
    }
  };
  in_parallel(worker);
  remove_tree(base);
  std::sort(points.begin(), points.end(), [](const fault_point& a, const fault_point& b) {
    return a.what != b.what ? a.what < b.what : a.n < b.n;
  });
  return points;
}

// Gives games + 1 states, where refs[k] is the fixture after one run over games 1 to k. Each
// starts from a fresh copy, and the fixed seed is the same for all.
std::vector<snapshot> turn_references(const std::string& fixture, int games) {
  std::vector<snapshot> refs;
  for (int k = 0; k <= games; k++) {
    std::string root = scratch_dir("ref");
    copy_tree(fixture, root);
    std::vector<std::string> args = {"/Z" + root};
    if (k == 0) args.push_back("9");  // a game that does not exist: the log, no turn
    for (int g = 1; g <= k; g++) args.push_back(std::to_string(g));
    program_run r = run_built("velturn", args, root, std::vector<std::string>{"VEL_SEED=7"});
    EXPECT_EQ(r.code, 0) << r.out;
    refs.push_back(take_snapshot(root));
    remove_tree(root);
  }
  // Neighbours must differ, or matching_reference would report the earlier one for both and a
  // sweep could not tell them apart.
  for (int k = 1; k <= games; k++)
    EXPECT_NE(snapshot_diff(refs[k - 1], refs[k]), "") << "game " << k << " changed nothing";
  return refs;
}

// Gives two states, before and after. The first is the fixture itself with no program run on it,
// so its path must end in a slash; what must hold at least one word.
std::vector<snapshot> actor_references(const std::string& fixture,
                                       const std::vector<std::string>& what) {
  std::vector<snapshot> refs;
  refs.push_back(take_snapshot(fixture));
  std::string root = scratch_dir("ref");
  copy_tree(fixture, root);
  std::vector<std::string> args = what;
  args.insert(args.begin(), "/Z" + root);
  program_run r = run_built("journal_actor", args, root, std::vector<std::string>{"VEL_SEED=7"});
  EXPECT_EQ(r.code, 0) << what[0];
  refs.push_back(take_snapshot(root));
  remove_tree(root);
  EXPECT_NE(snapshot_diff(refs[0], refs[1]), "") << what[0] << " changed nothing";
  return refs;
}

