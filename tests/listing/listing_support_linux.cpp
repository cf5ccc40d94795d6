/*
 * Stores listings as gzip text and compares them in memory. listing_write puts each case as a "###
 * " line with its name, then its lines, and listing_read splits the same text back into cases, so
 * the two must change together. listing_compare reports differences as gtest failures, so it
 * belongs inside a running test.
 */
#include "listing_support.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>

bool listing_read(const std::string &path, std::vector<ListingCase> *cases) {
    cases->clear();
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return false;
    std::string text;
    char chunk[65536];
    int n;
    while ((n = gzread(f, chunk, sizeof chunk)) > 0) text.append(chunk, (size_t)n);
    // gzread returns 0 at the end of the data and -1 on an error, which refuses the file.
    bool ok = n == 0;
    gzclose(f);
    size_t at = 0;
    while (ok && at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        // A listing line that itself began with "### " would come back as a new case.
        if (line.rfind("### ", 0) == 0)
            cases->push_back({line.substr(4), {}});
        else if (!cases->empty())
            cases->back().lines.push_back(line);
        else
            ok = false;
    }
    return ok;
}

bool listing_write(const std::string &path, const std::vector<ListingCase> &cases) {
    std::string text;
    for (const ListingCase &c : cases) {
        text += "### " + c.name + "\n";
        for (const std::string &l : c.lines) text += l + "\n";
    }
    gzFile f = gzopen(path.c_str(), "wb9");
    if (!f) return false;
    bool ok = gzwrite(f, text.data(), (unsigned)text.size()) == (int)text.size();
    // gzclose writes out what is still buffered, so its result counts too.
    return gzclose(f) == Z_OK && ok;
}

std::string listing_record_dir() {
    const char *d = getenv("DP_RECORD_LISTINGS");
    return d ? d : "";
}

size_t listing_compare(const std::vector<ListingCase> &want, const std::vector<ListingCase> &got) {
    size_t compared = 0;
    EXPECT_EQ(want.size(), got.size()) << "cases in the recording and in the table";
    for (size_t i = 0; i < want.size() && i < got.size(); i++) {
        const ListingCase &w = want[i], &g = got[i];
        EXPECT_EQ(w.name, g.name) << "case " << i << ": the table and the recording differ";
        size_t n = std::min(w.lines.size(), g.lines.size());
        size_t k = 0;
        while (k < n && w.lines[k] == g.lines[k]) k++;
        compared += k;
        // A listing that merely stops early also differs: its side prints as "(end)".
        if (k == n && w.lines.size() == g.lines.size()) continue;
        std::string ctx;
        for (size_t j = k >= 2 ? k - 2 : 0; j < k; j++) ctx += "    " + w.lines[j] + "\n";
        ADD_FAILURE() << w.name << "\nfirst difference at line " << k + 1 << " of "
                      << w.lines.size() << " recorded, " << g.lines.size() << " now\n"
                      << ctx << "  - " << (k < w.lines.size() ? w.lines[k] : "(end)") << "\n"
                      << "  + " << (k < g.lines.size() ? g.lines[k] : "(end)");
    }
    return compared;
}
