#!/usr/bin/env bash
# Checks the Windows users' archive: the 32-bit exe as diskpulse.exe (PE32,
# large-address-aware), the 64-bit one as diskpulse-x64.exe (PE32+), both
# importing system DLLs only, and README-windows.txt with CRLF line ends.
#
#   tests/wine/dist_check.sh build/dist/diskpulse-VERSION-windows.zip
set -u
zip=$1
version=$(basename "$zip" | sed -n 's/^diskpulse-\(.*\)-windows\.zip$/\1/p')
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
pass=0 fail=0
check() {  # name, condition (0 = true)
  if [ "$2" = 0 ]; then pass=$((pass + 1)); else fail=$((fail + 1)); echo "FAILED dist: $1"; fi
}
c() { "$@" && echo 0 || echo 1; }
unzip -q "$zip" -d "$tmp" || { echo "FAILED dist: $zip does not unpack"; exit 1; }
d=$tmp/diskpulse-$version
check "the archive holds exactly the two exes and the readme" "$(c [ "$(cd "$tmp" && find . -type f | sort | tr '\n' ' ')" = "./diskpulse-$version/README-windows.txt ./diskpulse-$version/diskpulse-x64.exe ./diskpulse-$version/diskpulse.exe " ])"
check "diskpulse.exe is the 32-bit console program" "$(c [ "$(file -b "$d/diskpulse.exe" | cut -d, -f1)" = "PE32 executable (console) Intel 80386" ])"
check "diskpulse-x64.exe is the 64-bit console program" "$(c [ "$(file -b "$d/diskpulse-x64.exe" | cut -d, -f1)" = "PE32+ executable (console) x86-64" ])"
check "diskpulse.exe is large-address-aware" "$(i686-w64-mingw32-objdump -p "$d/diskpulse.exe" | grep -q 'large address aware' && echo 0 || echo 1)"
# Windows' own DLLs, which every installation has; nothing of mingw's.
system=" advapi32 bcrypt crypt32 gdi32 kernel32 msvcrt ole32 oleaut32 pdh psapi shell32 user32 ws2_32 "
for e in diskpulse.exe:i686 diskpulse-x64.exe:x86_64; do
  dlls=$("${e#*:}"-w64-mingw32-objdump -p "$d/${e%:*}" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sed 's/\.dll$//' | sort -u)
  e=${e%:*}
  other=""
  for x in $dlls; do case "$system" in *" $x "*) ;; *) other="$other $x" ;; esac; done
  check "$e imports system DLLs only ($(echo $dlls | tr ' ' ,)${other:+; not:$other})" "$([ -n "$dlls" ] && [ -z "$other" ] && echo 0 || echo 1)"
done
r=$d/README-windows.txt
check "README-windows.txt ends every line in CRLF" "$([ "$(grep -c $'\r$' "$r")" = "$(wc -l <"$r")" ] && [ "$(tr -cd '\r' <"$r" | wc -c)" = "$(wc -l <"$r")" ] && echo 0 || echo 1)"
check "README-windows.txt names this version and the examples' paths" "$(grep -q "^diskpulse $version for Windows"$'\r$' "$r" &&
  grep -q 'D:\\bench.dat' "$r" && grep -q '\\\\.\\PhysicalDrive1' "$r" && ! grep -q '@VERSION@' "$r" && echo 0 || echo 1)"
echo "dist: $pass passed, $fail failed"
[ $fail = 0 ]
