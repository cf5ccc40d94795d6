// Command words of the -o option.
#include <cstring>

#include "wkt/wkt_cmd.h"

const WktCommand wkt_commands[] = {
    {"INVLD_NPT", 1},
    {nullptr, 0},
};

int wkt_command_lookup(const char *text) {
    if (text == nullptr) return 0;
    // The null-text row ends the scan, so it must stay last; words must match exactly, including
    // case.
    for (const WktCommand *row = wkt_commands; row->text != nullptr; ++row)
        if (strcmp(row->text, text) == 0) return row->value;
    return -1;
}
