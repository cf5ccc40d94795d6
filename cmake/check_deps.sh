#!/usr/bin/env bash
# Checks the libraries of src/lib and the programs against what the build
# declares (cmake/dp_deps.cmake writes the manifest).
#
#   check_deps.sh NM SRC_DIR MANIFEST [DOC]
#
# MANIFEST has one tab-separated line per target: its name, its object code
# (archives or objects), the libraries it links (as named in CMake), its
# sources, its level, the libraries of its level it may link (its ties), the
# headers it owns, the compiler's dependency files (-MD) of its objects and
# the directory the compiler ran in, against which the relative paths of the
# dependency files resolve; lists are ';'-separated.
#
# A target uses a library when one of its undefined symbols is defined (not
# weakly) there, or when the compiler read a header the library owns while
# compiling one of the target's files: every header it read, however the
# include line spelt it. Exit status 1, with one line per fault, when a target
# - uses a library it does not link, or links one it does not use;
# - links a library of its own level that is not one of its ties, or one of
#   a level above it;
# - read a header under SRC_DIR that no target owns;
# - differs from its row of the edge table in DOC ("| `name` | level |
#   `lib`, `lib` |"), or has no row there.
set -u -o pipefail

(($# == 3 || $# == 4)) || { echo "usage: check_deps.sh NM SRC_DIR MANIFEST [DOC]" >&2; exit 2; }
nm=$1 src=$(realpath "$2") manifest=$3 doc=${4:-}
work=$(mktemp -d) || exit 2
trap 'rm -rf -- "$work"' EXIT

for f in defs undefs declared sources owners targets ties depfiles; do : >"$work/$f"; done
names=()
# (Tabs become \037 for read: a run of tabs, like any blank, would count once.)
while IFS=$'\037' read -r name code links sources level ties headers deps dir; do
  [[ -n $name ]] || continue
  names+=("$name")
  echo "$name ${level:--}" >>"$work/targets"
  IFS=';' read -ra objs <<<"$code"
  if ((${#objs[@]} > 0)); then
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
  fi
  IFS=';' read -ra list <<<"$links"
  for l in "${list[@]}"; do echo "$name $l"; done >>"$work/declared"
  IFS=';' read -ra list <<<"$ties"
  for l in "${list[@]}"; do echo "$name $l"; done >>"$work/ties"
  IFS=';' read -ra list <<<"$sources"
  for f in "${list[@]}"; do echo "$(realpath -m -- "$f") $name"; done >>"$work/sources"
  IFS=';' read -ra list <<<"$headers"
  for f in "${list[@]}"; do echo "$(realpath -m -- "$f") $name"; done >>"$work/owners"
  IFS=';' read -ra list <<<"$deps"
  for f in "${list[@]}"; do
    [[ -f $f ]] || { echo "check_deps: no dependency file $f of $name (was it compiled with -MD?)" >&2; exit 2; }
    printf '%s\t%s\t%s\n' "$name" "$dir" "$f"
  done >>"$work/depfiles"
done < <(tr '\t' '\037' <"$manifest")
((${#names[@]} > 0)) || { echo "check_deps: empty manifest $manifest" >&2; exit 2; }

# Every file the compiler read for a target: "<target> <path as written>
# <the source compiled>", from make-style rules "obj: source dep dep \".
while IFS=$'\t' read -r name base file; do
  awk -v lib="$name" -v base="$base" '
    { sub(/\\$/, ""); line = line " " $0 }
    END {
      gsub(/\\ /, "\001", line)
      sub(/^[ \t]*[^:]*:[ \t]/, "", line)
      n = split(line, dep, /[ \t]+/)
      first = ""
      for (i = 1; i <= n; i++) {
        if (dep[i] == "") continue
        p = dep[i]; gsub(/\001/, " ", p)
        if (p !~ /^\//) p = base "/" p
        if (first == "") first = p
        print lib "\t" p "\t" first
      }
    }' "$file"
done <"$work/depfiles" >"$work/read.raw"
# Links (the include roots of the build directory) resolved to the files.
cut -f2,3 "$work/read.raw" | tr '\t' '\n' | sort -u >"$work/paths"
tr '\n' '\0' <"$work/paths" | xargs -0 -r realpath -m -- >"$work/real" || exit 2
paste -d '\t' "$work/paths" "$work/real" >"$work/resolved"
# A file the compiler read and that is not there: the wrong directory.
missing=$(cut -f2 "$work/resolved" | while read -r p; do [[ -e $p ]] || echo "$p"; done | head -3)
[[ -z $missing ]] || { printf 'check_deps: the dependency files name files that are not there:\n%s\n' "$missing" >&2; exit 2; }

# Uses: "<user> <used> <why>".
awk 'FNR == NR { def[$1] = def[$1] " " $2; next }
     { n = split(def[$1], libs, " "); for (i = 1; i <= n; i++)
         if (libs[i] != $2) print $2, libs[i], "symbol " $1 }' \
  "$work/defs" "$work/undefs" >"$work/uses"
awk -F'\t' -v src="$src/" -v owners="$work/owners" -v sources="$work/sources" \
    -v resolved="$work/resolved" -v faults="$work/faults" '
  BEGIN {
    while ((getline line < owners) > 0) {
      split(line, f, " "); mine[f[1], f[2]] = 1
      if (!(f[1] in own)) own[f[1]] = f[2]
    }
    while ((getline line < sources) > 0) { split(line, f, " "); compiled[f[1], f[2]] = 1; known[f[1]] = 1 }
    while ((getline line < resolved) > 0) { split(line, f, "\t"); real[f[1]] = f[2] }
  }
  function rel(p) { return substr(p, length(src) + 1) }
  {
    lib = $1; p = real[$2]; from = real[$3]
    if (index(p, src) != 1 || ((p, lib) in compiled) || ((p, lib) in mine)) next
    if (p in own) print lib, own[p], "include " rel(p) " in " rel(from)
    else if (!(p in known) && !((lib, p) in told)) {
      told[lib, p] = 1
      printf "%s reads %s (in %s), which no library owns\n", lib, rel(p), rel(from) >> faults
    }
  }' "$work/read.raw" >>"$work/uses"
touch "$work/faults"

# Declared against used, and the levels of the links.
awk -v declared="$work/declared" -v ties="$work/ties" -v faults="$work/faults" '
  BEGIN {
    while ((getline line < declared) > 0) { split(line, f, " "); named[f[1], f[2]] = 1; list[f[1]] = list[f[1]] " " f[2] }
    while ((getline line < ties) > 0) { split(line, f, " "); tie[f[1], f[2]] = 1 }
  }
  FNR == NR { known[$1] = 1; level[$1] = $2; next }
  {
    key = $1 SUBSEP $2
    if (!(key in used)) { used[key] = 1; why[key] = substr($0, length($1) + length($2) + 3) }
  }
  END {
    for (key in used) {
      split(key, p, SUBSEP)
      if (!(key in named)) printf "%s uses %s (%s) but does not link it\n", p[1], p[2], why[key] >> faults
    }
    for (t in list) {
      n = split(list[t], l, " ")
      for (i = 1; i <= n; i++) {
        if (!(l[i] in known)) continue
        if (!((t SUBSEP l[i]) in used))
          printf "%s links %s but uses nothing of it\n", t, l[i] >> faults
        if (level[l[i]] + 0 > level[t] + 0)
          printf "%s (level %s) links %s of level %s above it\n", t, level[t], l[i], level[l[i]] >> faults
        else if (level[l[i]] == level[t] && !((t SUBSEP l[i]) in tie))
          printf "%s links %s of its own level %s, which is not one of its ties\n", t, l[i], level[t] >> faults
      }
    }
  }' "$work/targets" "$work/uses"

# The edge table of the documentation: one row per target, its level and the
# project libraries it links, in the order CMake declares them.
if [[ -n $doc ]]; then
  awk -v declared="$work/declared" '
    BEGIN { while ((getline line < declared) > 0) { split(line, f, " "); links[f[1]] = links[f[1]] " " f[2] } }
    { known[$1] = 1; level[$1] = $2; order[++n] = $1 }
    END {
      for (i = 1; i <= n; i++) {
        t = order[i]; row = ""
        m = split(links[t], l, " ")
        for (j = 1; j <= m; j++) if (l[j] in known && !seen[t, l[j]]++) row = row (row == "" ? "" : ", ") "`" l[j] "`"
        printf "| `%s` | %s | %s |\n", t, level[t], row
      }
    }' "$work/targets" >"$work/table"
  if [[ ! -r $doc ]]; then
    echo "cannot read $doc" >>"$work/faults"
  else
    awk -v table="$work/table" -v doc="$(basename "$doc")" -v faults="$work/faults" '
      BEGIN { while ((getline line < table) > 0) { split(line, f, "`"); want[f[2]] = line; order[++n] = f[2] } }
      /^\| `[^`]*` \| [0-9]+ \|/ { split($0, f, "`"); have[f[2]] = $0 }
      END {
        bad = 0
        for (i = 1; i <= n; i++) {
          t = order[i]
          if (!(t in have)) { printf "%s has no row for %s\n", doc, t >> faults; bad = 1 }
          else if (have[t] != want[t]) { printf "%s: the row of %s reads \"%s\"; the build has \"%s\"\n", doc, t, have[t], want[t] >> faults; bad = 1 }
        }
      }' "$doc"
  fi
fi

if [[ -s $work/faults ]]; then
  sort "$work/faults" | sed 's/^/check_deps: /' >&2
  [[ -n $doc ]] && grep -q "^$(basename "$doc")" "$work/faults" &&
    { echo "check_deps: the table the build has:" >&2; cat "$work/table" >&2; }
  exit 1
fi
exit 0
