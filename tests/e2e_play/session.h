// Callers of a velsetup installation for the play tests end to end: each on a node of its
// own (a pseudo-terminal, a DOOR32.SYS drop file), and the test's own view of the files.
#pragma once

#include <string>

#include "tests/e2e/harness.h"
#include "tests/support/callers.h"

inline constexpr int WAIT_MS = 15000;
inline constexpr const char* PROMPT = "Enter map zone (0-6),T(rain),F(ind),L(ist),H(elp),E(nd) >";

// A fresh installation made by velsetup.
install make_install();
// Past the intro screen to the game list.
void past_intro(e2e_session& s);
// The command loop's prompt is shown (within timeout).
bool at_prompt(e2e_session& s, int timeout = WAIT_MS);
// Sends a command and waits until the loop prompts again; answers the pagers on the way
// ("-Pause-" with S, "Press any key" with a blank).
void command(e2e_session& s, const std::string& keys);
// A new caller on node n joins the newest game with the company name; ends at the
// command loop's prompt.
void enrol(e2e_session& s, const install& in, const std::string& name, int node,
           const std::string& company, const std::vector<std::string>& env = {});
// A known caller's visit up to the prompt (the game list's pause answered).
void visit(e2e_session& s, const install& in, const std::string& name, int node);
// "E" and the door's exit with code 0.
void leave(e2e_session& s);
// The UTF-8 text of a CP437 character.
std::string glyph(uint8_t b);
// The screen holds text somewhere.
bool screen_has(e2e_session& s, const std::string& text);
