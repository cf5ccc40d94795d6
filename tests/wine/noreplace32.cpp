// Preloaded into 32-bit wine when it runs under qemu-i386 (user-mode
// emulation, no 32-bit kernel support): qemu 7 treats MAP_FIXED_NOREPLACE
// as a mere hint and maps elsewhere when the address is taken. Wine reserves
// its address space with that flag and keeps what lands beyond its limit, so
// it ends up holding the page the shared user data must go to and stops
// with "failed to map the shared user data". This gives the flag the
// kernel's meaning back: a mapping that did not land at the address asked
// for is undone and the call fails with EEXIST.
//
// Built with -m32 -nostdlib -shared: no 32-bit C library headers are needed,
// the few calls it makes are resolved in the guest's libc at load time.
extern "C" {

typedef unsigned int dp_size_t;
void *dlsym(void *handle, const char *name);
int *__errno_location(void);
int munmap(void *addr, dp_size_t length);

static const int kMapFixedNoreplace = 0x100000;
static const int kEexist = 17;
static void *const kMapFailed = (void *)-1;
static void *const kRtldNext = (void *)-1;

typedef void *(*mmap_fn)(void *, dp_size_t, int, int, int, long);
typedef void *(*mmap64_fn)(void *, dp_size_t, int, int, int, long long);

static void *refuse_moved(void *want, void *got, dp_size_t length, int flags) {
    if ((flags & kMapFixedNoreplace) != 0 && got != kMapFailed && got != want) {
        munmap(got, length);
        *__errno_location() = kEexist;
        return kMapFailed;
    }
    return got;
}

void *mmap(void *addr, dp_size_t length, int prot, int flags, int fd, long offset) {
    static mmap_fn real;
    if (real == nullptr) real = (mmap_fn)dlsym(kRtldNext, "mmap");
    return refuse_moved(addr, real(addr, length, prot, flags, fd, offset), length, flags);
}

void *mmap64(void *addr, dp_size_t length, int prot, int flags, int fd, long long offset) {
    static mmap64_fn real;
    if (real == nullptr) real = (mmap64_fn)dlsym(kRtldNext, "mmap64");
    return refuse_moved(addr, real(addr, length, prot, flags, fd, offset), length, flags);
}

}  // extern "C"
