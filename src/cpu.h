// The vector path the hot loops take, chosen once by what the CPU runs.
// Every path gives the same bits (each lane rounded as the scalar operation,
// and the one function with fused multiply-adds, exp_rn, correctly rounded
// on every path), so the choice changes speed only.  The
// package is built without -march: the wider paths are compiled per function
// (target attributes) and taken only where the CPU reports the features.
#ifndef VASTREL_CPU_H
#define VASTREL_CPU_H

#include <atomic>
#include <type_traits>

#include "config.h"

namespace vastrel {

// Ordered by width: a path runs wherever every path before it runs.
enum class SimdPath : int {
  kScalar = 0,
  kSse2 = 1,    // part of every x86-64
  kAvx2 = 2,    // four doubles a register, with FMA
  kAvx512 = 3,  // eight (F, DQ, VL), with FMA
};

namespace cpu_detail {

inline SimdPath widest_supported() {
#if VASTREL_AVX
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("fma")) return SimdPath::kSse2;
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
      __builtin_cpu_supports("avx512vl"))
    return SimdPath::kAvx512;
  if (__builtin_cpu_supports("avx2")) return SimdPath::kAvx2;
#endif
  return VASTREL_SSE2 ? SimdPath::kSse2 : SimdPath::kScalar;
}

// -1 until a test forces a path; the dispatch choice otherwise.
inline std::atomic<int> forced{-1};

}  // namespace cpu_detail

// The widest path this build has and this CPU runs, found once.
inline SimdPath widest_simd_path() {
  static const SimdPath widest = cpu_detail::widest_supported();
  return widest;
}

// True when this build has path p and this CPU runs it.
inline bool simd_path_runs(SimdPath p) {
  return static_cast<int>(p) <= static_cast<int>(widest_simd_path());
}

// The path the hot loops take: the widest, unless a test forced another.
inline SimdPath simd_path() {
  const int f = cpu_detail::forced.load(std::memory_order_relaxed);
  return f < 0 ? widest_simd_path() : static_cast<SimdPath>(f);
}

// A path as a type, so that the loops of each path can be overloads of one
// name (the wider ones compiled for their target).
template <SimdPath P>
using PathTag = std::integral_constant<SimdPath, P>;

// The one dispatch: loop(PathTag<p>{}), with the wider tags only where the
// build has them (a path the build lacks falls to the scalar one); returns
// what loop returns.
template <class Loop>
inline auto on_simd_path(SimdPath p, Loop loop) {
  switch (p) {
#if VASTREL_AVX
    case SimdPath::kAvx512: return loop(PathTag<SimdPath::kAvx512>{});
    case SimdPath::kAvx2: return loop(PathTag<SimdPath::kAvx2>{});
#endif
#if VASTREL_SSE2
    case SimdPath::kSse2: return loop(PathTag<SimdPath::kSse2>{});
#endif
    default: return loop(PathTag<SimdPath::kScalar>{});
  }
}

// For the tests and benchmarks only, between calls (never while a routine
// runs): makes the hot loops take path p, if the CPU runs it; returns false
// and changes nothing otherwise.  Undone by force_simd_path(widest_simd_path()).
inline bool force_simd_path(SimdPath p) {
  if (!simd_path_runs(p)) return false;
  cpu_detail::forced.store(static_cast<int>(p), std::memory_order_relaxed);
  return true;
}

}  // namespace vastrel

#endif  // VASTREL_CPU_H
