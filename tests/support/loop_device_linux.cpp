/*
 * Builds a mounted file system in a fixed order: image file, loop device, directory, mount. A step
 * that fails stores its reason and returns, leaving mounted false, and the destructors undo only
 * the attaching and mounting that succeeded.
 */
#include "support/loop_device.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

LoopDevice::LoopDevice(const std::string &backing) {
    // The path stands between single quotes in a shell command, so it must not contain one itself.
    std::string cmd = "losetup -f --show '" + backing + "' 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return;
    char buf[64] = {0};
    // losetup prints the device it picked, followed by a newline; when it fails there is no line
    // to read and name stays empty.
    if (fgets(buf, sizeof(buf), p)) {
        name = buf;
        while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
    }
    pclose(p);
}

LoopDevice::~LoopDevice() {
    if (!name.empty()) {
        std::string cmd = "losetup -d '" + name + "' 2>/dev/null";
        if (system(cmd.c_str()) != 0) fprintf(stderr, "could not detach %s\n", name.c_str());
    }
}

MountedExt4::MountedExt4(const std::string &image, const std::string &dir, const char *bytes)
    : mnt(dir) {
    // truncate sets the size without writing data, and -F makes mkfs.ext4 accept a regular file.
    std::string cmd = std::string("truncate -s ") + bytes + " '" + image +
                      "' && mkfs.ext4 -q -F '" + image + "' >/dev/null 2>&1";
    if (system(cmd.c_str()) != 0) {
        why = "cannot make an ext4 image (mkfs.ext4 missing?)";
        return;
    }
    loop = std::make_unique<LoopDevice>(image);
    if (loop->name.empty()) {
        why = "no loop device could be attached";
        return;
    }
    mkdir(mnt.c_str(), 0755);
    if (mount(loop->name.c_str(), mnt.c_str(), "ext4", 0, nullptr) != 0) {
        why = std::string("mount failed: ") + strerror(errno);
        return;
    }
    mounted = true;
}

MountedExt4::~MountedExt4() {
    // The loop member is destroyed after this body, so the file system is unmounted before its
    // device is detached.
    if (mounted && umount(mnt.c_str()) != 0)
        fprintf(stderr, "could not unmount %s: %s\n", mnt.c_str(), strerror(errno));
}
