// Fuzz target: a damaged map file. The input is four bytes of choices and the file (cut to
// its 7656 bytes, as READMAP takes the first 33 records; a short one is padded with open
// land): the door works out how every cell given looks (as a destination or not,
// highlighted or not, under a display array's character), the train screen its speed and
// moves, and VELTURN draws a turn's weather over the map. Whatever the cells hold, the
// colours stay PC colours, the weather changes only the weather digit, and nothing reads
// past a table. (Where a view is drawn does not depend on the cells: the monkey test
// watches that.)
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "game/mapview.h"
#include "gamedb/map.h"
#include "gamedb/rules.h"
#include "platform/rng.h"
#include "tests/fuzz/scratch.h"
#include "turn/weather.h"

namespace {

const std::string& map_name() {
  static const std::string n = fuzz_scratch("map") + "/MAP01.dat";
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t view = data[0], hirr = data[1], seed = data[2], season = data[3];
  data += 4;
  size -= 4;
  uint8_t file[MAPFILESIZE];
  for (size_t i = 0; i < MAPFILESIZE; i += 2) {  // open land (100) where the input ends
    file[i] = 100;
    file[i + 1] = 0;
  }
  for (size_t i = 0; i < MAPFILESIZE && i < size; ++i) file[i] = data[i];
  std::FILE* f = std::fopen(map_name().c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(file, 1, sizeof file, f);
  std::fclose(f);
  static STRARRAY grid;
  READMAP(grid, map_name());

  // The door: how every cell given looks.
  static TRKARRAY disp;
  const int given = static_cast<int>(size < MAPFILESIZE ? size : MAPFILESIZE) / 2;  // cells the input set
  for (int r = 1; r <= MAPROWS; ++r) {
    for (int c = 1; c <= MAPCOLS; ++c) {
      disp[r][c] = static_cast<uint8_t>(file[(r * 131 + c * 7) % MAPFILESIZE] ^ view);
      if ((r - 1) * MAPCOLS + c > given) continue;
      for (int k = 0; k < 4; ++k) {
        const cell_look l = look_of_cell(k & 1, k & 2, disp[r][c], hirr % 100, grid[r][c]);
        if (l.fg > 31 || l.bg > 7) std::abort();
      }
    }
  }
  // The train screen's view of a cell: its speed and whether a move may leave it.
  rng_seed(seed);
  for (int c = 1; c <= MAPCOLS; c += 5) {
    int16_t d5, d4, d3, t, speed = 0;
    UNPACK(d5, d4, d3, t, grid[1 + c % MAPROWS][c]);
    TRAINSPEED(1 + c % 3, d5, d3, speed);
    uint8_t ch = 0;
    GETGRAFX(ch, t);
    bool ok = false;
    VALIDATEMOVE("NSEW"[c % 4], ch, static_cast<uint8_t>(file[c]), ok);
  }

  // VELTURN: a turn's weather over the map (one run in four: it costs a draw per cell).
  if (season & 0x30) return 0;
  rng_seed(seed * 977u + season);
  STRARRAY before = grid;
  int counter = season % 12;
  velturn::SNOWXTABLE storms;
  const std::string forecast = velturn::weather_over(grid, counter, storms);
  if (forecast.empty() || counter < 0 || counter > 8) std::abort();
  for (int r = 1; r <= MAPROWS; ++r) {
    for (int c = 1; c <= MAPCOLS; ++c) {
      const int16_t a = before[r][c], b = grid[r][c];
      // Only the weather digit may change: the rest of the value is kept.
      if (a != b && (a >= 0) && (a % 10000 != b % 10000)) std::abort();
    }
  }
  return 0;
}
