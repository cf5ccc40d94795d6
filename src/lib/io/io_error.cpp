// Error lines and debug lines of the engine.
#include <cstdarg>
#include <cstdio>

#include "io/io.h"

namespace {

// Turns a failure code and a printf-style detail into one text line and delivers it to the
// configuration's callback, or to a standard stream when none is set. Error calls funnel through
// io_verror, which adds the code's fixed text and any system error before io_error_line delivers
// the result. They hand the code back, so a caller can report and return in one statement. Debug
// lines and notes take a separate route to debug_out or standard output. Lines are built in stack
// buffers of this size, and longer text is cut.
enum { LINE_SIZE = 4096 };

struct ErrorText {
    int code;
    const char *text;
    bool os_error;  // the line carries the OS error
};

// Indexed by code, not searched: the entries must stay in the order of the IO_ERR_* values,
// without gaps.
const ErrorText error_texts[] = {
    {IO_ERR_OPEN, "file open/create error", true},
    {IO_ERR_NOMEM, "memory allocation error", false},
    {IO_ERR_PATTERN, "unsupported file access pattern", false},
    {IO_ERR_WRITE, "file write error", true},
    {IO_ERR_READ, "file read error", true},
    {IO_ERR_SIZE, "getting file size error", true},
    {IO_ERR_EXPAND, "file expansion error", true},
    {IO_ERR_SYNC, "file sync error", true},
    {IO_ERR_TOO_SMALL, "existing file is too small for the test", false},
    {IO_ERR_PARAM, "wrong test parameter", false},
    {IO_ERR_PARSE, "can't parse io requests from scenario file", false},
    {IO_ERR_INTERNAL, "internal error", false},
    {IO_ERR_ZLIB, "zlib error", false},
    {IO_ERR_SEEK, "lseek error", true},
    {IO_ERR_NONAME, "file name is not specified", false},
    {IO_ERR_SPECIAL, "file special operation error", true},
    {IO_ERR_ASYNC, "async i/o error", true},
    {IO_ERR_VERIFY, "data verification failed", false},
};

// Codes run downward from IO_ERR_OPEN to IO_ERR_VERIFY, so -1 reads entry 0 and -3 entry 2. Zero
// and codes outside that range give null.
const ErrorText *find_error(int code) {
    if (code > IO_ERR_OPEN || code < IO_ERR_VERIFY) return nullptr;
    return &error_texts[-code - 1];
}

}  // namespace

const char *io_error_name(int code) {
    const ErrorText *e = find_error(code);
    return e ? e->text : "unknown error";
}

// Accepts a null engine, which sends the line to stderr. The callback gets the bare text, without
// thread id or newline, in a stack buffer that ends with this call.
void io_error_line(const IoEngineConfig *engine, const char *format, ...) {
    char line[LINE_SIZE];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    if (engine && engine->error_out) {
        engine->error_out(line);
        return;
    }
    fprintf(stderr, "\ni/o error: thread 0x%llx: %s\n", (unsigned long long)os_gettid(), line);
}

static int io_verror(const IoEngineConfig *engine, int code, int os_code, const char *format,
                     va_list ap) {
    char detail[LINE_SIZE];
    char suffix[OS_STRERROR_SIZE + 64];
    vsnprintf(detail, sizeof detail, format, ap);

    suffix[0] = '\0';
    const ErrorText *e = find_error(code);
    // Both conditions are needed: a parameter error never shows an errno, and io_error passes 0
    // because it has none to show.
    if (e && e->os_error && os_code != 0) {
        char text[OS_STRERROR_SIZE];
        snprintf(suffix, sizeof suffix, " (errno=%d: %s)", os_code, os_strerror(os_code, text));
    }
    // With code -1, detail "a.dat" and OS code 2 the line reads "[-1] file open/create error:
    // a.dat (errno=2: ...)"; an empty detail also drops the colon.
    io_error_line(engine, "[%d] %s%s%s%s", code, io_error_name(code), detail[0] ? ": " : "", detail,
                  suffix);
    // The failure is reported: a fatal path that follows on this thread
    // names no system error for it.
    os_error_reported();
    return code;
}

int io_error(const IoEngineConfig *engine, int code, const char *format, ...) {
    // A null engine or a zero code writes nothing and returns 0, even if the code was an error.
    if (!engine || code == 0) return 0;
    va_list ap;
    va_start(ap, format);
    io_verror(engine, code, 0, format, ap);
    va_end(ap);
    return code;
}

int io_os_error(const IoEngineConfig *engine, int code, int os_code, const char *format, ...) {
    if (!engine || code == 0) return 0;
    va_list ap;
    va_start(ap, format);
    io_verror(engine, code, os_code, format, ap);
    va_end(ap);
    return code;
}

// Formats the caller's text first, so that it can follow the request's details as a single
// argument. The request must not be null, but its file may be.
int io_req_error(const IoEngineConfig *engine, int code, int os_code, const io_req *req,
                 const char *format, ...) {
    if (!engine || code == 0) return 0;
    char text[LINE_SIZE];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    return io_os_error(engine, code, os_code, "file: %s; %s offt: 0x%llx, size 0x%llx %s",
                       req->file ? req->file->path : "",
                       (req->flags & REQ_WRITE) ? "write" : "read", (unsigned long long)req->offset,
                       (unsigned long long)req->size, text);
}

void io_log(const IoEngineConfig *engine, const char *format, ...) {
    // Tested before any formatting, so a quiet run pays only for the call and its arguments.
    if (!engine || engine->verbosity == 0) return;
    char line[LINE_SIZE];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    if (engine->debug_out) {
        engine->debug_out(line);
        return;
    }
    if (engine->shared)
        printf("[iodbg] thread 0x%-8llx:  %s\n", (unsigned long long)os_gettid(), line);
    else
        printf("[iodbg] %s\n", line);
}

// Unlike io_log, ignores verbosity and accepts a null engine.
void io_note(const IoEngineConfig *engine, const char *format, ...) {
    char line[LINE_SIZE];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    if (engine && engine->debug_out)
        engine->debug_out(line);
    else
        printf("%s\n", line);
}
