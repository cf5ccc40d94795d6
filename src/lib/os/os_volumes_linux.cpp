// Flush of every mounted local volume: the mounts whose source is a block
// device under /dev, each flushed with syncfs through its mount point.
#include "os/os.h"
#include "sysinfo/sysinfo.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// /proc/self/mounts writes space, tab, newline and backslash as \ooo.
static void unescape_mount_field(char *s) {
    char *out = s;
    for (char *in = s; *in; out++) {
        if (in[0] == '\\' && in[1] >= '0' && in[1] <= '7' && in[2] >= '0' && in[2] <= '7' &&
            in[3] >= '0' && in[3] <= '7') {
            *out = (char)((in[1] - '0') * 64 + (in[2] - '0') * 8 + (in[3] - '0'));
            in += 4;
        } else {
            *out = *in++;
        }
    }
    *out = '\0';
}

enum { MAX_VOLUMES = 256 };

int os_sync_all_volumes(void) {
    int saved = errno;
    FILE *mounts = fopen("/proc/self/mounts", "re");
    if (!mounts) return 0;

    dev_t done[MAX_VOLUMES];
    int ndone = 0;
    char line[4096];
    while (fgets(line, sizeof line, mounts)) {
        char *save = nullptr;
        char *device = strtok_r(line, " \t\n", &save);
        char *dir = strtok_r(nullptr, " \t\n", &save);
        if (!device || !dir || strncmp(device, "/dev/", 5) != 0) continue;
        unescape_mount_field(device);
        unescape_mount_field(dir);

        struct stat st;
        if (stat(device, &st) != 0 || !S_ISBLK(st.st_mode)) continue;
        bool seen = false;
        for (int i = 0; i < ndone; i++) seen = seen || done[i] == st.st_rdev;
        if (seen || is_floppy(device))  // a floppy is never spun up
            continue;

        int fd = open(dir, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        syncfs(fd);
        close(fd);
        if (ndone < MAX_VOLUMES) done[ndone++] = st.st_rdev;
    }
    fclose(mounts);
    errno = saved;
    return 0;
}
