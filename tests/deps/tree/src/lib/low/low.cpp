/*
 * Adds one to peer_value, giving 2; peer.cpp calls back into low_value.
 */
#include "low/low.h"

#include "low/peer.h"

int low_value(void) {
    return peer_value() + 1;
}
