#!/usr/bin/env bash
# The dependency check passes on the build's own manifest and edge table, and
# fails, naming the tie, on each manifest below that declares one library too
# few or too many. Then the same on a small tree of libraries (tests/deps/tree)
# built with the project's cmake/dp_deps.cmake, edited one row at a time: a
# header reached by any spelling of its include line, a header of no library,
# a link to the same level or above, an edge table that differs from the
# links; and, with the tree's own include roots, include lines that reach a
# header of a library not linked must not compile.
#   check_deps_test.sh CHECKER NM SRC_DIR MANIFEST DOC CMAKE_DIR
set -u -o pipefail
check=$1 nm=$2 src=$3 manifest=$4 doc=$5 cmake_dir=$6
tree=$(cd "$(dirname "$0")/tree" && pwd) || exit 2
work=$(mktemp -d) || exit 2
trap 'rm -rf -- "$work"' EXIT
fail=0

"$check" "$nm" "$src" "$manifest" "$doc" 2>"$work/err" ||
  { echo "FAIL: the build's manifest does not pass:"; cat "$work/err"; fail=1; }

# edit: "drop TARGET LIB" or "add TARGET LIB" in a manifest; prints it.
edit_manifest() {
  awk -F'\t' -v OFS='\t' -v e="$1" -v t="$2" -v d="$3" '
    $1 == t {
      if (e == "add") $3 = $3 ";" d
      else { n = split($3, a, ";"); s = ""
             for (i = 1; i <= n; i++) if (a[i] != d) s = s (s == "" ? "" : ";") a[i]
             $3 = s }
    }
    { print }' "$4"
}

# edit: "drop TARGET LIB" or "add TARGET LIB"; expect: a line the check prints.
cases=(
  "drop|dp_io|dp_os|dp_io uses dp_os (symbol "
  "drop|dp_lib_undo|dp_os|dp_lib_undo uses dp_os ("
  "drop|dp_time|dp_wkt|dp_time uses dp_wkt ("
  "drop|dp_os|dp_io_pattern|dp_os uses dp_io_pattern ("
  "drop|diskpulse|dp_harness|diskpulse uses dp_harness ("
  "drop|dp_harness|dp_compiler|dp_harness uses dp_compiler (include lib/compiler/compiler.h in "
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
  edit_manifest "$edit" "$target" "$lib" "$manifest" >"$work/manifest"
  if "$check" "$nm" "$src" "$work/manifest" 2>"$work/err"; then
    echo "FAIL: $edit $lib for $target passed the check"; fail=1
  elif ! grep -qF "check_deps: $expect" "$work/err"; then
    echo "FAIL: $edit $lib for $target: expected '$expect', got:"; cat "$work/err"; fail=1
  fi
done

# The tree, configured afresh (open: every header reachable from every file).
configure_tree() {
  rm -rf -- "$work/tree" "$work/build"
  cp -r -- "$tree" "$work/tree"
  cmake -S "$work/tree" -B "$work/build" -DDP_CMAKE_DIR="$cmake_dir" -DDP_TREE_OPEN="$1" \
    >"$work/cmake.log" 2>&1 || { echo "FAIL: the tree does not configure:"; cat "$work/cmake.log"; exit 1; }
}
build_tree() { cmake --build "$work/build" --target prog >"$work/build.log" 2>&1; }
# Puts the line first in the tree's file (relative to its src/lib).
add_line() {
  cp -- "$tree/src/lib/$1" "$work/tree/src/lib/$1"
  printf '%s\n' "$2" | cat - "$tree/src/lib/$1" >"$work/tree/src/lib/$1"
}
restore() { cp -- "$tree/src/lib/$1" "$work/tree/src/lib/$1"; }

configure_tree ON
tm=$work/build/dp_deps.manifest tdoc=$work/tree/edges.md
# The tree is built for this machine, also in a cross build: its own nm.
tnm=$(sed -n 's/^DP_NM:[A-Z]*=//p' "$work/build/CMakeCache.txt")
if ! build_tree; then
  echo "FAIL: the tree does not build:"; cat "$work/build.log"; fail=1
elif ! "$check" "$tnm" "$work/tree/src" "$tm" "$tdoc" 2>"$work/err"; then
  echo "FAIL: the tree does not pass:"; cat "$work/err"; fail=1
fi

# file @@ line put first in it @@ manifest edit ("add TARGET LIB") @@ edge
# table edit (sed) @@ expect; empty fields change nothing.
rows=(
  'io/pat.cpp@@#include "io_types.h"@@@@@@dp_pat uses dp_io (include lib/io/io_types.h in lib/io/pat.cpp) but does not link it'
  'low/low.cpp@@#include <io/io_types.h>@@@@@@dp_low uses dp_io (include lib/io/io_types.h in lib/low/low.cpp) but does not link it'
  'low/low.cpp@@#include "lib/io/io_types.h"@@@@@@dp_low uses dp_io (include lib/io/io_types.h in lib/low/low.cpp) but does not link it'
  'low/low.cpp@@  #  include "io/io_types.h"@@@@@@dp_low uses dp_io (include lib/io/io_types.h in lib/low/low.cpp) but does not link it'
  'top/top.cpp@@#include "../io/pat.h"@@@@@@dp_top uses dp_pat (include lib/io/pat.h in lib/top/top.cpp) but does not link it'
  'io/pat.cpp@@#include "lone.h"@@@@@@dp_pat reads lib/lone.h (in lib/io/pat.cpp), which no library owns'
  'low/low.cpp@@#include "top/top.h"@@add dp_low dp_top@@@@dp_low (level 0) links dp_top of level 3 above it'
  'io/pat.cpp@@#include "side/side.h"@@add dp_pat dp_side@@@@dp_pat links dp_side of its own level 1, which is not one of its ties'
  '@@@@@@s/^| `dp_io` | 2 | `dp_pat`, `dp_low` |$/| `dp_io` | 2 | `dp_low`, `dp_pat` |/@@edges.md: the row of dp_io reads "| `dp_io` | 2 | `dp_low`, `dp_pat` |"; the build has "| `dp_io` | 2 | `dp_pat`, `dp_low` |"'
  '@@@@@@s/^| `dp_top` | 3 | `dp_io` |$/| `dp_top` | 2 | `dp_io` |/@@edges.md: the row of dp_top reads'
  '@@@@@@/^| `dp_side`/d@@edges.md has no row for dp_side'
)
for r in "${rows[@]}"; do
  f=()
  while [[ $r == *@@* ]]; do f+=("${r%%@@*}"); r=${r#*@@}; done
  file=${f[0]} line=${f[1]} medit=${f[2]} dedit=${f[3]} expect=$r
  name="${file:-edges.md}${line:+: $line}${medit:+ ($medit)}${dedit:+: sed '$dedit'}"
  [[ -n $file ]] && add_line "$file" "$line"
  cp -- "$tree/edges.md" "$tdoc"
  [[ -n $dedit ]] && sed -i "$dedit" "$tdoc"
  cp -- "$tm" "$work/tm"
  if [[ -n $medit ]]; then
    read -r e t l <<<"$medit"
    edit_manifest "$e" "$t" "$l" "$tm" >"$work/tm"
  fi
  if ! build_tree; then
    echo "FAIL: $name: the tree does not build:"; cat "$work/build.log"; fail=1
  elif "$check" "$tnm" "$work/tree/src" "$work/tm" "$tdoc" 2>"$work/err"; then
    echo "FAIL: $name passed the check"; fail=1
  elif ! grep -qF "check_deps: $expect" "$work/err"; then
    echo "FAIL: $name: expected '$expect', got:"; cat "$work/err"; fail=1
  fi
  [[ -n $file ]] && restore "$file"
done

# With the include roots of the build itself, a header of a library is
# reachable only through a declared link: these lines do not compile.
configure_tree OFF
if ! build_tree; then
  echo "FAIL: the tree does not build with its include roots:"; cat "$work/build.log"; fail=1
fi
unreachable=(
  'low/low.cpp|#include <io/io_types.h>|io/io_types.h'
  'low/low.cpp|#include "lib/io/io_types.h"|lib/io/io_types.h'
  'io/pat.cpp|#include "top/top.h"|top/top.h'
  # dp_top links dp_io, which links dp_low: not dp_top's link.
  'top/top.cpp|#include "low/low.h"|low/low.h'
)
for r in "${unreachable[@]}"; do
  IFS='|' read -r file line header <<<"$r"
  add_line "$file" "$line"
  if build_tree; then
    echo "FAIL: $file: $line compiled"; fail=1
  elif ! grep -qF "$header: No such file or directory" "$work/build.log"; then
    echo "FAIL: $file: $line: expected the compiler to miss $header, got:"; cat "$work/build.log"; fail=1
  fi
  restore "$file"
done
exit $fail
