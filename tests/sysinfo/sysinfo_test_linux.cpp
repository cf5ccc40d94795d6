// Environment kind and machine probes: the real machine, simulated hosts, and
// a /sys and /proc tree of the tests' own.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sysinfo/sysinfo.h"
#include "sysinfo/sysinfo_linux.h"
#include "support/scratch.h"
#include "time/clock.h"
#include "support/sim_host.h"

namespace {

// The environment kind is remembered for the whole process, so it is forgotten before and after
// each test. The CPUID hook is not covered by sim_reset_all and is put back separately.
class Env : public ::testing::Test {
   protected:
    void SetUp() override { sim_reset_all(); }
    void TearDown() override {
        sim_reset_all();
        env_cpuid_fn = real_cpuid_;
    }
    void (*real_cpuid_)(uint32_t, uint32_t) = env_cpuid_fn;
};

int cpuid_calls = 0;
void counting_cpuid(uint32_t, uint32_t) {
    ++cpuid_calls;
}

TEST_F(Env, ThisMachine) {
    int kind = env_kind(1);
    uint64_t count = env_timing_count();
    printf("environment kind on this machine: %d \"%s\"; CPUID executions in one second: %llu\n",
           kind, env_label_of(kind), (unsigned long long)count);
    RecordProperty("env_kind", kind);
    RecordProperty("cpuid_per_second", std::to_string(count));
    // Only these two kinds pass, so this test expects a machine where neither of the simulated
    // hypervisors is really present.
    ASSERT_TRUE(kind == ENV_PHYSICAL || kind == ENV_OTHER_HYPERVISOR_VM) << kind;
    EXPECT_GE(count, 1000u);
    // The kind follows from the count alone: 6999999 executions in the second mean a virtual
    // machine, 7000000 a physical one. A hypervisor has to intercept CPUID, which makes it much
    // slower.
    EXPECT_EQ(kind == ENV_OTHER_HYPERVISOR_VM, count < 7000000u);
    EXPECT_EQ(env_kind(0), kind);  // fixed from now on
}

TEST_F(Env, FirstQuestionWithoutTimingProbeFixesTheKind) {
    env_cpuid_fn = counting_cpuid;
    EXPECT_EQ(env_kind(0), ENV_PHYSICAL);
    // The first answer is stored even though it was given without the probe, so asking again with
    // 1 neither runs CPUID nor changes the kind.
    EXPECT_EQ(env_kind(1), ENV_PHYSICAL);
    EXPECT_STREQ(env_kind_label(1), "Physical Server");
    EXPECT_EQ(cpuid_calls, 0);
    EXPECT_EQ(env_timing_count(), 0u);
}

void slow_cpuid(uint32_t, uint32_t) {
    // Waits for the local clock to move: far fewer than 7 million per second.
    os_timeval a, b;
    // Each call lasts until the microsecond reading changes, so about one million calls at most
    // fit into a second, well below the limit of 7 million.
    os_gettimeofday(&a);
    do {
        os_gettimeofday(&b);
    } while (a.tv_sec == b.tv_sec && a.tv_usec == b.tv_usec);
}

TEST_F(Env, TimingProbeTellsFastFromSlowCpuid) {
    env_cpuid_fn = slow_cpuid;
    EXPECT_EQ(env_kind(1), ENV_OTHER_HYPERVISOR_VM);
    EXPECT_STREQ(env_kind_label(0), "Unknown hypervisor-based VM");
    EXPECT_GT(env_timing_count(), 0u);
    EXPECT_LT(env_timing_count(), 7000000u);

    // Without this the stored virtual machine answer would be returned and the fast function would
    // never be timed.
    env_kind_reset();
    cpuid_calls = 0;
    env_cpuid_fn = counting_cpuid;  // an empty call: as fast as it gets
    EXPECT_EQ(env_kind(1), ENV_PHYSICAL);
    EXPECT_GE(env_timing_count(), 7000000u);
    // The reported count is the exact number of calls made through the hook, not an estimate.
    EXPECT_EQ((uint64_t)cpuid_calls, env_timing_count());
}

TEST_F(Env, HypervisorsThatAnswer) {
    sim_install();
    EXPECT_EQ(env_kind(1), ENV_HALCYON_VM);
    EXPECT_STREQ(env_kind_label(1), "Halcyon hypervisor VM");
    // Removes the first host and forgets the kind; otherwise the stored Halcyon answer would hide
    // the second host.
    sim_reset_all();
    sim_vmw_install();
    cpuid_calls = 0;
    env_cpuid_fn = counting_cpuid;
    EXPECT_EQ(env_kind(1), ENV_VMWARE_VM);
    EXPECT_STREQ(env_kind_label(1), "VmWare hypervisor VM");
    // The kind was asked for twice but the backdoor only once, as the second answer comes from the
    // stored kind.
    EXPECT_EQ(sim_vmw.version_calls, 1);
    EXPECT_EQ(cpuid_calls, 0);  // no timing probe once a host answered

    MachineInfo info;
    memset(&info, 0, sizeof info);
    ASSERT_EQ(sysinfo_env(&info), 0);
    EXPECT_STREQ(info.environment, "VmWare hypervisor VM");
    sysinfo_free(&info);
    // Freeing also clears the pointer, so the structure holds no dangling string afterwards.
    EXPECT_EQ(info.environment, nullptr);
}

TEST(EnvLabels, EveryKind) {
    // The position in this array is the numeric value of the kind, so the order has to match the
    // constants.
    const char *expect[] = {
        "Unknown",      "Physical Server",   "Halcyon hypervisor VM",      "VmWare hypervisor VM",
        "Dunmore host", "Dunmore container", "Unknown hypervisor-based VM"};
    for (int kind = 0; kind <= 6; ++kind) EXPECT_STREQ(env_label_of(kind), expect[kind]) << kind;
    // One past the last kind and one below the first: both ends of the range fall back to the
    // label of kind 0.
    EXPECT_STREQ(env_label_of(7), "Unknown");
    EXPECT_STREQ(env_label_of(-1), "Unknown");
}

// A directory tree standing in for /sys, /proc and /etc.
class FakeRoot : public ::testing::Test {
   protected:
    void SetUp() override {
        root_ = make_scratch_dir();
        ASSERT_FALSE(root_.empty());
        // This points into root_'s own buffer, so root_ must not be changed while a test runs.
        // TearDown sets the pointer back to a literal before the string is destroyed.
        sysinfo_root = root_.c_str();
        memset(&info_, 0, sizeof info_);
    }
    void TearDown() override {
        sysinfo_free(&info_);
        sysinfo_root = "";
        std::string cmd = "rm -rf '" + root_ + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    void put(const std::string &path, const std::string &text) {
        std::string full = root_ + path;
        // Makes each parent directory below the root in turn: for /proc/cpuinfo the search starts
        // behind the root's slash, finds the one after proc and creates that directory only. A
        // directory that exists already makes mkdir fail harmlessly, and a real failure shows when
        // the file is opened.
        for (size_t slash = root_.size() + 1; (slash = full.find('/', slash)) != std::string::npos;
             ++slash)
            mkdir(full.substr(0, slash).c_str(), 0755);
        FILE *f = fopen(full.c_str(), "w");
        // A failed assertion leaves only this helper; the calling test goes on.
        ASSERT_NE(f, nullptr);
        fputs(text.c_str(), f);
        fclose(f);
    }
    void put_cpu(int cpu, int package, int core) {
        std::string dir = "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/topology/";
        put(dir + "physical_package_id", std::to_string(package) + "\n");
        put(dir + "core_id", std::to_string(core) + "\n");
    }
    std::string root_;
    MachineInfo info_;
};

TEST_F(FakeRoot, TwoPackagesOfFourCoresWithTwoThreadsEach) {
    put("/sys/devices/system/cpu/online", "0-15\n");
    // CPU 13, for example, is in package 13 / 8 = 1 on core (13 % 8) / 2 = 2, which it shares with
    // CPU 12. Core numbers 0 to 3 occur in both packages, so cores have to be told apart by
    // package as well.
    for (int cpu = 0; cpu < 16; ++cpu)
        put_cpu(cpu, cpu / 8, (cpu % 8) / 2);  // siblings share a core
    put("/sys/devices/system/node/online", "0-1\n");
    put("/proc/cpuinfo",
        "processor\t: 0\nvendor_id\t: Acme\nmodel name\t:   Fancy  CPU @ 3.00GHz  \nflags\t\t: "
        "fpu\n"
        "\nprocessor\t: 1\nmodel name\t: Other\n");
    ASSERT_EQ(sysinfo_cpu(&info_), 0);
    // The CPU count comes from the running system, not from the tree, so it need not be 16 here.
    EXPECT_EQ(info_.cpu_count, (uint32_t)sysconf(_SC_NPROCESSORS_ONLN));
    EXPECT_EQ(info_.packages, 2);
    EXPECT_EQ(info_.cores_per_package, 4);
    EXPECT_EQ(info_.threads_per_core, 2u);
    EXPECT_EQ(info_.numa_nodes, 2);
    ASSERT_NE(info_.cpu_name, nullptr);
    // Blanks around the name are dropped but the double space inside stays, and the first
    // processor's name wins over the second's.
    EXPECT_STREQ(info_.cpu_name, "Fancy  CPU @ 3.00GHz");
}

TEST_F(FakeRoot, OneThreadPerCoreOnAKernelWithoutNuma) {
    // The list has a gap: it names CPUs 0, 2 and 3, and the tree has no topology files for CPU 1.
    put("/sys/devices/system/cpu/online", "0,2-3\n");
    put_cpu(0, 0, 0);
    put_cpu(2, 0, 1);
    put_cpu(3, 0, 2);
    put("/proc/cpuinfo", "processor\t: 0\n");
    ASSERT_EQ(sysinfo_cpu(&info_), 0);
    EXPECT_EQ(info_.packages, 1);
    EXPECT_EQ(info_.cores_per_package, 3);
    EXPECT_EQ(info_.threads_per_core, 1u);
    // Without a node list the machine counts as a single node.
    EXPECT_EQ(info_.numa_nodes, 1);
    ASSERT_NE(info_.cpu_name, nullptr);
    // A readable cpuinfo without a name gives an empty string, whereas a missing file leaves the
    // pointer null, as the next test shows.
    EXPECT_STREQ(info_.cpu_name, "");  // no model name line
}

TEST_F(FakeRoot, NothingToReadKeepsOnlyTheCpuCount) {
    // Missing topology is no error for the CPU query: the fields stay at the zeros from SetUp. The
    // memory query has nothing to report without meminfo and fails.
    ASSERT_EQ(sysinfo_cpu(&info_), 0);
    EXPECT_GT(info_.cpu_count, 0u);
    EXPECT_EQ(info_.packages, 0);
    EXPECT_EQ(info_.threads_per_core, 0u);
    EXPECT_EQ(info_.cpu_name, nullptr);
    EXPECT_EQ(sysinfo_memory(&info_), -1);
}

TEST_F(FakeRoot, MemoryInMebibytes) {
    put("/proc/meminfo", "MemTotal:       16384000 kB\nMemFree:  1 kB\n");
    ASSERT_EQ(sysinfo_memory(&info_), 0);
    // The file counts in units of 1024 bytes: 16384000 / 1024 = 16000.
    EXPECT_EQ(info_.memory_mb, 16000);
}

TEST_F(FakeRoot, OperatingSystemDescription) {
    struct utsname names;
    ASSERT_EQ(uname(&names), 0);
    char host[256] = {0};
    // The zero-filled buffer and the size less one keep the name terminated even if it is cut.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);

    // In the file itself the inner quotes are escaped by backslashes; the description must lose
    // the outer quotes and the backslashes but keep the inner quotes.
    put("/etc/os-release", "NAME=Test\nPRETTY_NAME=\"Test OS 1 \\\"Quoted\\\"\"\nID=test\n");
    ASSERT_EQ(sysinfo_os(&info_), 0);
    EXPECT_EQ(std::string(info_.os_description),
              std::string("Test OS 1 \"Quoted\" (") + names.release + ") " + names.machine);
    EXPECT_STREQ(info_.host_name, host);
    // Releases the first set of strings before info_ is filled again; TearDown releases the
    // second.
    sysinfo_free(&info_);

    put("/etc/os-release", "NAME=Test\n");  // no PRETTY_NAME: the kernel's name
    ASSERT_EQ(sysinfo_os(&info_), 0);
    EXPECT_EQ(std::string(info_.os_description),
              std::string(names.sysname) + " (" + names.release + ") " + names.machine);
}

TEST(Sysinfo, ThisMachine) {
    MachineInfo info;
    memset(&info, 0, sizeof info);
    ASSERT_EQ(sysinfo_cpu(&info), 0);
    ASSERT_EQ(sysinfo_memory(&info), 0);
    ASSERT_EQ(sysinfo_os(&info), 0);
    EXPECT_EQ(info.cpu_count, (uint32_t)sysconf(_SC_NPROCESSORS_ONLN));
    EXPECT_GE(info.packages, 1);
    EXPECT_GE(info.cores_per_package, 1);
    EXPECT_GE(info.threads_per_core, 1u);
    // The product can exceed the real count when packages or cores are unevenly filled, so up to
    // twice the count is accepted: 24 for 12 CPUs.
    EXPECT_LE((uint32_t)info.packages * info.cores_per_package * info.threads_per_core,
              info.cpu_count * 2);
    EXPECT_GT(info.memory_mb, 0);
    ASSERT_NE(info.os_description, nullptr);
    ASSERT_NE(info.host_name, nullptr);
    printf(
        "cpus %u, packages %d, cores/package %d, threads/core %u, numa %d, \"%s\", %d MiB, "
        "\"%s\", host \"%s\"\n",
        info.cpu_count, info.packages, info.cores_per_package, info.threads_per_core,
        info.numa_nodes, info.cpu_name ? info.cpu_name : "(null)", info.memory_mb,
        info.os_description, info.host_name);
    sysinfo_free(&info);
}

class Floppy : public ::testing::Test {
   protected:
    void SetUp() override {
        dir_ = make_scratch_dir();
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        std::string cmd = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    // A block device node; false when this file system or user cannot make one.
    bool make_node(const std::string &name, unsigned major_number, unsigned minor_number) {
        std::string path = dir_ + "/" + name;
        // Creating a device node normally needs root, and no driver has to exist for the numbers
        // used.
        return mknod(path.c_str(), S_IFBLK | 0600, makedev(major_number, minor_number)) == 0;
    }
    std::string dir_;
};

TEST_F(Floppy, OnlyBlockDevicesOfTheFloppyMajor) {
    if (!make_node("fd0", 2, 0) || !make_node("loop9", 7, 9))
        GTEST_SKIP() << "cannot make device nodes here: " << strerror(errno);
    // The link must give the same answer as its target, so the check has to follow symbolic links.
    ASSERT_EQ(symlink((dir_ + "/fd0").c_str(), (dir_ + "/floppy").c_str()), 0);
    FILE *f = fopen((dir_ + "/plain").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    // On Linux block major 2 is the floppy driver and 7 the loop driver, so loop9 is a block
    // device that must still be turned down. A plain file, a missing path, a directory and a null
    // path all give 0, not an error code.
    struct Case {
        std::string path;
        int expect;
    } cases[] = {
        {dir_ + "/fd0", 1},   {dir_ + "/floppy", 1},  {dir_ + "/loop9", 0},
        {dir_ + "/plain", 0}, {dir_ + "/missing", 0}, {dir_, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(is_floppy(c.path.c_str()), c.expect) << c.path;
    EXPECT_EQ(is_floppy(nullptr), 0);
}

}  // namespace
