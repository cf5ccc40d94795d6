// What kind of file a handle is, and what a failed open's error code says.
#include "os/os.h"

#include <cerrno>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>

// File systems whose files are kernel interfaces: a write is a command (a
// host name, a process's memory, a tunable), never data, and their sizes
// say nothing about what they hold.
static bool kernel_interface_fs(unsigned long type) {
    switch (type) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case EFIVARFS_MAGIC:
    case PSTOREFS_MAGIC:
    case BINFMTFS_MAGIC:
    case NSFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case 0x62656570:  // configfs
    case 0x65735543:  // fusectl
        return true;
    default:
        return false;
    }
}

int os_file_is_regular(os_file_t handle) {
    struct stat st;
    if (fstat(handle, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    struct statfs fs;
    if (fstatfs(handle, &fs) != 0) return 0;
    return kernel_interface_fs((unsigned long)fs.f_type) ? 0 : 1;
}

int os_error_not_found(int code) {
    return code == ENOENT;
}

int os_error_exists(int code) {
    return code == EEXIST;
}

int os_error_unseekable(int code) {
    return code == ESPIPE;
}
