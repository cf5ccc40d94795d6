// Files, devices, tracked files and compressed streams on real files in a
// scratch directory on ext4, and on a real loop device.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "io/io_pattern.h"
#include "os/os.h"
#include "os/os_support.h"
#include "support/loop_device.h"

namespace {

// The terminating NUL is left out, so "x" gives one byte. strlen stops at the first zero byte, so
// data with embedded zeros cannot be built this way.
std::vector<unsigned char> bytes(const char *text) {
    return std::vector<unsigned char>(text, text + strlen(text));
}

TEST(FileOpen, CreateExclusiveAndNeverTruncate) {
    ScratchDir dir;
    std::string name = dir.file("f");
    // A value that is not OS_FILE_INVALID, so the check after the failed open shows that the call
    // itself overwrote the handle.
    os_file_t h = 123;

    // Missing file without OS_FILE_CREATE.
    EXPECT_EQ(os_file_open(name.c_str(), &h, OS_FILE_READ), -ENOENT);
    EXPECT_EQ(h, OS_FILE_INVALID);
    // A failure is reported twice: as the negated code in the return value and as the plain code
    // left in errno.
    EXPECT_EQ(errno, ENOENT);

    write_whole(name, bytes("keep me"));
    // Exclusive create of an existing file fails and leaves it alone.
    EXPECT_EQ(os_file_open(name.c_str(), &h, OS_FILE_CREATE | OS_FILE_EXCL | OS_FILE_WRITE),
              -EEXIST);
    EXPECT_EQ(errno, EEXIST);
    // Create alone opens it without truncating.
    ASSERT_EQ(os_file_open(name.c_str(), &h, OS_FILE_CREATE | OS_FILE_READ | OS_FILE_WRITE), 0);
    EXPECT_EQ(os_file_close(h), 0);
    EXPECT_EQ(read_whole(name), bytes("keep me"));

    // Exclusive create of a new file.
    std::string fresh = dir.file("new");
    ASSERT_EQ(os_file_open(fresh.c_str(), &h, OS_FILE_CREATE | OS_FILE_EXCL | OS_FILE_WRITE), 0);
    EXPECT_EQ(os_file_close(h), 0);
    EXPECT_TRUE(file_exists(fresh));
}

// One row of the open test: the flags handed to os_file_open and what fcntl must then report for
// the descriptor.
struct FlagCase {
    uint32_t flags;
    int access;   // O_ACCMODE part
    bool direct;  // O_DIRECT and O_DSYNC
};

TEST(FileOpen, FlagsMapToOpenModes) {
    ScratchDir dir;
    SKIP_UNLESS_DIRECT_IO(dir.path);
    std::string name = dir.file("f");
    // The file has to exist beforehand, since none of the rows contains OS_FILE_CREATE.
    write_whole(name, std::vector<unsigned char>(4096, 1));
    static const FlagCase cases[] = {
        {OS_FILE_READ, O_RDONLY, false},
        {OS_FILE_WRITE, O_WRONLY, false},
        {OS_FILE_READ | OS_FILE_WRITE, O_RDWR, false},
        {OS_FILE_READ | OS_FILE_WRITE | OS_FILE_DIRECT, O_RDWR, true},
        {OS_FILE_READ | OS_FILE_DIRECT | OS_FILE_SEQUENTIAL, O_RDONLY, true},
        {OS_FILE_READ | OS_FILE_WRITE | OS_FILE_DIRECT | OS_FILE_ASYNC, O_RDWR, true},
    };
    for (const FlagCase &c : cases) {
        os_file_t h;
        ASSERT_EQ(os_file_open(name.c_str(), &h, c.flags), 0) << std::hex << c.flags;
        int fl = fcntl(h, F_GETFL);
        EXPECT_EQ(fl & O_ACCMODE, c.access) << std::hex << c.flags;
        EXPECT_EQ((fl & O_DIRECT) != 0, c.direct) << std::hex << c.flags;
        EXPECT_EQ((fl & O_DSYNC) == O_DSYNC, c.direct) << std::hex << c.flags;
        // Close-on-exec belongs to the descriptor and not to the open file, so it is read with
        // F_GETFD, not F_GETFL. It keeps the handle from leaking into programs started by exec.
        EXPECT_NE(fcntl(h, F_GETFD) & FD_CLOEXEC, 0);
        os_file_close(h);
    }
}

TEST(FileTransfer, OffsetsAndFilePosition) {
    ScratchDir dir;
    std::string name = dir.file("f");
    os_file_t h;
    ASSERT_EQ(os_file_open(name.c_str(), &h, OS_FILE_CREATE | OS_FILE_READ | OS_FILE_WRITE), 0);

    char abc[] = "abcdef";
    // Offset 10 lies past the end of the empty file, so bytes 0 to 9 become a hole that reads as
    // zeros. The later read from position 0 relies on it.
    int64_t off = 10;
    ASSERT_EQ(os_file_write_at(h, abc, 3, &off), 0);
    EXPECT_EQ(off, 10);  // a full transfer leaves the record alone
    // Without an offset the next write continues where the last one ended.
    ASSERT_EQ(os_file_write_at(h, abc + 3, 3, nullptr), 0);
    // 10 bytes of hole, 3 bytes at the given offset and 3 at the position after them make 16.
    EXPECT_EQ(file_size(name), 16);

    // Two bytes more than the text and zeroed, so the six bytes read are terminated for the string
    // comparison.
    char buf[8] = {};
    off = 10;
    ASSERT_EQ(os_file_read_at(h, buf, 2, &off), 0);
    ASSERT_EQ(os_file_read_at(h, buf + 2, 4, nullptr), 0);
    EXPECT_STREQ(buf, "abcdef");

    // The positioned forms leave the file position where it was.
    off = 0;
    ASSERT_EQ(os_file_seek(h, &off), 0);
    char six[] = "ABCDEF";
    // Bytes 10 to 15 hold "abcdef". Three bytes at 13 replace the second half, which gives
    // "abcABC".
    off = 13;
    ASSERT_EQ(os_file_pwrite_at(h, six, 3, &off), 0);
    memset(buf, 0, sizeof buf);
    off = 10;
    ASSERT_EQ(os_file_pread_at(h, buf, 6, &off), 0);
    EXPECT_STREQ(buf, "abcABC");
    char zeros[10];
    // Had the positioned write or read moved the file position, it would now be 16, the end of the
    // file, and this read would fail with -ENODATA.
    ASSERT_EQ(os_file_read_at(h, zeros, 10, nullptr), 0);  // still at 0: the hole
    for (char z : zeros) EXPECT_EQ(z, 0);

    // Asynchronous-handle writes land at their offset and keep the record.
    off = 0;
    ASSERT_EQ(os_file_write_async(h, six, 2, &off, nullptr), 0);
    EXPECT_EQ(off, 0);
    EXPECT_EQ(read_whole(name)[1], 'B');

    // No record: seek does nothing and succeeds.
    EXPECT_EQ(os_file_seek(h, nullptr), 0);
    os_file_close(h);
}

TEST(FileTransfer, ReadPastEndFails) {
    ScratchDir dir;
    std::string name = dir.file("f");
    write_whole(name, bytes("0123456789"));
    os_file_t h;
    ASSERT_EQ(os_file_open(name.c_str(), &h, OS_FILE_READ), 0);
    char buf[16];
    // Both readers share one signature, so the same cases run through each. The file has 10 bytes:
    // 8 wanted at offset 6 find 4 and leave the record at 10, while 8 wanted at offset 2 end
    // exactly at 10 and succeed.
    for (os_io_fn read_fn : {os_file_read_at, os_file_pread_at}) {
        int64_t off = 6;
        EXPECT_EQ(read_fn(h, buf, 8, &off), -ENODATA);
        EXPECT_EQ(off, 10);  // advanced by what was read before the end
        off = 10;
        // Starting exactly at the end is an error as well, not a successful read of zero bytes.
        // The record has nothing to advance by.
        EXPECT_EQ(read_fn(h, buf, 1, &off), -ENODATA);
        off = 2;
        EXPECT_EQ(read_fn(h, buf, 8, &off), 0);  // exactly to the end
        EXPECT_EQ(memcmp(buf, "23456789", 8), 0);
    }
    // Writing through a read-only handle fails with the system's code.
    int64_t off = 0;
    // Cleared so that a code left over from the failed reads cannot satisfy the errno check.
    errno = 0;
    EXPECT_EQ(os_file_write_at(h, buf, 1, &off), -EBADF);
    EXPECT_EQ(errno, EBADF);
    os_file_close(h);
}

// A file size limit cuts a write short: the part below the limit lands, the
// offset record moves past it, and the next step, at the limit, fails.
TEST(FileTransfer, ShortWriteGoesOnAtTheAdvancedOffset) {
    ScratchDir dir;
    std::string name = dir.file("f");
    os_file_t h;
    ASSERT_EQ(os_file_open(name.c_str(), &h, OS_FILE_CREATE | OS_FILE_READ | OS_FILE_WRITE), 0);
    char data[] = "ABCDEFGH";
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again without privileges. With a limit of 10, an 8-byte write at offset 6 lands 4
    // bytes, and the rest, tried at offset 10, gets EFBIG.
    small.rlim_cur = 10;
    // The default action of SIGXFSZ ends the process. With the signal ignored, the write returns
    // EFBIG instead.
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // Results are collected here and checked after the limit is lifted. The limit holds for the
    // whole process, so it would also hit test output that goes to a file.
    int rc[2], err[2];
    int64_t off[2];
    int i = 0;
    for (os_io_fn write_fn : {os_file_write_at, os_file_pwrite_at}) {
        off[i] = 6;
        // Reset in each round, so the second function cannot pass on the errno the first one left.
        errno = 0;
        rc[i] = write_fn(h, data, 8, &off[i]);
        err[i] = errno;
        i++;
    }
    setrlimit(RLIMIT_FSIZE, &old);  // before any assertion can leave early
    signal(SIGXFSZ, old_handler);
    for (i = 0; i < 2; i++) {
        EXPECT_EQ(rc[i], -EFBIG) << i;
        EXPECT_EQ(err[i], EFBIG) << i;
        EXPECT_EQ(off[i], 10) << i;
    }
    std::vector<unsigned char> got = read_whole(name);
    // The size equals the limit: 6 bytes of hole and the 4 bytes "ABCD". Both functions wrote the
    // same bytes to the same place, so one look at the file covers them.
    ASSERT_EQ(got.size(), 10u);
    EXPECT_EQ(memcmp(got.data() + 6, "ABCD", 4), 0);
    os_file_close(h);
}

TEST(FileSize, SetSizeGetSizeAndPosition) {
    ScratchDir dir;
    std::string name = dir.file("f");
    os_file_t h;
    ASSERT_EQ(os_file_open(name.c_str(), &h, OS_FILE_CREATE | OS_FILE_READ | OS_FILE_WRITE), 0);
    // Not zero, so the comparison below proves that the call stored the size of the empty file.
    uint64_t size = 99;
    ASSERT_EQ(os_file_get_size(h, &size), 0);
    EXPECT_EQ(size, 0u);
    ASSERT_EQ(os_file_set_size(h, 5000), 0);
    ASSERT_EQ(os_file_get_size(h, &size), 0);
    EXPECT_EQ(size, 5000u);
    // The file position is at the new end.
    char x = 'x';
    // With no offset given, the byte goes to the current position. The size becomes 5001 only if
    // set_size left that position at 5000.
    ASSERT_EQ(os_file_write_at(h, &x, 1, nullptr), 0);
    EXPECT_EQ(file_size(name), 5001);
    // The same call also shrinks a file, unlike file_expand, which leaves a larger file alone.
    ASSERT_EQ(os_file_set_size(h, 100), 0);
    EXPECT_EQ(file_size(name), 100);
    os_file_close(h);
}

TEST(FileSize, FailedQueryPrintsErrLine) {
    uint64_t size = 7;
    testing::internal::CaptureStdout();
    errno = 0;
    // A descriptor number that is not expected to be open. The printed line carries errno in
    // decimal, 9 for EBADF, and the handle in hexadecimal: 12345 is 0x3039.
    int rc = os_file_get_size(12345, &size);
    // Capturing ends before the first check, because a failure message from the test framework
    // goes to stdout too and would be swallowed.
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, -EBADF);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(out, "Err: 9 0x3039\n");
    // A failed query leaves the caller's variable untouched.
    EXPECT_EQ(size, 7u);
}

TEST(FileFlush, ModesOnARealFile) {
    ScratchDir dir;
    std::string name = dir.file("f");
    os_file_t h;
    ASSERT_EQ(os_file_open(name.c_str(), &h, OS_FILE_CREATE | OS_FILE_READ | OS_FILE_WRITE), 0);
    char buf[4096] = {1};
    int64_t off = 0;
    ASSERT_EQ(os_file_write_at(h, buf, sizeof buf, &off), 0);
    for (int mode = 0; mode <= 3; mode++) EXPECT_EQ(os_file_flush(h, mode), 0) << mode;
    os_file_close(h);
    // The handle number must not be reused between the close and this loop, so nothing may be
    // opened in between. Mode 0 is not covered for a closed handle.
    for (int mode = 1; mode <= 3; mode++)
        EXPECT_EQ(os_file_flush(h, mode), -EBADF) << mode;  // closed handle
}

TEST(FileDelete, ReadOnlyMissingAndImmutable) {
    ScratchDir dir;
    std::string ro = dir.file("ro");
    write_whole(ro, bytes("x"));
    // On Linux, removing a name needs write permission on the directory, not on the file, so mode
    // 0444 does not prevent the delete.
    chmod(ro.c_str(), 0444);
    EXPECT_EQ(os_file_delete(ro.c_str()), 0);
    EXPECT_FALSE(file_exists(ro));

    errno = 0;
    EXPECT_EQ(os_file_delete(dir.file("missing").c_str()), -ENOENT);
    EXPECT_EQ(errno, ENOENT);

    // An immutable file refuses with EPERM: the second attempt after making
    // it writable fails too, which reads 1.
    std::string pinned = dir.file("pinned");
    write_whole(pinned, bytes("x"));
    // The attribute requests work on a descriptor. It stays open through the delete attempt
    // because the flags are put back through it at the end.
    int fd = open(pinned.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    long flags = 0;
    if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        close(fd);
        GTEST_SKIP() << "file attributes not supported here";
    }
    long pinned_flags = flags | FS_IMMUTABLE_FL;
    // Setting the immutable attribute needs the CAP_LINUX_IMMUTABLE capability, so this step fails
    // for an ordinary user even where the file system supports attributes.
    ASSERT_EQ(ioctl(fd, FS_IOC_SETFLAGS, &pinned_flags), 0) << strerror(errno);
    EXPECT_EQ(os_file_delete(pinned.c_str()), 1);
    EXPECT_TRUE(file_exists(pinned));
    // Puts the old flags back, as an immutable file could not be removed with the scratch
    // directory. The checks since the flag was set are EXPECTs, which do not return, so a failed
    // one still gets here.
    ioctl(fd, FS_IOC_SETFLAGS, &flags);
    close(fd);
}

TEST(FileQuery, IsDirAndStrerror) {
    ScratchDir dir;
    write_whole(dir.file("f"), bytes("x"));
    EXPECT_EQ(os_file_is_dir(dir.path.c_str()), 1);
    EXPECT_EQ(os_file_is_dir(dir.file("f").c_str()), 0);
    EXPECT_EQ(os_file_is_dir(dir.file("missing").c_str()), 0);

    char buf[OS_STRERROR_SIZE];
    // The return value is the caller's own buffer, so the call can be used directly inside an
    // expression.
    EXPECT_EQ(os_strerror(2, buf), buf);
    EXPECT_STREQ(buf, "No such file or directory");
    os_strerror(99999, buf);
    EXPECT_STREQ(buf, "Unknown error 99999");
}

TEST(FileCacheMode, SwitchesDirectOnAndOff) {
    ScratchDir dir;
    SKIP_UNLESS_DIRECT_IO(dir.path);
    std::string name = dir.file("f");
    os_file_t h;
    ASSERT_EQ(os_file_open(name.c_str(), &h,
                           OS_FILE_CREATE | OS_FILE_READ | OS_FILE_WRITE | OS_FILE_DIRECT),
              0);
    // Mode 1 turns caching on, which clears O_DIRECT on the open descriptor; mode 0 sets it again.
    // The file is not reopened for this.
    ASSERT_EQ(os_file_set_cache_mode(h, 1), 0);
    EXPECT_EQ(fcntl(h, F_GETFL) & O_DIRECT, 0);
    // Cached now: an unaligned write goes through.
    char odd[3] = {'a', 'b', 'c'};
    // Offset 1 and length 3 both break the alignment that O_DIRECT asks for on a disk file system.
    // The same write therefore tells which mode the handle is in.
    int64_t off = 1;
    EXPECT_EQ(os_file_write_at(h, odd, 3, &off), 0);
    ASSERT_EQ(os_file_set_cache_mode(h, 0), 0);
    EXPECT_NE(fcntl(h, F_GETFL) & O_DIRECT, 0);
    off = 1;
    EXPECT_EQ(os_file_write_at(h, odd, 3, &off), -EINVAL);  // uncached again: refused
    EXPECT_EQ(errno, EINVAL);
    os_file_close(h);
    EXPECT_EQ(os_file_set_cache_mode(h, 1), -EBADF);
}

TEST(Volumes, SyncAllReturnsZeroAndKeepsErrno) {
    // Not an error number Linux uses, so an errno overwritten during the call would show.
    errno = 1234;
    EXPECT_EQ(os_sync_all_volumes(), 0);
    EXPECT_EQ(errno, 1234);
}

// ------------------------------------------------------------ file_expand

struct ExpandFixture : testing::Test {
    ScratchDir dir;
    // Built from dir, so it must be declared after it: members are initialized in the order of
    // their declaration.
    std::string name = dir.file("grow");
    os_file_t h = OS_FILE_INVALID;
    // Callers pass just the extra flags. A failed ASSERT returns from this function and not from
    // the test that called it; h is then OS_FILE_INVALID.
    void open_with(uint32_t flags) {
        ASSERT_EQ(
            os_file_open(name.c_str(), &h, flags | OS_FILE_CREATE | OS_FILE_READ | OS_FILE_WRITE),
            0);
    }
    // Runs before the members are destroyed, so the file is closed while the scratch directory
    // still exists. It also closes the handle when an ASSERT left the test early.
    ~ExpandFixture() override {
        if (h != OS_FILE_INVALID) os_file_close(h);
    }
};

TEST_F(ExpandFixture, GrowsEmptyFileInMebibyteChunksOfPatternData) {
    open_with(0);
    // The data for pattern 0 comes from the seeded generator. Seeding with 1 again further down
    // reproduces the expected buffer, which holds as long as file_expand draws nothing from the
    // generator before filling its buffer.
    io_rand_seed(1);
    const uint64_t target = 2 * 1048576 + 524288;  // 2.5 MiB
    ASSERT_EQ(file_expand(h, OS_FILE_CREATE | OS_FILE_READ | OS_FILE_WRITE, target, 0), 0);
    std::vector<unsigned char> data = read_whole(name);
    ASSERT_EQ(data.size(), target);
    // One 1 MiB buffer written three times (the last cut to 0.5 MiB).
    std::vector<unsigned char> chunk(1048576);
    io_rand_seed(1);
    io_fill_random(chunk.data(), (uint32_t)chunk.size());
    EXPECT_EQ(memcmp(data.data(), chunk.data(), 1048576), 0);
    EXPECT_EQ(memcmp(data.data() + 1048576, chunk.data(), 1048576), 0);
    EXPECT_EQ(memcmp(data.data() + 2097152, chunk.data(), 524288), 0);
    // Pins the generator to a fixed value. A change to its sequence would alter the file and the
    // expected buffer alike, and the comparisons above would still pass.
    EXPECT_EQ(data[0], 0x6C);
}

TEST_F(ExpandFixture, KeepsOldDataAndNeverShrinks) {
    write_whole(name, std::vector<unsigned char>(100, 'x'));
    open_with(0);
    // The size argument is the total wanted, not an increment: 100 bytes are there, so 4900 are
    // added from offset 100 on. Pattern 2 fills them with 0x11.
    ASSERT_EQ(file_expand(h, 0, 5000, 2), 0);
    std::vector<unsigned char> data = read_whole(name);
    ASSERT_EQ(data.size(), 5000u);
    for (size_t i = 0; i < data.size(); i++) ASSERT_EQ(data[i], i < 100 ? 'x' : 0x11) << i;
    // At or below the current size: nothing changes.
    EXPECT_EQ(file_expand(h, 0, 5000, 1), 0);
    // A target of 10 must not cut the 5000-byte file. Pattern 1 differs from the 0x11 bytes
    // present, so a rewrite would show in the comparison below.
    EXPECT_EQ(file_expand(h, 0, 10, 1), 0);
    EXPECT_EQ(read_whole(name), data);
}

TEST_F(ExpandFixture, UncachedAndAsyncHandles) {
    SKIP_UNLESS_DIRECT_IO(dir.path);
    open_with(OS_FILE_DIRECT);
    // Aligned growth through the uncached handle, then an odd-sized tail.
    ASSERT_EQ(file_expand(h, OS_FILE_DIRECT | OS_FILE_READ | OS_FILE_WRITE, 8192, 3), 0);
    // The tail is 10000 - 8192 = 1808 bytes, not a multiple of 512, a size that a plain O_DIRECT
    // write would have refused. The growth must succeed all the same and leave the handle
    // uncached.
    ASSERT_EQ(file_expand(h, OS_FILE_DIRECT | OS_FILE_READ | OS_FILE_WRITE, 10000, 1), 0);
    EXPECT_EQ(file_size(name), 10000);
    EXPECT_NE(fcntl(h, F_GETFL) & O_DIRECT, 0);  // still uncached afterwards
    std::vector<unsigned char> data = read_whole(name);
    // The four bytes after "data" read as 512 in little-endian order, the marker's own place in
    // the buffer. memcmp is used because the marker contains zero bytes.
    EXPECT_EQ(memcmp(data.data() + 512, "data\x00\x02\x00\x00", 8), 0);
    EXPECT_EQ(data[9999], 0);
    ASSERT_EQ(
        file_expand(h, OS_FILE_ASYNC | OS_FILE_DIRECT | OS_FILE_READ | OS_FILE_WRITE, 20000, 2), 0);
    // This growth starts at 10000, which is itself unaligned. The first and the last new byte are
    // checked, so a gap at the seam or a short tail would show.
    data = read_whole(name);
    ASSERT_EQ(data.size(), 20000u);
    EXPECT_EQ(data[10000], 0x11);
    EXPECT_EQ(data[19999], 0x11);
}

TEST_F(ExpandFixture, ReadOnlyHandleFails) {
    write_whole(name, bytes("abc"));
    // Opened directly because open_with would add write access. The handle still goes into the
    // fixture's member, so the destructor closes it.
    ASSERT_EQ(os_file_open(name.c_str(), &h, OS_FILE_READ), 0);
    // A refused write would have given -EBADF, so -EINVAL shows that the size is set before data
    // is written. The file keeps its 3 bytes.
    EXPECT_EQ(file_expand(h, OS_FILE_READ, 4096, 0), -EINVAL);  // ftruncate's code
    EXPECT_EQ(file_size(name), 3);
}

// --------------------------------------------- tracked files, no registry

TEST(Tracked, WithoutRegistryOpenCloseDelete) {
    ScratchDir dir;
    std::string name = dir.file("t");
    os_file_t h;
    ASSERT_EQ(file_open_tracked(name.c_str(), &h, OS_FILE_CREATE | OS_FILE_WRITE), 0);
    EXPECT_EQ(file_close_tracked(h), 0);
    EXPECT_EQ(file_delete_tracked(name.c_str()), 0);
    EXPECT_FALSE(file_exists(name));
    // The name is really gone from the disk, and a failed tracked open resets the handle just as
    // os_file_open does.
    EXPECT_EQ(file_open_tracked(name.c_str(), &h, OS_FILE_READ), -ENOENT);
    EXPECT_EQ(h, OS_FILE_INVALID);
}

// ------------------------------------------------------ compressed streams

TEST(GzFile, WriteThenReadBack) {
    ScratchDir dir;
    std::string name = dir.file("z.gz");
    std::vector<unsigned char> data(100000);
    io_rand_seed(7);
    io_fill_pattern(data.data(), (uint32_t)data.size(), 4);

    os_file_t h;
    // The uncached bit is dropped: streams always go through the cache.
    ASSERT_EQ(gzfile_open(name.c_str(), &h, OS_FILE_CREATE | OS_FILE_WRITE | OS_FILE_DIRECT, 6, 0),
              0);
    EXPECT_EQ(fcntl(h, F_GETFL) & O_DIRECT, 0);
    int64_t off = 0;
    // The refused write must not put anything into the stream: the data read back below has to
    // match the ten accepted writes exactly.
    EXPECT_EQ(gzfile_write(h, data.data(), 4096, &off), OS_STATUS_FAILED);  // cannot be positioned
    for (size_t pos = 0; pos < data.size(); pos += 10000)
        ASSERT_EQ(gzfile_write(h, data.data() + pos, 10000, nullptr), 0);
    // Closing finishes the compressed data, so the size and the raw bytes are looked at only
    // afterwards.
    ASSERT_EQ(gzfile_close(h), 0);
    EXPECT_LT(file_size(name), 100000);  // the 0x11 chunks compress
    std::vector<unsigned char> raw = read_whole(name);
    ASSERT_GE(raw.size(), 2u);
    // 0x1f 0x8b is the magic number that opens a gzip file.
    EXPECT_EQ(raw[0], 0x1f);
    EXPECT_EQ(raw[1], 0x8b);

    ASSERT_EQ(gzfile_open(name.c_str(), &h, OS_FILE_READ, 0, 0), 0);
    // Looking at the header costs the stream none of its data.
    EXPECT_EQ(gzfile_is_gzip(h), 1);
    std::vector<unsigned char> back(data.size());
    off = 0;
    // A refused read consumes nothing either, since the next one still gets all 100000 bytes from
    // the start. That single read spans what ten writes produced: the stream keeps no record of
    // call boundaries.
    EXPECT_EQ(gzfile_read(h, back.data(), 100, &off), OS_STATUS_FAILED);
    ASSERT_EQ(gzfile_read(h, back.data(), (uint32_t)back.size(), nullptr), 0);
    EXPECT_EQ(back, data);
    EXPECT_EQ(gzfile_read(h, back.data(), 1, nullptr), OS_STATUS_FAILED);  // end of stream
    ASSERT_EQ(gzfile_close(h), 0);
    // Close and read answer differently for a handle without a slot: close gives the bad-handle
    // status, read the general failure.
    EXPECT_EQ(gzfile_close(h), os_status(OS_ERROR_BADF));  // no longer in the table
    EXPECT_EQ(gzfile_read(h, back.data(), 1, nullptr), OS_STATUS_FAILED);
}

TEST(GzFile, PlainAndEmptyFilesAreNotGzip) {
    ScratchDir dir;
    // zlib would read these back as they are.
    const std::pair<const char *, std::vector<unsigned char>> files[] = {
        {"plain", std::vector<unsigned char>(8192, 'p')},
        {"empty", {}},
        {"half the magic number", {0x1f}}};
    // Each stream is closed within its round, so the cases do not pile up in the slot table. The
    // last file has one byte, too short for the two-byte magic number, and must count as not gzip
    // rather than as an error.
    for (const auto &f : files) {
        std::string name = dir.file("f");
        write_whole(name, f.second);
        os_file_t h;
        ASSERT_EQ(gzfile_open(name.c_str(), &h, OS_FILE_READ, 0, 0), 0) << f.first;
        EXPECT_EQ(gzfile_is_gzip(h), 0) << f.first;
        ASSERT_EQ(gzfile_close(h), 0);
    }
    // -1 means there is no such stream, which is distinct from 0 for an open stream without a gzip
    // header.
    EXPECT_EQ(gzfile_is_gzip(OS_FILE_INVALID), -1);
}

TEST(GzFile, SixteenSlotsAndLookupPastFreedSlots) {
    ScratchDir dir;
    int fds_before = open_fd_count();
    // The slots are shared by the whole process, so filling all of them works only if the earlier
    // tests closed their streams.
    os_file_t h[GZFILE_SLOTS];
    for (int i = 0; i < GZFILE_SLOTS; i++)
        ASSERT_EQ(gzfile_open(dir.file("s" + std::to_string(i)).c_str(), &h[i],
                              OS_FILE_CREATE | OS_FILE_WRITE, 1, 0),
                  0)
            << i;
    // Zero could pass for a valid descriptor, so the check below shows that the refused open reset
    // it.
    os_file_t extra = 0;
    EXPECT_EQ(gzfile_open(dir.file("s16").c_str(), &extra, OS_FILE_CREATE | OS_FILE_WRITE, 1, 0),
              OS_STATUS_FAILED);  // no slot: no system call failed
    EXPECT_EQ(extra, OS_FILE_INVALID);
    EXPECT_EQ(open_fd_count(), fds_before + GZFILE_SLOTS);  // the refused open left nothing open

    // With the first slot free, streams in later slots are still found.
    ASSERT_EQ(gzfile_close(h[0]), 0);
    char text[] = "hello";
    // Slot 0 is empty now. A lookup that stopped at the first free slot would not find this
    // stream.
    EXPECT_EQ(gzfile_write(h[5], text, 5, nullptr), 0);
    for (int i = 1; i < GZFILE_SLOTS; i++) ASSERT_EQ(gzfile_close(h[i]), 0) << i;
    EXPECT_EQ(open_fd_count(), fds_before);

    // Reading s5 back shows that the write reached the stream of that handle and not a neighbour.
    ASSERT_EQ(gzfile_open(dir.file("s5").c_str(), &extra, OS_FILE_READ, 0, 0), 0);
    char back[6] = {};
    EXPECT_EQ(gzfile_read(extra, back, 5, nullptr), 0);
    EXPECT_STREQ(back, "hello");
    EXPECT_EQ(gzfile_close(extra), 0);
}

TEST(GzFile, MissingFileTakesNoSlot) {
    ScratchDir dir;
    os_file_t h = 0;
    int fds_before = open_fd_count();
    // One attempt more than there are slots. If a failed open kept its slot, the last round would
    // find the table full and return OS_STATUS_FAILED instead of -ENOENT.
    for (int i = 0; i < GZFILE_SLOTS + 1; i++)
        EXPECT_EQ(gzfile_open(dir.file("none").c_str(), &h, OS_FILE_READ, 0, 0), -ENOENT);
    EXPECT_EQ(h, OS_FILE_INVALID);
    EXPECT_EQ(open_fd_count(), fds_before);
    ASSERT_EQ(gzfile_open(dir.file("one").c_str(), &h, OS_FILE_CREATE | OS_FILE_WRITE, 1, 0), 0);
    EXPECT_EQ(gzfile_close(h), 0);
}

// ------------------------------------------------------------------ memory

TEST(Memory, PageSize) {
    EXPECT_EQ(os_mm_page_size(), (uint32_t)sysconf(_SC_PAGESIZE));
}

// Kilobytes of huge pages in the mapping of /proc/self/smaps that holds addr;
// -1 when no mapping holds it.
static long huge_kb_at(const void *addr) {
    FILE *f = fopen("/proc/self/smaps", "re");
    if (!f) return -1;
    char line[512];
    bool inside = false;
    long kb = -1;
    while (fgets(line, sizeof line, f)) {
        unsigned long lo, hi;
        char dash;
        // Tells headers from counter lines, some of which begin with hexadecimal letters.
        // "AnonHugePages:" scans as A, then 'n', and stops at 'o', so it gives two fields and not
        // three.
        if (sscanf(line, "%lx%c%lx ", &lo, &dash, &hi) == 3 && dash == '-') {
            // The next header ends the wanted mapping. If no AnonHugePages line came before it,
            // the result stays -1.
            if (inside) break;
            // The upper address is the first one past the mapping, so it does not belong to it.
            inside = (uintptr_t)addr >= lo && (uintptr_t)addr < hi;
        } else if (inside && sscanf(line, "AnonHugePages: %ld kB", &kb) == 1) {
            break;
        }
    }
    fclose(f);
    return kb;
}

TEST(Memory, LargePagesBehindABigBuffer) {
    // Nothing fits in a small region: no advice, no error.
    char small[10000];
    EXPECT_EQ(os_mm_advise_large(small, sizeof small), 0);

    const uint64_t size = 8u << 20;
    // aligned_alloc wants a size that is a multiple of the alignment: 8 MiB is four times 2 MiB.
    // With 2 MiB huge pages, the buffer holds four whole ones.
    unsigned char *p = (unsigned char *)std::aligned_alloc(2u << 20, size);
    ASSERT_NE(p, nullptr);
    // The advice has to come before the memset. Memory gets its pages when first touched, and that
    // is when the kernel can pick a huge one.
    ASSERT_EQ(os_mm_advise_large(p, size), 0);
    memset(p, 0x5A, size);
    for (uint64_t i = 0; i < size; i += 4096) ASSERT_EQ(p[i], 0x5A);

    // Where the system hands out huge pages on request, the buffer got some.
    std::string mode;
    // The file is absent on kernels without transparent huge pages. The mode then stays empty and
    // the check below is left out.
    if (FILE *f = fopen("/sys/kernel/mm/transparent_hugepage/enabled", "re")) {
        char text[256] = "";
        if (fgets(text, sizeof text, f)) mode = text;
        fclose(f);
    }
    // The brackets mark the setting in force, as in "always [madvise] never". Under never the
    // advice has no effect, so nothing is expected.
    if (mode.find("[always]") != std::string::npos || mode.find("[madvise]") != std::string::npos) {
        EXPECT_GT(huge_kb_at(p + size / 2), 0) << "transparent huge pages: " << mode;
    }
    std::free(p);
}

// ----------------------------------------------------- a real block device

TEST(BlockDevice, SizeOpenTransferAndNoGrowth) {
    ScratchDir dir;
    std::string backing = dir.file("disk.img");
    const uint64_t disk = 8 * 1048576;
    {
        std::vector<unsigned char> zero(disk, 0);
        write_whole(backing, zero);
    }
    // Declared after dir and so destroyed before it: the device object goes first, then the
    // directory with the file behind it.
    LoopDevice loop(backing);
    if (loop.name.empty())
        GTEST_SKIP() << "no loop device could be attached (losetup -f --show failed)";

    os_file_t h;
    ASSERT_EQ(os_file_open(loop.name.c_str(), &h, OS_FILE_READ | OS_FILE_WRITE | OS_FILE_DIRECT), 0)
        << strerror(errno);
    uint64_t size = 0;
    // fstat reports a size of 0 for a block device, so a right answer cannot come from st_size.
    ASSERT_EQ(os_file_get_size(h, &size), 0);
    EXPECT_EQ(size, disk);

    // The handle is uncached, so the buffer's address must be aligned as well as the offset and
    // the length; 4096 serves for all three.
    unsigned char *buf = (unsigned char *)std::aligned_alloc(4096, 4096);
    ASSERT_NE(buf, nullptr);
    io_fill_pattern(buf, 4096, 3);
    int64_t off = 3 * 4096;
    ASSERT_EQ(os_file_write_at(h, buf, 4096, &off), 0);
    // Wiped so that the marker found below must come from the device and not from the write.
    memset(buf, 0, 4096);
    off = 3 * 4096;
    ASSERT_EQ(os_file_pread_at(h, buf, 4096, &off), 0);
    EXPECT_EQ(memcmp(buf + 512, "data\x00\x02\x00\x00", 8), 0);
    EXPECT_EQ(os_file_sync(h), 0);

    // A device cannot be resized: growth is refused, no growth needed is fine.
    EXPECT_EQ(os_file_set_size(h, disk + 4096), -EINVAL);
    EXPECT_EQ(file_expand(h, OS_FILE_READ | OS_FILE_WRITE | OS_FILE_DIRECT, disk + 1048576, 0),
              -EINVAL);
    // Half the device size is already there, so the call succeeds without trying the resize that
    // was refused above.
    EXPECT_EQ(file_expand(h, OS_FILE_READ | OS_FILE_WRITE | OS_FILE_DIRECT, disk / 2, 0), 0);
    ASSERT_EQ(os_file_get_size(h, &size), 0);
    EXPECT_EQ(size, disk);
    std::free(buf);
    EXPECT_EQ(os_file_close(h), 0);

    // The write reached the backing file.
    std::vector<unsigned char> img = read_whole(backing);
    // The block went to 3 * 4096 = 12288, so the marker sits at 12800 in the image. It still reads
    // 512, since the pattern counts from the start of the buffer and not of the device.
    EXPECT_EQ(memcmp(img.data() + 3 * 4096 + 512, "data\x00\x02\x00\x00", 8), 0);
}

}  // namespace
