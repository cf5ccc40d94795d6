#!/usr/bin/env bash
# Exits 0 when this kernel runs 32-bit x86 programs: a 93-byte i386 ELF that
# only exits tells (kernels without IA32 emulation refuse it with "Exec
# format error").
set -u
probe=$(mktemp /tmp/exit32.XXXXXX)
trap 'rm -f "$probe"' EXIT
python3 - "$probe" <<'PY'
import struct, sys
code = bytes([0x31, 0xdb, 0xb3, 7, 0xb8, 1, 0, 0, 0, 0xcd, 0x80])  # exit(7)
base, eh, ph = 0x08048000, 52, 32
size = eh + ph + len(code)
elf = b"\x7fELF\x01\x01\x01" + bytes(9)
elf += struct.pack("<HHIIIIIHHHHHH", 2, 3, 1, base + eh + ph, eh, 0, 0, eh, ph, 1, 0, 0, 0)
elf += struct.pack("<IIIIIIII", 1, 0, base, base, size, size, 5, 0x1000)
open(sys.argv[1], "wb").write(elf + code)
PY
chmod +x "$probe"
"$probe" 2>/dev/null
[ $? = 7 ]
