#!/usr/bin/env bash
# Many seeded games of velsim at once, one per core, and their figures side by side.
#   tools/simulate/seasons.sh [FIRST LAST] [velsim options...]
#     seeds FIRST..LAST (default 1..10), --turns 60 --keys 400 --quiet 3 unless given;
#     SEASONS_OUT=DIR keeps each game's report in DIR/N (default: a scratch directory,
#     removed); SEASONS_JOBS=J games at a time (default: the number of cores).
# Each line is a game's summary.txt; the last lines count the games that ended with a
# winner between turns 15 and 60, the winners' plans, and the games with a railroad never
# owned. Exit code 1 when a game could not be played.
set -uo pipefail
cd "$(dirname "$0")/../.."
first=1 last=10
if [[ ${1:-} =~ ^[0-9]+$ && ${2:-} =~ ^[0-9]+$ ]]; then first=$1 last=$2; shift 2; fi
opts=("$@")
[[ " ${opts[*]-} " == *" --turns "* ]] || opts+=(--turns 60)
[[ " ${opts[*]-} " == *" --keys "* ]] || opts+=(--keys 400)
[[ " ${opts[*]-} " == *" --quiet "* ]] || opts+=(--quiet 3)
bin=${VEL_BIN_DIR:-build/bin}/velsim
if [ ! -x "$bin" ]; then
  echo "seasons: $bin is not built (./run-tests builds it)" >&2
  exit 1
fi
out=${SEASONS_OUT:-}
if [ -z "$out" ]; then
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
fi
mkdir -p "$out" || exit 1
# The games' installations on the memory file system when there is one: a turn syncs.
[ -d /dev/shm ] && [ -w /dev/shm ] && export TMPDIR=${TMPDIR:-/dev/shm}
jobs=${SEASONS_JOBS:-$(nproc)}
seq "$first" "$last" | xargs -P "$jobs" -I{} sh -c \
  'b=$0; o=$1; shift; "$b" --seed {} --out "$o/{}" "$@" >"$o/{}.log" 2>&1' \
  "$bin" "$out" "${opts[@]}"
status=0
games=0 won=0
plans="" never=0
for n in $(seq "$first" "$last"); do
  f="$out/$n/summary.txt"
  if [ ! -f "$f" ]; then
    echo "seed=$n: the game was not played:"
    tail -5 "$out/$n.log" 2>/dev/null | sed 's/^/  /'
    status=1
    continue
  fi
  line=$(cat "$f")
  echo "$line"
  games=$((games + 1))
  winner=$(sed -n 's/.* winner=\([0-9]*\).*/\1/p' <<<"$line")
  turn=$(sed -n 's/.* turn=\([0-9]*\).*/\1/p' <<<"$line")
  if [ "${winner:-0}" != 0 ] && [ "${turn:-0}" -ge 15 ] && [ "${turn:-0}" -le 60 ]; then
    won=$((won + 1))
    plans+="$(sed -n 's/.* plan=\([^ ]*\).*/\1/p' <<<"$line") "
  fi
  [ "$(sed -n 's/.* never_owned=\([0-9]*\).*/\1/p' <<<"$line")" != 0 ] && never=$((never + 1))
done
echo "games: $games; a winner between turns 15 and 60: $won"
echo "winners' plans: $(tr ' ' '\n' <<<"$plans" | sed '/^$/d' | sort | uniq -c | awk '{ printf "%s %s, ", $1, $2 }' | sed 's/, $//')"
echo "games with a railroad never owned: $never"
exit $status
