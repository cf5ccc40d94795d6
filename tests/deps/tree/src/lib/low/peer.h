/*
 * Declares both peer functions without including low.h, so the headers form no cycle.
 */
#pragma once
int peer_value(void);
int peer_twice(void);
