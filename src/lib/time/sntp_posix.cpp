// POSIX sockets for the SNTP client and the connection routine.
#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "time/sntp.h"
#include "time/sntp_net.h"

// Implements the client's socket calls on POSIX. net_connect resolves service, host and protocol
// by name before it creates a socket, and net_send, net_recv_wait and net_close then work on the
// descriptor it stored. This flag links net_connect to net_last_error_notsock: a connect clears it
// on entry and sets it only when no socket could be created, and being per thread it reports the
// calling thread's own last attempt.
static thread_local int net_notsock;

int net_startup(void) {
    return 0;  // POSIX sockets need no start-up or clean-up
}

// Looks a protocol up by name; the protocol database is case-sensitive here,
// so a name in other letter case is retried in lower case, as Winsock finds it.
static int lookup_protocol(const char *name, int *number) {
    struct protoent ent, *found = nullptr;
    char buf[1024];
    if (getprotobyname_r(name, &ent, buf, sizeof buf, &found) == 0 && found) {
        *number = found->p_proto;
        return 0;
    }
    char lower[64];
    size_t n = strlen(name);
    // The copy below includes the terminator, so at most 63 characters fit.
    if (n == 0 || n >= sizeof lower) return -1;
    for (size_t i = 0; i <= n; i++) lower[i] = (char)tolower((unsigned char)name[i]);
    if (getprotobyname_r(lower, &ent, buf, sizeof buf, &found) == 0 && found) {
        *number = found->p_proto;
        return 0;
    }
    return -1;
}

int net_connect(NetSocket *sock, const char *host, const char *service, const char *protocol,
                int timeout_flag) {
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    net_notsock = 0;
    if (!sock || !host || !service || !protocol) {
        errno = EINVAL;
        return -1;
    }

    struct servent sent, *sfound = nullptr;
    char sbuf[1024];
    if (getservbyname_r(service, protocol, &sent, sbuf, sizeof sbuf, &sfound) == 0 && sfound) {
        addr.sin_port = (in_port_t)sfound->s_port;  // already in network order
    } else {
        // A service missing from the database may be a decimal port: "123" gives 123, while text
        // without leading digits gives 0 and is refused.
        addr.sin_port = htons((uint16_t)atoi(service));
        if (addr.sin_port == 0) {
            fprintf(stderr, "can't get \"%s\" service entry\n", service);
            errno = ENOENT;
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
        in_addr_t a = inet_addr(host);
        if (a == INADDR_NONE) {
            fprintf(stderr, "can't get \"%s\" host entry\n", host);
            errno = ENOENT;
            return -1;
        }
        addr.sin_addr.s_addr = a;
    }

    int proto = 0;
    if (lookup_protocol(protocol, &proto) != 0) {
        fprintf(stderr, "can't get \"%s\" protocol entry\n", protocol);
        errno = ENOENT;
        return -1;
    }

    int type =
        (strcmp(protocol, "udp") == 0 || strcmp(protocol, "UDP") == 0) ? SOCK_DGRAM : SOCK_STREAM;
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, proto);
    *sock = fd;

    // The socket is already stored at this point, so on this and the later failures the caller has
    // to close it.
    if (timeout_flag) {
        fprintf(stderr, "connect with timeout is not implemented yet\n");
        return -1;
    }
    if (fd < 0) {
        // Connecting an invalid socket fails with "not a socket", silently.
        net_notsock = 1;
        errno = ENOTSOCK;
        return -1;
    }
    if (connect(fd, (struct sockaddr *)&addr, sizeof addr) != 0) {
        // fprintf may change errno, so connect's error is kept and put back for the caller.
        int e = errno;
        fprintf(stderr, "can't connect to %s.%s port: %d\n", host, service, ntohs(addr.sin_port));
        errno = e;
        return -1;
    }
    return 0;
}

void net_close(NetSocket sock) {
    if (sock != NET_INVALID_SOCKET) close((int)sock);
}

int net_send(NetSocket sock, const void *buf, size_t len) {
    ssize_t n;
    do {
        n = send((int)sock, buf, len, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == (ssize_t)len ? 0 : -1;
}

int net_recv_wait(NetSocket sock, void *buf, size_t len, unsigned timeout_ms, int *err) {
    struct pollfd p;
    p.fd = (int)sock;
    p.events = POLLIN;
    p.revents = 0;
    // sntp_gettime caps its step at 0x7FFFFFFF, since a larger value would turn negative here and
    // poll would wait without limit.
    int r = poll(&p, 1, (int)timeout_ms);
    if (r == 0 || (r < 0 && errno == EINTR)) return 0;
    if (r < 0) {
        *err = errno;
        return -1;
    }
    // Readiness does not guarantee a datagram: the kernel may drop one with a bad checksum after
    // poll reports it. MSG_DONTWAIT then makes recv fail with EAGAIN, which counts as no answer,
    // instead of blocking past the timeout.
    ssize_t n = recv((int)sock, buf, len, MSG_DONTWAIT);
    // An empty datagram returns 0 and so looks like no answer.
    if (n >= 0) return n > 0 ? (int)n : 0;
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    *err = errno;
    return -1;
}

int net_last_error_notsock(void) {
    return net_notsock;
}
