// The kernel's id of the calling thread, as the system's tools show it.
#include "os/os.h"

#include <sys/syscall.h>
#include <unistd.h>

uint64_t os_gettid(void) {
    return (uint64_t)syscall(SYS_gettid);
}
