#!/usr/bin/env bash
# The 32-bit exe's rows (tests/wine/rows32.sh) under 32-bit wine: natively
# where this kernel runs 32-bit programs, else inside an i386 Debian guest
# under qemu-system-i386 (tests/win32guest/), made once and cached.
# DP_WIN32_GUEST=1 takes the guest on a machine that could run them natively.
#
#   tests/wine/win32.sh WIN32_EXE
#
# Says which way the rows ran and ends with "N passed, M failed".
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
exe32=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
t0=$(date +%s)
[ -f "$exe32" ] || { echo "win32: $exe32 was not built"; exit 1; }
version=$(sed -n 's/^#define HARNESS_VERSION "\(.*\)"$/\1/p' "$root/src/lib/harness/header.h")

# What the rows run: the exe, the two-thread probe and the replay's trace.
mkdir -p "$root/build"
files=$(mktemp -d "$root/build/win32-rows.XXXXXX")
trap 'rm -rf "$files"' EXIT
cp "$exe32" "$files/diskpulse.exe"
cp "$root/tests/scenario/fixtures/dd_write.trace" "$root/README.md" "$files/"
sed "s/@VERSION@/$version/" "$root/docs/README-windows.txt" >"$files/README-windows.txt"
i686-w64-mingw32-gcc-posix -O2 -Wall -Wextra -Werror -o "$files/two_threads.exe" "$root/tests/wine/two_threads.c" ||
  { echo "win32: the two-thread probe did not build"; exit 1; }

if [ "${DP_WIN32_GUEST:-0}" != 1 ] && "$root/tests/wine/probe32.sh" && [ ! -e /proc/sys/fs/binfmt_misc/qemu-i386 ]; then
  [ -x /usr/lib/wine/wine ] || { echo "win32: 32-bit wine (wine32:i386) is not installed"; exit 1; }
  echo "win32: the 32-bit rows run natively (this kernel runs 32-bit programs), under $(/usr/lib/wine/wine --version) of this machine"
  export WINEPREFIX=$root/build/wine32 WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    /usr/lib/wine/wine wineboot -i >/dev/null 2>&1 || { echo "win32: wineboot failed"; exit 1; }
  fi
  # wineboot's own server ends with its last client; then one server stays
  # for all the rows (see tests/wine/run.sh).
  timeout 60 wineserver -w || { wineserver -k; wineserver -w; }
  wineserver -p || { echo "win32: no persistent wineserver"; exit 1; }
  trap 'wineserver -k 2>/dev/null; rm -rf "$files"' EXIT
  scratch=$(mktemp -d "$root/build/win32-scratch.XXXXXX")
  DP_EXAMPLES=1 "$root/tests/wine/rows32.sh" /usr/lib/wine/wine "$files" "$scratch" "$version"
  st=$?
  rm -rf "$scratch"
  echo "win32: native rows took $(( $(date +%s) - t0 )) s"
  exit $st
fi

if [ "${DP_WIN32_GUEST:-0}" = 1 ]; then
  why="DP_WIN32_GUEST=1"
else
  why="this kernel cannot execute 32-bit programs"
fi
echo "win32: the 32-bit rows run in an i386 Debian guest under qemu-system-i386 ($why)"
img=$("$root/tests/win32guest/image.sh") || { echo "win32: the guest image could not be made"; exit 1; }
echo "win32: guest image $img ($(du -sh "$img" | cut -f1)), ready after $(( $(date +%s) - t0 )) s"
ctl=$root/build/win32-guest
rm -rf "$ctl"
mkdir -p "$ctl"
cp "$root/tests/win32guest/guest_rows.sh" "$ctl/job.sh"
cp "$root/tests/wine/rows32.sh" "$ctl/"
echo "$version" >"$ctl/version"
t1=$(date +%s)
"$root/tests/win32guest/boot.sh" "$img" "$ctl" "$files" 1800
boot=$?
cat "$ctl/out" 2>/dev/null || echo "win32: the guest wrote no output (console: $ctl/console.log)"
echo "win32: guest boot with the rows took $(( $(date +%s) - t1 )) s; in all $(( $(date +%s) - t0 )) s"
[ $boot = 0 ] && grep -q '^rows status 0 ' "$ctl/out" 2>/dev/null
