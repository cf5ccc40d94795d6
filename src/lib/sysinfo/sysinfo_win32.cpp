// Processor, memory and operating-system probes: processor topology from
// GetLogicalProcessorInformation (looked up at run time: absent before XP
// SP3), memory from GetPerformanceInfo, the processor name and the operating
// system's texts from WMI. Without WMI the texts stay null.
#include <windows.h>
// GetPerformanceInfo from psapi.dll, which every version has (not K32GetPerformanceInfo).
#define PSAPI_VERSION 1
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "sysinfo/sysinfo.h"
#include "sysinfo/wmi.h"

namespace {

uint32_t bits_of(ULONG_PTR mask) {
    uint32_t n = 0;
    for (; mask != 0; mask &= mask - 1) ++n;
    return n;
}

typedef BOOL(WINAPI *glpi_fn)(PSYSTEM_LOGICAL_PROCESSOR_INFORMATION, PDWORD);

const std::string &value_of(const std::map<std::string, std::string> &map, const char *name) {
    static const std::string none;
    auto it = map.find(name);
    return it == map.end() ? none : it->second;
}

// Copies a map value (empty when absent) into a text buffer, cut to fit.
void copy_value(char *out, const std::map<std::string, std::string> &map, const char *name) {
    snprintf(out, MACHINE_TEXT_SIZE, "%s", value_of(map, name).c_str());
}

}  // namespace

int sysinfo_cpu(MachineInfo *info) {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    info->cpu_count = si.dwNumberOfProcessors;

    HMODULE kernel = GetModuleHandleA("kernel32");
    glpi_fn glpi =
        kernel ? (glpi_fn)(void (*)(void))GetProcAddress(kernel, "GetLogicalProcessorInformation")
               : nullptr;
    if (glpi == nullptr) return 0;
    DWORD length = 0;
    if (glpi(nullptr, &length) || GetLastError() != ERROR_INSUFFICIENT_BUFFER) return 0;
    auto *entries = static_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION *>(calloc(1, length));
    if (entries == nullptr) return 0;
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

    std::map<std::string, std::string> map;
    if (!wmi_query("Win32_Processor", map)) return 0;
    info->cpu_name = static_cast<char *>(calloc(1, MACHINE_TEXT_SIZE));
    if (info->cpu_name == nullptr) return -1;
    copy_value(info->cpu_name, map, "Name");
    return 0;
}

int sysinfo_memory(MachineInfo *info) {
    SYSTEM_INFO si;
    GetSystemInfo(&si);
    uint32_t page = si.dwPageSize;
    if (page == 0 || page > 1048576) return -1;
    PERFORMANCE_INFORMATION perf;
    if (!GetPerformanceInfo(&perf, sizeof perf)) return -1;
    info->memory_mb = (int32_t)((uint64_t)perf.PhysicalTotal / (1048576 / page));
    return 0;
}

// "Caption (Version) OSArchitecture, CSDVersion", the last two only when
// the system names them.
int sysinfo_os(MachineInfo *info) {
    std::map<std::string, std::string> map;
    if (!wmi_query("Win32_OperatingSystem", map)) return 0;
    info->host_name = static_cast<char *>(calloc(1, MACHINE_TEXT_SIZE));
    info->os_description = static_cast<char *>(calloc(1, MACHINE_TEXT_SIZE));
    if (info->host_name == nullptr || info->os_description == nullptr) return -1;
    copy_value(info->host_name, map, "CSName");
    std::string text = value_of(map, "Caption") + " (" + value_of(map, "Version") + ")";
    if (!value_of(map, "OSArchitecture").empty()) text += " " + value_of(map, "OSArchitecture");
    if (!value_of(map, "CSDVersion").empty()) text += ", " + value_of(map, "CSDVersion");
    snprintf(info->os_description, MACHINE_TEXT_SIZE, "%s", text.c_str());
    return 0;
}
