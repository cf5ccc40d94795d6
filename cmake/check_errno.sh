#!/usr/bin/env bash
# Errors are values at the platform interface: a call that fails returns its
# status, with the system's own code in it, and the caller passes that on.
# Only files named for their platform (_posix, _linux, _win32, _x86) touch the
# thread's error code. This check exits 1, with one "file:line: name" line per
# use, when any other file under DIR does: errno (or its header), the Win32
# and Winsock last-error calls, the C runtime's _doserrno, or os_set_errno
# (its declaration in os.h aside), with which code would save the code
# across some work to restore it after. Comments, string
# and character literals are left out before the search.
#
#   check_errno.sh DIR
set -u -o pipefail

(($# == 1)) || { echo "usage: check_errno.sh DIR" >&2; exit 2; }
[[ -d $1 ]] || { echo "check_errno: $1 is not a directory" >&2; exit 2; }

mapfile -d '' files < <(find "$1" -type f \( -name '*.cpp' -o -name '*.cc' -o -name '*.h' \
  -o -name '*.hpp' \) ! -regex '.*_\(posix\|linux\|win32\|x86\)\.[a-z]*' -print0 | sort -z)
((${#files[@]} > 0)) || exit 0

perl -e '
  my $bad = 0;
  my $names = qr/\b(errno|_errno|__errno_location|_doserrno|GetLastError|SetLastError|WSAGetLastError|WSASetLastError|os_set_errno)\b/;
  for my $file (@ARGV) {
    open(my $in, "<", $file) or die "check_errno: cannot read $file\n";
    local $/;
    my $text = <$in>;
    close $in;
    # Comments, strings and character literals become blanks; line breaks
    # stay, so that line numbers stay right.
    $text =~ s{(//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"|\x27(?:\\.|[^\x27\\\n])*\x27)}
              { my $m = $1; $m =~ s/[^\n]/ /g; $m }gse;
    my $line = 0;
    for my $l (split /\n/, $text, -1) {
      $line++;
      if ($l =~ /^\s*#\s*include\s*<(cerrno|errno\.h)>/) {
        print "check_errno: $file:$line: <$1>\n"; $bad = 1;
      }
      next if $l =~ /^\s*void\s+os_set_errno\s*\(\s*int\s+\w*\s*\)\s*;\s*$/;  # the declaration
      while ($l =~ /$names/g) { print "check_errno: $file:$line: $1\n"; $bad = 1; }
    }
  }
  exit $bad;
' "${files[@]}"
