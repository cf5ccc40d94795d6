// Data verification: block headers, their checks, the read-back of a
// write run.
#include "io/io_verify.h"

#include <bit>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <xxhash.h>

#include "io/io.h"
#include "time/mono_clock.h"

// Stamps a header into written blocks and checks blocks against their headers, either as they are
// read or in a read-back after a write run. Set-up validates the block geometry, hashes the shared
// data once and allocates the state; asynchronous engines then get a buffer per slot. Writes are
// stamped before they run, and completed requests are marked or checked. The final call does the
// read-back where it is asked for, sums the engines' counters and reports one result. Counters
// belong to an engine, while the run id and the list of printed mismatches are shared by the
// process.
static_assert(std::endian::native == std::endian::little,
              "block headers are stored in the processor's byte order, little-endian");

namespace {

const uint32_t kMagic = 0x31565044;  // "DPV1"

// Copied to and from blocks as raw bytes, so the field order and widths are the stored format: 4 +
// 4 + 8 + 8 + 4 + 4 + 8 = 40 with no padding. The zero field puts checksum at offset 32 and is
// itself summed.
struct Header {
    uint32_t magic;
    uint32_t size;
    uint64_t offset;
    uint64_t run_id;
    uint32_t pass;
    uint32_t zero;
    uint64_t checksum;
};
static_assert(sizeof(Header) == IO_VERIFY_HEADER, "block header layout");
// The checksum covers the header up to itself.
const uint32_t kSummed = offsetof(Header, checksum);

// The blocks whose mismatch lines every engine of the process printed so
// far: a timed run reads its blocks again in every pass, and each block is
// named once. Taken only on a mismatch.
struct Shown {
    char path[IO_PATH_MAX];
    uint64_t offset;
};
std::mutex shown_lock;
Shown shown[IO_VERIFY_SHOWN];
int shown_count = 0;

// Whether the mismatch of this block is one to print.
bool show(const char *path, uint64_t offset) {
    // Search and insertion share one lock hold, so two threads that meet the same bad block cannot
    // both print it.
    std::lock_guard<std::mutex> hold(shown_lock);
    for (int i = 0; i < shown_count; i++)
        if (shown[i].offset == offset && strcmp(shown[i].path, path) == 0) return false;
    // A full list only silences the line; the callers count the failure before they ask.
    if (shown_count == IO_VERIFY_SHOWN) return false;
    Shown &s = shown[shown_count++];
    snprintf(s.path, sizeof s.path, "%s", path);
    s.offset = offset;
    return true;
}

uint64_t checksum_of(const Header *h, uint64_t payload_hash) {
    return XXH3_64bits_withSeed(h, kSummed, payload_hash);
}

// One run id for the whole process: the clocks and the process id mixed.
uint64_t run_id_of_process() {
    static uint64_t id = 0;
    if (id == 0) {
        os_timeval tv{};
        os_gettimeofday(&tv);
        uint64_t seed[3] = {os_mono_ns(), (uint64_t)tv.tv_sec * 1000000u + (uint64_t)tv.tv_usec,
                            os_getpid()};
        id = XXH3_64bits(seed, sizeof seed);
        // 0 means "not made yet" here and "do not compare runs" in io_verify_block, so a real id
        // must differ from it.
        if (id == 0) id = 1;
    }
    return id;
}

void mismatch_line(const IoEngine *e, const char *format, ...) IO_PRINTF(2, 3);
void mismatch_line(const IoEngine *e, const char *format, ...) {
    char line[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    if (e->error_out)
        e->error_out(line);
    else
        fprintf(stderr, "%s\n", line);
}

// Numbers the blocks of all parts in one row, as the bit index into the written map. With 256
// blocks of 4096 bytes per part, offset 8192 of part 1 gives 1 * 256 + 2 = 258.
uint64_t key_of(const IoEngine *e, const io_req *req) {
    const int32_t p = (int32_t)(req->file - e->parts);
    return (uint64_t)p * e->verify_state->blocks_per_part + req->offset / e->block_size;
}

}  // namespace

// size must be at least IO_VERIFY_HEADER, or the unsigned subtraction wraps; io_verify_init
// refuses smaller block sizes.
uint64_t io_verify_payload_hash(const void *block, uint32_t size) {
    return XXH3_64bits(static_cast<const char *>(block) + IO_VERIFY_HEADER,
                       size - IO_VERIFY_HEADER);
}

void io_verify_stamp(void *block, uint32_t size, uint64_t offset, uint64_t run_id, uint32_t pass,
                     uint64_t payload_hash) {
    Header h{kMagic, size, offset, run_id, pass, 0, 0};
    h.checksum = checksum_of(&h, payload_hash);
    // The header is built in a local and copied as bytes, so block needs no particular alignment.
    memcpy(block, &h, sizeof h);
}

int io_verify_init(IoEngine *e) {
    if (e->block_size < IO_VERIFY_HEADER)
        return io_error(e, IO_ERR_PARAM,
                        "--verify: a block of %llu bytes cannot hold its %d-byte header",
                        (unsigned long long)e->block_size, (int)IO_VERIFY_HEADER);
    // Whole blocks let offset / block_size name exactly one block. A part of 10000 bytes with
    // 4096-byte blocks would leave 1808 bytes over and is refused.
    if (e->start_offset % e->block_size != 0 || e->part_size % e->block_size != 0)
        return io_error(e, IO_ERR_PARAM,
                        "--verify: the range of each file must be whole %llu-byte blocks "
                        "(start 0x%llx, file range 0x%llx)",
                        (unsigned long long)e->block_size, (unsigned long long)e->start_offset,
                        (unsigned long long)e->part_size);
    IoVerify *v = (IoVerify *)calloc(1, sizeof(IoVerify));
    if (!v) return io_error(e, IO_ERR_NOMEM, "failed to alloc verification state");
    // Attached before the allocations below, so that io_verify_release can free the state if one
    // of them fails.
    e->verify_state = v;
    v->run_id = run_id_of_process();
    v->pass = 1;
    v->blocks_per_part = e->part_size / e->block_size;
    if (e->flags & ENG_WRITE) {
        // The bytes after the header must not change from here on: later stamps reuse this hash
        // instead of reading the data again.
        v->payload_hash = io_verify_payload_hash(e->walk.buf, (uint32_t)e->block_size);
        if (e->verify_back) {
            uint64_t bits = v->blocks_per_part * (uint64_t)e->nparts;
            // The added byte covers a partly used last one: 1001 bits need 126 bytes, and 1001 / 8
            // + 1 is 126. It also keeps the size above zero.
            v->written = (uint8_t *)calloc((size_t)(bits / 8 + 1), 1);
            if (!v->written) return io_error(e, IO_ERR_NOMEM, "failed to alloc written-block map");
        }
    }
    return 0;
}

int io_verify_slots(IoEngine *e) {
    IoVerify *v = e->verify_state;
    if (!v || !e->use_aio) return 0;
    int32_t n = e->aio.queue_len;
    v->slot_bufs = (void **)calloc((size_t)n, sizeof(void *));
    if (!v->slot_bufs) return io_error(e, IO_ERR_NOMEM, "failed to alloc verification buffers");
    for (int32_t i = 0; i < n; i++) {
        // Copies of the data buffer, so that every block has the same data
        // after its header (and the generator is not drawn again).
        v->slot_bufs[i] = io_buffer_alloc_raw(e, e->block_size);
        if (!v->slot_bufs[i])
            return io_error(e, IO_ERR_NOMEM, "failed to alloc verification buffers");
        memcpy(v->slot_bufs[i], e->walk.buf, (size_t)e->block_size);
    }
    v->slot_count = n;
    return 0;
}

void io_verify_release(IoEngine *e) {
    IoVerify *v = e->verify_state;
    if (!v) return;
    free(v->written);
    free(v->slot_bufs);  // the buffers are the engine's, freed with it
    free(v);
    // With the pointer cleared, a second release does nothing.
    e->verify_state = nullptr;
}

void io_verify_before(IoEngine *e, io_req *req) {
    if (!(req->flags & REQ_WRITE)) return;
    const IoVerify *v = e->verify_state;
    // Only the header bytes of the buffer change, so the payload hash still fits when the same
    // buffer is stamped for the next write.
    io_verify_stamp(req->buf, (uint32_t)req->size, req->offset, v->run_id, v->pass,
                    v->payload_hash);
}

void io_verify_submit(IoEngine *e, io_req *req, int32_t slot) {
    // This has to come before the stamp, or the header would overwrite one that another write in
    // flight still needs. Reads move too, so that each keeps its own data until it is checked.
    req->buf = e->verify_state->slot_bufs[slot];
    io_verify_before(e, req);
}

void io_verify_after(IoEngine *e, const io_req *req) {
    IoVerify *v = e->verify_state;
    if (req->flags & REQ_WRITE) {
        v->stamped++;
        if (v->written) {
            uint64_t k = key_of(e, req);
            // Block 258 is bit 2 of byte 32. Writing a block again sets the same bit, so the
            // read-back visits it once.
            v->written[k / 8] = (uint8_t)(v->written[k / 8] | (1u << (k % 8)));
        }
        return;
    }
    // Run id 0 accepts blocks of any run, since a read run may meet data written by an earlier
    // one.
    io_verify_block(e, req->file->path, req->offset, req->buf, (uint32_t)req->size, 0);
}

void io_verify_pass(IoEngine *e) {
    e->verify_state->pass++;
}

int io_verify_block(IoEngine *e, const char *path, uint64_t offset, const void *block,
                    uint32_t size, uint64_t run_id) {
    IoVerify *v = e->verify_state;
    v->checked++;
    Header h;
    memcpy(&h, block, sizeof h);
    const unsigned long long at = offset;
    char what[512];
    // The order matters: without the magic the other fields mean nothing, and a wrong size or
    // offset explains the failure better than a checksum would.
    if (h.magic != kMagic) {
        snprintf(what, sizeof what, "block header expected (magic 0x%08x), found 0x%08x: not a block "
                 "written with --verify", kMagic, h.magic);
    } else if (h.size != size) {
        snprintf(what, sizeof what, "block size %u expected, found %u", size, h.size);
    } else if (h.offset != offset) {
        snprintf(what, sizeof what,
                 "offset 0x%llx expected, found the block of offset 0x%llx (run 0x%016llx, pass "
                 "%u)",
                 at, (unsigned long long)h.offset, (unsigned long long)h.run_id, h.pass);
    } else {
        // Hashing the data is the costly step, so it waits until the header fits. The run id is
        // compared only once the sum matches, so the run named in that message is covered by a
        // good checksum.
        uint64_t sum = checksum_of(&h, io_verify_payload_hash(block, size));
        if (sum != h.checksum)
            snprintf(what, sizeof what,
                     "checksum 0x%016llx expected (stored in its header), found 0x%016llx (run "
                     "0x%016llx, pass %u)",
                     (unsigned long long)h.checksum, (unsigned long long)sum,
                     (unsigned long long)h.run_id, h.pass);
        else if (run_id != 0 && h.run_id != run_id)
            snprintf(what, sizeof what,
                     "run 0x%016llx expected, found run 0x%016llx (pass %u): this run's write "
                     "did not reach the file",
                     (unsigned long long)run_id, (unsigned long long)h.run_id, h.pass);
        else
            return 0;
    }
    v->failed++;
    if (show(path, offset))
        mismatch_line(e, "verify: %s: block at offset %llu (0x%llx): %s", path, at, at, what);
    return 1;
}

void io_verify_read_back(IoEngine *e) {
    IoVerify *v = e->verify_state;
    // The map exists only for write engines set up with verify_back; others have nothing to read
    // back.
    if (!v || !v->written) return;
    void *buf = io_buffer_alloc_raw(e, e->block_size);
    if (!buf) {
        io_error(e, IO_ERR_NOMEM, "failed to alloc the read-back buffer");
        // The function returns nothing, so this count is what makes io_engines_verify report an
        // error when no block could be checked.
        v->failed++;
        return;
    }
    const uint64_t bits = v->blocks_per_part * (uint64_t)e->nparts;
    for (uint64_t k = 0; k < bits; k++) {
        if (!(v->written[k / 8] & (1u << (k % 8)))) continue;
        // Undoes key_of: with 256 blocks per part, k = 258 gives part 1 and block 2, so offset
        // 8192 for 4096-byte blocks. With no blocks per part, bits is 0 and this division is not
        // reached.
        IoFilePart *part = &e->parts[k / v->blocks_per_part];
        const uint64_t offset = (k % v->blocks_per_part) * e->block_size;
        int64_t at = (int64_t)offset;
        if (os_file_pread_at(part->handle, buf, (uint32_t)e->block_size, &at) != 0) {
            // An unreadable block counts as both checked and failed, and the loop goes on to the
            // next one.
            v->checked++;
            v->failed++;
            if (show(part->path, offset))
                mismatch_line(e, "verify: %s: block at offset %llu (0x%llx): cannot be read back",
                              part->path, (unsigned long long)offset, (unsigned long long)offset);
            continue;
        }
        // Passing the run id catches a block left by an earlier run, whose header and checksum are
        // intact.
        io_verify_block(e, part->path, offset, buf, (uint32_t)e->block_size, v->run_id);
    }
}

int io_engines_verify(IoEngineArray *a) {
    uint64_t checked = 0, failed = 0, stamped = 0;
    bool later = false;
    const IoEngine *first = nullptr;
    for (int32_t i = 0; a && i < a->count; i++) {
        IoEngine *e = &a->engines[i];
        if (!e->verify_state) continue;
        if (e->verify_back) {
            // Has to run before the sums below, because it adds to this engine's checked and
            // failed counts.
            io_verify_read_back(e);
        } else if (e->flags & ENG_WRITE) {
            later = true;
        }
        stamped += e->verify_state->stamped;
        checked += e->verify_state->checked;
        failed += e->verify_state->failed;
        if (!first) first = e;
    }
    if (!first) return 0;
    // A single failed block in any engine decides the result, whatever the other engines did.
    if (failed != 0) {
        char line[160];
        snprintf(line, sizeof line, "verify: %llu blocks checked, %llu failed",
                 (unsigned long long)checked, (unsigned long long)failed);
        mismatch_line(first, "%s", line);
        return IO_ERR_VERIFY;
    }
    // One write engine without a read-back is enough to choose this message, since its blocks have
    // not been checked yet.
    if (later)
        io_note(first, "verify: %llu blocks written with headers, to be checked by a read run",
                (unsigned long long)stamped);
    else
        io_note(first, "verify: %llu blocks checked, %llu failed", (unsigned long long)checked,
                (unsigned long long)failed);
    return 0;
}
