// SNTP client without a server: timestamp conversion and the connection
// routine's lookups and refusals.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "time/sntp.h"
#include "time/truetime.h"

namespace {

void put_be32(unsigned char *p, uint32_t v) {
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}

TEST(SntpDecode, TransmitTimestampConversions) {
    struct Case {
        uint32_t secs, frac;
        int32_t sec, usec;
    } cases[] = {
        {0, 0, 0, 0},
        {1, 0x80000000u, 1, 500000},
        {2, 0xFFFFFFFFu, 2, 999999},  // truncated, never rounds up to 10^6
        {3, 0x00000001u, 3, 0},       // 2^-32 s is far below a microsecond
        {4, 0x40000000u, 4, 250000},
        {5, 4294u, 5, 0},  // 4294 * 10^6 / 2^32 = 0.99977...
        {6, 4295u, 6, 1},  // 4295 * 10^6 / 2^32 = 1.0000076...
        // Current NTP seconds have the top bit set and stay unconverted.
        {0xEECB8F80u, 0, (int32_t)0xEECB8F80u, 0},
        {0xFFFFFFFFu, 0x80000000u, -1, 500000},
    };
    for (const Case &c : cases) {
        unsigned char reply[SNTP_PACKET_SIZE];
        memset(reply, 0xAA, sizeof reply);  // only bytes 40..47 may matter
        put_be32(reply + 40, c.secs);
        put_be32(reply + 44, c.frac);
        int32_t sec = 12345, usec = 12345;
        sntp_decode_transmit(reply, &sec, &usec);
        EXPECT_EQ(sec, c.sec) << "secs " << c.secs << " frac " << c.frac;
        EXPECT_EQ(usec, c.usec) << "secs " << c.secs << " frac " << c.frac;
    }
}

std::string connect_err(const char *host, const char *service, const char *proto, int *rc,
                        NetSocket *s) {
    *s = NET_INVALID_SOCKET;
    testing::internal::CaptureStderr();
    *rc = net_connect(s, host, service, proto, 0);
    return testing::internal::GetCapturedStderr();
}

TEST(NetConnect, LookupFailuresPrintTheirLines) {
    struct Case {
        const char *host, *service, *proto, *msg;
    } cases[] = {
        {"127.0.0.1", "no-such-service-x", "udp",
         "can't get \"no-such-service-x\" service entry\n"},
        {"127.0.0.1", "0", "udp", "can't get \"0\" service entry\n"},
        {"no-such-host.invalid", "123", "udp", "can't get \"no-such-host.invalid\" host entry\n"},
        {"127.0.0.1", "123", "no-such-proto", "can't get \"no-such-proto\" protocol entry\n"},
    };
    for (const Case &c : cases) {
        int rc = 0;
        NetSocket s;
        std::string err = connect_err(c.host, c.service, c.proto, &rc, &s);
        EXPECT_EQ(rc, -1) << c.msg;
        EXPECT_EQ(err, c.msg);
        EXPECT_EQ(s, NET_INVALID_SOCKET) << "no socket before the lookups succeed";
    }
}

TEST(SntpGettime, LookupFailureEndsTheCallAtOnce) {
    TimeSample t{11, 22, 33, 44};
    testing::internal::CaptureStderr();
    int rc = sntp_gettime(&t, "no-such-host.invalid", 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(err, "can't get \"no-such-host.invalid\" host entry\nsntp: failed to connect\n");
    EXPECT_EQ(t.sec, 11);
    EXPECT_EQ(t.usec, 22);
}

int sock_type(NetSocket s) {
    int type = -1;
    socklen_t len = sizeof type;
    if (getsockopt((int)s, SOL_SOCKET, SO_TYPE, &type, &len) != 0) return -1;
    return type;
}

TEST(NetConnect, ProtocolNameSelectsSocketType) {
    // "udp" and "UDP" give a connected datagram socket; a numeric service
    // works although no service is named "123".
    for (const char *p : {"udp", "UDP"}) {
        int rc = 0;
        NetSocket s;
        std::string err = connect_err("127.0.0.1", "123", p, &rc, &s);
        EXPECT_EQ(rc, 0) << p << ": " << err;
        EXPECT_EQ(err, "");
        ASSERT_NE(s, NET_INVALID_SOCKET);
        EXPECT_EQ(sock_type(s), SOCK_DGRAM) << p;
        net_close(s);
    }
    // Any other spelling asks for a stream socket; the UDP protocol cannot
    // carry one, so the socket is invalid and connecting it fails silently.
    {
        int rc = 0;
        NetSocket s;
        std::string err = connect_err("127.0.0.1", "123", "Udp", &rc, &s);
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(err, "");
        EXPECT_EQ(s, NET_INVALID_SOCKET);
    }
    // "TCP" is a stream socket; nothing listens on the port, so the connect
    // fails and says where it tried.
    {
        int rc = 0;
        NetSocket s;
        std::string err = connect_err("127.0.0.1", "9", "TCP", &rc, &s);
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(err, "can't connect to 127.0.0.1.9 port: 9\n");
        ASSERT_NE(s, NET_INVALID_SOCKET) << "the socket is stored also when connecting fails";
        EXPECT_EQ(sock_type(s), SOCK_STREAM);
        net_close(s);
    }
}

TEST(NetConnect, MissingArgumentsAreRefused) {
    NetSocket s = NET_INVALID_SOCKET;
    EXPECT_EQ(net_connect(&s, nullptr, "123", "udp", 0), -1);
    EXPECT_EQ(net_connect(&s, "127.0.0.1", nullptr, "udp", 0), -1);
    EXPECT_EQ(net_connect(&s, "127.0.0.1", "123", nullptr, 0), -1);
    EXPECT_EQ(net_connect(nullptr, "127.0.0.1", "123", "udp", 0), -1);
    EXPECT_EQ(s, NET_INVALID_SOCKET);
}

TEST(NetConnect, TimeoutFlagIsRefused) {
    int rc = 0;
    NetSocket s = NET_INVALID_SOCKET;
    testing::internal::CaptureStderr();
    rc = net_connect_udp(&s, "127.0.0.1", "123", 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(err, "connect with timeout is not implemented yet\n");
    net_close(s);
}

}  // namespace

namespace {

// Nothing listens on the address: the port-unreachable answer arrives while
// the attempt is still sending, and the call ends at once.
TEST(SntpGettime, NoServerAtTheAddressFailsTheSend) {
    TimeSample t{11, 22, 33, 44};
    testing::internal::CaptureStderr();
    int rc = sntp_gettime(&t, "127.0.0.99", 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(err, "sntp: send() failed\n");
    EXPECT_EQ(t.sec, 11);
}

}  // namespace
