// --plot FILE: a picture of the run, drawn by gnuplot after the result: the
// rate over time (one line per rank and their total when several processes
// ran together) with the p50 to p99 latency band when the intervals carry
// latency, and the latency histogram on log axes.
#pragma once

#include <cstdint>
#include <string>

#include "test/reporter.h"

struct PresetRun;

extern char *opt_plot;  // --plot FILE; null: no picture

// The picture's size in pixels (an SVG's width and height, a PNG's).
enum { PLOT_WIDTH = 1000, PLOT_HEIGHT = 750 };

enum PlotFormat { PLOT_SVG = 0, PLOT_PNG = 1 };

// The format a file name asks for by its suffix (.svg or .png, in any case);
// -1 for any other name.
int32_t plot_format_of(const char *file);

// With --plot: refuses, with the usage text, a FILE that does not end in
// .svg or .png, and in a run of its own (no runner hooks) one whose folder
// does not exist; where this process writes the
// run's files and gnuplot cannot be found, says (one line on standard
// error) which package draws it, and the run goes on without a picture.
// Turns on --lat: the histogram is drawn from the requests' latency.
// REQUIRES: after the options are parsed, before any file is touched.
void plot_check(void);

// The gnuplot commands, with their data inline, that draw the run into a
// picture of that format on gnuplot's standard output. Pure: no files, no
// processes.
void plot_script(const RunDescription *run, int32_t format, std::string *out);

// Draws the run into opt_plot when the command line asked for it and
// plot_check found gnuplot. 0 (also when nothing was drawn), or -1 after an
// error line on standard error; the file is then left as it was.
int plot_draw(const RunDescription *run);

// The gnuplot commands of a preset run's bar charts: MB/s and IOPS per test
// (and the 99th percentile of the latency with --lat). Pure, as plot_script.
void plot_preset_script(const PresetRun *run, int32_t format, std::string *out);

// Draws a preset run's bar charts into opt_plot, as plot_draw does a run.
int plot_draw_preset(const PresetRun *run);
