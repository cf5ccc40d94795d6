// Machine information gathered through the platform layer's probe call.
#include <gtest/gtest.h>

#include <cstring>
#include <unistd.h>

#include "os/os.h"
#include "sysinfo/sysinfo.h"

namespace {

TEST(OsSysinfo, RunsTheProbesOnAZeroedRecord) {
    MachineInfo info;
    memset(&info, 0x5A, sizeof info);  // stale numbers, no texts to free
    info.cpu_name = info.os_description = info.host_name = info.environment = nullptr;
    ASSERT_EQ(os_get_sysinfo(&info), 0);
    EXPECT_EQ(info.cpu_count, (uint32_t)sysconf(_SC_NPROCESSORS_ONLN));
    EXPECT_GT(info.memory_mb, 0);
    ASSERT_NE(info.host_name, nullptr);
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    EXPECT_STREQ(info.host_name, host);
    ASSERT_NE(info.environment, nullptr);
    EXPECT_STRNE(info.environment, "");
    sysinfo_free(&info);
}

}  // namespace
