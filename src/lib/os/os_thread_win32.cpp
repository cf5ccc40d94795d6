// Threads, recursive mutexes, condition variables, sleep and error codes on
// Win32.
//
// Thread routines, like every routine the system calls back, have the WINAPI
// convention (stdcall on 32-bit x86) while the layer's routine types are
// plain functions: each crossing goes through a small trampoline, never a
// cast of the function pointer.
#include "os/os.h"
#include "os/os_internal.h"

#include <windows.h>

#include <cstdlib>

// Console events reach a thread of the system's own: nothing to block.
void os_block_ctrl_signals(void) {}

struct thread_start {
    os_thread_fn start;
    void *arg;
};

static DWORD WINAPI thread_trampoline(LPVOID p) {
    thread_start ts = *(thread_start *)p;
    free(p);
    return (DWORD)ts.start(ts.arg);
}

int os_thread_create(os_thread_t *thread, os_thread_fn start, void *arg) {
    thread->handle = 0;
    thread_start *ts = (thread_start *)malloc(sizeof *ts);
    if (!ts) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return -1;
    }
    ts->start = start;
    ts->arg = arg;
    HANDLE h = CreateThread(nullptr, 0, thread_trampoline, ts, 0, nullptr);
    if (!h) {
        free(ts);
        return -1;
    }
    thread->handle = (uintptr_t)h;
    return 0;
}

int os_thread_join(os_thread_t *thread) {
    if (thread->handle == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    HANDLE h = (HANDLE)thread->handle;
    if (WaitForSingleObject(h, INFINITE) == WAIT_FAILED) return -1;  // the handle stays open
    thread->handle = 0;
    return CloseHandle(h) ? 0 : -1;
}

uint64_t os_gettid(void) {
    return GetCurrentThreadId();
}

uint32_t os_getpid(void) {
    return GetCurrentProcessId();
}

// A mutex object: recursive for its owner, as the layer promises.
struct os_mutex_rec {
    HANDLE h;
};

int os_mutex_init(os_mutex_t *mutex) {
    *mutex = nullptr;
    os_mutex_rec *r = (os_mutex_rec *)malloc(sizeof *r);
    if (!r) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return -1;
    }
    r->h = CreateMutexA(nullptr, FALSE, nullptr);
    if (!r->h) {
        free(r);
        return -1;
    }
    *mutex = r;
    return 0;
}

int os_mutex_lock(os_mutex_t mutex) {
    if (!mutex) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    // WAIT_ABANDONED (the owner ended holding it) is a failure too.
    return WaitForSingleObject(mutex->h, INFINITE) == WAIT_OBJECT_0 ? 0 : -1;
}

int os_mutex_unlock(os_mutex_t mutex) {
    if (!mutex) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    return ReleaseMutex(mutex->h) ? 0 : -1;
}

int os_mutex_destroy(os_mutex_t mutex) {
    if (mutex) {
        CloseHandle(mutex->h);
        free(mutex);
    }
    return 0;
}

// A condition variable works with a critical section, not with a mutex
// object: each condition keeps a critical section of its own. A waiter
// enters it before it releases the caller's mutex and sleeps on the
// condition, which leaves it atomically; a signal takes the same critical
// section, so a signal given after the waiter released the mutex finds the
// waiter asleep and is not lost.
struct os_cond_rec {
    CRITICAL_SECTION cs;
    CONDITION_VARIABLE cv;
};

int os_thread_cond_init(os_cond_t *cond) {
    *cond = nullptr;
    os_cond_rec *r = (os_cond_rec *)malloc(sizeof *r);
    if (!r) return -ERROR_NOT_ENOUGH_MEMORY;
    InitializeCriticalSection(&r->cs);
    InitializeConditionVariable(&r->cv);
    *cond = r;
    return 0;
}

int os_thread_cond_destroy(os_cond_t cond) {
    if (!cond) return -ERROR_INVALID_PARAMETER;
    DeleteCriticalSection(&cond->cs);
    free(cond);
    return 0;
}

// Sleeps up to ms milliseconds (INFINITE: no limit) with the caller's mutex
// released, and takes the mutex again. 1 when the time ran out, else 0 or a
// status.
static int cond_sleep(os_cond_t cond, os_mutex_t mutex, DWORD ms) {
    EnterCriticalSection(&cond->cs);
    if (!ReleaseMutex(mutex->h)) {
        int rc = os_last_status();
        LeaveCriticalSection(&cond->cs);
        return rc;
    }
    BOOL woken = SleepConditionVariableCS(&cond->cv, &cond->cs, ms);
    DWORD e = woken ? NO_ERROR : GetLastError();
    int slept = woken ? 0 : os_last_status();
    LeaveCriticalSection(&cond->cs);
    if (WaitForSingleObject(mutex->h, INFINITE) != WAIT_OBJECT_0) return os_last_status();
    if (!woken && e != ERROR_TIMEOUT) return slept;
    return woken ? 0 : 1;
}

int os_thread_cond_wait(os_cond_t cond, os_mutex_t mutex) {
    if (!cond || !mutex) return -ERROR_INVALID_PARAMETER;
    int r = cond_sleep(cond, mutex, INFINITE);
    return r == 1 ? OS_STATUS_FAILED : r;
}

int os_thread_cond_timedwait(os_cond_t cond, os_mutex_t mutex, const os_timeval *deadline) {
    if (!cond || !mutex || !deadline) return -ERROR_INVALID_PARAMETER;
    os_timeval now;
    if (os_gettimeofday(&now) != 0) return OS_STATUS_FAILED;
    int64_t left_us = ((int64_t)deadline->tv_sec - now.tv_sec) * 1000000 +
                      ((int64_t)deadline->tv_usec - now.tv_usec);
    if (left_us <= 0) return os_status(OS_ERROR_TIMEOUT);
    // Rounded up, so that a wake-up at the limit is past the deadline; a
    // limit this long is capped below INFINITE and reads as a time-out.
    int64_t ms = (left_us + 999) / 1000;
    if (ms >= (int64_t)INFINITE) ms = INFINITE - 1;
    int r = cond_sleep(cond, mutex, (DWORD)ms);
    return r == 1 ? os_status(OS_ERROR_TIMEOUT) : r;
}

int os_thread_cond_signal(os_cond_t cond) {
    if (!cond) return -ERROR_INVALID_PARAMETER;
    EnterCriticalSection(&cond->cs);
    WakeConditionVariable(&cond->cv);
    LeaveCriticalSection(&cond->cs);
    return 0;
}

int os_thread_cond_broadcast(os_cond_t cond) {
    if (!cond) return -ERROR_INVALID_PARAMETER;
    EnterCriticalSection(&cond->cs);
    WakeAllConditionVariable(&cond->cv);
    LeaveCriticalSection(&cond->cs);
    return 0;
}

int os_sleep(uint32_t ms) {
    Sleep(ms);
    return 0;
}

void os_set_errno(int code) {
    SetLastError((DWORD)code);
}

int os_get_errno(void) {
    return (int)GetLastError();
}
