// --repeat N: each repetition's rate and report, and the summary line.
#include "test/repeat.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "harness/runner.h"
#include "harness/test_params.h"
#include "test/hist_csv.h"
#include "test/measure.h"

namespace {

// Collects the rate of each repetition through a callback and condenses them into one summary.
// repeat_begin must come before the run: it stores the routine, reporter and run here and installs
// on_repetition, which the runner then calls with each repetition's counts. repeat_summary reads
// the gathered rates afterwards. This state is shared by the whole process, so it serves one run
// at a time.
int32_t g_routine;
const Reporter *g_reporter;
const RunDescription *g_run;
std::vector<double> g_rates;  // reserved before the run: no allocation between phases
RepeatSummary g_summary;

int on_repetition(TestParams *params, int32_t index, uint64_t bytes, int32_t requests,
                  int32_t flushes, IoRunReport *) {
    // Must come first: it sets params->rate, which the next line stores.
    measure_rate(params, g_routine, bytes, requests, flushes);
    g_rates.push_back((double)params->rate);
    if (g_reporter->repetition != nullptr) g_reporter->repetition(g_run, index);
    // The CSV numbers repetitions from 1, the reporter from 0.
    hist_csv_add(g_run->report, index + 1);
    return 0;
}

}  // namespace

void repeat_stats(const double *rates, int32_t n, RepeatSummary *out) {
    *out = RepeatSummary{};
    out->runs = n;
    out->rates = rates;
    if (n <= 0) return;
    double sum = 0.0;
    out->min = rates[0];
    out->max = rates[0];
    for (int32_t i = 0; i < n; i++) {
        sum += rates[i];
        if (rates[i] < out->min) out->min = rates[i];
        if (rates[i] > out->max) out->max = rates[i];
    }
    out->mean = sum / n;
    // One rate would divide by n - 1 = 0 below, and a zero mean cannot scale the spread.
    if (n < 2 || out->mean == 0.0) return;
    double squares = 0.0;
    for (int32_t i = 0; i < n; i++) squares += (rates[i] - out->mean) * (rates[i] - out->mean);
    // Rates 90, 100 and 110 have mean 100 and squares 200; the root of 200 / 2 is 10, giving 10 %.
    out->rsd_pct = std::sqrt(squares / (n - 1)) / out->mean * 100.0;
}

int repeat_line_format(char *out, size_t size, const RepeatSummary *s, const char *unit) {
    return std::snprintf(out, size,
                         "repeat: %d runs; rate: { min %0.05f; mean %0.05f; max %0.05f } %s; "
                         "rsd: %.2f %%;",
                         s->runs, s->min, s->mean, s->max, unit, s->rsd_pct);
}

void repeat_begin(int32_t runs, int32_t routine, const Reporter *reporter,
                  const RunDescription *run) {
    g_routine = routine;
    g_reporter = reporter;
    g_run = run;
    g_rates.clear();
    g_rates.reserve((size_t)runs);
    runner_repetition = on_repetition;
}

// The result's rates point into g_rates, so they hold until the next repeat_begin.
const RepeatSummary *repeat_summary(void) {
    if (g_rates.empty()) return nullptr;
    repeat_stats(g_rates.data(), (int32_t)g_rates.size(), &g_summary);
    return &g_summary;
}
