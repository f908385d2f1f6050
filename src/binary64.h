// The binary64 format seen through its bits (the sign, the exponent field,
// the grid of a binade), and TwoSum, the error-free addition in binary64.
#ifndef VASTREL_BINARY64_H
#define VASTREL_BINARY64_H

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "config.h"

// Everything exact in the library relies on binary64 operations rounded to
// binary64 (and on the default rounding to nearest, which R never changes).
#if FLT_EVAL_METHOD != 0
#error "double arithmetic must be evaluated in double (no x87 excess precision)"
#endif

namespace vastrel {
namespace b64 {

constexpr std::uint64_t kSignBit = 0x8000000000000000;  // sign of a binary64 image
constexpr std::uint64_t kFrac = 0x000fffffffffffff;     // its 52 stored significand bits
constexpr std::uint64_t kHidden = 0x0010000000000000;   // 2^52, implicit bit of a normal
constexpr std::uint64_t kInfBits = 0x7ff0000000000000;  // |x| images at or above: inf, NaN
constexpr unsigned kFieldMask = 0x7ff;                  // the exponent field, shifted down by 52
constexpr int kBias = 1075;  // x == m * 2^(e - 1075), e the exponent field (1 for subnormals)

inline std::uint64_t bits_of(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

inline double from_bits(std::uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

// 2^e, by its bits in the normal range (no call to the library's ldexp on
// the hot paths) and by ldexp outside it.
inline double pow2(int e) {
  if (e >= -1022 && e <= 1023) return from_bits(static_cast<std::uint64_t>(e + 1023) << 52);
  return e < -1022 ? (e >= -1074 ? from_bits(std::uint64_t{1} << (e + 1074)) : 0.0) : HUGE_VAL;
}

// The exponent of the last significand bit in the binade of the image a of a
// magnitude (sign cleared): every double of that binade, and every smaller
// one, is a multiple of 2^last_bit(a); every double of that binade is below
// 2^(last_bit(a) + 53).
inline int last_bit(std::uint64_t a) {
  const int field = static_cast<int>(a >> 52);
  return (field != 0 ? field : 1) - kBias;
}

}  // namespace b64

// The exponent of the last significand bit of |x| in its binade (as
// b64::last_bit), for a finite x.
inline int last_bit_exponent(double x) { return b64::last_bit(b64::bits_of(x) & ~b64::kSignBit); }

// TwoSum (Knuth; Moller): *s = fl(a + b) and *err such that
// a + b == *s + *err exactly, whenever no operation overflows.  The six
// operations in this order, each rounded on its own (never fused).  V is
// double, or a vector of them for several sums lane by lane (GCC and clang
// apply the operators to each lane with the scalar rounding).  Both results
// go out through pointers, as every helper of the lane loops gives its
// vectors (lanes.h says why).  *s and *err may alias a or b.
template <class V>
VASTREL_INLINE_LANES void two_sum(const V& a, const V& b, V* s, V* err) {
  const V t = a + b, bb = t - a;
  const V e = (a - (t - bb)) + (b - bb);
  *s = t;
  *err = e;
}

}  // namespace vastrel

#endif  // VASTREL_BINARY64_H
