// Floppy drives: drive names whose DOS device is a floppy device.
#include <windows.h>

#include <strings.h>

#include "sysinfo/sysinfo.h"

int is_floppy(const char *device) {
    char target[256];
    if (device == nullptr || QueryDosDeviceA(device, target, sizeof target) == 0) return 0;
    return strncasecmp(target, "\\Device\\Floppy", 14) == 0 || strncasecmp(target, "A:", 2) == 0
               ? 1
               : 0;
}
