// The switching screen (SWITCHRR) and the switch-rate choice (SETRATES).
//
// Switching screen rows, from the window row w: the window's title (w), the header
// (w + 1), one row per listed candidate, " [Enter]  Cancel Move", the prompt. A candidate
// is listed only when its railroad has a name record; the numbers shown are its place in
// the candidate list, so they can have gaps.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "game/helpers.h"
#include "game/state.h"
#include "game/train.h"
#include "game/train_rules.h"
#include "game/database.h"
#include "gamedb/gamedb.h"
#include "platform/door.h"

void SWITCHRR(int /*trainrr*/, int& newrr, int winrow, int winheight, int game, int player,
              const int candidates[4], int owners[4], const DAT6BBB& ratex,
              const uint8_t glyphs[4], uint8_t& newglyph, int& fee, std::string abbrx[4],
              bool& ok, bool soldout) {
  newrr = 0;
  fee = 0;
  WINDOWCLEAR(winrow, winheight, 1);
  int row = winrow + 1;
  SET_COLOR(15, 1);
  SGOTO_XY(5, row);
  SWRITE("Select Railroad");
  SGOTO_XY(45, row);
  SWRITE("Owner");
  SGOTO_XY(53, row);
  SWRITE("Switching Fee");
  SGOTO_XY(68, row);
  SWRITE("Use Fees");
  for (int i = 0; i < 4; i++) {
    owners[i] = 0;
    abbrx[i] = "    ";
    SET_COLOR(7, 1);
    int fourth = 0, second = 0, first = 0;
    KEY4 abbr;
    STRING36 name;
    if (!FINDRRNAME(GDB.TABLEFILE, GDB.TABLEINDEX, key_of_bytes({'R', KEYCH(candidates[i])}),
                    fourth, second, first, abbr, name))
      continue;
    RAILROADREC rr;
    bool found = find_railroad(rr_key(game, candidates[i]), rr);
    std::string owner_text;
    if (found && rr.OWNER != OWNER_BANK) {
      owners[i] = rr.OWNER;
      int fore = 7, back = 1;
      SETCOMPANYCOLOR(rr.OWNER, fore, back);
      SET_COLOR(fore, 1);
      owner_text = std::to_string(rr.OWNER);
    }
    abbrx[i] = abbr.str();
    const int rate = owners[i] >= 1 && owners[i] <= 6 ? ratex[owners[i]] : 0;
    SGOTO_XY(5, ++row);
    char line[64];  // "[n] ", the abbreviation (4 at most), a blank, the name (36 at most)
    size_t len = static_cast<size_t>(std::snprintf(line, sizeof line, "[%d] ", i + 1));
    for (const std::string_view piece : {abbr.view(), std::string_view(" "), name.view()}) {
      std::memcpy(line + len, piece.data(), piece.size());
      len += piece.size();
    }
    SWRITE(std::string_view(line, len));
    SGOTO_XY(46, row);
    SWRITE(owner_text);
    SGOTO_XY(53, row);
    SWRITE(switching_fee_text(owners[i], player, rate, soldout));
    SGOTO_XY(68, row);
    SWRITE(use_fee_text(owners[i], player));
  }
  SGOTO_XY(4, ++row);
  SET_FOREGROUND(7);
  SWRITE(" [Enter]  Cancel Move");
  SGOTO_XY(5, ++row);
  SET_COLOR(14, 1);
  SWRITE("Switch to new railroad by number >");
  const char k = READCHAR();
  if (k >= '1' && k <= '4') {
    const int n = k - '1';
    newrr = candidates[n];
    newglyph = glyphs[n];
    const int rate = owners[n] >= 1 && owners[n] <= 6 ? ratex[owners[n]] : 0;
    fee = switching_fee(owners[n], player, rate, soldout);
  }
  if (newrr == 0) {
    ok = false;
    fee = 0;
  }
}

void SETRATES(int winrow, int winheight, GAMEREC& rec) {
  WINDOWCLEAR(winrow, winheight, 5);
  SET_COLOR(7, 5);
  MENU('1', GS.GAMEFILEPATH);
  SET_COLOR(14, 5);
  SGOTO_XY(24, 15);
  SWRITE("Select Switch Rate by Number >");
  const char k = READCHAR();
  if (k >= '0' && k <= '9') rec.RATE = static_cast<uint8_t>(k - '0');
}
