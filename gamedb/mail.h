// Mail between the players of a game: the mail record routines and the new-mail flags.
//
// Mail.dat (MAILREC, gamedb/records.h) holds one record per line of a message under the key
// #(g) #(to) #(from) #(line), line 1..6, so the lines from one sender to one recipient lie
// next to each other in line order. A sender keeps at most one message for each
// recipient: writing again replaces it.
//
// New-mail flags: MAIL[k] of the recipient's player record is 1 while mail from player k
// is unread. The sender sets it, the reader clears it; each change re-reads the player
// record inside one region and touches that one flag only.
#pragma once

#include <cstdint>

#include "gamedb/records.h"
#include "store/store.h"

// DELETEOK = false, FLAG1 = 0, MAILLINE = 78 blanks (RECNO and ZIPCODE untouched).
void INITMAIL(MAILREC& rec);
// Exact lookup; true only when the key exists and the record was read, recref then the
// record's number.
[[nodiscard]] bool FINDMAIL(DATAFILE& f, INDEXFILE& ix, const TAKEYSTR& key, MAILREC& rec,
                            int32_t& recref);
// In one critical region: adds the record and its key ZIPCODE. A key already present
// leaves the file unchanged (no orphan record).
void ADDMAIL(DATAFILE& f, INDEXFILE& ix, const MAILREC& rec);
// In one critical region: deletes the record at recref and its key rec.ZIPCODE.
void DELETEMAIL(DATAFILE& f, INDEXFILE& ix, const MAILREC& rec, int32_t recref);

// In one critical region: reads player p of game g again, sets its flag of mail from
// player from to value, writes it back and flushes the game file. A player that does not
// exist gets no record. True when the player exists (and from is a player's number).
[[nodiscard]] bool set_mail_flag(DATAFILE& gamefile, INDEXFILE& gameindex, int g, int p, int from,
                                 uint8_t value);
