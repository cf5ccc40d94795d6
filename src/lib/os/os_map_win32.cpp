// File mappings on Win32 file-mapping objects (views start on the system's
// allocation granularity, 64 KiB, not on a page), and the file queries the
// mapped and device paths use.
#include "os/os.h"

#include <windows.h>

#include <cstring>

static uint64_t map_granularity(void) {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    return si.dwAllocationGranularity ? si.dwAllocationGranularity : 65536;
}

int os_map_open(os_file_t handle, uint64_t offset, uint32_t count, int writable, os_map_t *map) {
    map->base = nullptr;
    map->length = 0;
    map->data = nullptr;
    map->file = handle;
    map->start = 0;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle, &size)) return os_last_status();
    const uint64_t file_size = (uint64_t)size.QuadPart;
    if (count == 0 || offset > file_size || file_size - offset < count)
        return -ERROR_INVALID_PARAMETER;
    const uint64_t start = offset & ~(map_granularity() - 1);
    const uint64_t end = offset + count;
    HANDLE mapping = CreateFileMappingA(handle, nullptr, writable ? PAGE_READWRITE : PAGE_READONLY,
                                        (DWORD)(end >> 32), (DWORD)end, nullptr);
    if (!mapping) return os_last_status();
    void *base = MapViewOfFile(mapping, writable ? FILE_MAP_WRITE : FILE_MAP_READ,
                               (DWORD)(start >> 32), (DWORD)start, (SIZE_T)(end - start));
    int rc = base ? 0 : os_last_status();
    CloseHandle(mapping);  // the view keeps the mapping object alive
    if (!base) return rc;
    map->base = base;
    map->length = end - start;
    map->data = (unsigned char *)base + (offset - start);
    map->start = start;
    return 0;
}

int os_map_advise(const os_map_t *map, int advice) {
    // Windows XP has no read-ahead advice for a view. Pages that are done
    // with leave the working set: unlocking pages that are not locked does
    // that (and reports ERROR_NOT_LOCKED, which is expected).
    if (advice == OS_MAP_DONTNEED) VirtualUnlock(map->base, (SIZE_T)map->length);
    return 0;
}

int os_map_flush(const os_map_t *map, int wait) {
    if (!FlushViewOfFile(map->base, (SIZE_T)map->length)) return os_last_status();
    // FlushViewOfFile starts the writes; the file's flush waits for them.
    if (wait && !FlushFileBuffers(map->file)) return os_last_status();
    return 0;
}

// An in-page error (EXCEPTION_IN_PAGE_ERROR) is not caught here: it still
// ends the process.
int os_map_copy(const os_map_t *map, void *buffer, uint32_t count, int to_view) {
    if (to_view)
        memcpy(map->data, buffer, count);
    else
        memcpy(buffer, map->data, count);
    return 0;
}

int os_map_close(os_map_t *map) {
    if (!map->base) return 0;
    int rc = UnmapViewOfFile(map->base) ? 0 : os_last_status();
    map->base = nullptr;
    map->length = 0;
    map->data = nullptr;
    return rc;
}

int os_file_drop_cache(os_file_t, uint64_t, uint64_t) {
    // The system cache cannot drop one file range here: a hint not taken.
    return 0;
}

int os_file_is_sizeless(os_file_t handle) {
    DWORD type = GetFileType(handle);
    return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE ? 1 : 0;
}
