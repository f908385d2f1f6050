// Bitwise comparison of Reals for the whole suite: the binary64 images must be
// identical, except that any NaN equals any NaN; -0 and +0 stay distinct.
#ifndef VASTREL_TEST_BITS_H
#define VASTREL_TEST_BITS_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

inline std::uint64_t bits_of(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

inline bool same_bits(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return bits_of(a) == bits_of(b);
}

inline std::string hex(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a", x);
  return buf;
}

inline ::testing::AssertionResult BitsEqual(const char* ea, const char* eb, double a, double b) {
  if (same_bits(a, b)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << ea << " = " << hex(a) << " but " << eb << " = " << hex(b);
}

// EXPECT_BITS(actual, expected): bit-for-bit equality, NaN == NaN.
#define EXPECT_BITS(a, b) EXPECT_PRED_FORMAT2(BitsEqual, a, b)

constexpr double kNaN = __builtin_nan("");
constexpr double kInf = __builtin_inf();
constexpr double kMax = 0x1.fffffffffffffp+1023;  // largest finite Real

#endif  // VASTREL_TEST_BITS_H
