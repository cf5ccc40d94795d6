// The progress line on standard error, drawn by a thread of its own.
#include "harness/progress.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "harness/timer.h"
#include "io/io.h"
#include "os/os.h"
#include "time/mono_clock.h"

namespace {

constexpr int kRedrawMs = 200;
constexpr double kMiB = 1048576.0;

struct Progress {
    std::mutex lock;  // guards everything below
    std::condition_variable wake;
    std::thread thread;
    bool enabled = false;
    bool running = false;
    bool stop = false;
    int stage = PROGRESS_IDLE;
    int32_t seconds = 0;
    int64_t req_limit = 0;
    IoEngineArray *engines = nullptr;
    uint64_t stage_start_ns = 0;
    int64_t req_base = 0;  // the engines' counts when the phase began
    bool started = false;  // the workers run: the phase's clock runs
    // File growth counters when the thread was started: the preparation
    // shown is what this run adds to them.
    uint64_t prep_base = 0;
    uint64_t prep_goal_base = 0;
    uint64_t prep_start_ns = 0;
};

Progress g_progress;

// The engines' request and byte counts. Each worker stores its engine's
// counts relaxed on the request path; this thread needs only a recent value
// of each, so it loads them relaxed too.
void engine_counts(IoEngineArray *a, int64_t *reqs, uint64_t *bytes) {
    *reqs = 0;
    *bytes = 0;
    for (int32_t i = 0; a != nullptr && i < a->count; i++) {
        IoEngine *e = &a->engines[i];
        *reqs += std::atomic_ref<int32_t>(e->reqs_issued).load(std::memory_order_relaxed);
        *bytes += std::atomic_ref<uint64_t>(e->bytes).load(std::memory_order_relaxed);
    }
}

void draw(const char *text, bool *shown) {
    std::fprintf(stderr, "\r%s\033[K", text);
    std::fflush(stderr);
    *shown = true;
}

void run_thread() {
    Progress *p = &g_progress;
    bool shown = false;
    // Rates are taken over the last redraw interval.
    uint64_t last_ns = os_mono_ns();
    int64_t last_reqs = 0;
    uint64_t last_bytes = 0;
    int last_stage = -1;
    std::unique_lock<std::mutex> hold(p->lock);
    const uint64_t prep_base = p->prep_base;
    const uint64_t prep_goal_base = p->prep_goal_base;
    const uint64_t prep_start_ns = p->prep_start_ns;
    uint64_t prep_drawn = prep_base;
    while (!p->stop) {
        p->wake.wait_for(hold, std::chrono::milliseconds(kRedrawMs));
        if (p->stop) break;
        uint64_t now = os_mono_ns();
        double dt = (double)(now - last_ns) / 1e9;
        char text[256];
        text[0] = '\0';
        if (p->stage == PROGRESS_IDLE) {
            uint64_t goal = 0;
            uint64_t written = file_expand_progress(&goal);
            // Redrawn while files grow; between phases the last line stays.
            if (goal > prep_goal_base && written != prep_drawn) {
                prep_drawn = written;
                double spent = (double)(now - prep_start_ns) / 1e9;
                double rate = spent > 0 ? (double)(written - prep_base) / spent : 0.0;
                progress_format_prepare(text, sizeof text, written - prep_base,
                                        goal - prep_goal_base, rate);
            }
        } else {
            int64_t reqs = 0;
            uint64_t bytes = 0;
            engine_counts(p->engines, &reqs, &bytes);
            if (p->stage != last_stage) {
                // The counters run on from the previous phase: rates start afresh.
                last_reqs = reqs;
                last_bytes = bytes;
            }
            double req_rate = dt > 0 ? (double)(reqs - last_reqs) / dt : 0.0;
            double byte_rate = dt > 0 ? (double)(bytes - last_bytes) / dt : 0.0;
            // A phase's set-up (the first one probes the machine for a second)
            // comes before its clock: elapsed time counts from the armed deadline,
            // or from the first request of a phase without one.
            if (!p->started && ((p->seconds > 0 && deadline_running()) || reqs > p->req_base)) {
                p->started = true;
                p->stage_start_ns = now;
            }
            if (p->started) {
                double elapsed = (double)(now - p->stage_start_ns) / 1e9;
                progress_format_phase(text, sizeof text, p->stage, elapsed, p->seconds,
                                      reqs - p->req_base, p->req_limit, req_rate, byte_rate);
            } else {
                std::snprintf(text, sizeof text, "%s: starting",
                              p->stage == PROGRESS_WARMUP ? "warm-up" : "measuring");
            }
            last_reqs = reqs;
            last_bytes = bytes;
        }
        last_stage = p->stage;
        last_ns = now;
        if (text[0] != '\0') draw(text, &shown);
    }
    if (shown) {
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }
}

}  // namespace

void progress_enable(int on) {
    std::lock_guard<std::mutex> hold(g_progress.lock);
    g_progress.enabled = on != 0;
}

void progress_start(void) {
    Progress *p = &g_progress;
    std::lock_guard<std::mutex> hold(p->lock);
    if (!p->enabled || p->running) return;
    p->stop = false;
    p->stage = PROGRESS_IDLE;
    p->engines = nullptr;
    // Taken here, before the caller goes on to grow its files: the new
    // thread may first run when the growth is well under way.
    p->prep_base = file_expand_progress(&p->prep_goal_base);
    p->prep_start_ns = os_mono_ns();
    p->thread = std::thread(run_thread);
    p->running = true;
}

void progress_phase(int stage, int32_t seconds, int64_t req_limit, IoEngineArray *engines) {
    Progress *p = &g_progress;
    std::lock_guard<std::mutex> hold(p->lock);
    p->stage = stage;
    p->seconds = seconds;
    p->req_limit = req_limit;
    p->engines = engines;
    p->stage_start_ns = os_mono_ns();
    p->started = false;
    // Between phases no worker runs, so the counts are read here as they are.
    uint64_t bytes = 0;
    engine_counts(engines, &p->req_base, &bytes);
}

void progress_stop(void) {
    Progress *p = &g_progress;
    {
        std::lock_guard<std::mutex> hold(p->lock);
        if (!p->running) return;
        p->stop = true;
    }
    p->wake.notify_all();
    p->thread.join();
    std::lock_guard<std::mutex> hold(p->lock);
    p->running = false;
    p->stage = PROGRESS_IDLE;
    p->engines = nullptr;
}

void progress_format_prepare(char *out, uint32_t size, uint64_t done, uint64_t goal,
                             double rate_bytes) {
    char left[32] = "";
    if (rate_bytes > 0 && goal > done)
        std::snprintf(left, sizeof left, ", %.0f s left", (double)(goal - done) / rate_bytes);
    std::snprintf(out, size, "preparing files: %.1f of %.1f MiB, %.1f MiB/s%s", (double)done / kMiB,
                  (double)goal / kMiB, rate_bytes / kMiB, left);
}

void progress_format_phase(char *out, uint32_t size, int stage, double elapsed, int32_t seconds,
                           int64_t requests, int64_t req_limit, double req_rate, double byte_rate) {
    const char *name = stage == PROGRESS_WARMUP ? "warm-up" : "measuring";
    char span[64];
    if (seconds > 0)
        std::snprintf(span, sizeof span, "%.1f of %d s", elapsed, seconds);
    else
        std::snprintf(span, sizeof span, "%.1f s", elapsed);
    char reqs[64];
    if (req_limit > 0)
        std::snprintf(reqs, sizeof reqs, "%lld of %lld requests", (long long)requests,
                      (long long)req_limit);
    else
        std::snprintf(reqs, sizeof reqs, "%lld requests", (long long)requests);
    std::snprintf(out, size, "%s: %s, %s, %.0f req/s, %.1f MiB/s", name, span, reqs, req_rate,
                  byte_rate / kMiB);
}
