// Guest side of the Halcyon tools channel.
//
// A link is an open channel with a page-locked exchange buffer whose size the
// host dictates; wktCall() runs one request/reply transaction over it, moving
// the request to the host and the reply back in chunks no larger than the
// exchange buffer. Everything is built on wktHypercall(), one register call
// that the hypervisor intercepts.
//
// The library keeps no process-wide state and takes no locks: a link belongs
// to one thread at a time.
#pragma once

#include <cstdint>

// Register block of one hypercall, in this order.
struct cpuRegs {
    uint32_t eax, ebx, ecx, edx, esi, edi;
};

// Call codes (EAX).
enum : uint32_t {
    WKT_CALL_PROBE = 0x05F9E652u,  // also placed in EBX
    WKT_CALL_IO_START = 0x05F9E653u,
    WKT_CALL_IO_CONTINUE = 0x05F9E654u,
    WKT_CALL_IO_CANCEL = 0x05F9E655u,
    WKT_CALL_COMMAND = 0x07B6AF8Eu,  // direct command, number in EBX
};

// The host's acknowledgement of the probe (EAX) and the channel version (EBX).
enum : uint32_t {
    WKT_HOST_ACK = 0x4B57A11Cu,
    WKT_CHANNEL_VERSION = 2u,
};

// Operation results (the host's answer in EDI); any other negative value means
// the host failed the operation.
enum : int32_t {
    WKT_IO_RESULT_DONE = 0,
    WKT_IO_RESULT_SEND_MORE = 1,
    WKT_IO_RESULT_RECV_MORE = 2,
    WKT_IO_RESULT_PROCESS_MORE = 3,  // never acceptable as an answer to this guest
    WKT_IO_RESULT_E_NOT_STARTED = -777,
};

enum : int32_t { WKT_IO_OPERATION_INVALID_ID = -1 };

// Library results.
enum : int32_t {
    WKT_IO_OK = 0,
    WKT_IO_E_ARGS = -1,           // null link or inconsistent buffer arguments
    WKT_IO_E_ALLOC = -2,          // exchange memory not allocated
    WKT_IO_E_LOCK = -3,           // exchange memory not locked
    WKT_IO_E_UNLOCK = -4,         // exchange memory not unlocked
    WKT_IO_E_NO_CHANNEL = -5,     // probe faulted or was not acknowledged
    WKT_IO_E_VERSION = -6,        // host speaks another channel version
    WKT_IO_E_TOO_LARGE = -7,      // reply does not fit the receive buffer
    WKT_IO_E_HOST_FAILED = -8,    // host ended the operation with a negative result
    WKT_IO_E_HOST_PROTOCOL = -9,  // host broke the channel protocol; operation abandoned
    WKT_IO_E_NO_RESULT = -10,     // initial last result of a transaction
    WKT_IO_E_CLOSED = -11,        // last result of a closed link
    WKT_IO_E_NULL_LINK = -666,    // last result asked of a null link
};

// Exchange memory of a link: below 4 GiB (its address travels in a 32-bit
// register), locked, a whole number of pages.
struct memBlock {
    void *ptr;
    uint32_t size;
};

// One open channel, owned by its user.
struct link {
    struct memBlock memBlock;
    uint32_t maxExchSize;  // largest exchange the host accepts
    int32_t lastResult;    // -11 closed, -777 opening, 0 open/ok, -10 or host result
};
// Alias usable where <unistd.h>'s link() is also in scope.
typedef struct link wktLink;

// Guest view of one I/O operation.
struct ioOpState {
    int32_t ioId;           // WKT_IO_OPERATION_INVALID_ID before start
    uint32_t sendDataSize;  // total request bytes
    uint32_t recvDataSize;  // total reply bytes announced; 0 until there is a reply
    int32_t ioResult;       // last host result, WKT_IO_RESULT_E_NOT_STARTED before start
};

struct wktProbeInfo {
    uint32_t version;
    uint32_t maxExchSize;
};

// 0, -5 or -6; on 0 fills `info` when it is not null.
int wktProbe(wktProbeInfo *info);
// Probe, then allocate and lock the exchange memory: 0, -1, -2, -3, -5 or -6.
// A link whose open failed must not be closed.
int wktOpen(wktLink *link);
// Releases the exchange memory and marks the link closed: 0, or -1.
int wktClose(wktLink *link);
// One transaction: 0, -1, -7, -8 or -9; the transaction's last result stays in
// link->lastResult.
int wktCall(wktLink *link, const void *sendBuf, uint32_t sendBufSize, void *recvBuf,
            uint32_t recvBufSize, uint32_t *recvSize);
// link->lastResult, or -666 for a null link.
int wktGetLastResult(const wktLink *link);

// The raw register call: loads the six registers, executes the intercepted
// instruction and stores the six registers back. Not guarded.
void wktHypercall(cpuRegs *regs);

// The instruction behind wktHypercall(); tests put a simulated host here.
extern void (*wktHypercallFn)(cpuRegs *regs);
// The real instruction (rdpmc); faults outside a Halcyon guest.
void wktHypercallRaw(cpuRegs *regs);

// Runs fn(arg) with processor faults (SIGSEGV, SIGILL, SIGBUS) caught: returns
// 0 when fn returned, -1 when it faulted. The process never ends from such a
// fault. Safe on any thread; no system call on the way in or out.
int wktGuarded(void (*fn)(void *arg), void *arg);

// Exchange memory and page rounding.
uint32_t wktGetSysPageSize(void);
uint32_t wktPagedSize(uint32_t size);
int wktMemBlockAlloc(struct memBlock *block, uint32_t size);
int wktMemBlockFree(struct memBlock *block);
