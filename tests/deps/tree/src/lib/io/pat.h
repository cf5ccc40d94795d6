/*
 * Declares pat_value without including anything, so including it adds no further dependency.
 */
#pragma once
int pat_value(void);
