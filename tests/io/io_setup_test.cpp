// Parameter check and alignment, division among engines, time base.
#include <gtest/gtest.h>

#include <string>

#include "io_support.h"

// Passes configurations through set-up and compares the results: adjusted parameters, shares of
// the range, time base, handles, buffers and chosen actions. io_params_check() changes the
// configuration in place, while make_engine() and io_engines_create() fill an IoEngineArray that
// goes to io_engines_destroy() before it is filled again. ScratchDir is declared ahead of the
// engines so that the directory outlasts them. The action table needs no set-up and works on a
// bare engine with three fields assigned.
TEST(IoParams, CheckAlignsAndCutsTheRange) {
    struct Row {
        const char *name;
        IoCacheMode cache_mode;
        uint64_t block;
        uint64_t range;
        int engines;
        IoKind kind;
        // Matters for a write test without a flush mode: 0 turns on one data flush for the file, 1
        // leaves flushing off.
        uint8_t dull;
        IoSyncMode sync_mode;
        // Flush period in bytes. With a flush mode set, 0 becomes 1, a period that any non-empty
        // write reaches; for the plain write test it becomes the whole range, 65536.
        uint64_t every;
        uint64_t want_block;
        // The range is rounded down to whole blocks times engines. 64000 with blocks of 6000 holds
        // 10 blocks, so 60000 remain; two engines with 4 MiB blocks have a stride of 8 MiB, which
        // cuts 10 MiB to 8 MiB.
        uint64_t want_range;
        IoSyncMode want_sync;
        uint64_t want_every;
    } rows[] = {
        {"uncached block cut to 4 KiB", IO_CACHE_NONE, 6000, 1 << 20, 1, IO_KIND_SEQ_READ, 1,
         IO_SYNC_NONE, 0, 4096, 1 << 20, IO_SYNC_NONE, 0},
        {"cached block kept", IO_CACHE_ALL, 6000, 64000, 1, IO_KIND_SEQ_READ, 1, IO_SYNC_NONE, 0,
         6000, 60000, IO_SYNC_NONE, 0},
        {"range cut to whole strides of all engines", IO_CACHE_ALL, 4 << 20, 10 << 20, 2,
         IO_KIND_SEQ_READ, 1, IO_SYNC_NONE, 0, 4 << 20, 8 << 20, IO_SYNC_NONE, 0},
        {"flush mode without period flushes every write", IO_CACHE_ALL, 4096, 16384, 1,
         IO_KIND_SEQ_WRITE, 1, IO_SYNC_FULL, 0, 4096, 16384, IO_SYNC_FULL, 1},
        {"plain write test flushes once per file", IO_CACHE_ALL, 4096, 65536, 1, IO_KIND_SEQ_WRITE,
         0, IO_SYNC_NONE, 0, 4096, 65536, IO_SYNC_DATA, 65536},
        {"dull write test never flushes", IO_CACHE_ALL, 4096, 65536, 1, IO_KIND_SEQ_WRITE, 1,
         IO_SYNC_NONE, 0, 4096, 65536, IO_SYNC_NONE, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        IoEngineConfig c = test_config("unused", r.kind);
        c.cache_mode = r.cache_mode;
        c.block_size = r.block;
        c.range_end = r.range;
        c.dull = r.dull;
        c.sync_mode = r.sync_mode;
        c.sync_every_bytes = r.every;
        c.scenario_file = "s";
        // Non-zero on purpose, together with a scenario name, so that the final check sees the
        // level being cleared.
        c.gz_level = 6;
        clear_lines();
        EXPECT_EQ(io_params_check(&c, r.engines), 0);
        EXPECT_TRUE(error_lines().empty());
        EXPECT_EQ(c.block_size, r.want_block);
        EXPECT_EQ(c.range_end, r.want_range);
        EXPECT_EQ(c.sync_mode, r.want_sync);
        EXPECT_EQ(c.sync_every_bytes, r.want_every);
        EXPECT_EQ(c.gz_level, 0) << "a replayed scenario never uses compressed streams";
    }
}

TEST(IoParams, EnginesShareRangeAndCount) {
    ScratchDir dir;
    // Files taken as they are (create_mode 2), so a large range costs nothing.
    IoEngineConfig cfg = test_config(dir.file("big"), IO_KIND_SEQ_READ);
    cfg.create_mode = IO_CREATE_AS_IS;
    // The ull suffix is needed, since 2 << 30 doesn't fit a 32-bit int.
    cfg.range_end = cfg.total_size = 2ull << 30;
    cfg.block_size = 16 << 20;
    IoEngineArray a = {};
    ASSERT_EQ(make_engine(&a, cfg), 0) << error_lines()[0];
    // 2 GiB in blocks of 16 MiB is 128 blocks, and total is twice that.
    EXPECT_EQ(a.engines[0].total, 256u);
    EXPECT_EQ(size_of(dir.file("big")), 0) << "nothing written by set-up of a read test";
    io_engines_destroy(&a);

    // Two engines with 4 MiB blocks can use 8 of these 10 MiB, so the range ends at 4 MiB for
    // each. The file size is split from the uncut total and stays at 5 MiB.
    cfg.range_end = cfg.total_size = 10 << 20;
    cfg.block_size = 4 << 20;
    clear_lines();
    ASSERT_EQ(io_engines_create(2, 2, &cfg, &a), 0);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(a.engines[i].range_end, 4u << 20);
        EXPECT_EQ(a.engines[i].total, 2u);
        EXPECT_EQ(a.engines[i].file_size, 5u << 20);
    }
    io_engines_destroy(&a);

    // Engine i starts at its share of the offset step.
    cfg.range_end = cfg.total_size = 65536;
    cfg.block_size = 4096;
    cfg.offset_step = 8192;
    cfg.start_offset = 4096;
    ASSERT_EQ(io_engines_create(2, 2, &cfg, &a), 0);
    // Called before reqs is read below, so that the first request of each engine can be inspected.
    ASSERT_EQ(io_walk_materialize(&a.engines[0]), 0);
    ASSERT_EQ(io_walk_materialize(&a.engines[1]), 0);
    EXPECT_EQ(a.engines[0].reqs[0].offset, 4096u);
    // The start offset plus one step: 4096 + 8192 = 12288. Engine 1 then has (32768 - 12288) /
    // 4096 = 5 blocks left in its half of the range, and its total is again double, 10.
    EXPECT_EQ(a.engines[1].reqs[0].offset, 12288u);
    EXPECT_EQ(a.engines[1].total, 2 * (32768u - 12288u) / 4096);
    io_engines_destroy(&a);
}

TEST(IoParams, HostTimeLineOncePerProcess) {
    ScratchDir dir;
    // The time base is shared by the whole process. Zeroing it makes this set-up the first one,
    // whatever tests ran earlier.
    io_time_base = 0;
    IoEngineConfig cfg = test_config(dir.file("t"), IO_KIND_SEQ_READ);
    cfg.verbosity = 2;
    IoEngineArray a = {};
    ASSERT_EQ(make_engine(&a, cfg), 0);
    int host = 0;
    // rfind with position 0 matches at the start of the line only, and each match adds 1 to the
    // count.
    for (const std::string &l : debug_lines()) host += l.rfind("Host time: ", 0) == 0;
    EXPECT_EQ(host, 1);
    EXPECT_NE(io_time_base, 0u);
    EXPECT_EQ(a.engines[0].time_base, io_time_base);
    io_engines_destroy(&a);

    ASSERT_EQ(make_engine(&a, cfg), 0);
    // The base is already set, so no second line may appear. There is no clear_lines() in between:
    // the check relies on make_engine() dropping the lines of the first set-up.
    for (const std::string &l : debug_lines()) EXPECT_NE(l.rfind("Host time: ", 0), 0u);
    io_engines_destroy(&a);
}

TEST(IoFiles, MemoryPressureOpensASecondUncachedHandle) {
    ScratchDir dir;
    IoEngineConfig cfg = test_config(dir.file("mp"), IO_KIND_SEQ_READ);
    cfg.mem_pressure = 1;
    IoEngineArray a = {};
    ASSERT_EQ(make_engine(&a, cfg), 0) << error_lines()[0];
    const IoFilePart &p = a.engines[0].parts[0];
    EXPECT_NE(p.handle_direct, OS_FILE_INVALID);
    EXPECT_NE(p.handle_direct, p.handle);
    // Copied out because p refers to engine data, which must not be read after the teardown.
    os_file_t second = p.handle_direct;
    io_engines_destroy(&a);
    // Closing has to fail as the handle is no longer open. Nothing may be opened between the
    // teardown and this line, or the number could be reused and the close succeed.
    EXPECT_NE(os_file_close(second), 0) << "closed by teardown";
}

TEST(IoBuffers, BigBuffersStartOnALargePage) {
    const uint64_t large = os_mm_large_page_size();
    // With large pages no bigger than 4096 the first two cases would be the same and prove nothing
    // about the switch in alignment.
    ASSERT_GT(large, 4096u);
    struct Case {
        uint64_t block;
        uint64_t align;
    };
    // The middle case is the boundary: a block of exactly one large page already gets large-page
    // alignment.
    const Case cases[] = {{4096, 4096}, {large, large}, {2 * large, large}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.block);
        ScratchDir dir;
        IoEngineConfig cfg = test_config(dir.file("f"), IO_KIND_SEQ_READ);
        cfg.block_size = c.block;
        cfg.range_end = cfg.total_size = 2 * c.block;
        IoEngineArray a = {};
        ASSERT_EQ(make_engine(&a, cfg), 0);
        const IoEngine *e = &a.engines[0];
        ASSERT_NE(e->walk.buf, nullptr);
        EXPECT_EQ((uintptr_t)e->walk.buf % c.align, 0u);
        io_engines_destroy(&a);
    }
}

// The action each operation type selects and that action's record: the
// label request lines print, whether it writes, may run on several threads
// at once and is positioned, and the form used when requests share a handle.
static int io_unlisted_action(os_file_t, void *, uint32_t, int64_t *) {
    // The test takes just the address: a function with the right signature that the action lookup
    // doesn't know.
    return 0;
}

TEST(IoActions, SelectedActionAndItsRecord) {
    struct Row {
        IoType io_type;
        bool write;
        // Any level above 0 wins over the operation type: IO_TYPE_AIO with level 6 selects
        // gzfile_write.
        int gz_level;
        io_action_t fn;
        const char *label;
        int writes, thread_safe, positioned;
        // Positioned actions name themselves here, and os_file_read_at names os_file_pread_at. The
        // gz actions have null, so there is no form of them for requests that share a handle.
        io_action_t at_offset;
    } rows[] = {
        {IO_TYPE_PREAD, false, 0, os_file_pread_at, "read:       ", 0, 1, 1, os_file_pread_at},
        {IO_TYPE_PREAD, true, 0, os_file_pwrite_at, "write:      ", 1, 1, 1, os_file_pwrite_at},
        {IO_TYPE_RWV, false, 0, os_file_read_at, "read:       ", 0, 1, 0, os_file_pread_at},
        {IO_TYPE_RW, true, 0, os_file_write_at, "write:      ", 1, 1, 0, os_file_pwrite_at},
        {IO_TYPE_RW, false, 1, gzfile_read, "gzread:     ", 0, 0, 0, nullptr},
        {IO_TYPE_AIO, true, 6, gzfile_write, "gzwrite:    ", 1, 0, 0, nullptr},
        {IO_TYPE_MMAP, false, 0, io_mmap_read, "read mmap:  ", 0, 1, 1, io_mmap_read},
        {IO_TYPE_MMAP, true, 0, io_mmap_write, "write mmap: ", 1, 1, 1, io_mmap_write},
        {IO_TYPE_MMAP_DONTNEED, false, 0, io_mmap_action(IO_TYPE_MMAP_DONTNEED, 0, IO_SYNC_NONE),
         "read mmap:  ", 0, 1, 1, io_mmap_action(IO_TYPE_MMAP_DONTNEED, 0, IO_SYNC_NONE)},
        {IO_TYPE_MMAP_DONTNEED, true, 0, os_file_write_at, "write:      ", 1, 1, 0,
         os_file_pwrite_at},
    };
    for (const Row &r : rows) {
        IoEngine e = {};
        e.io_type = r.io_type;
        e.gz_level = r.gz_level;
        e.flags = r.write ? (uint32_t)ENG_WRITE : 0u;
        // The direction can change the family as well: IO_TYPE_MMAP_DONTNEED maps for reads but
        // falls back to os_file_write_at for writes.
        io_action_t fn = io_select_action(&e);
        std::string at = std::to_string(r.io_type) + (r.write ? " write" : " read");
        EXPECT_EQ(fn, r.fn) << at;
        const IoAction *a = io_action_of(fn);
        EXPECT_STREQ(a->label, r.label) << at;
        EXPECT_STREQ(io_action_label(fn), r.label) << at;
        EXPECT_EQ(a->writes, r.writes) << at;
        EXPECT_EQ(io_action_is_write(fn), r.writes) << at;
        EXPECT_EQ(a->thread_safe, r.thread_safe) << at;
        EXPECT_EQ(io_action_thread_safe(fn), r.thread_safe) << at;
        EXPECT_EQ(a->positioned, r.positioned) << at;
        EXPECT_EQ(a->at_offset, r.at_offset) << at;
    }
    // Null and any function that is not an action get the "noop" record.
    for (io_action_t fn : {(io_action_t) nullptr, (io_action_t)io_unlisted_action}) {
        // Used without a null check, as the lookup returns a record even for a null action.
        const IoAction *a = io_action_of(fn);
        EXPECT_STREQ(a->label, "noop");
        // One sum covers all three because they are 0 or 1 flags, so a total of 0 means that none
        // is set.
        EXPECT_EQ(a->writes + a->thread_safe + a->positioned, 0);
        EXPECT_EQ(a->at_offset, nullptr);
    }
}
