#!/usr/bin/env bash
# libFuzzer run over every fuzz target: the door kit's (drop files and VEL.CTL, the input
# decoder and telnet stream, the screen model, the hub's handshake and configuration;
# sources in tests/platform) and the system's
# (damaged store files and the checker, map files, text files, every program's command
# line; sources here).
#   tests/fuzz/fuzz.sh [SECONDS]          each target for SECONDS (default 20) on its corpus
#   FUZZ_RUNS=N FUZZ_JOBS=J tests/fuzz/fuzz.sh [TARGET...]
#                                         J processes of each target, N inputs in all
#   FUZZ_KEEP=DIR                         copies each target's final corpus to DIR/TARGET
# The targets are built with clang in build-fuzz/ or FUZZ_BUILD_DIR (everything
# instrumented; skipped when clang++ is missing). Each starts from its saved corpus
# (tests/platform/corpus/T or tests/fuzz/corpus/T), copied: the run never writes into the
# tree. A crash or a failed check fails the run and prints the input in base64.
set -uo pipefail
cd "$(dirname "$0")/../.."
secs=20
targets=()
for a in "$@"; do
  if [[ $a =~ ^[0-9]+$ ]]; then secs=$a; else targets+=("$a"); fi
done
[ ${#targets[@]} -eq 0 ] && targets=(dropfile input screen hub store map text cmdline)
if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ not found, skipped"
  exit 0
fi
# The scratch files live in memory where there is /dev/shm: the targets open files by DOS
# names, and resolving one reads every directory on the way (a /tmp of thousands of
# entries makes each run a hundred times slower).
work=$(mktemp -d -p /dev/shm 2>/dev/null || mktemp -d)
trap 'rm -rf "$work"' EXIT
build=${FUZZ_BUILD_DIR:-build-fuzz}
case $build in /*) ;; *) build=$PWD/$build ;; esac
bins=()
for t in "${targets[@]}"; do bins+=("fuzz_$t"); done
if ! { CC=clang CXX=clang++ cmake -S . -B "$build" -DVEL_FUZZ=ON -DVEL_TESTS=OFF -DVEL_BENCH=OFF \
         -DCMAKE_BUILD_TYPE=Release >"$work/configure.log" 2>&1 &&
       cmake --build "$build" -j "${FUZZ_BUILD_JOBS:-8}" --target "${bins[@]}" >"$work/build.log" 2>&1; }; then
  # clang++ is here, so a target that does not build is a fault of the tree, not a
  # machine without the fuzzer: the run fails.
  echo "fuzz: the targets do not build"
  tail -n 20 "$work/configure.log" "$work/build.log"
  exit 1
fi
status=0
for t in "${targets[@]}"; do
  bin="$build/bin/fuzz_$t"
  src=tests/fuzz/corpus/$t
  [ -d tests/platform/corpus/$t ] && src=tests/platform/corpus/$t
  mkdir -p "$work/corpus_$t"
  cp "$src"/* "$work/corpus_$t/" 2>/dev/null
  export TMPDIR="$work"
  len=4096
  [ "$t" = store ] && len=8192  # index pages are 1083 to 1279 bytes
  opts=(-max_len=$len -timeout=10 -print_final_stats=1 -artifact_prefix="$work/crash_$t-")
  if [ -n "${FUZZ_RUNS:-}" ]; then
    jobs=${FUZZ_JOBS:-1}
    start=$(date +%s)
    mkdir -p "$work/jobs_$t"
    (cd "$work/jobs_$t" && "$bin" "${opts[@]}" -runs=$((FUZZ_RUNS / jobs)) -jobs="$jobs" \
        -workers="$jobs" "$work/corpus_$t" >"$work/run_$t.log" 2>&1)
    rc=$?
    # Each job writes its own log (fuzz-N.log) with its final statistics.
    runs=0
    for l in "$work/jobs_$t"/fuzz-*.log; do
      [ -f "$l" ] || continue
      n=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$l" | grep -o '[0-9]*$')
      runs=$((runs + ${n:-0}))
      cat "$l" >>"$work/run_$t.log"
      rm -f "$l"
    done
    what="$runs inputs in $(( $(date +%s) - start ))s with $jobs processes"
  else
    "$bin" "${opts[@]}" -max_total_time="$secs" "$work/corpus_$t" >"$work/run_$t.log" 2>&1
    rc=$?
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/run_$t.log" | grep -o '[0-9]*$')
    what="${runs:-?} inputs in ${secs}s"
  fi
  if [ -n "${FUZZ_KEEP:-}" ]; then mkdir -p "$FUZZ_KEEP/$t" && cp "$work/corpus_$t"/* "$FUZZ_KEEP/$t/"; fi
  if [ $rc -eq 0 ] && ! ls "$work"/crash_"$t"-* >/dev/null 2>&1; then
    echo "fuzz_$t: $what, no failure ($(ls "$work/corpus_$t" | wc -l) in corpus)"
  else
    echo "fuzz_$t: FAILED"
    grep -E -A30 'ERROR|runtime error|deadly signal' "$work/run_$t.log" | head -60
    for f in "$work"/crash_"$t"-*; do
      [ -f "$f" ] && { echo "input ($(basename "$f")), base64:"; base64 -w 76 "$f"; }
    done
    status=1
  fi
done
exit $status
