/*
 * Holds one int, kept apart from the function that fills it.
 */
#pragma once
struct IoThing {
    int value;
};
