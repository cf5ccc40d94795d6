/*
 * Adds 3 to low_value, so the result is 5.
 */
#include "side/side.h"

#include "low/low.h"

int side_value(void) {
    return low_value() + 3;
}
