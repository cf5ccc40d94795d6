// Console control handler: the system runs the handler routine on a thread
// of its own for Ctrl-C, Ctrl-Break, console close, logoff and shutdown.
#include "os/os.h"

#include <windows.h>

#include <atomic>

static std::atomic<os_ctrl_fn> ctrl_callback{nullptr};
static std::atomic<int> ctrl_installed{0};

// The system's routine type is WINAPI; the stored callback is a plain
// function, called from here.
static BOOL WINAPI ctrl_routine(DWORD) {
    os_ctrl_fn callback = ctrl_callback.load();
    if (!callback) return FALSE;  // the system's default handling
    callback();
    return TRUE;
}

int os_set_ctrl_handler(os_ctrl_fn callback) {
    ctrl_callback.store(callback);
    if (!callback || ctrl_installed.exchange(1)) return 0;
    if (!SetConsoleCtrlHandler(ctrl_routine, TRUE)) {
        ctrl_installed.store(0);
        return -1;
    }
    return 0;
}
