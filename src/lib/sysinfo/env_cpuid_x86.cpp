// The CPUID instruction for the timing probe.
#include "sysinfo/sysinfo.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>

namespace {

void cpuid_raw(uint32_t leaf, uint32_t subleaf) {
    unsigned int a, b, c, d;
    __cpuid_count(leaf, subleaf, a, b, c, d);
    __asm__ __volatile__("" : : "r"(a), "r"(b), "r"(c), "r"(d));
}

}  // namespace

void (*env_cpuid_fn)(uint32_t leaf, uint32_t subleaf) = cpuid_raw;
#else
// No CPUID on this processor: the timing probe does not run.
void (*env_cpuid_fn)(uint32_t leaf, uint32_t subleaf) = nullptr;
#endif
