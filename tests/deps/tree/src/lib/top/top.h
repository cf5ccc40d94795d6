/*
 * Declares a plain int result, so callers need not know IoThing.
 */
#pragma once
int top_value(void);
