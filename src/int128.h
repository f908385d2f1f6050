// Exact integers of 128 bits for the sums that must not round: the type, its
// bit counts and range tests, and its conversions from and to binary64 (a
// scaled integer rounded once to the nearest double, ties to even).
#ifndef VASTREL_INT128_H
#define VASTREL_INT128_H

#include <cstdint>

#include "binary64.h"
#include "config.h"

// The one extension the exact sums need: GCC and clang provide unsigned
// __int128 on every 64-bit target (x86-64, arm64, ...), on no 32-bit one.
// The missing include after the message ends the compilation there, before
// every use of the type adds errors of its own.
#if !defined(__SIZEOF_INT128__)
#error "Vastrel needs unsigned __int128 for its exact binary128 accumulator: build it for a 64-bit target (x86-64, arm64, ...) with GCC or clang"
#include "vastrel: the build stops at the error above"
#endif

namespace vastrel {
namespace int128 {

using u128 = unsigned __int128;  // also holds signed values, in two's complement

constexpr u128 kOne = 1;

// Number of significant bits of v; 0 for v == 0.
inline int bit_length(u128 v) {
  const auto hi = static_cast<std::uint64_t>(v >> 64);
  const auto lo = static_cast<std::uint64_t>(v);
  if (hi != 0) return 128 - __builtin_clzll(hi);
  if (lo != 0) return 64 - __builtin_clzll(lo);
  return 0;
}

// Number of trailing zero bits of v; requires v != 0.
inline int trailing_zeros(u128 v) {
  VASTREL_ASSERT(v != 0);
  const auto lo = static_cast<std::uint64_t>(v);
  if (lo != 0) return __builtin_ctzll(lo);
  return 64 + __builtin_ctzll(static_cast<std::uint64_t>(v >> 64));
}

inline bool is_negative(u128 s) { return (s >> 127) != 0; }
inline u128 magnitude(u128 s) { return is_negative(s) ? -s : s; }

// True when the two's complement value s lies in [-2^w, 2^w); requires
// 0 <= w <= 126.
inline bool fits(u128 s, int w) {
  VASTREL_ASSERT(w >= 0 && w <= 126);
  return ((s + (kOne << w)) >> (w + 1)) == 0;
}

// v / 2^k rounded to an integer, nearest with ties to even; requires 0 < k < 128.
inline u128 round_shift(u128 v, int k) {
  VASTREL_ASSERT(k > 0 && k < 128);
  const u128 keep = v >> k;
  const u128 rest = v & ((kOne << k) - 1);
  const u128 half = kOne << (k - 1);
  return keep + ((rest > half || (rest == half && (keep & 1) != 0)) ? 1 : 0);
}

// The binary64 nearest (ties to even) to (neg ? -1 : 1) * mag * 2^q, for any
// 0 < mag < 2^127: infinity beyond the largest finite double, subnormal or
// zero below the smallest normal, a single rounding in every case.
inline double to_double(bool neg, u128 mag, int q) {
  using namespace b64;
  VASTREL_ASSERT(mag != 0 && !is_negative(mag));
  const std::uint64_t sign = neg ? kSignBit : 0;
  const int e = bit_length(mag) - 1 + q;  // 2^e <= value < 2^(e+1)
  if (e > 1023) return from_bits(sign | kInfBits);
  const bool normal = e >= -1022;
  const int quantum = normal ? e - 52 : -1074;  // exponent of the last bit kept
  const int drop = quantum - q;
  std::uint64_t m;  // the result is m * 2^quantum; m <= 2^53 (normal), 2^52 (subnormal)
  if (drop <= 0) {
    m = static_cast<std::uint64_t>(mag << -drop);  // exact: fewer than 53 bits, -drop <= 52
  } else if (drop < 128) {
    m = static_cast<std::uint64_t>(round_shift(mag, drop));
  } else {
    m = 0;  // below half the smallest subnormal (a tie there goes to the even 0)
  }
  // A carry out of the significand (m == 2^53, or 2^52 from a subnormal) lands
  // in the exponent field, which is the right encoding, infinity included.
  const std::uint64_t b =
      normal ? (static_cast<std::uint64_t>(e + 1022) << 52) + m : m;
  return from_bits(sign | b);
}

// v / 2^q as an integer; requires a finite double v that is a multiple of
// 2^q with |v| <= 2^(q+53).
inline std::int64_t scaled_integer(double v, int q) {
  using namespace b64;
  const std::uint64_t b = bits_of(v);
  const int field = static_cast<int>((b >> 52) & kFieldMask);
  VASTREL_ASSERT(field != static_cast<int>(kFieldMask));
  std::uint64_t m = b & kFrac;
  if (field != 0) m |= kHidden;
  if (m == 0) return 0;
  const int shift = (field != 0 ? field : 1) - kBias - q;  // in [-52, 1] by the contract
  VASTREL_ASSERT(shift >= -52 && shift <= 1);
  VASTREL_ASSERT(shift >= 0 || (m & ((std::uint64_t{1} << -shift) - 1)) == 0);
  const std::uint64_t a = shift >= 0 ? m << shift : m >> -shift;
  const auto s = static_cast<std::int64_t>(a);
  return (b & kSignBit) != 0 ? -s : s;
}

}  // namespace int128
}  // namespace vastrel

#endif  // VASTREL_INT128_H
