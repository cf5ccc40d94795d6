// Allocation and text helpers of the harness.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "harness/diag.h"

// Allocates plain, aligned and zeroed heap blocks, compares prefixes and ends the process. An
// aligned block has two addresses: the returned one is what must be freed, the one in aligned_out
// is for use.
void *alloc_aligned(int32_t size, int align_shift, void **aligned_out) {
    void *block = nullptr;
    if (size >= 0 && align_shift >= 0 && align_shift < 31) {
        size_t align = (size_t)1 << align_shift;
        // The extra alignment leaves room to round up: with align_shift 12, a block at 0x1010 is
        // used from 0x2000.
        block = std::malloc((size_t)size + align);
    }
    if (aligned_out != nullptr) {
        if (block == nullptr) {
            *aligned_out = nullptr;
        } else {
            uintptr_t mask = ((uintptr_t)1 << align_shift) - 1;
            *aligned_out = (void *)(((uintptr_t)block + mask) & ~mask);
        }
    }
    return block;
}

void *alloc_zeroed(int32_t size) {
    if (size < 0) return nullptr;
    // calloc may answer a size of 0 with null, which callers would take for failure.
    return std::calloc(1, size == 0 ? 1 : (size_t)size);
}

// Only text is lowered, so prefix must be in lower case.
int starts_with_nocase(const char *text, const char *prefix) {
    if (text == prefix) return 1;
    if (text == nullptr || prefix == nullptr) return 0;
    for (size_t i = 0; prefix[i] != '\0'; ++i) {
        // text ends first: its NUL never equals a prefix character
        if (std::tolower((unsigned char)text[i]) != (unsigned char)prefix[i]) return 0;
    }
    return 1;
}

void harness_exit(int status) {
    std::exit(status);
}
