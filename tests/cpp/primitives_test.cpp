// Extended sum, compensated sum and all minima, through the shared library.
#include <vector>

#include "bits.h"
#include "vastrel.h"

namespace {

struct SumCase {
  const char* why;
  std::vector<double> x;
  double extended;     // exprsum_
  double compensated;  // ksum_
};

const double kTenth = 0x1.999999999999ap-4;  // the Real nearest 0.1

TEST(Sums, CaseTable) {
  const std::vector<SumCase> cases = {
      {"empty", {}, 0.0, 0.0},
      {"signed zeros start from +0", {-0.0, -0.0}, 0.0, 0.0},
      {"binary128 keeps the 1", {1e16, 1.0, -1e16}, 1.0, 0.0},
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
    double s = -1.0, k = -1.0;
    exprsum_(c.x.data(), &n, &s);
    ksum_(c.x.data(), &n, &k);
    EXPECT_BITS(s, c.extended);
    EXPECT_BITS(k, c.compensated);
  }
}

TEST(Sums, NonPositiveCountReadsNothing) {
  for (int n : {0, -1, -2147483647 - 1}) {
    double s = -1.0, k = -1.0;
    exprsum_(nullptr, &n, &s);
    ksum_(nullptr, &n, &k);
    EXPECT_BITS(s, 0.0);
    EXPECT_BITS(k, 0.0);
  }
}

TEST(Sums, PlainAdditionWouldDiffer) {
  // The accumulator is binary128, not binary64 and not 80-bit extended:
  // 2^64 + 1 - 2^64 survives only with more than 64 significand bits.
  const double x[] = {0x1p64, 1.0, -0x1p64};
  const int n = 3;
  double s;
  exprsum_(x, &n, &s);
  EXPECT_BITS(s, 1.0);
}

struct MinCase {
  const char* why;
  std::vector<double> x;
  std::vector<int> idx;
};

TEST(AllMin, CaseTable) {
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
    std::vector<int> idx(c.x.size() + 2, -7);  // two guard elements
    int cnt = -1;
    allmin_(c.x.data(), &n, &cnt, idx.data());
    ASSERT_EQ(cnt, static_cast<int>(c.idx.size()));
    for (int i = 0; i < cnt; ++i) EXPECT_EQ(idx[i], c.idx[i]) << "position " << i;
    for (std::size_t i = c.idx.size(); i < idx.size(); ++i) EXPECT_EQ(idx[i], -7);
  }
}

TEST(AllMin, EmptyLeavesIdxUntouched) {
  int idx[2] = {-7, -7};
  for (int n : {0, -3}) {
    int cnt = -1;
    allmin_(nullptr, &n, &cnt, idx);
    EXPECT_EQ(cnt, 0);
    EXPECT_EQ(idx[0], -7);
  }
}

}  // namespace
