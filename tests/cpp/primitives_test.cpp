// Extended sum, compensated sum and all minima, each case table run against
// the shared library and the literal reference.
#include <vector>

#include "fixtures.h"
#include "routines.h"

namespace {

using fixtures::Guarded;
using fixtures::WroteExactly;

struct SumCase {
  const char* why;
  std::vector<double> x;
  double extended;     // exprsum
  double compensated;  // ksum
};

const double kTenth = 0x1.999999999999ap-4;  // the Real nearest 0.1

using Sums = BothImplementations;

// The compensated sum keeps a correction that can itself be lost: in {1e16, 1, -1e16} the 1 goes
// into the correction, but -1e16 + 1 rounds back to -1e16 and the result is 0. An infinite partial
// sum makes the correction infinite or NaN, so any later term turns the result into NaN; in {kMax,
// kMax} no term follows and it stays infinite.
TEST_P(Sums, CaseTable) {
  const std::vector<SumCase> cases = {
      {"empty", {}, 0.0, 0.0},
      {"signed zeros start from +0", {-0.0, -0.0}, 0.0, 0.0},
      {"binary128 keeps the 1", {1e16, 1.0, -1e16}, 1.0, 0.0},
      // The accumulator is binary128, not binary64 and not 80-bit extended:
      // 2^64 + 1 - 2^64 survives only with more than 64 significand bits.
      {"more than 64 significand bits", {0x1p64, 1.0, -0x1p64}, 1.0, 0.0},
      {"ten tenths", std::vector<double>(10, kTenth), 1.0, 1.0},
      {"binary128 rounds each addition", {1e40, 1.0, -1e40}, 0.0, 0.0},
      {"no compare of magnitudes", {1.0, 1e100, 1.0, -1e100}, 0.0, 0.0},
      {"no overflow inside the accumulator", {kMax, kMax, -kMax}, kMax, kNaN},
      {"overflow at the final rounding", {kMax, kMax}, kInf, kInf},
      {"NaN term", {1.0, kNaN, 2.0}, kNaN, kNaN},
      {"infinite term", {kInf, 1.0}, kInf, kNaN},
      {"opposite infinities", {kInf, -kInf}, kNaN, kNaN},
      {"subnormals add exactly", {0x1p-1074, 0x1p-1074, -0x1p-1073, 0x1p-1074}, 0x1p-1074,
       0x1p-1074},
      {"subnormal remainder", {0x1p-1000, 0x1p-1070, -0x1p-1000}, 0x1p-1070, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const int n = static_cast<int>(c.x.size());
    Guarded<double> s(1), k(1);
    r().exprsum(c.x.data(), &n, s.data());
    r().ksum(c.x.data(), &n, k.data());
    EXPECT_BITS(s[0], c.extended);
    EXPECT_BITS(k[0], c.compensated);
    EXPECT_TRUE(WroteExactly(s, 1));
    EXPECT_TRUE(WroteExactly(k, 1));
  }
}

TEST_P(Sums, NonPositiveCountReadsNothing) {
  // The last count is INT_MIN, written as a difference because 2147483648 does not fit an int. The
  // null x shows that no element is read, yet the result must still be set to 0.
  for (int n : {0, -1, -2147483647 - 1}) {
    Guarded<double> s(1), k(1);
    r().exprsum(nullptr, &n, s.data());
    r().ksum(nullptr, &n, k.data());
    EXPECT_BITS(s[0], 0.0);
    EXPECT_BITS(k[0], 0.0);
  }
}

RUN_ON_BOTH(Sums);

struct MinCase {
  const char* why;
  std::vector<double> x;
  // The expected 1-based positions in ascending order; their number is the expected count.
  std::vector<int> idx;
};

using AllMin = BothImplementations;

TEST_P(AllMin, CaseTable) {
  const std::vector<MinCase> cases = {
      {"two minima", {2, 1, 3, 1}, {2, 4}},
      {"all equal", {5, 5, 5}, {1, 2, 3}},
      {"single value", {7}, {1}},
      {"NaN never listed", {kNaN, 3, 3, kNaN}, {2, 3}},
      {"all NaN gives the first", {kNaN, kNaN}, {1}},
      {"signed zeros are equal", {0.0, -0.0}, {1, 2}},
      {"infinities are equal", {kInf, kInf}, {1, 2}},
      {"minus infinity around NaN", {-kInf, kNaN, -kInf}, {1, 3}},
      {"NaN between minima", {1, kNaN, 1, 2}, {1, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const int n = static_cast<int>(c.x.size());
    // Room for n positions, since every value may equal the minimum.
    Guarded<int> cnt(1), idx(n);
    r().allmin(c.x.data(), &n, cnt.data(), idx.data());
    ASSERT_EQ(cnt[0], static_cast<int>(c.idx.size()));
    for (std::size_t i = 0; i < c.idx.size(); ++i) EXPECT_EQ(idx[i], c.idx[i]) << "position " << i;
    // Only the listed positions may be written. Unlike findnni, this routine does not fill the
    // rest with zeros, so the tail of idx has to stay untouched.
    EXPECT_TRUE(WroteExactly(idx, c.idx.size()));
  }
}

// The count is the one output for an empty input, and it must be written.
TEST_P(AllMin, EmptyLeavesIdxUntouched) {
  for (int n : {0, -3}) {
    Guarded<int> cnt(1), idx(0);
    r().allmin(nullptr, &n, cnt.data(), idx.data());
    EXPECT_EQ(cnt[0], 0);
    EXPECT_TRUE(WroteExactly(idx, 0));
  }
}

RUN_ON_BOTH(AllMin);

}  // namespace
