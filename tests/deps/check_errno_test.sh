#!/usr/bin/env bash
# The thread-error check passes on the project's sources and on a small tree
# (tests/deps/errno_tree) whose portable file names the error code only in
# comments, literals and longer names, and whose platform files use it. Then
# each row below adds one use to a copy of that tree: the check must fail,
# naming the file, the line and the use.
#   check_errno_test.sh CHECKER SRC_DIR
set -u -o pipefail
check=$1 src=$2
tree=$(cd "$(dirname "$0")/errno_tree" && pwd) || exit 2
work=$(mktemp -d) || exit 2
trap 'rm -rf -- "$work"' EXIT
fail=0

for dir in "$src" "$tree"; do
  "$check" "$dir" >"$work/out" 2>&1 || { echo "FAIL: $dir does not pass:"; cat "$work/out"; fail=1; }
done

# file (under the tree) | line added at its end | what the check prints after "file:line: "
cases=(
  "lib/io/io_line.cpp|int saved = errno;|errno"
  "lib/io/io_line.cpp|#include <cerrno>|<cerrno>"
  "lib/io/io_line.cpp|  #  include <errno.h>|<errno.h>"
  "lib/io/io_line.cpp|void keep(int e) { os_set_errno(e); }|os_set_errno"
  "lib/io/io_line.cpp|DWORD e = GetLastError();|GetLastError"
  "lib/io/io_line.cpp|void clear() { SetLastError(0); }|SetLastError"
  "lib/io/io_line.cpp|int s = WSAGetLastError();|WSAGetLastError"
  "lib/io/io_line.cpp|int c = *__errno_location();|__errno_location"
  "lib/io/io_line.cpp|int x = 1; /* closed */ int y = errno;|errno"
  "lib/os/os.h|inline int os_get(void) { return errno; }|errno"
  "lib/os/os_gzfile.cpp|int zlib_status(void) { return -errno; }|errno"
  "lib/os/os_linuxish.cpp|int kernel(void) { return errno; }|errno"
  "lib/os/os_error_posix.h.cpp|int f(void) { return errno; }|errno"
)
for c in "${cases[@]}"; do
  IFS='|' read -r file text expect <<<"$c"
  rm -rf "$work/tree" && cp -r "$tree" "$work/tree" || exit 2
  mkdir -p "$(dirname "$work/tree/$file")"
  echo "$text" >>"$work/tree/$file"
  line=$(wc -l <"$work/tree/$file")
  if "$check" "$work/tree" >"$work/out" 2>&1; then
    echo "FAIL: '$text' in $file passed the check"; fail=1
  elif ! grep -qxF "check_errno: $work/tree/$file:$line: $expect" "$work/out"; then
    echo "FAIL: '$text' in $file: expected '$file:$line: $expect', got:"; cat "$work/out"; fail=1
  fi
done

# The same words inside a comment or a string of a portable file pass.
rm -rf "$work/tree" && cp -r "$tree" "$work/tree" || exit 2
printf '%s\n' '/* errno and' ' GetLastError */' 'const char *t = "errno \" SetLastError";' \
  'char q = '"'\"'"'; // errno' >>"$work/tree/lib/io/io_line.cpp"
"$check" "$work/tree" >"$work/out" 2>&1 || { echo "FAIL: words in comments and strings:"; cat "$work/out"; fail=1; }

exit $fail
