// The program's title name and the fatal-error path.
#include <gtest/gtest.h>

#include <string>

#include "harness/fatal.h"
#include "harness/header.h"
#include "os/os.h"
#include "platform_text.h"

TEST(TitleName, BaseNameWithoutLowerCaseExe) {
    struct {
        const char *path;
        const char *name;
    } cases[] = {
        {DP_SEP "opt" DP_SEP "tools" DP_SEP "zirodu.exe", "zirodu"},
        {DP_SEP "opt" DP_SEP "tools" DP_SEP "zirodu.EXE", "zirodu.EXE"},
        {"tools" DP_SEP "zirodu", "zirodu"},
        {"zirodu", "zirodu"},
        {".exe", ".exe"},  // only names longer than four lose the ending
        {"a.exe", "a"},
        {DP_SEP, ""},
        {"dir" DP_SEP, ""},
        {"", ""},
        {nullptr, ""},
    };
    for (auto &c : cases) {
        char buffer[TITLE_NAME_SIZE];
        memset(buffer, 'x', sizeof(buffer));
        title_name(buffer, c.path);
        EXPECT_STREQ(buffer, c.name) << (c.path ? c.path : "(null)");
    }
    // A path longer than 1024 characters is cut before looking for ".exe".
    std::string longer(1030, 'a');
    char buffer[TITLE_NAME_SIZE];
    title_name(buffer, longer.c_str());
    EXPECT_EQ(std::string(buffer), std::string(1024, 'a'));
}

TEST(HarnessFatal, MessageThenStatusTwo) {
    EXPECT_TRUE(fatal_hook == (FatalHook)&harness_fatal);
    EXPECT_EXIT(
        {
            os_set_errno(0);
            fatal_hook("test routine failed with code %d", -3);
        },
        testing::ExitedWithCode(2), "^test routine failed with code -3\n$");
    // A pending system error is named after the message.
    EXPECT_EXIT(
        {
            os_set_errno(2);
            harness_fatal("bad %s\n", "thing");
        },
        testing::ExitedWithCode(2), "^bad thing\n\nExit abnormal 2: error: " + sys_text(2) + "\n$");
}
