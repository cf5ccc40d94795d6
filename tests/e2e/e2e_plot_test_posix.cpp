// --plot on real runs: the picture holds the run's histogram (one series per
// direction, titled with the run's request count), the result is printed as
// without it, and a missing gnuplot or a refused name ends as documented.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/picture.h"

using nlohmann::json;

namespace {

std::vector<std::string> listing(const ScratchDir &dir) {
    ChildRun ls = child_run({"/bin/ls", "-A", dir.path});
    return lines_with(ls.out, "");
}

}  // namespace

// SVG and PNG beside --json: the document stays the only thing on standard
// output, the SVG's read series has a point per bucket that holds requests
// (at least one, at most one per request) and is titled with the document's
// request count; the PNG has the stated size. Only the picture is left.
TEST(E2ePlot, PictureHoldsTheRunsHistogram) {
    for (const char *name : {"run.svg", "run.PNG"}) {
        SCOPED_TRACE(name);
        ScratchDir dir;
        DpRun run = dp_run(dir, {"-f", dir.file("f"), "-u", "4M", "--rand", "--iops", "--cached",
                                 "--reqs", "300", "-U", "--json", "--plot", dir.file(name)});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        json doc = json::parse(run.out, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << run.out;
        // --plot times the requests: the document carries their latency.
        uint64_t requests = doc["latency"]["read"]["requests"];
        EXPECT_EQ(requests, 300u);
        EXPECT_EQ(listing(dir), std::vector<std::string>{name});
        if (name[4] == 's') {
            SvgPicture svg = svg_picture(dir.file(name));
            ASSERT_TRUE(svg.parsed) << svg.error;
            EXPECT_EQ(svg.width, 1000);
            EXPECT_EQ(svg.height, 750);
            ASSERT_EQ(svg.points.size(), 1u);
            std::string title = "read, " + std::to_string(requests) + " requests";
            ASSERT_EQ(svg.points.count(title), 1u) << svg.points.begin()->first;
            EXPECT_GE(svg.points[title], 1);
            EXPECT_LE(svg.points[title], (int)requests);
        } else {
            int width = 0, height = 0;
            ASSERT_TRUE(png_size(dir.file(name), &width, &height));
            EXPECT_EQ(width, 1000);
            EXPECT_EQ(height, 750);
        }
    }
}

// Without gnuplot on PATH the run says which package draws it, in one line,
// and still prints its result with status 0; no file is made.
TEST(E2ePlot, MissingGnuplotNamesThePackage) {
    ScratchDir dir;
    DpRun run =
        child_run({"/usr/bin/env", "PATH=" + dir.path, dp_binary(), "-f", dir.file("f"), "-u", "1M",
                   "-s", "64K", "--cached", "-l", "1", "-U", "--plot", dir.file("run.svg")},
                  dir.path);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(result_line(run.out), "") << run.out;
    EXPECT_EQ(lines_with(run.err, "").size(), 1u) << run.err;
    EXPECT_NE(run.err.find("apt-get install gnuplot-nox"), std::string::npos) << run.err;
    EXPECT_TRUE(listing(dir).empty());
}

// Names it cannot draw are usage errors, refused before any file is made.
TEST(E2ePlot, RefusedNamesAreUsageErrors) {
    const struct {
        const char *file;
        const char *message;
    } cases[] = {
        {"run.jpg", "FILE ends in .svg or .png"},
        {"run", "FILE ends in .svg or .png"},
        {"no/such/run.svg", "its folder does not exist"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        ScratchDir dir;
        DpRun run = dp_run(dir, {"-f", dir.file("f"), "-u", "1M", "--cached", "-l", "1", "--plot",
                                 dir.file(c.file)});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(
            run.err.find(std::string("--plot FILE: '") + dir.file(c.file) + "': " + c.message),
            std::string::npos)
            << run.err;
        EXPECT_EQ(result_line(run.out), "");
        EXPECT_TRUE(listing(dir).empty());
    }
}
