/*
 * Declares low_value alone; its use of peer stays in the source file.
 */
#pragma once
int low_value(void);
