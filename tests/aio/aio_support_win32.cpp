// The asynchronous I/O tests' support on Windows: a named pipe nobody
// writes to.
#include <windows.h>

#include <string>

#include "aio/aio_silent.h"

int silent_source_open(const ScratchDir &dir, SilentSource *s) {
    (void)dir;  // a pipe lives in the system's pipe namespace, not in a directory
    static int made = 0;
    const std::string name = "\\\\.\\pipe\\dp-silent-" + std::to_string(GetCurrentProcessId()) +
                             "-" + std::to_string(made++);
    HANDLE server = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                     PIPE_TYPE_BYTE, 1, 4096, 4096, 0, nullptr);
    if (server == INVALID_HANDLE_VALUE) return -1;
    HANDLE client = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    if (client == INVALID_HANDLE_VALUE) {
        CloseHandle(server);
        return -1;
    }
    s->read = (os_file_t)server;
    s->peer = (os_file_t)client;
    return 0;
}

void silent_source_close(SilentSource *s) {
    if (s->read != OS_FILE_INVALID) CloseHandle((HANDLE)s->read);
    if (s->peer != OS_FILE_INVALID) CloseHandle((HANDLE)s->peer);
    s->read = s->peer = OS_FILE_INVALID;
}

const char *silent_source_refused(const AioEngineOps *ops) {
    (void)ops;
    return nullptr;
}
