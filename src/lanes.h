// The vector type of the hot loops, and the one way to write a loop once for
// every vector path: its scalar form and a template over the vector width,
// compiled for each path the build has and run on the one the CPU takes.
#ifndef VASTREL_LANES_H
#define VASTREL_LANES_H

#include <cstdint>
#include <cstring>

#include "config.h"
#include "cpu.h"

namespace vastrel {

#if VASTREL_SSE2
// W::kLanes doubles as one GCC/clang vector, whose operators act lane by lane
// with the scalar rounding.  Vec<2> is SSE2's __m128d; Vec<4> and Vec<8>
// serve only inside functions compiled for AVX2 or AVX-512, into which these
// helpers are always inlined.
namespace lanes {
template <int N>
struct Vec {
  static constexpr int kLanes = N;
  typedef double D __attribute__((vector_size(8 * N)));
  typedef std::uint64_t U __attribute__((vector_size(8 * N)));
  typedef std::int64_t I __attribute__((vector_size(8 * N)));  // what a comparison gives: -1 or 0
  static VASTREL_INLINE_LANES void load(const double* p, D* v) { std::memcpy(v, p, sizeof *v); }
  static VASTREL_INLINE_LANES void store(double* p, const D& v) { std::memcpy(p, &v, sizeof v); }
  static VASTREL_INLINE_LANES void splat(double x, D* v) { *v = D{} + x; }
};

#if VASTREL_AVX
// *r = a * b + c rounded once, lane by lane, for the D of Vec<4> or Vec<8>:
// only inside the AVX2 and AVX-512 functions, whose targets have FMA.  An
// exact operation, not a contraction, so the same bits on every compiler.
// The intrinsics would refuse to be inlined through the generic helpers
// between (whose target is the default one), so GCC gets its builtins, whose
// target it checks where they end up, and clang one std::fma a lane, which
// it lowers to the same instruction there (and to the library's fma, as
// exact, at -O0).
template <class D>
VASTREL_INLINE_LANES void fused_multiply_add(const D& a, const D& b, const D& c, D* r) {
  static_assert(sizeof(D) == 32 || sizeof(D) == 64, "Vec<4> or Vec<8> only");
#if defined(__clang__)
  for (int l = 0; l < static_cast<int>(sizeof(D) / sizeof(double)); ++l)
    (*r)[l] = __builtin_fma(a[l], b[l], c[l]);
#else
  if constexpr (sizeof(D) == 32)
    *r = __builtin_ia32_vfmaddpd256(a, b, c);
  else
    *r = __builtin_ia32_vfmaddpd512_mask(a, b, c, 0xff, 4);  // every lane, the current rounding
#endif
}
#endif
}  // namespace lanes
#endif

// A loop on every vector path is a class Loop with two static functions of
// the same arguments: Loop::scalar_loop(args...), its form for the scalar
// path, and Loop::lane_loop<W>(args...), its form for W::kLanes doubles a
// register (W a lanes::Vec), declared VASTREL_INLINE_LANES.  run_loop
// compiles lane_loop into one function per vector path, each for its target;
// on_path(p, args...) calls the one of path p.
//
// The convention that keeps every build's bits alike: no vector wider than
// SSE2's, nor a struct holding one, is passed or returned by value across a
// call; every helper of lane_loop is VASTREL_INLINE_LANES and gives its
// vectors back through pointers.  A wide vector returned by value travels in
// a ymm or zmm register where the caller is compiled for AVX and in memory
// where the callee is not, so that a call the compiler did not inline (GCC at
// -O0) would read garbage; inlined, or through memory, the bits are the same
// whatever the compiler or the optimisation level.
template <class Loop, class... Args>
inline auto run_loop(PathTag<SimdPath::kScalar>, Args&... args) {
  return Loop::scalar_loop(args...);
}
#if VASTREL_SSE2
template <class Loop, class... Args>
inline auto run_loop(PathTag<SimdPath::kSse2>, Args&... args) {
  return Loop::template lane_loop<lanes::Vec<2>>(args...);
}
#endif
#if VASTREL_AVX
template <class Loop, class... Args>
VASTREL_TARGET_AVX2 inline auto run_loop(PathTag<SimdPath::kAvx2>, Args&... args) {
  return Loop::template lane_loop<lanes::Vec<4>>(args...);
}
template <class Loop, class... Args>
VASTREL_TARGET_AVX512 inline auto run_loop(PathTag<SimdPath::kAvx512>, Args&... args) {
  return Loop::template lane_loop<lanes::Vec<8>>(args...);
}
#endif

// Loop on path p (which this build must have and this CPU run); returns what
// the loop returns.
template <class Loop, class... Args>
inline auto on_path(SimdPath p, Args&&... args) {
  VASTREL_ASSERT(simd_path_runs(p));
  return on_simd_path(p, [&](auto tag) { return run_loop<Loop>(tag, args...); });
}

}  // namespace vastrel

#endif  // VASTREL_LANES_H
