// Loop devices over scratch files, for tests that need a real block device.
#pragma once

#include <string>

// A loop device over a file of the scratch directory, detached on
// destruction. name is empty when losetup failed.
struct LoopDevice {
    std::string name;
    explicit LoopDevice(const std::string &backing);
    ~LoopDevice();
};
