// Bytes on the wire: what the door kit sends for the welcome banner and for a screen of
// 80 x 18 cells whose colour changes at every cell, against the least any encoding of the
// same screen needs with the same colour codes (30-37, 40-47, 1, 5 and 0 joined by ";";
// an attribute is turned off by 0 and what remains) and cursor codes (H, A-D, CR, LF, the
// terminal's own wrap at column 80), starting from a cleared screen ("ESC [ 2 J", 4 bytes)
// and colours not known.
//
// The least is computed independently of the kit: colour changes by a shortest-path
// search over all attribute states, cursor moves as the cheapest of the possible moves,
// cells written in reading order (blank cells on black need not be written at all).
//
// Prints "ratio wire <sent / least>" for both screens together (goal: at most 1.10), then
// runs the timing benchmarks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <queue>
#include <random>
#include <string>
#include <vector>

#include "bench/wire_bytes/least.h"
#include "game/startup.h"
#include "platform/door.h"
#include "platform/screen.h"

namespace {

struct cellspec {
  char ch;
  int fore, back;
};

std::vector<cellspec> colour_screen() {
  std::mt19937 g(12345);
  std::vector<cellspec> cells;
  int prev = -1;
  for (int i = 0; i < 80 * 18; ++i) {
    int f, b;
    do {
      f = static_cast<int>(g() % 16);
      b = static_cast<int>(g() % 8);
    } while (state_of(f, b) == prev);
    prev = state_of(f, b);
    cells.push_back({static_cast<char>('!' + g() % 90), f, b});
  }
  return cells;
}

void draw_colour_screen(const std::vector<cellspec>& cells) {
  SET_COLOR(7, 0);
  SCLRSCR();
  for (int r = 1; r <= 18; ++r) {
    SGOTO_XY(1, r);
    for (int c = 1; c <= 80; ++c) {
      const cellspec& k = cells[static_cast<size_t>((r - 1) * 80 + c - 1)];
      SET_COLOR(k.fore, k.back);
      SWRITEC(k.ch);
    }
  }
  door_flush();
}

void draw_banner() {
  show_banner();  // colours 7 on 0, a cleared screen, the five rows
  door_flush();
}

void BM_Banner(benchmark::State& st) {
  for (auto _ : st) {
    door_init_memory("");
    draw_banner();
    benchmark::DoNotOptimize(door_memory().CAPTURE.size());
  }
}
BENCHMARK(BM_Banner);

void BM_ColourScreen(benchmark::State& st) {
  const std::vector<cellspec> cells = colour_screen();
  for (auto _ : st) {
    door_init_memory("");
    draw_colour_screen(cells);
    benchmark::DoNotOptimize(door_memory().CAPTURE.size());
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * 80 * 18);
}
BENCHMARK(BM_ColourScreen);

}  // namespace

int main(int argc, char** argv) {
  build_tables();
  door_init_memory("");
  draw_banner();
  const long banner_sent = static_cast<long>(door_memory().CAPTURE.size());
  const long banner_least = least_bytes(door_screen(), 5);

  door_init_memory("");
  draw_colour_screen(colour_screen());
  const long screen_sent = static_cast<long>(door_memory().CAPTURE.size());
  const long screen_least = least_bytes(door_screen(), 18);

  std::printf("welcome banner: sent %ld bytes, least %ld, ratio %.3f\n", banner_sent, banner_least,
              static_cast<double>(banner_sent) / static_cast<double>(banner_least));
  std::printf("80 x 18 colour screen: sent %ld bytes, least %ld, ratio %.3f\n", screen_sent,
              screen_least, static_cast<double>(screen_sent) / static_cast<double>(screen_least));
  std::printf("ratio wire %.3f\n", static_cast<double>(banner_sent + screen_sent) /
                                       static_cast<double>(banner_least + screen_least));
  std::fflush(stdout);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
