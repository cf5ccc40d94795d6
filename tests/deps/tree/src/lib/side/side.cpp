#include "side/side.h"

int side_value(void) {
    return 3;
}
