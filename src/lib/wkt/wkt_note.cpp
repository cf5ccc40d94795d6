// Notes for the host: a formatted line handed over by direct command 7.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "sysinfo/sysinfo.h"
#include "wkt/wkt.h"
#include "wkt/wkt_cmd.h"

int host_note(const char *format, ...) {
    char text[WKT_NOTE_SIZE];
    va_list args;
    va_start(args, format);
    int result = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (result < 0) text[0] = '\0';
    text[sizeof text - 1] = '\0';

    if (env_kind(0) != ENV_HALCYON_VM) return result;

    // The host reads the text through a 32-bit address, so it goes through
    // memory below 4 GiB rather than this stack.
    struct memBlock block;
    if (wktMemBlockAlloc(&block, sizeof text) != WKT_IO_OK) return result;
    memcpy(block.ptr, text, sizeof text);
    cpuRegs regs = {
        WKT_CALL_COMMAND, WKT_CMD_NOTE, 0, WKT_CMD_NOTE_EDX, (uint32_t)(uintptr_t)block.ptr, 0};
    wktHypercall(&regs);
    wktMemBlockFree(&block);
    return result;
}
