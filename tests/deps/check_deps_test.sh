#!/usr/bin/env bash
# The dependency check passes on the build's own manifest and fails, naming
# the tie, on each manifest below that declares one library too few or too
# many.
#   check_deps_test.sh CHECKER NM SRC_DIR MANIFEST
set -u -o pipefail
check=$1 nm=$2 src=$3 manifest=$4
work=$(mktemp -d) || exit 2
trap 'rm -rf -- "$work"' EXIT
fail=0

"$check" "$nm" "$src" "$manifest" 2>"$work/err" ||
  { echo "FAIL: the build's manifest does not pass:"; cat "$work/err"; fail=1; }

# edit: "drop TARGET LIB" or "add TARGET LIB"; expect: a line the check prints.
cases=(
  "drop|dp_io|dp_os|dp_io uses dp_os (symbol "
  "drop|dp_lib_undo|dp_os|dp_lib_undo uses dp_os ("
  "drop|dp_time|dp_wkt|dp_time uses dp_wkt ("
  "drop|dp_os|dp_io_pattern|dp_os uses dp_io_pattern ("
  "drop|diskpulse|dp_harness|diskpulse uses dp_harness ("
  "add|dp_wkt|dp_harness|dp_wkt links dp_harness but uses nothing of it"
  "add|dp_lib_undo|dp_io|dp_lib_undo links dp_io but uses nothing of it"
)
# diskpulse-mpi is in the manifest when the build found MPI.
if grep -q "^diskpulse-mpi"$'\t' "$manifest"; then
  cases+=("drop|diskpulse-mpi|dp_harness|diskpulse-mpi uses dp_harness ("
          "drop|diskpulse-mpi|dp_time|diskpulse-mpi uses dp_time ("
          "add|diskpulse-mpi|dp_wkt|diskpulse-mpi links dp_wkt but uses nothing of it")
fi
for c in "${cases[@]}"; do
  IFS='|' read -r edit target lib expect <<<"$c"
  awk -F'\t' -v OFS='\t' -v e="$edit" -v t="$target" -v d="$lib" '
    $1 == t {
      if (e == "add") $3 = $3 ";" d
      else { n = split($3, a, ";"); s = ""
             for (i = 1; i <= n; i++) if (a[i] != d) s = s (s == "" ? "" : ";") a[i]
             $3 = s }
    }
    { print }' "$manifest" >"$work/manifest"
  if "$check" "$nm" "$src" "$work/manifest" 2>"$work/err"; then
    echo "FAIL: $edit $lib for $target passed the check"; fail=1
  elif ! grep -qF "check_deps: $expect" "$work/err"; then
    echo "FAIL: $edit $lib for $target: expected '$expect', got:"; cat "$work/err"; fail=1
  fi
done
exit $fail
