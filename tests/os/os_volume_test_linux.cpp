// The flush of all volumes on a real file system: an ext4 image on a loop
// device, mounted in a scratch directory. Freshly written cached data stays
// in memory for half a minute unless something flushes it, so the device's
// write counter shows whether the flush reached this volume.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/mount.h>

#include <string>
#include <vector>

#include "os/os.h"
#include "os/os_support.h"

namespace {

std::string run(const std::string &cmd) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
    return out;
}

// Sectors written to the device so far (7th field of /sys/block/X/stat).
long long sectors_written(const std::string &device) {
    std::string name = device.substr(device.rfind('/') + 1);
    FILE *f = fopen(("/sys/block/" + name + "/stat").c_str(), "r");
    if (!f) return -1;
    long long v[7] = {};
    int n = fscanf(f, "%lld %lld %lld %lld %lld %lld %lld", &v[0], &v[1], &v[2], &v[3], &v[4],
                   &v[5], &v[6]);
    fclose(f);
    return n == 7 ? v[6] : -1;
}

struct MountedImage {
    ScratchDir dir;
    std::string device, mnt;
    bool mounted = false;
    std::string why;

    MountedImage() {
        std::string image = dir.file("fs.img");
        mnt = dir.file("mnt");
        if (run("truncate -s 64M " + image + " && mkfs.ext4 -q -F " + image +
                " >/dev/null 2>&1 && echo ok") != "ok\n") {
            why = "cannot make an ext4 image (mkfs.ext4 missing?)";
            return;
        }
        std::string dev = run("losetup -f --show " + image + " 2>/dev/null");
        if (dev.empty()) {
            why = "no loop device could be attached";
            return;
        }
        device = dev.substr(0, dev.find('\n'));
        run("mkdir -p " + mnt);
        if (mount(device.c_str(), mnt.c_str(), "ext4", 0, nullptr) != 0) {
            why = std::string("mount failed: ") + strerror(errno);
            return;
        }
        mounted = true;
    }
    ~MountedImage() {
        if (mounted) umount(mnt.c_str());
        if (!device.empty()) run("losetup -d " + device);
    }
};

TEST(OsVolumes, SyncAllFlushesMountedBlockDevices) {
    MountedImage fs;
    if (!fs.mounted) GTEST_SKIP() << fs.why;

    std::string name = fs.mnt + "/data";
    os_file_t h;
    ASSERT_EQ(os_file_open(name.c_str(), &h, OS_FILE_CREATE | OS_FILE_WRITE), 0);
    std::vector<unsigned char> buf(4 << 20, 0x11);
    int64_t off = 0;
    ASSERT_EQ(os_file_write_at(h, buf.data(), (uint32_t)buf.size(), &off), 0);
    ASSERT_EQ(os_file_close(h), 0);

    long long before = sectors_written(fs.device);
    ASSERT_GE(before, 0);
    errno = 4321;
    EXPECT_EQ(os_sync_all_volumes(), 0);
    EXPECT_EQ(errno, 4321);
    long long after = sectors_written(fs.device);
    EXPECT_GE(after - before, (long long)(4 << 20) / 512) << "the 4 MiB did not reach the device";
}

}  // namespace
