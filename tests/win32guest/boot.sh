#!/usr/bin/env bash
# Boots the i386 guest once under full-system emulation and waits for it to
# power off: its job is CTL/job.sh, its output CTL/out (the serial console
# goes to CTL/console.log); EXE is shared read-only as /mnt/exe.
#
#   tests/win32guest/boot.sh [--persist] IMAGE_DIR CTL EXE TIMEOUT_SEC
#
# The disk runs with snapshot=on, so every boot starts from the same state;
# --persist (the boot that makes the wine prefix) writes it back.
# -cpu coreduo: a plain model without SMAP or the newer features of -cpu max.
# With -cpu max qemu 7.2's TCG checks SMAP on the stack reads of a user-mode
# IRET (every wine process dies with a kernel oops), and even with max,-smap
# the guest's kernel ended in a double fault while wineboot ran; coreduo made
# the prefix without either, with one or two virtual processors.
set -u
snapshot=on
if [ "$1" = --persist ]; then snapshot=off; shift; fi
img=$1 ctl=$2 exe=$3 limit=$4
here=$(cd "$(dirname "$0")" && pwd)
cp "$here/guest_env.sh" "$ctl/guest_env.sh"
rm -f "$ctl/out" "$ctl/console.log"
timeout -k 10 "$limit" qemu-system-i386 -M pc -accel tcg,thread=multi -cpu coreduo -smp 2 -m 2048 \
  -kernel "$img/vmlinuz" -initrd "$img/initrd.gz" \
  -append 'console=ttyS0 panic=1 mitigations=off tsc=reliable quiet loglevel=3' \
  -drive "file=$img/disk.img,format=raw,if=virtio,snapshot=$snapshot,cache=unsafe" \
  -virtfs "local,path=$ctl,mount_tag=ctl,security_model=none" \
  -virtfs "local,path=$exe,mount_tag=exe,security_model=none,readonly=on" \
  -nic none -no-reboot -display none -monitor none -serial "file:$ctl/console.log"
st=$?
[ $st = 124 ] && echo "win32 guest: no power-off within $limit s" >&2
exit $st
