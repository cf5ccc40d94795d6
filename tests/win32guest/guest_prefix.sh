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
# Under this emulation wineboot has ended with status 53 after making the
# whole prefix; the prefix's registry and system directory are what count.
[ -f "$WINEPREFIX/system.reg" ] && [ -f "$WINEPREFIX/drive_c/windows/system32/kernel32.dll" ] && echo "prefix ready"
guest_end
