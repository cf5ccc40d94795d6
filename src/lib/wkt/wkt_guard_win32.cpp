// Fault guard for the instructions that only a hypervisor answers.
//
// Outside a cooperating hypervisor `rdpmc` and `in` raise an exception in a
// user process (a privileged-instruction exception on Windows; wine raises
// an access violation for rdpmc). GCC has no structured exception blocks, so
// one vectored handler, added once, catches every exception raised on a
// thread while that thread's guard is armed and resumes the thread at the
// guard's jump point: the frame, label and stack that __builtin_setjmp
// saved are put into the thread's context, which is exactly what
// __builtin_longjmp would load. Exceptions on threads that armed nothing
// (C++ exceptions on x86_64 pass here too) go on to the other handlers.
#include <windows.h>

#include <mutex>

#include "wkt/wkt.h"

namespace {

// The armed guard's jump buffer: frame pointer, resume label, stack pointer.
thread_local void **tl_guard_jmp = nullptr;
std::once_flag install_once;

LONG CALLBACK on_exception(PEXCEPTION_POINTERS info) {
    void **jmp = tl_guard_jmp;
    if (jmp == nullptr) return EXCEPTION_CONTINUE_SEARCH;
    tl_guard_jmp = nullptr;
    CONTEXT *c = info->ContextRecord;
#if defined(_WIN64)
    c->Rbp = (DWORD64)(uintptr_t)jmp[0];
    c->Rip = (DWORD64)(uintptr_t)jmp[1];
    c->Rsp = (DWORD64)(uintptr_t)jmp[2];
#else
    c->Ebp = (DWORD)(uintptr_t)jmp[0];
    c->Eip = (DWORD)(uintptr_t)jmp[1];
    c->Esp = (DWORD)(uintptr_t)jmp[2];
#endif
    return EXCEPTION_CONTINUE_EXECUTION;
}

void install_handler() {
    AddVectoredExceptionHandler(1, on_exception);
}

}  // namespace

int wktGuarded(void (*fn)(void *arg), void *arg) {
    std::call_once(install_once, install_handler);
    void *jmp[5];
    // Read (and so made) before arming: the handler only reads the slot.
    void **outer = tl_guard_jmp;
    if (__builtin_setjmp(jmp) != 0) {
        tl_guard_jmp = outer;
        return -1;
    }
    tl_guard_jmp = jmp;
    fn(arg);
    tl_guard_jmp = outer;
    return 0;
}
