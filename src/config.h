// What the build decides for every unit: that the target has unsigned
// __int128, whether the SSE2 paths are compiled (VASTREL_SSE2) and the wider x86-64 ones beside them (VASTREL_AVX), and
// whether the helpers' stated requirements are checked (VASTREL_ASSERT).
#ifndef VASTREL_CONFIG_H
#define VASTREL_CONFIG_H

// The one extension the library needs, for its exact accumulator: GCC and
// clang provide unsigned __int128 on every 64-bit target (x86-64, arm64, ...),
// on no 32-bit one.
// The missing include after the message ends the compilation there, before
// every use of the type adds errors of its own; it comes before every
// system header, some of which (the x86 intrinsics) use the type too.
#if !defined(__SIZEOF_INT128__)
#error "Vastrel needs unsigned __int128 for its exact binary128 accumulator: build it for a 64-bit target (x86-64, arm64, ...) with GCC or clang"
#include "vastrel: the build stops at the error above"
#endif

// Every SSE2 path (SSE2 is part of every x86-64) gives the same bits as the
// scalar path beside it, which is all that targets without SSE2 (arm64, ...)
// build.  VASTREL_NO_SSE2 builds the scalar paths alone on x86-64 too, so
// that the tests can run them.
#if defined(__SSE2__) && !defined(VASTREL_NO_SSE2)
#define VASTREL_SSE2 1
#include <emmintrin.h>
#else
#define VASTREL_SSE2 0
#endif

// The helpers that the vector loops share, inlined into each loop whatever
// its width, so that a wide vector never crosses a call.  They take vectors
// by reference and give them back through pointers: a wide vector passed by
// value outside an AVX function has another ABI (GCC's -Wpsabi).
#define VASTREL_INLINE_LANES __attribute__((always_inline)) inline

// AVX2 and AVX-512 paths, compiled function by function through target
// attributes (the build itself has no -march) and taken where the CPU has
// the features (cpu.h).  FMA is among their features for the fused
// multiply-adds that exp_rn's lanes call by name (lanes::fused_multiply_add);
// -ffp-contract=off keeps the compilers from fusing anything else.  Wherever
// SSE2 is on x86-64, GCC and clang provide both.
#if VASTREL_SSE2 && defined(__x86_64__)
#define VASTREL_AVX 1
#include <immintrin.h>
#define VASTREL_TARGET_AVX2 __attribute__((target("avx2,fma")))
#define VASTREL_TARGET_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl,fma")))
#else
#define VASTREL_AVX 0
#endif

// VASTREL_ASSERT(c): a requirement that a helper's comment states, checked
// where VASTREL_CHECK_CONTRACTS is defined (the CMake test and sanitizer
// builds, the fuzzers) and compiled away elsewhere, as in the package, where
// a failed check could only abort R.  The condition is never evaluated there
// (sizeof only keeps it compiling and its operands used).
#if defined(VASTREL_CHECK_CONTRACTS)
#include <cstdio>
#include <cstdlib>
namespace vastrel {
[[noreturn]] inline void contract_failed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: requirement not met: %s\n", file, line, what);
  std::abort();
}
}  // namespace vastrel
#define VASTREL_ASSERT(c) \
  ((c) ? static_cast<void>(0) : ::vastrel::contract_failed(#c, __FILE__, __LINE__))
#else
#define VASTREL_ASSERT(c) static_cast<void>(sizeof(c))
#endif

#endif  // VASTREL_CONFIG_H
