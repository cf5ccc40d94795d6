/*
 * Declares side_value; callers do not pull in low.h through it.
 */
#pragma once
int side_value(void);
