// File mappings on mmap, and dropping cached pages of a file range.
#include "os/os.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

int os_map_open(os_file_t handle, uint64_t offset, uint32_t count, int writable, os_map_t *map) {
    map->base = nullptr;
    map->length = 0;
    map->data = nullptr;
    map->file = handle;
    map->start = 0;
    struct stat st;
    if (fstat(handle, &st) != 0) return os_last_status();
    // Pages of a view past the end of the file raise SIGBUS when touched.
    if (count == 0 || offset > (uint64_t)st.st_size || (uint64_t)st.st_size - offset < count)
        return -EINVAL;
    const uint64_t page = os_mm_page_size();
    const uint64_t start = offset & ~(page - 1);
    const uint64_t length = offset - start + count;
    void *base = mmap(nullptr, length, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED,
                      handle, (off_t)start);
    if (base == MAP_FAILED) return os_last_status();
    map->base = base;
    map->length = length;
    map->data = (unsigned char *)base + (offset - start);
    map->start = start;
    return 0;
}

int os_map_advise(const os_map_t *map, int advice) {
    int how;
    switch (advice) {
    case OS_MAP_SEQUENTIAL:
        how = MADV_SEQUENTIAL;
        break;
    case OS_MAP_RANDOM:
        how = MADV_RANDOM;
        break;
    case OS_MAP_DONTNEED:
        how = MADV_DONTNEED;
        break;
    default:
        how = MADV_NORMAL;
        break;
    }
    // Advice this kernel does not take (EINVAL, ENOSYS): nothing wrong.
    if (madvise(map->base, map->length, how) != 0 && errno != EINVAL && errno != ENOSYS)
        return os_last_status();
    return 0;
}

int os_map_flush(const os_map_t *map, int wait) {
    return msync(map->base, map->length, wait ? MS_SYNC : MS_ASYNC) == 0 ? 0 : os_last_status();
}

int os_map_close(os_map_t *map) {
    if (!map->base) return 0;
    int rc = munmap(map->base, map->length) == 0 ? 0 : os_last_status();
    map->base = nullptr;
    map->length = 0;
    map->data = nullptr;
    return rc;
}

int os_file_drop_cache(os_file_t handle, uint64_t offset, uint64_t count) {
    int rc = posix_fadvise(handle, (off_t)offset, (off_t)count, POSIX_FADV_DONTNEED);
    return -rc;  // posix_fadvise returns its error code
}
