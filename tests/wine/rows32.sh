#!/usr/bin/env bash
# The 32-bit exe's rows: each runs diskpulse.exe once under 32-bit wine and
# checks its result line or its error line, and what it left on disk. The
# same rows run natively (tests/wine/win32.sh) and inside the i386 guest
# (tests/win32guest/guest_rows.sh), so they use only bash and coreutils.
#
#   rows32.sh WINE DIR SCRATCH VERSION
#
# DIR holds diskpulse.exe, two_threads.exe and dd_write.trace; SCRATCH is a
# directory for the rows' files. Prints one line per row ("ok NAME: LINE"
# or "FAILED NAME" with the program's output) and ends with "N passed, M
# failed"; the status is 0 when every row passed.
set -u
wine=$1 dir=$2 scratch=$3 version=$4
exe=$dir/diskpulse.exe
out=$scratch/out err=$scratch/err
f=$scratch/data.bin
pass=0 fail=0
mkdir -p "$scratch"

dp() {  # runs the exe; its output, without CRs, in $out and $err
  "$wine" "$exe" "$@" >"$out.raw" 2>"$err.raw"
  local st=$?
  tr -d '\r' <"$out.raw" >"$out"
  tr -d '\r' <"$err.raw" >"$err"
  return $st
}
row() {  # name, wanted status, actual status, condition (0 = true); the line shown
  local shown
  shown=$(grep -E '^(time|test): ' "$out" | head -1)
  [ -n "$shown" ] || shown=$(grep -m1 'error' "$err")
  [ -n "$shown" ] || shown=$(grep -v '^$' "$err" | tail -1)
  [ -n "$shown" ] || shown=$(grep -v '^$' "$out" | tail -1)
  if [ "$2" = "$3" ] && [ "$4" = 0 ]; then
    pass=$((pass + 1))
    echo "ok $1: $shown"
  else
    fail=$((fail + 1))
    echo "FAILED $1 (status $3, wanted $2)"
    sed 's/^/  | /' "$out" "$err" | head -30
  fi
}
result() {  # the result line in its unit
  grep -Eq "^time: [0-9.]+ sec; rate: \\{ [0-9.]+ \\} $1;\$" "$out"
}
t() { "$@" && echo 0 || echo 1; }  # a condition as 0 or 1

# ---- version and header
dp -V
row "-V" 0 $? "$([ "$(cat "$out")" = "diskpulse $version: disk and file I/O benchmark" ] &&
  [ "$(cat "$err")" = "Test version: $version" ] && echo 0 || echo 1)"
dp -a -f 'C:\never.bin' -u 64M --aio -q 32
row "-a" 0 $? "$(grep -q '^Testcase:    create/open 1 file(s) of total size 64.00 MB named C:\\never.bin, start 1 thread(s) and do$' "$out" &&
  grep -q 'with constant queue len 32$' "$out" && [ ! -e "${WINEPREFIX:-$HOME/.wine}/drive_c/never.bin" ] && echo 0 || echo 1)"

# ---- transfers: name | arguments | unit; each on a fresh file
while IFS='|' read -r name args unit; do
  rm -f "$f" "$f"1
  # shellcheck disable=SC2086
  dp -f "$f" $args
  row "$name" 0 $? "$(t result "$unit")"
done <<ROWS
cached sequential read|-u 8M -s 1M --reqs 32 --cached|MB/s
random reads, --rand --iops|-u 8M -s 4K --reqs 2000 --rand --iops|iops
uncached sequential read (wine ignores FILE_FLAG_NO_BUFFERING)|-u 8M -s 1M --reqs 16|MB/s
worker-thread async reads, --aio-threaded 4|-u 8M -s 64K --reqs 64 --aio-threaded 4|MB/s
write with a flush every 8 writes, --fsync -q 8|-u 4M -s 64K --reqs 32 --fsync -q 8|sync/s
mapped read by chunks, -i 4|-u 8M -s 64K --reqs 128 -i 4|MB/s
pread, pages dropped after each chunk, -i 8|-u 8M -s 64K --reqs 128 -i 8|MB/s
timed run ended by its timer, -t 1|-u 8M -s 64K -t 1 --cached|MB/s
ROWS

# Two threads on two files: both files written to their share of the range.
rm -f "$f" "$f"1
dp -f "$f" -P 2 -n 2 -u 8M -s 64K --reqs 64 --write
row "two threads on two files, -P 2 -n 2" 0 $? "$(result MB/s && [ "$(stat -c %s "$f")" = 4194304 ] &&
  [ "$(stat -c %s "$f"1)" = 4194304 ] && echo 0 || echo 1)"

# The completion port: every request completes once, each at its own
# offset, all inside the range (a slot head laid out wrongly around the
# 32-bit OVERLAPPED would hand back another slot's offset).
rm -f "$f"
dp -f "$f" -u 16M -s 4K --reqs 512 --aio -q 32 --iops --rand -v
st=$?
offs=$(sed -n 's/.*read AIO complete .* @ *\([0-9a-f]*\) fd .*/\1/p' "$out")
row "completion port, --aio -q 32 --rand --iops, each completion once" 0 $st "$(result iops &&
  [ "$(echo "$offs" | grep -c .)" = 512 ] && [ "$(echo "$offs" | sort -u | grep -c .)" = 512 ] &&
  [ -z "$(echo "$offs" | while read -r o; do [ $((16#$o % 4096)) = 0 ] && [ $((16#$o)) -lt 16777216 ] || echo bad; done)" ] && echo 0 || echo 1)"

# A compressed write leaves one gzip stream.
rm -f "$f"
dp -f "$f" -Z 6 --write -u 1M -s 64K --reqs 16
row "-Z 6 write, then gzip -t" 0 $? "$(result MB/s && gzip -t "$f" 2>/dev/null && echo 0 || echo 1)"

# A replay of a recorded request stream leaves the file as it was.
rm -f "$f"
head -c 1048576 /dev/urandom >"$f"
sum=$(md5sum <"$f")
dp -f "$f" -R "$dir/dd_write.trace" --cached -l 3
row "-R replay keeps the file's checksum" 0 $? "$(result MB/s && [ "$(md5sum <"$f")" = "$sum" ] && echo 0 || echo 1)"

# -U removes what the run created.
rm -f "$f"
dp -f "$f" -u 4M -s 1M --reqs 4 --write -U
row "-U leaves nothing" 0 $? "$(result MB/s && [ ! -e "$f" ] && echo 0 || echo 1)"

# -w: the wide line with its ru item (wine's PDH lacks the counters, so
# they are named on standard error and the item holds zeros).
rm -f "$f"
dp -f "$f" -u 8M -s 1M --reqs 16 -w -U
row "-w counters" 0 $? "$(grep -Eq '^test: diskpulse; pid: [0-9]+; terr: [0-9-]+ %; time: [0-9.]+ sec; rate: \{ [0-9.]+ \} MB/s; ru: ([0-9.]+\|){15}[0-9.]+;$' "$out" &&
  grep -q '^PdhAddCounter failed: ' "$err" && echo 0 || echo 1)"

# ---- offsets above 4 GiB. Two sparse 5 GiB files; the second thread
# starts at -O, above 4 GiB, in the second file. Each written block must
# hold the pattern (-Y 2: every byte 0x11) at the offset its -v line names,
# and nothing may have landed at that offset's low 32 bits.
rm -f "$f" "$f"1
truncate -s 5G "$f" && truncate -s 5G "$f"1
bytes_at() {  # file, hex offset, hex length: the bytes there, other than $4 (octal), counted
  dd if="$1" bs=64K iflag=skip_bytes,count_bytes skip=$((16#$2)) count=$((16#$3)) 2>/dev/null | tr -d "$4" | wc -c
}
high_written() {  # the -v lines of the second file name offsets above 4 GiB whose bytes are there
  local n=0 len off
  while read -r len off; do
    [ $((16#$off)) -ge 4294967296 ] || continue
    [ "$(bytes_at "$f"1 "$off" "$len" '\021')" = 0 ] || return 1
    [ "$(bytes_at "$f"1 "$(printf %x $((16#$off & 0xFFFFFFFF)))" "$len" '\000')" = 0 ] || return 1
    n=$((n + 1))
  done < <(sed -n "s/.*$1 *[0-9.]* [KM]B *\([0-9a-f]*\) @ *\([0-9a-f]*\) fd .*/\1 \2/p" "$out")
  [ $n = 2 ]
}
while IFS='|' read -r name at args what; do
  # shellcheck disable=SC2086
  dp -f "$f" -P 2 -n 2 -u 10G -O "$at" -s 64K --reqs 4 --write -Y 2 --cached -v $args
  row "$name" 0 $? "$(result MB/s && high_written "$what" && echo 0 || echo 1)"
done <<ROWS
sparse 5 GiB file, writes above 4 GiB|4100M||write:
sparse 5 GiB file, completion-port writes above 4 GiB|4200M|--aio -q 4|write AIO complete
sparse 5 GiB file, mapped writes above 4 GiB, -i 4|4300M|-i 4|write mmap:
ROWS
dp -f "$f" -P 2 -n 2 -u 10G -O 4100M -s 64K --reqs 4 --cached -v
st=$?
offs=$(sed -n 's/.*read: .* @ *\([0-9a-f]*\) fd .* OK$/\1/p' "$out" | LC_ALL=C sort | tr '\n' ' ')
row "sparse 5 GiB file, reads above 4 GiB" 0 $st "$(result MB/s && [ "$offs" = "0 10000 100400000 100410000 " ] && echo 0 || echo 1)"
[ "$(stat -c %s "$f"1)" = 5368709120 ] || echo "FAILED: the sparse file changed its size"
rm -f "$f" "$f"1

# A range whose request patterns cannot fit in a 32-bit address space (2^30
# blocks of 4 KiB: 8 GiB of links, less than the machines' memory) is
# refused, before any file is touched, for want of address space.
dp -f "$f" -u 4096G -s 4K --rand --iops
st=$?
avail=$(sed -n 's/.*\[-2\] memory allocation error: a range of 4398046511104 bytes (4096.00 GiB) in 4096-byte blocks needs 8589942784 bytes .* more than the \([0-9]*\) bytes .* available$/\1/p' "$err")
row "a range too large for a 32-bit address space is refused" 2 $st "$([ -n "$avail" ] && [ "$avail" -le 4294967296 ] &&
  grep -q '^test routine failed with code -2$' "$err" && [ ! -e "$f" ] && echo 0 || echo 1)"

# The console handler (a stdcall routine): a SIGINT ends a -U run with
# status 255, its file removed.
rm -f "$f"
"$wine" "$exe" -f "$f" -u 64M -s 64K -t 600 --cached -U >"$out" 2>"$err" &
pid=$!
for _ in $(seq 600); do [ -s "$f" ] && break; sleep 0.1; done
sleep 2
kill -INT $pid
wait $pid
row "SIGINT reaches the console handler: status 255, file removed" 255 $? "$(t [ ! -e "$f" ])"

# The users' example command lines (README-windows.txt, and the README's
# "On Windows"), as written, with D: on the scratch directory; those naming
# a whole disk need real Windows. Set DP_EXAMPLES=1 to run them (they take
# about 10 seconds each).
if [ "${DP_EXAMPLES:-0}" = 1 ]; then
  ln -sfn "$scratch" "${WINEPREFIX:-$HOME/.wine}/dosdevices/d:"
  { sed -n 's/\r$//; s/^  diskpulse\.exe //p' "$dir/README-windows.txt"
    sed -n 's/^    C:\\[^>]*> diskpulse\.exe //p' "$dir/README.md"; } >"$scratch/examples"
  while read -r line; do
    case "$line" in *'\\.\'*) echo "skipped example (a whole disk, real Windows only): diskpulse.exe $line"; continue ;; esac
    rm -f "$scratch"/bench.dat*
    # shellcheck disable=SC2086
    dp $line
    row "example: diskpulse.exe $line" 0 $? "$(t result '(MB/s|iops)')"
  done < <(grep -v -- '--help' "$scratch/examples")
  rm -f "$scratch"/bench.dat* "$scratch/examples" "${WINEPREFIX:-$HOME/.wine}/dosdevices/d:"
fi

# The two-thread probe: one thread ends while another runs.
probe_ok=0
for _ in 1 2 3; do
  "$wine" "$dir/two_threads.exe" >"$out.raw" 2>"$err" && [ "$(tr -d '\r' <"$out.raw")" = ok ] && probe_ok=$((probe_ok + 1))
done
echo "$probe_ok of 3 runs printed ok" >"$out"
row "two-thread probe" 0 0 "$(t [ $probe_ok = 3 ])"

rm -f "$out" "$err" "$out.raw" "$err.raw"
echo "$pass passed, $fail failed"
[ $fail = 0 ]
