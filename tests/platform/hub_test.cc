// The hub's pure pieces: VEL/HUB.CTL, the rlogin handshake, the "[TAG]Name" field, the
// secret's comparison and the slow-down after failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/hub.h"

namespace {

using namespace std::string_literals;

// One text mixes good and bad lines, so the test also shows that a refused line does not stop the
// ones after it from being read.
TEST(HubConfig, SystemsAndTheirLimits) {
  std::vector<std::string> problems;
  hub_config c = parse_hub_config(
      "# tag secret callers minutes\r\n"
      "SYSTEM abc s3cr#t 8 45  # a comment after a blank\r\n"
      "system XY2 pass 2\r\n"
      "HANDSHAKE 5\r\n"
      "SYSTEM ABC again 1\r\n"       // listed twice
      "SYSTEM TOOLONG x 1\r\n"       // a tag of five
      "SYSTEM A-B x 1\r\n"           // not letters and digits
      "SYSTEM Q x 0\r\n"             // no callers
      "SYSTEM R x 1 2000\r\n"        // minutes out of range
      "SYSTEM S\r\n"                 // too few words
      "PORT 513\r\n",                // unknown
      problems);
  ASSERT_EQ(c.systems.size(), 2u);
  EXPECT_EQ(c.systems[0].tag, "ABC");
  // The # inside the secret survives because a comment starts only after a blank; the one
  // following 45 is cut off.
  EXPECT_EQ(c.systems[0].secret, "s3cr#t");
  EXPECT_EQ(c.systems[0].callers, 8);
  EXPECT_EQ(c.systems[0].minutes, 45);
  EXPECT_EQ(c.systems[1].tag, "XY2");
  // XY2's line gives no minutes, so this is the default of 60.
  EXPECT_EQ(c.systems[1].minutes, 60);
  EXPECT_EQ(c.handshake_seconds, 5);
  ASSERT_EQ(problems.size(), 7u);
  EXPECT_EQ(problems[0], "line 5: system ABC is listed twice");
  EXPECT_EQ(problems[6], "line 11: unknown keyword PORT");
  // The lookup ignores case and returns a pointer into c.systems itself, not to a copy.
  EXPECT_EQ(c.find("xy2"), &c.systems[1]);
  EXPECT_EQ(c.find("NONE"), nullptr);
}

TEST(HubConfig, TheGuidesExampleIsWhole) {
  const char* src = std::getenv("VEL_SOURCE_DIR");
  ASSERT_NE(src, nullptr);
  std::ifstream f(std::string(src) + "/docs/examples/HUB.CTL");
  std::stringstream text;
  text << f.rdbuf();
  std::vector<std::string> problems;
  hub_config c = parse_hub_config(text.str(), problems);
  // The message is evaluated only when the expectation fails, so problems[0] is not touched while
  // the vector is empty.
  EXPECT_TRUE(problems.empty()) << problems[0];
  // An example file that could not be opened gives empty text and no problems; this count is what
  // catches it.
  ASSERT_EQ(c.systems.size(), 2u);
  EXPECT_EQ(c.systems[1].minutes, 45);
  EXPECT_EQ(c.handshake_seconds, 10);
}

TEST(HubRlogin, HandshakeFields) {
  struct row {
    std::string bytes;
    rlogin_parse state;
    std::string client, server, terminal;
    size_t used;
  };
  // The s suffix keeps the embedded NULs, where a plain literal would end at the first one. used
  // counts the leading NUL, the three fields and their closing NULs: 1 + (6+1) + (14+1) + (10+1) =
  // 34 in the first row. In the second, the keys typed early stay outside the count.
  const row rows[] = {
      {"\0secret\0[ABC]Ann Arbor\0ansi/38400\0"s, rlogin_parse::DONE, "secret", "[ABC]Ann Arbor", "ansi/38400", 34},
      {"\0secret\0[ABC]Ann\0ansi/38400\0keys"s, rlogin_parse::DONE, "secret", "[ABC]Ann", "ansi/38400", 28},
      {"\0\0[ABC]Ann\0\0"s, rlogin_parse::DONE, "", "[ABC]Ann", "", 12},
      {""s, rlogin_parse::INCOMPLETE, "", "", "", 0},
      {"\0secret\0[ABC]Ann"s, rlogin_parse::INCOMPLETE, "", "", "", 0},
      {"secret\0[ABC]Ann\0ansi\0"s, rlogin_parse::MALFORMED, "", "", "", 0},  // no leading NUL
      {"\0secret\0\0ansi\0"s, rlogin_parse::MALFORMED, "", "", "", 0},        // no server user
      {"\0sec\x1bret\0[ABC]Ann\0ansi\0"s, rlogin_parse::MALFORMED, "", "", "", 0},  // a control byte
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::PrintToString(r.bytes));
    rlogin_fields f;
    size_t used = 0;
    ASSERT_EQ(parse_rlogin(r.bytes, f, used), r.state);
    // The empty fields and zero counts in the other rows are only fillers and are not compared.
    if (r.state != rlogin_parse::DONE) continue;
    EXPECT_EQ(f.client_user, r.client);
    EXPECT_EQ(f.server_user, r.server);
    EXPECT_EQ(f.terminal, r.terminal);
    EXPECT_EQ(used, r.used);
  }
}

TEST(HubRlogin, TagAndName) {
  struct row {
    const char* field;
    bool ok;
    const char* tag;
    const char* name;
  };
  const row rows[] = {
      {"[ABC]Ann Arbor", true, "ABC", "Ann Arbor"},
      {"[abc] Ann Arbor ", true, "ABC", "Ann Arbor"},
      {"[A1B2]X", true, "A1B2", "X"},
      {"Ann Arbor", false, "", ""},       // no tag
      {"[]Ann", false, "", ""},           // an empty tag
      {"[ABCDE]Ann", false, "", ""},      // a tag of five
      {"[A B]Ann", false, "", ""},        // a blank in the tag
      {"[ABC]   ", false, "", ""},        // no name
      {"[ABC", false, "", ""},            // no closing bracket
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.field);
    std::string tag, name;
    // The tag comes back in capitals and the name without its outer blanks, while the blank inside
    // "Ann Arbor" stays.
    ASSERT_EQ(split_hub_user(r.field, tag, name), r.ok);
    if (!r.ok) continue;
    EXPECT_EQ(tag, r.tag);
    EXPECT_EQ(name, r.name);
  }
}

TEST(HubRlogin, TerminalTypeAsksForUtf8) {
  for (const char* t : {"xterm-utf8/38400", "ansi-UTF-8", "UTF8"}) EXPECT_TRUE(terminal_wants_utf8(t)) << t;
  // The hyphen is optional but no other separator will do, so "utf/8" is refused.
  for (const char* t : {"ansi/38400", "ansi-bbs", "", "xterm/9600", "utf/8"}) EXPECT_FALSE(terminal_wants_utf8(t)) << t;
}

TEST(HubRlogin, SecretsAndTheSlowDown) {
  EXPECT_TRUE(same_secret("s3cret", "s3cret"));
  EXPECT_FALSE(same_secret("s3cret", "s3creT"));
  EXPECT_FALSE(same_secret("s3cret", "s3cre"));
  EXPECT_FALSE(same_secret("", "x"));
  EXPECT_FALSE(same_secret("x", ""));
  // The first failure costs 250 ms and the checked values fit a doubling for each further one: 250
  // * 2^2 = 1000 at three, 250 * 2^5 = 8000 at six, where the cap holds.
  EXPECT_EQ(hub_delay_ms(0), 0);
  EXPECT_EQ(hub_delay_ms(1), 250);
  EXPECT_EQ(hub_delay_ms(3), 1000);
  EXPECT_EQ(hub_delay_ms(6), 8000);
  EXPECT_EQ(hub_delay_ms(1000000), 8000);  // bounded
}

}  // namespace
