// The fault guard and the host calls from several threads at once.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <thread>
#include <vector>

#include "sysinfo/sysinfo.h"
#include "time/truetime.h"
#include "support/sim_host.h"
#include "wkt/wkt.h"
#include "wkt/wkt_cmd.h"

namespace {

// Every thread runs the real faulting instructions under its own guard; no
// fault may end the process or land on another thread's jump buffer.
TEST(GuardThreads, RealFaultsOnManyThreads) {
    sim_reset_all();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&wrong] {
            sigset_t before, after;
            pthread_sigmask(SIG_BLOCK, nullptr, &before);
            for (int i = 0; i < 200; ++i) {
                uint64_t value = 0;
                if (wktProbe(nullptr) != WKT_IO_E_NO_CHANNEL) ++wrong;
                if (wkt_read_time_counter(&value) != -1) ++wrong;
                if (vmw_get_version() != -1) ++wrong;
            }
            // A caught fault leaves the thread's signal mask as it was.
            pthread_sigmask(SIG_BLOCK, nullptr, &after);
            for (int sig : {SIGSEGV, SIGILL, SIGBUS, SIGINT, SIGTERM})
                if (sigismember(&before, sig) != sigismember(&after, sig)) ++wrong;
        });
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Workers and the runner take samples at the same time while the kind is
// being decided by the first of them.
TEST(GuardThreads, ConcurrentSamples) {
    sim_reset_all();
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&failures] {
            for (int i = 0; i < 500; ++i) {
                TimeSample start;
                int64_t true_us = -1, local_us = -1;
                uint64_t us = 0;
                if (tt_gettime(&start, nullptr, 0) != 0 ||
                    tt_elapsed_us(&start, nullptr, 0, &true_us, &local_us) != 0 ||
                    tt_gettime_us(&us, 0) != 0 || true_us < 0 || local_us < 0)
                    ++failures;
            }
        });
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(env_kind(0), ENV_PHYSICAL);
    sim_reset_all();
}

}  // namespace
