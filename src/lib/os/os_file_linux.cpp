// Files and devices on POSIX descriptors.
#include "os/os.h"
#include "os/os_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

static int open_mode(uint32_t flags) {
    int mode;
    if ((flags & OS_FILE_READ) && (flags & OS_FILE_WRITE))
        mode = O_RDWR;
    else if (flags & OS_FILE_WRITE)
        mode = O_WRONLY;
    else
        mode = O_RDONLY;
    mode |= O_CLOEXEC;
    // Without O_NONBLOCK, opening a FIFO waits for its other end.
    if (flags & OS_FILE_SEEKABLE) mode |= O_NONBLOCK;
    if (flags & OS_FILE_DIRECT)
        mode |= (flags & OS_FILE_NO_WRITE_THROUGH) ? O_DIRECT : O_DIRECT | O_DSYNC;
    return mode;
}

static int open_retry(const char *name, int mode) {
    int fd;
    do fd = open(name, mode, 0666);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// A FIFO or socket opened without blocking is closed again with ESPIPE;
// anything else goes back to blocking transfers. 0 or a status.
static int refuse_unseekable(int fd) {
    struct stat st;
    int err = 0;
    if (fstat(fd, &st) != 0)
        err = errno;
    else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
        err = ESPIPE;
    else {
        int fl = fcntl(fd, F_GETFL);
        if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) err = errno;
    }
    if (err == 0) return 0;
    close(fd);
    return -err;
}

int os_file_open_created(const char *name, os_file_t *handle, uint32_t flags, int *created) {
    int mode = open_mode(flags);
    int fd = -1;
    int made = 0;

    *handle = OS_FILE_INVALID;
    if ((flags & OS_FILE_CREATE) && (flags & OS_FILE_EXCL)) {
        fd = open_retry(name, mode | O_CREAT | O_EXCL);
        made = fd >= 0;
    } else if (flags & OS_FILE_CREATE) {
        // Create-or-open, told apart so that callers know whether the file
        // is theirs. A file removed between the two opens is tried again.
        for (int attempt = 0; attempt < 3 && fd < 0; attempt++) {
            fd = open_retry(name, mode | O_CREAT | O_EXCL);
            if (fd >= 0) {
                made = 1;
                break;
            }
            if (errno != EEXIST) break;
            fd = open_retry(name, mode);
            if (fd < 0 && errno != ENOENT) break;
        }
    } else {
        fd = open_retry(name, mode);
    }
    if (fd < 0) return os_last_status();
    if (flags & OS_FILE_SEEKABLE) {
        if (int rc = refuse_unseekable(fd); rc != 0) return rc;
    }

    int advice = POSIX_FADV_NORMAL;
    if (flags & OS_FILE_SEQUENTIAL)
        advice = POSIX_FADV_SEQUENTIAL;
    else if (flags & OS_FILE_DIRECT)
        advice = POSIX_FADV_RANDOM;
    // A hint: some files refuse it (posix_fadvise returns its error and
    // leaves errno alone).
    if (advice != POSIX_FADV_NORMAL) posix_fadvise(fd, 0, 0, advice);
    *handle = fd;
    if (created) *created = made;
    return 0;
}

int os_file_open(const char *name, os_file_t *handle, uint32_t flags) {
    return os_file_open_created(name, handle, flags, nullptr);
}

int os_file_descriptor(os_file_t handle, uint32_t) {
    return handle;
}

int os_file_number(os_file_t handle) {
    return handle;
}

int os_file_close(os_file_t handle) {
    // A descriptor is released by close even when it reports EINTR, so
    // it is never closed twice.
    if (close(handle) != 0 && errno != EINTR) return os_last_status();
    return 0;
}

int os_file_seek(os_file_t handle, int64_t *offset) {
    if (!offset) return 0;
    if (lseek(handle, (off_t)*offset, SEEK_SET) == (off_t)-1) return os_last_status();
    return 0;
}

// The rest of a transfer whose first step returned `n` short of `count`:
// retried after EINTR, continued after a short count (the offset, when there
// is one, advanced by what moved), failed with `stuck_errno` when a step moves
// nothing (ENODATA: end of file before the count was read). 0 or a status. Out of line, so
// that the common case, one step that moves the whole count, carries no loop.
template <typename Step>
[[gnu::noinline]] static int transfer_rest(unsigned char *p, uint32_t count, int64_t *offset,
                                           ssize_t n, int stuck_errno, Step step) {
    uint32_t remaining = count;
    for (;;) {
        if (n < 0) {
            if (errno != EINTR) return os_last_status();
        } else if (n == 0) {
            return -stuck_errno;
        } else if ((uint32_t)n == remaining) {
            return 0;
        } else {
            p += n;
            remaining -= (uint32_t)n;
            if (offset) *offset += n;
        }
        n = step(p, remaining);
    }
}

// One transfer of `count` bytes: `step` moves up to `n` bytes from `p`. The
// step is a lambda, so the actions compile to direct calls.
template <typename Step>
static inline int transfer(void *buffer, uint32_t count, int64_t *offset, int stuck_errno,
                           Step step) {
    if (count == 0) return 0;
    ssize_t n = step(buffer, count);
    if (n == (ssize_t)count) return 0;
    return transfer_rest((unsigned char *)buffer, count, offset, n, stuck_errno, step);
}

// A transfer at the file position, put at the offset (when one is given)
// before every step; with no bytes to move it only positions the file. Out
// of line: the positioned actions fall back to it without an offset, and
// inlined it would give them a stack frame.
template <typename Step>
[[gnu::noinline]] static int transfer_at_position(os_file_t handle, void *buffer, uint32_t count,
                                                  int64_t *offset, int stuck_errno, Step step) {
    if (count == 0) return os_file_seek(handle, offset);
    return transfer(buffer, count, offset, stuck_errno,
                    [handle, offset, step](void *p, uint32_t n) -> ssize_t {
                        return os_file_seek(handle, offset) != 0 ? -1 : step(p, n);
                    });
}

int os_file_read_at(os_file_t handle, void *buffer, uint32_t count, int64_t *offset) {
    return transfer_at_position(handle, buffer, count, offset, ENODATA,
                                [handle](void *p, uint32_t n) { return read(handle, p, n); });
}

int os_file_write_at(os_file_t handle, void *buffer, uint32_t count, int64_t *offset) {
    return transfer_at_position(handle, buffer, count, offset, ENOSPC,
                                [handle](void *p, uint32_t n) { return write(handle, p, n); });
}

[[gnu::hot]] int os_file_pread_at(os_file_t handle, void *buffer, uint32_t count, int64_t *offset) {
    if (!offset) return os_file_read_at(handle, buffer, count, offset);
    return transfer(buffer, count, offset, ENODATA, [handle, offset](void *p, uint32_t n) {
        return pread(handle, p, n, (off_t)*offset);
    });
}

[[gnu::hot]] int os_file_pwrite_at(os_file_t handle, void *buffer, uint32_t count,
                                   int64_t *offset) {
    if (!offset) return os_file_write_at(handle, buffer, count, offset);
    return transfer(buffer, count, offset, ENOSPC, [handle, offset](void *p, uint32_t n) {
        return pwrite(handle, p, n, (off_t)*offset);
    });
}

int os_file_write_async(os_file_t handle, void *buffer, uint32_t count, int64_t *offset, void *) {
    // The record given stays the caller's: this write does not move it.
    if (!offset) return os_file_write_at(handle, buffer, count, nullptr);
    int64_t at = *offset;
    return os_file_pwrite_at(handle, buffer, count, &at);
}

int os_file_reserve(os_file_t handle, uint64_t offset, uint64_t count) {
    return fallocate(handle, FALLOC_FL_KEEP_SIZE, (off_t)offset, (off_t)count) == 0
               ? 0
               : os_last_status();
}

int os_file_set_size(os_file_t handle, uint64_t size) {
    if (size > (uint64_t)INT64_MAX) return -EFBIG;
    if (ftruncate(handle, (off_t)size) != 0) return os_last_status();
    if (lseek(handle, (off_t)size, SEEK_SET) == (off_t)-1) return os_last_status();
    return 0;
}

int os_file_get_size(os_file_t handle, uint64_t *size) {
    struct stat st;
    if (fstat(handle, &st) == 0) {
        if (S_ISBLK(st.st_mode)) {
            uint64_t bytes = 0;
            if (ioctl(handle, BLKGETSIZE64, &bytes) == 0) {
                *size = bytes;
                return 0;
            }
        } else {
            *size = (uint64_t)st.st_size;
            return 0;
        }
    }
    int rc = os_last_status();
    printf("Err: %d %p\n", os_status_code(rc), (void *)(intptr_t)handle);
    return rc;
}

int os_file_is_sizeless(os_file_t handle) {
    struct stat st;
    if (fstat(handle, &st) != 0) return 0;
    return S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ? 1 : 0;
}

int os_file_sync(os_file_t handle) {
    return fsync(handle) == 0 ? 0 : os_last_status();
}

int os_file_datasync(os_file_t handle) {
    return fdatasync(handle) == 0 ? 0 : os_last_status();
}

int os_file_sync_async(os_file_t handle) {
    return sync_file_range(handle, 0, 0, SYNC_FILE_RANGE_WRITE) == 0 ? 0 : os_last_status();
}

int os_file_flush(os_file_t handle, int mode) {
    switch (mode) {
    case 1:
        return os_file_sync(handle);
    case 2:
        return os_file_datasync(handle);
    case 3:
        return os_file_sync_async(handle);
    default:
        return 0;
    }
}

int os_file_delete(const char *name) {
    if (unlink(name) == 0) return 0;
    if (errno != EACCES && errno != EPERM) return os_last_status();
    struct stat st;
    if (stat(name, &st) == 0) chmod(name, (st.st_mode & 07777) | S_IWUSR);
    return unlink(name) == 0 ? 0 : 1;
}

int os_file_is_dir(const char *name) {
    struct stat st;
    if (stat(name, &st) != 0) return 0;
    return S_ISDIR(st.st_mode) ? 1 : 0;
}

int os_file_set_cache_mode(os_file_t handle, int cached) {
    int fl = fcntl(handle, F_GETFL);
    if (fl < 0) return os_last_status();
    fl = cached ? (fl & ~O_DIRECT) : (fl | O_DIRECT);
    return fcntl(handle, F_SETFL, fl) == 0 ? 0 : os_last_status();
}

// strerror_r comes in a GNU form (returns the text) and an XSI form
// (returns 0 and fills the buffer); both are taken here.
[[maybe_unused]] static const char *strerror_text(char *r, char *) {
    return r;
}
[[maybe_unused]] static const char *strerror_text(int r, char *buf) {
    return r == 0 ? buf : nullptr;
}

char *os_strerror(int code, char *buf) {
    char tmp[OS_STRERROR_SIZE];
    tmp[0] = '\0';
    const char *text = strerror_text(strerror_r(code, tmp, sizeof tmp), tmp);
    if (text)
        snprintf(buf, OS_STRERROR_SIZE, "%s", text);
    else
        snprintf(buf, OS_STRERROR_SIZE, "Unknown error %d", code);
    // End the text before its first control byte (or byte from 0x80 up).
    for (size_t i = strlen(buf); i-- > 0;)
        if ((signed char)buf[i] < 0x20) buf[i] = '\0';
    return buf;
}
