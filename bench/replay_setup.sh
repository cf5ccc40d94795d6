#!/usr/bin/env bash
# Set-up cost of a long replay: the time and the peak memory of loading a
# recording of LINES 4 KiB writes (scattered over a 1 GiB file) and capturing
# the original bytes under every one of them, measured by /usr/bin/time -v on
# a run that then replays a single request (--reqs 1), so that nearly all of
# what is measured is the set-up.
#
# Environment:
#   LINES      write lines of the recording (default 1000000)
#   SIZE_MB    size of the target file in MiB (default 1024)
#   CACHE      --cached (default) or --uncached
#   BENCH_DIR  parent of the scratch directory (default /var/tmp)
#   DP         the diskpulse binary (default build/diskpulse)
#
# The recording and the target are written inside one fresh directory under
# BENCH_DIR, removed at exit.
set -u -o pipefail

cd "$(dirname "$0")/.." || exit 2

LINES=${LINES:-1000000}
SIZE_MB=${SIZE_MB:-1024}
CACHE=${CACHE:---cached}
BENCH_DIR=${BENCH_DIR:-/var/tmp}
DP=${DP:-build/diskpulse}

die() { echo "replay_setup: $*" >&2; exit 2; }

[[ -x $DP ]] || die "$DP not found: run 'make build' first"
[[ -x /usr/bin/time ]] || die "/usr/bin/time not found (Debian package time)"
[[ $LINES =~ ^[1-9][0-9]*$ && $SIZE_MB =~ ^[1-9][0-9]*$ ]] || die "LINES and SIZE_MB must be counts"
DP=$(realpath "$DP")

W=$(mktemp -d "$BENCH_DIR/diskpulse-replay.XXXXXX") || die "cannot make a scratch directory"
trap 'rm -rf -- "$W"' EXIT
trap 'exit 130' INT TERM

dd if=/dev/urandom of="$W/target" bs=1M count="$SIZE_MB" status=none || die "cannot write $W/target"
sync -f "$W/target"
# Block i of the recording: a stride prime to the file's block count visits
# every block before any comes back, in an order far from sequential.
awk -v n="$LINES" -v blocks=$((SIZE_MB * 256)) 'BEGIN {
  for (i = 0; i < n; i++)
    printf "pwrite64(3, \"\"..., 4096, %d) = 4096\n", ((i * 7919) % blocks) * 4096
}' >"$W/trace" || die "cannot write $W/trace"

log=$(/usr/bin/time -v "$DP" -f "$W/target" -R "$W/trace" "$CACHE" --reqs 1 2>&1)
rc=$?
[[ $rc -eq 0 ]] || { tail -n 30 <<<"$log" >&2; die "the run failed with status $rc"; }
elapsed=$(awk -F': ' '/Elapsed \(wall clock\)/ { print $2 }' <<<"$log")
rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' <<<"$log")
echo "replay set-up, $LINES lines of 4 KiB writes over $SIZE_MB MiB, $CACHE"
echo "$(date -u '+%Y-%m-%d %H:%M UTC'); diskpulse $(git rev-parse --short HEAD 2>/dev/null || echo '?')"
printf '  elapsed   %s\n  peak RSS  %s kB (%.2f GB)\n' "$elapsed" "$rss" "$(awk -v k="$rss" 'BEGIN { print k * 1024 / 1e9 }')"
