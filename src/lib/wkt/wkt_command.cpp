// Command words of the -o option.
#include <cstring>

#include "harness/fatal.h"
#include "harness/opt.h"
#include "wkt/wkt_cmd.h"

const WktCommand wkt_commands[] = {
    {"INVLD_NPT", 1},
    {nullptr, 0},
};

int wkt_command_lookup(void) {
    const char *text = opt_wkt_command;
    if (text == nullptr)
        return 0;
    for (const WktCommand *row = wkt_commands; row->text != nullptr; ++row)
        if (strcmp(row->text, text) == 0)
            return row->value;
    fatal_hook("unknown WKT command: %s\n", text);
    return 0;
}
