// Deadline timers. Due times live on the true-time clock; a one-shot system
// timer only flips alarm_state, and whichever worker polls first does the
// expiry work. No harness thread waits for the alarm.
#pragma once

#include <atomic>
#include <cstdint>

struct TimeSample;

enum {
    DEADLINE_IDLE = 0,  // never armed
    DEADLINE_ARMED = 1,
    DEADLINE_EXPIRED = 2,
};

enum {
    ALARM_NONE = 0,  // no alarm pending
    ALARM_PENDING = 1,
    ALARM_FIRED = 2,
    ALARM_PROCESSING = 3,  // one poller is expiring deadlines
};

struct Deadline {
    std::atomic<int32_t> state;  // DEADLINE_*; read by every worker
    int32_t due_sec;             // due time on the true-time clock
    int32_t due_usec;
};

enum { DEADLINE_SLOTS = 16 };

extern Deadline phase_deadline;
extern Deadline *deadline_table[DEADLINE_SLOTS];
extern std::atomic<int32_t> armed_count;
extern std::atomic<int32_t> alarm_state;

// The one-shot alarm: calls the callback once, on a thread that is not a
// worker, after the given whole seconds. 0 when armed, -1 when refused.
// Defaults to the platform's one-shot timer; tests may replace it.
typedef int (*AlarmStartFn)(uint32_t seconds, void (*callback)(void *));
extern AlarmStartFn deadline_alarm_start;

int deadline_arm(Deadline *d, int32_t seconds);
int deadline_start(int32_t seconds);  // arms phase_deadline
int deadline_rearm(const TimeSample *now);
int deadline_poll(const TimeSample *now);  // now may be null
int deadline_running(void);                // 1 while phase_deadline is armed
// Microseconds until phase_deadline is due on the true-time clock (negative
// once past, though its alarm may not have fired yet); 0 when not armed or
// the clock cannot be read.
int64_t deadline_left_us(void);
void on_alarm(void);

// 1 when phase_deadline is armed but no alarm is pending or being handled:
// the system refused the one-shot timer and the deadline would never expire.
int deadline_alarm_lost(void);

// Takes an armed deadline out of the table without expiring it by time (it
// ends up expired). Used when a phase is abandoned. 0, or -1 when not armed.
int deadline_cancel(Deadline *d);
