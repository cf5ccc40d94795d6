// The channel's link and its request/reply transaction.
//
// A transaction is one I/O operation on the host: the guest starts it with
// the first request chunk, continues it with further chunks while the host
// answers SEND_MORE, collects reply chunks while the host answers RECV_MORE,
// and stops on DONE or a negative result. Each chunk goes through the start
// of the exchange buffer, whose address travels in EDI.
//
// Conditions the caller or this library must keep stop the process when
// broken (WKT_ASSERT). Conditions the host must keep end the transaction with
// WKT_IO_E_HOST_PROTOCOL; an operation the host still holds open is
// cancelled first so the host can drop it.
#include <cstring>

#include "wkt/wkt.h"
#include "wkt/wkt_assert.h"

namespace {

uint32_t exchange_address(void *exchBuf) {
    return (uint32_t)(uintptr_t)exchBuf;
}

void hypercall_thunk(void *arg) {
    wktHypercall(static_cast<cpuRegs *>(arg));
}

void wktMemCopy(void *to, const void *from, uint32_t size) {
    WKT_ASSERT(0 != to && 0 != from);
    memcpy(to, from, size);
}

// One hypercall: start an operation with the chunk already in the exchange
// buffer. Returns 0 with the new result in *ioResult, or the host-protocol
// error.
int wktIOStart(ioOpState *ioOpState, void *exchBuf, uint32_t exchBufSize, uint32_t sendBufUsed,
               uint32_t *recvBufUsed, int32_t *ioResult) {
    WKT_ASSERT(0 != ioOpState);
    WKT_ASSERT(0 == ioOpState->recvDataSize);
    WKT_ASSERT(WKT_IO_OPERATION_INVALID_ID == ioOpState->ioId);
    WKT_ASSERT(WKT_IO_RESULT_E_NOT_STARTED == ioOpState->ioResult);
    WKT_ASSERT(0 != exchBuf);
    WKT_ASSERT(0 != exchBufSize);
    WKT_ASSERT(0 != recvBufUsed);
    WKT_ASSERT(sendBufUsed <= exchBufSize);
    WKT_ASSERT(sendBufUsed <= ioOpState->sendDataSize);

    cpuRegs regs = {WKT_CALL_IO_START, ioOpState->sendDataSize,  0, exchBufSize,
                    sendBufUsed,       exchange_address(exchBuf)};
    wktHypercall(&regs);
    uint32_t out_recvBufUsed = regs.edx;
    uint32_t out_recvDataSize = regs.esi;
    int32_t out_ioResult = (int32_t)regs.edi;

    ioOpState->ioId = (int32_t)regs.ebx;
    ioOpState->ioResult = out_ioResult;
    ioOpState->recvDataSize = out_recvDataSize;
    *recvBufUsed = out_recvBufUsed;
    *ioResult = out_ioResult;

    WKT_HOST_CHECK(out_recvBufUsed <= out_recvDataSize);
    WKT_HOST_CHECK(out_recvBufUsed <= exchBufSize);
    // An operation the host keeps going needs an identifier to continue it by.
    WKT_HOST_CHECK(WKT_IO_OPERATION_INVALID_ID != ioOpState->ioId || 0 >= out_ioResult);
    return WKT_IO_OK;
}

// One hypercall: continue an operation, with a further request chunk in the
// exchange buffer or none while collecting the reply.
int wktIOContinue(ioOpState *ioOpState, void *exchBuf, uint32_t exchBufSize, uint32_t sendBufUsed,
                  uint32_t *recvBufUsed, int32_t *ioResult) {
    WKT_ASSERT(0 != ioOpState);
    WKT_ASSERT(WKT_IO_OPERATION_INVALID_ID != ioOpState->ioId);
    WKT_ASSERT(0 <= ioOpState->ioResult);
    WKT_ASSERT(WKT_IO_RESULT_DONE != ioOpState->ioResult);
    WKT_ASSERT(WKT_IO_RESULT_PROCESS_MORE != ioOpState->ioResult);
    WKT_ASSERT(0 != exchBuf);
    WKT_ASSERT(0 != exchBufSize);
    WKT_ASSERT(0 != recvBufUsed);
    WKT_ASSERT(sendBufUsed <= exchBufSize);
    WKT_ASSERT(sendBufUsed <= ioOpState->sendDataSize);
    WKT_ASSERT(0 < sendBufUsed || WKT_IO_RESULT_SEND_MORE != ioOpState->ioResult);
    WKT_ASSERT(0 == ioOpState->recvDataSize || WKT_IO_RESULT_SEND_MORE != ioOpState->ioResult);
    WKT_ASSERT(0 == sendBufUsed || WKT_IO_RESULT_RECV_MORE != ioOpState->ioResult);
    WKT_ASSERT(0 < ioOpState->recvDataSize || WKT_IO_RESULT_RECV_MORE != ioOpState->ioResult);

    cpuRegs regs = {WKT_CALL_IO_CONTINUE, (uint32_t)ioOpState->ioId, 0, exchBufSize,
                    sendBufUsed,          exchange_address(exchBuf)};
    wktHypercall(&regs);
    uint32_t out_recvBufUsed = regs.edx;
    uint32_t out_recvDataSize = regs.esi;
    int32_t out_ioResult = (int32_t)regs.edi;

    WKT_HOST_CHECK(ioOpState->recvDataSize == out_recvDataSize ||
                   WKT_IO_RESULT_RECV_MORE != ioOpState->ioResult);
    WKT_HOST_CHECK(ioOpState->recvDataSize == out_recvDataSize ||
                   WKT_IO_RESULT_DONE == out_ioResult || WKT_IO_RESULT_RECV_MORE == out_ioResult);
    WKT_HOST_CHECK(out_recvBufUsed <= out_recvDataSize);
    WKT_HOST_CHECK(out_recvBufUsed <= exchBufSize);

    ioOpState->ioResult = out_ioResult;
    ioOpState->recvDataSize = out_recvDataSize;
    *recvBufUsed = out_recvBufUsed;
    *ioResult = out_ioResult;
    return WKT_IO_OK;
}

// One hypercall: drop an operation the host still holds open.
void wktIOCancel(ioOpState *ioOpState) {
    WKT_ASSERT(0 != ioOpState);
    WKT_ASSERT(WKT_IO_OPERATION_INVALID_ID != ioOpState->ioId);
    WKT_ASSERT(0 <= ioOpState->ioResult);
    WKT_ASSERT(WKT_IO_RESULT_DONE != ioOpState->ioResult);
    WKT_ASSERT(WKT_IO_RESULT_PROCESS_MORE != ioOpState->ioResult);

    cpuRegs regs = {WKT_CALL_IO_CANCEL, (uint32_t)ioOpState->ioId, 0, 0, 0, 0};
    wktHypercall(&regs);
    ioOpState->ioResult = (int32_t)regs.edi;
}

// Cancels the operation when the host is still waiting for a request chunk or
// still handing out reply bytes.
void wktIOAbandon(ioOpState *ioOpState) {
    if (WKT_IO_OPERATION_INVALID_ID != ioOpState->ioId &&
        (WKT_IO_RESULT_SEND_MORE == ioOpState->ioResult ||
         WKT_IO_RESULT_RECV_MORE == ioOpState->ioResult))
        wktIOCancel(ioOpState);
}

// One chunk: request bytes in, reply bytes out. 0, -7, -8 or -9.
int wktIOStep(ioOpState *ioOpState, void *exchBuf, uint32_t exchBufSize, const uint8_t *sendBuf,
              uint32_t sendBufSize, uint8_t *recvBuf, uint32_t recvBufSize, uint32_t *recvBufUsed) {
    WKT_ASSERT(0 != ioOpState);
    WKT_ASSERT(WKT_IO_RESULT_E_NOT_STARTED == ioOpState->ioResult || 0 <= ioOpState->ioResult);
    WKT_ASSERT(WKT_IO_RESULT_DONE != ioOpState->ioResult);
    WKT_ASSERT(WKT_IO_RESULT_PROCESS_MORE != ioOpState->ioResult);
    WKT_ASSERT(sendBufSize <= exchBufSize);
    WKT_ASSERT(recvBufSize <= exchBufSize);
    WKT_ASSERT(sendBufSize <= ioOpState->sendDataSize);

    if (sendBufSize > 0) wktMemCopy(exchBuf, sendBuf, sendBufSize);
    *recvBufUsed = 0;

    uint32_t used = 0;
    int32_t ioResult = 0;
    int rc;
    if (WKT_IO_OPERATION_INVALID_ID == ioOpState->ioId)
        rc = wktIOStart(ioOpState, exchBuf, exchBufSize, sendBufSize, &used, &ioResult);
    else
        rc = wktIOContinue(ioOpState, exchBuf, exchBufSize, sendBufSize, &used, &ioResult);
    if (rc != WKT_IO_OK) return rc;
    WKT_ASSERT(ioResult == ioOpState->ioResult);
    if (ioResult < 0) return WKT_IO_E_HOST_FAILED;

    *recvBufUsed = used;
    if (used > recvBufSize) return WKT_IO_E_TOO_LARGE;
    if (used > 0) wktMemCopy(recvBuf, exchBuf, used);
    return WKT_IO_OK;
}

// The loop-top conditions that are the host's to keep; checked in one place so
// that a failure can abandon the operation.
int wktIOCheckLoopTop(const ioOpState &ioOpState, uint32_t sendOffset, uint32_t sendBufSize,
                      uint32_t recvOffset, uint32_t recvBufSize, uint32_t sizeToSend,
                      uint32_t sizeToRecv) {
    WKT_HOST_CHECK(0 != sizeToSend || 0 != sizeToRecv);
    WKT_HOST_CHECK(sendOffset < sendBufSize || WKT_IO_RESULT_RECV_MORE == ioOpState.ioResult);
    WKT_HOST_CHECK(0 == ioOpState.recvDataSize || 0 == sizeToSend);
    WKT_HOST_CHECK(WKT_IO_RESULT_SEND_MORE != ioOpState.ioResult || 0 < sizeToSend);
    WKT_HOST_CHECK(WKT_IO_RESULT_RECV_MORE != ioOpState.ioResult || 0 < sizeToRecv);
    WKT_HOST_CHECK(WKT_IO_RESULT_RECV_MORE != ioOpState.ioResult || 0 < recvBufSize);
    WKT_HOST_CHECK(0 == recvBufSize || recvOffset < recvBufSize);
    WKT_HOST_CHECK(WKT_IO_RESULT_PROCESS_MORE != ioOpState.ioResult);
    return WKT_IO_OK;
}

int wktIOCheckAfterStep(const ioOpState &ioOpState, uint32_t recvBufUsed, uint32_t exchBufSize) {
    WKT_HOST_CHECK(recvBufUsed <= exchBufSize);
    WKT_HOST_CHECK(0 <= ioOpState.ioResult);
    WKT_HOST_CHECK(recvBufUsed <= ioOpState.recvDataSize);
    WKT_HOST_CHECK(WKT_IO_RESULT_PROCESS_MORE != ioOpState.ioResult);
    // 0, 1 and 2 are the only answers that mean something to this guest.
    WKT_HOST_CHECK(WKT_IO_RESULT_RECV_MORE >= ioOpState.ioResult);
    WKT_HOST_CHECK(WKT_IO_RESULT_SEND_MORE != ioOpState.ioResult ||
                   (0 == ioOpState.recvDataSize && 0 == recvBufUsed));
    WKT_HOST_CHECK(WKT_IO_RESULT_RECV_MORE != ioOpState.ioResult ||
                   (0 != ioOpState.recvDataSize && 0 != recvBufUsed));
    return WKT_IO_OK;
}

int wktIOCheckEnd(uint32_t sendOffset, uint32_t sendBufSize, uint32_t recvOffset,
                  uint32_t recvBufSize) {
    WKT_HOST_CHECK(sendOffset == sendBufSize);
    WKT_HOST_CHECK(recvOffset <= recvBufSize);
    return WKT_IO_OK;
}

// The transaction loop.
int wktIOExchange(void *exchBuf, uint32_t exchBufSize, const void *sendBufArg, uint32_t sendBufSize,
                  void *recvBufArg, uint32_t recvBufSize, uint32_t *recvSize, int32_t *lastResult) {
    const uint8_t *sendBuf = static_cast<const uint8_t *>(sendBufArg);
    uint8_t *recvBuf = static_cast<uint8_t *>(recvBufArg);
    WKT_ASSERT(0 != exchBuf);
    WKT_ASSERT(0 < exchBufSize);
    WKT_ASSERT(0 != sendBuf || 0 == sendBufSize);
    WKT_ASSERT(0 != recvBuf || 0 == recvBufSize);

    if (recvSize != nullptr) *recvSize = 0;
    if (lastResult != nullptr) *lastResult = WKT_IO_E_NO_RESULT;

    ioOpState ioOpState = {WKT_IO_OPERATION_INVALID_ID, sendBufSize, 0,
                           WKT_IO_RESULT_E_NOT_STARTED};
    uint32_t sendOffset = 0;
    uint32_t recvOffset = 0;

    while (WKT_IO_RESULT_DONE != ioOpState.ioResult) {
        uint32_t notSentSz = sendBufSize - sendOffset;
        uint32_t notRecvSz = recvBufSize - recvOffset;
        uint32_t sizeToSend = notSentSz < exchBufSize ? notSentSz : exchBufSize;
        uint32_t sizeToRecv = notRecvSz < exchBufSize ? notRecvSz : exchBufSize;

        WKT_ASSERT(notSentSz <= sendBufSize);
        WKT_ASSERT(notRecvSz <= recvBufSize);
        WKT_ASSERT(sizeToSend <= sendBufSize);
        WKT_ASSERT(sizeToRecv <= recvBufSize);
        WKT_ASSERT(sendOffset <= sendBufSize);
        WKT_ASSERT(0 <= ioOpState.ioResult || WKT_IO_RESULT_E_NOT_STARTED == ioOpState.ioResult);
        WKT_ASSERT(WKT_IO_RESULT_DONE != ioOpState.ioResult);
        WKT_ASSERT(WKT_IO_OPERATION_INVALID_ID != ioOpState.ioId ||
                   WKT_IO_RESULT_E_NOT_STARTED == ioOpState.ioResult);
        if (WKT_IO_RESULT_E_NOT_STARTED == ioOpState.ioResult) {
            // Before the first call these two are the caller's: a transaction
            // sends at least one byte.
            WKT_ASSERT(0 != sizeToSend || 0 != sizeToRecv);
            WKT_ASSERT(sendOffset < sendBufSize || WKT_IO_RESULT_RECV_MORE == ioOpState.ioResult);
        } else if (wktIOCheckLoopTop(ioOpState, sendOffset, sendBufSize, recvOffset, recvBufSize,
                                     sizeToSend, sizeToRecv) != WKT_IO_OK) {
            wktIOAbandon(&ioOpState);
            return WKT_IO_E_HOST_PROTOCOL;
        }

        uint32_t recvBufUsed = 0;
        int rc = wktIOStep(&ioOpState, exchBuf, exchBufSize, sendBuf + sendOffset, sizeToSend,
                           recvBuf == nullptr ? nullptr : recvBuf + recvOffset, sizeToRecv,
                           &recvBufUsed);
        if (rc == WKT_IO_E_HOST_FAILED) {
            if (lastResult != nullptr) *lastResult = ioOpState.ioResult;
            return WKT_IO_E_HOST_FAILED;
        }
        if (rc != WKT_IO_OK) {
            // A reply chunk that does not fit, or a broken answer: the host may
            // still be holding the operation open.
            wktIOAbandon(&ioOpState);
            return rc;
        }

        if (wktIOCheckAfterStep(ioOpState, recvBufUsed, exchBufSize) != WKT_IO_OK) {
            wktIOAbandon(&ioOpState);
            return WKT_IO_E_HOST_PROTOCOL;
        }

        if (recvBufUsed > recvBufSize || ioOpState.recvDataSize > recvBufSize) {
            if (WKT_IO_RESULT_RECV_MORE == ioOpState.ioResult) wktIOCancel(&ioOpState);
            return WKT_IO_E_TOO_LARGE;
        }
        sendOffset += sizeToSend;
        recvOffset += recvBufUsed;
    }

    if (wktIOCheckEnd(sendOffset, sendBufSize, recvOffset, recvBufSize) != WKT_IO_OK)
        return WKT_IO_E_HOST_PROTOCOL;
    if (recvSize != nullptr) *recvSize = recvOffset;
    if (lastResult != nullptr) *lastResult = WKT_IO_OK;
    return WKT_IO_OK;
}

}  // namespace

int wktProbe(wktProbeInfo *info) {
    cpuRegs regs = {WKT_CALL_PROBE, WKT_CALL_PROBE, 0, 0, 0, 0};
    if (wktGuarded(hypercall_thunk, &regs) != 0) return WKT_IO_E_NO_CHANNEL;
    if (regs.eax != WKT_HOST_ACK || regs.edx != 0 || regs.esi != 0 || regs.edi != 0)
        return WKT_IO_E_NO_CHANNEL;
    if (regs.ebx != WKT_CHANNEL_VERSION) return WKT_IO_E_VERSION;
    if (info != nullptr) {
        info->version = regs.ebx;
        info->maxExchSize = regs.ecx;
    }
    return WKT_IO_OK;
}

int wktOpen(wktLink *link) {
    if (link == nullptr) return WKT_IO_E_ARGS;
    link->memBlock.ptr = nullptr;
    link->memBlock.size = 0;
    link->maxExchSize = 0;
    link->lastResult = WKT_IO_E_CLOSED;

    wktProbeInfo info = {0, 0};
    int rc = wktProbe(&info);
    if (rc != WKT_IO_OK) return rc;
    link->maxExchSize = info.maxExchSize;
    link->lastResult = WKT_IO_RESULT_E_NOT_STARTED;
    // A host that offers no exchange space cannot carry a transaction.
    if (link->maxExchSize == 0) {
        wktHostBroke("0 < maxExchSize");
        return WKT_IO_E_HOST_PROTOCOL;
    }
    rc = wktMemBlockAlloc(&link->memBlock, link->maxExchSize);
    if (rc == WKT_IO_OK) link->lastResult = WKT_IO_OK;
    return rc;
}

int wktClose(wktLink *link) {
    if (link == nullptr || link->memBlock.ptr == nullptr || link->memBlock.size == 0)
        return WKT_IO_E_ARGS;
    wktMemBlockFree(&link->memBlock);
    link->lastResult = WKT_IO_E_CLOSED;
    return WKT_IO_OK;
}

int wktCall(wktLink *link, const void *sendBuf, uint32_t sendBufSize, void *recvBuf,
            uint32_t recvBufSize, uint32_t *recvSize) {
    if (link == nullptr || (sendBuf == nullptr && sendBufSize != 0) ||
        (recvBuf == nullptr && recvBufSize != 0))
        return WKT_IO_E_ARGS;
    uint32_t exchBufSize =
        link->memBlock.size < link->maxExchSize ? link->memBlock.size : link->maxExchSize;
    return wktIOExchange(link->memBlock.ptr, exchBufSize, sendBuf, sendBufSize, recvBuf,
                         recvBufSize, recvSize, &link->lastResult);
}

int wktGetLastResult(const wktLink *link) {
    if (link == nullptr) return WKT_IO_E_NULL_LINK;
    return link->lastResult;
}
