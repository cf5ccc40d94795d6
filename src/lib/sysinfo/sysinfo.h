// Machine and environment identification.
//
// env_kind() tells what the process runs on (physical machine, Halcyon guest,
// VMware guest, another hypervisor); the four probes fill a MachineInfo record
// that the platform layer's os_get_sysinfo() gathers at the start of every phase.
#pragma once

#include <cstdint>

// Machine information; every field is zero (texts null) before the probes run.
// The text buffers are allocated zero-filled by their probe and belong to the
// record: release them with sysinfo_free() before the record is dropped or
// zeroed for another round of probes.
struct MachineInfo {
    uint32_t cpu_count;         // logical processors online
    int32_t packages;           // processor packages
    int32_t cores_per_package;  // cores / packages when packages is non-zero
    uint32_t threads_per_core;  // largest number of logical processors of one core
    char *cpu_name;             // 1024-byte buffer
    int32_t memory_mb;          // physical memory in MiB
    int32_t numa_nodes;         // NUMA nodes
    char *os_description;       // 1024-byte buffer: "%s (%s) %s" name, release, machine
    char *host_name;            // 1024-byte buffer
    char *environment;          // 256-byte buffer: label of the environment kind
};

enum {
    MACHINE_TEXT_SIZE = 1024,
    MACHINE_ENV_TEXT_SIZE = 256,
};

// Environment kinds.
enum {
    ENV_UNKNOWN = 0,
    ENV_PHYSICAL = 1,
    ENV_HALCYON_VM = 2,
    ENV_VMWARE_VM = 3,
    ENV_DUNMORE_HOST = 4,
    ENV_DUNMORE_CONTAINER = 5,
    ENV_OTHER_HYPERVISOR_VM = 6,
};

// The environment kind (1, 2, 3 or 6), decided by the first question and then
// fixed for the life of the process. probe_timing non-zero allows the CPUID
// timing probe (about one second) when the kind is not yet decided.
int env_kind(int probe_timing);

// Label of env_kind(probe_timing): "Physical Server", "Halcyon hypervisor VM"...
const char *env_kind_label(int probe_timing);

// Label of a kind value; values outside 0..6 give "Unknown".
const char *env_label_of(int kind);

// The four probes, in the order os_get_sysinfo() runs them; each returns 0 or -1.
int sysinfo_cpu(MachineInfo *info);
int sysinfo_memory(MachineInfo *info);
int sysinfo_os(MachineInfo *info);
int sysinfo_env(MachineInfo *info);

// Frees the text buffers of a record and zeroes it.
void sysinfo_free(MachineInfo *info);

// 1 when the block device named by `device` (a path such as "/dev/fd0") is a
// floppy drive, else 0 (also when it cannot be examined).
int is_floppy(const char *device);

// ---- Timing probe and test hooks ----------------------------------------

// CPUID executions counted by the timing probe in its one second, or 0 when it
// has not run in this process.
uint64_t env_timing_count(void);

// The CPUID instruction with the given leaf and sub-leaf (results discarded).
// Replaceable so that tests can simulate a slow, trapping CPUID.
extern void (*env_cpuid_fn)(uint32_t leaf, uint32_t subleaf);

// Forgets the decided kind and the timing count (tests only).
void env_kind_reset(void);
