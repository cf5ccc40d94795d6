// The choice of access kind, flush mode, block size, flush period and
// measurement from the option values.
#include <gtest/gtest.h>

#include <string>

#include "test/run_choice.h"

// Feeds run_choose one set of option values per row and compares the six results it fills in:
// access kind, flush mode, block size, flush period, measuring routine and unit. The rows pin down
// which option wins when several are given, such as a flush over --iops or random order over the
// kick. A second test calls run_default_block directly, changing one set of options step by step
// to show what moves the block size. Neither test does any I/O; both work on plain option structs.
TEST(RunChoice, Table) {
    // write fsync fdatasync fdatasync_async rand iops size queue kick
    struct Case {
        const char *what;
        // Filled by position, so the order of the fields in RunOptions matters: inserting or
        // moving one there silently shifts the values in the rows below.
        RunOptions o;
        // Any flush option or a mix makes this a write kind even when write is 0. Random order is
        // looked at before the kick, and the kick changes only sequential writes.
        IoKind kind;
        // With several flush options set, fdatasync beats fdatasync_async, which beats fsync.
        IoSyncMode flush;
        // The flush period is block times queue, but only with a flush option: 8192 * 3 = 24576
        // for "-s 8k -q 3". It stays 0 for a plain write with queue 8, and for --fsync with queue
        // 0.
        uint64_t block, sync_every;
        int routine;
        const char *unit;
    } cases[] = {
        {"nothing: sequential reads in MB/s",
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         IO_KIND_SEQ_READ,
         IO_SYNC_NONE,
         16777216,
         0,
         RUN_MBPS,
         "MB/s"},
        {"--iops",
         {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0},
         IO_KIND_SEQ_READ,
         IO_SYNC_NONE,
         4096,
         0,
         RUN_IOPS,
         "iops"},
        {"--iops -s 64k",
         {0, 0, 0, 0, 0, 1, 65536, 0, 0, 0, 0, 0},
         IO_KIND_SEQ_READ,
         IO_SYNC_NONE,
         65536,
         0,
         RUN_IOPS,
         "iops"},
        {"--rand",
         {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},
         IO_KIND_SHUF_READ,
         IO_SYNC_NONE,
         16777216,
         0,
         RUN_MBPS,
         "MB/s"},
        {"--write",
         {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         IO_KIND_SEQ_WRITE,
         IO_SYNC_NONE,
         16777216,
         0,
         RUN_MBPS,
         "MB/s"},
        {"--write -q 8 (queue is no flush period)",
         {1, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0},
         IO_KIND_SEQ_WRITE,
         IO_SYNC_NONE,
         16777216,
         0,
         RUN_MBPS,
         "MB/s"},
        {"--write -X 1M",
         {1, 0, 0, 0, 0, 0, 0, 0, 1048576, 0, 0, 0},
         IO_KIND_KICK_WRITE,
         IO_SYNC_NONE,
         16777216,
         0,
         RUN_MBPS,
         "MB/s"},
        {"--rand --write -X 1M",
         {1, 0, 0, 0, 1, 0, 0, 0, 1048576, 0, 0, 0},
         IO_KIND_SHUF_WRITE,
         IO_SYNC_NONE,
         16777216,
         0,
         RUN_MBPS,
         "MB/s"},
        {"--rand -X 1M (a read ignores the kick)",
         {0, 0, 0, 0, 1, 0, 0, 0, 1048576, 0, 0, 0},
         IO_KIND_SHUF_READ,
         IO_SYNC_NONE,
         16777216,
         0,
         RUN_MBPS,
         "MB/s"},
        {"--fsync -q 8",
         {0, 1, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0},
         IO_KIND_SEQ_WRITE,
         IO_SYNC_FULL,
         4096,
         32768,
         RUN_SYNCS,
         "sync/s"},
        {"--fsync (queue 0: the engine flushes every write)",
         {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         IO_KIND_SEQ_WRITE,
         IO_SYNC_FULL,
         4096,
         0,
         RUN_SYNCS,
         "sync/s"},
        {"--fsync --fdatasync-async",
         {0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0},
         IO_KIND_SEQ_WRITE,
         IO_SYNC_ASYNC,
         4096,
         4096,
         RUN_SYNCS,
         "sync/s"},
        {"--fdatasync --fsync",
         {0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0},
         IO_KIND_SEQ_WRITE,
         IO_SYNC_DATA,
         4096,
         4096,
         RUN_SYNCS,
         "sync/s"},
        {"--fdatasync --fdatasync-async --fsync",
         {0, 1, 1, 1, 0, 0, 0, 2, 0, 0, 0, 0},
         IO_KIND_SEQ_WRITE,
         IO_SYNC_DATA,
         4096,
         8192,
         RUN_SYNCS,
         "sync/s"},
        {"--fdatasync-async",
         {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0},
         IO_KIND_SEQ_WRITE,
         IO_SYNC_ASYNC,
         4096,
         4096,
         RUN_SYNCS,
         "sync/s"},
        {"--fsync --iops: the flush wins",
         {0, 1, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0},
         IO_KIND_SEQ_WRITE,
         IO_SYNC_FULL,
         4096,
         4096,
         RUN_SYNCS,
         "sync/s"},
        {"--fsync --rand -s 8k -q 3",
         {0, 1, 0, 0, 1, 0, 8192, 3, 0, 0, 0, 0},
         IO_KIND_SHUF_WRITE,
         IO_SYNC_FULL,
         8192,
         24576,
         RUN_SYNCS,
         "sync/s"},
        {"--fsync -X 1M: kick write",
         {0, 1, 0, 0, 0, 0, 0, 1, 1048576, 0, 0, 0},
         IO_KIND_KICK_WRITE,
         IO_SYNC_FULL,
         4096,
         4096,
         RUN_SYNCS,
         "sync/s"},
        {"-s 1000",
         {0, 0, 0, 0, 0, 0, 1000, 0, 0, 0, 0, 0},
         IO_KIND_SEQ_READ,
         IO_SYNC_NONE,
         1000,
         0,
         RUN_MBPS,
         "MB/s"},
        // A mix is a write kind: its files are opened and grown for writing.
        {"--rwmix 70",
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 70, 0},
         IO_KIND_SEQ_WRITE,
         IO_SYNC_NONE,
         16777216,
         0,
         RUN_MBPS,
         "MB/s"},
        {"--rwmix 100 --rand --iops",
         {0, 0, 0, 0, 1, 1, 0, 0, 0, 1, 100, 0},
         IO_KIND_SHUF_WRITE,
         IO_SYNC_NONE,
         4096,
         0,
         RUN_IOPS,
         "iops"},
    };
    for (const Case &c : cases) {
        // Declared inside the loop and given no values here, so run_choose itself has to set every
        // field compared below.
        RunChoice r;
        run_choose(&c.o, &r);
        // EXPECT rather than ASSERT lets the remaining fields and rows be checked after a
        // mismatch; the label tells which row failed.
        EXPECT_EQ(r.kind, c.kind) << c.what;
        EXPECT_EQ(r.flush_mode, c.flush) << c.what;
        EXPECT_EQ(r.block, c.block) << c.what;
        EXPECT_EQ(r.sync_every_bytes, c.sync_every) << c.what;
        EXPECT_EQ(r.routine, c.routine) << c.what;
        // Wrapped in std::string to compare the text, not the pointers.
        EXPECT_EQ(std::string(r.unit), c.unit) << c.what;
    }
}

TEST(RunChoice, DefaultBlockIgnoresWriteAndRand) {
    RunOptions o = {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(run_default_block(&o), 16777216u);
    // One flush option is enough to bring the default down from 16 MiB to 4 KiB, while write and
    // rand remain set.
    o.fdatasync_async = 1;
    EXPECT_EQ(run_default_block(&o), 4096u);
    // An explicit size overrides both defaults and is returned as given, even 1 byte, with no
    // rounding or minimum.
    o.size = 1;
    EXPECT_EQ(run_default_block(&o), 1u);
}
