// Joining of contiguous requests.
#include "io/io_merge.h"

int io_merge(IoEngine *)
{
    return -12;  // not built yet
}

void io_mark_last(IoEngine *)
{
}
