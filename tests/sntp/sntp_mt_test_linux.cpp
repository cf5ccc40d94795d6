// SNTP exchanges over loopback: a real chronyd on 127.0.0.1:123, and small
// responders of the test's own on 127.0.0.2.. for servers that never answer
// or answer late.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch.h"
#include "time/sntp.h"
#include "time/truetime.h"

extern char **environ;

namespace {

const int64_t NTP_UNIX_OFFSET = 2208988800LL;  // seconds from 1900 to 1970

int count_open_fds() {
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.') n++;
    closedir(d);
    return n;
}

// A UDP server on addr:123 that answers only the requests of the
// `answer_from`-th distinct client socket and later ones (0: never answers).
// It records every datagram it receives.
struct Responder {
    int fd = -1;
    std::atomic<bool> stop{false};
    std::thread th;
    int answer_from = 0;
    uint32_t tx_secs = 0, tx_frac = 0;
    // Written by the responder thread, read after join().
    std::vector<std::string> datagrams;
    std::set<uint16_t> ports;
    int answered = 0;

    bool start(const char *addr, int answer_from_attempt, uint32_t secs, uint32_t frac) {
        answer_from = answer_from_attempt;
        tx_secs = secs;
        tx_frac = frac;
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(123);
        inet_pton(AF_INET, addr, &a.sin_addr);
        if (bind(fd, (sockaddr *)&a, sizeof a) != 0) return false;
        th = std::thread([this] { run(); });
        return true;
    }

    void run() {
        // Runs until told to stop and nothing is left queued: every datagram
        // the client sent before the stop is counted.
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) {
                if (stop.load()) break;
                continue;
            }
            unsigned char buf[512];
            sockaddr_in from{};
            socklen_t fl = sizeof from;
            ssize_t n = recvfrom(fd, buf, sizeof buf, 0, (sockaddr *)&from, &fl);
            if (n < 0) continue;
            datagrams.emplace_back((const char *)buf, (size_t)n);
            ports.insert(ntohs(from.sin_port));
            if (answer_from == 0 || (int)ports.size() < answer_from) continue;
            unsigned char reply[48] = {0x1C};  // version 3, mode 4 (server)
            uint32_t s = htonl(tx_secs), f = htonl(tx_frac);
            memcpy(reply + 40, &s, 4);
            memcpy(reply + 44, &f, 4);
            sendto(fd, reply, sizeof reply, 0, (sockaddr *)&from, fl);
            answered++;
        }
    }

    void finish() {
        stop = true;
        if (th.joinable()) th.join();
        if (fd >= 0) close(fd);
        fd = -1;
    }
    ~Responder() { finish(); }
};

struct Call {
    int rc;
    std::string err;
    double seconds;
    TimeSample t;
};

Call call_sntp(const char *host, uint32_t timeout_ms) {
    Call c;
    c.t = TimeSample{7, 8, 9, 10};
    testing::internal::CaptureStderr();
    auto t0 = std::chrono::steady_clock::now();
    c.rc = sntp_gettime(&c.t, host, timeout_ms);
    c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    c.err = testing::internal::GetCapturedStderr();
    return c;
}

TEST(SntpResponder, NeverAnsweringServerTimesOutAfterElevenAttempts) {
    Responder r;
    ASSERT_TRUE(r.start("127.0.0.2", 0, 0, 0));
    int fds_before = count_open_fds();
    Call c = call_sntp("127.0.0.2", 0);  // 0 selects the default of 2100 ms
    int fds_after = count_open_fds();
    r.finish();

    EXPECT_EQ(c.rc, -1);
    EXPECT_EQ(c.err, "sntp: timeout! (4094 msec)\n");
    EXPECT_EQ(c.t.sec, 7) << "a failed call leaves the sample alone";
    EXPECT_EQ(c.t.usec, 8);
    EXPECT_GE(c.seconds, 4.0);
    EXPECT_LT(c.seconds, 6.0);
    EXPECT_EQ(fds_after, fds_before) << "sockets of the attempts must be closed";

    // Eleven sockets, three identical 48-byte version-3 client requests each.
    EXPECT_EQ(r.ports.size(), 11u);
    ASSERT_EQ(r.datagrams.size(), 33u);
    std::string expect(48, '\0');
    expect[0] = 0x1B;
    for (const std::string &d : r.datagrams) EXPECT_EQ(d, expect);
}

TEST(SntpResponder, TimeoutEqualToAnAccumulatedWaitStillTimesOut) {
    Responder r;
    ASSERT_TRUE(r.start("127.0.0.3", 0, 0, 0));
    Call c = call_sntp("127.0.0.3", 6);  // attempts wait 2 and 4 ms
    r.finish();
    EXPECT_EQ(c.rc, -1);
    EXPECT_EQ(c.err, "sntp: timeout! (6 msec)\n");
    EXPECT_EQ(r.ports.size(), 2u);
    EXPECT_EQ(r.datagrams.size(), 6u);
}

// The responder ignores the first ten attempts (2 + 4 + ... + 1024 = 2046 ms
// of waiting) and answers the eleventh.
TEST(SntpResponder, LateAnswerIsUsedWithAWarning) {
    Responder r;
    ASSERT_TRUE(r.start("127.0.0.4", 11, 0xE0000001u, 0x80000000u));
    Call c = call_sntp("127.0.0.4", 0);  // default 2100 ms allows the 11th attempt
    r.finish();
    EXPECT_EQ(c.rc, 0) << c.err;
    EXPECT_EQ(c.err, "sntp: SNTP timeout (2.0 s) > 2 sec scores may be incorrect\n");
    EXPECT_EQ(c.t.sec, (int32_t)0xE0000001u);
    EXPECT_EQ(c.t.usec, 500000);
    EXPECT_EQ(c.t.local_sec, 9) << "only sec and usec are the client's";
    EXPECT_EQ(c.t.local_usec, 10);
    EXPECT_EQ(r.ports.size(), 11u);
    EXPECT_GE(c.seconds, 2.0);
    EXPECT_LT(c.seconds, 3.5);
}

TEST(SntpResponder, TimeoutBelowTheEleventhAttemptMissesTheLateAnswer) {
    Responder r;
    ASSERT_TRUE(r.start("127.0.0.5", 11, 0xE0000001u, 0));
    Call c = call_sntp("127.0.0.5", 2046);
    r.finish();
    EXPECT_EQ(c.rc, -1);
    EXPECT_EQ(c.err, "sntp: timeout! (2046 msec)\n");
    EXPECT_EQ(r.ports.size(), 10u);
    EXPECT_EQ(r.answered, 0);
}

TEST(SntpResponder, FirstAttemptAnswerHasNoWarning) {
    Responder r;
    ASSERT_TRUE(r.start("127.0.0.6", 1, 0xE0000002u, 0xFFFFFFFFu));
    Call c = call_sntp("127.0.0.6", 0);
    r.finish();
    EXPECT_EQ(c.rc, 0);
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(c.t.sec, (int32_t)0xE0000002u);
    EXPECT_EQ(c.t.usec, 999999);
    // The first attempt waits only 2 ms; on a loaded machine the responder
    // thread may miss it and answer the next one, still far below the warning.
    EXPECT_GE(r.ports.size(), 1u);
    EXPECT_LE(r.ports.size(), 4u);
    EXPECT_LT(c.seconds, 0.5);
}

// A real NTP server: chronyd serving its local clock on 127.0.0.1:123.
class SntpChrony : public testing::Test {
   protected:
    static char dir[64];
    static pid_t pid;

    static void SetUpTestSuite() {
        std::string made = make_scratch_dir();
        ASSERT_FALSE(made.empty());
        ASSERT_LT(made.size(), sizeof dir);
        strcpy(dir, made.c_str());
        std::string conf = std::string(dir) + "/chrony.conf";
        FILE *f = fopen(conf.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fprintf(f,
                "local stratum 8\n"
                "allow 127.0.0.0/8\n"
                "bindaddress 127.0.0.1\n"
                "port 123\n"
                "cmdport 0\n"
                "bindcmdaddress %s/chronyd.sock\n"
                "pidfile %s/chronyd.pid\n"
                "driftfile %s/drift\n",
                dir, dir, dir);
        fclose(f);
        std::string log = std::string(dir) + "/chronyd.log";
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        const char *argv[] = {"chronyd", "-f", conf.c_str(), "-x", "-d", "-u", "root", nullptr};
        int rc = posix_spawnp(&pid, "chronyd", &fa, nullptr, (char **)argv, environ);
        posix_spawn_file_actions_destroy(&fa);
        ASSERT_EQ(rc, 0) << "chronyd could not be started (package chrony)";
    }

    static void TearDownTestSuite() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int st = 0;
            waitpid(pid, &st, 0);
            pid = -1;
        }
        std::string cmd = std::string("rm -rf ") + dir;
        if (dir[0]) (void)system(cmd.c_str());
    }

    // chronyd needs a moment before it listens: ask until it answers.
    static bool wait_ready() {
        for (int i = 0; i < 50; i++) {
            TimeSample t{};
            testing::internal::CaptureStderr();
            int rc = sntp_gettime(&t, "127.0.0.1", 50);
            testing::internal::GetCapturedStderr();
            if (rc == 0) return true;
            usleep(100000);
        }
        return false;
    }
};
char SntpChrony::dir[64];
pid_t SntpChrony::pid = -1;

TEST_F(SntpChrony, TwoSamplesDifferByTheTimeBetweenThem) {
    ASSERT_TRUE(wait_ready()) << "chronyd did not answer on 127.0.0.1:123";

    Call a = call_sntp("127.0.0.1", 0);
    auto t0 = std::chrono::steady_clock::now();
    time_t wall = time(nullptr);
    usleep(1500000);
    Call b = call_sntp("127.0.0.1", 0);
    auto t1 = std::chrono::steady_clock::now();

    ASSERT_EQ(a.rc, 0) << a.err;
    ASSERT_EQ(b.rc, 0) << b.err;
    EXPECT_EQ(a.err, "");
    EXPECT_EQ(b.err, "");

    // The seconds keep the NTP epoch of 1900: today they read as negative.
    int64_t ntp_secs = (int64_t)(uint32_t)a.t.sec;
    EXPECT_LT(a.t.sec, 0);
    EXPECT_NEAR((double)(ntp_secs - NTP_UNIX_OFFSET), (double)wall, 2.0);
    EXPECT_GE(a.t.usec, 0);
    EXPECT_LT(a.t.usec, 1000000);

    // The difference modulo 2^32, as the true-time service takes it.
    int64_t diff_us =
        (int64_t)(int32_t)((uint32_t)b.t.sec - (uint32_t)a.t.sec) * 1000000 + (b.t.usec - a.t.usec);
    int64_t between_us = std::chrono::duration_cast<std::chrono::microseconds>(t1 - t0).count();
    // The second call's own duration (one loopback round trip) is inside between_us.
    EXPECT_NEAR((double)diff_us, (double)between_us, 30000.0);
    EXPECT_GT(diff_us, 1500000);
}

// The true-time service with an SNTP host: true time from the server, the
// local clock beside it, and elapsed times of both timelines.
TEST_F(SntpChrony, TrueTimeServiceTakesItsTimeFromTheServer) {
    ASSERT_TRUE(wait_ready()) << "chronyd did not answer on 127.0.0.1:123";
    TimeSample start{};
    ASSERT_EQ(tt_gettime(&start, "127.0.0.1", 0), 0);
    EXPECT_NEAR((double)((int64_t)(uint32_t)start.sec - NTP_UNIX_OFFSET), (double)time(nullptr),
                2.0);
    EXPECT_NE(start.local_sec, start.sec) << "the local clock is not the calendar's";
    usleep(700000);
    int64_t true_us = 0, local_us = 0;
    ASSERT_EQ(tt_elapsed_us(&start, "127.0.0.1", 0, &true_us, &local_us), 0);
    EXPECT_GE(true_us, 700000);
    EXPECT_NEAR((double)true_us, (double)local_us, 20000.0);

    // A server that cannot be reached fails the sample, and the elapsed call
    // leaves its outputs alone.
    int64_t keep = -7;
    testing::internal::CaptureStderr();
    EXPECT_EQ(tt_elapsed_us(&start, "no-such-host.invalid", 0, &keep, nullptr), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(keep, -7);
}

}  // namespace
