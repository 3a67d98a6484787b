#!/usr/bin/env bash
# The build's file-call check (cmake/fileaccess.cmake): quiet on the source tree, and on a
# small tree it names each raw file call outside store/sysio and the allowed ones, and only
# those.
set -euo pipefail
script=$1; tree=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake -DROOT="$tree" -P "$script" || fail "the source tree's own file calls were refused"

t=$(mktemp -d); trap 'rm -rf "$t"' EXIT
mkdir -p "$t"/store "$t"/platform "$t"/game "$t"/tools
# not calls: the layer itself, members, std::remove, comments, strings, the terminal's reads
printf 'int f() { return ::open("x", 0); }\n' > "$t/store/sysio.cc"
printf 'void f(S& s) { s.close(); s.p->read(1); std::remove(a, b, 0); }\n' > "$t/game/ok_member.cc"
printf '// close(fd) when done\nconst char* t = "open(x)";\nint n = sys_read(fd, b, 1);\n' > "$t/game/ok_text.cc"
printf 'ssize_t n = read(DS.INFD, buf, sizeof buf);\n' > "$t/platform/door_io.cc"
# raw calls
printf 'int fd = ::open(p, O_RDONLY);\n' > "$t/game/raw_open.cc"
printf 'void g(int fd) { if (x) close(fd); }\n' > "$t/platform/raw_close.cc"
printf 'struct stat st; if (fstat(fd, &st) != 0) return;\n' > "$t/store/raw_fstat.h"
printf 'DIR* d = opendir(p);\n' > "$t/tools/raw_dir.cc"
printf 'n = ::write(fd, b, 1);\n' > "$t/platform/door_log.cc"  # write is the terminal's only in door_io
printf '#include <fstream>\n' > "$t/tools/raw_stream.cc"
if out=$(cmake -DROOT="$t" -P "$script" 2>&1); then fail "a raw file call passed"; fi
for want in 'game/raw_open.cc: open:' 'platform/raw_close.cc: close:' 'store/raw_fstat.h: fstat:' \
            'tools/raw_dir.cc: opendir:' 'platform/door_log.cc: write:' 'tools/raw_stream.cc:'; do
  grep -qF "$want" <<<"$out" || fail "not named: $want"$'\n'"$out"
done
if grep -qE 'ok_|sysio\.cc|door_io' <<<"$out"; then fail "an allowed call was named"$'\n'"$out"; fi
echo "file-call check: ok"
