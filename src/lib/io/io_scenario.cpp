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

// io_scenario_parse; quiet leaves out its skip and debug lines (the scan of
// the recording that comes before the load).
static uint64_t parse_line(IoEngine *engine, io_req *slot, const char *line, bool quiet) {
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
        if (!quiet) fprintf(stderr, "skip str: %s\n", line);
        return 0;
    }
    // A call that moved no bytes is parsed like any other but returns 0, so
    // the loader does not keep it.
    fill_slot(engine, slot, size, action, engine->scenario_offset);
    engine->scenario_offset += size;
    if (!quiet)
        io_log(engine, "found request: [%s] -> size %llx, offset %llx\n", line,
               (unsigned long long)slot->size, (unsigned long long)slot->offset);
    return size;
}

uint64_t io_scenario_parse(IoEngine *engine, io_req *slot, const char *line) {
    return parse_line(engine, slot, line, false);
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

// The recording, read through the cache in chunks and cut into lines as
// fgets cuts them: up to and with a line feed, or IO_SCENARIO_LINE - 1 bytes
// of a longer line. Only a regular file is read: it is read once for the
// memory check and once by every engine, and a FIFO or a device would wait
// for a writer or never end.
struct ScenarioText {
    const char *path;
    os_file_t handle;
    uint64_t left;  // bytes of the file not read yet
    char *chunk;
    uint32_t pos, end;
    uint64_t line_no;  // line of the piece read last, from 1
    bool line_open;    // the piece read last did not end its line
};

static const uint32_t TEXT_CHUNK = 1u << 16;

static int not_regular(const IoEngineConfig *c, const char *path) {
    return io_error(c, IO_ERR_PARSE,
                    "%s is not a regular file (a recording is read more than once, from its "
                    "start)",
                    path);
}

static int text_open(const IoEngineConfig *c, const char *path, ScenarioText *t) {
    *t = ScenarioText{path, OS_FILE_INVALID, 0, nullptr, 0, 0, 0, false};
    // OS_FILE_SEEKABLE: a FIFO is refused at once instead of waited on.
    if (int rc = os_file_open(path, &t->handle, OS_FILE_READ | OS_FILE_SEEKABLE); rc != 0) {
        t->handle = OS_FILE_INVALID;
        if (os_error_unseekable(os_status_code(rc))) return not_regular(c, path);
        return io_os_error(c, IO_ERR_OPEN, os_status_code(rc), "%s", path);
    }
    if (!os_file_is_regular(t->handle)) return not_regular(c, path);
    if (int rc = os_file_get_size(t->handle, &t->left); rc != 0)
        return io_os_error(c, IO_ERR_SIZE, os_status_code(rc), "%s", path);
    t->chunk = static_cast<char *>(malloc(TEXT_CHUNK));
    if (!t->chunk) return io_error(c, IO_ERR_NOMEM, "failed to alloc buffer for scenario line");
    return 0;
}

static void text_close(ScenarioText *t) {
    if (t->handle != OS_FILE_INVALID) os_file_close(t->handle);
    t->handle = OS_FILE_INVALID;
    free(t->chunk);
    t->chunk = nullptr;
}

// The next piece into line (IO_SCENARIO_LINE bytes): 1, 0 at the end of the
// file, or an error code.
static int text_line(const IoEngineConfig *c, ScenarioText *t, char *line) {
    uint32_t n = 0;
    while (n < (uint32_t)IO_SCENARIO_LINE - 1) {
        if (t->pos == t->end) {
            if (t->left == 0) break;
            uint32_t count = t->left < TEXT_CHUNK ? (uint32_t)t->left : TEXT_CHUNK;
            if (int rc = os_file_read_at(t->handle, t->chunk, count, nullptr); rc != 0)
                return io_os_error(c, IO_ERR_READ, os_status_code(rc), "%s", t->path);
            t->left -= count;
            t->pos = 0;
            t->end = count;
        }
        uint32_t room = (uint32_t)IO_SCENARIO_LINE - 1 - n;
        uint32_t avail = t->end - t->pos;
        uint32_t take = avail < room ? avail : room;
        const char *from = t->chunk + t->pos;
        const char *feed = static_cast<const char *>(memchr(from, '\n', take));
        if (feed) take = (uint32_t)(feed - from) + 1;
        memcpy(line + n, from, take);
        n += take;
        t->pos += take;
        if (feed) break;
    }
    line[n] = '\0';
    if (n == 0) return 0;
    if (!t->line_open) t->line_no++;
    t->line_open = line[n - 1] != '\n';
    return 1;
}

// Where a protected write's copy of `size` bytes starts in the arena whose
// first `used` bytes are taken: on the largest power of two up to 4096 that
// divides its size (whole sectors on a sector, whole pages on a page, as
// uncached transfers want them), at least 16.
static uint64_t capture_place(uint64_t used, uint64_t size) {
    uint64_t align = size & (~size + 1);
    if (align == 0 || align > 4096) align = 4096;
    if (align < 16) align = 16;
    return (used + align - 1) & ~(align - 1);
}

// a + b, or UINT64_MAX when the sum does not fit: an allocation of that
// size then fails as it should.
static uint64_t add_capped(uint64_t a, uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

// The arena's size once the copy of `size` bytes is placed behind `used`.
static uint64_t capture_end(uint64_t used, uint64_t size) {
    uint64_t at = capture_place(used, size);
    return at < used ? UINT64_MAX : add_capped(at, size);
}

// A copy that io_buffer_alloc would put on a large page gets a buffer of its
// own, so that an uncached replay of it is one device segment per large page;
// smaller copies are packed into one arena.
static bool capture_packed(uint64_t size) {
    const uint64_t large = os_mm_large_page_size();
    return !(large > 4096 && size >= large);
}

// What reading a recording found.
struct ScenarioSummary {
    uint64_t requests;
    uint64_t largest;  // largest request size, at least block_size
    uint64_t arena;    // bytes of the arena of packed copies of protected writes
    uint64_t own;      // bytes of the buffers of the copies that are not packed
};

// Reads the recording. keep: into a request array (engine->reqs), linked in
// file order; otherwise each line goes into one scratch slot, quietly, and is
// only summarised. limit: the end of the address space the engine's files
// span (0: none). A request that starts at or beyond it would be folded onto
// another offset, and more requests than the array holds would be cut: both
// refuse the recording. protect: the summary counts the copies of writes.
static int scenario_read(IoEngine *engine, const char *path, bool keep, uint64_t limit,
                         bool protect, ScenarioSummary *sum) {
    *sum = ScenarioSummary{};
    ScenarioText text;
    int rc = text_open(engine, path, &text);
    char *line = rc ? nullptr : static_cast<char *>(malloc(IO_SCENARIO_LINE));
    if (rc == 0 && !line)
        rc = io_error(engine, IO_ERR_NOMEM, "failed to alloc buffer for scenario line");
    io_req *reqs = nullptr;
    if (rc == 0 && keep) {
        reqs = scenario_slots_alloc();
        if (!reqs)
            rc = io_error(engine, IO_ERR_NOMEM, "failed to alloc buffer for scenario history");
        engine->reqs = reqs;
        engine->total = 0;
        engine->cur = nullptr;
    }
    engine->scenario_offset = UNKNOWN_OFFSET;

    io_req scratch{};
    while (rc == 0 && (rc = text_line(engine, &text, line)) > 0) {
        rc = 0;
        io_req *slot =
            reqs && sum->requests < IO_SCENARIO_MAX_REQS ? &reqs[sum->requests] : &scratch;
        uint64_t size = parse_line(engine, slot, line, !keep);
        if (size == 0) continue;
        // The working offset has moved past the request.
        uint64_t start = engine->scenario_offset - size;
        if (limit && start >= limit) {
            rc = io_error(engine, IO_ERR_PARSE,
                          "%s line %llu: a request at byte %llu, beyond the %llu bytes a "
                          "replay addresses",
                          path, (unsigned long long)text.line_no, (unsigned long long)start,
                          (unsigned long long)limit);
            break;
        }
        if (sum->requests == IO_SCENARIO_MAX_REQS) {
            rc = io_error(engine, IO_ERR_PARSE,
                          "%s holds more than %llu requests, the most a replay keeps", path,
                          (unsigned long long)IO_SCENARIO_MAX_REQS);
            break;
        }
        sum->requests++;
        uint64_t counted =
            engine->block_size && size < engine->block_size ? engine->block_size : size;
        if (counted > sum->largest) sum->largest = counted;
        if (protect && io_action_is_write(slot->action)) {
            if (capture_packed(size))
                sum->arena = capture_end(sum->arena, size);
            else
                sum->own = add_capped(sum->own, add_capped(size, os_mm_large_page_size()));
        }
        if (reqs) {
            link_last(&reqs[0], slot);
            engine->total++;
        }
    }
    // With no request the list stays empty: io_next_req refuses to run it.
    if (reqs) engine->cur = &reqs[0];
    free(line);
    text_close(&text);
    return rc;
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
    // A cached run reads the file through the cache anyway: so does the
    // capture, at the cache's speed instead of one device read per write.
    int rc = 0;
    if ((engine->open_flags & OS_FILE_DIRECT) &&
        os_file_open(name, &h, OS_FILE_DIRECT | OS_FILE_READ) == 0) {
        c->direct[i] = h;
    } else if ((rc = os_file_open(name, &h, OS_FILE_READ)) == 0) {
        // The file system refuses uncached handles: read through the cache.
        c->cached[i] = h;
    } else {
        return io_os_error(engine, IO_ERR_OPEN, os_status_code(rc), "%s", name);
    }
    if ((rc = os_file_get_size(h, &c->size[i])) != 0)
        return io_os_error(engine, IO_ERR_SIZE, os_status_code(rc), "%s", name);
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
    if (c->direct[i] != OS_FILE_INVALID && os_file_pread_at(c->direct[i], buf, count, &off) == 0)
        return 0;
    if (c->cached[i] == OS_FILE_INVALID) {
        if (int rc = os_file_open(name, &c->cached[i], OS_FILE_READ); rc != 0) {
            c->cached[i] = OS_FILE_INVALID;
            return io_os_error(engine, IO_ERR_READ, os_status_code(rc), "%s", name);
        }
    }
    off = static_cast<int64_t>(req->offset);
    if (int rc = os_file_pread_at(c->cached[i], buf, count, &off); rc != 0)
        return io_os_error(engine, IO_ERR_READ, os_status_code(rc), "%s", name);
    return 0;
}

static int scenario_capture(IoEngine *engine, int no_protect, uint64_t largest) {
    bool need_shared = false;
    uint64_t arena_size = 0;
    io_req *r = engine->cur;
    for (uint64_t k = 0; k < engine->total; k++, r = r->next) {
        if (no_protect || !(r->flags & REQ_WRITE))
            need_shared = true;
        else if (capture_packed(r->size))
            arena_size = capture_end(arena_size, r->size);
    }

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
    // One allocation for the copies of all small writes, placed in list
    // order as the size above was reckoned: a buffer of its own would cost
    // each a page and the heap's bookkeeping on top of its bytes.
    char *arena = nullptr;
    if (arena_size) {
        arena = static_cast<char *>(io_buffer_alloc_raw(engine, arena_size));
        if (!arena) {
            capture_close(&c);
            return io_error(engine, IO_ERR_NOMEM, "failed to alloc buffer");
        }
    }

    int rc = 0;
    uint64_t used = 0;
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
            void *buf;
            if (capture_packed(r->size)) {
                used = capture_place(used, r->size);
                buf = arena + used;
                used += r->size;
            } else {
                // A buffer of its own, freed with the engine's other buffers.
                buf = io_buffer_alloc(engine, r->size);
                if (!buf) {
                    rc = io_error(engine, IO_ERR_NOMEM, "failed to alloc buffer");
                    break;
                }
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

// The end of the address space an engine's files span (part_size bytes
// each), as io_engine_init reckons it.
static uint64_t address_limit(uint64_t range_end, int32_t nfiles) {
    const uint64_t parts = nfiles ? (uint64_t)nfiles : 1;
    return (range_end / parts) * parts;
}

int io_scenario_load(IoEngine *engine, const char *target, const char *scenario_path,
                     int no_protect) {
    const bool files = target && engine->parts && engine->nparts > 0;
    ScenarioSummary sum;
    int rc = scenario_read(engine, scenario_path, true,
                           files ? address_limit(engine->range_end, engine->nfiles) : 0,
                           files && !no_protect, &sum);
    if (rc) return rc;
    if (!target) return 0;
    // A longer request would be cut short by the system and still counted
    // whole.
    if (sum.largest > os_io_max_transfer())
        return io_error(engine, IO_ERR_PARSE,
                        "%s: a request of %llu bytes is more than one read or write moves (at "
                        "most %llu bytes on this system)",
                        scenario_path, (unsigned long long)sum.largest,
                        (unsigned long long)os_io_max_transfer());
    if (sum.largest == 0) {
        fprintf(stderr, "WARNING: nothing was found in scenario file\n");
        return 0;
    }
    if (!files) return io_error(engine, IO_ERR_INTERNAL, "scenario replay without prepared files");
    return scenario_capture(engine, no_protect, sum.largest);
}

int io_scenario_need(const IoEngineConfig *config, uint64_t *need) {
    *need = 0;
    IoEngine *scan = static_cast<IoEngine *>(calloc(1, sizeof(IoEngine)));
    if (!scan) return io_error(config, IO_ERR_NOMEM, "failed to alloc buffer for scenario line");
    static_cast<IoEngineConfig &>(*scan) = *config;
    const bool files = config->file_name != nullptr;
    ScenarioSummary sum;
    int rc = scenario_read(scan, config->scenario_file, false,
                           files ? address_limit(config->range_end, config->nfiles) : 0,
                           files && !config->scenario_flag, &sum);
    free(scan);
    if (rc) return rc;
    const uint64_t large = os_mm_large_page_size();
    const uint64_t shared = add_capped(sum.largest, sum.largest >= large ? large : 4096);
    *need = add_capped(sum.requests * sizeof(io_req) + IO_SCENARIO_LINE + TEXT_CHUNK,
                       add_capped(shared, add_capped(sum.arena, sum.own)));
    return 0;
}
