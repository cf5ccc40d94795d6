#!/usr/bin/env bash
# Checks that every library of src/lib (and each program) names, with
# target_link_libraries, exactly the project libraries it uses.
#
#   check_deps.sh NM SRC_DIR MANIFEST
#
# MANIFEST has one tab-separated line per target: name, its object code
# (archive or object files, ';'-separated), the libraries it links (as named
# in CMake, ';'-separated) and its sources. A target uses a library when one
# of its undefined symbols is defined (not weakly) there, or when one of its
# files includes a header the library owns. A header belongs to the library
# that compiles the .cpp of the same name in its folder, else to the library
# that compiles most of that folder (to each of them when several do). Exit
# status 1, with one line per fault, when a target uses a library it does not
# name or names one it does not use.
set -u -o pipefail

(($# == 3)) || { echo "usage: check_deps.sh NM SRC_DIR MANIFEST" >&2; exit 2; }
nm=$1 src=$(realpath "$2") manifest=$3
work=$(mktemp -d) || exit 2
trap 'rm -rf -- "$work"' EXIT

: >"$work/defs" && : >"$work/undefs" && : >"$work/declared" && : >"$work/sources"
names=()
while IFS=$'\t' read -r name code links sources; do
  [[ -n $name ]] || continue
  names+=("$name")
  IFS=';' read -ra objs <<<"$code"
  # "symbol type" per line; archive and file headers end in ':'.
  "$nm" -P "${objs[@]}" >"$work/nm.$name" 2>"$work/nm.err" ||
    { echo "check_deps: $nm failed on $name:" >&2; cat "$work/nm.err" >&2; exit 2; }
  awk -v lib="$name" -v defs="$work/defs" -v undefs="$work/undefs" '
    NF >= 2 && $2 ~ /^[A-Za-z]$/ {
      if ($2 == "U") u[$1] = 1
      else if ($2 ~ /^[TDBRGSC]$/) { own[$1] = 1; print $1, lib >> defs }
      else if ($2 ~ /^[VWvw]$/) own[$1] = 1
    }
    END { for (s in u) if (!(s in own)) print s, lib >> undefs }' "$work/nm.$name"
  IFS=';' read -ra linked <<<"$links"
  for l in "${linked[@]}"; do echo "$name $l"; done >>"$work/declared"
  IFS=';' read -ra files <<<"$sources"
  for f in "${files[@]}"; do
    f=$(realpath -m "$f")
    [[ $f == "$src"/* ]] && echo "$name ${f#"$src"/}"
  done >>"$work/sources"
done <"$manifest"
((${#names[@]} > 0)) || { echo "check_deps: empty manifest $manifest" >&2; exit 2; }

# Owners of every header: "<path relative to src or src/lib> <library> <path>",
# one line per owner. Two programs that compile the same files (diskpulse and
# diskpulse-mpi share the test entry) both own its headers.
(cd "$src" && find lib test mpi -name '*.h' 2>/dev/null) | sort >"$work/headers"
awk -v srcs="$work/sources" '
  BEGIN {
    while ((getline line < srcs) > 0) {
      split(line, f, " "); lib = f[1]; path = f[2]
      dir = path; sub(/\/[^\/]*$/, "", dir)
      stem = path; sub(/\.cpp$/, "", stem)
      if (!((stem, lib) in seen)) { seen[stem, lib] = 1; bystem[stem] = bystem[stem] " " lib }
      n = ++count[dir, lib]
      if (n > best[dir]) { best[dir] = n; owner[dir] = " " lib }
      else if (n == best[dir]) owner[dir] = owner[dir] " " lib
    }
  }
  {
    stem = $1; sub(/\.h$/, "", stem)
    dir = $1; sub(/\/[^\/]*$/, "", dir)
    libs = (stem in bystem) ? bystem[stem] : owner[dir]
    name = $1; sub(/^lib\//, "", name)
    n = split(libs, l, " ")
    for (i = 1; i <= n; i++) print name, l[i], $1
  }' "$work/headers" >"$work/owners"

# Files of each target: its sources and the headers it owns.
awk '{ print $2, $1 }' "$work/sources" | sed 's|^|src |' >"$work/files"
awk '{ print "hdr", $3, $2 }' "$work/owners" >>"$work/files"

# Uses: "<user> <used> <why>".
awk 'FNR == NR { def[$1] = def[$1] " " $2; next }
     { n = split(def[$1], libs, " "); for (i = 1; i <= n; i++)
         if (libs[i] != $2) print $2, libs[i], "symbol " $1 }' \
  "$work/defs" "$work/undefs" >"$work/uses"
while read -r _ path lib; do
  grep -o '^#include "[^"]*"' "$src/$path" | sed 's/^#include "//; s/"$//' |
    while read -r inc; do echo "$lib $inc $path"; done
done <"$work/files" |
  awk -v owners="$work/owners" '
    BEGIN {
      while ((getline line < owners) > 0) {
        split(line, f, " "); mine[f[1], f[2]] = 1
        if (!(f[1] in own)) own[f[1]] = f[2]
      }
    }
    ($2 in own) && !(($2, $1) in mine) { print $1, own[$2], "include " $2 " in " $3 }' >>"$work/uses"

status=0
report=$(awk -v declared="$work/declared" '
  BEGIN { while ((getline line < declared) > 0) { split(line, f, " "); named[f[1], f[2]] = 1; list[f[1]] = list[f[1]] " " f[2] } }
  FNR == NR { known[$1] = 1; next }
  {
    key = $1 SUBSEP $2
    if (!(key in used)) { used[key] = 1; why[key] = substr($0, length($1) + length($2) + 3) }
  }
  END {
    for (key in used) {
      split(key, p, SUBSEP)
      if (!(key in named)) printf "%s uses %s (%s) but does not link it\n", p[1], p[2], why[key]
    }
    for (t in list) {
      n = split(list[t], l, " ")
      for (i = 1; i <= n; i++)
        if ((l[i] in known) && !((t SUBSEP l[i]) in used))
          printf "%s links %s but uses nothing of it\n", t, l[i]
    }
  }' <(printf '%s\n' "${names[@]}") "$work/uses" | sort)
if [[ -n $report ]]; then
  echo "$report" | sed 's/^/check_deps: /' >&2
  status=1
fi
exit $status
