// The reporter table: every output is chosen by its own name, and a name no
// reporter has chooses none.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "test/reporter.h"

TEST(Reporters, EachIsChosenByItsOwnName) {
    std::set<std::string> names;
    for (const Reporter *const *r = reporters; *r != nullptr; r++) {
        ASSERT_NE((*r)->name, nullptr);
        EXPECT_TRUE(names.insert((*r)->name).second) << "two reporters named " << (*r)->name;
        EXPECT_EQ(reporter_find((*r)->name), *r) << (*r)->name;
        EXPECT_NE((*r)->result, nullptr) << (*r)->name;
    }
    // The names the test entry chooses by.
    EXPECT_TRUE(names.count("text"));
    EXPECT_TRUE(names.count("json"));
    for (const char *unknown : {"", "JSON", "jsonl", "tex"})
        EXPECT_EQ(reporter_find(unknown), nullptr) << "'" << unknown << "'";
}
