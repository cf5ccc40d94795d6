// File naming, creation, growth and set-up failures on real files.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "io_support.h"
#include "platform_text.h"

namespace {

std::string name_of(const std::string &pattern, int n) {
    char out[IO_PATH_MAX];
    io_part_name(out, pattern.c_str(), n);
    return out;
}

bool all_bytes(const std::vector<unsigned char> &v, size_t from, size_t to, unsigned char b) {
    for (size_t i = from; i < to; i++)
        if (v[i] != b) return false;
    return true;
}

}  // namespace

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
    EXPECT_EQ(name_of(longp, 5).size(), 259u);
    EXPECT_EQ(name_of(longp + ",x", 0).size(), 259u);
}

TEST(IoFiles, CreatedFileIsGrownWithPatternDataAndRemoved) {
    ScratchDir dir;
    std::string f = dir.file("new");
    IoEngineConfig cfg = test_config(f, IO_KIND_SEQ_READ);
    cfg.remove_mode = IO_REMOVE_CREATED;
    IoEngineArray a = {};
    ASSERT_EQ(make_engine(&a, cfg), 0);
    EXPECT_EQ(a.engines[0].parts[0].created, 1);
    EXPECT_EQ(size_of(f), 16384);
    std::vector<unsigned char> data = read_file(f);
    EXPECT_FALSE(all_bytes(data, 0, data.size(), 0)) << "random fill, not a hole";
    io_engines_destroy(&a);
    EXPECT_FALSE(exists(f)) << "remove_mode 1 deletes what the engine created";
}

TEST(IoFiles, ExistingFilesAreKeptLongerOnesUntouched) {
    ScratchDir dir;
    std::string longf = dir.file("long");
    write_file(longf, std::vector<unsigned char>(65536, 'Z'));
    IoEngineConfig cfg = test_config(longf, IO_KIND_SEQ_READ);
    cfg.remove_mode = IO_REMOVE_ALL;  // even "delete all" leaves a file the run did not create
    IoEngineArray a = {};
    ASSERT_EQ(make_engine(&a, cfg), 0);
    EXPECT_EQ(a.engines[0].parts[0].created, 0);
    IoEngine *e = &a.engines[0];
    for (int i = 0; i < 8; i++) ASSERT_EQ(io_do_req(e, io_next_req(e)), 0);
    io_engines_destroy(&a);
    std::vector<unsigned char> data = read_file(longf);
    ASSERT_EQ(data.size(), 65536u);
    EXPECT_TRUE(all_bytes(data, 0, data.size(), 'Z'));

    // A short file is grown to its share, its own bytes kept.
    std::string shortf = dir.file("short");
    write_file(shortf, std::vector<unsigned char>(4096, 'A'));
    cfg = test_config(shortf, IO_KIND_SEQ_READ);
    ASSERT_EQ(make_engine(&a, cfg), 0);
    io_engines_destroy(&a);
    data = read_file(shortf);
    ASSERT_EQ(data.size(), 16384u);
    EXPECT_TRUE(all_bytes(data, 0, 4096, 'A'));
    EXPECT_FALSE(all_bytes(data, 4096, 16384, 0));

    // Any create_mode other than 0 and 1 accepts it as it is.
    std::string keep = dir.file("keep");
    write_file(keep, std::vector<unsigned char>(4096, 'B'));
    cfg = test_config(keep, IO_KIND_SEQ_READ);
    cfg.create_mode = IO_CREATE_AS_IS;
    ASSERT_EQ(make_engine(&a, cfg), 0);
    io_engines_destroy(&a);
    EXPECT_EQ(size_of(keep), 4096);
}

TEST(IoFiles, SetUpFailureLines) {
    ScratchDir dir;
    std::string missing = dir.file("missing");
    std::string shortf = dir.file("short");
    write_file(shortf, std::vector<unsigned char>(4096, 'A'));

    struct Row {
        const char *name;
        void (*edit)(IoEngineConfig &c);
        std::string file;
        int engines;
        int files;
        int code;
        std::string line;
    } rows[] = {
        {"block 0", [](IoEngineConfig &c) { c.block_size = 0; }, missing, 1, 1, IO_ERR_PARAM,
         "[-10] wrong test parameter: test block size if invalid or not specified"},
        {"uncached block below 4 KiB",
         [](IoEngineConfig &c) {
             c.cache_mode = IO_CACHE_NONE;
             c.block_size = 4000;
         },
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
         IO_ERR_PARAM,
         "[-10] wrong test parameter: start offset is beyond the end of the test range"},
        {"second engine starts at its range end", [](IoEngineConfig &c) { c.offset_step = 8192; },
         missing, 2, 2, IO_ERR_PARAM,
         "[-10] wrong test parameter: start offset is beyond the end of the test range"},
        {"missing file, create_mode 0", [](IoEngineConfig &c) { c.create_mode = IO_CREATE_NONE; },
         missing, 1, 1, IO_ERR_OPEN,
         "[-1] file open/create error: " + missing + " (errno=2: " + sys_text(2) + ")"},
        {"short file, create_mode 0", [](IoEngineConfig &c) { c.create_mode = IO_CREATE_NONE; },
         shortf, 1, 1, IO_ERR_TOO_SMALL, "[-9] existing file is too small for the test: " + shortf},
        {"short compressed read", [](IoEngineConfig &c) { c.gz_level = 6; }, shortf, 1, 1,
         IO_ERR_TOO_SMALL, "[-9] existing file is too small for the test: " + shortf},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        IoEngineConfig cfg = test_config(r.file, IO_KIND_SEQ_READ);
        r.edit(cfg);
        IoEngineArray a = {};
        clear_lines();
        EXPECT_EQ(io_engines_create(r.engines, r.files, &cfg, &a), r.code);
        EXPECT_EQ(a.count, 0);
        EXPECT_EQ(a.engines, nullptr);
        ASSERT_EQ(error_lines().size(), 1u);
        EXPECT_EQ(error_lines()[0], r.line);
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
    bool got = fgets(dev, sizeof dev, p) != nullptr;
    pclose(p);
    if (!got) GTEST_SKIP() << "no loop device available";
    std::string loop(dev);
    loop.erase(loop.find_last_not_of("\n") + 1);
    // Detached however the test ends.
    struct Detach {
        std::string dev;
        ~Detach() { EXPECT_EQ(system(("losetup -d " + dev).c_str()), 0); }
    } detach{loop};

    IoEngineConfig cfg = test_config(loop, IO_KIND_SEQ_READ);
    cfg.range_end = cfg.total_size = 1 << 20;
    IoEngineArray a = {};
    EXPECT_EQ(make_engine(&a, cfg), IO_ERR_TOO_SMALL);
    ASSERT_EQ(error_lines().size(), 1u);
    EXPECT_EQ(error_lines()[0], "[-9] existing file is too small for the test: " + loop);

    // Within its length the device is used as it is.
    cfg.range_end = cfg.total_size = 65536;
    EXPECT_EQ(make_engine(&a, cfg), 0);
    EXPECT_EQ(a.engines[0].parts[0].created, 0);
    io_engines_destroy(&a);
}

TEST(IoFiles, CompressedWriteMakesOneZlibStream) {
    ScratchDir dir;
    std::string f = dir.file("z.gz");
    IoEngineConfig cfg = test_config(f, IO_KIND_SEQ_WRITE);
    cfg.gz_level = 6;
    cfg.range_end = cfg.total_size = 65536;
    IoEngineArray a = {};
    ASSERT_EQ(make_engine(&a, cfg), 0) << error_lines()[0];
    IoEngine *e = &a.engines[0];
    std::vector<unsigned char> block((unsigned char *)e->walk.buf,
                                     (unsigned char *)e->walk.buf + 4096);
    // One pass: up to the slot that carries the pass mark.
    for (io_req *r = nullptr; !r || !(r->flags & REQ_LAST);) {
        r = io_next_req(e);
        ASSERT_NE(r, nullptr);
        EXPECT_FALSE(r->flags & REQ_AT_OFFSET);
        ASSERT_EQ(io_do_req(e, r), 0) << error_lines()[0];
    }
    io_engines_destroy(&a);

    gzFile z = gzopen(f.c_str(), "rb");
    ASSERT_NE(z, nullptr);
    std::vector<unsigned char> out(2 * 65536);
    int n = gzread(z, out.data(), (unsigned)out.size());
    int err = 0;
    gzerror(z, &err);
    EXPECT_EQ(err, Z_OK);
    gzclose(z);
    ASSERT_EQ(n, 65536);
    for (int i = 0; i < 16; i++)
        EXPECT_TRUE(std::equal(block.begin(), block.end(), out.begin() + i * 4096)) << i;

    // Read back through the engine: a range within the compressed length,
    // passed over again and again, decompresses the stream in sequence; a
    // read past its end fails with the read error.
    cfg = test_config(f, IO_KIND_SEQ_READ);
    cfg.gz_level = 6;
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
    EXPECT_EQ(io_do_req(e, past), IO_ERR_READ);
    ASSERT_EQ(error_lines().size(), 1u);
    EXPECT_EQ(error_lines()[0].rfind(
                  "[-5] file read error: file: " + f + "; read offt: 0x0, size 0x1000 ", 0),
              0u)
        << error_lines()[0];
    io_engines_destroy(&a);
}

TEST(IoFiles, ExitRunDeletesOnlyCreatedFiles) {
    ScratchDir dir;
    std::string old = dir.file("old");
    std::string fresh = dir.file("fresh");
    write_file(old, std::vector<unsigned char>(65536, 'O'));
    std::string cmd = std::string(DP_PROG_DIR) + "/prog_io_undo " + old + "," + fresh + " 2";
    ASSERT_EQ(system(cmd.c_str()), 0);
    EXPECT_FALSE(exists(fresh)) << "created by the run: removed at exit";
    ASSERT_TRUE(exists(old)) << "there before the run: kept";
    EXPECT_EQ(size_of(old), 65536);
}

// A name longer than the name buffer would be cut into the name of some
// other file: the whole set is refused before any file is opened.
TEST(IoFiles, NamesThatWouldBeCutAreRefusedBeforeAnyOpen) {
    ScratchDir dir;
    // Room for a name of exactly 259 bytes: 259 is used, 260 is refused.
    std::string base = dir.file(std::string(259 - dir.path.size() - 1, 'n'));
    ASSERT_EQ(base.size(), 259u);
    std::string stem = base.substr(0, 258);  // stem + "1" is 259 bytes
    struct Row {
        std::string pattern;
        int files;
        int refused;  // the file number named in the line; -1: accepted
    } rows[] = {
        {base, 1, -1},
        {base + "x", 1, 0},
        {stem, 2, -1},
        {stem, 11, 10},                                             // "...10" is 260 bytes
        {dir.file("a") + "," + base + "x," + dir.file("b"), 3, 1},  // a list element
        {stem + "%", 11, 10},                                       // the number of the '%' form
        {base.substr(0, 200) + "," + stem, 12, 10},                 // past the list
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.pattern.size());
        IoEngineConfig cfg = test_config(r.pattern, IO_KIND_SEQ_WRITE);
        cfg.range_end = cfg.total_size = 4096 * (uint64_t)r.files;
        cfg.remove_mode = IO_REMOVE_CREATED;  // an accepted set leaves the directory empty
        IoEngineArray a = {};
        int rc = make_engine(&a, cfg, r.files);
        if (r.refused < 0) {
            EXPECT_EQ(rc, 0);
            io_engines_destroy(&a);
            continue;
        }
        EXPECT_EQ(rc, IO_ERR_PARAM);
        ASSERT_EQ(error_lines().size(), 1u);
        EXPECT_EQ(
            error_lines()[0].rfind("[-10] wrong test parameter: name of file " +
                                       std::to_string(r.refused) + " is longer than 259 bytes: ",
                                   0),
            0u)
            << error_lines()[0];
        // Not one file of the set was opened, so none was created.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path),
                                std::filesystem::directory_iterator()),
                  0);
    }

    // The cut name is an existing file: it is not written.
    std::string cut = base;
    write_file(cut, std::vector<unsigned char>(5, 'K'));
    IoEngineConfig cfg = test_config(base + "longer", IO_KIND_SEQ_WRITE);
    IoEngineArray a = {};
    EXPECT_EQ(make_engine(&a, cfg), IO_ERR_PARAM);
    EXPECT_EQ(read_file(cut), std::vector<unsigned char>(5, 'K'));
}

namespace {

// A tmpfs mounted at dir/name, holding `file`, then made read-only;
// unmounted on destruction. Empty path when mounting is not allowed.
struct ReadOnlyMount {
    std::string path;
    ReadOnlyMount(const ScratchDir &dir, const std::string &file) {
        std::string at = dir.file("ro");
        std::filesystem::create_directory(at);
        if (system(("mount -t tmpfs -o size=1m tmpfs " + at + " 2>/dev/null").c_str()) != 0) return;
        path = at;
        write_file(at + "/" + file, std::vector<unsigned char>(16384, 'R'));
        if (system(("mount -o remount,ro " + at).c_str()) != 0) ADD_FAILURE() << "remount ro";
    }
    ~ReadOnlyMount() {
        if (!path.empty()) {
            EXPECT_EQ(system(("umount " + path).c_str()), 0);
        }
    }
};

// An immutable copy of a file; the flag is taken off again on destruction.
struct Immutable {
    std::string path;
    bool set = false;
    explicit Immutable(const std::string &p) : path(p) {
        write_file(p, std::vector<unsigned char>(16384, 'I'));
        set = system(("chattr +i " + p + " 2>/dev/null").c_str()) == 0;
    }
    ~Immutable() {
        if (set) {
            EXPECT_EQ(system(("chattr -i " + path).c_str()), 0);
        }
    }
};

}  // namespace

// The error line of a failed open names the real cause: a create is tried
// only for a missing name, and its "exists" never hides the first error.
TEST(IoFiles, OpenFailuresReportTheirOwnCause) {
    ScratchDir dir;
    ReadOnlyMount ro(dir, "kept");
    Immutable imm(dir.file("immutable"));
    std::string dangling = dir.file("dangling");
    ASSERT_EQ(symlink(dir.file("nowhere").c_str(), dangling.c_str()), 0);
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    struct Row {
        const char *name;
        std::string file;
        IoKind kind;
        bool run;
        std::string errno_text;
    } rows[] = {
        {"immutable file, write test", imm.path, IO_KIND_SEQ_WRITE, imm.set,
         "(errno=1: Operation not permitted)"},
        {"read-only file system, write test", ro.path + "/kept", IO_KIND_SEQ_WRITE,
         !ro.path.empty(), "(errno=30: Read-only file system)"},
        {"missing file on a read-only file system", ro.path + "/new", IO_KIND_SEQ_WRITE,
         !ro.path.empty(), "(errno=30: Read-only file system)"},
        {"symbolic link to nowhere", dangling, IO_KIND_SEQ_WRITE, true,
         "(errno=2: No such file or directory)"},
        {"FIFO, read test", fifo, IO_KIND_SEQ_READ, true, "(errno=29: Illegal seek)"},
        {"FIFO, write test", fifo, IO_KIND_SEQ_WRITE, true, "(errno=29: Illegal seek)"},
    };
    std::string not_here;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        if (!r.run) {
            not_here += std::string(" [") + r.name + "]";
            continue;
        }
        IoEngineConfig cfg = test_config(r.file, r.kind);
        IoEngineArray a = {};
        alarm(30);  // a FIFO's open must not wait for a peer
        EXPECT_EQ(make_engine(&a, cfg), IO_ERR_OPEN);
        alarm(0);
        ASSERT_EQ(error_lines().size(), 1u);
        EXPECT_EQ(error_lines()[0], "[-1] file open/create error: " + r.file + " " + r.errno_text);
    }
    EXPECT_FALSE(exists(dir.file("nowhere"))) << "nothing created through the link";
    EXPECT_EQ(read_file(imm.path), std::vector<unsigned char>(16384, 'I'));
    if (!not_here.empty()) GTEST_SKIP() << "no mount or chattr here for" << not_here;
}

namespace {

// Runs fn in a child in its own UTS namespace with the host name "before";
// returns the child's host name afterwards, "(no namespace)" when none can
// be made, or "" when fn failed.
std::string hostname_after(int (*fn)()) {
    int pipefd[2];
    if (pipe(pipefd) != 0) return "";
    pid_t pid = fork();
    if (pid == 0) {
        close(pipefd[0]);
        if (unshare(CLONE_NEWUTS) != 0 || sethostname("before", 6) != 0) {
            ssize_t w = write(pipefd[1], "(no namespace)", 14);
            _exit(w >= 0 ? 0 : 3);
        }
        int rc = fn();
        char name[256] = {};
        gethostname(name, sizeof name - 1);
        ssize_t w = write(pipefd[1], name, strlen(name));
        _exit(rc == 0 && w >= 0 ? 0 : 4);
    }
    close(pipefd[1]);
    char buf[512] = {};
    ssize_t n = read(pipefd[0], buf, sizeof buf - 1);
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (n < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return "";
    return std::string(buf, (size_t)n);
}

}  // namespace

// Growth is for regular files: a device, a special file or a kernel
// interface file shorter than the range is refused as too small, and is
// never truncated or written, also not by a read test.
TEST(IoFiles, OnlyRegularFilesAreGrown) {
    struct Row {
        const char *file;
        IoKind kind;
    } rows[] = {
        {"/proc/self/mem", IO_KIND_SEQ_READ},
        {"/proc/self/mem", IO_KIND_SEQ_WRITE},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.file) + " kind " + std::to_string(r.kind));
        IoEngineConfig cfg = test_config(r.file, r.kind);
        IoEngineArray a = {};
        EXPECT_EQ(make_engine(&a, cfg), IO_ERR_TOO_SMALL);
        ASSERT_EQ(error_lines().size(), 1u);
        EXPECT_EQ(error_lines()[0],
                  std::string("[-9] existing file is too small for the test: ") + r.file);
    }

    // The host name file of a private namespace: a read test leaves it alone.
    std::string after = hostname_after([]() -> int {
        IoEngineConfig cfg = test_config("/proc/sys/kernel/hostname", IO_KIND_SEQ_READ);
        IoEngineArray a = {};
        return make_engine(&a, cfg) == IO_ERR_TOO_SMALL ? 0 : 1;
    });
    if (after == "(no namespace)") GTEST_SKIP() << "no private UTS namespace here";
    EXPECT_EQ(after, "before");
}
