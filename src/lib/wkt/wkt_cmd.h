// Commands sent over the Halcyon tools channel: the host's time, the host's
// nanosecond counter, notes for the host, and the -o command words.
#pragma once

#include <cstdint>

#include "compiler/compiler.h"
#include "time/truetime.h"

// Direct command numbers (EBX of a WKT_CALL_COMMAND hypercall) and their EDX.
enum : uint32_t {
    WKT_CMD_NOTE = 7u,
    WKT_CMD_NOTE_EDX = 10u,
    WKT_CMD_TIME_COUNTER = 25u,
    WKT_CMD_TIME_COUNTER_EDX = 2u,
};

enum {
    WKT_TIME_REQUEST_SIZE = 16,
    WKT_TIME_REPLY_SIZE = 28,
    WKT_NOTE_SIZE = 256,  // note buffer; at most 255 characters reach the host
};

// The host's UTC calendar time into sample->sec and sample->usec (millisecond
// resolution). 0, -1 when the channel cannot be opened, or the failing result
// of the transaction.
int wkt_gettime(TimeSample *sample);

// The host's nanosecond counter; 0, or -1 when the call faults or no host
// answered.
int wkt_read_time_counter(uint64_t *value);

// Formats a line and hands it to the host in a Halcyon guest (dropped on every
// other kind). Returns the formatter's result.
int host_note(const char *format, ...) DP_PRINTF(1, 2);

// Command words of the -o option.
struct WktCommand {
    const char *text;
    int value;
};
extern const WktCommand wkt_commands[];  // ended by a row with a null text

// The command value of a -o text, 0 for a null text, -1 for a word not in
// the table (the option parser reports it).
int wkt_command_lookup(const char *text);

// Seconds since 1970-01-01 of a UTC calendar time (year, month 1-12, day 1-31,
// hour, minute, second); fields outside their ranges carry over.
int64_t wkt_utc_seconds(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                        int32_t second);
