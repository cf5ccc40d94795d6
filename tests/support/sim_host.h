// A simulated Halcyon host and VMware backdoor for the tests, installed behind
// the same function pointers as the real instructions.
//
// The Halcyon side answers the probe, runs the time-query transaction with
// chunked requests and replies (SEND_MORE, RECV_MORE), cancel, negative
// results, and the direct commands 7 (notes) and 25 (time counter). Every
// answer can be altered by `tamper` to test the guest's guards.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "time/truetime.h"
#include "wkt/wkt.h"

struct SimHost {
    // Probe answer.
    bool present = true;  // false: registers come back unchanged
    uint32_t ack = WKT_HOST_ACK;
    uint32_t version = WKT_CHANNEL_VERSION;
    uint32_t max_exch = 4096;
    uint32_t probe_edx = 0;  // non-zero spoils the acknowledgement

    // The transaction.
    std::vector<uint8_t> reply;  // what the host answers once the request is in
    uint32_t recv_chunk = 0;     // largest reply chunk per answer; 0: the exchange size
    int32_t fail_result = 0;     // negative: fail the operation ...
    int fail_on_call = 0;        // ... on this I/O call of every operation (1 = start)
    int32_t io_id = 7;
    // Alters the answer registers of I/O call `call` of an operation (1 = start).
    std::function<void(int call, cpuRegs *answer)> tamper;

    // Direct commands.
    bool counter_answers = true;
    uint64_t counter = 0;

    // What the host saw.
    std::vector<uint8_t> request;
    std::vector<uint32_t> send_chunks;  // request bytes of each start/continue
    std::vector<uint32_t> recv_chunks;  // reply bytes handed out by each answer
    std::vector<uint32_t> exch_sizes;   // EDX of each start/continue
    int probes = 0, starts = 0, continues = 0, cancels = 0, io_calls = 0;
    int counter_reads = 0;
    std::vector<std::string> notes;
    std::string guest_error;  // first breach of the guest's side, if any

    // Internal.
    uint32_t reply_offset = 0;
    bool receiving = false;
    uint32_t request_total_ = 0;
    int op_call_ = 0;
};

extern SimHost sim;

// Resets `sim` to its defaults and puts it behind wktHypercallFn.
void sim_install(void);
// Puts the real instruction back.
void sim_remove(void);
// The time query's 28-byte reply of seven little-endian words.
void sim_set_time_reply(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                        int32_t second, int32_t millisecond);
// The simulated host itself (what sim_install puts behind wktHypercallFn).
void sim_hypercall(cpuRegs *regs);

// A simulated VMware backdoor.
struct SimVmw {
    bool present = true;
    uint32_t sec = 0, usec = 0;
    bool pmc_works = true;
    uint64_t pmc_value = 0;
    int version_calls = 0, time_calls = 0, pmc_calls = 0;
    uint32_t last_pmc_index = 0;
};

extern SimVmw sim_vmw;

void sim_vmw_install(void);
void sim_vmw_remove(void);

// Restores every real instruction and forgets the environment kind and the
// true-time flag; for test fixtures' set-up and tear-down.
void sim_reset_all(void);
