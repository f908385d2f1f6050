// What the processor running the library offers.  The units choose their
// wider-vector paths by it at run time (the package is never built for a
// particular processor); each answer is found once and never changes.
#ifndef VASTREL_CPU_H
#define VASTREL_CPU_H

#include "config.h"

namespace vastrel {

// True when the processor and the operating system support the feature
// (AVX2: 256-bit vectors; AVX-512F: 512-bit ones).  Always false where the
// build has no SSE2 paths (other architectures, VASTREL_NO_SSE2).
#if VASTREL_SSE2
inline bool cpu_has_avx2() {
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
  return has;
}
inline bool cpu_has_avx512f() {
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f") != 0);
  return has;
}
#else
inline bool cpu_has_avx2() { return false; }
inline bool cpu_has_avx512f() { return false; }
#endif

}  // namespace vastrel

#endif  // VASTREL_CPU_H
