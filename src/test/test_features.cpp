// Replay, merging, compressed streams and mapped transfers on the command
// line: their checks, their engine parameters and their description.
#include "test/test_features.h"

#include <cstdio>

#include "harness/opt.h"
#include "harness/usage.h"
#include "io/io.h"
#include "io/io_verify.h"
#include "test/test_options.h"

IoType test_io_type(void) {
    if (opt_aio) return IO_TYPE_AIO;
    if (opt_zip_level != 0 && opt_io_type == IO_TYPE_PREAD) return IO_TYPE_RW;
    return io_type_from_number(opt_io_type);
}

// Verification stamps and checks blocks of the block size at their
// offsets: refused where requests are not such blocks or their data does
// not go through the run's buffer.
static void check_verify(void) {
    if (opt_verify_later && !opt_verify)
        opt_usage(test_long_options, "--verify-later needs --verify\n");
    if (!opt_verify) return;
    if (opt_replay != nullptr)
        opt_usage(test_long_options,
                  "--verify checks the blocks a run generates: a replay (-R) writes recorded "
                  "requests of any size\n");
    if (opt_zip_level != 0)
        opt_usage(test_long_options,
                  "--verify checks blocks at their file offsets: a compressed stream (-Z) has "
                  "none\n");
    if (io_type_mapped(test_io_type()))
        opt_usage(test_long_options,
                  "--verify checks the run's own buffers: mapped transfers (-i %d) copy through "
                  "views of the file\n",
                  (int)opt_io_type);
    if (opt_max_size != 0)
        opt_usage(test_long_options,
                  "--verify: the kick (-X) writes 4 KiB at the end of the range over a block\n");
    if (opt_size != 0 && (uint64_t)opt_size < IO_VERIFY_HEADER)
        opt_usage(test_long_options,
                  "--verify: a block (-s) of %lld bytes cannot hold its %d-byte header\n",
                  (long long)opt_size, (int)IO_VERIFY_HEADER);
    // A mix reads blocks its own writes have not stamped yet; a paced or a
    // repeated run would check and read back once per phase.
    if (opt_rwmix != nullptr)
        opt_usage(test_long_options, "--verify: not with --rwmix PCT\n");
    if (opt_rate_iops != nullptr)
        opt_usage(test_long_options, "--verify: not with --rate-iops N\n");
    if (opt_repeat > 0) opt_usage(test_long_options, "--verify: not with --repeat N\n");
}

void test_check_features(void) {
    if (opt_merge && opt_replay == nullptr)
        opt_usage(test_long_options,
                  "-G merges replayed requests: it needs -R FILE (generated requests are one "
                  "block each)\n");
    if (opt_replay != nullptr) {
        if (opt_zip_level != 0)
            opt_usage(test_long_options, "-Z does not apply to a replay (-R)\n");
        if (opt_io_type != IO_TYPE_PREAD)
            opt_usage(
                test_long_options,
                "-R replays the recorded reads and writes as positioned transfers: -i %d does "
                "not apply\n",
                opt_io_type);
        if (opt_rand)
            opt_usage(test_long_options, "-R replays the recorded order: --rand does not apply\n");
    }
    if (opt_rwmix != nullptr) {
        // Each request of a mix carries its own direction: the replay has its
        // recorded ones, a stream only goes one way, the mapped types and the
        // kick write in ways of their own.
        if (opt_replay != nullptr)
            opt_usage(test_long_options,
                      "--rwmix mixes generated requests: -R replays the recorded ones\n");
        if (opt_zip_level != 0)
            opt_usage(test_long_options,
                      "--rwmix needs positioned requests: a -Z stream is read or written from "
                      "its start\n");
        if (io_type_mapped(test_io_type()))
            opt_usage(test_long_options, "--rwmix does not apply to the mapped types (-i %d)\n",
                      opt_io_type);
        if (opt_max_size != 0)
            opt_usage(test_long_options, "--rwmix does not apply to the kick (-X BYTES)\n");
    }
    check_verify();
    if (opt_zip_strategy != 0 && opt_zip_level == 0)
        opt_usage(test_long_options,
                  "-z VAL is the strategy of compressed streams: it needs -Z LVL\n");
    if (opt_zip_level == 0) return;
    if (opt_zip_level < 1 || opt_zip_level > 9)
        opt_usage(test_long_options, "-Z LVL takes a zlib level from 1 to 9\n");
    if (opt_zip_strategy < 0 || opt_zip_strategy > 4)
        opt_usage(test_long_options, "-z VAL takes a zlib strategy from 0 to 4\n");
    // A stream is written and read from its start, one request after the
    // other: it has no offsets to position or to hand to another thread.
    if (opt_aio || (opt_io_type != IO_TYPE_PREAD && opt_io_type != IO_TYPE_RW))
        opt_usage(test_long_options,
                  "-Z reads and writes one stream from its start (-i 1): %s%d does not apply\n",
                  opt_aio ? "--aio, -i " : "-i ", opt_aio ? (int)IO_TYPE_AIO : opt_io_type);
    if (opt_aio_threads)
        opt_usage(test_long_options, "-Z streams cannot be shared by --aio-threaded threads\n");
    if (opt_rand)
        opt_usage(test_long_options,
                  "-Z reads and writes one stream from its start: --rand does "
                  "not apply\n");
}

void test_apply_features(IoParams *io) {
    if (opt_replay != nullptr) {
        io->config.scenario_file = opt_replay;
        io->config.scenario_flag = 0;  // contents protected
        io->config.merge = opt_merge ? 1 : 0;
        io->range_limit = TEST_REPLAY_RANGE;
    }
    if (opt_zip_level != 0) {
        io->config.gz_level = opt_zip_level;
        io->config.gz_strategy = opt_zip_strategy;
        if (!opt_aio) io->config.io_type = test_io_type();
    }
}

// What a mapped type does, for reads and for writes ("" when it transfers
// plainly in that direction).
static const char *mapped_text(IoType type, int write) {
    switch (type) {
    case IO_TYPE_MMAP:
    case IO_TYPE_MMAP2:
        return " via mmap by chunks";
    case IO_TYPE_MMAP_SEQ:
        return " via mmap +madv(MADV_SEQUENTIAL)";
    case IO_TYPE_MMAP_RANDOM:
        return " via mmap +madv(MADV_RANDOM)";
    case IO_TYPE_MMAP_SEQ_DROP:
        return " via mmap +madv(MADV_SEQUENTIAL) +madv(MADV_DONTNEED)";
    case IO_TYPE_MMAP_DONTNEED:
    case IO_TYPE_MMAP_DONTNEED2:
    case IO_TYPE_MMAP_DONTNEED3:
        return write ? "" : " via pread +madv(MADV_DONTNEED)";
    default:
        return "";
    }
}

static int run_writes(void) {
    RunOptions o = test_run_options();
    return run_is_write(&o);
}

const char *test_feature_cache_word(const char *word) {
    // Types that map for writes too (not the pread variants).
    IoType type = test_io_type();
    bool mapped = io_type_mapped(type) && type != IO_TYPE_MMAP_DONTNEED &&
                  type != IO_TYPE_MMAP_DONTNEED2 && type != IO_TYPE_MMAP_DONTNEED3;
    // Views of a mapping are the cached pages, and streams always go through
    // the cache.
    if (opt_replay == nullptr && (mapped || opt_zip_level != 0)) return "cached";
    return word;
}

void test_feature_text(char *out, uint32_t size) {
    if (size == 0) return;
    out[0] = '\0';
    if (opt_replay != nullptr)
        std::snprintf(out, size, " replay of the requests recorded in %s, file contents kept%s",
                      opt_replay, opt_merge ? ", adjacent requests merged" : "");
    else if (opt_zip_level != 0)
        std::snprintf(out, size, " as one zlib stream (level %d, strategy %d)", opt_zip_level,
                      opt_zip_strategy);
    else
        std::snprintf(out, size, "%s", mapped_text(test_io_type(), run_writes()));
}
