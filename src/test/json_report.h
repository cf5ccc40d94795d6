// --json: the run as one JSON document on standard output instead of the
// result line. The banner, debug and error lines then go to standard error;
// error lines are also kept for the document of a failed run.
#pragma once

#include "harness/run_report.h"
#include "harness/test_params.h"
#include "io/io.h"
#include "test/run_choice.h"

// Keeps the command line and takes over the fatal-error path: a fatal error
// prints the failure document (its error lines and exit status) before the
// usual message and exit. Call once, after the options are parsed.
void json_begin(int argc, char** argv);

// Error and debug sinks for the run's params: both write to standard error;
// the error sink also keeps the line. Thread safety: callable from any thread.
void json_error_line(const char* text);
void json_debug_line(const char* text);

// Prints the document of a successful run. `line` is the result line the run
// would have printed without --json.
void json_print_result(const TestParams* params, const IoParams* io, const RunChoice* choice,
                       const IoRunReport* report, const char* line);
