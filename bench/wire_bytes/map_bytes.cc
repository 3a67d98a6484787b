// Bytes on the wire for the full map redraw of zone 0 (the view play starts with) of the
// demo installation's map, against the least any encoding of the same screen needs
// (least.h, the rule the kit's wire benchmark measures against too).
//
// Prints "ratio map <sent / least>" (goal: at most 1.10) and the seconds the redraw takes
// at 9600 and 2400 bits per second (ten bits a byte: start, eight data, stop), then runs
// the timing benchmark.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/wire_bytes/least.h"
#include "game/mapview.h"
#include "platform/door.h"
#include "tools/world.h"

namespace {

// The base map the installation builder makes from the world sources.
bool demo_map(STRARRAY& map) {
  world_sources w;
  world_layout lay;
  std::vector<std::string> errors;
  if (!world_read(std::string(VEL_DATA_DIR) + "/world", w, errors) ||
      !world_lay(w, lay, errors)) {
    for (const std::string& e : errors) std::fprintf(stderr, "%s\n", e.c_str());
    return false;
  }
  for (int r = 1; r <= MAPROWS; ++r)
    for (int c = 1; c <= MAPCOLS; ++c) map[r][c] = world_cell_code(lay, c, r);
  return true;
}

STRARRAY g_map;
TRKARRAY g_disp;

// One full redraw of zone 0 as the command loop draws it; the bytes it sent.
long redraw_zone0() {
  door_init_memory("");
  door_flush();
  const size_t before = door_memory().CAPTURE.size();
  int top = 0, left = 0, zone = 0;
  SETMAPLIMITS('0', top, left, zone);
  SHOWMAP(g_map, g_disp, top, left, 0, 0, false, 0);
  door_flush();
  return static_cast<long>(door_memory().CAPTURE.size() - before);
}

void BM_MapZone0(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(redraw_zone0());
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * WINDOW_ROWS * WINDOW_COLS);
}
BENCHMARK(BM_MapZone0);

}  // namespace

int main(int argc, char** argv) {
  build_tables();
  for (int r = 1; r <= MAPROWS; ++r)
    for (int c = 1; c <= MAPCOLS; ++c) g_disp[r][c] = ' ';
  if (!demo_map(g_map)) return 1;
  const long sent = redraw_zone0();
  const long least = least_bytes(door_screen(), WINDOW_ROWS);
  std::printf("map zone 0 of the demo: sent %ld bytes, least %ld\n", sent, least);
  std::printf("ratio map %.3f\n", static_cast<double>(sent) / static_cast<double>(least));
  std::printf("map redraw at 9600 bps: %.2f s; at 2400 bps: %.2f s\n", sent * 10.0 / 9600.0,
              sent * 10.0 / 2400.0);
  std::fflush(stdout);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
