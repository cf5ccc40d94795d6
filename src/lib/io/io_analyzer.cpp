// Request-stream analyzer.
#include "io/io_merge.h"

void io_analyze_init(IoEngine *)
{
}

void io_analyze_start(IoEngine *, io_req *)
{
}

void io_analyze_end(IoEngine *, io_req *)
{
}

void io_analyze_print(IoEngine *, void (*)(const char *))
{
}

void io_analyze_free(IoEngine *)
{
}
