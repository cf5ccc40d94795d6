// The ceiling for cached random reads: a bare pread loop over offsets drawn
// before the clock starts, with no bookkeeping at all. Each thread walks its
// own shuffled list of every 4 KiB block of the file (a pass reaches every
// block once, as both tools do), reads into one buffer of its own, and counts.
// What it reaches is what the kernel allows on this machine; a benchmark can
// only come closer to it, never beyond.
//
//   pread_loop FILE SECONDS THREADS   ->  "<requests per second>"
//
// Like fio, it tells the kernel the access is random (POSIX_FADV_RANDOM).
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

struct Walker {
    int fd;
    uint64_t *offsets;
    uint64_t count;
    void *buffer;
    uint64_t done;
    int failed;
    pthread_t thread;
};

static std::atomic<int> stop_now{0};

static void *walk(void *arg)
{
    Walker *w = (Walker *)arg;
    uint64_t i = 0, done = 0;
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

static double now_sec(void)
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: pread_loop FILE SECONDS THREADS\n");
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
    uint64_t blocks = (uint64_t)st.st_size / 4096;

    Walker walkers[64] = {};
    uint64_t seed = 88172645463325252ull;
    for (int t = 0; t < threads; t++) {
        Walker *w = &walkers[t];
        w->fd = open(path, O_RDONLY | O_CLOEXEC);
        w->offsets = (uint64_t *)std::malloc(blocks * sizeof(uint64_t));
        if (w->fd < 0 || !w->offsets || posix_memalign(&w->buffer, 4096, 4096) != 0) {
            std::fprintf(stderr, "pread_loop: cannot open %s or allocate\n", path);
            return 2;
        }
        posix_fadvise(w->fd, 0, 0, POSIX_FADV_RANDOM);
        w->count = blocks;
        for (uint64_t b = 0; b < blocks; b++) w->offsets[b] = b * 4096;
        for (uint64_t b = blocks - 1; b > 0; b--) {  // Fisher-Yates, xorshift64
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            uint64_t j = seed % (b + 1);
            uint64_t x = w->offsets[b];
            w->offsets[b] = w->offsets[j];
            w->offsets[j] = x;
        }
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
