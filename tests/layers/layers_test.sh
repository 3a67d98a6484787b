#!/usr/bin/env bash
# The build's layer check (cmake/layers.cmake): quiet on the source tree, and on a small
# tree it names each include that runs the wrong way and only those.
set -euo pipefail
script=$1; tree=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake -DROOT="$tree" -P "$script" || fail "the source tree's own includes were refused"

t=$(mktemp -d); trap 'rm -rf "$t"' EXIT
mkdir -p "$t"/store "$t"/platform "$t"/gamedb "$t"/game "$t"/turn
printf '#include "store/store.h"\n#include <vector>\n' > "$t/platform/ok.cc"
printf '#include "platform/lock.h"\n#include "store/store.h"\n' > "$t/gamedb/ok.h"
printf '#include "gamedb/gamedb.h"\n' > "$t/platform/up.cc"          # platform above itself
printf '  #  include "game/train.h"\n' > "$t/store/up.h"              # store reaching the door
printf '#include "game/control.h"\n' > "$t/turn/side.cc"             # one program in another
if out=$(cmake -DROOT="$t" -P "$script" 2>&1); then fail "a wrong-way include passed"; fi
for want in 'platform/up.cc: #include "gamedb/gamedb.h"' 'store/up.h:' 'turn/side.cc: #include "game/control.h"'; do
  grep -qF "$want" <<<"$out" || fail "not named: $want"$'\n'"$out"
done
if grep -q 'ok\.' <<<"$out"; then fail "a right-way include was named"$'\n'"$out"; fi
echo "layer check: ok"
