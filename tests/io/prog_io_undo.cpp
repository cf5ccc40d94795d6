// Child for the exit-time clean-up test: installs the undo registry, runs a
// write engine over the comma list of files in argv[1] and ends normally,
// so the registry's exit run decides which files remain.
#include <cstdio>

#include "io/io.h"
#include "lib_undo/lib_undo.h"

int main(int argc, char **argv) {
    if (argc != 3) return 3;
    if (undo_init() != 0) return 4;
    IoEngineConfig c = {};
    c.file_name = argv[1];
    c.range_end = c.total_size = 2 * 16384;
    c.cache_mode = IO_CACHE_ALL;
    c.io_type = IO_TYPE_RW;
    c.kind = IO_KIND_SEQ_WRITE;
    c.block_size = 4096;
    c.create_mode = IO_CREATE_GROW;
    c.dull = 1;
    IoEngineArray a = {};
    int files = 0;
    if (sscanf(argv[2], "%d", &files) != 1) return 5;
    if (io_engines_create(1, files, &c, &a) != 0) return 6;
    IoEngine *e = &a.engines[0];
    for (uint64_t i = 0; i < e->total; i++)
        if (io_do_req(e, io_next_req(e)) != 0) return 7;
    io_engines_destroy(&a);
    return 0;
}
