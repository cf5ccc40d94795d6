// Local clock on CLOCK_MONOTONIC and the one-shot timer on a detached thread.
#include "time/clock.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <pthread.h>
#include <signal.h>

// Reads the monotonic clock and runs a callback once after a delay. Arming turns the delay into an
// absolute deadline on the same clock and passes it in a heap context to a detached thread, which
// sleeps, frees the context and then calls the callback. The context belongs to the thread once
// creation succeeds; until then the arming call frees it.
int os_gettimeofday(os_timeval *tv) {
    struct timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return -1;
    tv->tv_sec = (int32_t)ts.tv_sec;
    tv->tv_usec = (int32_t)(ts.tv_nsec / 1000);
    return 0;
}

struct timer_ctx {
    struct timespec due;  // absolute, CLOCK_MONOTONIC
    os_timer_fn callback;
    void *arg;
};

static void *timer_thread(void *p) {
    timer_ctx *ctx = (timer_ctx *)p;
    int rc;
    // The deadline is absolute, so restarting after a signal does not lengthen the wait.
    do rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ctx->due, nullptr);
    while (rc == EINTR);
    os_timer_fn callback = ctx->callback;
    void *arg = ctx->arg;
    free(ctx);
    callback(arg);
    return nullptr;
}

int os_timer_once_us(uint32_t delay_us, os_timer_fn callback, void *arg) {
    if (!callback) {
        errno = EINVAL;
        return -1;
    }
    timer_ctx *ctx = (timer_ctx *)malloc(sizeof *ctx);
    if (!ctx) return -1;
    if (clock_gettime(CLOCK_MONOTONIC, &ctx->due) != 0) {
        free(ctx);
        return -1;
    }
    ctx->due.tv_sec += delay_us / 1000000;
    ctx->due.tv_nsec += (long)(delay_us % 1000000) * 1000;
    // Carries into the seconds, since tv_nsec must stay below one billion: 700000000 ns plus a
    // delay of 1500000 us gives 1200000000, which becomes one more second and 200000000.
    if (ctx->due.tv_nsec >= 1000000000L) {
        ctx->due.tv_sec += 1;
        ctx->due.tv_nsec -= 1000000000L;
    }
    ctx->callback = callback;
    ctx->arg = arg;

    // The timer thread never takes the console signals: those belong to the
    // control handler's thread or to their default action.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGHUP);
    // A new thread inherits its creator's mask, so the signals are blocked around the creation and
    // the caller's mask is restored afterwards.
    pthread_sigmask(SIG_BLOCK, &block, &old);

    pthread_attr_t attr;
    pthread_t tid;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) {
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        rc = pthread_create(&tid, &attr, timer_thread, ctx);
        pthread_attr_destroy(&attr);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (rc != 0) {
        free(ctx);
        errno = rc;
        return -1;
    }
    return 0;
}
