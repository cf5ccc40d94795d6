// Where the Linux counter readers look; tests point them at hand-made trees.
#pragma once

extern const char *pdh_proc_dir;       // "/proc"
extern const char *pdh_sys_block_dir;  // "/sys/block"
