// The line after the repetitions of --repeat: the spread of their rates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test/repeat.h"

TEST(RepeatLine, SpreadOfTheRates) {
    struct Case {
        std::vector<double> rates;
        double min, mean, max, rsd_pct;
        const char *line;
    } cases[] = {
        {{100, 200, 300},
         100,
         200,
         300,
         50,
         "repeat: 3 runs; rate: { min 100.00000; mean 200.00000; max 300.00000 } MB/s; rsd: "
         "50.00 %;"},
        // One run has no spread; equal rates none either.
        {{42.5},
         42.5,
         42.5,
         42.5,
         0,
         "repeat: 1 runs; rate: { min 42.50000; mean 42.50000; max 42.50000 } MB/s; rsd: 0.00 %;"},
        {{7, 7, 7, 7},
         7,
         7,
         7,
         0,
         "repeat: 4 runs; rate: { min 7.00000; mean 7.00000; max 7.00000 } MB/s; rsd: 0.00 %;"},
        // The largest first and the smallest last: order does not matter.
        {{9, 1, 5},
         1,
         5,
         9,
         80,
         "repeat: 3 runs; rate: { min 1.00000; mean 5.00000; max 9.00000 } MB/s; rsd: 80.00 %;"},
        // A run that moved nothing: no division by a mean of 0.
        {{0, 0},
         0,
         0,
         0,
         0,
         "repeat: 2 runs; rate: { min 0.00000; mean 0.00000; max 0.00000 } MB/s; rsd: 0.00 %;"},
    };
    for (const Case &c : cases) {
        RepeatSummary s;
        repeat_stats(c.rates.data(), (int32_t)c.rates.size(), &s);
        EXPECT_EQ(s.runs, (int32_t)c.rates.size());
        EXPECT_EQ(s.rates, c.rates.data());
        EXPECT_DOUBLE_EQ(s.min, c.min);
        EXPECT_DOUBLE_EQ(s.mean, c.mean);
        EXPECT_DOUBLE_EQ(s.max, c.max);
        EXPECT_NEAR(s.rsd_pct, c.rsd_pct, 1e-9);
        char line[256];
        repeat_line_format(line, sizeof line, &s, "MB/s");
        EXPECT_EQ(std::string(line), c.line);
    }
}
