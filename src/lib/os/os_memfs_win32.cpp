// Whether a path lies on a file system that keeps its data in memory: RAM
// disks are drivers of their own on Windows and are not recognised here.
#include "os/os.h"

const char *os_path_memory_fs(const char *path) {
    (void)path;
    return nullptr;
}
