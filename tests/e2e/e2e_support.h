// Running the real diskpulse binary on real files in a private directory.
#pragma once

#include <string>
#include <vector>

#include "support/child.h"
#include "support/scratch.h"

// A run and a started child of the binary under test (dp_binary()); output
// goes to files in dir.
using DpRun = ChildRun;
using DpChild = Child;

DpChild dp_start(const ScratchDir &dir, const std::vector<std::string> &args);
DpRun dp_wait(const DpChild &child);
// Starts and waits.
DpRun dp_run(const ScratchDir &dir, const std::vector<std::string> &args);
// Sends a signal to a started child.
void dp_signal(const DpChild &child, int sig);

std::string read_text(const std::string &path);
std::string read_bytes(const std::string &path);
bool file_exists(const std::string &path);
void write_bytes(const std::string &path, const std::string &data);

// Bytes that differ block by block, so data in the wrong place shows.
std::string numbered_bytes(size_t n);

// How often needle occurs in text (overlapping occurrences counted).
size_t count_of(const std::string &text, const std::string &needle);

// Lines of text that contain needle ("": every line).
std::vector<std::string> lines_with(const std::string &text, const std::string &needle);

// The result line of a run ("time: ..."), or "" when there is none.
std::string result_line(const std::string &out);

// Fields of a result line's first item; false when the line has another
// shape than "time: %.6f sec; rate: { %0.05f } <unit>;".
bool parse_result(const std::string &line, double *time_sec, double *rate, std::string *unit);
