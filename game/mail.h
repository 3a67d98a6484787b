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
// each; sent[k] = 1 for every recipient k a line was stored for. Each line is stored with
// its recipient's mail flag set in one region (a crash leaves no line without its flag);
// the earlier message goes in the region of the first line. Escape on an empty line ends
// the message without that line, so Escape on an empty first line sends nothing and the
// earlier message stays.
void SENDMAIL(DATAFILE& f, INDEXFILE& ix, const MAILNAMES& names, char key, int g, int p, int r,
              DAT6BBB& sent);
// The mail screen of player p of game g.
void MAILOPTION(int g, int p);
