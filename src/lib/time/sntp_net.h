// Socket primitives under the SNTP client, one implementation per platform.
#pragma once

#include <cstddef>

#include "time/sntp.h"

// Prepares the socket layer for use by this call; 0 or -1 (with its message).
int net_startup(void);
// Sends one datagram on a connected socket; 0 or -1.
int net_send(NetSocket sock, const void *buf, size_t len);
// Waits at most timeout_ms for one datagram and reads up to len bytes of it.
// Returns the byte count, 0 when nothing arrived in time or the wait was
// interrupted, -1 on another error with the system's error code in *err.
int net_recv_wait(NetSocket sock, void *buf, size_t len, unsigned timeout_ms, int *err);
// Non-zero when the last failure of net_connect was "not a socket": the
// socket could not be created, which the client treats as an unanswered try.
int net_last_error_notsock(void);
