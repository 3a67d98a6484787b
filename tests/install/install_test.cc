// The installed tree: `cmake --install` into a temporary prefix, then an installation made
// with the installed velsetup, a caller's first visit through the installed velgame, a
// turn of the installed velturn with its standings, and velutil --check. The Debian package
// of the same build: its file list, and velsetup run from the unpacked package.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"
#include "tests/support.h"

namespace {

constexpr int WAIT_MS = 20000;

// Runs a shell command; its standard output and error in out, its exit code returned.
int run(const std::string& cmd, std::string& out) {
  out.clear();
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = pclose(p);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

std::string sh(const std::string& s) { return "'" + s + "'"; }

bool executable(const std::string& p) { return access(p.c_str(), X_OK) == 0; }
bool exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

// The tree under prefix, as `cmake --install` and the package make it (prefix "" for the
// package's /usr).
const std::vector<std::string> PROGRAMS = {"velgame", "velturn", "velutil", "velsetup"};
std::vector<std::string> expected_files() {
  std::vector<std::string> f;
  for (const std::string& p : PROGRAMS) {
    f.push_back("bin/" + p);
    f.push_back("share/man/man6/" + p + ".6.gz");
  }
  for (const char* w : {"cities.txt", "products.txt", "railroads.txt", "routes.txt", "terrain.txt"})
    f.push_back(std::string("share/ironvale/world/") + w);
  for (const char* t : {"help0.txt", "help1.txt", "help2.txt", "help3.txt", "Menu1.txt",
                        "intro.txt", "VEL.CTL"})
    f.push_back(std::string("share/ironvale/texts/") + t);
  for (const char* d : {"README.md", "sysop.md", "player.md", "examples/crontab",
                        "examples/ironvale-turn.service", "examples/ironvale-turn.timer"})
    f.push_back(std::string("share/doc/ironvale/") + d);
  return f;
}

// The files the sysop's guide lists under "Every file, and who writes it", with "nn" for
// a game number.
std::set<std::string> guide_files() {
  const char* src = std::getenv("VEL_SOURCE_DIR");
  std::string guide = e2e_read_file(std::string(src ? src : ".") + "/docs/sysop.md");
  size_t at = guide.find("## Every file, and who writes it");
  EXPECT_NE(at, std::string::npos);
  // The table's rows only: the lines that start with "|".
  std::string table;
  for (size_t l = at; l < guide.size();) {
    size_t end = guide.find('\n', l);
    if (end == std::string::npos) end = guide.size();
    if (guide[l] == '|') table += guide.substr(l, end - l) + "\n";
    l = end + 1;
  }
  std::set<std::string> out;
  std::regex name("`((VEL/|VEL\\.CTL)[^`]*)`");
  for (auto it = std::sregex_iterator(table.begin(), table.end(), name); it != std::sregex_iterator(); ++it)
    out.insert((*it)[1].str());
  return out;
}

// Every file of an installation that has seen a visit and a turn is in the guide's list,
// and every file of the list is there, but those that only some events write.
void expect_files_as_the_guide_says(const std::string& root) {
  const std::set<std::string> listed = guide_files();
  ASSERT_FALSE(listed.empty());
  std::set<std::string> present;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::string rel = std::filesystem::relative(e.path(), root).string();
    rel = std::regex_replace(rel, std::regex("(MAP|News|SCORES)01"), "$1nn");
    present.insert(rel);
    EXPECT_TRUE(listed.count(rel)) << "the guide does not list " << rel;
  }
  const std::set<std::string> only_sometimes = {
      "VEL/DATA/Mail.dat", "VEL/DATA/Mail.IX",  // the first mail command makes them
      "VEL/DATA/KEYSTORE.ERR",                  // a fatal error of the record store
      "VEL/DATA/REPAIR.LOG",                    // a repair that dropped a record
      "VEL/DATA/VELGAME.LOG",                   // a refused start, or a start with -V
      "VEL/HUB.CTL", "VEL/DATA/HUBFAIL.TXT",    // a hub's, and its callers'
      "VEL/DATA/HUBtag.LCK",
      "VEL/DATA/VEL.WAL",                       // a door's first change of records
  };
  for (const std::string& f : listed) {
    if (only_sometimes.count(f)) continue;
    EXPECT_TRUE(present.count(f)) << "no " << f << " after a game";
  }
}

TEST(Install, InstalledTreeRunsAGame) {
  const std::string prefix = e2e_tempdir("prefix");
  std::string out;
  ASSERT_EQ(run(std::string(VEL_CMAKE) + " --install " + sh(VEL_BUILD_DIR) + " --prefix " +
                    sh(prefix),
                out),
            0)
      << out;
  for (const std::string& f : expected_files()) EXPECT_TRUE(exists(prefix + "/" + f)) << f;
  for (const std::string& p : PROGRAMS) EXPECT_TRUE(executable(prefix + "/bin/" + p)) << p;
  EXPECT_FALSE(exists(prefix + "/share/ironvale/world/make_terrain.py"));
  // Every manual page has the sections a sysop looks for.
  for (const std::string& p : PROGRAMS) {
    ASSERT_EQ(run("gzip -dc " + sh(prefix + "/share/man/man6/" + p + ".6.gz"), out), 0);
    for (const char* sec : {".SH NAME", ".SH SYNOPSIS", ".SH OPTIONS", ".SH FILES",
                            ".SH EXIT STATUS", ".SH ENVIRONMENT"})
      EXPECT_NE(out.find(sec), std::string::npos) << p << ": " << sec;
  }

  // velsetup takes the installed sources: a mark in the installed VEL.CTL reaches the new
  // installation (the source tree's copy has none).
  const std::string mark = "; installed copy of the texts";
  {
    std::string ctl = e2e_read_file(prefix + "/share/ironvale/texts/VEL.CTL");
    e2e_write_file(prefix + "/share/ironvale/texts/VEL.CTL", ctl + mark + "\n");
  }
  const std::string bbs = e2e_tempdir("bbs");
  const std::string root = bbs + "/ironvale";
  ASSERT_EQ(run("cd / && " + sh(prefix + "/bin/velsetup") + " " + sh(root), out), 0) << out;
  EXPECT_NE(e2e_read_file(root + "/VEL.CTL").find(mark), std::string::npos);
  ASSERT_EQ(run(sh(prefix + "/bin/velsetup") + " --check " + sh(root), out), 0) << out;

  // A caller's first visit on node 1 over standard I/O: joins game 1 and leaves.
  const std::string node = bbs + "/node1";
  ASSERT_EQ(mkdir(node.c_str(), 0770), 0);
  e2e_write_file(node + "/DOOR32.SYS", door32_sys("Ada Lovelace", 1, 60));
  {
    e2e_session s;
    e2e_options o;
    o.cwd = node;
    o.cp437 = true;
    o.env = {"VEL_SEED=11"};
    ASSERT_TRUE(e2e_start_pty(s, prefix + "/bin/velgame", {"-D", node, "/Z" + root}, o));
    ASSERT_TRUE(e2e_wait_text(s, "Press any key to continue", WAIT_MS)) << e2e_dump(s);
    e2e_send(s, " ");
    ASSERT_TRUE(e2e_wait_text(s, "Do you want to read about the game?", WAIT_MS)) << e2e_dump(s);
    e2e_send(s, "N");
    ASSERT_TRUE(e2e_wait_text(s, "Do you want to be added to game 1? [Y/N] >", WAIT_MS))
        << e2e_dump(s);
    e2e_send(s, "Y");
    ASSERT_TRUE(e2e_wait_text(s, "Enter your own Railroad Trust Co. Name", WAIT_MS)) << e2e_dump(s);
    e2e_send(s, "Difference Engines\r");
    ASSERT_TRUE(e2e_wait_text(s, "E(nd) >", WAIT_MS)) << e2e_dump(s);
    e2e_send(s, "E");
    int code = -1;
    ASSERT_TRUE(e2e_wait_exit(s, WAIT_MS, code)) << e2e_dump(s);
    EXPECT_EQ(code, 0) << e2e_stderr(s);
  }

  // Game 1's turn, its standings, and a sound database afterwards.
  ASSERT_EQ(run("cd " + sh(root) + " && VEL_SEED=3 " + sh(prefix + "/bin/velturn") +
                    " /Z" + sh(root) + " 1",
                out),
            0)
      << out;
  EXPECT_NE(out.find("Running Railroad Turn for Game  1"), std::string::npos) << out;
  const std::string asc = e2e_read_file(root + "/VEL/SCORES01.ASC");
  EXPECT_NE(asc.find("   1  Difference Engines  ADA LOVELACE"), std::string::npos) << asc;
  EXPECT_NE(asc.find("Ironvale - Game 1 standings after turn 1, day 7"), std::string::npos) << asc;
  EXPECT_NE(e2e_read_file(root + "/VEL/SCORES01.ANS").find("Difference Engines"),
            std::string::npos);
  EXPECT_TRUE(exists(root + "/VEL/DATA/News01.txt"));
  ASSERT_EQ(run(sh(prefix + "/bin/velutil") + " --check /Z" + sh(root), out), 0) << out;
  expect_files_as_the_guide_says(root);
  std::filesystem::remove_all(prefix);
  std::filesystem::remove_all(bbs);
}

// The package of this build: what dpkg would install, and the unpacked velsetup at work.
TEST(Install, DebianPackage) {
  std::string out;
  const std::string dir = e2e_tempdir("deb");
  ASSERT_EQ(run("cd " + sh(dir) + " && " + VEL_CPACK + " -G DEB --config " +
                    sh(std::string(VEL_BUILD_DIR) + "/CPackConfig.cmake") + " -B " +
                    sh(dir),
                out),
            0)
      << out;
  std::string deb;
  ASSERT_EQ(run("ls " + sh(dir) + "/*.deb", deb), 0) << deb;
  deb.erase(deb.find_last_not_of('\n') + 1);
  ASSERT_EQ(run("dpkg-deb -c " + sh(deb), out), 0) << out;
  std::set<std::string> listed;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    std::string line = out.substr(at, end - at);
    at = end == std::string::npos ? out.size() : end + 1;
    size_t dot = line.find(" ./");
    if (dot != std::string::npos) listed.insert(line.substr(dot + 3));
    EXPECT_NE(line.find(" root/root "), std::string::npos) << "owned by root: " << line;
  }
  for (const std::string& f : expected_files()) EXPECT_TRUE(listed.count("usr/" + f)) << f;

  ASSERT_EQ(run("dpkg-deb -f " + sh(deb) + " Package Version Section", out), 0);
  EXPECT_NE(out.find("Package: ironvale"), std::string::npos) << out;
  EXPECT_NE(out.find("Section: games"), std::string::npos) << out;

  const std::string unpacked = dir + "/root";
  ASSERT_EQ(run("dpkg-deb -x " + sh(deb) + " " + sh(unpacked), out), 0) << out;
  const std::string root = dir + "/game";
  ASSERT_EQ(run(sh(unpacked + "/usr/bin/velsetup") + " " + sh(root), out), 0) << out;
  EXPECT_TRUE(exists(root + "/VEL/DATA/MAP00.vel"));
  ASSERT_EQ(run(sh(unpacked + "/usr/bin/velutil") + " --check /Z" + sh(root), out), 0)
      << out;
  std::filesystem::remove_all(dir);
}

}  // namespace
