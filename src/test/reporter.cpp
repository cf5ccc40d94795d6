// The table of reporters.
#include "test/reporter.h"

#include <cstring>

// Finds an output format by exact, case-sensitive name in a table of records defined elsewhere.
extern const Reporter text_reporter;
extern const Reporter json_reporter;
extern const Reporter csv_reporter;

int32_t reporter_writes_files = 1;

const Reporter *const reporters[] = {
    &text_reporter,
    &json_reporter,
    &csv_reporter,
    nullptr,
};

const Reporter *reporter_find(const char *name) {
    // The null entry ends the walk, so new rows go before it.
    for (const Reporter *const *r = reporters; *r != nullptr; r++)
        if (std::strcmp((*r)->name, name) == 0) return *r;
    return nullptr;
}
