#include "support/loop_device.h"

#include <cstdio>
#include <cstdlib>

LoopDevice::LoopDevice(const std::string &backing) {
    std::string cmd = "losetup -f --show '" + backing + "' 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return;
    char buf[64] = {0};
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
