// The result line of a run and the END notes for the host.
#include "harness/result.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "harness/opt.h"
#include "harness/test_params.h"
#include "os/os.h"
#include "sysinfo/pdh.h"
#include "wkt/wkt_cmd.h"

// Size of the scratch buffer for the counter text, which then goes into the line as one item and
// is cut there to the room still left.
enum { RESULT_RU_SIZE = 1024 };

// The text stays terminated and length never passes capacity - 1, so later calls can test for a
// full buffer with one comparison.
void result_append(ResultText *text, const char *format, ...) {
    if (text->buffer == nullptr) {
        text->buffer = (char *)std::calloc(1, RESULT_TEXT_CAPACITY);
        if (text->buffer == nullptr) return;
        text->capacity = RESULT_TEXT_CAPACITY;
        text->length = 0;
    }
    // A full buffer takes nothing more (items are cut at capacity - 1).
    if (text->length >= text->capacity - 1) return;
    // The separator goes in front of every item but the first, so the line neither starts nor ends
    // with a blank after a normal append.
    if (text->length != 0) {
        text->buffer[text->length++] = ' ';
        text->buffer[text->length] = '\0';
        if (text->length >= text->capacity - 1) return;
    }
    size_t room = (size_t)(text->capacity - text->length);
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(text->buffer + text->length, room, format, ap);
    va_end(ap);
    // A failed format may have left partial output; terminating at length hides it.
    if (n < 0) {
        text->buffer[text->length] = '\0';
        return;
    }
    // vsnprintf returns the full length even when it cuts. With length 1001 of 1024, room is 23: a
    // 40-character item adds 22, leaving length at 1023 on the terminator.
    text->length += (size_t)n < room ? n : (int32_t)room - 1;
}

// Works on a text that never allocated, and the emptied text can be appended to again.
void result_free(ResultText *text) {
    std::free(text->buffer);
    text->buffer = nullptr;
    text->capacity = 0;
    text->length = 0;
}

void result_build(ResultText *text, const TestParams *params, const char *unit) {
    int wide = params->counter_groups != 0;
    if (wide) {
        if (params->title != nullptr && params->title[0] != '\0')
            result_append(text, "test: %s; pid: %d;", params->title, (int)os_getpid());
        result_append(text, "terr: %d %%;", params->time_error_pct);
    }
    result_append(text, "time: %.6f sec; rate: { %0.05f } %s;", (double)params->time_sec,
                  (double)params->rate, unit);
    // runner_set_times fills the wall time when workers slept; time_sec then has their average
    // sleep taken out.
    if (params->wall_time_sec != 0.0f)
        result_append(text, "time_wall: %.6f sec; rate_wall: { %0.05f } %s;",
                      (double)params->wall_time_sec, (double)params->wall_rate, unit);
    if (wide) {
        char ru[RESULT_RU_SIZE] = "";
        pdh_format(ru, sizeof(ru), &params->counters_usage, params->time_sec);
        result_append(text, "ru: %s;", ru);
    }
}

void print_result(const TestParams *params, const char *unit) {
    print_result_to(stdout, params, unit);
}

// A failed allocation loses the printed line, but the END notes are still sent because they are
// formatted straight from params.
void print_result_to(FILE *out, const TestParams *params, const char *unit) {
    ResultText text{};
    result_build(&text, params, unit);
    if (text.buffer != nullptr) {
        std::fprintf(out, "%s\n", text.buffer);
        std::fflush(out);
    }
    result_free(&text);
    send_result_notes(params, unit);
}

void send_result_notes(const TestParams *params, const char *unit) {
    // A null title must become an empty string before it reaches %s.
    const char *title = params->title != nullptr ? params->title : "";
    host_note("--- ATOMIC TEST '%s%s' END ---", title, opt_cmdline);
    host_note("--- time: %.6f sec; rate: { %0.05f } %s; ---\n", (double)params->time_sec,
              (double)params->rate, unit);
}
