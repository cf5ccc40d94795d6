// Deadline timers of time-based phases.
//
// A deadline is stamped on the true-time clock. Arming it starts a one-shot
// system timer for the earliest armed deadline; the timer's callback only
// marks the alarm as fired. The first worker that polls afterwards takes the
// expiry work (one compare-and-swap admits one poller at a time), expires the
// deadlines that are due and re-arms the alarm for those that are not.
#include "harness/timer.h"

#include <cstdint>

#include "os/os.h"
#include "time/truetime.h"

Deadline phase_deadline;
Deadline *deadline_table[DEADLINE_SLOTS];
std::atomic<int32_t> armed_count;
std::atomic<int32_t> alarm_state;

static void alarm_thunk(void *) {
    on_alarm();
}

static int platform_alarm(uint32_t seconds, void (*callback)(void *)) {
    return os_timer_once(seconds, callback);
}

AlarmStartFn deadline_alarm_start = platform_alarm;

// Microseconds from now until d is due (negative when past).
static int64_t remaining_us(const Deadline *d, const TimeSample *now) {
    return ((int64_t)d->due_sec - now->sec) * 1000000 + ((int64_t)d->due_usec - now->usec);
}

// Starts the alarm for the earliest armed deadline that still has time left;
// without one no alarm is pending.
static int arm_earliest(const TimeSample *now) {
    const Deadline *best = nullptr;
    int64_t best_left = 0;
    if (armed_count.load() > 0) {
        for (int i = 0; i < DEADLINE_SLOTS; ++i) {
            const Deadline *d = deadline_table[i];
            if (d == nullptr || d->state.load() != DEADLINE_ARMED) continue;
            int64_t left = remaining_us(d, now);
            if (left <= 0) continue;
            // among equal due times the later slot wins
            if (best == nullptr || d->due_sec < best->due_sec ||
                (d->due_sec == best->due_sec && d->due_usec <= best->due_usec)) {
                best = d;
                best_left = left;
            }
        }
    }
    if (best == nullptr) {
        alarm_state.store(ALARM_NONE);
        return 0;
    }
    uint32_t delay = (uint32_t)((best_left + 999999) / 1000000);
    alarm_state.store(ALARM_PENDING);
    if (deadline_alarm_start(delay, alarm_thunk) == 0) return 0;
    alarm_state.store(ALARM_NONE);
    return -1;
}

int deadline_arm(Deadline *d, int32_t seconds) {
    if (d->state.load() == DEADLINE_ARMED || seconds < 0) return -1;
    if (seconds == 0) {
        d->state.store(DEADLINE_EXPIRED);
        return 0;
    }
    int slot = 0;
    while (slot < DEADLINE_SLOTS && deadline_table[slot] != nullptr) ++slot;
    if (slot == DEADLINE_SLOTS) return -1;
    TimeSample now{};
    if (tt_gettime(&now, nullptr, 0) != 0) return -1;
    // Saturated: a deadline beyond the clock's range is never due.
    int64_t due = (int64_t)now.sec + seconds;
    d->due_sec = due > INT32_MAX ? INT32_MAX : (int32_t)due;
    d->due_usec = now.usec;
    d->state.store(DEADLINE_ARMED);
    deadline_table[slot] = d;
    armed_count.fetch_add(1);
    return deadline_rearm(&now);
}

int deadline_start(int32_t seconds) {
    return deadline_arm(&phase_deadline, seconds);
}

int deadline_rearm(const TimeSample *now) {
    return arm_earliest(now);
}

void on_alarm(void) {
    // An exchange rather than a plain store: it carries the ordering of the
    // poller that armed the alarm on to the poller that takes the expiry.
    alarm_state.exchange(ALARM_FIRED);
}

int deadline_poll(const TimeSample *now) {
    // Workers poll before every request: a plain load keeps the common case
    // (no alarm) from bouncing the cache line between them.
    if (alarm_state.load() != ALARM_FIRED) return 0;
    int32_t expected = ALARM_FIRED;
    if (!alarm_state.compare_exchange_strong(expected, ALARM_PROCESSING)) return 0;
    TimeSample local{};
    if (now == nullptr) {
        if (tt_gettime(&local, nullptr, 0) != 0) {
            alarm_state.store(ALARM_FIRED);  // a later poll tries again
            return -1;
        }
        now = &local;
    }
    if (armed_count.load() > 0) {
        for (int i = 0; i < DEADLINE_SLOTS; ++i) {
            Deadline *d = deadline_table[i];
            if (d == nullptr || d->state.load() != DEADLINE_ARMED) continue;
            if (d->due_sec < now->sec || (d->due_sec == now->sec && d->due_usec <= now->usec)) {
                d->state.store(DEADLINE_EXPIRED);
                armed_count.fetch_sub(1);
                deadline_table[i] = nullptr;
            }
        }
    }
    if (armed_count.load() > 0) return arm_earliest(now);
    alarm_state.store(ALARM_NONE);
    return 0;
}

int deadline_running(void) {
    deadline_poll(nullptr);
    return phase_deadline.state.load() == DEADLINE_ARMED ? 1 : 0;
}

int64_t deadline_left_us(void) {
    TimeSample now{};
    if (phase_deadline.state.load() != DEADLINE_ARMED || tt_gettime(&now, nullptr, 0) != 0) return 0;
    return remaining_us(&phase_deadline, &now);
}

int deadline_alarm_lost(void) {
    return phase_deadline.state.load() == DEADLINE_ARMED && alarm_state.load() == ALARM_NONE;
}

int deadline_cancel(Deadline *d) {
    if (d->state.load() != DEADLINE_ARMED) return -1;
    for (int i = 0; i < DEADLINE_SLOTS; ++i) {
        if (deadline_table[i] == d) {
            deadline_table[i] = nullptr;
            armed_count.fetch_sub(1);
        }
    }
    d->state.store(DEADLINE_EXPIRED);
    return 0;
}
