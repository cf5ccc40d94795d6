// Works on one file with positioned and plain reads and writes, so that a
// recording of it by the system-call tracer holds every line shape the
// scenario loader handles: lseek then read then write, positioned calls,
// vector calls, an unaligned write, failed calls and a failed lseek.
//
//   prog_pio FILE          the replayable script (needs a file of 64 KiB + 4 KiB)
//   prog_pio FILE short    one positioned read across the end of the file
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: prog_pio FILE [short]\n");
        return 2;
    }
    int fd = open(argv[1], O_RDWR);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    static char buf[8192];
    memset(buf, 'p', sizeof buf);
    // An address no mapping covers makes the kernel fail the call with EFAULT
    // (read through a volatile so the compiler does not reason about it).
    char *volatile bad_address = reinterpret_cast<char *>(1);
    char *bad = bad_address;
    if (argc > 2 && strcmp(argv[2], "short") == 0) {
        struct stat st;
        if (fstat(fd, &st) != 0 || pread(fd, buf, 4096, st.st_size - 100) != 100) return 1;
        close(fd);
        return 0;
    }
    ssize_t r = 0;
    r |= pread(fd, buf, 4096, 65536) < 0;
    r |= pwrite(fd, buf, 4096, 8192) < 0;
    r |= pwrite(fd, buf, 512, 8704) < 0;
    r |= lseek(fd, 16384, SEEK_SET) < 0;
    r |= read(fd, buf, 4096) < 0;
    r |= write(fd, buf, 512) < 0;
    struct iovec two[2] = {{buf, 1024}, {buf + 1024, 1024}};
    r |= readv(fd, two, 2) < 0;
    two[0].iov_len = two[1].iov_len = 512;
    r |= writev(fd, two, 2) < 0;
    r |= pwrite(fd, buf, 100, 1000) < 0;
    // Failed calls: no data moves, the file position stays.
    r |= write(fd, bad, 4096) >= 0;
    r |= pwrite(fd, bad, 4096, 0) >= 0;
    r |= lseek(fd, -1, SEEK_SET) >= 0;
    // After the failed lseek the recording no longer tells where this goes.
    r |= read(fd, buf, 512) < 0;
    r |= pwrite(fd, buf, 4096, 32768) < 0;
    r |= write(fd, buf, 1536) < 0;
    close(fd);
    return r ? 1 : 0;
}
