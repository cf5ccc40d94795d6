#!/usr/bin/env bash
# The Windows build under wine: the GoogleTest programs of the x86_64 build
# and end-to-end runs of its diskpulse.exe on real files. The i686 exe's rows
# are tests/wine/win32.sh (make test-win32).
#
#   tests/wine/run.sh BUILD_WIN64_TEST
#
# One wine prefix under build/ is made once and kept; a wineserver is kept
# running for the whole script, so each program starts in a fraction of a
# second.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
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
# wineboot leaves its own server running with no persistence, and a second
# `wineserver -p` refuses to start beside it; that server then exits under
# the next program's connection ("recvmsg: Connection reset by peer").
# Wait it out (a server left persistent by an earlier run never ends on its
# own: end it), and only then start the one that stays.
timeout 60 wineserver -w || { wineserver -k; wineserver -w; }
wineserver -p || { wineserver -k; wineserver -w; wineserver -p; } || { echo "wine: no persistent wineserver"; exit 1; }
trap 'wineserver -k 2>/dev/null' EXIT
$wine64 cmd /c exit >/dev/null 2>&1  # settles a prefix update, if any

# ---- GoogleTest programs
rm -rf "$build/results"
mkdir -p "$build/results"
(cd "$build" && ctest --output-on-failure -j 2) || failed=1
python3 - "$build/results" <<'PY'
import glob, sys, xml.etree.ElementTree as ET
tests = failed = skipped = 0
for f in sorted(glob.glob(sys.argv[1] + "/*.xml")):
    for case in ET.parse(f).getroot().iter("testcase"):
        tests += 1
        failed += case.find("failure") is not None
        s = case.find("skipped")
        if s is not None:
            skipped += 1
            why = (s.get("message") or s.text or "").strip().splitlines()
            print("  skipped %s.%s: %s" % (case.get("classname"), case.get("name"), why[-1] if why else ""))
print("wine gtest: %d tests, %d passed, %d failed, %d skipped" % (tests, tests - failed - skipped, failed, skipped))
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
# Standard output is in text mode on Windows: lines end in CR LF.
result_ok() { tr -d '\r' <"$scratch/out" | grep -Eq '^time: [0-9.]+ sec; rate: \{ [0-9.]+ \} (MB/s|iops|sync/s);$'; }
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
cached random read|-u 8M -s 4K --reqs 2000 --cached --rand --iops|iops
uncached sequential write|-u 8M -s 1M --reqs 16 --write|MB/s
random write, two threads|-u 8M -s 4K --reqs 400 --rand --write --iops -P 2|iops
timed uncached read|-u 8M -s 64K -t 1|MB/s
fsync rate|-u 4M --fsync --reqs 16|sync/s
worker-thread async reads|-u 8M -s 64K --reqs 64 --aio-threaded 4|MB/s
completion-port random reads, queue 32|-u 16M -s 4K --reqs 4000 --aio -q 32 --iops --rand|iops
completion-port timed random reads|-u 16M -s 4K -t 1 --aio -q 32 --iops --rand|iops
completion-port writes|-u 8M -s 64K --reqs 256 --aio -q 8 --write|MB/s
completion-port random writes, two threads|-u 8M -s 4K --reqs 1000 --aio --rand --write --iops -P 2|iops
mapped read by chunks|-u 8M -s 64K --reqs 128 -i 4|MB/s
mapped read, sequential advice|-u 8M -s 64K --reqs 128 -i 5|MB/s
mapped read, random advice|-u 8M -s 64K --reqs 128 -i 6|MB/s
mapped read, pages dropped after each chunk|-u 8M -s 64K --reqs 128 -i 7|MB/s
pread, pages dropped after each chunk|-u 8M -s 64K --reqs 128 -i 8|MB/s
ROWS

# Mapped writes go through file mappings: one mapped write pass leaves the
# pattern (-Y 2: every byte 0x11) in the whole file, also when --fsync
# flushes the views.
mapped_ok() {  # the result line, and the file holds only 0x11 bytes over 8 MiB
  result_ok && [ "$(stat -c %s "$f")" = 8388608 ] && [ "$(tr -d '\021' <"$f" | wc -c)" = 0 ]
}
for i in 4 5 6 7; do
  rm -f "$f"
  dp -f "$f" -u 8M -s 64K -l 1 -i $i --write -Y 2
  st=$?
  check "-i $i write lands in the file" 0 "$st" "$(mapped_ok; echo $?)"
done
rm -f "$f"
dp -f "$f" -u 8M -s 64K -l 1 -i 4 --write --fsync -q 8 -Y 2
st=$?
check "-i 4 write with --fsync" 0 "$st" "$(mapped_ok && grep -q '} sync/s;' "$scratch/out"; echo $?)"

# A compressed write leaves one gzip stream; reading it back works, and
# reading past its end fails the run: error lines, no result line, status 2.
rm -f "$f"
dp -f "$f" -Z 6 --write -u 1M -s 64K --reqs 16
st=$?
check "-Z write leaves one gzip stream" 0 "$st" "$(result_ok && gzip -t "$f" 2>/dev/null; echo $?)"
dp -f "$f" -Z 6 -u 1M -s 64K --reqs 16
st=$?
check "-Z read of the stream" 0 "$st" "$(result_ok; echo $?)"
dp -f "$f" -Z 6 -u 1M -s 64K --reqs 64
st=$?
check "-Z read past the stream fails the run" 2 "$st" "$(! grep -q 'rate:' "$scratch/out" &&
  grep -q '^test routine failed with code' "$scratch/err"; echo $?)"

# A replay of a recorded request stream leaves the file as it was.
head -c 1048576 /dev/urandom >"$f"
sum=$(md5sum <"$f")
dp -f "$f" -R "$root/tests/scenario/fixtures/dd_write.trace" --cached -l 3
st=$?
check "-R replay keeps the file" 0 "$st" "$(result_ok && [ "$(md5sum <"$f")" = "$sum" ]; echo $?)"

# Every completion of a verbose completion-port run is logged once.
rm -f "$f"
dp -f "$f" -u 4M -s 64K --reqs 64 --aio -q 8 -v
st=$?
check "--aio -v logs each completion" 0 "$st" "$([ "$(grep -c 'read AIO complete' "$scratch/out")" = 64 ] && echo 0 || echo 1)"

# The wide result line carries the "ru" item. This system's PDH has one of
# the counters, so the sampler names the others, stays closed, and the item
# holds zeros.
rm -f "$f"
dp -f "$f" -u 8M -s 1M --reqs 16 -w
st=$?
check "-w prints the ru item" 0 "$st" "$(tr -d '\r' <"$scratch/out" | grep -Eq '^test: diskpulse; pid: [0-9]+; terr: [0-9-]+ %; time: [0-9.]+ sec; rate: \{ [0-9.]+ \} MB/s; ru: ([0-9.]+\|){15}[0-9.]+;$' &&
  grep -q '^PdhAddCounter failed: \\Processor(_Total)\\% User Time, status 0xc0000bb9' "$scratch/err"; echo $?)"

# -a prints the run header and ends with 0 before touching any file.
dp -a -f "$scratch/never.bin" --aio -q 32
st=$?
check "-a prints the header" 0 "$st" "$(tr -d '\r' <"$scratch/out" | grep -q 'with constant queue len 32$' && [ ! -e "$scratch/never.bin" ]; echo $?)"

# Written data reaches the file: a write run over a fresh file leaves it
# at its full size.
rm -f "$f"
dp -f "$f" -u 4M -s 1M --reqs 4 --write
st=$?
size=$(stat -c %s "$f" 2>/dev/null || echo 0)
check "written file has its size" 0 "$st" "$([ "$size" = 4194304 ] && echo 0 || echo 1)"

# -U removes what the run created and only that.
rm -f "$f"
dp -f "$f" -u 4M -s 1M --reqs 4 --cached -U
st=$?
check "-U removes the created file" 0 "$st" "$([ ! -e "$f" ] && echo 0 || echo 1)"
echo keep >"$scratch/old.bin"
dp -f "$scratch/old.bin" -u 1M -s 64K --reqs 4 --cached -U
st=$?
check "-U keeps a file it did not create" 0 "$st" "$([ -e "$scratch/old.bin" ] && echo 0 || echo 1)"

# Exit statuses: a bad option is 1, a file that cannot be opened is 2, with
# either engine.
dp --no-such-option
check "unknown option exits 1" 1 $? 0
dp -f "$scratch/missing-dir/x.bin" -u 1M --reqs 1
check "unopenable file exits 2" 2 $? 0
dp -f "$scratch/missing-dir/x.bin" -u 1M --reqs 1 --aio
check "unopenable file with --aio exits 2" 2 $? 0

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

echo "wine: the Windows tests took $(( $(date +%s) - t0 )) s"
exit $failed
