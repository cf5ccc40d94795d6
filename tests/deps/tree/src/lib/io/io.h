/*
 * Declares the function that returns an IoThing by value, including its full type.
 */
#pragma once
#include "io/io_types.h"
IoThing io_thing(void);
