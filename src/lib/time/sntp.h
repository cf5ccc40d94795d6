// SNTP client: true time from a network time server, and a small routine that
// resolves a service, host and protocol by name and connects a socket.
#pragma once

#include <cstdint>

struct TimeSample;

// A socket as the platform gives it (a descriptor on POSIX, a SOCKET on
// Windows); NET_INVALID_SOCKET when none was created.
typedef intptr_t NetSocket;
#define NET_INVALID_SOCKET ((NetSocket)-1)

#define SNTP_DEFAULT_TIMEOUT_MS 2100u  // used when the caller passes 0
#define SNTP_FIRST_STEP_MS 2u          // first per-attempt wait, doubled each time
#define SNTP_REQUESTS_PER_ATTEMPT 3
#define SNTP_WARN_MS 2000u  // accumulated wait above which results are flagged
#define SNTP_PACKET_SIZE 48

// One SNTP exchange with `host` (name or dotted IPv4 address) at port 123.
// Fills sample->sec (NTP seconds since 1900, unconverted) and sample->usec.
// timeout_ms 0 selects SNTP_DEFAULT_TIMEOUT_MS. Returns 0 or -1; on -1 the
// sample is left as it was.
int sntp_gettime(TimeSample *sample, const char *host, uint32_t timeout_ms);

// Creates an IPv4 socket for `protocol` ("udp"/"UDP" give a datagram socket,
// anything else a stream socket) and connects it to host:service. The socket
// is stored through `sock` also when connecting fails. A non-zero
// timeout_flag is refused. Returns 0 or -1.
int net_connect(NetSocket *sock, const char *host, const char *service, const char *protocol,
                int timeout_flag);
int net_connect_udp(NetSocket *sock, const char *host, const char *service, int timeout_flag);

// Closes a socket from net_connect; NET_INVALID_SOCKET is ignored.
void net_close(NetSocket sock);

// Converts an SNTP reply's transmit timestamp (bytes 40..47, big-endian) into
// seconds and microseconds: sec unconverted, usec = fraction * 10^6 / 2^32.
void sntp_decode_transmit(const unsigned char reply[SNTP_PACKET_SIZE], int32_t *sec, int32_t *usec);
