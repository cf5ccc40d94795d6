#!/usr/bin/env bash
# Instructions per request of the request path: diskpulse and fio on 4 KiB
# random reads from a file held in the page cache, one worker (workload 1 of
# run.sh), counted by callgrind. Counts are user-space instructions only (the
# kernel's share of each pread is the same for both tools and not seen here);
# unlike times, they do not move with the load of a shared machine.
#
# Only what runs on the threads a tool starts is counted (callgrind's
# --toggle-collect=start_thread): the workers of diskpulse, fio's job thread
# (--thread) and its helper thread; the main threads' set-up, including
# diskpulse's timing probe of the environment, stays out. Each tool runs twice,
# with N1 and N2 requests; the difference of the two totals divided by N2 - N1
# is the cost of one request, with the workers' own start and end cancelled
# out. The same difference per function shows what costs what.
#
# Environment: N1, N2 (default 20000 and 60000 requests), TOP (functions
# listed, default 15), BENCH_DIR, DP, FIO as in run.sh; DP_EXTRA, more
# diskpulse options (DP_EXTRA=--lat counts the request path with latency
# recording).
set -u -o pipefail

cd "$(dirname "$0")/.." || exit 2

N1=${N1:-20000}
N2=${N2:-60000}
TOP=${TOP:-15}
BENCH_DIR=${BENCH_DIR:-/var/tmp}
DP=${DP:-build/diskpulse}
FIO=${FIO:-fio}
DP_EXTRA=${DP_EXTRA:-}
SIZE_B=$((64 << 20))

die() { echo "insn: $*" >&2; exit 2; }

[[ -x $DP ]] || die "$DP not found: run 'make build' first"
command -v "$FIO" >/dev/null || die "fio not found (Debian package fio)"
command -v valgrind >/dev/null || die "valgrind not found (Debian package valgrind)"
command -v callgrind_annotate >/dev/null || die "callgrind_annotate not found (Debian package valgrind)"
[[ $N1 =~ ^[1-9][0-9]*$ && $N2 =~ ^[1-9][0-9]*$ ]] && (( N2 > N1 )) ||
  die "N1 and N2 must be request counts with N2 > N1"
DP=$(realpath "$DP")

W=$(mktemp -d "$BENCH_DIR/diskpulse-insn.XXXXXX") || die "cannot make a scratch directory"
trap 'rm -rf -- "$W"' EXIT
trap 'exit 130' INT TERM

DATA=$W/data
dd if=/dev/urandom of="$DATA" bs=1M count=$((SIZE_B >> 20)) status=none || die "cannot write $DATA"

# Runs one tool under callgrind for n requests; the profile goes to $W/<tool>.<n>.
# diskpulse: --reqs n ends the run after n requests. fio: --io_size bounds the
# I/O to n blocks (wrapping over the 64 MiB range), --thread keeps its job in
# the one process that callgrind follows.
profile() {
  local tool=$1 n=$2 out=$W/$1.$2 log
  cat -- "$DATA" >/dev/null
  if [[ $tool == dp ]]; then
    log=$(valgrind --tool=callgrind --toggle-collect=start_thread --callgrind-out-file="$out" "$DP" -f "$DATA" -u "$SIZE_B" \
      --cached --rand --iops --reqs "$n" $DP_EXTRA 2>&1) &&
      grep -q '^time: .* iops;' <<<"$log"
  else
    log=$(valgrind --tool=callgrind --toggle-collect=start_thread --callgrind-out-file="$out" "$FIO" --thread --name=insn \
      --filename="$DATA" --size="$SIZE_B" --rw=randread --bs=4k --ioengine=psync \
      --invalidate=0 --io_size=$((n * 4096)) --output-format=json 2>&1) &&
      grep -q "\"total_ios\" : $n," <<<"$log"
  fi || { echo "insn: $tool with $n requests failed:" >&2; tail -n 20 <<<"$log" >&2; return 1; }
}

total() { awk '/^summary:/ { print $2 }' "$1"; }

# Self cost per function, "<count><tab><function>" per line.
functions() {
  callgrind_annotate --threshold=100 "$1" 2>/dev/null | awk '
    /^-+$/ { dash++; next }
    dash >= 4 && $2 ~ /^\(/ && $0 ~ /:/ {
      n = $1; gsub(",", "", n)
      f = $0; sub(/^ *[0-9,]+ +\([ 0-9.]+%\) +/, "", f)
      sub(/ \[.*\]$/, "", f); sub(/^.*:/, "", f)
      if (f != "" && n ~ /^[0-9]+$/) cost[f] += n
    }
    END { for (f in cost) print cost[f] "\t" f }'
}

for tool in dp fio; do
  for n in "$N1" "$N2"; do profile "$tool" "$n" || exit 1; done
done

dn=$((N2 - N1))
dp_req=$(awk -v a="$(total "$W/dp.$N1")" -v b="$(total "$W/dp.$N2")" -v d="$dn" \
  'BEGIN { printf "%.0f", (b - a) / d }')
fio_req=$(awk -v a="$(total "$W/fio.$N1")" -v b="$(total "$W/fio.$N2")" -v d="$dn" \
  'BEGIN { printf "%.0f", (b - a) / d }')

echo "instructions per request, 4K random cached reads, one worker (callgrind, user space)"
echo "$(date -u '+%Y-%m-%d %H:%M UTC'); diskpulse $(git rev-parse --short HEAD 2>/dev/null || echo '?'), $("$FIO" --version)"
printf '  diskpulse %6d\n  fio       %6d\n  ratio     %6.2f (diskpulse / fio)\n' "$dp_req" "$fio_req" \
  "$(awk -v a="$dp_req" -v b="$fio_req" 'BEGIN { print a / b }')"

# Per-function difference between the two runs, per request.
breakdown() {
  local tool=$1
  awk -F'\t' -v d="$dn" 'FNR == NR { a[$2] = $1; next }
    { c = ($1 - a[$2]) / d; if (c >= 0.5) printf "%8.1f  %s\n", c, $2 }' \
    <(functions "$W/$tool.$N1") <(functions "$W/$tool.$N2") | sort -rn | head -n "$TOP"
}
echo
echo "diskpulse, instructions per request by function (self cost):"
breakdown dp
echo
echo "fio, instructions per request by function (self cost):"
breakdown fio
