#!/bin/bash
# The guest's first boot: makes the wine prefix in the image (the image is
# written back this once) and powers off. Its output goes to ctl/out.
. /mnt/ctl/guest_env.sh
exec >/mnt/ctl/out 2>&1
t0=$(date +%s)
wine --version
wineboot -i
st=$?
wineserver -w
echo "wineboot status $st after $(( $(date +%s) - t0 )) s"
[ $st = 0 ] && [ -f "$WINEPREFIX/system.reg" ] && echo "prefix ready"
guest_end
