// The interval timer: closes the intervals of a phase on a thread of its own.
#include "harness/interval_timer.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "io/io.h"
#include "harness/run_report.h"
#include "harness/timer.h"
#include "io/io_lat.h"
#include "time/mono_clock.h"

void interval_series_free(IntervalSeries *series) {
    std::free(series->rows);
    series->rows = nullptr;
    series->count = 0;
    series->capacity = 0;
    series->lost = 0;
}

namespace {

// Appends a row; false (and lost set) when the rows cannot grow.
bool append(IntervalSeries *s, const IntervalRow &row) {
    if (s->count == s->capacity) {
        int32_t grown = s->capacity != 0 ? s->capacity * 2 : 64;
        void *rows = std::realloc(s->rows, sizeof(IntervalRow) * (size_t)grown);
        if (rows == nullptr) {
            s->lost = 1;
            return false;
        }
        s->rows = (IntervalRow *)rows;
        s->capacity = grown;
    }
    s->rows[s->count++] = row;
    return true;
}

// Adds what `live` recorded since `seen` to `into` and moves `seen` on.
// `live` is being written by its worker: each bucket, the sum and the
// maximum are loaded on their own, so a request recorded meanwhile may show
// in one interval's buckets and the next one's sum; the next close evens it
// out. The maximum of the interval is that of its highest bucket (within
// 1/128 of the value), kept within the exact maximum of the whole phase.
void take_latency(LatHist *into, LatHist *live, LatHist *seen) {
    int32_t highest = -1;
    for (uint32_t b = 0; b < (uint32_t)LAT_BUCKETS; b++) {
        uint64_t now = std::atomic_ref<uint64_t>(live->buckets[b]).load(std::memory_order_relaxed);
        uint64_t added = now - seen->buckets[b];
        if (added == 0) continue;
        seen->buckets[b] = now;
        into->buckets[b] += added;
        into->count += added;
        uint64_t low = lat_bucket_low(b);
        if (low < into->min_ns) into->min_ns = low;
        highest = (int32_t)b;
    }
    uint64_t sum = std::atomic_ref<uint64_t>(live->sum_ns).load(std::memory_order_relaxed);
    into->sum_ns += sum - seen->sum_ns;
    seen->sum_ns = sum;
    if (highest < 0) return;
    uint64_t most = std::atomic_ref<uint64_t>(live->max_ns).load(std::memory_order_relaxed);
    uint64_t low = lat_bucket_low((uint32_t)highest);
    uint64_t top = highest + 1 < LAT_BUCKETS ? lat_bucket_low((uint32_t)highest + 1) - 1 : most;
    uint64_t max = top < most ? top : most;
    if (max < low) max = low;
    if (max > into->max_ns) into->max_ns = max;
}

void fill_latency(IntervalRow *row, const LatHist *h) {
    row->has_lat = 1;
    if (h->count == 0) return;
    row->lat_mean_us = (double)h->sum_ns / (double)h->count / 1000.0;
    row->lat_p50_us = lat_percentile_ns(h, 50.0) / 1000.0;
    row->lat_p99_us = lat_percentile_ns(h, 99.0) / 1000.0;
    row->lat_max_us = (double)h->max_ns / 1000.0;
}

void fill_rate(IntervalRow *row, int32_t rate_of) {
    double secs = row->end_sec - row->start_sec;
    if (secs <= 0) return;
    if (rate_of == INTERVAL_RATE_FLUSHES)
        row->rate = (double)row->flushes / secs;
    else if (rate_of == INTERVAL_RATE_MIB)
        row->rate = (double)row->bytes / 1048576.0 / secs;
    else
        row->rate = (double)row->requests / secs;
}

// The engines' counts (and histograms) as they are now, for the next close.
void take_counts(IntervalTimer *t) {
    IoEngineArray *a = t->engines;
    for (int32_t i = 0; i < a->count; i++) {
        IoEngine *e = &a->engines[i];
        t->bytes[i] = std::atomic_ref<uint64_t>(e->bytes).load(std::memory_order_relaxed);
        t->requests[i] = std::atomic_ref<int32_t>(e->reqs_issued).load(std::memory_order_relaxed);
        t->flushes[i] = std::atomic_ref<int32_t>(e->syncs).load(std::memory_order_relaxed);
        if (t->seen != nullptr && e->lat != nullptr) {
            std::memcpy(&t->seen[2 * i], &e->lat[LAT_READ], sizeof(LatHist));
            std::memcpy(&t->seen[2 * i + 1], &e->lat[LAT_WRITE], sizeof(LatHist));
        }
    }
}

const uint64_t kEndSlackNs = 1000000;

void run_thread(IntervalTimer *t) {
    const uint64_t period_ns = (uint64_t)t->series->interval_ms * 1000000u;
    std::unique_lock<std::mutex> hold(t->lock);
    uint64_t due = t->start_ns + period_ns;
    while (!t->stop) {
        uint64_t now = os_mono_ns();
        if (now < due) {
            t->wake.wait_for(hold, std::chrono::nanoseconds(due - now));
            continue;
        }
        // Once a timed phase's deadline is due the workers are ending: what
        // they still do belongs to the last interval, which the end closes,
        // and not to one of a few milliseconds after it. The deadline's alarm
        // may come a little after its due time, so a close due within
        // kEndSlackNs of it is the end's too (with a phase of whole intervals
        // the last close is due the moment the deadline is).
        if (t->timed && (!deadline_running() || due + kEndSlackNs >= t->end_ns)) {
            t->wake.wait(hold, [t] { return t->stop; });
            break;
        }
        hold.unlock();
        interval_timer_close(t, now);
        hold.lock();
        // A close that came late does not crowd the next ones together.
        due += period_ns * ((now - due) / period_ns + 1);
    }
}

bool allocate(IntervalTimer *t, bool timed) {
    int32_t n = t->engines->count;
    if (t->slots == n && (!timed || t->seen != nullptr)) return true;
    interval_timer_free(t);
    t->bytes = (uint64_t *)std::calloc((size_t)n, sizeof(uint64_t));
    t->requests = (int32_t *)std::calloc((size_t)n, sizeof(int32_t));
    t->flushes = (int32_t *)std::calloc((size_t)n, sizeof(int32_t));
    if (timed) {
        t->seen = (LatHist *)std::malloc(sizeof(LatHist) * 2 * (size_t)n);
        t->scratch = (LatHist *)std::malloc(sizeof(LatHist) * 2);
    }
    if (t->bytes == nullptr || t->requests == nullptr || t->flushes == nullptr ||
        (timed && (t->seen == nullptr || t->scratch == nullptr))) {
        interval_timer_free(t);
        return false;
    }
    t->slots = n;
    return true;
}

}  // namespace

void interval_timer_close(IntervalTimer *t, uint64_t now_ns) {
    IntervalSeries *s = t->series;
    IoEngineArray *a = t->engines;
    IntervalRow sum{};
    sum.start_sec = t->last_end;
    sum.end_sec = (double)(now_ns - t->start_ns) / 1e9;
    sum.worker = -1;
    sum.warmup = t->warmup;
    t->last_end = sum.end_sec;
    LatHist *one = nullptr;
    LatHist *all = nullptr;
    if (t->seen != nullptr) {
        one = &t->scratch[0];
        all = &t->scratch[1];
        lat_reset(all);
    }
    int32_t at = s->count;
    if (!append(s, sum)) return;
    for (int32_t i = 0; i < a->count; i++) {
        IoEngine *e = &a->engines[i];
        uint64_t bytes = std::atomic_ref<uint64_t>(e->bytes).load(std::memory_order_relaxed);
        int32_t reqs = std::atomic_ref<int32_t>(e->reqs_issued).load(std::memory_order_relaxed);
        int32_t syncs = std::atomic_ref<int32_t>(e->syncs).load(std::memory_order_relaxed);
        IntervalRow w = sum;
        w.worker = i;
        w.bytes = bytes - t->bytes[i];
        // The engines count in 32 bits: the difference is taken modulo 2^32.
        w.requests = (uint32_t)reqs - (uint32_t)t->requests[i];
        w.flushes = (uint32_t)syncs - (uint32_t)t->flushes[i];
        t->bytes[i] = bytes;
        t->requests[i] = reqs;
        t->flushes[i] = syncs;
        if (one != nullptr && e->lat != nullptr) {
            lat_reset(one);
            take_latency(one, &e->lat[LAT_READ], &t->seen[2 * i]);
            take_latency(one, &e->lat[LAT_WRITE], &t->seen[2 * i + 1]);
            lat_merge(all, one);
            fill_latency(&w, one);
        }
        fill_rate(&w, s->rate_of);
        s->rows[at].bytes += w.bytes;
        s->rows[at].requests += w.requests;
        s->rows[at].flushes += w.flushes;
        if (s->per_worker && !append(s, w)) return;
    }
    IntervalRow *row = &s->rows[at];
    fill_rate(row, s->rate_of);
    if (all != nullptr) fill_latency(row, all);
}

void interval_timer_begin(void *timer) {
    IntervalTimer *t = (IntervalTimer *)timer;
    bool timed = false;
    for (int32_t i = 0; i < t->engines->count; i++)
        if (t->engines->engines[i].lat != nullptr) timed = true;
    if (!allocate(t, timed)) {
        t->series->lost = 1;
        return;
    }
    take_counts(t);
    t->last_end = 0;
    t->stop = false;
    t->start_ns = os_mono_ns();
    // The runner arms a timed phase's deadline before it begins.
    t->timed = deadline_running() != 0;
    const int64_t left_us = t->timed ? deadline_left_us() : 0;
    // Not known (the clock unread): only the deadline's expiry ends the closes.
    t->end_ns = left_us > 0 ? t->start_ns + (uint64_t)left_us * 1000u : UINT64_MAX;
    t->thread = std::thread(run_thread, t);
    t->running = true;
}

void interval_timer_end(void *timer) {
    IntervalTimer *t = (IntervalTimer *)timer;
    if (!t->running) return;
    {
        std::lock_guard<std::mutex> hold(t->lock);
        t->stop = true;
    }
    t->wake.notify_all();
    t->thread.join();
    t->running = false;
    // Every worker has ended: these are the phase's final counts.
    interval_timer_close(t, os_mono_ns());
}

void interval_timer_free(IntervalTimer *t) {
    std::free(t->bytes);
    std::free(t->requests);
    std::free(t->flushes);
    std::free(t->seen);
    std::free(t->scratch);
    t->bytes = nullptr;
    t->requests = nullptr;
    t->flushes = nullptr;
    t->seen = nullptr;
    t->scratch = nullptr;
    t->slots = 0;
}
