#!/bin/bash
# The guest's job for the 32-bit rows: one wineserver for the whole boot,
# the rows (tests/wine/rows32.sh, copied into the share) on the guest's own
# disk, their output to ctl/out, then power-off.
. /mnt/ctl/guest_env.sh
exec >/mnt/ctl/out 2>&1
# The rows read process substitutions, which need /dev/fd (udev makes it
# on a booted system; this job starts without udev).
ln -sfn /proc/self/fd /dev/fd
t0=$(date +%s)
wineserver -p
bash /mnt/ctl/rows32.sh wine /mnt/exe /root/scratch "$(cat /mnt/ctl/version)"
echo "rows status $? after $(( $(date +%s) - t0 )) s in the guest"
guest_end
