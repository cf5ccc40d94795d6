// --csv on the real binary: a table that Python's csv module reads, one
// header for a sweep of runs appended to one file, a file holding another
// table refused before anything runs, and `--csv -` keeping standard output
// for the table alone.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

using nlohmann::json;

namespace {

const char kHeader[] =
    "label,row,phase,rank,worker,start_sec,end_sec,requests,bytes,flushes,rate,unit,"
    "lat_mean_us,lat_p50_us,lat_p99_us,lat_max_us,direction,order,block_bytes,workers,flush,"
    "engine,file";

// The rows of a CSV file as Python's csv module reads them (strictly: a
// malformed quote fails), as JSON arrays of fields.
json python_rows(const std::string &path) {
    ChildRun py = child_run({"/usr/bin/python3", "-c",
                             "import csv, json, sys\n"
                             "with open(sys.argv[1], newline='') as f:\n"
                             "    print(json.dumps(list(csv.reader(f, strict=True))))\n",
                             path});
    EXPECT_EQ(py.status, 0) << py.err;
    return json::parse(py.out, nullptr, false);
}

// Field `name` of a row under the header.
std::string field(const json &rows, size_t i, const std::string &name) {
    const json &header = rows[0];
    for (size_t k = 0; k < header.size(); k++)
        if (header[k] == name) return rows[i].at(k);
    ADD_FAILURE() << "no column " << name;
    return "";
}

}  // namespace

TEST(E2eCsv, SweepAppendsUnderOneHeader) {
    ScratchDir dir;
    std::string f = dir.file("c");
    std::string table = dir.file("sweep.csv");
    // A label with a comma and quotes is one field.
    const std::string labels[] = {"4k \"random\", cached", "64k"};
    const std::vector<std::string> runs[] = {
        {"-f", f, "-u", "8M", "--rand", "--iops", "--cached", "-t", "1", "-T", "1", "--lat",
         "--interval", "200", "--interval-workers", "-P", "2"},
        {"-f", f, "-u", "8M", "-s", "64K", "--fsync", "-q", "4", "--reqs", "40", "--interval",
         "50"},
    };
    std::string text[2];
    for (int k = 0; k < 2; k++) {
        std::vector<std::string> args = runs[k];
        for (const std::string &a :
             {std::string("--csv"), table, std::string("--label"), labels[k]})
            args.push_back(a);
        DpRun run = dp_run(dir, args);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        text[k] = run.out;
        // The text output is the run's usual one.
        EXPECT_EQ(run.out.rfind("diskpulse ", 0), 0u) << run.out;
        EXPECT_NE(result_line(run.out), "") << run.out;
    }
    EXPECT_NE(text[0].find("\nlat: read {"), std::string::npos) << text[0];

    json rows = python_rows(table);
    ASSERT_TRUE(rows.is_array()) << read_text(table);
    EXPECT_EQ(read_text(table).substr(0, sizeof kHeader), std::string(kHeader) + "\n");
    // One header, then the rows of both runs.
    for (size_t i = 1; i < rows.size(); i++) {
        EXPECT_NE(rows[i][0], "label") << "a second header at row " << i;
        EXPECT_EQ(rows[i].size(), rows[0].size()) << "row " << i;
    }
    for (int k = 0; k < 2; k++) {
        uint64_t interval_reqs = 0, interval_flushes = 0;
        int summaries = 0, warm = 0;
        size_t summary = 0;
        for (size_t i = 1; i < rows.size(); i++) {
            if (field(rows, i, "label") != labels[k]) continue;
            if (field(rows, i, "row") == "summary") {
                summaries++;
                summary = i;
            } else if (field(rows, i, "phase") == "warmup") {
                warm++;
            } else if (field(rows, i, "worker") == "all") {
                interval_reqs += std::stoull(field(rows, i, "requests"));
                interval_flushes += std::stoull(field(rows, i, "flushes"));
            }
        }
        ASSERT_EQ(summaries, 1) << labels[k];
        EXPECT_EQ(warm > 0, k == 0) << labels[k];
        EXPECT_EQ(interval_reqs, std::stoull(field(rows, summary, "requests"))) << labels[k];
        EXPECT_EQ(interval_flushes, std::stoull(field(rows, summary, "flushes"))) << labels[k];
        // The summary's rate is the result line's.
        double t = 0, rate = 0;
        std::string unit;
        ASSERT_TRUE(parse_result(result_line(text[k]), &t, &rate, &unit));
        EXPECT_EQ(field(rows, summary, "unit"), unit);
        EXPECT_NEAR(std::stod(field(rows, summary, "rate")), rate, rate * 1e-5 + 1e-3);
        EXPECT_EQ(field(rows, summary, "lat_p99_us").empty(), k == 1) << labels[k];
    }
    EXPECT_EQ(field(rows, rows.size() - 1, "flush"), "fsync");
    EXPECT_EQ(field(rows, rows.size() - 1, "flushes"), "10");
}

TEST(E2eCsv, AnotherTableIsRefusedBeforeTheRun) {
    ScratchDir dir;
    std::string table = dir.file("other.csv");
    const std::string other = "name,value\nx,1\n";
    write_bytes(table, other);
    DpRun run = dp_run(dir, {"-f", dir.file("d"), "-u", "8M", "--reqs", "4", "--csv", table});
    EXPECT_EQ(run.status, 2) << run.out << run.err;
    EXPECT_NE(run.err.find("holds another table"), std::string::npos) << run.err;
    EXPECT_EQ(result_line(run.out), "") << "the run went ahead";
    EXPECT_FALSE(file_exists(dir.file("d"))) << "a file was made for a refused run";
    EXPECT_EQ(read_bytes(table), other);
}

TEST(E2eCsv, StandardOutputCarriesTheTableAlone) {
    ScratchDir dir;
    DpRun run = dp_run(dir, {"-f", dir.file("s"), "-u", "8M", "--rand", "--iops", "--cached", "-t",
                             "1", "--lat", "--interval", "200", "--csv", "-"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::string table = dir.file("out.csv");
    write_bytes(table, run.out);
    json rows = python_rows(table);
    ASSERT_TRUE(rows.is_array()) << run.out;
    EXPECT_EQ(rows[0].size(), 23u);
    EXPECT_EQ(field(rows, rows.size() - 1, "row"), "summary");
    EXPECT_GE(rows.size(), 1u + 5u + 1u) << run.out;
    // The banner and the result and latency lines went to standard error.
    EXPECT_EQ(run.err.rfind("diskpulse ", 0), 0u) << run.err;
    EXPECT_NE(result_line(run.err), "") << run.err;
    EXPECT_NE(run.err.find("\nlat: read {"), std::string::npos) << run.err;

    // The JSON document owns standard output: the table must go to a file.
    DpRun both =
        dp_run(dir, {"-f", dir.file("s"), "-u", "8M", "--reqs", "4", "--json", "--csv", "-"});
    EXPECT_EQ(both.status, 1) << both.out << both.err;
    EXPECT_EQ(both.out, "");
    EXPECT_NE(both.err.find("--csv -: standard output carries the --json document"),
              std::string::npos)
        << both.err;
}
