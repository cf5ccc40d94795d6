/*
 * Returns a constant 1 and doubles low_value; peer_value must not call low_value, or the two would
 * recurse endlessly.
 */
#include "low/peer.h"

#include "low/low.h"

int peer_value(void) {
    return 1;
}
int peer_twice(void) {
    return 2 * low_value();
}
