/*
 * Doubles what low_value returns, so 2 becomes 4.
 */
#include "io/pat.h"

#include "low/low.h"

int pat_value(void) {
    return low_value() * 2;
}
