#!/bin/busybox sh
# The guest's first process: loads the modules for the virtio disk, ext4
# and 9p (named in load order), mounts the root disk and the host's two
# shares (ctl: the job and its output; exe: the programs), and hands over
# to the job the host put in ctl/job.sh.
/bin/busybox mkdir -p /usr/bin /usr/sbin /sbin
/bin/busybox --install -s
mount -t devtmpfs dev /dev
mount -t proc proc /proc
mount -t sysfs sys /sys
for m in /mod/*.ko; do insmod "$m" || echo "initrd: insmod $m failed"; done
for _ in 1 2 3 4 5 6 7 8 9 10; do [ -b /dev/vda ] && break; sleep 0.2; done
mount -t ext4 /dev/vda /newroot || { echo "initrd: no root disk"; poweroff -f; }
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 ctl /newroot/mnt/ctl || { echo "initrd: no ctl share"; poweroff -f; }
mount -t 9p -o trans=virtio,version=9p2000.L,msize=512000 exe /newroot/mnt/exe || { echo "initrd: no exe share"; poweroff -f; }
umount /proc /sys
umount /dev
exec switch_root /newroot /bin/bash /mnt/ctl/job.sh
