// Winsock for the SNTP client and the connection routine.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "time/sntp.h"
#include "time/sntp_net.h"

// Implements the client's socket calls on Winsock. net_startup has to come first, because Winsock
// calls fail until the library is started; net_connect then resolves the names, creates the socket
// and connects it, and the send, wait and close calls use the handle it stored. The per-thread
// flag is cleared on entry to net_connect and set when connect reports WSAENOTSOCK, which
// net_last_error_notsock passes to the retry loop.
static thread_local int net_notsock;

// atexit takes a plain function; WSACleanup is WINAPI.
static void net_cleanup(void) {
    WSACleanup();
}

// Every successful start-up gets its own clean-up at exit, which keeps
// Winsock's count of users balanced.
int net_startup(void) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 0), &data) != 0) {
        fprintf(stderr, "WSAStartup failed\n");
        return -1;
    }
    if (atexit(net_cleanup) != 0) {
        fprintf(stderr, "atexit(WSACleanup) failed\n");
        return -1;
    }
    return 0;
}

int net_connect(NetSocket *sock, const char *host, const char *service, const char *protocol,
                int timeout_flag) {
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    net_notsock = 0;
    if (!sock || !host || !service || !protocol) {
        WSASetLastError(WSAEINVAL);
        return -1;
    }

    struct servent *sent = getservbyname(service, protocol);
    if (sent) {
        addr.sin_port = (u_short)sent->s_port;  // already in network order
    } else {
        addr.sin_port = htons((u_short)atoi(service));
        // atoi gives 0 for text that does not start with a number, so an unknown service name ends
        // here.
        if (addr.sin_port == 0) {
            fprintf(stderr, "can't get \"%s\" service entry\n", service);
            return -1;
        }
    }

    struct addrinfo hints, *res = nullptr;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    if (getaddrinfo(host, nullptr, &hints, &res) == 0 && res) {
        addr.sin_addr = ((struct sockaddr_in *)res->ai_addr)->sin_addr;
        freeaddrinfo(res);
    } else {
        unsigned long a = inet_addr(host);
        if (a == INADDR_NONE) {
            fprintf(stderr, "can't get \"%s\" host entry\n", host);
            return -1;
        }
        addr.sin_addr.s_addr = a;
    }

    // Winsock's protocol database matches names in any letter case.
    struct protoent *pent = getprotobyname(protocol);
    if (!pent) {
        fprintf(stderr, "can't get \"%s\" protocol entry\n", protocol);
        return -1;
    }

    int type =
        (strcmp(protocol, "udp") == 0 || strcmp(protocol, "UDP") == 0) ? SOCK_DGRAM : SOCK_STREAM;
    SOCKET s = socket(AF_INET, type, pent->p_proto);
    *sock = s == INVALID_SOCKET ? NET_INVALID_SOCKET : (NetSocket)s;

    // From here on a failure leaves the stored socket with the caller, which has to close it.
    if (timeout_flag) {
        fprintf(stderr, "connect with timeout is not implemented yet\n");
        return -1;
    }
    if (connect(s, (struct sockaddr *)&addr, sizeof addr) != 0) {
        // The error is read at once and set again after printing, since the output may itself
        // change the thread's last error.
        int e = WSAGetLastError();
        if (e == WSAENOTSOCK) {
            // An invalid socket: "not a socket", silently.
            net_notsock = 1;
            return -1;
        }
        fprintf(stderr, "can't connect to %s.%s port: %d\n", host, service, ntohs(addr.sin_port));
        WSASetLastError(e);
        return -1;
    }
    return 0;
}

void net_close(NetSocket sock) {
    if (sock != NET_INVALID_SOCKET) closesocket((SOCKET)sock);
}

int net_send(NetSocket sock, const void *buf, size_t len) {
    int n = send((SOCKET)sock, (const char *)buf, (int)len, 0);
    // Anything but the full length counts as failure, SOCKET_ERROR included.
    return n == (int)len ? 0 : -1;
}

int net_recv_wait(NetSocket sock, void *buf, size_t len, unsigned timeout_ms, int *err) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET((SOCKET)sock, &readable);
    struct timeval tv;
    // select takes seconds and microseconds apart: a step of 2048 ms becomes 2 s and 48000 us.
    tv.tv_sec = (long)(timeout_ms / 1000);
    tv.tv_usec = (long)(timeout_ms % 1000) * 1000;
    // Winsock ignores the first argument, which on POSIX would be the highest descriptor plus one.
    int r = select(0, &readable, nullptr, nullptr, &tv);
    if (r == 0) return 0;
    if (r == SOCKET_ERROR) {
        int e = WSAGetLastError();
        if (e == WSAEINTR) return 0;
        *err = e;
        return -1;
    }
    int n = recv((SOCKET)sock, (char *)buf, (int)len, 0);
    // A zero-length datagram gives 0, which sntp_gettime treats as no answer and retries.
    if (n >= 0) return n;
    int e = WSAGetLastError();
    // A datagram longer than the buffer is cut and still counts as an answer.
    if (e == WSAEMSGSIZE) return (int)len;
    if (e == WSAEINTR || e == WSAEWOULDBLOCK) return 0;
    *err = e;
    return -1;
}

int net_last_error_notsock(void) {
    return net_notsock;
}
