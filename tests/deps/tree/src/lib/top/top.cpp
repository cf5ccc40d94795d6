/*
 * Unwraps the int from io_thing, passing on its 6 unchanged.
 */
#include "top/top.h"

#include "io/io.h"

int top_value(void) {
    return io_thing().value;
}
