/*
 * Drives the door as a caller would: keys go out through a session, and its screen is read back to
 * decide when to go on. A test makes an installation, brings a session to the loop's prompt by
 * enrolling or visiting, sends commands from there and then leaves. Failures go to gtest with the
 * reason or a screen dump.
 */
#include "game/database.h"
#include "tests/e2e_play/session.h"

#include <gtest/gtest.h>

#include "platform/cp437.h"


install make_install() {
  install in;
  in.root = e2e_tempdir("play");
  e2e_proc p;
  e2e_options o;
  int code = -1;
  // EXPECT, since gtest's ASSERT macros cannot return from a function with a result; a failed
  // setup still hands back the install.
  EXPECT_TRUE(e2e_spawn(p, e2e_bin("velsetup"), {in.root}, o) && e2e_proc_wait(p, 60000, code));
  EXPECT_EQ(code, 0) << p.err;
  return in;
}

void past_intro(e2e_session& s) {
  ASSERT_TRUE(e2e_wait_text(s, "Press any key to continue", WAIT_MS)) << e2e_dump(s);
  e2e_send(s, " ");
  ASSERT_TRUE(e2e_wait_text(s, "Company Name", WAIT_MS)) << e2e_dump(s);
}

bool at_prompt(e2e_session& s, int timeout) { return e2e_wait_text_at(s, 22, 3, PROMPT, timeout); }

void command(e2e_session& s, const std::string& keys) {
  const size_t before = s.received.size();
  e2e_send(s, keys);
  const int64_t until = e2e_now_ms() + WAIT_MS;
  while (e2e_now_ms() < until) {
    e2e_settle(s, 150, 2000);
    // The loop's prompt with the cursor on its row: a window a command opens over the map
    // leaves the prompt's row standing, with the cursor in the window.
    int row = 0, col = 0;
    e2e_cursor(s, row, col);
    // The old prompt is still on screen just after sending, so output must have grown too.
    if (s.received.size() > before && at_prompt(s, 0) && row == 22) return;
    bool answered = false;
    // At most one pager is answered per pass; the screen must settle before it is read again.
    for (int r = 1; r <= 25 && !answered; r++) {
      const std::string row = e2e_row(s, r);
      if (row.find("-Pause-") != std::string::npos) {
        e2e_send(s, "S");
        answered = true;
      } else if (row.find("Press any key to continue") != std::string::npos) {
        e2e_send(s, " ");
        answered = true;
      }
    }
  }
  ADD_FAILURE() << "no prompt after " << keys << e2e_dump(s);
}

void enrol(e2e_session& s, const install& in, const std::string& name, int node,
           const std::string& company, const std::vector<std::string>& env) {
  std::string why;
  // A failure returns from this helper only; the test goes on unless it checks HasFatalFailure.
  ASSERT_TRUE(caller_enrol(s, in, name, node, company, env, why)) << why;
}

void visit(e2e_session& s, const install& in, const std::string& name, int node) {
  std::string why;
  ASSERT_TRUE(caller_visit(s, in, name, node, {}, why)) << why;
}

void leave(e2e_session& s) {
  std::string why;
  ASSERT_TRUE(caller_leave(s, why)) << why;
}

std::string glyph(uint8_t b) {
  std::string u;
  utf8_append(u, cp437_to_unicode(b));
  return u;
}

bool screen_has(e2e_session& s, const std::string& text) {
  for (int r = 1; r <= 25; r++) {
    if (e2e_row(s, r).find(text) != std::string::npos) return true;
  }
  return false;
}
