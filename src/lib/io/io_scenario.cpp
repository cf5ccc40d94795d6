// Scenario loader: builds an engine's request list from a recorded trace of
// one file descriptor's calls, and captures the original bytes under every
// write so that replaying the writes leaves the file as it was.
#include "io/io_scenario.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/io.h"

static const uint64_t UNKNOWN_OFFSET = ~0ull;

// The request array holds the scenario's requests in file order.
static io_req *scenario_slots_alloc(void) {
    return static_cast<io_req *>(calloc(IO_SCENARIO_MAX_REQS, sizeof(io_req)));
}

// Without files (pure analysis) the slot keeps the engine address as its
// offset and names no file.
static void fill_slot(IoEngine *engine, io_req *slot, uint64_t size, io_action_t action,
                      uint64_t address) {
    if (engine->parts) {
        io_fill_req(engine, slot, size, action, nullptr, address);
    } else {
        slot->file = nullptr;
        slot->offset = address;
        slot->size = size;
        slot->buf = nullptr;
        slot->action = action;
        slot->flags = REQ_VALID | (io_action_is_write(action) ? uint32_t(REQ_WRITE) : 0u);
    }
    // Recorded requests jump around the file: each one carries its offset,
    // never "continue where the previous request stopped".
    slot->flags |= REQ_AT_OFFSET;
}

uint64_t io_scenario_parse(IoEngine *engine, io_req *slot, const char *line) {
    uint64_t size = 0;
    io_action_t action;

    // A failed lseek stores the failure value: the offset is unknown until the
    // next successful lseek or positioned call.
    if (io_strace_ret(line, "lseek", &engine->scenario_offset) == 0) return 0;
    if (io_strace_ret(line, "readv", &size) == 0) {
        action = os_file_read_at;
    } else if (io_strace_ret(line, "writev", &size) == 0) {
        action = os_file_write_at;
    } else if (io_strace_ret(line, "read", &size) == 0) {
        action = os_file_read_at;
    } else if (io_strace_ret(line, "write", &size) == 0) {
        action = os_file_write_at;
    } else {
        bool is_read = true;
        uint64_t offset = 0;
        IoStraceArg want[] = {{2, &size}, {3, &offset}, {0, nullptr}};
        if (io_strace_args(line, "pread", want) == 0) {
            action = os_file_read_at;
        } else if (io_strace_args(line, "pwrite", want) == 0) {
            action = os_file_write_at;
            is_read = false;
        } else {
            return 0;
        }
        // The count decides the size of a positioned call, but a call that
        // failed moved no data and is not replayed.
        uint64_t result = 0;
        io_strace_ret(line, is_read ? "pread" : "pwrite", &result);
        if (result == UNKNOWN_OFFSET) return 0;
        engine->scenario_offset = offset;
    }
    if (engine->scenario_offset == UNKNOWN_OFFSET) {
        fprintf(stderr, "skip str: %s\n", line);
        return 0;
    }
    // A call that moved no bytes is parsed like any other but returns 0, so
    // the loader does not keep it.
    fill_slot(engine, slot, size, action, engine->scenario_offset);
    engine->scenario_offset += size;
    io_log(engine, "found request: [%s] -> size %llx, offset %llx\n", line,
           (unsigned long long)slot->size, (unsigned long long)slot->offset);
    return size;
}

// Appends slot to the circular list that starts at first.
static void link_last(io_req *first, io_req *slot) {
    if (slot == first) {
        slot->prev = slot->next = slot;
        return;
    }
    io_req *last = first->prev;
    slot->prev = last;
    slot->next = first;
    last->next = slot;
    first->prev = slot;
}

// Reads the scenario into the engine's request array. Returns 0 or an error
// code; *largest gets the largest request size.
static int scenario_read(IoEngine *engine, const char *path, uint64_t *largest) {
    FILE *f = fopen(path, "r");
    if (!f) return io_error(engine, IO_ERR_OPEN, "%s", path);
    char *line = static_cast<char *>(malloc(IO_SCENARIO_LINE));
    if (!line) {
        fclose(f);
        return io_error(engine, IO_ERR_NOMEM, "failed to alloc buffer for scenario line");
    }
    io_req *reqs = scenario_slots_alloc();
    if (!reqs) {
        free(line);
        fclose(f);
        return io_error(engine, IO_ERR_NOMEM, "failed to alloc buffer for scenario history");
    }
    engine->reqs = reqs;
    engine->total = 0;
    engine->cur = nullptr;
    engine->scenario_offset = UNKNOWN_OFFSET;

    uint64_t max = 0;
    while (engine->total < IO_SCENARIO_MAX_REQS && fgets(line, IO_SCENARIO_LINE, f)) {
        io_req *slot = &reqs[engine->total];
        uint64_t size = io_scenario_parse(engine, slot, line);
        if (size == 0) continue;
        if (engine->block_size && size < engine->block_size) size = engine->block_size;
        if (size > max) max = size;
        link_last(&reqs[0], slot);
        engine->total++;
    }
    // With no request the list stays empty: io_next_req refuses to run it.
    engine->cur = &reqs[0];
    free(line);
    fclose(f);
    *largest = max;
    return 0;
}

// Capture handles, one per file part, opened on first use.
struct CaptureSet {
    os_file_t *direct;  // uncached handle, or OS_FILE_INVALID
    os_file_t *cached;  // cached handle for ranges the uncached one refuses
    uint64_t *size;
    uint8_t *opened;
    int n;
};

static void capture_close(CaptureSet *c) {
    for (int i = 0; i < c->n; i++) {
        if (c->direct && c->direct[i] != OS_FILE_INVALID) os_file_close(c->direct[i]);
        if (c->cached && c->cached[i] != OS_FILE_INVALID) os_file_close(c->cached[i]);
    }
    free(c->direct);
    free(c->cached);
    free(c->size);
    free(c->opened);
}

// Opens part i for the capture and learns its size.
static int capture_open(IoEngine *engine, CaptureSet *c, int i) {
    const char *name = engine->parts[i].path;
    if (c->opened[i]) return 0;
    os_file_t h = OS_FILE_INVALID;
    if (os_file_open(name, &h, OS_FILE_DIRECT | OS_FILE_READ) == 0) {
        c->direct[i] = h;
    } else if (os_file_open(name, &h, OS_FILE_READ) == 0) {
        // The file system refuses uncached handles: read through the cache.
        c->cached[i] = h;
    } else {
        return io_error(engine, IO_ERR_OPEN, "%s", name);
    }
    os_set_errno(0);
    if (os_file_get_size(h, &c->size[i]) != 0) return io_error(engine, IO_ERR_SIZE, "%s", name);
    c->opened[i] = 1;
    return 0;
}

// Reads the request's range into buf. Ranges the uncached handle refuses
// (not aligned to the device's sectors) are read through a cached handle:
// it returns the same bytes.
static int capture_read(IoEngine *engine, CaptureSet *c, int i, io_req *req, void *buf) {
    const char *name = engine->parts[i].path;
    int64_t off = static_cast<int64_t>(req->offset);
    uint32_t count = static_cast<uint32_t>(req->size);
    if (c->direct[i] != OS_FILE_INVALID && os_file_read_at(c->direct[i], buf, count, &off) == 0)
        return 0;
    if (c->cached[i] == OS_FILE_INVALID && os_file_open(name, &c->cached[i], OS_FILE_READ) != 0) {
        c->cached[i] = OS_FILE_INVALID;
        return io_error(engine, IO_ERR_READ, "%s", name);
    }
    off = static_cast<int64_t>(req->offset);
    os_set_errno(0);
    if (os_file_read_at(c->cached[i], buf, count, &off) != 0)
        return io_error(engine, IO_ERR_READ, "%s", name);
    return 0;
}

static int scenario_capture(IoEngine *engine, int no_protect, uint64_t largest) {
    bool need_shared = false;
    io_req *r = engine->cur;
    for (uint64_t k = 0; k < engine->total; k++, r = r->next)
        if (no_protect || !(r->flags & REQ_WRITE)) need_shared = true;

    CaptureSet c{};
    c.n = engine->nparts;
    c.direct = static_cast<os_file_t *>(malloc(sizeof(os_file_t) * c.n));
    c.cached = static_cast<os_file_t *>(malloc(sizeof(os_file_t) * c.n));
    c.size = static_cast<uint64_t *>(calloc(c.n, sizeof(uint64_t)));
    c.opened = static_cast<uint8_t *>(calloc(c.n, 1));
    if (!c.direct || !c.cached || !c.size || !c.opened) {
        capture_close(&c);
        return io_error(engine, IO_ERR_NOMEM, "failed to alloc buffer");
    }
    for (int i = 0; i < c.n; i++) c.direct[i] = c.cached[i] = OS_FILE_INVALID;

    void *shared = nullptr;
    if (need_shared) {
        shared = io_buffer_alloc(engine, largest);
        if (!shared) {
            capture_close(&c);
            return io_error(engine, IO_ERR_NOMEM, "failed to alloc buffer for scenario-based i/o");
        }
    }

    int rc = 0;
    r = engine->cur;
    for (uint64_t k = 0; k < engine->total && rc == 0; k++, r = r->next) {
        // Each request is checked against, and captured from, its own file.
        int i = static_cast<int>(r->file - engine->parts);
        rc = capture_open(engine, &c, i);
        if (rc) break;
        if (r->offset + r->size > c.size[i] || r->offset + r->size < r->offset) {
            rc = io_error(engine, IO_ERR_TOO_SMALL, "%s", engine->parts[i].path);
            break;
        }
        if ((r->flags & REQ_WRITE) && !no_protect) {
            // A buffer of its own, freed with the engine's other buffers.
            void *buf = io_buffer_alloc(engine, r->size);
            if (!buf) {
                rc = io_error(engine, IO_ERR_NOMEM, "failed to alloc buffer");
                break;
            }
            rc = capture_read(engine, &c, i, r, buf);
            r->buf = buf;
            r->flags |= REQ_OWN_BUF;
        } else {
            r->buf = shared;
        }
    }
    capture_close(&c);
    return rc;
}

int io_scenario_load(IoEngine *engine, const char *target, const char *scenario_path,
                     int no_protect) {
    uint64_t largest = 0;
    int rc = scenario_read(engine, scenario_path, &largest);
    if (rc) return rc;
    if (!target) return 0;
    // A longer request would be cut short by the system and still counted
    // whole.
    if (largest > os_io_max_transfer())
        return io_error(engine, IO_ERR_PARSE,
                        "%s: a request of %llu bytes is more than one read or write moves (at "
                        "most %llu bytes on this system)",
                        scenario_path, (unsigned long long)largest,
                        (unsigned long long)os_io_max_transfer());
    if (largest == 0) {
        fprintf(stderr, "WARNING: nothing was found in scenario file\n");
        return 0;
    }
    if (!engine->parts || engine->nparts <= 0)
        return io_error(engine, IO_ERR_INTERNAL, "scenario replay without prepared files");
    return scenario_capture(engine, no_protect, largest);
}
