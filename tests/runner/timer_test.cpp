// Deadline timers with a controlled alarm: arming, the alarm table, polling
// with given times, refusal of the system timer.
#include <gtest/gtest.h>

#include <vector>

#include "harness/timer.h"
#include "time/truetime.h"

static std::vector<uint32_t> alarm_delays;
static int refuse_alarm;

static int fake_alarm(uint32_t seconds, void (*)(void *)) {
    if (refuse_alarm) return -1;
    alarm_delays.push_back(seconds);
    return 0;
}

class DeadlineTest : public testing::Test {
   protected:
    void SetUp() override { reset(); }
    void TearDown() override {
        reset();
        deadline_alarm_start = saved;
    }
    void reset() {
        for (auto &slot : deadline_table) {
            if (slot != nullptr) slot->state.store(DEADLINE_IDLE);
            slot = nullptr;
        }
        armed_count.store(0);
        alarm_state.store(ALARM_NONE);
        phase_deadline.state.store(DEADLINE_IDLE);
        alarm_delays.clear();
        refuse_alarm = 0;
        deadline_alarm_start = fake_alarm;
    }
    static TimeSample at(int32_t sec, int32_t usec) {
        TimeSample s{};
        s.sec = sec;
        s.usec = usec;
        return s;
    }
    AlarmStartFn saved = deadline_alarm_start;
};

TEST_F(DeadlineTest, ZeroSecondsExpiresAtOnceWithoutAlarm) {
    Deadline d{};
    EXPECT_EQ(deadline_arm(&d, 0), 0);
    EXPECT_EQ(d.state.load(), DEADLINE_EXPIRED);
    EXPECT_EQ(armed_count.load(), 0);
    EXPECT_TRUE(alarm_delays.empty());
    EXPECT_EQ(alarm_state.load(), ALARM_NONE);
}

TEST_F(DeadlineTest, ArmedTwiceNegativeAndSeventeenthAreRefused) {
    Deadline d[DEADLINE_SLOTS + 1]{};
    EXPECT_EQ(deadline_arm(&d[0], -1), -1);
    EXPECT_EQ(d[0].state.load(), DEADLINE_IDLE);
    for (int i = 0; i < DEADLINE_SLOTS; ++i) ASSERT_EQ(deadline_arm(&d[i], 100 + i), 0) << i;
    EXPECT_EQ(armed_count.load(), DEADLINE_SLOTS);
    EXPECT_EQ(deadline_arm(&d[0], 5), -1);               // already armed
    EXPECT_EQ(deadline_arm(&d[DEADLINE_SLOTS], 5), -1);  // table full
    EXPECT_EQ(d[DEADLINE_SLOTS].state.load(), DEADLINE_IDLE);
    EXPECT_EQ(alarm_state.load(), ALARM_PENDING);
}

TEST_F(DeadlineTest, AlarmIsForTheEarliestDeadline) {
    Deadline late{}, early{};
    ASSERT_EQ(deadline_arm(&late, 30), 0);
    ASSERT_EQ(deadline_arm(&early, 3), 0);
    ASSERT_EQ(alarm_delays.size(), 2u);
    EXPECT_EQ(alarm_delays[0], 30u);
    EXPECT_EQ(alarm_delays[1], 3u);
}

TEST_F(DeadlineTest, PollExpiresOnlyWhatIsDueAndRearmsForTheRest) {
    Deadline a{}, b{};
    a.state.store(DEADLINE_ARMED);
    a.due_sec = 100;
    a.due_usec = 500000;
    b.state.store(DEADLINE_ARMED);
    b.due_sec = 110;
    b.due_usec = 0;
    deadline_table[0] = &a;
    deadline_table[3] = &b;
    armed_count.store(2);

    // No alarm fired: nothing happens.
    TimeSample now = at(200, 0);
    EXPECT_EQ(deadline_poll(&now), 0);
    EXPECT_EQ(a.state.load(), DEADLINE_ARMED);

    // Alarm fired a little early (true time runs slow): re-armed for the
    // remaining 0.2 s, rounded up to a whole second.
    on_alarm();
    now = at(100, 300000);
    EXPECT_EQ(deadline_poll(&now), 0);
    EXPECT_EQ(a.state.load(), DEADLINE_ARMED);
    ASSERT_EQ(alarm_delays.size(), 1u);
    EXPECT_EQ(alarm_delays.back(), 1u);
    EXPECT_EQ(alarm_state.load(), ALARM_PENDING);

    // Due exactly at its microsecond: a expires, b stays and is re-armed.
    on_alarm();
    now = at(100, 500000);
    EXPECT_EQ(deadline_poll(&now), 0);
    EXPECT_EQ(a.state.load(), DEADLINE_EXPIRED);
    EXPECT_EQ(deadline_table[0], nullptr);
    EXPECT_EQ(b.state.load(), DEADLINE_ARMED);
    EXPECT_EQ(armed_count.load(), 1);
    EXPECT_EQ(alarm_delays.back(), 10u);  // 9.5 s left, rounded up

    on_alarm();
    now = at(111, 0);
    EXPECT_EQ(deadline_poll(&now), 0);
    EXPECT_EQ(b.state.load(), DEADLINE_EXPIRED);
    EXPECT_EQ(armed_count.load(), 0);
    EXPECT_EQ(alarm_state.load(), ALARM_NONE);
}

TEST_F(DeadlineTest, PollWhileAnotherPollerWorksReturnsAtOnce) {
    Deadline a{};
    a.state.store(DEADLINE_ARMED);
    a.due_sec = 1;
    deadline_table[0] = &a;
    armed_count.store(1);
    alarm_state.store(ALARM_PROCESSING);
    TimeSample now = at(50, 0);
    EXPECT_EQ(deadline_poll(&now), 0);
    EXPECT_EQ(a.state.load(), DEADLINE_ARMED);
    EXPECT_EQ(alarm_state.load(), ALARM_PROCESSING);
}

TEST_F(DeadlineTest, PhaseDeadlineRunsUntilTheAlarm) {
    ASSERT_EQ(deadline_start(1000), 0);
    EXPECT_EQ(deadline_running(), 1);
    EXPECT_EQ(deadline_alarm_lost(), 0);
    // Arming again while armed is refused and changes nothing.
    EXPECT_EQ(deadline_start(1), -1);
    EXPECT_EQ(deadline_running(), 1);
    // An alarm long before the due time only re-arms.
    on_alarm();
    EXPECT_EQ(deadline_running(), 1);
    EXPECT_EQ(alarm_delays.size(), 2u);
    EXPECT_GE(alarm_delays.back(), 999u);
    // Pretend the time has come: the phase deadline expires at the next poll.
    phase_deadline.due_sec -= 2000;
    on_alarm();
    EXPECT_EQ(deadline_running(), 0);
    EXPECT_EQ(phase_deadline.state.load(), DEADLINE_EXPIRED);
    // An expired deadline can be armed again.
    EXPECT_EQ(deadline_start(1000), 0);
    EXPECT_EQ(deadline_running(), 1);
}

TEST_F(DeadlineTest, RefusedAlarmIsSeenAndTheDeadlineCanBeCancelled) {
    refuse_alarm = 1;
    EXPECT_EQ(deadline_start(5), -1);
    EXPECT_EQ(phase_deadline.state.load(), DEADLINE_ARMED);
    EXPECT_EQ(alarm_state.load(), ALARM_NONE);
    EXPECT_EQ(deadline_alarm_lost(), 1);
    EXPECT_EQ(deadline_cancel(&phase_deadline), 0);
    EXPECT_EQ(armed_count.load(), 0);
    EXPECT_EQ(deadline_running(), 0);
    EXPECT_EQ(deadline_alarm_lost(), 0);
    EXPECT_EQ(deadline_cancel(&phase_deadline), -1);
    refuse_alarm = 0;
    EXPECT_EQ(deadline_start(5), 0);  // the slot was given back
}
