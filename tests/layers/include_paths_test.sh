#!/usr/bin/env bash
# The include paths the libraries give: a source that links a library finds its headers
# and those of the layers below it, and no header of a layer above it, of another program
# or of the tests; a test library gives its own folder and the tests' shared helpers, and
# not another test folder's headers.
#   include_paths_test.sh COMPILER TARGET=DIRS... (DIRS: the target's include path, ':'-separated)
set -euo pipefail
cxx=$1; shift
declare -A path
for arg in "$@"; do path[${arg%%=*}]=${arg#*=}; done
fail=0
t=$(mktemp -d); trap 'rm -rf "$t"' EXIT

# target  header  found (1) or refused (0)
while read -r target header want; do
  [ -n "$target" ] || continue
  flags=()
  IFS=':' read -ra dirs <<<"${path[$target]}"
  for d in "${dirs[@]}"; do [ -n "$d" ] && flags+=("-I$d"); done
  printf '#include "%s"\n' "$header" > "$t/probe.cc"
  if "$cxx" -std=c++20 -E "${flags[@]}" "$t/probe.cc" -o /dev/null 2>"$t/err"; then got=1; else got=0; fi
  if [ "$got" != "$want" ]; then
    if [ "$want" = 1 ]; then echo "FAIL: $target does not find $header: $(head -n 3 "$t/err")"
    else echo "FAIL: $target finds $header, a header of a layer it does not link"; fi
    fail=1
  elif [ "$got" = 0 ] && ! grep -q "$header" "$t/err"; then
    echo "FAIL: $target: $header refused for another reason: $(head -n 3 "$t/err")"; fail=1
  fi
done <<'TABLE'
vel_store     store/store.h          1
vel_store     platform/lock.h        0
vel_store     gamedb/records.h       0
vel_platform  platform/lock.h        1
vel_platform  store/sysio.h          1
vel_platform  gamedb/gamedb.h        0
vel_gamedb    gamedb/gamedb.h        1
vel_gamedb    platform/rterr.h       1
vel_gamedb    game/commands.h        0
vel_gamedb    turn/turn.h            0
vel_game      game/commands.h        1
vel_game      gamedb/records.h       1
vel_game      turn/turn.h            0
vel_game      util/velutil.h         0
vel_game      tools/world.h          0
vel_game      tests/support.h        0
vel_turn      turn/turn.h            1
vel_turn      game/state.h           0
vel_util      util/velutil.h         1
vel_util      game/database.h        0
vel_util      turn/database.h        0
vel_setup     tools/world.h          1
vel_setup     game/mapview.h         0
vel_e2e       tests/e2e/harness.h    1
vel_e2e       tests/support.h        1
vel_e2e       tests/support/callers.h 0
vel_e2e       game/state.h           0
vel_turn_fixture tests/turn/turn_fixture.h 1
vel_turn_fixture tests/journal/crash_harness.h 0
TABLE
[ "$fail" = 0 ] || exit 1
echo "include paths: ok"
