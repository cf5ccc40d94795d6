// Compiler specifics behind a few macros, so that no other header or
// portable file names a compiler's own syntax.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
// Checks the arguments of a printf-style function: format is argument f,
// the values start at argument a.
#define DP_PRINTF(f, a) __attribute__((format(printf, f, a)))
// On a function pointer type: calls through it do not return.
#define DP_NORETURN_PTR __attribute__((noreturn))
// Makes the optimiser treat v as read and memory as touched here: a loop
// whose only work is counting is kept.
#define DP_KEEP(v) __asm__ __volatile__("" : : "r"(v) : "memory")
#elif defined(_MSC_VER)
#include <intrin.h>
#define DP_PRINTF(f, a)
#define DP_NORETURN_PTR
#define DP_KEEP(v) ((void)(v), _ReadWriteBarrier())
#else
#define DP_PRINTF(f, a)
#define DP_NORETURN_PTR
#define DP_KEEP(v) ((void)(v))
#endif
