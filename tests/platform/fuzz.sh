#!/usr/bin/env bash
# libFuzzer run over the door kit's fuzz targets (drop files and VEL.CTL, the input
# decoder, the screen model): ./tests/platform/fuzz.sh [seconds per target, default 20]
# Each target starts from its saved corpus in tests/platform/corpus/ (copied: the run never
# writes into the tree). A target that cannot be built (no clang++, no libFuzzer) is
# skipped; a crash or a failed check fails the run and prints the input in base64.
set -uo pipefail
cd "$(dirname "$0")/../.."
secs=${1:-20}
if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ not found, skipped"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
kit="platform/dropfile.cc platform/door_input.cc platform/screen.cc platform/cp437.cc"
status=0
for t in dropfile input screen; do
  bin="$work/fuzz_$t"
  # shellcheck disable=SC2086
  if ! clang++ -std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined \
      -fno-sanitize-recover=undefined -I. "tests/platform/fuzz_$t.cc" $kit -o "$bin" \
      >"$work/build_$t.log" 2>&1; then
    echo "fuzz_$t: cannot be built here, skipped"
    tail -3 "$work/build_$t.log"
    continue
  fi
  mkdir -p "$work/corpus_$t"
  cp tests/platform/corpus/"$t"/* "$work/corpus_$t/"
  if "$bin" -max_total_time="$secs" -max_len=4096 -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$work/crash_$t-" "$work/corpus_$t" >"$work/run_$t.log" 2>&1; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/run_$t.log" | grep -o '[0-9]*$')
    echo "fuzz_$t: ${runs:-?} inputs in ${secs}s, no failure ($(ls "$work/corpus_$t" | wc -l) in corpus)"
  else
    echo "fuzz_$t: FAILED"
    tail -40 "$work/run_$t.log"
    for f in "$work"/crash_"$t"-*; do
      [ -f "$f" ] && { echo "input ($(basename "$f")), base64:"; base64 -w 76 "$f"; }
    done
    status=1
  fi
done
exit $status
