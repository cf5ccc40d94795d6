// SNTP client: one version-3 client exchange, retried with a doubling wait.
#include "time/sntp.h"

#include <cstdio>
#include <cstring>

#include "time/sntp_net.h"
#include "time/truetime.h"

// Asks a time server for the time over UDP and stores the transmit time of its reply in a sample.
// Each attempt uses a fresh socket, sends a burst of identical requests and waits for one reply,
// until the accumulated waits reach the timeout. net_startup has to succeed before the first
// socket is made, and the sample is written only after an answer.
void sntp_decode_transmit(const unsigned char reply[SNTP_PACKET_SIZE], int32_t *sec,
                          int32_t *usec) {
    const unsigned char *p = reply + 40;
    uint32_t secs = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
    // The fraction counts units of 2^-32 second, so 0x80000000 becomes 500000 microseconds and
    // 0xFFFFFFFF becomes 999999, still short of a full second.
    uint32_t frac = (uint32_t)p[4] << 24 | (uint32_t)p[5] << 16 | (uint32_t)p[6] << 8 | p[7];
    // The seconds keep the 1900 epoch; only differences between samples count.
    *sec = (int32_t)secs;
    *usec = (int32_t)(((uint64_t)frac * 1000000u) >> 32);
}

int sntp_gettime(TimeSample *sample, const char *host, uint32_t timeout_ms) {
    uint32_t timeout = timeout_ms ? timeout_ms : SNTP_DEFAULT_TIMEOUT_MS;
    unsigned char request[SNTP_PACKET_SIZE];
    unsigned char reply[SNTP_PACKET_SIZE];
    // 64-bit so that the doubling cannot wrap with a timeout near 2^32 ms.
    uint64_t waited = 0, step = SNTP_FIRST_STEP_MS;
    int answered = 0;

    if (net_startup() != 0) return -1;

    // The limit is tested only between attempts. With the default 2100 ms the waits run 2, 4, 8 up
    // to 2048: after ten of them waited is 2046, so an eleventh starts and an unanswered call ends
    // at 4094.
    while (waited < timeout) {
        NetSocket sock = NET_INVALID_SOCKET;
        if (net_connect_udp(&sock, host, "123", 0) == 0) {
            memset(request, 0, sizeof request);
            memset(reply, 0, sizeof reply);
            request[0] = 0x1B;  // leap 0, version 3, mode 3 (client)
            for (int i = 0; i < SNTP_REQUESTS_PER_ATTEMPT; i++) {
                if (net_send(sock, request, sizeof request) != 0) {
                    fprintf(stderr, "sntp: send() failed\n");
                    net_close(sock);
                    return -1;
                }
            }
            int err = 0;
            int got = net_recv_wait(sock, reply, sizeof reply,
                                    step > 0x7FFFFFFFu ? 0x7FFFFFFFu : (unsigned)step, &err);
            net_close(sock);
            if (got > 0) {
                answered = 1;
                break;
            }
            if (got < 0) {
                fprintf(stderr, "sntp: recv() failed %d\n", err);
                return -1;
            }
        } else {
            int notsock = net_last_error_notsock();
            // A failed connect may still have stored an open socket, so it is closed here too.
            net_close(sock);
            if (!notsock) {
                fprintf(stderr, "sntp: failed to connect\n");
                return -1;
            }
        }
        // No answer within this step: wait twice as long on a fresh socket.
        waited += step;
        step *= 2;
    }

    if (!answered) {
        fprintf(stderr, "sntp: timeout! (%d msec)\n", (int)waited);
        return -1;
    }
    if (waited > SNTP_WARN_MS)
        fprintf(stderr, "sntp: SNTP timeout (%.1f s) > 2 sec scores may be incorrect\n",
                waited / 1000.0);

    sntp_decode_transmit(reply, &sample->sec, &sample->usec);
    return 0;
}

int net_connect_udp(NetSocket *sock, const char *host, const char *service, int timeout_flag) {
    return net_connect(sock, host, service, "udp", timeout_flag);
}
