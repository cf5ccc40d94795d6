// Files and devices on Win32 handles.
#include "os/os.h"
#include "os/os_internal.h"

#include <windows.h>
#include <winioctl.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>

static HANDLE win(os_file_t handle) {
    return (HANDLE)handle;
}

// CreateFileA's flags and attributes for the open flags: uncached,
// write-through (unless OS_FILE_NO_WRITE_THROUGH) and random access for
// OS_FILE_DIRECT, the sequential hint
// instead of the random one for OS_FILE_SEQUENTIAL, overlapped for
// OS_FILE_ASYNC.
static DWORD open_attributes(uint32_t flags) {
    DWORD attrs = 0;
    if (flags & OS_FILE_DIRECT)
        attrs = FILE_FLAG_WRITE_THROUGH | FILE_FLAG_NO_BUFFERING | FILE_FLAG_RANDOM_ACCESS;
    if ((flags & OS_FILE_DIRECT) && (flags & OS_FILE_NO_WRITE_THROUGH))
        attrs &= ~(DWORD)FILE_FLAG_WRITE_THROUGH;
    if (flags & OS_FILE_SEQUENTIAL)
        attrs = (attrs & ~(DWORD)FILE_FLAG_RANDOM_ACCESS) | FILE_FLAG_SEQUENTIAL_SCAN;
    if (flags & OS_FILE_ASYNC) attrs |= FILE_FLAG_OVERLAPPED;
    return attrs;
}

static DWORD open_access(uint32_t flags) {
    DWORD access = 0;
    if (flags & OS_FILE_READ) access |= GENERIC_READ;
    if (flags & OS_FILE_WRITE) access |= GENERIC_WRITE;
    return access;
}

int os_file_open_created(const char *name, os_file_t *handle, uint32_t flags, int *created) {
    DWORD disposition = OPEN_EXISTING;
    if ((flags & OS_FILE_CREATE) && (flags & OS_FILE_EXCL))
        disposition = CREATE_NEW;
    else if (flags & OS_FILE_CREATE)
        disposition = OPEN_ALWAYS;
    HANDLE h = CreateFileA(name, open_access(flags), FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           disposition, open_attributes(flags), nullptr);
    *handle = (os_file_t)h;
    if (h == INVALID_HANDLE_VALUE) return os_last_status();
    // A pipe has no positions to read or write at: refused as such.
    if ((flags & OS_FILE_SEEKABLE) && GetFileType(h) == FILE_TYPE_PIPE) {
        CloseHandle(h);
        *handle = (os_file_t)INVALID_HANDLE_VALUE;
        return -ERROR_SEEK_ON_DEVICE;
    }
    // OPEN_ALWAYS reports a file that was there before with
    // ERROR_ALREADY_EXISTS; CREATE_NEW succeeds only by making the file.
    if (created)
        *created = disposition == CREATE_NEW ||
                   (disposition == OPEN_ALWAYS && GetLastError() != ERROR_ALREADY_EXISTS);
    return 0;
}

int os_file_open(const char *name, os_file_t *handle, uint32_t flags) {
    return os_file_open_created(name, handle, flags, nullptr);
}

int os_file_descriptor(os_file_t handle, uint32_t flags) {
    int mode = _O_BINARY;
    if (flags & OS_FILE_WRITE) mode |= (flags & OS_FILE_CREATE) ? _O_CREAT | _O_RDWR : _O_RDWR;
    return _open_osfhandle((intptr_t)handle, mode);
}

// A handle's value is a small multiple of four: it prints as a number.
int os_file_number(os_file_t handle) {
    return (int)(intptr_t)handle;
}

int os_file_close(os_file_t handle) {
    return CloseHandle(win(handle)) ? 0 : os_last_status();
}

// SetFilePointer answers 0xFFFFFFFF both for a failure and for a position
// whose low half is all ones: only the last-error code tells them apart.
static int seek_to(HANDLE h, int64_t offset) {
    LONG high = (LONG)(offset >> 32);
    SetLastError(NO_ERROR);
    DWORD low = SetFilePointer(h, (LONG)(uint32_t)offset, &high, FILE_BEGIN);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return os_last_status();
    return 0;
}

int os_file_seek(os_file_t handle, int64_t *offset) {
    if (!offset) return 0;
    return seek_to(win(handle), *offset);
}

// The positioned loop: seek (when an offset is given), transfer the rest,
// continue after a short count. A step that moves nothing fails with
// stuck_errno (end of file before the count was read). 0 or a status.
template <typename Step>
static int transfer_at_position(HANDLE h, void *buffer, uint32_t count, int64_t *offset,
                                int stuck_errno, Step step) {
    unsigned char *p = (unsigned char *)buffer;
    uint32_t remaining = count;
    for (;;) {
        if (offset) {
            if (int rc = seek_to(h, *offset); rc != 0) return rc;
        }
        if (remaining == 0) return 0;
        DWORD n = 0;
        if (!step(h, p, remaining, &n)) return os_last_status();
        if (n == remaining) return 0;
        if (n == 0) return -stuck_errno;
        p += n;
        remaining -= n;
        if (offset) *offset += n;
    }
}

static BOOL read_step(HANDLE h, void *p, uint32_t n, DWORD *moved) {
    return ReadFile(h, p, n, moved, nullptr);
}

static BOOL write_step(HANDLE h, void *p, uint32_t n, DWORD *moved) {
    return WriteFile(h, p, n, moved, nullptr);
}

int os_file_read_at(os_file_t handle, void *buffer, uint32_t count, int64_t *offset) {
    return transfer_at_position(win(handle), buffer, count, offset, os_error_code(OS_ERROR_EOF),
                                read_step);
}

int os_file_write_at(os_file_t handle, void *buffer, uint32_t count, int64_t *offset) {
    return transfer_at_position(win(handle), buffer, count, offset, ERROR_DISK_FULL, write_step);
}

// An event of the calling thread for transfers that carry their offset in an
// OVERLAPPED record: on a handle opened overlapped they complete later, and
// several threads may share one handle, so each waits on its own event.
static HANDLE thread_event(void) {
    static thread_local HANDLE event = nullptr;
    if (!event) event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    return event;
}

// One transfer at an offset given in the OVERLAPPED record, waited for when
// the handle is overlapped. Returns the bytes moved, -1 on failure (the code
// left in the thread); the end of the file reads as 0 bytes.
static long long overlapped_step(HANDLE h, void *p, uint32_t n, int64_t offset, int write) {
    OVERLAPPED ov;
    memset(&ov, 0, sizeof ov);
    ov.Offset = (DWORD)(uint64_t)offset;
    ov.OffsetHigh = (DWORD)((uint64_t)offset >> 32);
    ov.hEvent = thread_event();
    if (!ov.hEvent) return -1;
    DWORD moved = 0;
    BOOL ok = write ? WriteFile(h, p, n, &moved, &ov) : ReadFile(h, p, n, &moved, &ov);
    if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(h, &ov, &moved, TRUE);
    if (!ok) return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return moved;
}

static int transfer_positioned(HANDLE h, void *buffer, uint32_t count, int64_t *offset, int write) {
    unsigned char *p = (unsigned char *)buffer;
    uint32_t remaining = count;
    while (remaining > 0) {
        long long n = overlapped_step(h, p, remaining, *offset, write);
        if (n < 0) return os_last_status();
        if (n == 0) return write ? -ERROR_DISK_FULL : os_status(OS_ERROR_EOF);
        p += n;
        remaining -= (uint32_t)n;
        if (remaining > 0) *offset += n;
    }
    return 0;
}

// On a handle opened without FILE_FLAG_OVERLAPPED the positioned call also
// moves the file position to the end of the data; the engines that use these
// actions never rely on the position.
int os_file_pread_at(os_file_t handle, void *buffer, uint32_t count, int64_t *offset) {
    if (!offset) return os_file_read_at(handle, buffer, count, offset);
    return transfer_positioned(win(handle), buffer, count, offset, 0);
}

int os_file_pwrite_at(os_file_t handle, void *buffer, uint32_t count, int64_t *offset) {
    if (!offset) return os_file_write_at(handle, buffer, count, offset);
    return transfer_positioned(win(handle), buffer, count, offset, 1);
}

int os_file_write_async(os_file_t handle, void *buffer, uint32_t count, int64_t *offset,
                        void *overlapped) {
    OVERLAPPED own;
    OVERLAPPED *ov = overlapped ? (OVERLAPPED *)overlapped : &own;
    memset(ov, 0, sizeof *ov);
    if (offset) {
        ov->Offset = (DWORD)(uint64_t)*offset;
        ov->OffsetHigh = (DWORD)((uint64_t)*offset >> 32);
    }
    for (;;) {
        DWORD moved = 0;
        if (WriteFile(win(handle), buffer, count, &moved, ov)) return 0;
        DWORD e = GetLastError();
        if (e == ERROR_IO_PENDING) {
            // A record of our own lives on this stack: the write must end
            // before it goes. The caller's record is the caller's to wait on.
            if (ov == &own && !GetOverlappedResult(win(handle), ov, &moved, TRUE))
                return os_last_status();
            return 0;
        }
        if (e != ERROR_WORKING_SET_QUOTA) return os_last_status();
    }
}

int os_file_set_size(os_file_t handle, uint64_t size) {
    if (size > (uint64_t)INT64_MAX) return -ERROR_INVALID_PARAMETER;
    if (int rc = seek_to(win(handle), (int64_t)size); rc != 0) return rc;
    return SetEndOfFile(win(handle)) ? 0 : os_last_status();
}

int os_file_get_size(os_file_t handle, uint64_t *size) {
    // A disk or volume opened by its device name answers the length query;
    // an ordinary file answers GetFileSizeEx.
    GET_LENGTH_INFORMATION info;
    DWORD returned = 0;
    if (DeviceIoControl(win(handle), IOCTL_DISK_GET_LENGTH_INFO, nullptr, 0, &info, sizeof info,
                        &returned, nullptr)) {
        *size = (uint64_t)info.Length.QuadPart;
        return 0;
    }
    LARGE_INTEGER length;
    if (GetFileSizeEx(win(handle), &length)) {
        *size = (uint64_t)length.QuadPart;
        return 0;
    }
    DWORD e = GetLastError();
    int rc = os_last_status();
    printf("Err: %d %p\n", (int)e, handle);
    return rc;
}

// Windows has one flush call: the full, data-only and asynchronous modes all
// come to FlushFileBuffers.
int os_file_sync(os_file_t handle) {
    return FlushFileBuffers(win(handle)) ? 0 : os_last_status();
}

int os_file_datasync(os_file_t handle) {
    return os_file_sync(handle);
}

int os_file_sync_async(os_file_t handle) {
    return os_file_sync(handle);
}

int os_file_flush(os_file_t handle, int mode) {
    if (mode < 1 || mode > 3) return 0;
    return os_file_sync(handle);
}

int os_file_delete(const char *name) {
    if (DeleteFileA(name)) return 0;
    if (GetLastError() != ERROR_ACCESS_DENIED) return os_last_status();
    SetFileAttributesA(name, FILE_ATTRIBUTE_NORMAL);  // a read-only file becomes deletable
    return DeleteFileA(name) ? 0 : 1;
}

int os_file_is_dir(const char *name) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(name, GetFileExInfoStandard, &data)) return 0;
    return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
}

// A handle's cache mode is fixed when it is opened.
int os_file_set_cache_mode(os_file_t, int) {
    fprintf(stderr, "%s: not implemented!\n", "os_file_set_cache_mode");
    return -ERROR_NOT_SUPPORTED;
}

char *os_strerror(int code, char *buf) {
    buf[0] = '\0';
    if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       (DWORD)code, MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT), buf,
                       OS_STRERROR_SIZE, nullptr) == 0)
        snprintf(buf, OS_STRERROR_SIZE, "Unknown error %d", code);
    // End the text before its first control byte (or byte from 0x80 up):
    // this drops the line break that system messages end with.
    for (size_t i = strlen(buf); i-- > 0;)
        if ((signed char)buf[i] < 0x20) buf[i] = '\0';
    return buf;
}
