// --plot: the gnuplot script of a run, and the checks and the drawing around
// it. The script carries its data inline (gnuplot's data blocks), so one
// stream into gnuplot holds the whole picture.
#include "test/plot.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "harness/runner.h"
#include "harness/usage.h"
#include "test/plot_tool.h"
#include "test/preset.h"
#include "test/test_options.h"

namespace {

bool g_tool_ready;  // plot_check found gnuplot and this process draws

void add(std::string *out, const char *format, ...) DP_PRINTF(2, 3);

void add(std::string *out, const char *format, ...) {
    char line[512];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(line, sizeof(line), format, ap);
    va_end(ap);
    if (n > 0) out->append(line, (size_t)n < sizeof(line) ? (size_t)n : sizeof(line) - 1);
}

// A gnuplot string in single quotes, in which only a quote is special (doubled).
std::string quoted(const std::string &text) {
    std::string q = "'";
    for (char c : text) {
        if (c == '\'') q += '\'';
        if (c != '\n' && c != '\r') q += c;
    }
    return q + "'";
}

// Whether file ends in suffix (lower case), in any case.
bool ends_with(const char *file, const char *suffix) {
    size_t n = std::strlen(file), m = std::strlen(suffix);
    if (n < m) return false;
    for (size_t i = 0; i < m; i++)
        if (std::tolower((unsigned char)file[n - m + i]) != suffix[i]) return false;
    return true;
}

// The measured phase's rows of the sums over the workers, of one rank.
std::vector<const IntervalRow *> rank_rows(const IntervalSeries *s, int32_t rank) {
    std::vector<const IntervalRow *> rows;
    for (int32_t i = 0; i < s->count; i++) {
        const IntervalRow *r = &s->rows[i];
        if (r->worker == -1 && r->warmup == 0 && r->rank == rank) rows.push_back(r);
    }
    return rows;
}

int32_t rank_count(const IntervalSeries *s) {
    int32_t ranks = 0;
    for (int32_t i = 0; i < s->count; i++)
        if (s->rows[i].rank + 1 > ranks) ranks = s->rows[i].rank + 1;
    return ranks;
}

// A latency figure, or NaN (no point) where the interval had no request.
void add_lat(std::string *out, const IntervalRow *r, double us) {
    if (r->has_lat && r->requests != 0 && us > 0)
        add(out, " %.6g", us);
    else
        out->append(" NaN");
}

// The rate over time: one panel. Alone, the rate with the p50 to p99 band
// of latency on the right axis; several ranks, a line each and their total
// (the rates of one interval added), without latency, whose percentiles
// cannot be added.
void time_panel(const IntervalSeries *s, const char *unit, std::string *out) {
    int32_t ranks = rank_count(s);
    std::vector<std::vector<const IntervalRow *>> by_rank;
    for (int32_t r = 0; r < ranks; r++) by_rank.push_back(rank_rows(s, r));
    const std::vector<const IntervalRow *> &first = by_rank[0];
    bool lat = ranks == 1 && !first.empty() && first[0]->has_lat;

    // $time: seconds, then the rate of every rank (and their total), then
    // alone with latency, p50 and p99.
    // Ranks may close a different number of intervals: the rows go on while
    // any rank has one, at the end time of the first rank that has it. A
    // rank's last interval is the few milliseconds its workers took to stop
    // after the deadline, which another rank may not have; a total of only
    // some ranks would show a drop that never happened, so the total is left
    // out of any slot that a rank lacks.
    size_t longest = 0;
    for (const std::vector<const IntervalRow *> &rows : by_rank)
        longest = std::max(longest, rows.size());
    out->append("$time << EOD\n");
    for (size_t i = 0; i < longest; i++) {
        const IntervalRow *at = first.size() > i ? first[i] : nullptr;
        for (int32_t r = 0; at == nullptr && r < ranks; r++)
            if (i < by_rank[r].size()) at = by_rank[r][i];
        add(out, "%.6f", at->end_sec);
        double total = 0;
        bool every_rank = true;
        for (int32_t r = 0; r < ranks; r++) {
            if (i < by_rank[r].size()) {
                add(out, " %.9g", by_rank[r][i]->rate);
                total += by_rank[r][i]->rate;
            } else {
                out->append(" NaN");
                every_rank = false;
            }
        }
        if (ranks > 1) {
            if (every_rank)
                add(out, " %.9g", total);
            else
                out->append(" NaN");
        }
        if (lat) {
            add_lat(out, first[i], first[i]->lat_p50_us);
            add_lat(out, first[i], first[i]->lat_p99_us);
        }
        out->append("\n");
    }
    out->append("EOD\n");
    add(out, "set title 'rate over time, %d ms intervals'\n", s->interval_ms);
    out->append("set xlabel 'seconds'\nset key top left\nunset logscale\n");
    add(out, "set ylabel %s\nset yrange [0:*]\n", quoted(unit).c_str());
    std::string plot = "plot ";
    if (ranks == 1) {
        if (lat) {
            out->append(
                "set y2label 'latency, us'\nset logscale y2\nset y2tics\nset ytics nomirror\n");
            plot +=
                "$time using 1:3:4 axes x1y2 with filledcurves fillstyle transparent solid 0.2 "
                "noborder linecolor rgb '#e08000' title 'p50 to p99', "
                "$time using 1:3 axes x1y2 with linespoints pointtype 6 pointsize 0.6 "
                "linecolor rgb '#e08000' title 'p50', "
                "$time using 1:4 axes x1y2 with linespoints pointtype 8 pointsize 0.6 "
                "linecolor rgb '#c03000' title 'p99', ";
        }
        plot +=
            "$time using 1:2 with linespoints pointtype 7 pointsize 0.6 linewidth 2 "
            "linecolor rgb '#0060c0' title " +
            quoted(std::string("rate, ") + unit);
    } else {
        for (int32_t r = 0; r < ranks; r++) {
            char item[160];
            std::snprintf(item, sizeof(item),
                          "$time using 1:%d with linespoints pointtype 7 pointsize 0.5 title "
                          "'rank %d', ",
                          r + 2, r);
            plot += item;
        }
        char item[160];
        std::snprintf(item, sizeof(item),
                      "$time using 1:%d with linespoints pointtype 5 pointsize 0.6 linewidth 2 "
                      "linecolor rgb 'black' title 'total'",
                      ranks + 2);
        plot += item;
    }
    out->append(plot + "\n");
    out->append(
        "unset y2label\nunset y2tics\nunset logscale\nset ytics mirror\nset yrange [*:*]\n");
}

// The latency histogram on log axes: one line per direction, a point per
// bucket that holds requests, at the bucket's middle.
void histogram_panel(const IoRunReport *report, std::string *out) {
    static const char *const kNames[2] = {"read", "write"};
    std::string plot = "plot ";
    for (int d = LAT_READ; d <= LAT_WRITE; d++) {
        const LatHist *h = &report->lat[d];
        if (h->count == 0) continue;
        add(out, "$%s << EOD\n", kNames[d]);
        for (uint32_t b = 0; b < (uint32_t)LAT_BUCKETS; b++)
            if (h->buckets[b] != 0)
                add(out, "%.6g %llu\n", lat_bucket_mid(b) / 1000.0,
                    (unsigned long long)h->buckets[b]);
        out->append("EOD\n");
        char item[200];
        std::snprintf(item, sizeof(item),
                      "%s$%s using 1:2 with points pointtype %d pointsize 0.5 title "
                      "'%s, %llu requests'",
                      plot.size() > 5 ? ", " : "", kNames[d], d == LAT_READ ? 7 : 5, kNames[d],
                      (unsigned long long)h->count);
        plot += item;
    }
    out->append(
        "set title 'latency histogram'\nset xlabel 'latency, us'\n"
        "set ylabel 'requests in the bucket (1/128 of a power of two)'\nset key top right\n"
        "set logscale xy\nset yrange [0.7:*]\n");
    out->append(plot + "\n");
}

bool has_series(const RunDescription *run) {
    const IntervalSeries *s = run->intervals;
    return s != nullptr && s->count != 0 && !rank_rows(s, 0).empty();
}

bool has_histogram(const RunDescription *run) {
    const IoRunReport *r = run->report;
    return r != nullptr && r->latency &&
           (r->lat[LAT_READ].count != 0 || r->lat[LAT_WRITE].count != 0);
}

}  // namespace

int32_t plot_format_of(const char *file) {
    if (ends_with(file, ".svg")) return PLOT_SVG;
    if (ends_with(file, ".png")) return PLOT_PNG;
    return -1;
}

namespace {

// Whether this process draws the picture the command line asked for.
bool drawing(void) {
    return opt_plot != nullptr && g_tool_ready && reporter_writes_files;
}

// Has gnuplot run the script into opt_plot: 0, or -1 after an error line.
int draw(const std::string &script) {
    char why[512];
    if (plot_tool_run(script.data(), script.size(), opt_plot, why, sizeof(why)) != 0) {
        std::fprintf(stderr, "error: --plot: can't draw %s: %s\n", opt_plot, why);
        return -1;
    }
    return 0;
}

// The terminal of the format, writing to gnuplot's standard output.
void terminal(int32_t format, std::string *out) {
    if (format == PLOT_SVG)
        add(out,
            "set terminal svg size %d,%d fixed noenhanced font 'sans,11' "
            "background rgb 'white'\n",
            PLOT_WIDTH, PLOT_HEIGHT);
    else
        add(out,
            "set terminal pngcairo size %d,%d noenhanced font 'sans,10' "
            "background rgb 'white'\n",
            PLOT_WIDTH, PLOT_HEIGHT);
    out->append("set output\nset grid\nset datafile missing 'NaN'\n");
}

// One bar chart of a preset's tests: a bar per test (column col of the
// data block $preset), with a point on top of each bar that carries the
// series' title.
void preset_panel(const char *title, const char *ylabel, int col, bool logscale,
                  std::string *out) {
    add(out, "set title %s\nset ylabel %s\n", quoted(title).c_str(), quoted(ylabel).c_str());
    out->append(logscale ? "set logscale y\n" : "unset logscale y\n");
    add(out,
        "plot $preset using 0:%d:xtic(1) with boxes fill solid 0.5 lc rgb '#1f77b4' notitle, "
        "'' using 0:%d with points pt 7 lc rgb '#1f77b4' title %s\n",
        col, col, quoted(ylabel).c_str());
}

}  // namespace

void plot_preset_script(const PresetRun *run, int32_t format, std::string *out) {
    out->clear();
    terminal(format, out);
    // One row per test: its name and direction, MB/s, IOPS, p99 (NaN without).
    out->append("$preset << EOD\n");
    for (int32_t i = 0; i < run->count; i++) {
        const PresetRow *r = &run->rows[i];
        char p99[32] = "NaN";
        for (int32_t k = 0; r->has_lat && k < r->lat.points; k++)
            if (r->lat.pct[k] == 99.0) std::snprintf(p99, sizeof(p99), "%.3f", r->lat.pct_us[k]);
        add(out, "\"%s %s\" %.5f %.3f %s\n", r->test.name, r->test.write ? "write" : "read",
            r->mib_per_sec, r->iops, p99);
    }
    out->append("EOD\n");
    char title[256];
    std::snprintf(title, sizeof(title), "diskpulse --preset %s: %s, %d s per test", run->name,
                  run->file != nullptr ? run->file : "", run->duration_sec);
    int panels = run->latency ? 3 : 2;
    add(out, "set multiplot layout %d,1 title %s\n", panels, quoted(title).c_str());
    out->append("set style fill solid 0.5\nset boxwidth 0.6\nset xtics nomirror rotate by -12\nunset key\n"
                "set key top right\nset yrange [0:*]\n");
    preset_panel("throughput", "MB/s", 2, false, out);
    preset_panel("requests per second", "IOPS", 3, false, out);
    if (run->latency) {
        out->append("set yrange [*:*]\n");
        preset_panel("99th percentile of the latency", "p99 us", 4, true, out);
    }
    out->append("unset multiplot\n");
}

int plot_draw_preset(const PresetRun *run) {
    if (!drawing()) return 0;
    std::string script;
    plot_preset_script(run, plot_format_of(opt_plot), &script);
    return draw(script);
}

void plot_script(const RunDescription *run, int32_t format, std::string *out) {
    out->clear();
    terminal(format, out);

    const RunChoice *c = run->choice;
    char title[256];
    std::snprintf(title, sizeof(title),
                  "diskpulse: %s %s by %llu KiB blocks, %d worker(s): %.5f %s",
                  run_choice_random(c) ? "random" : "sequential",
                  run_choice_writes(c) ? "write" : "read", (unsigned long long)(c->block >> 10),
                  run->params->workers, (double)run->params->rate, c->unit);
    bool series = has_series(run);
    bool histogram = has_histogram(run);
    int panels = (series ? 1 : 0) + (histogram ? 1 : 0);
    if (panels == 0) {
        // Nothing recorded over time nor per request: the title and a note.
        add(out, "set title %s\nunset border\nunset tics\nunset key\n", quoted(title).c_str());
        out->append(
            "set label 'no latency or intervals were recorded' at graph 0.5,0.5 center\n"
            "plot [0:1][0:1] NaN notitle\n");
        return;
    }
    add(out, "set multiplot layout %d,1 title %s\n", panels, quoted(title).c_str());
    if (series) time_panel(run->intervals, c->unit, out);
    if (histogram) histogram_panel(run->report, out);
    out->append("unset multiplot\n");
}

void plot_check(void) {
    if (opt_plot == nullptr) return;
    if (plot_format_of(opt_plot) < 0)
        opt_usage(test_long_options, "--plot FILE: '%s': FILE ends in .svg or .png\n", opt_plot);
    // The histogram is drawn from every request's latency, and on every
    // process alike: the processes of one run merge their histograms.
    opt_lat = 1;
    if (!reporter_writes_files) return;
    // Refused here only in a run of its own: the processes of a joined run
    // all refuse a command line or none (one leaving alone would stall the
    // others); there a missing folder fails the drawing after the result.
    if (runner_hooks.measured == nullptr && plot_folder_ready(opt_plot) != 0)
        opt_usage(test_long_options, "--plot FILE: '%s': its folder does not exist\n", opt_plot);
    char why[256];
    g_tool_ready = plot_tool_ready(why, sizeof(why)) == 0;
    if (!g_tool_ready)
        std::fprintf(stderr, "warning: --plot: %s; %s is not drawn\n", why, opt_plot);
}

int plot_draw(const RunDescription *run) {
    if (!drawing()) return 0;
    std::string script;
    plot_script(run, plot_format_of(opt_plot), &script);
    return draw(script);
}
