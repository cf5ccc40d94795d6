// Local clock on the performance counter and the one-shot timer on a
// waitable timer whose signal a thread-pool wait picks up.
#include "time/clock.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>

static std::atomic<int64_t> qpc_frequency{0};

int os_gettimeofday(os_timeval *tv) {
    int64_t freq = qpc_frequency.load(std::memory_order_relaxed);
    if (freq == 0) {
        LARGE_INTEGER f;
        if (!QueryPerformanceFrequency(&f) || f.QuadPart <= 0) return -1;
        freq = f.QuadPart;
        qpc_frequency.store(freq, std::memory_order_relaxed);
    }
    LARGE_INTEGER c;
    if (!QueryPerformanceCounter(&c)) return -1;
    tv->tv_sec = (int32_t)(c.QuadPart / freq);
    tv->tv_usec = (int32_t)(c.QuadPart % freq * 1000000 / freq);
    return 0;
}

struct timer_ctx {
    HANDLE timer;
    HANDLE wait;
    os_timer_fn callback;
    void *arg;
};

// Runs once on a thread-pool thread when the timer is signalled. The wait
// is released without waiting for this very callback (which would never
// end), then the timer is closed and the callback called.
static VOID CALLBACK timer_thunk(PVOID p, BOOLEAN) {
    timer_ctx *ctx = (timer_ctx *)p;
    UnregisterWaitEx(ctx->wait, nullptr);
    CloseHandle(ctx->timer);
    os_timer_fn callback = ctx->callback;
    void *arg = ctx->arg;
    free(ctx);
    callback(arg);
}

int os_timer_once_us(uint32_t delay_us, os_timer_fn callback, void *arg) {
    if (!callback) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    timer_ctx *ctx = (timer_ctx *)calloc(1, sizeof *ctx);
    if (!ctx) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return -1;
    }
    LARGE_INTEGER due;
    due.QuadPart = -10 * (int64_t)delay_us;  // relative, in 100 ns units
    ctx->timer = CreateWaitableTimerA(nullptr, TRUE, nullptr);
    if (!ctx->timer) {
        free(ctx);
        return -1;
    }
    ctx->callback = callback;
    ctx->arg = arg;
    // The wait is registered before the timer runs, so ctx->wait is set
    // before the thunk can read it.
    if (!RegisterWaitForSingleObject(&ctx->wait, ctx->timer, timer_thunk, ctx, INFINITE,
                                     WT_EXECUTEONLYONCE)) {
        DWORD e = GetLastError();
        CloseHandle(ctx->timer);
        free(ctx);
        SetLastError(e);
        return -1;
    }
    if (!SetWaitableTimer(ctx->timer, &due, 0, nullptr, nullptr, FALSE)) {
        DWORD e = GetLastError();
        UnregisterWaitEx(ctx->wait, INVALID_HANDLE_VALUE);  // until it cannot run
        CloseHandle(ctx->timer);
        free(ctx);
        SetLastError(e);
        return -1;
    }
    return 0;
}
