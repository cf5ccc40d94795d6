// Line grammar of the system-call tracer's output: "name(arg, arg, ...) = result".
#include "io/io_scenario.h"

#include <cstdlib>
#include <cstring>

static const uint64_t ALL_ONES = ~0ull;

// Skips leading blanks and checks that the line begins with `call`; returns
// the text after the name, or null.
static const char *strace_call(const char *line, const char *call) {
    if (!line || !call) return nullptr;
    while (*line == ' ' || *line == '\t') line++;
    size_t n = strlen(call);
    if (strncmp(line, call, n) != 0) return nullptr;
    return line + n;
}

int io_strace_ret(const char *line, const char *call, uint64_t *out) {
    if (!strace_call(line, call)) return -1;
    const char *eq = strrchr(line, '=');
    if (!eq || eq[1] != ' ') return -1;
    uint64_t v = strtoull(eq + 2, nullptr, 0);
    if (out) *out = v;
    return v == ALL_ONES ? -1 : 0;
}

int io_strace_args(const char *line, const char *call, const IoStraceArg *wanted) {
    const char *p = strace_call(line, call);
    if (!p) return -1;
    if (!wanted || !wanted->dest) return 0;
    p = strchr(p, '(');
    if (!p) return -1;
    p++;
    for (int idx = 0;; idx++) {
        while (*p == ' ' || *p == '\t') p++;
        const char *arg = p;
        bool quoted = false;
        for (; *p; p++) {
            if (*p == '"' && (p == arg || p[-1] != '\\'))
                quoted = !quoted;
            else if (!quoted && (*p == ',' || *p == ')'))
                break;
        }
        if (idx == wanted->index) {
            uint64_t v = strtoull(arg, nullptr, 0);
            *wanted->dest = v;
            if (v == ALL_ONES) return -1;
            wanted++;
            if (!wanted->dest) return 0;
        }
        if (*p != ',') return -1;  // ")" or end of line before every wanted argument was read
        p++;
    }
}
