// Scenario loader: builds an engine's request list from a recorded trace.
#include "io/io_scenario.h"

uint64_t io_scenario_parse(IoEngine *, io_req *, const char *)
{
    return 0;
}

int io_scenario_load(IoEngine *, const char *, const char *, int)
{
    return -12;  // not built yet: reported as an internal error
}

void io_scenario_free(IoEngine *)
{
}
