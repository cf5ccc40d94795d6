// Processor, memory and operating-system probes from the system's own
// queries. The processor name and the operating system's caption come from
// WMI, which this build does not query: those texts stay null.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "sysinfo/sysinfo.h"

namespace {

uint32_t bits_of(ULONG_PTR mask) {
    uint32_t n = 0;
    for (; mask != 0; mask &= mask - 1)
        ++n;
    return n;
}

typedef BOOL(WINAPI *glpi_fn)(PSYSTEM_LOGICAL_PROCESSOR_INFORMATION, PDWORD);
typedef LONG(WINAPI *rtl_get_version_fn)(OSVERSIONINFOW *);

}  // namespace

int sysinfo_cpu(MachineInfo *info) {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    info->cpu_count = si.dwNumberOfProcessors;

    HMODULE kernel = GetModuleHandleA("kernel32");
    glpi_fn glpi = kernel ? (glpi_fn)(void (*)(void))GetProcAddress(
                                kernel, "GetLogicalProcessorInformation")
                          : nullptr;
    if (glpi == nullptr)
        return 0;
    DWORD length = 0;
    if (glpi(nullptr, &length) || GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return 0;
    auto *entries = static_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION *>(calloc(1, length));
    if (entries == nullptr)
        return 0;
    if (!glpi(entries, &length)) {
        free(entries);
        return 0;
    }
    int32_t cores = 0;
    for (DWORD i = 0; i < length / sizeof *entries; ++i) {
        switch (entries[i].Relationship) {
        case RelationProcessorCore:
            ++cores;
            if (bits_of(entries[i].ProcessorMask) > info->threads_per_core)
                info->threads_per_core = bits_of(entries[i].ProcessorMask);
            break;
        case RelationNumaNode:
            ++info->numa_nodes;
            break;
        case RelationProcessorPackage:
            ++info->packages;
            break;
        default:
            break;
        }
    }
    free(entries);
    info->cores_per_package = info->packages != 0 ? cores / info->packages : cores;
    return 0;
}

int sysinfo_memory(MachineInfo *info) {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    uint32_t page = si.dwPageSize;
    if (page == 0 || page > 1048576)
        return -1;
    MEMORYSTATUSEX status;
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status))
        return -1;
    uint64_t pages = status.ullTotalPhys / page;
    info->memory_mb = (int32_t)(pages / (1048576 / page));
    return 0;
}

int sysinfo_os(MachineInfo *info) {
    info->host_name = static_cast<char *>(calloc(1, MACHINE_TEXT_SIZE));
    info->os_description = static_cast<char *>(calloc(1, MACHINE_TEXT_SIZE));
    if (info->host_name == nullptr || info->os_description == nullptr)
        return -1;
    DWORD size = MACHINE_TEXT_SIZE;
    if (!GetComputerNameA(info->host_name, &size))
        info->host_name[0] = '\0';

    // The version as the kernel knows it (GetVersionEx answers what the
    // program's manifest claims to support).
    OSVERSIONINFOW v = {};
    v.dwOSVersionInfoSize = sizeof v;
    HMODULE ntdll = GetModuleHandleA("ntdll");
    rtl_get_version_fn get_version =
        ntdll ? (rtl_get_version_fn)(void (*)(void))GetProcAddress(ntdll, "RtlGetVersion")
              : nullptr;
    if (get_version == nullptr || get_version(&v) != 0)
        v.dwMajorVersion = v.dwMinorVersion = v.dwBuildNumber = 0;
    SYSTEM_INFO si;
    GetNativeSystemInfo(&si);
    const char *machine = si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ? "64-bit"
                          : si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_INTEL ? "32-bit"
                                                                                      : "";
    int n = snprintf(info->os_description, MACHINE_TEXT_SIZE, "Windows (%lu.%lu.%lu)",
                     v.dwMajorVersion, v.dwMinorVersion, v.dwBuildNumber);
    if (machine[0] != '\0' && n >= 0 && n < MACHINE_TEXT_SIZE)
        snprintf(info->os_description + n, MACHINE_TEXT_SIZE - n, " %s", machine);
    return 0;
}
