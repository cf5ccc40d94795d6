// Loop devices over scratch files, for tests that need a real block device
// or a real file system of a chosen size.
#pragma once

#include <memory>
#include <string>

// A loop device over a file of the scratch directory, detached on
// destruction. name is empty when losetup failed.
struct LoopDevice {
    std::string name;
    explicit LoopDevice(const std::string &backing);
    ~LoopDevice();
};

// A fresh ext4 file system of `bytes` in the image file `image`, on a loop
// device, mounted at the directory `mnt` (made when missing); unmounted and
// detached on destruction. mounted is false, and why says why, when any step
// failed (it needs root, mkfs.ext4 and a free loop device).
struct MountedExt4 {
    std::string mnt;
    bool mounted = false;
    std::string why;
    MountedExt4(const std::string &image, const std::string &mnt, const char *bytes);
    ~MountedExt4();
    MountedExt4(const MountedExt4 &) = delete;
    MountedExt4 &operator=(const MountedExt4 &) = delete;

   private:
    std::unique_ptr<LoopDevice> loop;
};
