// The ceiling for cached random reads: a bare pread loop over a list of
// offsets read before the clock starts, with no bookkeeping at all. Every
// thread walks the whole list round and round, thread t starting at position
// t * count / threads, reads 4 KiB at each offset into one buffer of its own,
// and counts. What it reaches is what the kernel allows for that order on this
// machine; a benchmark walking the same order can only come closer to it.
//
// The order matters more than one would think: on this machine two random
// orders of the same blocks can cost the kernel up to a sixth apart (the page
// cache's folios and the host's memory answer differently), so the ceiling of
// a tool is the loop over that tool's own order. The bench takes diskpulse's
// from its request listing and fio's from its I/O log.
//
//   pread_loop FILE SECONDS THREADS ORDER  ->  "<requests per second>"
//
// ORDER is a text file of byte offsets, one per line, decimal or 0x-hex.
// Like fio, the loop tells the kernel the access is random (POSIX_FADV_RANDOM).
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

struct Walker {
    int fd;
    const uint64_t *offsets;
    uint64_t count;
    uint64_t start;
    void *buffer;
    uint64_t done;
    int failed;
    pthread_t thread;
};

static std::atomic<int> stop_now{0};

static void *walk(void *arg) {
    Walker *w = (Walker *)arg;
    uint64_t i = w->start, done = 0;
    while (!stop_now.load(std::memory_order_relaxed)) {
        if (pread(w->fd, w->buffer, 4096, (off_t)w->offsets[i]) != 4096) {
            w->failed = 1;
            break;
        }
        done++;
        if (++i == w->count) i = 0;
    }
    w->done = done;
    return nullptr;
}

static double now_sec(void) {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

// The offsets of ORDER, each checked to leave a whole block inside the file.
static int read_order(const char *name, uint64_t file_size, std::vector<uint64_t> *offsets) {
    FILE *f = std::fopen(name, "r");
    if (!f) {
        std::fprintf(stderr, "pread_loop: cannot open %s\n", name);
        return -1;
    }
    char line[64];
    int rc = 0;
    while (std::fgets(line, sizeof line, f)) {
        char *end = nullptr;
        errno = 0;
        unsigned long long v = std::strtoull(line, &end, 0);
        if (end == line || errno != 0 || v > file_size - 4096) {
            std::fprintf(stderr, "pread_loop: %s: bad offset line: %s", name, line);
            rc = -1;
            break;
        }
        offsets->push_back(v);
    }
    std::fclose(f);
    if (rc == 0 && offsets->empty()) {
        std::fprintf(stderr, "pread_loop: %s: no offsets\n", name);
        rc = -1;
    }
    return rc;
}

int main(int argc, char **argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: pread_loop FILE SECONDS THREADS ORDER\n");
        return 2;
    }
    const char *path = argv[1];
    long seconds = std::atol(argv[2]);
    int threads = std::atoi(argv[3]);
    if (seconds <= 0 || threads <= 0 || threads > 64) {
        std::fprintf(stderr, "pread_loop: bad seconds or thread count\n");
        return 2;
    }
    struct stat st;
    if (stat(path, &st) != 0 || st.st_size < 4096) {
        std::fprintf(stderr, "pread_loop: %s: no file of at least 4 KiB\n", path);
        return 2;
    }
    std::vector<uint64_t> offsets;
    if (read_order(argv[4], (uint64_t)st.st_size, &offsets) != 0) return 2;
    uint64_t count = offsets.size();

    Walker walkers[64] = {};
    for (int t = 0; t < threads; t++) {
        Walker *w = &walkers[t];
        w->fd = open(path, O_RDONLY | O_CLOEXEC);
        if (w->fd < 0 || posix_memalign(&w->buffer, 4096, 4096) != 0) {
            std::fprintf(stderr, "pread_loop: cannot open %s or allocate\n", path);
            return 2;
        }
        posix_fadvise(w->fd, 0, 0, POSIX_FADV_RANDOM);
        w->offsets = offsets.data();
        w->count = count;
        w->start = count * (uint64_t)t / (uint64_t)threads;
    }

    double start = now_sec();
    for (int t = 0; t < threads; t++) {
        if (pthread_create(&walkers[t].thread, nullptr, walk, &walkers[t]) != 0) {
            std::fprintf(stderr, "pread_loop: cannot start a thread\n");
            return 2;
        }
    }
    timespec span = {(time_t)seconds, 0};
    while (nanosleep(&span, &span) != 0 && errno == EINTR) {
    }
    stop_now.store(1);
    uint64_t total = 0;
    int failed = 0;
    for (int t = 0; t < threads; t++) {
        pthread_join(walkers[t].thread, nullptr);
        total += walkers[t].done;
        failed |= walkers[t].failed;
    }
    double elapsed = now_sec() - start;
    if (failed) {
        std::fprintf(stderr, "pread_loop: a read failed or came back short\n");
        return 1;
    }
    std::printf("%.5f\n", (double)total / elapsed);
    return 0;
}
