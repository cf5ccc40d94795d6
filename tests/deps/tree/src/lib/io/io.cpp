/*
 * Adds the values of pat and low: 4 + 2 gives 6.
 */
#include "io/io.h"

#include "io/pat.h"
#include "low/low.h"

IoThing io_thing(void) {
    return IoThing{pat_value() + low_value()};
}
