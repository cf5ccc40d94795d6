// Copies through a file view that fail instead of ending the process.
//
// A page of a shared file view that the file system cannot provide raises
// SIGBUS when touched: the file was cut short under the view by another
// process, the file system has no block for a page written into a hole, or
// the device failed the read. A handler installed on first use jumps back to
// the copy when the fault lies inside the view the faulting thread is
// copying; any other SIGBUS goes to the handler that was there before (or,
// with none, ends the process as it would have).
//
// SA_NODEFER keeps SIGBUS unblocked while the handler runs, so arming the
// guard is a sigsetjmp that saves no signal mask: no system call. With the
// guard's own records, some 65 instructions per copy (bench/insn.sh -i 4),
// beside the fstat, mmap and munmap every mapped request makes. Only the
// fault path restores the mask.
#include <pthread.h>
#include <sys/stat.h>
#include <ucontext.h>

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <mutex>

#include "os/os_internal.h"

namespace {

// The view a thread is copying, and where the fault hit it.
struct CopyGuard {
    sigjmp_buf jmp;
    const unsigned char *low;
    const unsigned char *high;
    const unsigned char *volatile fault;
};

thread_local CopyGuard *tl_copy = nullptr;

struct sigaction previous_bus;

void on_bus(int sig, siginfo_t *info, void *context) {
    CopyGuard *g = tl_copy;
    const unsigned char *at = info != nullptr ? (const unsigned char *)info->si_addr : nullptr;
    if (g != nullptr && at >= g->low && at < g->high) {
        tl_copy = nullptr;
        g->fault = at;
        // The jump keeps the mask the handler runs with: put back the
        // faulting code's, which a wrapping handler (a sanitizer's) may have
        // widened beyond SA_NODEFER.
        if (context != nullptr)
            pthread_sigmask(SIG_SETMASK, &static_cast<ucontext_t *>(context)->uc_sigmask, nullptr);
        siglongjmp(g->jmp, 1);
    }
    if (previous_bus.sa_flags & SA_SIGINFO) {
        if (previous_bus.sa_sigaction != nullptr) {
            previous_bus.sa_sigaction(sig, info, context);
            return;
        }
    } else if (previous_bus.sa_handler != SIG_DFL && previous_bus.sa_handler != SIG_IGN) {
        previous_bus.sa_handler(sig);
        return;
    }
    // The default action: the faulting instruction runs again and ends the
    // process the usual way.
    signal(sig, SIG_DFL);
}

std::atomic<bool> handler_installed{false};

// Out of line, so that the copies that follow the first pay one load.
[[gnu::noinline]] void install_once() {
    static std::mutex lock;
    std::lock_guard<std::mutex> hold(lock);
    if (handler_installed.load(std::memory_order_relaxed)) return;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = on_bus;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &previous_bus);
    handler_installed.store(true, std::memory_order_release);
}

// Copies under the guard: nullptr, or the address in the view that faulted.
const unsigned char *guarded_copy(const os_map_t *map, void *buffer, uint32_t count, int to_view) {
    CopyGuard guard;
    guard.low = (const unsigned char *)map->base;
    guard.high = guard.low + map->length;
    guard.fault = nullptr;
    CopyGuard *outer = tl_copy;
    if (sigsetjmp(guard.jmp, 0) != 0) {
        tl_copy = outer;
        return guard.fault;
    }
    tl_copy = &guard;
    if (to_view)
        memcpy(map->data, buffer, count);
    else
        memcpy(buffer, map->data, count);
    tl_copy = outer;
    return nullptr;
}

}  // namespace

// After a fault at `fault`: the status of the reason (ENODATA, the file
// system's error, EIO), or 0 when a second copy went through.
[[gnu::cold, gnu::noinline]] static int copy_failed(const os_map_t *map, void *buffer,
                                                    uint32_t count, int to_view,
                                                    const unsigned char *fault) {
    const uint64_t page = os_mm_page_size();
    const uint64_t at =
        (map->start + (uint64_t)(fault - (const unsigned char *)map->base)) & ~(page - 1);
    struct stat st;
    if (fstat(map->file, &st) == 0 && (uint64_t)st.st_size <= at) {
        return -ENODATA;  // the file was cut short under the view
    }
    // A written page of a hole needs a block. Reserving the blocks of the
    // rest of the view asks the file system for them: it refuses with its
    // reason (ENOSPC, EDQUOT), or, when room was made since the fault, the
    // copy runs again on blocks that are the file's now.
    if (to_view) {
        if (int rc = os_file_reserve(map->file, at, map->start + map->length - at); rc != 0) {
            if (rc != -EOPNOTSUPP) return rc;
        } else if (guarded_copy(map, buffer, count, to_view) == nullptr) {
            return 0;
        }
    }
    return -EIO;
}

int os_map_copy(const os_map_t *map, void *buffer, uint32_t count, int to_view) {
    if (!handler_installed.load(std::memory_order_acquire)) install_once();
    const unsigned char *fault = guarded_copy(map, buffer, count, to_view);
    return fault == nullptr ? 0 : copy_failed(map, buffer, count, to_view, fault);
}
