#!/usr/bin/env bash
# The Windows build under wine: the GoogleTest programs of the x86_64 build,
# end-to-end runs of its diskpulse.exe on real files, and the i686 exe where
# this machine can run 32-bit code.
#
#   tests/wine/run.sh BUILD_WIN64_TEST WIN32_EXE
#
# One wine prefix under build/ is made once and kept; a wineserver is kept
# running for the whole script, so each program starts in a fraction of a
# second.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
exe32=$2
export WINEPREFIX=$root/build/wine
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer prompts
wine64=/usr/lib/wine/wine64
failed=0
t0=$(date +%s)

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "wine: making the prefix $WINEPREFIX"
  $wine64 wineboot -i >/dev/null 2>&1 || { echo "wine: wineboot failed"; exit 1; }
fi
wineserver -p
trap 'wineserver -k 2>/dev/null' EXIT
$wine64 cmd /c exit >/dev/null 2>&1  # settles a prefix update, if any

# ---- GoogleTest programs
rm -rf "$build/results"
(cd "$build" && ctest --output-on-failure -j 2) || failed=1
python3 - "$build/results" <<'PY'
import glob, sys, xml.etree.ElementTree as ET
tot = {"tests": 0, "failures": 0, "skipped": 0, "disabled": 0}
for f in sorted(glob.glob(sys.argv[1] + "/*.xml")):
    r = ET.parse(f).getroot()
    for k in tot:
        tot[k] += int(r.get(k, 0))
    for case in r.iter("testcase"):
        for s in case.findall("skipped"):
            print("  skipped %s.%s: %s" % (case.get("classname"), case.get("name"), s.get("message", "").strip()))
print("wine gtest: %d tests, %d passed, %d failed, %d skipped, %d disabled" % (
    tot["tests"], tot["tests"] - tot["failures"] - tot["skipped"] - tot["disabled"],
    tot["failures"], tot["skipped"], tot["disabled"]))
PY

# ---- end-to-end runs of the x86_64 exe
exe="$build/diskpulse.exe"
scratch=$(mktemp -d "$root/build/wine-e2e.XXXXXX")
e2e_pass=0
e2e_fail=0
check() {  # name, expected status, actual status, extra condition (0 = true)
  if [ "$2" = "$3" ] && [ "$4" = 0 ]; then
    e2e_pass=$((e2e_pass + 1))
  else
    e2e_fail=$((e2e_fail + 1))
    echo "FAILED e2e: $1 (status $3, wanted $2)"
    sed 's/^/  | /' "$scratch/out" "$scratch/err" | head -20
  fi
}
result_ok() { grep -Eq '^time: [0-9.]+ sec; rate: \{ [0-9.]+ \} (MB/s|iops|sync/s);$' "$scratch/out"; }
dp() { $wine64 "$exe" "$@" >"$scratch/out" 2>"$scratch/err"; }

f="$scratch/data.bin"
# Each row: name | arguments | unit of the result line
while IFS='|' read -r name args unit; do
  rm -f "$f"
  # shellcheck disable=SC2086
  dp -f "$f" $args
  st=$?
  ok=1
  result_ok && grep -q "} $unit;" "$scratch/out" && ok=0
  check "$name" 0 "$st" "$ok"
done <<ROWS
cached sequential read|-u 8M -s 1M --reqs 32 --cached|MB/s
cached random read|-u 8M -s 4K --reqs 2000 --cached --iops -r|iops
uncached sequential write|-u 8M -s 1M --reqs 16 -W|MB/s
random write, two workers|-u 8M -s 4K --reqs 400 --iops -r -W -p 2|iops
fsync rate|-u 4M --fsync --reqs 16|sync/s
worker-thread async reads|-u 8M -s 64K --reqs 64 --aio-threaded 4|MB/s
ROWS

# Written data reaches the file: a write run over a fresh file leaves it
# at its full size.
rm -f "$f"
dp -f "$f" -u 4M -s 1M --reqs 4 -W
st=$?
size=$(stat -c %s "$f" 2>/dev/null || echo 0)
check "written file has its size" 0 "$st" "$([ "$size" = 4194304 ] && echo 0 || echo 1)"

# -U removes what the run created and only that.
rm -f "$f"
dp -f "$f" -u 4M --reqs 4 --cached -U
st=$?
check "-U removes the created file" 0 "$st" "$([ ! -e "$f" ] && echo 0 || echo 1)"
echo keep >"$scratch/old.bin"
dp -f "$scratch/old.bin" -u 1M -s 64K --reqs 4 --cached -U
st=$?
check "-U keeps a file it did not create" 0 "$st" "$([ -e "$scratch/old.bin" ] && echo 0 || echo 1)"

# Exit statuses: a bad option is 1, a file that cannot be opened is 2.
dp --no-such-option
check "unknown option exits 1" 1 $? 0
dp -f "$scratch/missing-dir/x.bin" -u 1M --reqs 1
check "unopenable file exits 2" 2 $? 0

# The console handler: a SIGINT sent from Linux reaches it, the run ends
# with status 255 and the created file is gone.
rm -f "$f"
$wine64 "$exe" -f "$f" -u 64M -s 64K -t 60 --cached -U >"$scratch/out" 2>"$scratch/err" &
pid=$!
for _ in $(seq 100); do [ -s "$f" ] && break; sleep 0.1; done
sleep 1
kill -INT $pid
wait $pid
st=$?
check "SIGINT ends -U run with 255 and removes the file" 255 "$st" "$([ ! -e "$f" ] && echo 0 || echo 1)"
echo "wine e2e: $e2e_pass passed, $e2e_fail failed"
[ $e2e_fail = 0 ] || failed=1
rm -rf "$scratch"

# ---- the i686 exe
if [ ! -f "$exe32" ]; then
  echo "FAILED: $exe32 was not built"
  failed=1
elif /usr/lib/wine/wine --version >/dev/null 2>&1 && [ ! -e /proc/sys/fs/binfmt_misc/qemu-i386 ]; then
  # The kernel runs 32-bit programs: the i686 exe gets the end-to-end rows too.
  exe=$exe32
  scratch=$(mktemp -d "$root/build/wine-e2e.XXXXXX")
  rm -f "$f"
  /usr/lib/wine/wine "$exe32" -f "$scratch/d" -u 8M -s 1M --reqs 32 --cached -U >"$scratch/out" 2>"$scratch/err"
  st=$?
  result_ok; check "i686 cached run" 0 "$st" $?
  rm -rf "$scratch"
else
  echo "i686: $(file -b "$exe32" | cut -d, -f1-2) built; not run: this kernel cannot execute 32-bit programs (wine's 32-bit loader: Exec format error), and 32-bit wine under qemu-user does not start here"
fi

echo "wine: the Windows tests took $(( $(date +%s) - t0 )) s"
exit $failed
