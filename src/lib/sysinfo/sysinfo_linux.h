// Where the Linux probes read the machine.
#pragma once

// Prefix put before the /proc, /sys and /etc paths the probes read; "" reads
// the running system. Tests point it at a directory tree of their own.
extern const char *sysinfo_root;
