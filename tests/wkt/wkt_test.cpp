// The channel library against the simulated host, and against the real
// instructions of this machine (which has no such host).
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

#include "sysinfo/sysinfo.h"
#include "support/sim_host.h"
#include "wkt/wkt.h"
#include "wkt/wkt_cmd.h"

namespace {

// Fixture for tests against the simulated host. Each test starts from a reset, freshly installed
// simulation that answers a time query with the last millisecond-stamped second of 29 February
// 2024. TearDown fails the test if the simulation noted an error made by the guest side, so a test
// can fail there although its own checks passed.
class Channel : public ::testing::Test {
   protected:
    void SetUp() override {
        sim_reset_all();
        sim_install();
        sim_set_time_reply(2024, 2, 29, 23, 59, 59, 999);
    }
    void TearDown() override {
        EXPECT_EQ(sim.guest_error, "");
        sim_reset_all();
    }
};

// The exact request wkt_gettime is expected to send: TimeQueryAnsweredInOneStep compares the bytes
// the host received with it. Other tests pass it to wktCall by hand.
const uint8_t kRequest[16] = {16, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
// One second before 1 March, which is 19783 days after the epoch: 19783 * 86400 - 1.
const int32_t kLeap = 1709251199;  // 2024-02-29 23:59:59 UTC

// Nothing is installed here, so the real instructions run. A failed read must leave the caller's
// output alone, hence the recognisable starting values 12345 and {1, 2, 3, 4}. When the open
// fails, wkt_gettime returns a plain -1 and puts the link's code (-5, no channel) only in its
// message.
TEST(ChannelReal, ProbesAndCounterAnswerNotThereWithoutEndingTheProcess) {
    sim_reset_all();
    EXPECT_EQ(wktProbe(nullptr), WKT_IO_E_NO_CHANNEL);
    wktLink link;
    EXPECT_EQ(wktOpen(&link), WKT_IO_E_NO_CHANNEL);
    uint64_t value = 12345;
    EXPECT_EQ(wkt_read_time_counter(&value), -1);
    EXPECT_EQ(value, 12345u);
    TimeSample sample = {1, 2, 3, 4};
    testing::internal::CaptureStderr();
    EXPECT_EQ(wkt_gettime(&sample), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "wktOpen failed with err -5\n");
    EXPECT_EQ(sample.sec, 1);
}

// Body of the death test below; it issues the hypercall without going through wktProbe, so no
// guard is armed on this thread.
void unguarded_hypercall(void) {
    cpuRegs regs = {WKT_CALL_PROBE, WKT_CALL_PROBE, 0, 0, 0, 0};
    wktHypercallRaw(&regs);
    raise(SIGSEGV);  // where user-mode rdpmc is allowed the instruction does not fault
}

// The probe comes first so that the library's handlers are in place when the unguarded fault
// arrives. They must let a fault they were not armed for kill the process instead of swallowing
// it. The empty pattern accepts any stderr output.
TEST(ChannelReal, FaultOnAThreadThatArmedNoGuardStillEndsTheProcess) {
    EXPECT_EQ(wktProbe(nullptr), WKT_IO_E_NO_CHANNEL);  // handlers are installed now
    EXPECT_DEATH(unguarded_hypercall(), "");
}

// Rounding up 0xFFFFFFFF would give 0x100000000, one bit too wide, so the function reports 0
// rather than a wrapped size.
TEST(ChannelReal, PagedSizeRoundsToWholePages) {
    uint32_t page = wktGetSysPageSize();
    ASSERT_GT(page, 0u);
    EXPECT_EQ(wktPagedSize(1), page);
    EXPECT_EQ(wktPagedSize(page), page);
    EXPECT_EQ(wktPagedSize(page + 1), 2 * page);
    EXPECT_EQ(wktPagedSize(0xFFFFFFFFu), 0u);  // does not fit 32 bits
}

TEST(ChannelReal, NullLinks) {
    EXPECT_EQ(wktGetLastResult(nullptr), WKT_IO_E_NULL_LINK);
    EXPECT_EQ(wktOpen(nullptr), WKT_IO_E_ARGS);
    EXPECT_EQ(wktClose(nullptr), WKT_IO_E_ARGS);
    EXPECT_EQ(wktCall(nullptr, kRequest, 16, nullptr, 0, nullptr), WKT_IO_E_ARGS);
}

// The acknowledgement and a zero EDX decide whether there is a channel at all; only then does the
// version count, and it must be exactly 2. wktOpen has to pass on the same code as wktProbe.
TEST_F(Channel, ProbeAnswers) {
    struct Case {
        const char *name;
        uint32_t ack, version, edx;
        int expect;
    } cases[] = {
        {"version 2", WKT_HOST_ACK, 2, 0, 0},
        {"version 1", WKT_HOST_ACK, 1, 0, WKT_IO_E_VERSION},
        {"version 3", WKT_HOST_ACK, 3, 0, WKT_IO_E_VERSION},
        {"no acknowledgement", 0x12345678, 2, 0, WKT_IO_E_NO_CHANNEL},
        {"dirty EDX", WKT_HOST_ACK, 2, 1, WKT_IO_E_NO_CHANNEL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim.ack = c.ack;
        sim.version = c.version;
        sim.probe_edx = c.edx;
        // Not a multiple of a page, so a probe that rounded the host's value would be noticed.
        sim.max_exch = 333;
        wktProbeInfo info = {0, 0};
        EXPECT_EQ(wktProbe(&info), c.expect);
        if (c.expect == 0) {
            EXPECT_EQ(info.version, 2u);
            EXPECT_EQ(info.maxExchSize, 333u);
        }
        // Opened in every case, but closed only where the open succeeded.
        wktLink link;
        EXPECT_EQ(wktOpen(&link), c.expect);
        if (c.expect == 0) {
            EXPECT_EQ(wktClose(&link), 0);
        }
    }
}

TEST_F(Channel, OpenLocksPageRoundedMemoryBelow4GiB) {
    sim.max_exch = 100;
    wktLink link;
    ASSERT_EQ(wktOpen(&link), 0);
    EXPECT_EQ(link.maxExchSize, 100u);
    // The two sizes differ on purpose: the block is rounded up to a whole page, while maxExchSize
    // stays at the host's 100 bytes.
    EXPECT_EQ(link.memBlock.size, wktGetSysPageSize());
    // The sum is the address just past the block, so equality is allowed: the last byte then sits
    // at 0xFFFFFFFF.
    EXPECT_LE((uintptr_t)link.memBlock.ptr + link.memBlock.size, 0x100000000ull);
    EXPECT_EQ(wktGetLastResult(&link), 0);
    EXPECT_EQ(wktClose(&link), 0);
    EXPECT_EQ(wktGetLastResult(&link), WKT_IO_E_CLOSED);
    EXPECT_EQ(wktClose(&link), WKT_IO_E_ARGS);  // its memory is gone
}

TEST_F(Channel, HostOfferingNoExchangeSpaceIsRefused) {
    sim.max_exch = 0;
    wktLink link;
    testing::internal::CaptureStderr();
    EXPECT_EQ(wktOpen(&link), WKT_IO_E_HOST_PROTOCOL);
    testing::internal::GetCapturedStderr();
}

TEST_F(Channel, ExchangeSizeBeyondLowMemoryCannotBeAllocated) {
    // The two sizes fail for different reasons. 0xFFFFFFFF cannot be rounded up to a page within
    // 32 bits; 0xF0000000 can, but is 3.75 GiB that would have to fit below 4 GiB.
    for (uint32_t size : {0xFFFFFFFFu, 0xF0000000u}) {
        sim.max_exch = size;
        wktLink link;
        EXPECT_EQ(wktOpen(&link), WKT_IO_E_ALLOC) << size;
        TimeSample sample;
        testing::internal::CaptureStderr();
        EXPECT_EQ(wkt_gettime(&sample), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "wktOpen failed with err -2\n");
    }
}

TEST_F(Channel, TimeQueryAnsweredInOneStep) {
    TimeSample sample = {0, 0, 0, 0};
    EXPECT_EQ(wkt_gettime(&sample), 0);
    EXPECT_EQ(sample.sec, kLeap);
    EXPECT_EQ(sample.usec, 999000);
    // The 16-byte request and the 28-byte reply both fit one 4096-byte exchange, so a single call
    // finishes the transaction and leaves nothing to cancel.
    EXPECT_EQ(sim.io_calls, 1);
    EXPECT_EQ(sim.starts, 1);
    EXPECT_EQ(sim.cancels, 0);
    EXPECT_EQ(sim.request, std::vector<uint8_t>(kRequest, kRequest + 16));
    EXPECT_EQ(sim.exch_sizes[0], 4096u);
}

TEST_F(Channel, TimeQueryInManyChunks) {
    sim.max_exch = 4;  // the buffer is a page, but exchanges stay at the host's size
    wktLink link;
    ASSERT_EQ(wktOpen(&link), 0);
    uint8_t reply[28];
    uint32_t got = 0;
    EXPECT_EQ(wktCall(&link, kRequest, 16, reply, 28, &got), 0);
    EXPECT_EQ(got, 28u);
    EXPECT_EQ(memcmp(reply, sim.reply.data(), 28), 0);
    EXPECT_EQ(wktGetLastResult(&link), 0);
    EXPECT_EQ(sim.request, std::vector<uint8_t>(kRequest, kRequest + 16));
    // Ten calls in all. Four carry the 16 request bytes, and the fourth already brings back the
    // first reply chunk; six more with nothing to send fetch the rest, making 1 + 6 = 7 chunks of
    // 4 for the 28 bytes. The call numbers in the protocol tests below rely on this sequence.
    EXPECT_EQ(sim.send_chunks, (std::vector<uint32_t>{4, 4, 4, 4, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(sim.recv_chunks, (std::vector<uint32_t>{4, 4, 4, 4, 4, 4, 4}));
    EXPECT_EQ(sim.starts, 1);
    wktClose(&link);

    // The same through the time query, with odd chunk sizes.
    sim_install();
    sim_set_time_reply(2024, 2, 29, 23, 59, 59, 999);
    sim.max_exch = 5;
    // The host may hand over less than the exchange allows, 3 bytes instead of 5, and the guest
    // must go by the size it is told.
    sim.recv_chunk = 3;
    TimeSample sample = {0, 0, 0, 0};
    EXPECT_EQ(wkt_gettime(&sample), 0);
    EXPECT_EQ(sample.sec, kLeap);
    EXPECT_EQ(sample.usec, 999000);
    EXPECT_EQ(sim.recv_chunks.size(), 10u);  // 3 x 9 + 1
}

// The caller's buffer holds 28 bytes. A cancel is due only while the host still has the operation
// open: 29 bytes delivered with DONE end it, whereas a 16-byte first chunk of 29 leaves it
// running.
TEST_F(Channel, ReplyOfExactlyTheBufferSucceedsAndOneByteMoreIsRefused) {
    struct Case {
        const char *name;
        uint32_t max_exch, reply_size;
        int expect, cancels;
    } cases[] = {
        {"exact, one step", 4096, 28, 0, 0},
        {"exact, chunked", 10, 28, 0, 0},
        {"one byte more, DONE at once: nothing to cancel", 4096, 29, WKT_IO_E_TOO_LARGE, 0},
        {"one byte more announced with RECV_MORE: cancelled", 16, 29, WKT_IO_E_TOO_LARGE, 1},
        {"first chunk already too large: cancelled", 64, 40, WKT_IO_E_TOO_LARGE, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim_install();
        sim.max_exch = c.max_exch;
        sim.reply.assign(c.reply_size, 0x5A);
        // The case is picked by its name, so renaming it drops this setting. Without it the 40
        // bytes would fit one 64-byte exchange, and the reply would not arrive in pieces.
        if (strstr(c.name, "first chunk"))
            sim.recv_chunk = 29;  // more than the guest can take in one step
        wktLink link;
        ASSERT_EQ(wktOpen(&link), 0);
        uint8_t reply[28];
        EXPECT_EQ(wktCall(&link, kRequest, 16, reply, 28, nullptr), c.expect);
        EXPECT_EQ(sim.cancels, c.cancels);
        // A refused reply leaves no host result to report, which is kept apart from a result of 0.
        EXPECT_EQ(wktGetLastResult(&link), c.expect == 0 ? 0 : WKT_IO_E_NO_RESULT);
        wktClose(&link);
    }

    sim_install();
    sim.reply.assign(29, 1);
    TimeSample sample;
    testing::internal::CaptureStderr();
    // Once the link is open, wkt_gettime returns the code of the failed call itself, not the -1 it
    // uses for a failed open.
    EXPECT_EQ(wkt_gettime(&sample), WKT_IO_E_TOO_LARGE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "wkt_gettime: err = -7\n");
}

TEST_F(Channel, HostFailureKeepsItsLastResult) {
    sim.max_exch = 8;
    sim.fail_result = -1234;
    // With 8-byte exchanges the 16-byte request takes two calls, so the host fails on the second
    // half. It has ended the operation itself, so no cancel follows.
    sim.fail_on_call = 2;  // after the first request chunk
    wktLink link;
    ASSERT_EQ(wktOpen(&link), 0);
    uint8_t reply[28];
    EXPECT_EQ(wktCall(&link, kRequest, 16, reply, 28, nullptr), WKT_IO_E_HOST_FAILED);
    EXPECT_EQ(wktGetLastResult(&link), -1234);
    EXPECT_EQ(sim.cancels, 0);
    wktClose(&link);

    sim_install();
    // This -5 is the host's own value and unrelated to the library's code of the same number. It
    // shows up in the "last" line, which the too-large error above does not print.
    sim.fail_result = -5;
    sim.fail_on_call = 1;
    TimeSample sample;
    testing::internal::CaptureStderr();
    EXPECT_EQ(wkt_gettime(&sample), WKT_IO_E_HOST_FAILED);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "wkt_gettime: err = -8\nwkt_gettime: last = -5\n");
}

// Every way the host can break the protocol ends the transaction with -9,
// cancelling what the host still holds open, and never reads past a buffer.
TEST_F(Channel, HostBreakingTheProtocolEndsTheTransaction) {
    // tamper receives the call's number, counted from 1, and the registers of the host's answer
    // before the guest looks at them. As used here, EDX is the size of this reply chunk, ESI the
    // announced size of the whole reply, EDI the result and EBX the operation id. cancels is 1
    // where the operation is still open and can be named, 0 after DONE, after a result the guest
    // does not accept, or without an id.
    struct Case {
        const char *name;
        uint32_t max_exch;
        std::function<void(int, cpuRegs *)> tamper;
        int cancels;
    } cases[] = {
        {"SEND_MORE with reply bytes", 4,
         [](int call, cpuRegs *r) {
             if (call == 1) {
                 r->edx = 4;
                 r->esi = 4;
             }
         },
         1},
        {"RECV_MORE without reply bytes", 4096,
         [](int, cpuRegs *r) {
             // Such an answer makes no progress; accepting it could keep the guest asking forever.
             r->edx = 0;
             r->esi = 28;
             r->edi = WKT_IO_RESULT_RECV_MORE;
         },
         1},
        {"announced size changes while receiving", 4,
         [](int call, cpuRegs *r) {
             // Call 4 brought the first reply chunk, so call 6 brings the third, when 28 has
             // already been announced.
             if (call == 6) r->esi = 27;
         },
         1},
        {"DONE before the whole request was taken", 4,
         [](int call, cpuRegs *r) {
             // Only 4 of the 16 request bytes have been handed over at this point.
             if (call == 1) r->edi = WKT_IO_RESULT_DONE;
         },
         0},
        {"reply chunk larger than the exchange", 4,
         [](int call, cpuRegs *r) {
             if (call == 5) r->edx = 5;
         },
         1},
        {"reply bytes beyond the announced size", 4096, [](int, cpuRegs *r) { r->esi = 20; }, 0},
        {"PROCESS_MORE", 4,
         [](int call, cpuRegs *r) {
             if (call == 2) r->edi = WKT_IO_RESULT_PROCESS_MORE;
         },
         0},
        {"unknown result 4", 4,
         [](int call, cpuRegs *r) {
             if (call == 2) r->edi = 4;
         },
         0},
        {"no operation id for a running operation", 4,
         [](int call, cpuRegs *r) {
             // Without an id there is nothing a cancel could refer to.
             if (call == 1) r->ebx = (uint32_t)-1;
         },
         0},
        {"SEND_MORE after the whole request", 4096,
         [](int, cpuRegs *r) {
             r->edx = 0;
             r->esi = 0;
             r->edi = WKT_IO_RESULT_SEND_MORE;
         },
         1},
        {"reply announced while request bytes remain", 4,
         [](int call, cpuRegs *r) {
             if (call == 1) {
                 r->edx = 4;
                 r->esi = 28;
                 r->edi = WKT_IO_RESULT_RECV_MORE;
             }
         },
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim_install();
        // An otherwise correct reply, so that the tampered registers are the only thing wrong.
        sim_set_time_reply(2024, 2, 29, 23, 59, 59, 999);
        sim.max_exch = c.max_exch;
        sim.tamper = c.tamper;
        wktLink link;
        ASSERT_EQ(wktOpen(&link), 0);
        uint8_t reply[28];
        // Starts nonzero to show that a failed call sets the received size to 0.
        uint32_t got = 99;
        testing::internal::CaptureStderr();
        EXPECT_EQ(wktCall(&link, kRequest, 16, reply, 28, &got), WKT_IO_E_HOST_PROTOCOL);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("wkt: host broke the channel protocol: "), std::string::npos) << err;
        EXPECT_EQ(got, 0u);
        EXPECT_EQ(wktGetLastResult(&link), WKT_IO_E_NO_RESULT);
        EXPECT_EQ(sim.cancels, c.cancels);
        wktClose(&link);
    }
}

// Both sizes are 0, which wktCall's precondition forbids; either one alone may be 0 as far as that
// condition goes. Runs in the death test's child process.
void empty_transaction(void) {
    wktLink link;
    wktOpen(&link);
    uint8_t reply[4];
    wktCall(&link, kRequest, 0, reply, 0, nullptr);
}

TEST_F(Channel, CallerBreakingAConditionStopsTheProcessWithItsText) {
    EXPECT_DEATH(empty_transaction(),
                 "Assertion failed: 0 != sizeToSend \\|\\| 0 != sizeToRecv, file .*wktIOBase.cpp");
}

TEST_F(Channel, TimeCounter) {
    // The two 32-bit halves differ, so swapping or losing one would show.
    sim.counter = 0x123456789ABCDEF0ull;
    uint64_t value = 0;
    EXPECT_EQ(wkt_read_time_counter(&value), 0);
    EXPECT_EQ(value, 0x123456789ABCDEF0ull);
    sim.counter_answers = false;
    value = 7;
    EXPECT_EQ(wkt_read_time_counter(&value), -1);
    EXPECT_EQ(value, 7u);
}

TEST_F(Channel, NotesReachAHalcyonHostCutAt255Characters) {
    ASSERT_EQ(env_kind(0), ENV_HALCYON_VM);
    // The return value is the full length of the formatted text, as with printf, even where the
    // host gets less: 300 below, although 255 characters arrive.
    EXPECT_EQ(host_note("--- ATOMIC TEST '%s%s' START ---", "diskpulse", " -t 5"), 42);
    std::string long_text(300, 'x');
    // Index 254 is the 255th character, the last one kept, so a cut one too early would lose the
    // 'y'.
    long_text[254] = 'y';
    EXPECT_EQ(host_note("%s", long_text.c_str()), 300);
    ASSERT_EQ(sim.notes.size(), 2u);
    EXPECT_EQ(sim.notes[0], "--- ATOMIC TEST 'diskpulse -t 5' START ---");
    EXPECT_EQ(sim.notes[1], long_text.substr(0, 255));
}

TEST_F(Channel, NotesAreDroppedElsewhere) {
    sim.present = false;  // nobody answers: a physical machine
    // This first query settles the kind while no host answers; it has to come before present is
    // switched back on.
    ASSERT_EQ(env_kind(0), ENV_PHYSICAL);
    sim.present = true;  // even a host appearing later gets nothing: the kind is fixed
    EXPECT_EQ(host_note("--- ATOMIC TEST '%s%s' END ---", "a", "b"), 28);
    EXPECT_TRUE(sim.notes.empty());
}

// Besides leap days, the cases cover a value one past the signed 32-bit maximum, a negative result
// just before the epoch, and a month beyond 12.
TEST(Calendar, UtcSeconds) {
    struct Case {
        int32_t y, mo, d, h, mi, s;
        int64_t expect;
    } cases[] = {
        {1970, 1, 1, 0, 0, 0, 0},
        {2024, 2, 29, 23, 59, 59, kLeap},
        {2024, 3, 1, 0, 0, 0, kLeap + 1},
        {2000, 2, 29, 12, 0, 0, 951825600},
        {2038, 1, 19, 3, 14, 8, 2147483648ll},
        {1969, 12, 31, 23, 59, 59, -1},
        {2023, 13, 1, 0, 0, 0, 1704067200},  // month 13 carries into 2024
    };
    for (const Case &c : cases)
        EXPECT_EQ(wkt_utc_seconds(c.y, c.mo, c.d, c.h, c.mi, c.s), c.expect)
            << c.y << "-" << c.mo << "-" << c.d;
}

}  // namespace

namespace {

// The parser's side (the message and status 2 for an unknown word) is
// tested with the option parser.
TEST(Command, LookupOfTheOptionText) {
    // No option text gives 0 and an unknown word -1, so callers can tell an absent option from a
    // wrong one.
    EXPECT_EQ(wkt_command_lookup(nullptr), 0);
    EXPECT_EQ(wkt_command_lookup("INVLD_NPT"), 1);
    EXPECT_EQ(wkt_command_lookup("invld_npt"), -1);  // words are case-sensitive
}

}  // namespace
