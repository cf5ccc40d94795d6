#!/usr/bin/env bash
# Side-by-side figures: diskpulse and fio on identical workloads on this machine.
#
# Every workload runs both tools one after the other, on the same scratch file,
# the same range and block size, and the rounds interleave them (odd rounds
# start with diskpulse, even rounds with fio) so that a drift of the machine
# hits both. For each workload the table shows the median of each tool over the
# rounds and the median of the per-round ratios diskpulse / fio.
#
# Environment:
#   ROUNDS     rounds over all workloads (default 3)
#   SECS       seconds per measured run (default 3); not SECONDS, which bash
#              itself owns and counts up
#   SIZE       size of the scratch data file, the range of workloads 1-6
#              (default 1G)
#   ONLY       workload numbers to run, e.g. "1 2" (default all: 1 to 14)
#   BENCH_DIR  parent of the scratch directory; must be a file system that
#              takes O_DIRECT (default /var/tmp, the root ext4 here)
#   DP         the diskpulse binary (default build/diskpulse)
#   FIO        the fio binary (default fio)
#   DP_MPI     the MPI program for workload 10 (default build/diskpulse-mpi)
#   PIN        CPU list (taskset -c) for the one-worker workloads 1, 3-6, 9 and 11,
#              the same for both tools; default the last CPU; "none" runs
#              them unpinned. Pinning takes the scheduler's moves out of the
#              figures, which on a small VM otherwise swing by a fifth.
#
# Everything is written inside one fresh directory under BENCH_DIR, which is
# removed at exit, also after a failure or Ctrl-C.
set -u -o pipefail

cd "$(dirname "$0")/.." || exit 2

ROUNDS=${ROUNDS:-3}
SECS=${SECS:-3}
SIZE=${SIZE:-1G}
ONLY=${ONLY:-1 2 3 4 5 6 7 8 9 10 11 12 13 14}
BENCH_DIR=${BENCH_DIR:-/var/tmp}
DP=${DP:-build/diskpulse}
FIO=${FIO:-fio}
DP_MPI=${DP_MPI:-build/diskpulse-mpi}
TIME=/usr/bin/time
PIN=${PIN:-$(( $(nproc) - 1 ))}
RUN=""   # "pinned" inside the workloads that run on the PIN CPUs

die() { echo "bench: $*" >&2; exit 2; }

[[ -x $DP ]] || die "$DP not found: run 'make build' first"
command -v "$FIO" >/dev/null || die "fio not found (Debian package fio)"
[[ -x $TIME ]] || die "$TIME not found (Debian package time)"
command -v g++ >/dev/null || die "g++ not found (Debian package g++)"
if [[ $PIN == none ]]; then PIN=""
else command -v taskset >/dev/null || die "taskset not found (Debian package util-linux)"
fi
[[ $ROUNDS =~ ^[1-9][0-9]*$ ]] || die "ROUNDS must be a positive number"
[[ $SECS =~ ^[1-9][0-9]*$ ]] || die "SECS must be a positive number of seconds"
SIZE_B=$(numfmt --from=iec "$SIZE" 2>/dev/null) || die "SIZE: bad size '$SIZE'"
(( SIZE_B >= 64 * 1048576 && SIZE_B % 16777216 == 0 )) ||
  die "SIZE must be a multiple of 16M and at least 64M"
DP=$(realpath "$DP")
[[ -x $DP_MPI ]] && DP_MPI=$(realpath "$DP_MPI")

NEW_B=$((1 << 30))    # workload 7: a new 1 GiB file
SPARSE_B=$((8 << 30)) # workload 8: an 8 GiB range of 4 KiB blocks
SPARSE64_B=$((64 << 30)) # and row 8b: a 64 GiB range

fstype=$(findmnt -n -o FSTYPE -T "$BENCH_DIR") || die "no directory $BENCH_DIR"
[[ $fstype != tmpfs ]] || die "$BENCH_DIR is tmpfs, which refuses O_DIRECT; set BENCH_DIR"
need_kb=$(( (SIZE_B + NEW_B) / 1024 + 1048576 ))
avail_kb=$(df -Pk "$BENCH_DIR" | awk 'NR == 2 { print $4 }')
(( avail_kb > need_kb )) || die "$BENCH_DIR: ${need_kb} KiB free space needed"

W=$(mktemp -d "$BENCH_DIR/diskpulse-bench.XXXXXX") || die "cannot make a scratch directory"
cleanup() { rm -rf -- "$W"; }
trap cleanup EXIT
trap 'exit 130' INT TERM

DATA=$W/data   # the shared file of workloads 1-6
NEW=$W/new     # workload 7, made afresh by each tool
SPARSE=$W/sparse
SPARSE64=$W/sparse64
BARE=$W/pread_loop
DP_ORDER=$W/order.diskpulse
FIO_ORDER=$W/order.fio
g++ -O2 -pthread -o "$BARE" bench/pread_loop.cpp || die "cannot build bench/pread_loop.cpp"

# ---------------------------------------------------------------- parsers ---

# diskpulse's result line: "time: %.6f sec; rate: { %0.05f } %s;".
# Prints "<seconds> <rate>"; fails when the line is missing.
dp_result() {
  awk '/^time: [0-9.]+ sec; rate: \{ [0-9.]+ \} / { print $2, $6; found = 1 }
       END { exit !found }'
}

# One value of fio's JSON output: the first "<key>" inside the first
# "<section>" object ("read", "write" or "sync"). With --group_reporting there
# is exactly one job entry, the sum over the job's clones.
fio_value() {
  awk -v sec="\"$1\" : {" -v key="\"$2\" :" '
    index($0, sec) { in_sec = 1; next }
    in_sec && index($0, key) { v = $NF; sub(/,$/, "", v); print v; found = 1; exit }
    END { exit !found }'
}

# Runs a command on the PIN CPUs (or as it is without PIN).
pinned() {
  if [[ -n $PIN ]]; then taskset -c "$PIN" "$@"; else "$@"; fi
}

# Runs diskpulse with the given options; prints its rate. On failure shows its
# output on standard error and prints "fail".
run_dp() {
  local out res
  if out=$($RUN "$DP" "$@" 2>&1) && res=$(dp_result <<<"$out"); then
    echo "${res#* }"
  else
    { echo "bench: diskpulse $* failed:"; echo "$out"; } >&2
    echo fail
  fi
}

# Runs fio with the given options and JSON output; FIO_SEC and FIO_KEY choose
# the figure. Prints it, or "fail".
run_fio() {
  local out v
  if out=$($RUN "$FIO" --output-format=json "$@" 2>&1) && v=$(fio_value "$FIO_SEC" "$FIO_KEY" <<<"$out"); then
    echo "$v"
  else
    { echo "bench: fio $* failed:"; tail -n 20 <<<"$out"; } >&2
    echo fail
  fi
}

# Page cache: read the whole file once, so that a cached workload starts warm
# for both tools alike (the uncached workloads' fio runs drop it again).
warm() { cat -- "$1" >/dev/null; }

now() { date +%s.%N; }

# ------------------------------------------------------------- workloads ---
# Each workload is a function "w<N> dp|fio" that prints one figure.
# Identical pairs: both tools get the same file, the same range [0, SIZE)
# (diskpulse's -u limit is the range and the file's size; fio's --size), the
# same block size and the same order (diskpulse --rand walks every block once
# per pass in shuffled order; fio's randread with its random map does the same).

FIO_COMMON=(--name=bench --filename="$DATA" --size="$SIZE_B" --time_based --runtime="$SECS")

declare -A W_TITLE W_UNIT W_GOAL W_SKIP
W_TITLE[1]="4K random read, cached, 1 worker"; W_UNIT[1]=iops; W_GOAL[1]=">=1.15"
w1() {
  local RUN=pinned
  warm "$DATA"
  if [[ $1 == dp ]]; then
    run_dp -f "$DATA" -u "$SIZE_B" -t "$SECS" --cached --rand --iops
  else
    FIO_SEC=read FIO_KEY=iops run_fio "${FIO_COMMON[@]}" --rw=randread --bs=4k \
      --ioengine=psync --invalidate=0
  fi
}

# Workload 1 through file mappings: diskpulse -i 4 maps each 4 KiB request's
# chunk, copies it and unmaps it again; fio's mmap engine maps the file (as
# much of it as fits) once and copies from the mapping.
W_TITLE[9]="4K random read, cached, mmap, 1 worker"; W_UNIT[9]=iops; W_GOAL[9]="report"
w9() {
  local RUN=pinned
  warm "$DATA"
  if [[ $1 == dp ]]; then
    run_dp -f "$DATA" -u "$SIZE_B" -t "$SECS" --cached --rand --iops -i 4
  else
    FIO_SEC=read FIO_KEY=iops run_fio "${FIO_COMMON[@]}" --rw=randread --bs=4k \
      --ioengine=mmap --invalidate=0
  fi
}

# Two workers on one file. diskpulse never shares a file between engines by
# its file numbering (-n 1 with -P 2 is refused), but a comma list naming the
# same file twice gives both engines that file: "-f DATA,DATA -n 2 -P 2". The
# limit is split among the engines, so -u 2*SIZE gives each its range
# [0, SIZE). fio: numjobs=2 on the same file and size, summed by
# group_reporting.
W_TITLE[2]="4K random read, cached, 2 workers"; W_UNIT[2]=iops; W_GOAL[2]=">=1.15"
w2() {
  warm "$DATA"
  if [[ $1 == dp ]]; then
    run_dp -f "$DATA,$DATA" -n 2 -P 2 -u $((2 * SIZE_B)) -t "$SECS" --cached --rand --iops
  else
    FIO_SEC=read FIO_KEY=iops run_fio "${FIO_COMMON[@]}" --rw=randread --bs=4k \
      --ioengine=psync --invalidate=0 --numjobs=2 --group_reporting
  fi
}

# The ceilings of workloads 1 and 2: bench/pread_loop, a bare pread loop over
# a list of offsets, under the same conditions (warm cache, same CPUs), once
# over diskpulse's own order ("<n>c") and once over fio's ("<n>f"). Each is
# set against the same round's fio figure. The order alone moves what the
# kernel allows by up to a sixth on this machine, so a tool is only fairly
# measured against the loop over its own order. The orders are one pass over
# the range each, taken once per bench from diskpulse's request listing (-v)
# and fio's I/O log; with two threads the loop walks one order from two
# starting points.
W_TITLE[1c]="  bare pread loop, diskpulse's order"; W_UNIT[1c]=iops; W_GOAL[1c]="report"
W_TITLE[1f]="  bare pread loop, fio's order"; W_UNIT[1f]=iops; W_GOAL[1f]="report"
W_TITLE[2c]="  bare pread loop, diskpulse's order"; W_UNIT[2c]=iops; W_GOAL[2c]="report"
W_TITLE[2f]="  bare pread loop, fio's order"; W_UNIT[2f]=iops; W_GOAL[2f]="report"
bare() { # threads order-file
  local v
  if v=$($RUN "$BARE" "$DATA" "$SECS" "$1" "$2" 2>&1); then echo "$v"
  else echo "bench: pread_loop failed: $v" >&2; echo fail; fi
}
# The cost of latency recording: workload 1 with --lat ("1l"), set against
# diskpulse's own figure of the same round, not fio's.
W_TITLE[1l]="  --lat, against diskpulse without"; W_UNIT[1l]=iops; W_GOAL[1l]=">=0.90"
l1() {
  local RUN=pinned
  warm "$DATA"
  run_dp -f "$DATA" -u "$SIZE_B" -t "$SECS" --cached --rand --iops --lat
}
c1() { local RUN=pinned; warm "$DATA"; bare 1 "$DP_ORDER"; }
f1() { local RUN=pinned; warm "$DATA"; bare 1 "$FIO_ORDER"; }
c2() { warm "$DATA"; bare 2 "$DP_ORDER"; }
f2() { warm "$DATA"; bare 2 "$FIO_ORDER"; }

# One pass of each tool's shuffled 4 KiB order over [0, SIZE), as byte
# offsets: diskpulse lists its requests with -v ("... @ <hex offset> fd ..."),
# fio logs them with --write_iolog ("[time] file read <offset> <length>").
make_orders() {
  local blocks=$((SIZE_B / 4096)) n
  "$DP" -f "$DATA" -u "$SIZE_B" --reqs "$blocks" --cached --rand --iops -v 2>&1 |
    awk '/ read: / { for (i = 1; i < NF; i++) if ($i == "@") print "0x" $(i + 1) }' \
      >"$DP_ORDER" || die "cannot list diskpulse's order"
  n=$(wc -l <"$DP_ORDER")
  (( n == blocks )) || die "diskpulse listed $n requests, $blocks expected"
  "$FIO" --name=order --filename="$DATA" --size="$SIZE_B" --rw=randread --bs=4k \
    --ioengine=psync --invalidate=0 --number_ios="$blocks" --write_iolog="$W/fio.iolog" \
    --output=/dev/null || die "cannot log fio's order"
  awk '$(NF - 2) == "read" { print $(NF - 1) }' "$W/fio.iolog" >"$FIO_ORDER"
  n=$(wc -l <"$FIO_ORDER")
  (( n == blocks )) || die "fio logged $n reads, $blocks expected"
}

# Uncached: diskpulse opens with O_DIRECT unless --cached; fio --direct=1.
W_TITLE[3]="4K random read, uncached, 1 worker"; W_UNIT[3]=iops; W_GOAL[3]=">=0.97"
w3() {
  local RUN=pinned
  if [[ $1 == dp ]]; then
    run_dp -f "$DATA" -u "$SIZE_B" -t "$SECS" --rand --iops
  else
    FIO_SEC=read FIO_KEY=iops run_fio "${FIO_COMMON[@]}" --rw=randread --bs=4k \
      --ioengine=psync --direct=1
  fi
}

W_TITLE[4]="4K random read, uncached, io_uring q32"; W_UNIT[4]=iops; W_GOAL[4]=">=0.97"
w4() {
  local RUN=pinned
  if [[ $1 == dp ]]; then
    run_dp -f "$DATA" -u "$SIZE_B" -t "$SECS" --rand --iops --aio -q 32
  else
    FIO_SEC=read FIO_KEY=iops run_fio "${FIO_COMMON[@]}" --rw=randread --bs=4k \
      --ioengine=io_uring --iodepth=32 --direct=1
  fi
}

# diskpulse's default: 16 MiB sequential uncached reads in MB/s of 2^20 bytes;
# fio's bw_bytes is bytes per second, divided here by 2^20.
# diskpulse asks for huge pages behind its data buffer, so a 16 MiB transfer
# reaches the device in a few long pieces; fio's default buffer has 4 KiB
# pages. Row 5b sets the same diskpulse figure against fio with a huge-page
# buffer (--mem=shmhuge), when the system has 9 free huge pages reserved
# (as root: echo 16 > /proc/sys/vm/nr_hugepages); else 5b is skipped.
W_TITLE[5]="16M sequential read, uncached"; W_UNIT[5]=MB/s; W_GOAL[5]=">=0.97"
W_TITLE[5b]="  the same, fio with huge pages"; W_UNIT[5b]=MB/s; W_GOAL[5b]="report"
fio_seq() { # extra fio options; prints MiB/s or fail
  local v
  v=$(FIO_SEC=read FIO_KEY=bw_bytes run_fio "${FIO_COMMON[@]}" --rw=read --bs=16m \
    --ioengine=psync --direct=1 "$@")
  [[ $v == fail ]] && echo fail || awk -v b="$v" 'BEGIN { printf "%.5f\n", b / 1048576 }'
}
w5() {
  local RUN=pinned
  if [[ $1 == dp ]]; then
    local v
    v=$(run_dp -f "$DATA" -u "$SIZE_B" -t "$SECS")
    echo "$v $v"
  else
    local free
    free=$(awk '/^HugePages_Free/ { print $2 }' /proc/meminfo)
    if (( ${free:-0} >= 9 )); then
      echo "$(fio_seq) $(fio_seq --mem=shmhuge)"
    else
      echo "$(fio_seq) skip"
    fi
  fi
}

# 4 KiB sequential writes, each followed by fsync: diskpulse --fsync -q 1 over
# an O_DIRECT|O_DSYNC handle; fio the same with --direct=1 --sync=dsync
# --fsync=1. fio's figure is its count of fsyncs over the write runtime.
W_TITLE[6]="4K write + fsync each"; W_UNIT[6]=sync/s; W_GOAL[6]=">=0.97"
w6() {
  local RUN=pinned
  if [[ $1 == dp ]]; then
    run_dp -f "$DATA" -u "$SIZE_B" -t "$SECS" --fsync -q 1
  else
    local n ms out
    out=$($RUN "$FIO" --output-format=json "${FIO_COMMON[@]}" --rw=write --bs=4k \
      --ioengine=psync --direct=1 --sync=dsync --fsync=1 2>&1)
    if n=$(fio_value sync total_ios <<<"$out") && ms=$(fio_value write runtime <<<"$out") &&
      (( ms > 0 )); then
      awk -v n="$n" -v ms="$ms" 'BEGIN { printf "%.5f\n", n * 1000 / ms }'
    else
      { echo "bench: fio (workload 6) failed:"; tail -n 20 <<<"$out"; } >&2
      echo fail
    fi
  fi
}

# Data verification: one pass of 64 KiB sequential cached writes over a
# 256 MiB file, every block stamped with a header and a checksum (diskpulse
# --verify: XXH3-64, the data after the header hashed once; fio
# verify=xxhash: each block's header and data hashed as it is written),
# flushed at the end (diskpulse's flush per pass, fio's end_fsync); each tool
# then reads its blocks back and checks them, outside the write figure. Row
# 14b: one pass of reads of the same file by a second run that checks every
# block (diskpulse --verify; fio verify_only=1, the same job's blocks). Each
# tool works on a file of its own, made afresh in every round.
W_TITLE[14]="64K seq write, verified, cached"; W_UNIT[14]="MiB/s"; W_GOAL[14]="report"
W_TITLE[14b]="  64K seq read, every block checked"; W_UNIT[14b]="MiB/s"; W_GOAL[14b]="report"
w14() {
  local f=$W/verify.$1 size=$((256 << 20)) wr rd
  rm -f -- "$f"
  if [[ $1 == dp ]]; then
    wr=$(run_dp -f "$f" -u "$size" -s 64k --cached --write --verify -l 1)
    rd=$(run_dp -f "$f" -u "$size" -s 64k --cached --verify -l 1)
  else
    # --verify_state_save=0: fio would otherwise leave a state file in the
    # working directory, outside the scratch folder.
    local job=(--name=verify --filename="$f" --size="$size" --bs=64k --ioengine=psync
      --verify=xxhash --verify_state_save=0)
    wr=$(FIO_SEC=write FIO_KEY=bw run_fio "${job[@]}" --rw=write --end_fsync=1 --do_verify=1)
    rd=$(FIO_SEC=read FIO_KEY=bw run_fio "${job[@]}" --rw=write --verify_only=1)
    # fio gives KiB/s.
    [[ $wr == fail ]] || wr=$(awk -v k="$wr" 'BEGIN { printf "%.2f", k / 1024 }')
    [[ $rd == fail ]] || rd=$(awk -v k="$rd" 'BEGIN { printf "%.2f", k / 1024 }')
  fi
  rm -f -- "$f"
  echo "$wr $rd"
}

# Preparing a new 1 GiB file for a 16 MiB uncached read test, in seconds of
# wall time. diskpulse grows the missing file with random data before its run;
# here it runs a single request (--reqs 1) and its measured time is taken off
# the process's wall time, leaving start-up, growth, the volume flushes and
# teardown. fio: --create_only=1 runs only its set-up, laying out the file with
# random data and fsyncing it. Dirty data of earlier runs is flushed first so
# that neither tool pays for the other's.
# Each tool then runs the same command once more on the file it has just made,
# which costs everything but the growth (for diskpulse that includes the
# one-second timing probe of its machine identification); the difference is
# the second figure, "7b": the growth alone.
W_TITLE[7]="prepare a new 1G file"; W_UNIT[7]=sec; W_GOAL[7]="<=1.00"
W_TITLE[7b]="  the same, fixed start-up costs off"; W_UNIT[7b]=sec; W_GOAL[7b]="<=1.00"
prep_once() { # tool; prints the seconds of one preparation of $NEW
  local t0 t1 out rc res
  if [[ $1 == dp ]]; then
    t0=$(now)
    out=$("$DP" -f "$NEW" -u "$NEW_B" --reqs 1 2>&1)
    rc=$?
    t1=$(now)
    if (( rc == 0 )) && res=$(dp_result <<<"$out") &&
      [[ $(stat -c %s "$NEW" 2>/dev/null) == "$NEW_B" ]]; then
      awk -v a="$t0" -v b="$t1" -v m="${res% *}" 'BEGIN { printf "%.3f\n", b - a - m }'
      return 0
    fi
  else
    t0=$(now)
    out=$("$FIO" --output-format=json --name=bench --filename="$NEW" --size="$NEW_B" \
      --rw=read --bs=16m --ioengine=psync --direct=1 --create_only=1 2>&1)
    rc=$?
    t1=$(now)
    if (( rc == 0 )) && [[ $(stat -c %s "$NEW" 2>/dev/null) == "$NEW_B" ]]; then
      awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", b - a }'
      return 0
    fi
  fi
  { echo "bench: $1 (workload 7) failed:"; tail -n 20 <<<"$out"; } >&2
  return 1
}
w7() {
  local full fixed
  rm -f -- "$NEW"
  sync
  if full=$(prep_once "$1") && sync && fixed=$(prep_once "$1"); then
    awk -v f="$full" -v x="$fixed" 'BEGIN { printf "%.3f %.3f\n", f, f - x }'
  else
    echo fail fail
  fi
  rm -f -- "$NEW"
}

# Peak resident memory (MiB) of a 4 KiB random-read run over an 8 GiB range,
# and over a 64 GiB range (row 8b). The files are sparse: what counts is the
# tools' own memory, not the data. fio runs its job as a thread (--thread) so
# that, like diskpulse, the whole run is one process whose peak /usr/bin/time
# reports.
W_TITLE[8]="peak memory, 8G range of 4K blocks"; W_UNIT[8]=MiB; W_GOAL[8]="report"
W_TITLE[8b]="  the same, 64G range"; W_UNIT[8b]=MiB; W_GOAL[8b]="report"
peak_mib() { # tool file bytes
  [[ -e $2 ]] || truncate -s "$3" "$2"
  local out kb
  if [[ $1 == dp ]]; then
    out=$("$TIME" -v "$DP" -f "$2" -u "$3" -t "$SECS" --rand --iops 2>&1)
  else
    out=$("$TIME" -v "$FIO" --output-format=json --thread --name=bench --filename="$2" \
      --size="$3" --rw=randread --bs=4k --ioengine=psync --direct=1 \
      --time_based --runtime="$SECS" 2>&1)
  fi
  if kb=$(awk -F': ' '/Maximum resident set size/ { print $2; f = 1 } END { exit !f }' <<<"$out") &&
    ! grep -q 'Command exited with non-zero status' <<<"$out"; then
    awk -v k="$kb" 'BEGIN { printf "%.1f\n", k / 1024 }'
  else
    { echo "bench: $1 (workload 8) failed:"; tail -n 20 <<<"$out"; } >&2
    echo fail
  fi
}
w8() {
  echo "$(peak_mib "$1" "$SPARSE" "$SPARSE_B") $(peak_mib "$1" "$SPARSE64" "$SPARSE64_B")"
}

# Two processes on one workload, 4K random uncached reads of the data file:
# in the diskpulse column one MPI job of two ranks (mpirun -np 2
# diskpulse-mpi), whose ranks start together and whose rate is their sum over
# the longer measured time; in the fio column two independent diskpulse runs
# started at once from the shell, their rates added. Skipped without
# diskpulse-mpi or mpirun.
W_TITLE[10]="4K rand read uncached, 2 ranks/2 runs"; W_UNIT[10]=iops; W_GOAL[10]="report"
W_SKIP[10]="no $DP_MPI or mpirun"
w10() {
  if [[ ! -x $DP_MPI ]] || ! command -v mpirun >/dev/null; then echo skip; return; fi
  local args=(-f "$DATA" -u "$SIZE_B" -t "$SECS" --rand --iops) out res
  if [[ $1 == dp ]]; then
    local root=()
    (( EUID == 0 )) && root=(--allow-run-as-root)
    if out=$(mpirun "${root[@]}" --oversubscribe -np 2 "$DP_MPI" "${args[@]}" 2>&1) &&
      res=$(dp_result <<<"$out"); then
      echo "${res#* }"
    else
      { echo "bench: diskpulse-mpi failed:"; tail -n 20 <<<"$out"; } >&2
      echo fail
    fi
  else
    "$DP" "${args[@]}" >"$W/run.1" 2>&1 &
    local first=$!
    "$DP" "${args[@]}" >"$W/run.2" 2>&1
    local rc=$?
    if wait "$first" && (( rc == 0 )) && out=$(cat "$W/run.1" "$W/run.2" | dp_result) &&
      (( $(wc -l <<<"$out") == 2 )); then
      awk '{ s += $2 } END { printf "%.5f\n", s }' <<<"$out"
    else
      { echo "bench: two diskpulse runs failed:"; tail -n 20 "$W/run.1" "$W/run.2"; } >&2
      echo fail
    fi
  fi
}

# Uncached writes without write-through: diskpulse --no-write-through opens
# with O_DIRECT alone, as fio --direct=1 does (without --sync). 1 MiB
# sequential writes in MB/s (fio's bw_bytes divided by 2^20), and row 11b 4 KiB
# random writes in iops (diskpulse --rand writes every block once per pass in
# shuffled order, fio's randwrite with its random map the same).
# A diskpulse write run flushes its file's data after every file's worth of
# writes and once at the end of the run, inside the measured time (with
# O_DIRECT alone the flush empties the disk's write cache: 1.1 s after 1 GiB
# here). fio gets the same flushes, --fdatasync every file's worth of blocks
# and --end_fsync; without them it measured the disk's cache and came out at
# twice diskpulse's figure.
W_TITLE[11]="1M seq write, O_DIRECT alone"; W_UNIT[11]=MB/s; W_GOAL[11]=">=0.97"
W_TITLE[11b]="  4K random write, the same"; W_UNIT[11b]=iops; W_GOAL[11b]=">=0.97"
w11() {
  local RUN=pinned
  if [[ $1 == dp ]]; then
    echo "$(run_dp -f "$DATA" -u "$SIZE_B" -t "$SECS" -s 1M --write --no-write-through)" \
      "$(run_dp -f "$DATA" -u "$SIZE_B" -t "$SECS" --rand --iops --write --no-write-through)"
  else
    local bw
    bw=$(FIO_SEC=write FIO_KEY=bw_bytes run_fio "${FIO_COMMON[@]}" --rw=write --bs=1m \
      --ioengine=psync --direct=1 --fdatasync=$((SIZE_B >> 20)) --end_fsync=1)
    [[ $bw == fail ]] || bw=$(awk -v b="$bw" 'BEGIN { printf "%.5f\n", b / 1048576 }')
    echo "$bw" "$(FIO_SEC=write FIO_KEY=iops run_fio "${FIO_COMMON[@]}" --rw=randwrite --bs=4k \
      --ioengine=psync --direct=1 --fdatasync=$((SIZE_B >> 12)) --end_fsync=1)"
  fi
}

# Mixed reads and writes, 70 % reads: diskpulse --rwmix 70 against fio
# --rw=randrw --rwmixread=70, 4 KiB uncached, one worker. diskpulse's uncached
# writes go through O_DIRECT|O_DSYNC, so fio gets --sync=dsync too. The figure
# is all requests per second (fio: its read and write iops added).
W_TITLE[12]="4K random 70/30 read/write, uncached"; W_UNIT[12]=iops; W_GOAL[12]=">=0.97"
w12() {
  local RUN=pinned
  if [[ $1 == dp ]]; then
    run_dp -f "$DATA" -u "$SIZE_B" -t "$SECS" --rand --iops --rwmix 70
  else
    local out r w
    out=$($RUN "$FIO" --output-format=json "${FIO_COMMON[@]}" --rw=randrw --rwmixread=70 \
      --bs=4k --ioengine=psync --direct=1 --sync=dsync 2>&1)
    if r=$(fio_value read iops <<<"$out") && w=$(fio_value write iops <<<"$out"); then
      awk -v r="$r" -v w="$w" 'BEGIN { printf "%.5f\n", r + w }'
    else
      { echo "bench: fio (workload 12) failed:"; tail -n 20 <<<"$out"; } >&2
      echo fail
    fi
  fi
}

# Paced 4 KiB uncached random reads, 500 a second: diskpulse --rate-iops 500
# --lat against fio --rate_iops=500. Row 13 is the rate each achieved, row 13b
# the 99th percentile of latency in microseconds: diskpulse's from each
# request's planned time, fio's completion latency (clat) from its submission.
W_TITLE[13]="4K rand read uncached, paced at 500/s"; W_UNIT[13]=iops; W_GOAL[13]="report"
W_TITLE[13b]="  its p99 latency"; W_UNIT[13b]="p99 us"; W_GOAL[13b]="report"
w13() {
  local RUN=pinned out rate p99
  if [[ $1 == dp ]]; then
    if out=$($RUN "$DP" -f "$DATA" -u "$SIZE_B" -t "$SECS" --rand --iops --rate-iops 500 \
      --lat 2>&1) && rate=$(dp_result <<<"$out") &&
      p99=$(sed -n 's/^lat: read {.* p99 \([0-9.]*\);.*/\1/p' <<<"$out") && [[ -n $p99 ]]; then
      echo "${rate#* } $p99"
    else
      { echo "bench: diskpulse (workload 13) failed:"; echo "$out"; } >&2
      echo "fail fail"
    fi
  else
    out=$($RUN "$FIO" --output-format=json "${FIO_COMMON[@]}" --rw=randread --bs=4k \
      --ioengine=psync --direct=1 --rate_iops=500 2>&1)
    if rate=$(fio_value read iops <<<"$out") && p99=$(fio_value read 99.000000 <<<"$out"); then
      awk -v r="$rate" -v p="$p99" 'BEGIN { printf "%.5f %.3f\n", r, p / 1000 }'
    else
      { echo "bench: fio (workload 13) failed:"; tail -n 20 <<<"$out"; } >&2
      echo "fail fail"
    fi
  fi
}

# ------------------------------------------------------------------ main ---

median() { # values on standard input, "fail" ignored
  grep -v '^fail$' | sort -g | awk '{ v[NR] = $1 }
    END { if (NR == 0) { print "fail"; exit }
          if (NR % 2) print v[(NR + 1) / 2]; else printf "%.6g\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

cpu=$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)
mem=$(awk '/^MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)
dev=$(df -P "$BENCH_DIR" | awk 'NR == 2 { print $1 }')
echo "diskpulse against fio, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "machine: $cpu, $(nproc) CPUs, $mem, Linux $(uname -r), $fstype on $dev"
echo "tools:   diskpulse $(git rev-parse --short HEAD 2>/dev/null || echo '?'), $("$FIO" --version)"
echo "rounds:  $ROUNDS x ${SECS}s per run, data file $SIZE"
echo

# The shared data file: random bytes, written and flushed before any run, so
# that no tool grows it and the uncached reads hit real blocks.
for n in $ONLY; do
  if (( (n >= 1 && n <= 6) || (n >= 9 && n <= 13) )); then
    dd if=/dev/urandom of="$DATA" bs=1M count=$((SIZE_B >> 20)) iflag=fullblock \
      conv=fsync status=none || die "cannot write $DATA"
    break
  fi
done
for n in $ONLY; do
  if (( n == 1 || n == 2 )); then warm "$DATA"; make_orders; break; fi
done

declare -A DPV FIOV
ROWS=()
for ((r = 1; r <= ROUNDS; r++)); do
  for n in $ONLY; do
    declare -F "w$n" >/dev/null || die "no workload $n"
    if (( r % 2 )); then order="dp fio"; else order="fio dp"; fi
    # A workload may print a second figure, the row "<n>b".
    for tool in $order; do
      read -r v v2 <<<"$(w$n "$tool")"
      if [[ $tool == dp ]]; then DPV[$n,$r]=$v; DPV[${n}b,$r]=${v2:-}
      else FIOV[$n,$r]=$v; FIOV[${n}b,$r]=${v2:-}; fi
    done
    # Ceilings "c<n>" and "f<n>" run after both tools and are set against
    # fio's figure; "l<n>" (diskpulse with --lat) against diskpulse's.
    ceil=""
    for k in l c f; do
      if declare -F "$k$n" >/dev/null; then
        ceil+=" $k"; DPV[$n$k,$r]=$($k$n); FIOV[$n$k,$r]=${FIOV[$n,$r]}
        [[ $k != l ]] || FIOV[$n$k,$r]=${DPV[$n,$r]}
      fi
    done
    if (( r == 1 )); then
      ROWS+=("$n"); [[ -n ${v2:-} ]] && ROWS+=("${n}b")
      for k in $ceil; do ROWS+=("$n$k"); done
    fi
    printf 'round %d/%d  %-3s %-38s diskpulse %12s   fio %12s\n' "$r" "$ROUNDS" "$n" \
      "${W_TITLE[$n]}" "${DPV[$n,$r]}" "${FIOV[$n,$r]}" >&2
    [[ -z ${v2:-} ]] || printf 'round %d/%d  %-3s %-38s diskpulse %12s   fio %12s\n' "$r" \
      "$ROUNDS" "${n}b" "${W_TITLE[${n}b]}" "${DPV[${n}b,$r]}" "${FIOV[${n}b,$r]}" >&2
    for k in $ceil; do
      printf 'round %d/%d  %-3s %-38s %-9s %12s\n' "$r" "$ROUNDS" "$n$k" \
        "${W_TITLE[$n$k]}" "$([[ $k == l ]] && echo diskpulse || echo bare loop)" \
        "${DPV[$n$k,$r]}" >&2
    done
  done
done

echo
printf '%-3s %-38s %-7s %12s %12s %7s  %-7s\n' "#" "workload" "unit" "diskpulse" "fio" \
  "ratio" "goal"
status=0
for n in "${ROWS[@]}"; do
  dpm=$(for ((r = 1; r <= ROUNDS; r++)); do echo "${DPV[$n,$r]}"; done | median)
  fiom=$(for ((r = 1; r <= ROUNDS; r++)); do echo "${FIOV[$n,$r]}"; done | median)
  ratio=$(for ((r = 1; r <= ROUNDS; r++)); do
    awk -v a="${DPV[$n,$r]}" -v b="${FIOV[$n,$r]}" \
      'BEGIN { if (a == "fail" || b == "fail" || b + 0 == 0) print "fail"; else print a / b }'
  done | median)
  goal=${W_GOAL[$n]}
  verdict=""
  if [[ ${FIOV[$n,1]} == skip ]]; then
    printf '%-3s %-38s %-7s %s\n' "$n" "${W_TITLE[$n]}" "${W_UNIT[$n]}" "skipped: ${W_SKIP[$n]:-no free huge pages}"
    continue
  elif [[ $ratio == fail ]]; then
    verdict="FAILED"; status=1
  elif [[ $goal == ">="* ]]; then
    awk -v x="$ratio" -v g="${goal#>=}" 'BEGIN { exit !(x >= g) }' && verdict=met || verdict=missed
  elif [[ $goal == "<="* ]]; then
    awk -v x="$ratio" -v g="${goal#<=}" 'BEGIN { exit !(x <= g) }' && verdict=met || verdict=missed
  fi
  [[ $ratio == fail ]] || ratio=$(printf '%.3f' "$ratio")
  printf '%-3s %-38s %-7s %12s %12s %7s  %-7s %s\n' "$n" "${W_TITLE[$n]}" "${W_UNIT[$n]}" \
    "$dpm" "$fiom" "$ratio" "$goal" "$verdict"
done
echo
echo "ratio: median over the rounds of diskpulse / fio (for sec and MiB lower is better);"
echo "rows 1c, 1f, 2c, 2f: the bare pread loop over diskpulse's (c) or fio's (f) order"
echo "in the diskpulse column, its ratio to fio; row 1l: diskpulse --lat, its ratio to"
echo "diskpulse without --lat in the same round"
echo "row 10: mpirun -np 2 diskpulse-mpi (diskpulse column) against two diskpulse runs"
echo "started at once, rates added (fio column)"
echo "rows 11 and 11b: diskpulse --no-write-through against fio --direct=1 (O_DIRECT alone)"
echo "row 12: --rwmix 70 against fio --rwmixread=70 (reads and writes per second);"
echo "row 13: --rate-iops 500 against fio --rate_iops=500, 13b their p99 latency in us"
echo "(diskpulse from each request's planned time, fio's clat from its submission)"
[[ -z $PIN ]] || echo "workloads 1, 3-6, 9 and 11 to 13 (and 1c, 1f) ran on CPU $PIN for both tools"
exit $status
