// The sysop's guide and the manual pages against the programs: every VEL.CTL keyword the
// guide describes is one the door kit knows and the other way round, each example line
// parses, and every option the guide and the pages name is one the program takes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <set>
#include <string>

#include "platform/dropfile.h"
#include "tests/e2e/harness.h"
#include "turn/command_line.h"
#include "util/velutil.h"

namespace {

std::string source(const std::string& rel) {
  const char* src = std::getenv("VEL_SOURCE_DIR");
  return e2e_read_file(std::string(src ? src : ".") + "/" + rel);
}

std::string output_of(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (p) pclose(p);
  return out;
}

std::set<std::string> matches(const std::string& text, const std::string& re, int group = 1) {
  std::set<std::string> out;
  std::regex r(re);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), r); it != std::sregex_iterator(); ++it)
    out.insert((*it)[group].str());
  return out;
}

// The section of a Markdown text from a "## title" heading to the next one.
std::string section(const std::string& text, const std::string& title) {
  size_t at = text.find("\n## " + title + "\n");
  if (at == std::string::npos) return "";
  size_t end = text.find("\n## ", at + 4);
  return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The options a manual page lists under OPTIONS: the first word of each item.
std::set<std::string> man_options(const std::string& program) {
  std::string page = source("docs/man/" + program + ".6");
  size_t at = page.find(".SH OPTIONS"), end = page.find(".SH FILES");
  std::string opts = page.substr(at, end - at);
  std::set<std::string> out;
  for (std::string w : matches(opts, R"(\.TP\n\.B[IR]? ([^ \n]+))")) {
    for (size_t i; (i = w.find('\\')) != std::string::npos;) w.erase(i, 1);
    out.insert(w);
  }
  return out;
}

TEST(Docs, VelCtlKeywordsAreTheKitsOwn) {
  std::string guide = section(source("docs/sysop.md"), "VEL.CTL");
  ASSERT_FALSE(guide.empty());
  std::set<std::string> described = matches(guide, R"(\n### ([A-Z]+)\n)");
  std::set<std::string> known;
  for (int k = 0; k < NVELCTL_KEYWORDS; ++k) known.insert(VELCTL_KEYWORDS[k].name);
  EXPECT_EQ(described, known);

  // Each keyword's example is a line the kit takes, for that keyword.
  std::regex example(R"(\n### ([A-Z]+)\n[^#]*?Example: `([^`]+)`)");
  int examples = 0;
  for (auto it = std::sregex_iterator(guide.begin(), guide.end(), example);
       it != std::sregex_iterator(); ++it, ++examples) {
    const std::string line = (*it)[2].str();
    EXPECT_EQ(line.substr(0, line.find(' ')), (*it)[1].str()) << line;
    DOORCONFIG cfg;
    std::vector<std::string> errors;
    parse_velctl(line + "\n", cfg, errors);
    EXPECT_TRUE(errors.empty()) << line << ": " << (errors.empty() ? "" : errors[0]);
  }
  EXPECT_EQ(examples, static_cast<int>(known.size()));

  // The VEL.CTL an installation gets names every keyword, set or commented out, and no other.
  std::set<std::string> installed =
      matches(source("data/texts/VEL.CTL"), R"((^|\n);?([A-Z]+) [^\n]*)", 2);
  EXPECT_EQ(installed, known);

  DOORCONFIG cfg;
  std::vector<std::string> errors;
  parse_velctl("TIMEOUT 30\n", cfg, errors);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("unknown keyword"), std::string::npos);
}

TEST(Docs, OptionsAreThePrograms) {
  const std::string bin = std::getenv("VEL_BIN_DIR");
  // The door and velsetup list their options themselves (the ? quoted: a shell would take it
  // for a one-letter file of the directory the test runs in).
  std::set<std::string> door = matches(output_of(bin + "/velgame '?'"), R"(\n  (-[A-Z]))");
  ASSERT_FALSE(door.empty());
  std::set<std::string> door_man = man_options("velgame");
  for (const std::string& o : door) EXPECT_TRUE(door_man.count(o)) << "velgame.6 lacks " << o;
  for (const std::string& o : door_man)
    EXPECT_TRUE(door.count(o) || o == "/Z" || o == "?") << "velgame.6 names " << o;

  std::set<std::string> setup = matches(output_of(bin + "/velsetup --no-such-option"), R"((--[a-z]+))");
  ASSERT_FALSE(setup.empty());
  EXPECT_EQ(man_options("velsetup"), setup);

  // velutil and velturn: each option of their pages changes what their parser returns.
  for (const std::string& o : man_options("velutil")) {
    velutil_options parsed = velutil_parse_args({o == "/Z" ? "/Zsomewhere" : o});
    velutil_options none = velutil_parse_args({});
    EXPECT_TRUE(parsed.check != none.check || parsed.rebuild != none.rebuild ||
                parsed.GAMEFILEPATH != none.GAMEFILEPATH)
        << "velutil takes no " << o;
  }
  for (const std::string& o : man_options("velturn")) {
    if (o == "game") continue;
    std::string path = "unchanged";
    bool all = false, newest = false;
    std::vector<std::string> params = {o == "/Z" ? "/ZSOMEWHERE" : o};
    GETFILEPATH(params, path);
    GETALLOKPARM(params, all);
    GETNEWESTPARM(params, newest);
    EXPECT_TRUE(path != "unchanged" || all || newest) << "velturn takes no " << o;
  }

  // Every option in the guide's command lines is on its program's page.
  const std::string guide = source("docs/sysop.md");
  for (const std::string program : {"velgame", "velturn", "velutil", "velsetup"}) {
    std::set<std::string> page = man_options(program);
    if (program == "velgame") page.insert(door.begin(), door.end());
    std::regex cmd("(^|[ /`])" + program + R"(( [^\n`|#]*))");
    for (auto it = std::sregex_iterator(guide.begin(), guide.end(), cmd);
         it != std::sregex_iterator(); ++it) {
      for (const std::string& o : matches((*it)[2].str(), R"( (--?[a-zA-Z]+|/[AZN]))")) {
        bool on_page = page.count(o) > 0;
        for (const std::string& p : page) on_page = on_page || p.rfind(o, 0) == 0;
        EXPECT_TRUE(on_page) << program << " " << o << " in: " << (*it)[0].str();
      }
    }
  }
}

}  // namespace
