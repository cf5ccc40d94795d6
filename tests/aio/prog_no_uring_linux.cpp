// Runs a program in a process whose kernel refuses io_uring: a seccomp
// filter makes io_uring_setup fail with the given errno.
//   prog_no_uring ERRNO PROGRAM [ARGS...]
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s ERRNO PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    // The mask keeps the errno within the filter result's low 16 data bits, so it cannot disturb
    // the action it is OR-ed with.
    unsigned err = (unsigned)atoi(argv[1]) & SECCOMP_RET_DATA;
    // Jump operands count instructions to skip: a match on io_uring_setup skips 0 and returns the
    // errno, any other number skips 1 to the final allow. Syscall numbers depend on the
    // architecture, so x86-64 checks that first.
    sock_filter filter[] = {
#if defined(__x86_64__)
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
#endif
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | err),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog prog = {(unsigned short)(sizeof(filter) / sizeof(filter[0])), filter};
    // An unprivileged process may install a filter only after setting no_new_privs; the filter
    // then survives execv.
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0) {
        perror("seccomp");
        return 2;
    }
    execv(argv[2], argv + 2);
    perror("execv");
    return 2;
}
