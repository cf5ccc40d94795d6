// The environment-label probe and the release of a record's texts.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sysinfo/sysinfo.h"

// Fills the record's environment label, letting an undecided kind cost the timing probe, and
// releases the record; zeroing after the frees leaves only nulls for a repeated release.
int sysinfo_env(MachineInfo *info) {
    info->environment = static_cast<char *>(calloc(1, MACHINE_ENV_TEXT_SIZE));
    if (info->environment == nullptr) return -1;
    snprintf(info->environment, MACHINE_ENV_TEXT_SIZE, "%s", env_kind_label(1));
    return 0;
}

void sysinfo_free(MachineInfo *info) {
    free(info->cpu_name);
    free(info->os_description);
    free(info->host_name);
    free(info->environment);
    memset(info, 0, sizeof *info);
}
