// The mail screen of VELGAME ("M"): read the messages other players left for the caller,
// or write one to a player or to all of them.
//
// Records and new-mail flags: gamedb/mail.h. The mail set is opened at entry and closed
// at exit; it is also closed while the flags are written.
#pragma once

#include <cstdint>
#include <string>

#include "gamedb/records.h"
#include "store/store.h"

// Company names of the game's players 1..6 (names[k - 1]; 30 blanks for a player that
// does not exist).
using MAILNAMES = std::string[6];

// Shows the mail from the sender chosen by key ("1".."6", or "A" for all) to player p of
// game g below row r; clears flags[s] of every sender s shown (whether or not a line was
// found). Choosing oneself or any other key shows nothing.
void READMAIL(DATAFILE& f, INDEXFILE& ix, const MAILNAMES& names, char key, int g, int p, int r,
              DAT6BBB& flags);
// Takes a new message of up to six lines from player p to the recipient chosen by key
// ("1".."6", or "A" for every other player), replacing the caller's earlier message to
// each; sent[k] = 1 for every recipient k a line was stored for. Each line's region
// stores the message typed so far whole, with its recipient's mail flag set, in place of
// the caller's message to that recipient as it is then (a crash leaves no line without its
// flag; another node of the company writing meanwhile leaves one message, never a mix). Escape on an empty line ends
// the message without that line, so Escape on an empty first line sends nothing and the
// earlier message stays.
void SENDMAIL(DATAFILE& f, INDEXFILE& ix, const MAILNAMES& names, char key, int g, int p, int r,
              DAT6BBB& sent);
// The mail screen of player p of game g.
void MAILOPTION(int g, int p);
