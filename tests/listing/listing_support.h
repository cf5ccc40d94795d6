// Recorded request listings: the table of runs, how a run's listing is put
// into a comparable form, and the gzip files that hold the recordings.
//
// A recording is a sequence of cases, each "### <case line>" followed by the
// listing's lines. DP_RECORD_LISTINGS=DIR makes the tests write their
// recordings into DIR instead of comparing (DP_LISTING_BINARY then names the
// binary whose command-line listings are recorded).
#pragma once

#include <string>
#include <vector>

struct ListingCase {
    std::string name;                // "### " line of the recording
    std::vector<std::string> lines;  // the listing
};

// Reads a gzip recording; false when the file cannot be read.
bool listing_read(const std::string &path, std::vector<ListingCase> *cases);
// Writes a gzip recording; false on failure.
bool listing_write(const std::string &path, const std::vector<ListingCase> &cases);

// The directory to record into, or "" when the tests compare.
std::string listing_record_dir();

// Compares two listings case by case and line by line; adds a test failure
// for the first differing line of every case (at most a few lines of
// context). Returns the number of lines compared.
size_t listing_compare(const std::vector<ListingCase> &want, const std::vector<ListingCase> &got);
