// Machine identification on the system's own sources (run under wine):
// topology, memory, and the texts that come from WMI.
#include <windows.h>
#include <cpuid.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "sysinfo/sysinfo.h"
#include "sysinfo/wmi.h"

namespace {

// The processor's brand string from CPUID, without its padding blanks: the
// name the system's WMI reports for it.
std::string cpuid_brand() {
    unsigned regs[12] = {};
    unsigned max = __get_cpuid_max(0x80000000, nullptr);
    if (max < 0x80000004) return "";
    // Each of the three leaves yields 16 bytes of the 48-byte text, in the order eax, ebx, ecx,
    // edx; i = 1 fills regs[4] to regs[7] from leaf 0x80000003.
    for (unsigned i = 0; i < 3; i++)
        __get_cpuid(0x80000002 + i, &regs[i * 4], &regs[i * 4 + 1], &regs[i * 4 + 2],
                    &regs[i * 4 + 3]);
    std::string s(reinterpret_cast<const char *>(regs), sizeof regs);
    // Cuts the text at its first zero byte, so that the search for outer blanks does not stop at
    // zero padding.
    s = s.c_str();
    size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

}  // namespace

TEST(Win32Sysinfo, ProcessorFieldsAndNameFromWmi) {
    MachineInfo info = {};
    ASSERT_EQ(sysinfo_cpu(&info), 0);
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    EXPECT_EQ(info.cpu_count, si.dwNumberOfProcessors);
    EXPECT_GE(info.packages, 1);
    EXPECT_GE(info.cores_per_package, 1);
    EXPECT_GE(info.threads_per_core, 1u);
    // The topology product may exceed the logical CPU count, but at most twofold: with 4 CPUs, 1
    // package of 4 cores with 2 threads each gives 8 and still passes.
    EXPECT_LE((uint32_t)(info.packages * info.cores_per_package) * info.threads_per_core,
              info.cpu_count * 2);
    ASSERT_NE(info.cpu_name, nullptr);
    EXPECT_TRUE(wmi_connected());
    std::string brand = cpuid_brand();
    ASSERT_FALSE(brand.empty());
    EXPECT_EQ(std::string(info.cpu_name), brand);
    sysinfo_free(&info);
}

TEST(Win32Sysinfo, OperatingSystemTextsFromWmi) {
    MachineInfo info = {};
    ASSERT_EQ(sysinfo_os(&info), 0);
    ASSERT_NE(info.os_description, nullptr);
    ASSERT_NE(info.host_name, nullptr);

    // The same texts straight from the connection the probe keeps, and the
    // version as the kernel gives it.
    std::map<std::string, std::string> os;
    ASSERT_TRUE(wmi_query("Win32_OperatingSystem", os));
    EXPECT_EQ(os["CSName"], info.host_name);
    char computer[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = sizeof computer;
    ASSERT_TRUE(GetComputerNameA(computer, &size));
    // Case is ignored against this source, while the CSName from WMI has to match exactly.
    EXPECT_STRCASEEQ(info.host_name, computer);

    typedef LONG(WINAPI * rtl_get_version_fn)(OSVERSIONINFOW *);
    // Looked up at run time in ntdll, which is loaded in every Windows process. RtlGetVersion
    // reports the real version whatever the program's manifest declares. The step through void
    // (*)(void) keeps compilers from warning about the function pointer cast.
    auto get_version = (rtl_get_version_fn)(void (*)(void))GetProcAddress(GetModuleHandleA("ntdll"),
                                                                          "RtlGetVersion");
    ASSERT_NE(get_version, nullptr);
    OSVERSIONINFOW v = {};
    v.dwOSVersionInfoSize = sizeof v;
    ASSERT_EQ(get_version(&v), 0);
    char version[64];
    snprintf(version, sizeof version, "%lu.%lu.%lu", v.dwMajorVersion, v.dwMinorVersion,
             v.dwBuildNumber);
    // A caption "Microsoft Windows 10 Pro", version 10.0.19045 and architecture "64-bit" give
    // "Microsoft Windows 10 Pro (10.0.19045) 64-bit". A property that is empty or absent drops its
    // separator too, as os[] yields an empty string for an unknown key.
    std::string want = os["Caption"] + " (" + version + ")";
    if (!os["OSArchitecture"].empty()) want += " " + os["OSArchitecture"];
    if (!os["CSDVersion"].empty()) want += ", " + os["CSDVersion"];
    EXPECT_EQ(std::string(info.os_description), want);
    EXPECT_EQ(std::string(info.os_description).rfind("Microsoft Windows", 0), 0u)
        << info.os_description;
    sysinfo_free(&info);

    // ROOT\WMI was connected too, and the connection stays for later probes.
    EXPECT_TRUE(wmi_connected());
    ASSERT_EQ(sysinfo_os(&info), 0);
    EXPECT_EQ(std::string(info.os_description), want);
    sysinfo_free(&info);
}

TEST(Win32Sysinfo, MemoryFromPerformanceInfo) {
    MachineInfo info = {};
    ASSERT_EQ(sysinfo_memory(&info), 0);
    MEMORYSTATUSEX status;
    // The call fails unless the structure's size is set first.
    status.dwLength = sizeof status;
    ASSERT_TRUE(GlobalMemoryStatusEx(&status));
    // The shift divides by 1048576 and rounds down, so 8 GiB less one byte counts as 8191.
    EXPECT_EQ((uint64_t)info.memory_mb, status.ullTotalPhys >> 20);
}

TEST(Win32Sysinfo, PropertyValuesLoseOuterBlanksAndWideCharacters) {
    // Inner blanks stay, and a value of blanks alone comes back unchanged. Characters such as
    // U+00E9 are dropped, not replaced. In the last case the blanks left at the ends once U+00A0
    // is gone are trimmed as well.
    struct {
        const wchar_t *in;
        const char *out;
    } cases[] = {
        {L"  Intel(R)  Core  ", "Intel(R)  Core"},
        {L"   ", "   "},
        {L"", ""},
        {L"caf\u00e9 x", "caf x"},
        {L"\u00a0 a \u00a0", "a"},
    };
    for (const auto &c : cases) EXPECT_EQ(wmi_value_text(c.in), c.out) << c.out;
}
