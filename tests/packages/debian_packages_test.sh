#!/usr/bin/env bash
# tools/debian-packages with packages counted as missing and its apt-get commands printed
# in place of run: the packages asked for, none when nothing is missing, and for someone
# who is neither root nor allowed sudo -n one line that names the command, and a failure.
set -uo pipefail
tool=$1
fail=0
check() {  # name, expected, actual
  if [ "$2" != "$3" ]; then
    printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    fail=1
  fi
}
as_nobody() { setpriv --reuid=nobody --regid=nogroup --clear-groups "$@"; }

# The game's tools are on this machine (the tests were built with them), so only the
# packages named missing are asked for, in the list's order.
out=$(VEL_PKG_DRY_RUN=1 bash "$tool" game 2>&1)
check "nothing missing: no apt-get" "" "$out"
bash "$tool" nonsense >/dev/null 2>&1
check "unknown list" 2 $?
if [ "$(id -u)" -eq 0 ]; then
  out=$(VEL_PKG_MISSING="make cmake" VEL_PKG_DRY_RUN=1 bash "$tool" game 2>&1)
  check "root: apt-get installs what is missing" "Installing Debian packages: cmake make
would run: apt-get -q update
would run: apt-get -q install -y --no-install-recommends -o DPkg::Lock::Timeout=120 cmake make" "$out"
  if command -v setpriv >/dev/null 2>&1 && as_nobody test -r "$tool"; then
    out=$(as_nobody env VEL_PKG_MISSING="make cmake" VEL_PKG_DRY_RUN=1 bash "$tool" game 2>&1)
    check "not root: exit code" 1 $?
    check "not root: one line" \
      "Ironvale needs Debian packages this machine lacks; as root, run: apt-get install -y cmake make" "$out"
  fi
fi
exit $fail
