// Flush of every fixed and removable drive through its volume handle.
#include "os/os.h"
#include "sysinfo/sysinfo.h"

#include <windows.h>

#include <cstdio>

// Tries to flush each fixed or removable drive letter, passing over those it cannot open, and
// returns 0 whatever happens, with the caller's last error put back.
int os_sync_all_volumes(void) {
    DWORD saved = GetLastError();
    DWORD drives = GetLogicalDrives();
    for (int i = 0; i < 26; i++) {
        char letter = (char)('A' + i);
        // Bit i stands for the i-th letter: bit 2 is C:.
        if (!(drives & (1u << i))) continue;
        char root[4] = {letter, ':', '\\', '\0'};
        UINT type = GetDriveTypeA(root);
        if (type != DRIVE_FIXED && type != DRIVE_REMOVABLE) continue;
        char device[3] = {letter, ':', '\0'};
        if (i < 2 && is_floppy(device))  // a floppy is never spun up
            continue;
        char volume[16];
        snprintf(volume, sizeof volume, "\\\\.\\%c:", letter);
        // FlushFileBuffers needs write access, and the sharing flags let the open succeed while
        // others use the volume.
        HANDLE h =
            CreateFileA(volume, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) continue;
        FlushFileBuffers(h);
        CloseHandle(h);
    }
    SetLastError(saved);
    return 0;
}
