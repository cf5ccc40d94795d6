// What kind of file a handle is, and what a failed open's error code says.
#include "os/os.h"

#include <windows.h>

int os_file_is_regular(os_file_t handle) {
    HANDLE h = (HANDLE)handle;
    if (GetFileType(h) != FILE_TYPE_DISK) return 0;
    // Volumes and physical drives are disk handles too, but have no file
    // information of their own.
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return 0;
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 0 : 1;
}

int os_error_not_found(int code) {
    return code == ERROR_FILE_NOT_FOUND;
}

int os_error_exists(int code) {
    return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
}

int os_error_unseekable(int code) {
    return code == ERROR_SEEK_ON_DEVICE;
}
