// The exit-time undo registry: a circular doubly linked list with a
// sentinel head, newest entry first, guarded by one mutex.
#include "lib_undo/lib_undo.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os/os.h"

struct undo_entry {
    undo_entry *next;
    undo_entry *prev;
    undo_action_fn action;
    void *key;
    int kind;
};

static std::atomic<int> undo_initialised{0};
static undo_entry undo_head = {&undo_head, &undo_head, nullptr, nullptr, 0};
static os_mutex_t undo_mutex = nullptr;

// Key kinds: take stores the caller's key, match compares, release frees.
static int key_take(undo_entry *e, const void *key, int kind) {
    if (kind == UNDO_KEY_STR) {
        if (key) {
            e->key = strdup((const char *)key);
            if (!e->key) return -1;
        } else {
            e->key = nullptr;
        }
    } else {
        e->key = (void *)key;
    }
    e->kind = kind;
    return 0;
}

static int key_match(const undo_entry *e, const void *key) {
    if (e->kind == UNDO_KEY_STR) {
        if (!e->key || !key) return !e->key && !key;
        return strcmp((const char *)e->key, (const char *)key) == 0;
    }
    return e->key == key;
}

static void key_release(undo_entry *e) {
    if (e->kind == UNDO_KEY_STR) free(e->key);
    e->key = nullptr;
}

static void unlink_entry(undo_entry *e) {
    e->prev->next = e->next;
    e->next->prev = e->prev;
}

static undo_entry *find_entry(undo_action_fn action, const void *key) {
    for (undo_entry *e = undo_head.next; e != &undo_head; e = e->next)
        if (e->action == action && key_match(e, key)) return e;
    return nullptr;
}

// At exit. Another thread may still be running (exit after Ctrl-C runs on
// the handler's thread), so the registry is switched off under its lock and
// the mutex is left to the process's end rather than destroyed under a
// thread that is about to take it.
// Whichever comes first, the normal exit or an interrupt, owns the ending:
// exit() from two threads at once would race, and a run that finished its
// result line while Ctrl-C was being handled could end with status 0.
enum { UNDO_RUNNING = 0, UNDO_EXITING = 1, UNDO_INTERRUPTED = 2 };
static std::atomic<int> undo_ending{UNDO_RUNNING};

static void undo_shutdown(void) {
    int expected = UNDO_RUNNING;
    if (!undo_ending.compare_exchange_strong(expected, UNDO_EXITING)) {
        // The interrupt handler is cleaning up and ends the process with 255.
        for (;;) os_sleep(1000);
    }
    undo_run_all();
    os_mutex_lock(undo_mutex);
    undo_initialised = 0;
    os_mutex_unlock(undo_mutex);
}

// Threads that work on tracked handles (undo_hold), and the stop that an
// interrupt asks of them before the handles are closed under them.
static std::atomic<int> undo_holders{0};
static std::atomic<int> undo_stop{0};

void undo_hold(void) {
    // Counted first, then the stop read: an interrupt that sets the stop and
    // then reads the count either sees this thread or is seen by it.
    undo_holders.fetch_add(1);
    if (undo_stop.load()) undo_park();
}

void undo_release(void) {
    undo_holders.fetch_sub(1);
}

int undo_stopping(void) {
    return undo_stop.load(std::memory_order_relaxed);
}

void undo_park(void) {
    undo_holders.fetch_sub(1);
    for (;;) os_sleep(1000);
}

void undo_interrupt(int status) {
    int expected = UNDO_RUNNING;
    if (!undo_ending.compare_exchange_strong(expected, UNDO_INTERRUPTED))
        return;  // the normal exit is already cleaning up
    // The workers and the preparation stop at their next request or chunk;
    // only then are their handles closed and their files deleted, so that
    // no late transfer meets a closed or reused descriptor.
    undo_stop.store(1);
    while (undo_holders.load() > 0) os_sleep(1);
    undo_run_all();
    os_mutex_lock(undo_mutex);
    undo_initialised = 0;
    os_mutex_unlock(undo_mutex);
    fflush(nullptr);
    std::_Exit(status);
}

// Runs on the control handler's thread, never inside a signal handler.
static void undo_on_ctrl(void) {
    undo_interrupt(255);
}

int undo_init(void) {
    if (undo_initialised) return -1;
    undo_head.next = undo_head.prev = &undo_head;
    os_mutex_init(&undo_mutex);  // without a mutex the lock calls fail harmlessly
    undo_initialised = 1;
    atexit(undo_shutdown);
    os_set_ctrl_handler(undo_on_ctrl);
    return 0;
}

int undo_active(void) {
    return undo_initialised;
}

int undo_add(undo_action_fn action, const void *key, int kind) {
    if (!undo_initialised || !action) return -1;
    undo_entry *e = (undo_entry *)malloc(sizeof *e);
    if (!e) return -1;
    e->action = action;
    if (key_take(e, key, kind) != 0) {
        free(e);
        return -1;
    }
    os_mutex_lock(undo_mutex);
    if (!undo_initialised) {  // the exit-time run has already happened
        os_mutex_unlock(undo_mutex);
        key_release(e);
        free(e);
        return -1;
    }
    e->next = undo_head.next;
    e->prev = &undo_head;
    undo_head.next->prev = e;
    undo_head.next = e;
    os_mutex_unlock(undo_mutex);
    return 0;
}

int undo_has(undo_action_fn action, const void *key) {
    if (!undo_initialised) return 0;
    os_mutex_lock(undo_mutex);
    int found = find_entry(action, key) != nullptr;
    os_mutex_unlock(undo_mutex);
    return found;
}

void undo_remove(undo_action_fn action, const void *key) {
    if (!undo_initialised) return;
    os_mutex_lock(undo_mutex);
    if (!undo_initialised) {
        os_mutex_unlock(undo_mutex);
        return;
    }
    undo_entry *e = find_entry(action, key);
    if (e) {
        key_release(e);
        unlink_entry(e);
        free(e);
    }
    os_mutex_unlock(undo_mutex);
    if (!e) {
        // Unbalanced close or delete: a caller bug that must not go unseen.
        // The location text is fixed, the same on every platform, so that
        // harnesses can match the line.
        fprintf(stderr, "BUG in %s:%d\n", "src\\lib\\lib_undo", 107);
        exit(254);
    }
}

void undo_run_all(void) {
    if (!undo_initialised) return;
    os_mutex_lock(undo_mutex);
    while (undo_head.next != &undo_head) {
        undo_entry *e = undo_head.next;
        e->action(e->key);
        key_release(e);
        unlink_entry(e);
        free(e);
    }
    os_mutex_unlock(undo_mutex);
}
