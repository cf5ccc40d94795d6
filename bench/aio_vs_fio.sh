#!/usr/bin/env bash
# Asynchronous I/O against fio: 4 KiB uncached random reads at queue depth 32,
# diskpulse --aio --rand --iops -q 32 beside fio --ioengine=io_uring
# --iodepth=32 --direct=1 --rw=randread --bs=4k on the same file.
#
# The side-by-side figures and their ratio come from bench/run.sh (workload
# 4), which interleaves the tools over ROUNDS rounds and prints medians. Then,
# as a reference for what the ring itself can give here, fio runs the same job
# once more with registered buffers and files and batched submissions and
# completions (diskpulse registers its file and buffer and batches by itself).
#
# Environment: ROUNDS, SECS, SIZE, BENCH_DIR, DP, FIO as for bench/run.sh
# (defaults here: 3 rounds of 3 s over a 512M file).
set -u -o pipefail
cd "$(dirname "$0")/.." || exit 2

export ROUNDS=${ROUNDS:-3} SECS=${SECS:-3} SIZE=${SIZE:-512M}
BENCH_DIR=${BENCH_DIR:-/var/tmp}
FIO=${FIO:-fio}

ONLY=4 bash bench/run.sh
status=$?

W=$(mktemp -d "$BENCH_DIR/diskpulse-aio.XXXXXX") || exit 2
trap 'rm -rf -- "$W"' EXIT
trap 'exit 130' INT TERM
size_b=$(numfmt --from=iec "$SIZE") || exit 2
dd if=/dev/urandom of="$W/data" bs=1M count=$((size_b >> 20)) iflag=fullblock conv=fsync \
  status=none || exit 2
iops=$("$FIO" --output-format=terse --name=ref --filename="$W/data" --size="$size_b" \
  --time_based --runtime="$SECS" --rw=randread --bs=4k --ioengine=io_uring --iodepth=32 \
  --direct=1 --fixedbufs=1 --registerfiles=1 --iodepth_batch_submit=8 \
  --iodepth_batch_complete_max=8 2>/dev/null | awk -F';' '{ print $8 }')
echo "reference: fio io_uring q32 with fixedbufs, registerfiles, batches of 8: ${iops:-fail} iops"
exit $status
