// Fault guard for the instructions that only a hypervisor answers.
//
// Outside a cooperating hypervisor `rdpmc` and `in` fault in a user process
// (SIGSEGV, on some systems SIGILL or SIGBUS). A handler installed once for
// those signals jumps back to the jump buffer armed by the faulting thread;
// a fault on a thread that armed nothing goes to whatever handler was there
// before, so ordinary crashes still end the process as they would have.
//
// SA_NODEFER keeps the signal unblocked while the handler runs, so the jump
// out of the handler can use sigsetjmp(.., 0): arming the guard costs no
// system call, which matters for the per-request counter reads. Only the
// fault path restores the signal mask.
#include <pthread.h>
#include <ucontext.h>

#include <csetjmp>
#include <csignal>
#include <cstring>
#include <mutex>

#include "wkt/wkt.h"

namespace {

thread_local sigjmp_buf *tl_guard_jmp = nullptr;

const int guarded_signals[] = {SIGSEGV, SIGILL, SIGBUS};
struct sigaction previous_action[3];
std::once_flag install_once;

int slot_of(int sig) {
    for (int i = 0; i < 3; ++i)
        if (guarded_signals[i] == sig) return i;
    return 0;
}

void on_fault(int sig, siginfo_t *info, void *context) {
    sigjmp_buf *jmp = tl_guard_jmp;
    if (jmp != nullptr) {
        tl_guard_jmp = nullptr;
        // The jump keeps the mask the handler runs with. Put back the mask of
        // the faulting code, which a wrapping handler (a sanitizer's) may have
        // widened beyond SA_NODEFER.
        if (context != nullptr)
            pthread_sigmask(SIG_SETMASK, &static_cast<ucontext_t *>(context)->uc_sigmask, nullptr);
        siglongjmp(*jmp, 1);
    }
    // Not a guarded instruction: behave as if this handler were not there.
    const struct sigaction &old = previous_action[slot_of(sig)];
    if (old.sa_flags & SA_SIGINFO) {
        if (old.sa_sigaction != nullptr) {
            old.sa_sigaction(sig, info, context);
            return;
        }
    } else if (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN) {
        old.sa_handler(sig);
        return;
    }
    // Default action: reset it; the faulting instruction runs again and the
    // process ends the usual way.
    signal(sig, SIG_DFL);
}

void install_handlers() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = on_fault;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < 3; ++i) sigaction(guarded_signals[i], &action, &previous_action[i]);
}

}  // namespace

int wktGuarded(void (*fn)(void *arg), void *arg) {
    std::call_once(install_once, install_handlers);
    sigjmp_buf jmp;
    sigjmp_buf *outer = tl_guard_jmp;
    if (sigsetjmp(jmp, 0) != 0) {
        tl_guard_jmp = outer;
        return -1;
    }
    tl_guard_jmp = &jmp;
    fn(arg);
    tl_guard_jmp = outer;
    return 0;
}
