// Console control handler: SIGINT, SIGTERM and SIGHUP are blocked and one
// thread takes them with sigwait and runs the stored callback there, never
// inside a signal handler. A thread that does not block them (one started
// before the handler, or outside this layer) gets a minimal handler that
// only passes the signal on to that thread.
#include "os/os.h"
#include "os/os_internal.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <signal.h>

static std::atomic<os_ctrl_fn> ctrl_callback{nullptr};
static std::atomic<int> ctrl_thread_started{0};
static pthread_t ctrl_tid;

// The signals taken, fixed when the handler is first installed: one that
// was ignored then (nohup, a background job's SIGINT) stays ignored.
static sigset_t ctrl_set;

static void ctrl_signals(sigset_t *set) {
    *set = ctrl_set;
}

static void ctrl_choose_signals(void) {
    sigemptyset(&ctrl_set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction now = {};
        if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
        sigaddset(&ctrl_set, sig);
    }
}

static void *ctrl_thread(void *) {
    sigset_t set;
    ctrl_signals(&set);
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        os_ctrl_fn callback = ctrl_callback.load();
        if (callback) {
            callback();
            continue;
        }
        // No callback (any more): the signal gets its default action.
        struct sigaction dfl = {};
        dfl.sa_handler = SIG_DFL;
        sigaction(sig, &dfl, nullptr);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        raise(sig);
    }
    return nullptr;
}

static void ctrl_forward(int sig) {
    int saved = errno;
    pthread_kill(ctrl_tid, sig);  // async-signal-safe
    errno = saved;
}

int os_set_ctrl_handler(os_ctrl_fn callback) {
    ctrl_callback.store(callback);
    if (!callback || ctrl_thread_started.load()) return 0;

    // Blocked in the calling thread first: the waiting thread and every
    // thread started from here on inherit the mask.
    sigset_t set, old;
    ctrl_choose_signals();
    if (sigisemptyset(&ctrl_set)) return 0;  // every one of them ignored: nothing to take
    ctrl_signals(&set);
    int rc = pthread_sigmask(SIG_BLOCK, &set, &old);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    pthread_attr_t attr;
    pthread_t tid;
    rc = pthread_attr_init(&attr);
    if (rc == 0) {
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        rc = pthread_create(&tid, &attr, ctrl_thread, nullptr);
        pthread_attr_destroy(&attr);
    }
    if (rc != 0) {
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        errno = rc;
        return -1;
    }
    ctrl_tid = tid;
    ctrl_thread_started.store(1);

    struct sigaction sa = {};
    sa.sa_handler = ctrl_forward;
    sa.sa_flags = SA_RESTART;
    sigfillset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        if (sigismember(&ctrl_set, sig) == 1) sigaction(sig, &sa, nullptr);
    return 0;
}
