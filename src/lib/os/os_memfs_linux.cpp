// Whether a path lies on a file system that keeps its data in memory.
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "os/os.h"

// File system magic numbers (linux/magic.h).
static const unsigned long kTmpfsMagic = 0x01021994;
static const unsigned long kRamfsMagic = 0x858458f6;

static const char *memory_fs(const char *path) {
    if (!path || !*path) return nullptr;
    // A device node lives on devtmpfs, but its data is the device's: only a
    // regular file (or a directory, which gets a file made in it) holds its
    // data where its file system does.
    struct stat node;
    if (stat(path, &node) == 0 && !S_ISREG(node.st_mode) && !S_ISDIR(node.st_mode)) return nullptr;
    // A file that does not exist yet is made in its directory: walk up to
    // the nearest one that exists ("/" always does).
    std::string p = path;
    struct statfs st;
    while (statfs(p.c_str(), &st) != 0) {
        if (p == "/") return nullptr;
        size_t slash = p.find_last_of('/');
        if (slash == std::string::npos) {
            if (statfs(".", &st) != 0) return nullptr;
            break;
        }
        p = slash == 0 ? "/" : p.substr(0, slash);
    }
    if ((unsigned long)st.f_type == kTmpfsMagic) return "tmpfs";
    if ((unsigned long)st.f_type == kRamfsMagic) return "ramfs";
    return nullptr;
}

const char *os_path_memory_fs(const char *path) {
    // A failed look-up must not leave its code for a later failure message.
    int saved = errno;
    const char *fs = memory_fs(path);
    errno = saved;
    return fs;
}
