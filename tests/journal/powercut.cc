/*
 * Records the file-system calls of a run, rebuilds the disks a power cut could leave, and has the
 * checker judge them. powercut_record copies the tree into memory before the steps run and closes
 * each step with an end record in the log. powercut_sweep replays that log twice through a model
 * holding both the visible and the durable disk: the first replay collects boundaries and distinct
 * states, the second writes the picked states out for four worker threads. A state is remembered
 * only as a call index and a variant index, so both replays must start alike and list variants in
 * the same order.
 */
#include "tests/journal/powercut.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "tests/support.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t SECTOR = 512;

// One decoded log record. off is the file offset for a write but the new length for a truncation,
// and fields a call does not use stay empty or zero.
struct op {
  char c = 0;
  uint64_t ino = 0;
  int64_t off = 0;
  std::string p1, p2, data;
};

// Reads n bytes, lowest first, by shifting them in from the last one down; the bytes 33, 0, 0, 0
// give 33. The cast to uint8_t keeps bytes of 128 and above from being sign-extended over the
// higher bits.
uint64_t le(const char* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; i--) v = (v << 8) | static_cast<uint8_t>(p[i]);
  return v;
}

std::vector<op> read_log(const std::string& path) {
  std::string b = slurp(path);
  std::vector<op> ops;
  size_t at = 0;
  while (at + 33 <= b.size()) {
    const char* r = b.data() + at;
    size_t size = le(r, 4), n1 = le(r + 25, 4), n2 = le(r + 29, 4);
    // A record cut short at the end of the log, or one whose lengths do not add up, ends the
    // reading and keeps what came before. The test also keeps the data length below from wrapping
    // under zero, and makes at advance by at least 33.
    if (size < 33 + n1 + n2 || at + size > b.size()) break;
    op o;
    o.c = r[4];
    o.ino = le(r + 9, 8);
    o.off = static_cast<int64_t>(le(r + 17, 8));
    o.p1.assign(r + 33, n1);
    o.p2.assign(r + 33 + n1, n2);
    o.data.assign(r + 33 + n1 + n2, size - 33 - n1 - n2);
    ops.push_back(std::move(o));
    at += size;
  }
  return ops;
}

std::string parent_of(const std::string& p) {
  size_t s = p.rfind('/');
  return s == std::string::npos ? std::string() : p.substr(0, s);
}

// A kept pending call: whole, or a torn write (1: only its first sector reached the disk;
// 2: all but its first sector did).
struct kept {
  int op;
  int torn;
};
// Both lists hold indexes into the recorded calls. They are replayed in list order, so they must
// stay ascending to follow the run.
struct variant {
  std::vector<kept> data;
  std::vector<int> names;
};

// Replays one write or truncation on a file's bytes. A write of 600 bytes at offset 500 covers 500
// to 1099 and its first sector ends at 512: torn 1 writes bytes 500 to 511, torn 2 writes 512 to
// 1099. Truncations ignore torn.
void apply_data(std::string& bytes, const op& o, int torn) {
  if (o.c == 'T') {
    bytes.resize(static_cast<size_t>(o.off));
    return;
  }
  int64_t from = o.off, to = o.off + static_cast<int64_t>(o.data.size());
  int64_t first_end = std::min(to, (o.off / SECTOR + 1) * SECTOR);
  if (torn == 1) to = first_end;
  if (torn == 2) from = first_end;
  if (from >= to) return;
  // Growing the string fills any gap with zero bytes, as a hole in a file reads. With torn 2 past
  // the old end, the lost front therefore reads as zeros.
  if (bytes.size() < static_cast<size_t>(to)) bytes.resize(static_cast<size_t>(to));
  std::copy(o.data.begin() + (from - o.off), o.data.begin() + (to - o.off),
            bytes.begin() + from);
}

// Compares the sectors of the first and last byte: 512 bytes at offset 0 end at byte 511 and stay
// in one sector, while 513 bytes reach a second. An empty write has no last byte, so it is ruled
// out first.
bool multi_sector(const op& o) {
  return o.c == 'W' && !o.data.empty() &&
         o.off / SECTOR != (o.off + static_cast<int64_t>(o.data.size()) - 1) / SECTOR;
}

// The disk as the run leaves it: what every program sees now, what is durable, and the
// calls since the last sync of each file and directory.
struct model {
  // Borrowed, not owned: the vector of calls must outlive the model and its copies.
  const std::vector<op>* ops = nullptr;
  std::string root;
  // Names map paths to inodes, and contents are kept by inode below, so a rename moves no bytes
  // and an unsynced name can be lost apart from synced data.
  std::map<std::string, uint64_t> names_now, names_durable;
  std::set<uint64_t> dirs;
  std::unordered_map<uint64_t, std::string> now, durable;
  std::unordered_map<uint64_t, int> synced;  // how many times each file became durable
  // Indexes of calls in the order they were applied, by inode.
  std::map<uint64_t, std::vector<int>> pending_data;
  std::map<std::string, std::vector<int>> pending_names;  // by directory
  int regions = 0;

  bool under_root(const std::string& p) const { return p.compare(0, root.size(), root) == 0; }

  // Moves the model past call i. Calls must be applied one by one in log order, since each builds
  // on the names and contents left by the one before.
  void apply(int i) {
    const op& o = (*ops)[static_cast<size_t>(i)];
    switch (o.c) {
      case 'W':
      case 'T':
        if (!now.count(o.ino)) return;  // a file outside the root
        apply_data(now[o.ino], o, 0);
        pending_data[o.ino].push_back(i);
        return;
      case 'S':
        if (!now.count(o.ino)) return;
        // A sync settles the contents only. The file's name stays pending until its directory is
        // synced, so a synced file can still vanish.
        durable[o.ino] = now[o.ino];
        synced[o.ino]++;
        pending_data.erase(o.ino);
        return;
      case 'D': {
        std::string d = o.p1;
        // The slash is added so that the root directory itself, logged without its final slash,
        // still counts as under the root.
        if (!under_root(d + "/")) return;
        // Durable names directly in this directory are dropped and then taken afresh from the
        // current ones, which carries over removals as well as additions. Names deeper down wait
        // for a sync of their own directory.
        for (auto it = names_durable.begin(); it != names_durable.end();)
          it = parent_of(it->first) == d ? names_durable.erase(it) : std::next(it);
        for (const auto& [p, ino] : names_now)
          if (parent_of(p) == d) names_durable[p] = ino;
        pending_names.erase(d);
        return;
      }
      case 'C':
      case 'M':
        if (!under_root(o.p1)) return;
        names_now[o.p1] = o.ino;
        if (o.c == 'M') {
          dirs.insert(o.ino);
        } else if (!now.count(o.ino)) {
          // A new file is durable as empty, so a state that keeps its name but loses its writes
          // shows a file of no bytes. An inode already known keeps its contents.
          now[o.ino] = durable[o.ino] = "";
        }
        pending_names[parent_of(o.p1)].push_back(i);
        return;
      case 'R':
        if (!under_root(o.p2)) return;
        if (names_now.count(o.p1)) {
          names_now[o.p2] = names_now[o.p1];
          names_now.erase(o.p1);
        }
        pending_names[parent_of(o.p2)].push_back(i);
        // A rename across directories waits on both, so a sync of one leaves it pending in the
        // other. variants() removes the doubled index.
        if (parent_of(o.p1) != parent_of(o.p2)) pending_names[parent_of(o.p1)].push_back(i);
        return;
      case 'U':
        if (!under_root(o.p1)) return;
        // Only the name goes. The contents stay under the inode, so a state that loses this unlink
        // can bring the file back with its bytes.
        names_now.erase(o.p1);
        pending_names[parent_of(o.p1)].push_back(i);
        return;
      case 'F':
        durable = now;
        // The sync count must rise here too, because key() uses it to stand for the durable
        // contents.
        for (const auto& [ino, b] : now) synced[ino]++;
        names_durable = names_now;
        pending_data.clear();
        pending_names.clear();
        return;
      case 'E':
        // The end of a region changes nothing on disk; it only raises what a later power cut must
        // preserve.
        regions++;
        return;
    }
  }

  // Names after a power cut that kept the given pending name calls.
  std::map<std::string, uint64_t> names_with(const std::vector<int>& kept_names) const {
    std::map<std::string, uint64_t> n = names_durable;
    for (int i : kept_names) {
      const op& o = (*ops)[static_cast<size_t>(i)];
      // A rename is replayed only if its old name still leads to the recorded inode, because the
      // calls that made that name may be among the lost ones. If the new directory was already
      // synced, the replay just takes away the old name.
      if (o.c == 'C' || o.c == 'M') n[o.p1] = o.ino;
      else if (o.c == 'U') n.erase(o.p1);
      else if (o.c == 'R' && n.count(o.p1) && n[o.p1] == o.ino) {
        n[o.p2] = o.ino;
        n.erase(o.p1);
      }
    }
    return n;
  }

  // Lists the states a power cut at this point may leave. The order depends only on the model,
  // through sorted lists and ordered maps, and the second pass of powercut_sweep relies on that
  // when it looks a variant up by index.
  std::vector<variant> variants() const {
    std::vector<int> pd, pn;
    for (const auto& [ino, v] : pending_data) pd.insert(pd.end(), v.begin(), v.end());
    for (const auto& [d, v] : pending_names) pn.insert(pn.end(), v.begin(), v.end());
    std::sort(pd.begin(), pd.end());
    std::sort(pn.begin(), pn.end());
    // A rename between two directories was queued under both and must be replayed once.
    pn.erase(std::unique(pn.begin(), pn.end()), pn.end());
    auto whole = [](const std::vector<int>& v) {
      std::vector<kept> k;
      for (int i : v) k.push_back({i, 0});
      return k;
    };
    std::vector<variant> out;
    out.push_back({{}, {}});
    out.push_back({whole(pd), pn});
    // With nothing pending, the two variants above already describe the same disk, and the
    // divisions below would have nothing to spread over.
    if (pd.empty() && pn.empty()) return out;
    out.push_back({whole(pd), {}});
    out.push_back({{}, pn});
    for (const auto& [ino, v] : pending_data) out.push_back({whole(v), pn});
    // Everything but one pending call, for a spread of them.
    std::vector<int> all = pd;
    // No call is in both lists, so one index names a single pending call of either kind.
    all.insert(all.end(), pn.begin(), pn.end());
    const size_t omit = std::min<size_t>(all.size(), 12);
    for (size_t s = 0; s < omit; s++) {
      // Steps evenly through the list: of 30 pending calls the 12 chosen are at positions 0, 2, 5,
      // 7 and so on up to 27.
      int j = all[s * all.size() / omit];
      variant v;
      for (int i : pd)
        if (i != j) v.data.push_back({i, 0});
      for (int i : pn)
        if (i != j) v.names.push_back(i);
      out.push_back(v);
    }
    // One pending call alone, for a spread of them (the calls before it lost: reordered).
    for (size_t s = 0; s < omit; s++) {
      int j = all[s * all.size() / omit];
      variant v;
      if (std::binary_search(pd.begin(), pd.end(), j)) v.data.push_back({j, 0});
      else v.names.push_back(j);
      out.push_back(v);
    }
    // Torn writes: everything else kept, and the write alone without its first sector.
    std::vector<int> multi;
    for (int i : pd)
      if (multi_sector((*ops)[static_cast<size_t>(i)])) multi.push_back(i);
    const size_t tear = std::min<size_t>(multi.size(), 6);
    for (size_t s = 0; s < tear; s++) {
      int w = multi[s * multi.size() / tear];
      for (int mode = 1; mode <= 2; mode++) {
        variant v{whole(pd), pn};
        for (kept& k : v.data)
          if (k.op == w) k.torn = mode;
        out.push_back(v);
      }
      out.push_back({{{w, 2}}, pn});
    }
    return out;
  }

  // A key that two variants share only when they leave the same files.
  std::string key(const variant& v) const {
    // Contents are not hashed. A file's durable bytes change only when its sync count rises, so
    // path, inode, sync count and the kept calls with their tearing fix what it holds. Writes kept
    // for a file that no name reaches leave no trace in the key.
    std::string k;
    std::map<std::string, uint64_t> names = names_with(v.names);
    std::map<uint64_t, std::vector<kept>> by_file;
    for (const kept& x : v.data) by_file[(*ops)[static_cast<size_t>(x.op)].ino].push_back(x);
    for (const auto& [p, ino] : names) {
      k += p;
      k.push_back(0);
      k.append(reinterpret_cast<const char*>(&ino), sizeof ino);
      if (dirs.count(ino)) continue;
      auto s = synced.find(ino);
      int n = s == synced.end() ? 0 : s->second;
      k.append(reinterpret_cast<const char*>(&n), sizeof n);
      auto f = by_file.find(ino);
      if (f == by_file.end()) continue;
      for (const kept& x : f->second) {
        k.append(reinterpret_cast<const char*>(&x.op), sizeof x.op);
        k.push_back(static_cast<char>(x.torn));
      }
    }
    return k;
  }

  // Writes the files of a variant under dest (which takes the root's place).
  void materialize(const variant& v, const std::string& dest) const {
    std::map<std::string, uint64_t> names = names_with(v.names);
    std::map<uint64_t, std::vector<kept>> by_file;
    for (const kept& x : v.data) by_file[(*ops)[static_cast<size_t>(x.op)].ino].push_back(x);
    fs::create_directories(dest);
    std::set<std::string> made;
    // Tells whether each directory between the path and the root survived. A name can be kept
    // while the creation of its parent is lost; such a file cannot be reached and is not written.
    auto present = [&](const std::string& p) {
      for (std::string d = parent_of(p); d.size() + 1 > root.size(); d = parent_of(d))
        if (d + "/" != root && !names.count(d)) return false;
      return true;
    };
    for (const auto& [p, ino] : names) {  // parents sort before their children
      if (!under_root(p) || !present(p)) continue;
      std::string to = dest + p.substr(root.size());
      if (dirs.count(ino)) {
        fs::create_directories(to);
        continue;
      }
      // Starts from the last synced bytes and lays the kept calls over them in log order.
      auto d = durable.find(ino);
      std::string bytes = d == durable.end() ? std::string() : d->second;
      auto f = by_file.find(ino);
      if (f != by_file.end())
        for (const kept& x : f->second) apply_data(bytes, (*ops)[static_cast<size_t>(x.op)], x.torn);
      std::ofstream(to, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
  }

  // Writes the disk as running programs see it, by treating the current state of a copy as durable
  // and keeping no pending calls. The model itself is unchanged.
  void materialize_now(const std::string& dest) const {
    model m = *this;
    m.names_durable = names_now;
    m.durable = now;
    m.materialize({{}, {}}, dest);
  }
};

// The checker's lines but its journal line, with the root's name taken out.
std::string breaches(const program_run& r, const std::string& root) {
  std::string out;
  size_t at = 0;
  while (at < r.out.size()) {
    size_t nl = r.out.find('\n', at);
    if (nl == std::string::npos) nl = r.out.size();
    std::string line = r.out.substr(at, nl - at);
    at = nl + 1;
    // The journal line may differ between a state that needed a rollback and the boundary it
    // equals, so it must not count in comparing the two.
    if (line.rfind("Journal: ", 0) == 0) continue;
    // States are checked in different scratch directories; without this the same complaint would
    // differ by its path.
    for (size_t p; (p = line.find(root)) != std::string::npos;) line.replace(p, root.size(), "<root>/");
    out += line + "\n";
  }
  return r.code == 0 ? std::string() : out;
}

// The files the comparison leaves out: logs written past the recording.
snapshot comparable(const std::string& root) {
  if (!fs::exists(root + "VEL")) return {};
  snapshot s = take_snapshot(root);
  s.erase("VELGAME.LOG");
  s.erase("REPAIR.LOG");
  return s;
}

// Everything in the tree before the run counts as durable, with all sync counts at zero. The model
// keeps a pointer to ops.
model start_model(const powercut_run& run, const std::vector<op>& ops) {
  model m;
  m.ops = &ops;
  m.root = run.root;
  for (const auto& [p, n] : run.before) {
    m.names_now[p] = n.ino;
    if (n.dir) m.dirs.insert(n.ino);
    else m.now[n.ino] = n.bytes;
  }
  m.names_durable = m.names_now;
  m.durable = m.now;
  return m;
}

// Points at a state instead of holding its files; the second pass builds it again from these
// indexes.
struct state_ref {
  int point = 0;    // after the call of this index (-1: before the first)
  int variant = 0;  // its index among the point's variants
  int finished = 0; // regions finished before the power went (the most over its points)
};

}  // namespace

powercut_run powercut_record(const std::string& root, const std::vector<powercut_step>& steps,
                             const std::vector<std::string>& env, bool setup) {
  powercut_run run;
  run.root = root;

  // The tree must be read before the first step runs, since the replay starts from these bytes.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    struct stat st;
    if (::lstat(e.path().c_str(), &st) != 0) continue;
    powercut_node n;
    n.ino = st.st_ino;
    n.dir = S_ISDIR(st.st_mode);
    if (!n.dir) n.bytes = slurp(e.path());
    run.before.emplace_back(e.path().string(), n);
  }
  std::sort(run.before.begin(), run.before.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  // The log lies beside the root, not in it, so it is not part of the tree under test: /tmp/x/
  // gives /tmp/x.pclog. The root must end in a slash for this to hold. An old log is deleted
  // because records are appended.
  run.log = root.substr(0, root.size() - 1) + ".pclog";
  ::unlink(run.log.c_str());
  for (const powercut_step& s : steps) {
    std::vector<std::string> args = s.args;
    bool placed = false;
    for (std::string& a : args) {
      size_t at = a.find("%R");
      if (at != std::string::npos) a.replace(at, 2, root), placed = true;
    }
    if (!placed) args.insert(args.begin(), "/Z" + root);
    std::vector<std::string> e = env;
    e.push_back("VEL_POWERCUT_LOG=" + run.log);
    program_run r = run_built(s.program, args, root, e);
    // A failing step is reported but does not stop the recording, as some runs contain a program
    // that is meant to die.
    if (r.code != 0) std::fprintf(stderr, "%s ended with %d: %s\n", s.program.c_str(), r.code, r.out.c_str());
    // The program's end, as a boundary.
    std::string end(33, '\0');
    // The smallest valid record: the size 33 fits in the lowest byte, and the zeros elsewhere mean
    // no paths and no data.
    end[0] = 33;
    end[4] = 'E';
    std::ofstream(run.log, std::ios::binary | std::ios::app).write(end.data(), 33);
    // Counted after the end record is appended, so the boundary that closes the setup is included.
    if (setup && &s == &steps.front()) run.setup_calls = static_cast<long>(read_log(run.log).size());
  }
  return run;
}

powercut_counts powercut_sweep(const powercut_run& run, long limit,
                               const std::vector<std::string>& env) {
  const char* full = std::getenv("VEL_POWERCUT_FULL");
  if (full && *full && std::string(full) != "0") limit = 0;
  std::vector<op> ops = read_log(run.log);
  powercut_counts c;
  c.calls = static_cast<long>(ops.size());
  const std::string base = scratch_dir("powercut");

  // Pass 1: the boundaries, and the distinct states with the points that leave them.
  // Each boundary's files, and what the checker says of them untouched: a small fixture
  // may lack files a whole installation has, and a state is clean when the check says of it
  // what it says of the boundary it equals.
  std::vector<snapshot> bounds;
  std::vector<std::string> bound_check;
  // The boundary's files as the checker leaves them: the commits of a door's log are written
  // into their files by the first program that finds them, the checker included.
  auto bound_now = [&](const model& m) {
    // The checker runs before the snapshot is taken, just as it does for the crash states, so both
    // sides are compared after recovery. The two vectors grow together: index k is the disk after
    // k finished regions.
    std::string d = base + "bound/";
    m.materialize_now(d);
    bound_check.push_back(breaches(run_built("velutil", {"--check", "/Z" + d}, d, env), d));
    bounds.push_back(comparable(d));
    remove_tree(d);
  };
  std::unordered_map<std::string, size_t> seen;
  std::vector<state_ref> states;
  {
    model m = start_model(run, ops);
    bound_now(m);
    // The index -1 stands for a power cut before the first call.
    for (int i = -1; i < static_cast<int>(ops.size()); i++) {
      if (i >= 0) {
        m.apply(i);
        if (ops[static_cast<size_t>(i)].c == 'E') bound_now(m);
      }
      if (i + 1 < run.setup_calls) continue;  // the installation is being made
      // The disk at the end of the setup becomes boundary 0 and the count restarts, so that a
      // state's finished regions still index bounds. Without a setup step this happens at -1 and
      // changes nothing.
      if (i + 1 == run.setup_calls) {
        bounds.erase(bounds.begin(), bounds.end() - 1);  // nothing before it to go back to
        bound_check.erase(bound_check.begin(), bound_check.end() - 1);
        m.regions = 0;
      }
      std::vector<variant> vs = m.variants();
      for (size_t v = 0; v < vs.size(); v++) {
        auto [it, fresh] = seen.emplace(m.key(vs[v]), states.size());
        if (fresh) states.push_back({i, static_cast<int>(v), m.regions});
        else states[it->second].finished = std::max(states[it->second].finished, m.regions);
      }
    }
    c.regions = m.regions;
  }
  c.states = static_cast<long>(states.size());

  // The sample: spread evenly over the states in the order they arose.
  std::vector<size_t> pick;
  size_t want = limit > 0 ? std::min(states.size(), static_cast<size_t>(limit)) : states.size();
  // For 1000 states and a limit of 150 this picks 0, 6, 13, 20 and so on. The picks ascend, and
  // states are stored in order of their points, so one replay can build them all.
  for (size_t s = 0; s < want; s++) pick.push_back(s * states.size() / want);
  c.checked = static_cast<long>(pick.size());

  // Pass 2: each picked state written out (in the order of the run), checked by workers.
  struct job {
    std::string dir;
    int finished;
    int point;
  };
  std::vector<job> jobs;
  {
    model m = start_model(run, ops);
    size_t next = 0;
    for (int i = -1; i < static_cast<int>(ops.size()) && next < pick.size(); i++) {
      if (i >= 0) m.apply(i);
      if (states[pick[next]].point != i) continue;
      // Recreates the list from the first pass, so the stored variant index finds the same state.
      std::vector<variant> vs = m.variants();
      while (next < pick.size() && states[pick[next]].point == i) {
        const state_ref& s = states[pick[next]];
        std::string d = base + "s" + std::to_string(next) + "/";
        m.materialize(vs[static_cast<size_t>(s.variant)], d);
        jobs.push_back({d, s.finished, s.point});
        next++;
      }
    }
  }
  // Hands each job to one worker. The jobs are complete before the threads start and are only read
  // afterwards.
  std::atomic<size_t> at{0};
  std::mutex mu;
  auto worker = [&] {
    for (size_t j; (j = at.fetch_add(1)) < jobs.size();) {
      const job& jb = jobs[j];
      // The check must come before the snapshot, because it rolls back a live journal and so
      // changes the files being compared.
      program_run chk = run_built("velutil", {"--check", "/Z" + jb.dir}, jb.dir, env);
      std::string said = breaches(chk, jb.dir);
      snapshot got = comparable(jb.dir);
      int best = -1;
      bool ok = false, clean = said.empty();
      // Runs through all boundaries without stopping, so best ends as the latest one that matches;
      // equal boundaries then count in the state's favour.
      for (size_t b = 0; b < bounds.size(); b++) {
        if (snapshot_diff(bounds[b], got).empty()) {
          best = static_cast<int>(b);
          if (best >= jb.finished) ok = true;
          // Complaints the boundary itself draws are accepted, but only word for word.
          if (said == bound_check[b]) clean = true;
        }
      }
      remove_tree(jb.dir);
      // Taken only after the slow work, and held to the end of the round: it guards the counters
      // and the shared list of at most six examples.
      std::lock_guard<std::mutex> g(mu);
      std::string where = "after call " + std::to_string(jb.point) + " (" +
                          std::to_string(jb.finished) + " regions finished)";
      if (!clean) {
        c.check_failed++;
        if (c.examples.size() < 6)
          c.examples.push_back(where + ": the check said " + said.substr(0, 300));
      }
      if (best < 0) {
        c.torn++;
        if (c.examples.size() < 6)
          c.examples.push_back(where + ": equal to no boundary; against the last: " +
                               snapshot_diff(bounds.back(), got));
      } else if (!ok) {
        c.undone++;
        // With 5 regions finished and the files back at boundary 3, 2 regions were undone.
        c.most_undone = std::max<long>(c.most_undone, jb.finished - best);
        if (c.examples.size() < 6)
          c.examples.push_back(where + ": back at boundary " + std::to_string(best) + "; " +
                               snapshot_diff(bounds[static_cast<size_t>(jb.finished)], got));
      }
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) threads.emplace_back(worker);
  // All workers must be done before the scratch tree is removed and the counts are returned.
  for (std::thread& t : threads) t.join();
  remove_tree(base);
  return c;
}

std::string powercut_line(const std::string& scenario, const powercut_counts& c) {
  return scenario + ": " + std::to_string(c.calls) + " calls, " + std::to_string(c.regions) +
         " regions, " + std::to_string(c.states) + " states, " + std::to_string(c.checked) +
         " checked: " + std::to_string(c.torn) + " torn, " + std::to_string(c.check_failed) +
         " check failures, " + std::to_string(c.undone) + " with finished regions undone (at most " +
         std::to_string(c.most_undone) + " in a row)";
}
