// velsetup: builds and checks an installation of the game.
//
//   velsetup [--data DIR] [--force] ROOT   build ROOT from the sources in DIR (world/,
//                                          texts/); refuses an existing installation
//                                          unless --force
//   velsetup --check ROOT                  print every breach of the rules; exit 1 if any
//   velsetup --preview [--plain] ROOT      show the installed base map
//   velsetup --map [--data DIR]            the map of the sources as text (UTF-8)
//
// Without --data the sources are looked for in ../share/ironvale beside the program's own
// directory (an installed tree: bin/velsetup and share/ironvale/), then in the source tree
// the program was built from (a build tree).
//
// Exit codes: 0 done (no breach), 1 failed or breaches found, 2 bad command line. A failed
// installation removes what it made (directories and files it created, at the root's top
// level and in its VEL directory) and leaves what was there.
// The output depends on the sources alone: the same sources give the same bytes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/rng.h"
#include "platform/stdfds.h"
#include "store/store.h"
#include "store/sysio.h"
#include "tools/setup_args.h"
#include "tools/world.h"

#if __has_include("tools/texts.h")
#include "tools/texts.h"
#else
// Until the installation texts exist: nothing to write.
bool velsetup_write_texts(const char*, const char*) {
  std::fprintf(stderr, "velsetup: this build writes no help, menu or intro texts\n");
  return true;
}
#endif

#if __has_include("tools/preview.h")
#include "tools/preview.h"
#else
int velsetup_preview(const char*, bool) {
  std::fprintf(stderr, "velsetup: this build has no map preview\n");
  return 1;
}
#endif

#ifndef VEL_SOURCE_DATA_DIR
#define VEL_SOURCE_DATA_DIR "data"
#endif

namespace {

// What an installation run found at its root before it began: a failed run removes what
// it made and nothing else. The run writes only at the root's top level (VEL.CTL) and in
// its VEL directory, so those are what is remembered.
struct made_by_run {
  bool armed = false;
  std::string top;              // the highest directory the run created, when it created the root
  std::string root;
  std::set<std::string> before;  // the root's entries, and all of its VEL directory's
};
made_by_run g_made;

// A directory itself, not a link to one.
bool is_real_dir(const std::string& path) {
  struct stat st;
  return sys_lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_vel_dir(const std::string& dir, const std::string& name) {
  std::string n = name;
  for (char& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return n == "VEL" && is_real_dir(dir + "/" + name);
}

std::vector<std::string> entries_of(const std::string& dir) {
  std::vector<std::string> names;
  (void)sys_list_dir(dir.c_str(), names);  // what could be read of it
  return names;
}

// Every path under dir, at any depth, links not followed.
void remember_tree(const std::string& dir) {
  for (const std::string& name : entries_of(dir)) {
    const std::string path = dir + "/" + name;
    g_made.before.insert(path);
    if (is_real_dir(path)) remember_tree(path);
  }
}

std::string parent_of(const std::string& p) {
  const size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? std::string() : slash == 0 ? "/" : p.substr(0, slash);
}

void remember_root(const std::string& root) {
  g_made = made_by_run{};
  g_made.armed = true;
  g_made.root = root;
  if (g_made.root.empty() || g_made.root[0] != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd)) g_made.root = std::string(cwd) + "/" + g_made.root;
  }
  while (g_made.root.size() > 1 && g_made.root.back() == '/') g_made.root.pop_back();
  struct stat st;
  for (std::string p = g_made.root; !p.empty() && sys_lstat(p.c_str(), &st) != 0; p = parent_of(p)) {
    g_made.top = p;
    if (p == "/") break;
  }
  if (!g_made.top.empty()) return;
  for (const std::string& name : entries_of(g_made.root)) {
    const std::string path = g_made.root + "/" + name;
    g_made.before.insert(path);
    if (is_vel_dir(g_made.root, name)) remember_tree(path);
  }
}

// Removes what is in dir and was not there before; descends into what was.
void prune(const std::string& dir, bool top) {
  for (const std::string& name : entries_of(dir)) {
    const std::string path = dir + "/" + name;
    if (!g_made.before.count(path)) {
      (void)sys_remove_tree(path.c_str());
    } else if (top ? is_vel_dir(dir, name) : is_real_dir(path)) {
      prune(path, false);
    }
  }
}

// After a failure: the installation's remains go.
void remove_what_was_made() {
  if (!g_made.armed) return;
  g_made.armed = false;
  if (!g_made.top.empty()) {
    (void)sys_remove_tree(g_made.top.c_str());
  } else {
    prune(g_made.root, true);
  }
}

[[noreturn]] void store_halt(int) {
  remove_what_was_made();
  std::fprintf(stderr, "velsetup: the record store failed (the line above says why); what this run made is removed\n");
  std::fflush(nullptr);
  std::_Exit(1);
}

int usage() {
  std::fprintf(stderr,
               "usage: velsetup [--data DIR] [--force] ROOT\n"
               "       velsetup --check ROOT\n"
               "       velsetup --preview [--plain] ROOT\n"
               "       velsetup --map [--data DIR]\n");
  return 2;
}

bool is_sources(const std::string& dir) {
  struct stat st;
  return sys_stat((dir + "/world").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The installed sources beside the program, else the source tree's; "" when neither has them.
std::string find_sources(std::string& tried) {
  const std::string exe = sys_readlink("/proc/self/exe");
  if (!exe.empty()) {
    std::string installed = exe.substr(0, exe.find_last_of('/')) + "/../share/ironvale";
    if (is_sources(installed)) return installed;
    tried = installed + ", ";
  }
  tried += VEL_SOURCE_DATA_DIR;
  if (is_sources(VEL_SOURCE_DATA_DIR)) return VEL_SOURCE_DATA_DIR;
  return "";
}

bool load(const std::string& data, world_sources& w, world_layout& lay) {
  std::vector<std::string> errors;
  if (!world_read(data + "/world", w, errors) || !world_lay(w, lay, errors)) {
    for (const std::string& e : errors) std::fprintf(stderr, "velsetup: %s\n", e.c_str());
    return false;
  }
  return true;
}

void print_summary(const world_sources& w, const world_layout& lay) {
  world_stats s = world_summary(w, lay);
  std::printf("cities %d, track cells %d (shared by two or more railroads: %d), track records %d\n",
              s.cities, s.track_cells, s.shared_cells, s.track_records);
  std::printf("railroads per zone:");
  for (int z = 1; z <= 6; z++) std::printf(" %d:%d", z, s.per_zone[z]);
  std::printf("\ncheapest railroad %d (base %d), dearest %d (base %d)\n", s.cheapest_rr,
              s.cheapest_base, s.dearest_rr, s.dearest_base);
}

}  // namespace

int main(int argc, char** argv) {
  ensure_standard_fds();
  KS.HALT = store_halt;
  if (const std::string seed = rng_env_problem(); !seed.empty()) {
    std::fprintf(stderr, "velsetup: %s.\n", seed.c_str());
    return 1;
  }
  const setup_args args =
      velsetup_parse_args(std::vector<std::string>(argv + 1, argv + argc), "");
  if (!args.ok) return usage();
  std::string data = args.data;
  const std::string& root = args.root;
  const bool force = args.force, check = args.check, preview = args.preview, plain = args.plain,
             map = args.map;
  if (data.empty() && (map || (!check && !preview))) {
    std::string tried;
    data = find_sources(tried);
    if (data.empty()) {
      std::fprintf(stderr, "velsetup: no world sources in %s; name them with --data DIR\n",
                   tried.c_str());
      return 1;
    }
  }
  if (map) {
    world_sources w;
    auto lay = std::make_unique<world_layout>();
    if (!load(data, w, *lay)) return 1;
    std::fputs(world_text_map(*lay, true).c_str(), stdout);
    return 0;
  }
  if (preview) return velsetup_preview(root.c_str(), plain);
  if (check) {
    std::vector<world_breach> breaches = world_check(root);
    for (const world_breach& b : breaches) std::printf("%s: %s\n", b.rule.c_str(), b.text.c_str());
    if (!breaches.empty()) {
      std::printf("%zu breaches\n", breaches.size());
      return 1;
    }
    std::printf("no breach\n");
    return 0;
  }
  world_sources w;
  auto lay = std::make_unique<world_layout>();
  if (!load(data, w, *lay)) return 1;
  std::string error;
  remember_root(root);
  if (!world_install(root, w, *lay, force, error)) {
    // an existing installation refused without --force: nothing was made
    remove_what_was_made();
    std::fprintf(stderr, "velsetup: %s\n", error.c_str());
    return 1;
  }
  if (!velsetup_write_texts(root.c_str(), (data + "/texts").c_str())) {
    remove_what_was_made();
    std::fprintf(stderr, "velsetup: the installation under %s failed; what this run made is removed\n", root.c_str());
    return 1;
  }
  // Nothing above was synced: the installation reaches the disk whole, names and all, before
  // it is reported done (a power cut before this line leaves an installation to make again).
  int rootfd = sys_open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootfd < 0 || sys_syncfs(rootfd) != 0) {
    const int err = errno;
    if (rootfd >= 0) sys_close(rootfd);
    remove_what_was_made();
    std::fprintf(stderr, "velsetup: %s: %s; what this run made is removed\n", root.c_str(), std::strerror(err));
    return 1;
  }
  sys_close(rootfd);
  g_made.armed = false;
  std::printf("installed under %s\n", root.c_str());
  print_summary(w, *lay);
  return 0;
}
