// File naming, creation, growth and set-up failures on real files.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "io_support.h"
#include "platform_text.h"

namespace {

std::string name_of(const std::string &pattern, int n) {
    // io_part_name writes into a buffer of the caller, sized IO_PATH_MAX here; the copy returned
    // as a string outlives it.
    char out[IO_PATH_MAX];
    io_part_name(out, pattern.c_str(), n);
    return out;
}

bool all_bytes(const std::vector<unsigned char> &v, size_t from, size_t to, unsigned char b) {
    // The range is half open and an empty one gives true. The caller must make sure that to does
    // not exceed the size, which is why the tests assert the size first where it matters.
    for (size_t i = from; i < to; i++)
        if (v[i] != b) return false;
    return true;
}

}  // namespace

// Part 0 of a plain name has no number; later parts append theirs. A comma list gives entry n, and
// past its end the last name plus n, so "a,b" with 2 is "b2". The first percent sign is replaced
// by n, even by 0, and a negative n leaves the pattern alone. A directory gets a default file
// name, and a trailing slash is enough to count as one.
TEST(IoPartName, Patterns) {
    ScratchDir dir;
    struct Row {
        std::string pattern;
        int n;
        std::string want;
    } rows[] = {
        {"/tmp/xxx", 0, "/tmp/xxx"},
        {"/tmp/xxx", 1, "/tmp/xxx1"},
        {"/tmp/xxx", 2, "/tmp/xxx2"},
        {"/tmp/x,/tmp/y,/tmp/z", 0, "/tmp/x"},
        {"/tmp/x,/tmp/y,/tmp/z", 2, "/tmp/z"},
        {"/tmp/x,/tmp/y,/tmp/z", 3, "/tmp/z3"},
        {"/tmp/x,/tmp/y,/tmp/z", 4, "/tmp/z4"},
        {"a,b", 2, "b2"},
        {"x%y", 0, "x0y"},
        {"x%y", 1, "x1y"},
        {"x%y", 7, "x7y"},
        {"a%b%c", 7, "a7b%c"},
        {"a,b", -1, "a,b"},
        {dir.path, 0, dir.path + DP_SEP "__testfile"},
        {dir.path, 1, dir.path + DP_SEP "__testfile1"},
        {dir.path + "/", 0, dir.path + "/__testfile"},
        {"nodir/", 2, "nodir/__testfile2"},
        {".", 0, "." DP_SEP "__testfile"},
        {"..", 3, ".." DP_SEP "__testfile3"},
    };
    for (const Row &r : rows) EXPECT_EQ(name_of(r.pattern, r.n), r.want) << r.pattern << " " << r.n;

    // Names are cut to 259 characters.
    std::string longp(400, 'q');
    // The number of part 5 does not push the result past the limit.
    EXPECT_EQ(name_of(longp, 5).size(), 259u);
    EXPECT_EQ(name_of(longp + ",x", 0).size(), 259u);
}

// Set-up creates and fills the file even for a reading engine, so that the reads have data; the
// removal happens in io_engines_destroy.
TEST(IoFiles, CreatedFileIsGrownWithPatternDataAndRemoved) {
    ScratchDir dir;
    std::string f = dir.file("new");
    IoEngineConfig cfg = test_config(f, 1);
    cfg.remove_mode = 1;
    IoEngineArray a = {};
    ASSERT_EQ(make_engine(&a, cfg), 0);
    EXPECT_EQ(a.engines[0].parts[0].created, 1);
    EXPECT_EQ(size_of(f), 16384);
    std::vector<unsigned char> data = read_file(f);
    // A file that was merely extended would read back as zeros throughout.
    EXPECT_FALSE(all_bytes(data, 0, data.size(), 0)) << "random fill, not a hole";
    io_engines_destroy(&a);
    EXPECT_FALSE(exists(f)) << "remove_mode 1 deletes what the engine created";
}

// Three ways to meet an existing file: longer than needed, shorter and grown, and shorter but
// accepted. In each of them the bytes already there must survive.
TEST(IoFiles, ExistingFilesAreKeptLongerOnesUntouched) {
    ScratchDir dir;
    std::string longf = dir.file("long");
    write_file(longf, std::vector<unsigned char>(65536, 'Z'));
    IoEngineConfig cfg = test_config(longf, 1);
    cfg.remove_mode = 2;  // even "delete all" leaves a file the run did not create
    IoEngineArray a = {};
    ASSERT_EQ(make_engine(&a, cfg), 0);
    EXPECT_EQ(a.engines[0].parts[0].created, 0);
    IoEngine *e = &a.engines[0];
    // Eight slots are the four blocks of the range, each with its void partner, so this is one
    // full pass.
    for (int i = 0; i < 8; i++) ASSERT_EQ(io_do_req(e, io_next_req(e)), 0);
    io_engines_destroy(&a);
    std::vector<unsigned char> data = read_file(longf);
    ASSERT_EQ(data.size(), 65536u);
    EXPECT_TRUE(all_bytes(data, 0, data.size(), 'Z'));

    // A short file is grown to its share, its own bytes kept.
    std::string shortf = dir.file("short");
    write_file(shortf, std::vector<unsigned char>(4096, 'A'));
    // A fresh configuration also drops the remove_mode set for the previous file.
    cfg = test_config(shortf, 1);
    ASSERT_EQ(make_engine(&a, cfg), 0);
    io_engines_destroy(&a);
    data = read_file(shortf);
    ASSERT_EQ(data.size(), 16384u);
    EXPECT_TRUE(all_bytes(data, 0, 4096, 'A'));
    // The added 12288 bytes must hold fill data; growing by length alone would leave zeros.
    EXPECT_FALSE(all_bytes(data, 4096, 16384, 0));

    // Any create_mode other than 0 and 1 accepts it as it is.
    std::string keep = dir.file("keep");
    write_file(keep, std::vector<unsigned char>(4096, 'B'));
    cfg = test_config(keep, 1);
    cfg.create_mode = 2;
    ASSERT_EQ(make_engine(&a, cfg), 0);
    io_engines_destroy(&a);
    EXPECT_EQ(size_of(keep), 4096);
}

// Each row breaks one thing and expects one code, exactly one error line and no side effects. A
// start equal to the range end is refused just like one beyond it: with two files of 8192 bytes, a
// step of 8192 puts the second engine exactly at its end. A short plain file would be grown by
// default, but a short compressed one is refused.
TEST(IoFiles, SetUpFailureLines) {
    ScratchDir dir;
    std::string missing = dir.file("missing");
    std::string shortf = dir.file("short");
    write_file(shortf, std::vector<unsigned char>(4096, 'A'));

    struct Row {
        const char *name;
        // Lambdas without captures convert to this plain function pointer; an edit that needs a
        // local variable would not compile here.
        void (*edit)(IoEngineConfig &c);
        std::string file;
        int engines;
        int files;
        int code;
        std::string line;
    } rows[] = {
        {"block 0", [](IoEngineConfig &c) { c.block_size = 0; }, missing, 1, 1, IO_ERR_PARAM,
         "[-10] wrong test parameter: test block size if invalid or not specified"},
        {"uncached block below 4 KiB", [](IoEngineConfig &c) { c.cache_mode = 0; c.block_size = 4000; },
         missing, 1, 1, IO_ERR_PARAM,
         "[-10] wrong test parameter: test block size if invalid or not specified"},
        {"range below one block", [](IoEngineConfig &c) { c.range_end = c.total_size = 2048; },
         missing, 1, 1, IO_ERR_PARAM,
         "[-10] wrong test parameter: file size limit is too small or not specified"},
        {"no file name", [](IoEngineConfig &c) { c.file_name = nullptr; }, missing, 1, 1,
         IO_ERR_NONAME, "[-15] file name is not specified"},
        {"no engine", [](IoEngineConfig &) {}, missing, 0, 1, IO_ERR_INTERNAL,
         "[-12] internal error: number of IO engines is < 0"},
        {"fewer files than engines", [](IoEngineConfig &) {}, missing, 2, 1, IO_ERR_INTERNAL,
         "[-12] internal error: number of total parts < number of IO engines"},
        {"start at the range end", [](IoEngineConfig &c) { c.start_offset = 16384; }, missing, 1, 1,
         IO_ERR_PARAM, "[-10] wrong test parameter: start offset is beyond the end of the test range"},
        {"second engine starts at its range end", [](IoEngineConfig &c) { c.offset_step = 8192; },
         missing, 2, 2, IO_ERR_PARAM,
         "[-10] wrong test parameter: start offset is beyond the end of the test range"},
        {"missing file, create_mode 0",
         [](IoEngineConfig &c) { c.create_mode = 0; }, missing, 1, 1, IO_ERR_OPEN,
         "[-1] file open/create error: " + missing + " (errno=2: " + sys_text(2) + ")"},
        {"short file, create_mode 0", [](IoEngineConfig &c) { c.create_mode = 0; }, shortf, 1, 1,
         IO_ERR_TOO_SMALL, "[-9] existing file is too small for the test: " + shortf},
        {"short compressed read", [](IoEngineConfig &c) { c.gz_level = 6; }, shortf, 1, 1,
         IO_ERR_TOO_SMALL, "[-9] existing file is too small for the test: " + shortf},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // The configuration is rebuilt for each row, so one row's edit cannot leak into the next.
        IoEngineConfig cfg = test_config(r.file, 1);
        r.edit(cfg);
        IoEngineArray a = {};
        clear_lines();
        EXPECT_EQ(io_engines_create(r.engines, r.files, &cfg, &a), r.code);
        // A refused set-up leaves the array empty, so there is nothing to destroy before the next
        // row.
        EXPECT_EQ(a.count, 0);
        EXPECT_EQ(a.engines, nullptr);
        ASSERT_EQ(error_lines().size(), 1u);
        EXPECT_EQ(error_lines()[0], r.line);
        // This holds for the parameter rows as well, so the checks must run before any file is
        // created.
        EXPECT_FALSE(exists(missing)) << "nothing created on a refused set-up";
    }
    EXPECT_EQ(size_of(shortf), 4096) << "a refused file is not grown";
}

TEST(IoFiles, DeviceThatCannotGrow) {
    ScratchDir dir;
    std::string backing = dir.file("backing");
    write_file(backing, std::vector<unsigned char>(65536, 0));
    std::string cmd = "losetup -f --show " + backing + " 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char dev[128] = {};
    // losetup prints the device name on success only. Without loop support or the needed rights
    // there is nothing to read, and the test is skipped instead of failing.
    bool got = fgets(dev, sizeof dev, p) != nullptr;
    pclose(p);
    if (!got) GTEST_SKIP() << "no loop device available";
    std::string loop(dev);
    // Removes the trailing newline, which would otherwise end up in the file name and in the
    // detach command.
    loop.erase(loop.find_last_not_of("\n") + 1);
    // Detached however the test ends.
    struct Detach {
        std::string dev;
        // The object is declared after dir and so destroyed before it: the device is detached
        // while the scratch directory still exists.
        ~Detach() { EXPECT_EQ(system(("losetup -d " + dev).c_str()), 0); }
    } detach{loop};

    IoEngineConfig cfg = test_config(loop, 1);
    // The range is 1 MiB on a device of 65536 bytes, so set-up has to try to grow it and fail.
    cfg.range_end = cfg.total_size = 1 << 20;
    IoEngineArray a = {};
    EXPECT_EQ(make_engine(&a, cfg), IO_ERR_EXPAND);
    ASSERT_EQ(error_lines().size(), 1u);
    // Only the start of the line is compared, because the system's code and text follow it.
    EXPECT_EQ(error_lines()[0].rfind("[-7] file expansion error: " + loop + " (errno=", 0), 0u)
        << error_lines()[0];

    // Within its length the device is used as it is.
    cfg.range_end = cfg.total_size = 65536;
    EXPECT_EQ(make_engine(&a, cfg), 0);
    EXPECT_EQ(a.engines[0].parts[0].created, 0);
    io_engines_destroy(&a);
}

TEST(IoFiles, CompressedWriteMakesOneZlibStream) {
    ScratchDir dir;
    std::string f = dir.file("z.gz");
    IoEngineConfig cfg = test_config(f, 3);
    cfg.gz_level = 6;
    cfg.range_end = cfg.total_size = 65536;
    IoEngineArray a = {};
    ASSERT_EQ(make_engine(&a, cfg), 0) << error_lines()[0];
    IoEngine *e = &a.engines[0];
    // The data is copied before the destroy frees the engine's buffer; each of the 16 blocks read
    // back must equal it.
    std::vector<unsigned char> block((unsigned char *)e->reqs[0].buf,
                                     (unsigned char *)e->reqs[0].buf + 4096);
    for (uint64_t i = 0; i < e->total; i++) {
        io_req *r = io_next_req(e);
        // A compressed stream can only be written in order, so no request may carry an offset.
        EXPECT_FALSE(r->flags & REQ_AT_OFFSET);
        ASSERT_EQ(io_do_req(e, r), 0) << error_lines()[0];
    }
    // The destroy has to come before the file is read, since closing a compressed file writes out
    // its remaining data and trailer.
    io_engines_destroy(&a);

    gzFile z = gzopen(f.c_str(), "rb");
    ASSERT_NE(z, nullptr);
    // The output has twice the expected size, so surplus data would show as a count above 65536
    // instead of being cut off.
    std::vector<unsigned char> out(2 * 65536);
    int n = gzread(z, out.data(), (unsigned)out.size());
    int err = 0;
    // The error state has to be fetched before gzclose releases the handle; a truncated stream
    // would show here.
    gzerror(z, &err);
    EXPECT_EQ(err, Z_OK);
    gzclose(z);
    ASSERT_EQ(n, 65536);
    for (int i = 0; i < 16; i++)
        EXPECT_TRUE(std::equal(block.begin(), block.end(), out.begin() + i * 4096)) << i;

    // Read back through the engine: a range within the compressed length,
    // passed over again and again, decompresses the stream in sequence; a
    // read past its end fails with the read error.
    cfg = test_config(f, 1);
    cfg.gz_level = 6;
    // The range is a single block, so each pass makes one valid read while the stream moves on by
    // 4096 bytes; 16 passes use up its 65536 bytes.
    cfg.range_end = cfg.total_size = 4096;
    ASSERT_EQ(make_engine(&a, cfg), 0) << error_lines()[0];
    e = &a.engines[0];
    for (int valid = 0; valid < 16;) {
        io_req *r = io_next_req(e);
        ASSERT_EQ(io_do_req(e, r), 0);
        if (r->flags & REQ_VALID) {
            valid++;
            EXPECT_TRUE(std::equal(block.begin(), block.end(), (unsigned char *)r->buf)) << valid;
        }
    }
    io_next_req(e);  // the void slot
    io_req *past = io_next_req(e);
    // This is the 17th read, at the end of the decompressed data. The error line still reports
    // offset 0x0, the request's place in the one-block range and not the position in the stream.
    EXPECT_EQ(io_do_req(e, past), IO_ERR_READ);
    ASSERT_EQ(error_lines().size(), 1u);
    EXPECT_EQ(error_lines()[0].rfind("[-5] file read error: file: " + f + "; read offt: 0x0, size 0x1000 ", 0), 0u)
        << error_lines()[0];
    io_engines_destroy(&a);
}

// Clean-up at exit needs a process that really ends, so a separate program does the run and the
// test looks at the files afterwards.
TEST(IoFiles, ExitRunDeletesOnlyCreatedFiles) {
    ScratchDir dir;
    std::string old = dir.file("old");
    std::string fresh = dir.file("fresh");
    write_file(old, std::vector<unsigned char>(65536, 'O'));
    // The comma list names the existing file as part 0 and the new one as part 1, so one run has
    // to treat its two files differently.
    std::string cmd = std::string(DP_PROG_DIR) + "/prog_io_undo " + old + "," + fresh + " 2";
    ASSERT_EQ(system(cmd.c_str()), 0);
    EXPECT_FALSE(exists(fresh)) << "created by the run: removed at exit";
    ASSERT_TRUE(exists(old)) << "there before the run: kept";
    EXPECT_EQ(size_of(old), 65536);
}
