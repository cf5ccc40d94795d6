// Threads, recursive mutexes, condition variables, sleep and error codes on
// pthreads.
#include "os/os.h"
#include "os/os_internal.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

// Wraps pthreads in heap records behind opaque pointers, and keeps a thread's id as an integer in
// the caller's os_thread_t, hence the size check. A new thread enters through a trampoline that
// blocks the control signals before it runs the caller's routine. Thread and mutex calls report
// failure as -1 with the code in errno, while condition calls return the negated code itself. A
// mutex or condition must be initialised before use, and its record lives until the matching
// destroy call.
static_assert(sizeof(pthread_t) <= sizeof(uintptr_t), "pthread_t must fit the thread record");

// The mask belongs to the calling thread, and threads it creates later inherit it.
void os_block_ctrl_signals(void) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

struct thread_start {
    os_thread_fn start;
    void *arg;
};

static void *thread_trampoline(void *p) {
    thread_start ts = *(thread_start *)p;
    // Freed before the routine runs, so a routine that ends through pthread_exit leaks nothing.
    free(p);
    os_block_ctrl_signals();
    return (void *)(intptr_t)ts.start(ts.arg);
}

int os_thread_create(os_thread_t *thread, os_thread_fn start, void *arg) {
    thread->handle = 0;
    thread_start *ts = (thread_start *)malloc(sizeof *ts);
    if (!ts) return -1;
    ts->start = start;
    ts->arg = arg;
    pthread_t tid;
    int rc = pthread_create(&tid, nullptr, thread_trampoline, ts);
    if (rc != 0) {
        // No thread started, so the record is still owned here; pthread calls return their code
        // instead of setting errno.
        free(ts);
        errno = rc;
        return -1;
    }
    thread->handle = (uintptr_t)tid;
    return 0;
}

int os_thread_join(os_thread_t *thread) {
    if (thread->handle == 0) {
        errno = EINVAL;
        return -1;
    }
    int rc = pthread_join((pthread_t)thread->handle, nullptr);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    // A second join then fails with EINVAL instead of passing on an id that may have been reused.
    thread->handle = 0;
    return 0;
}

uint32_t os_getpid(void) {
    return (uint32_t)getpid();
}

struct os_mutex_rec {
    pthread_mutex_t m;
};

int os_mutex_init(os_mutex_t *mutex) {
    *mutex = nullptr;
    os_mutex_rec *r = (os_mutex_rec *)malloc(sizeof *r);
    if (!r) return -1;
    pthread_mutexattr_t attr;
    int rc = pthread_mutexattr_init(&attr);
    if (rc == 0) {
        // The owner may lock again, and must unlock as many times.
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        rc = pthread_mutex_init(&r->m, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    if (rc != 0) {
        free(r);
        errno = rc;
        return -1;
    }
    *mutex = r;
    return 0;
}

int os_mutex_lock(os_mutex_t mutex) {
    if (!mutex) {
        errno = EINVAL;
        return -1;
    }
    int rc = pthread_mutex_lock(&mutex->m);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return 0;
}

int os_mutex_unlock(os_mutex_t mutex) {
    if (!mutex) {
        errno = EINVAL;
        return -1;
    }
    int rc = pthread_mutex_unlock(&mutex->m);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return 0;
}

int os_mutex_destroy(os_mutex_t mutex) {
    if (mutex) {
        pthread_mutex_destroy(&mutex->m);
        free(mutex);
    }
    return 0;
}

struct os_cond_rec {
    pthread_cond_t c;
};

int os_thread_cond_init(os_cond_t *cond) {
    *cond = nullptr;
    os_cond_rec *r = (os_cond_rec *)malloc(sizeof *r);
    if (!r) return -ENOMEM;
    // Deadlines are on the monotonic clock of os_gettimeofday.
    pthread_condattr_t attr;
    int rc = pthread_condattr_init(&attr);
    if (rc == 0) {
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        rc = pthread_cond_init(&r->c, &attr);
        pthread_condattr_destroy(&attr);
    }
    if (rc != 0) {
        free(r);
        return -rc;
    }
    *cond = r;
    return 0;
}

int os_thread_cond_destroy(os_cond_t cond) {
    if (!cond) return -EINVAL;
    pthread_cond_destroy(&cond->c);
    free(cond);
    return 0;
}

// The caller must hold the mutex and test its condition in a loop, as wake-ups can be spurious.
int os_thread_cond_wait(os_cond_t cond, os_mutex_t mutex) {
    if (!cond || !mutex) return -EINVAL;
    return -pthread_cond_wait(&cond->c, &mutex->m);
}

int os_thread_cond_timedwait(os_cond_t cond, os_mutex_t mutex, const os_timeval *deadline) {
    if (!cond || !mutex || !deadline) return -EINVAL;
    struct timespec ts;
    // Whole seconds in tv_usec carry over: 10 s and 2500000 us give 12 s and 500000000 ns.
    ts.tv_sec = deadline->tv_sec + deadline->tv_usec / 1000000;
    ts.tv_nsec = (long)(deadline->tv_usec % 1000000) * 1000;
    // Division truncates toward zero, so 5 s and -1 us first gives -1000 ns, which becomes 4 s and
    // 999999000 ns.
    if (ts.tv_nsec < 0) {
        ts.tv_sec -= 1;
        ts.tv_nsec += 1000000000L;
    }
    return -pthread_cond_timedwait(&cond->c, &mutex->m, &ts);
}

int os_thread_cond_signal(os_cond_t cond) {
    if (!cond) return -EINVAL;
    return -pthread_cond_signal(&cond->c);
}

int os_thread_cond_broadcast(os_cond_t cond) {
    if (!cond) return -EINVAL;
    return -pthread_cond_broadcast(&cond->c);
}

int os_sleep(uint32_t ms) {
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = (long)(ms % 1000) * 1000000L;
    // An interrupted sleep leaves the remaining time in ts, so the loop sleeps only the rest.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
    return 0;
}

void os_set_errno(int code) {
    errno = code;
}

int os_get_errno(void) {
    return errno;
}
