// The interface declares the setter that tests and platform files use.
#pragma once
void os_set_errno(int code);
int os_status_code(int status);
