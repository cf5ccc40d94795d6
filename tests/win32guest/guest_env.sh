# Sourced first by every guest job: the mounts a wine program needs, a
# virtual display for wine's explorer (without one `wineboot` waits for its
# timeout), and guest_end, which ends every process and powers off.
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /dev/shm
mount -t tmpfs tmpfs /run
mount -t tmpfs tmpfs /tmp
hostname dpguest
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
export HOME=/root WINEPREFIX=/root/.wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=:9
Xvfb :9 -nolisten tcp -screen 0 800x600x16 >/dev/null 2>&1 &
for _ in $(seq 100); do [ -e /tmp/.X11-unix/X9 ] && break; sleep 0.2; done
guest_end() {
  wineserver -k 2>/dev/null
  kill -9 -1 2>/dev/null
  sync
  busybox poweroff -f
}
