// Request lines of the debug output and the eTrace lines.
#include <cstdio>

#include "io/io.h"

// Formats one request as text, either as a debug line or as a trace line with the time since the
// first traced event and the gap since the previous one. The printing functions read the clock and
// write to stdout, while the _at forms take the time and the buffer from their caller. Start and
// end lines share etrace_t0 and etrace_last, so a gap runs from whichever line came before. Reads
// and writes keep separate sequence records, so interleaving them does not break either sequence.
void io_req_line(char *out, uint32_t out_size, const io_req *req, int ok, int timed,
                 int64_t start_us, int64_t duration_us) {
    int n = snprintf(out, out_size, "%s %5lld KB   %7llx @ %9llx fd %d %s",
                     io_action_label(req->action), (long long)(req->size >> 10),
                     (unsigned long long)req->size, (unsigned long long)req->offset,
                     req->file ? io_fd(req->file->handle) : -1, ok ? "OK" : "ERR");
    // n is the length the text wanted, so n at or above out_size means it was cut and leaves no
    // room for the times.
    if (timed && n >= 0 && (uint32_t)n < out_size)
        snprintf(out + n, out_size - n, " %12lld + %6lld us", (long long)start_us,
                 (long long)duration_us);
}

void io_etrace_req_at(IoEngine *e, const io_req *req, int64_t now_us, char *out,
                      uint32_t out_size) {
    // 0 means no start yet. With calls at 5000000 and 6500000, r is 0 and then 1500000, printed as
    // 1.500000.
    if (e->etrace_t0 == 0) e->etrace_t0 = now_us;
    int64_t r = now_us - e->etrace_t0;
    bool write = (req->flags & REQ_WRITE) != 0;
    int n = snprintf(out, out_size,
                     "%lld.%06lld + %7lld - app                          %s [0] @ 0x%llx 0x%llx "
                     "bytes ",
                     (long long)(r / 1000000), (long long)(r % 1000000),
                     (long long)(r - e->etrace_last), write ? "Write" : "Read ",
                     (unsigned long long)req->offset, (unsigned long long)req->size);
    e->etrace_last = r;

    IoEtraceSeq *seq = write ? &e->etrace_write : &e->etrace_read;
    // After a failed or cut first half the tail is written from the start of the buffer, which
    // keeps out_size - n from wrapping.
    if (n < 0 || (uint32_t)n >= out_size) n = 0;
    if (req->offset == seq->next_offset) {
        seq->count++;
        snprintf(out + n, out_size - n, "(SEQ #%d)\n", seq->count);
    } else {
        seq->count = 0;
        snprintf(out + n, out_size - n, "(RND)\n");
    }
    seq->next_offset = req->offset + req->size;
}

void io_etrace_end_at(IoEngine *e, const io_req *req, int64_t now_us, char *out,
                      uint32_t out_size) {
    if (e->etrace_t0 == 0) e->etrace_t0 = now_us;
    int64_t r = now_us - e->etrace_t0;
    snprintf(out, out_size, "%lld.%06lld + %7lld - app                          %s\n",
             (long long)(r / 1000000), (long long)(r % 1000000), (long long)(r - e->etrace_last),
             (req->flags & REQ_WRITE) ? "WriteEnd" : "ReadEnd");
    e->etrace_last = r;
}

static int now_us(int64_t *us) {
    os_timeval tv;
    if (os_gettimeofday(&tv) != 0) return -1;
    *us = (int64_t)tv.tv_sec * 1000000 + tv.tv_usec;
    return 0;
}

void io_etrace_req(IoEngine *e, io_req *req) {
    int64_t t;
    if (now_us(&t) != 0) return;
    char line[4096];
    io_etrace_req_at(e, req, t, line, sizeof line);
    fputs(line, stdout);
}

void io_etrace_end(IoEngine *e, io_req *req) {
    int64_t t;
    if (now_us(&t) != 0) return;
    char line[4096];
    io_etrace_end_at(e, req, t, line, sizeof line);
    fputs(line, stdout);
}
