// File sets: names of an engine's files, opening, creation, growth,
// positioning, and closing and deletion at teardown.
#include <cstdio>
#include <cstring>

#include "io/io.h"

namespace {

// Appended to a pattern that names a directory.
const char DIR_SUFFIX[] = OS_DIR_SEPARATOR "__testfile";
const char DIR_SUFFIX_BARE[] = "__testfile";

// Copies at most IO_PATH_MAX - 1 bytes; -1 when the text had to be cut.
int copy_cut(char *out, const char *text, size_t len) {
    int rc = 0;
    if (len > IO_PATH_MAX - 1) {
        len = IO_PATH_MAX - 1;
        rc = -1;
    }
    memcpy(out, text, len);
    out[len] = '\0';
    return rc;
}

}  // namespace

int io_part_name(char *out, const char *pattern, int32_t n) {
    size_t plen = strlen(pattern);
    const char *suffix = nullptr;
    if (plen > 0 && (pattern[plen - 1] == '/' || pattern[plen - 1] == '\\'))
        suffix = DIR_SUFFIX_BARE;
    else if (os_file_is_dir(pattern) || strcmp(pattern, ".") == 0 || strcmp(pattern, "..") == 0)
        suffix = DIR_SUFFIX;

    // Comma list: element n when one follows it, else the last element (k).
    const char *elem = pattern;
    int32_t k = 0;
    if (n >= 0) {
        for (;;) {
            const char *comma = strchr(elem, ',');
            if (!comma) break;
            if (k == n) return copy_cut(out, elem, (size_t)(comma - elem));
            k++;
            elem = comma + 1;
        }
    }

    char work[IO_PATH_MAX];
    int cut = copy_cut(work, elem, strlen(elem));

    // '%' form: the first '%' becomes the number, later ones stay as they are.
    char name[2 * IO_PATH_MAX + 32];
    char *pct = strchr(work, '%');
    if (pct) {
        *pct = '\0';
        snprintf(name, sizeof name, "%s%d%s", work, n, pct + 1);
    } else if (n <= k) {
        snprintf(name, sizeof name, "%s%s", work, suffix ? suffix : "");
    } else {
        snprintf(name, sizeof name, "%s%s%d", work, suffix ? suffix : "", n);
    }
    return copy_cut(out, name, strlen(name)) | cut;
}

// The next file number to check after n: every number up to the end of the
// comma list, then the next power of ten.
static int64_t next_name_length(int64_t n, int32_t elements) {
    if (n < elements) return n + 1;
    int64_t p = 1;
    while (p <= n) p *= 10;
    return p;
}

int io_names_check(const IoEngineConfig *c, int32_t files) {
    if (!c->file_name) return 0;
    // Each comma-list element once; past the list a name grows only with
    // the digits of its number, so the first number of each digit count
    // stands for the rest of that count.
    int32_t elements = 1;
    for (const char *s = c->file_name; *s; s++)
        if (*s == ',') elements++;
    char name[IO_PATH_MAX];
    for (int64_t n = 0; n < files; n = next_name_length(n, elements)) {
        // A cut name would be some other file: refused, never opened.
        if (io_part_name(name, c->file_name, (int32_t)n) != 0)
            return io_error(c, IO_ERR_PARAM, "name of file %d is longer than %d bytes: %s...",
                            (int)n, IO_PATH_MAX - 1, name);
    }
    return 0;
}

static int part_open(IoEngine *e, const char *path, os_file_t *handle, uint32_t flags) {
    flags |= OS_FILE_SEEKABLE;
    if (e->gz_level) return gzfile_open(path, handle, flags, e->gz_level, e->gz_strategy);
    return file_open_tracked(path, handle, flags);
}

// Grows a short file with random data. A read test opens its files
// read-only, so growth then goes through a writable handle of its own.
// 0 or the failure's status.
static int grow(IoFilePart *p, uint32_t flags, uint64_t size) {
    if (flags & OS_FILE_WRITE) return file_expand(p->handle, flags, size, 0);
    os_file_t w = OS_FILE_INVALID;
    uint32_t wflags =
        (flags & ~(uint32_t)(OS_FILE_CREATE | OS_FILE_EXCL)) | OS_FILE_WRITE | OS_FILE_SEEKABLE;
    if (int rc = os_file_open(p->path, &w, wflags); rc != 0) return rc;
    int rc = file_expand(w, wflags, size, 0);
    os_file_close(w);
    return rc;
}

int io_part_prepare(IoEngine *e, int32_t i) {
    IoFilePart *p = &e->parts[i];
    io_part_name(p->path, e->file_name, e->first_file + i);
    p->handle = OS_FILE_INVALID;
    p->handle_direct = OS_FILE_INVALID;
    p->created = 0;
    p->cached = (e->open_flags & OS_FILE_DIRECT) ? 0 : 1;

    if (e->scenario_file)
        io_log(e, "preparing file %s for the requests recorded in %s", p->path, e->scenario_file);
    else
        io_log(e, "preparing file %s for size %lld bytes", p->path, (long long)e->file_size);

    uint32_t flags = e->open_flags;
    if (int first = part_open(e, p->path, &p->handle, flags); first != 0) {
        p->handle = OS_FILE_INVALID;
        if (!e->gz_level && e->scenario_file)
            return io_os_error(e, IO_ERR_OPEN, os_status_code(first), "%s", p->path);
        // A stream read test has nothing to read in a file it would create
        // (zlib writes an empty stream there at close): a missing file is
        // refused before anything is made.
        if (!io_kind_writes(e->kind) && (e->create_mode == IO_CREATE_NONE || e->gz_level))
            return io_os_error(e, IO_ERR_OPEN, os_status_code(first), "%s", p->path);
        // Only a missing file is created; any other failure (no permission,
        // a read-only file system, a refused O_DIRECT) is the one reported.
        if (!os_error_not_found(os_status_code(first)))
            return io_os_error(e, IO_ERR_OPEN, os_status_code(first), "%s", p->path);
        // Exclusive: a file marked as created (and so deleted at exit when
        // asked) is one this run really made, never one that was there.
        flags = e->open_flags | OS_FILE_CREATE | OS_FILE_EXCL | OS_FILE_READ | OS_FILE_WRITE;
        if (int rc = part_open(e, p->path, &p->handle, flags); rc != 0) {
            p->handle = OS_FILE_INVALID;
            // Taken after all: a symbolic link to nowhere, or a file made
            // meanwhile. The missing name is what went wrong.
            if (os_error_exists(os_status_code(rc))) rc = first;
            return io_os_error(e, IO_ERR_OPEN, os_status_code(rc), "%s", p->path);
        }
        p->created = 1;
    }

    if (p->cached && e->mem_pressure) {
        int rc = part_open(e, p->path, &p->handle_direct, e->open_flags | OS_FILE_DIRECT);
        if (rc != 0) {
            p->handle_direct = OS_FILE_INVALID;
            return io_os_error(e, IO_ERR_OPEN, os_status_code(rc), "%s", p->path);
        }
    }

    uint64_t size = 0;
    if (int rc = os_file_get_size(p->handle, &size); rc != 0)
        return io_os_error(e, IO_ERR_SIZE, os_status_code(rc), "%s", p->path);

    // A character device (/dev/null, /dev/full) has no length to check or grow.
    if (!e->scenario_file && size < e->file_size && !os_file_is_sizeless(p->handle)) {
        if (e->gz_level) {
            if (!io_kind_writes(e->kind)) return io_error(e, IO_ERR_TOO_SMALL, "%s", p->path);
        } else if (e->create_mode == IO_CREATE_GROW) {
            // Devices cannot grow, and special files are never written to
            // as if they held data.
            if (!os_file_is_regular(p->handle)) return io_error(e, IO_ERR_TOO_SMALL, "%s", p->path);
            if (int rc = grow(p, flags, e->file_size); rc != 0)
                return io_os_error(e, IO_ERR_EXPAND, os_status_code(rc), "%s", p->path);
        } else if (e->create_mode == IO_CREATE_NONE) {
            return io_error(e, IO_ERR_TOO_SMALL, "%s", p->path);
        }
    }

    // The file that holds the first request starts at its offset, for
    // requests that carry none.
    if (e->pattern_offset / e->part_size == (uint64_t)i) {
        int64_t at = (int64_t)(e->pattern_offset % e->part_size);
        if (int rc = os_file_seek(p->handle, &at); rc != 0)
            return io_os_error(e, IO_ERR_SEEK, os_status_code(rc), "%s", p->path);
    }

    // zlib hands the bytes of a file without a gzip header through as they
    // are: a read test of such a file would time plain reads, not
    // decompression, under the name of a stream. Looked at after the
    // positioning: what zlib reads here it keeps for the first request, and
    // a seek under it would make it read the header twice.
    if (e->gz_level && !io_kind_writes(e->kind) && gzfile_is_gzip(p->handle) != 1)
        return io_error(e, IO_ERR_ZLIB, "not a gzip stream: %s", p->path);

    if (!(e->flags & ENG_DULL) && io_kind_writes(e->kind)) os_file_sync(p->handle);
    return 0;
}

static void part_close(IoEngine *e, os_file_t *handle) {
    if (*handle == OS_FILE_INVALID) return;
    if (e->gz_level)
        gzfile_close(*handle);
    else
        file_close_tracked(*handle);
    *handle = OS_FILE_INVALID;
}

void io_parts_close(IoEngine *e) {
    if (!e->parts) return;
    for (int32_t i = 0; i < e->nparts; i++) {
        IoFilePart *p = &e->parts[i];
        part_close(e, &p->handle);
        part_close(e, &p->handle_direct);
        // Only files this engine created are ever deleted: a file or device
        // that existed before the run is left alone, whatever remove_mode asks.
        if (p->created &&
            (e->remove_mode == IO_REMOVE_CREATED || e->remove_mode == IO_REMOVE_ALL)) {
            file_delete_tracked(p->path);
            p->created = 0;
        }
    }
}
