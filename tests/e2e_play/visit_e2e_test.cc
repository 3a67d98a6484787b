// One company, one node at a time: a second visit of a caller whose company is being played
// on another node is refused with a plain line, and the lock ends with the door that held
// it, however that door ends.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "tests/e2e_play/session.h"

namespace {

TEST(VisitE2E, ASecondNodeOfOneCompanyIsRefusedUntilTheFirstDoorEnds) {
  const install in = make_install();
  e2e_session a;
  enrol(a, in, "John Doe", 1, "Iron Horse Lines");

  // the same caller on node 2, while node 1 plays
  e2e_session b;
  ASSERT_TRUE(start_caller(b, in, "John Doe", 2));
  past_intro(b);
  ASSERT_TRUE(e2e_wait_text(b, "Press any key to continue", WAIT_MS)) << e2e_dump(b);
  e2e_send(b, " ");
  ASSERT_TRUE(e2e_wait_text(b, "Your company is being played on another node. Try again when "
                               "that visit ends.", WAIT_MS))
      << e2e_dump(b);
  EXPECT_FALSE(at_prompt(b, 0)) << "no command loop for the second node";
  e2e_send(b, " ");
  int code = -1;
  ASSERT_TRUE(e2e_wait_exit(b, WAIT_MS, code)) << e2e_dump(b);
  EXPECT_EQ(code, 0);

  // another company of the same game is not held up by it
  e2e_session c;
  enrol(c, in, "Mary Roe", 3, "Roe Rail");

  // node 1's door killed outright: nothing of its lock is left behind
  kill(a.proc.pid, SIGKILL);
  ASSERT_TRUE(e2e_wait_exit(a, WAIT_MS, code));
  e2e_session d;
  visit(d, in, "John Doe", 4);
  command(d, "W");
  leave(d);
  leave(c);
}

}  // namespace
