// The estimate and the criterion on every vector path this machine runs
// (scalar, SSE2, AVX2, AVX-512), each against the literal reference bit for
// bit: the paths differ in how many observations a loop takes at a time, so
// the cases vary the window's length and place around the lane counts.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bits.h"
#include "cpu.h"
#include "estimate_terms.h"
#include "exp_rn.h"
#include "fixtures.h"
#include "kernels.h"
#include "reference.h"
#include "vastrel.h"

namespace {

using namespace fixtures;
using vastrel::SimdPath;

std::vector<SimdPath> machine_paths() {
  std::vector<SimdPath> p;
  for (int k = 0; k <= static_cast<int>(vastrel::widest_simd_path()); ++k)
    p.push_back(static_cast<SimdPath>(k));
  return p;
}

std::string path_name(const ::testing::TestParamInfo<SimdPath>& info) {
  static const char* const names[] = {"Scalar", "Sse2", "Avx2", "Avx512"};
  return names[static_cast<int>(info.param)];
}

class OnPath : public ::testing::TestWithParam<SimdPath> {
 protected:
  void SetUp() override { ASSERT_TRUE(vastrel::force_simd_path(GetParam())); }
  void TearDown() override { vastrel::force_simd_path(vastrel::widest_simd_path()); }
};

// The kinds of sample, each a known way for a vector loop to go wrong.
enum class Layout {
  kRandom,    // clean or wild x and y, any bandwidth
  kTies,      // x on a coarse grid: tied x, and windows ending exactly at |x0 - x| = h
  kBoundary,  // dyadic weights and outcomes whose exact sums fall on or next to midpoints
  kOrder,     // outcomes of +-2^300 whose binary128 sum depends on the order
};

struct Case {
  Sample s;
  std::vector<double> hvec;
  int kern;
};

Case draw(Rng& rng, Layout layout) {
  Case c;
  const int n = rng.chance(0.2) ? count(rng, 8) : rng.between(9, 90);
  const std::size_t len = extent(n);
  c.kern = fixtures::kern(rng);
  switch (layout) {
    case Layout::kRandom:
      c.s = sample(rng, n, 0.8, {Mix::kClean, Mix::kTies});
      break;
    case Layout::kTies:
      for (std::size_t j = 0; j < len; ++j) {
        c.s.x.push_back(rng.between(-16, 16) * 0.125);
        c.s.y.push_back(real(rng, Mix::kClean));
      }
      break;
    case Layout::kBoundary:
      // Weights 0.75 * (1 - t^2) with t a multiple of 1/8 are multiples of
      // 3 * 2^-8; outcomes 1 and +-2^-53 (+-2^-54) then put the exact Sy on
      // or beside the midpoints between doubles near 1.
      for (std::size_t j = 0; j < len; ++j) {
        c.s.x.push_back(rng.between(-8, 8) * 0.125);
        c.s.y.push_back(rng.pick(std::vector<double>{1.0, 0x1p-53, -0x1p-53, 0x1p-54, 0x1.8p-53}));
      }
      break;
    case Layout::kOrder:
      for (std::size_t j = 0; j < len; ++j) {
        c.s.x.push_back(rng.between(-8, 8) * 0.125);
        const int r = rng.below(4);
        c.s.y.push_back(r == 0 ? 0x1p300 : r == 1 ? -0x1p300 : r == 2 ? 0x1.8p299 : rng.uniform());
      }
      break;
  }
  const int nh = rng.between(1, 3);
  for (int k = 0; k < nh; ++k)
    c.hvec.push_back(layout == Layout::kRandom ? bandwidth(rng)
                                               : rng.pick(std::vector<double>{0.125, 0.25, 0.5, 1.0, 3.0}));
  return c;
}

// Evaluation points: observations (their windows truncated at the sample's ends
// when they are extreme), the sample's ends themselves, and points beyond.
std::vector<double> eval_points(Rng& rng, const std::vector<double>& x) {
  std::vector<double> x0;
  if (!x.empty()) {
    x0.push_back(*std::min_element(x.begin(), x.end()));
    x0.push_back(*std::max_element(x.begin(), x.end()));
    for (int k = 0; k < 4; ++k) x0.push_back(rng.pick(x));
  }
  x0.push_back(rng.uniform() * 6.0 - 3.0);
  return x0;
}

void check(const Case& c, std::vector<double> x0, const std::string& what) {
  const int n = static_cast<int>(c.s.x.size());
  const int nh = static_cast<int>(c.hvec.size());
  const int n0 = static_cast<int>(x0.size());
  SCOPED_TRACE(what + " kern=" + std::to_string(c.kern) + " hvec=" + head(c.hvec) +
               " x=" + head(c.s.x) + " y=" + head(c.s.y));
  Guarded<double> cv(nh), cv_ref(nh);
  cvfct_(c.s.x.data(), c.s.y.data(), &n, c.hvec.data(), &c.kern, &nh, cv.data());
  ref::cvfct(c.s.x.data(), c.s.y.data(), &n, c.hvec.data(), &c.kern, &nh, cv_ref.data());
  EXPECT_TRUE(SameWrites(cv, cv_ref, extent(nh)));
  Guarded<int> flag(n0), flag_ref(n0);
  Guarded<double> fit(n0), fit_ref(n0);
  llr_(x0.data(), c.s.x.data(), c.s.y.data(), &n0, &n, &c.hvec[0], &c.kern, flag.data(), fit.data());
  ref::llr(x0.data(), c.s.x.data(), c.s.y.data(), &n0, &n, &c.hvec[0], &c.kern, flag_ref.data(),
           fit_ref.data());
  EXPECT_TRUE(SameWrites(flag, flag_ref, extent(n0)));
  EXPECT_TRUE(SameWrites(fit, fit_ref, extent(n0)));
}

TEST_P(OnPath, EstimatesAndCriterionMatchTheReference) {
  const struct {
    Layout layout;
    const char* name;
    int cases;
  } table[] = {{Layout::kRandom, "random", 250},
               {Layout::kTies, "ties", 150},
               {Layout::kBoundary, "boundary", 150},
               {Layout::kOrder, "order", 150}};
  for (const auto& row : table) {
    for_cases(0x5eed0a00 + static_cast<std::uint64_t>(row.layout), row.cases, [&](Rng& rng, int k) {
      const Case c = draw(rng, row.layout);
      check(c, eval_points(rng, c.s.x), std::string(row.name) + " case " + std::to_string(k));
    });
  }
}

// The Gaussian weights of a window, formed W::kLanes at a time with the exp
// of two registers a step and the exponents of later ones beside it,
// against the literal kernel on every window length up to three steps of
// AVX-512 and a few more (each way of ending: a pair, one register, lanes
// left to the scalar loop, 0 to 3 terms), with no write past the end.  The
// x mix ordinary distances, distances whose exponent the first stage of
// this path refuses (found by asking it; they take the later stages from
// the middle of the loop), distances near the whole window's reach, where
// the exp is subnormal or 0, and ties with x0.
TEST_P(OnPath, GaussianWindowWeightsMatchTheReference) {
  Rng rng(0x6a55);
  const double x0 = 0.375, h = 0.046875;
  std::vector<double> refused;           // x whose exponent this path's first stage refuses
  for (int d = 0; d < 200000 && refused.size() < 24; ++d) {
    const double x = x0 - (rng.uniform() * 24.0 - 12.0) * h;
    double e;
    vastrel::gauss_exponent((x0 - x) / h, &e);
    const double same[8] = {e, e, e, e, e, e, e, e};  // whole vectors of it on every path
    if (vastrel::exp_detail::first_stage_refusals(same, 8) == 8) refused.push_back(x);
  }
  ASSERT_GE(refused.size(), 4u);
  constexpr int kLongest = 3 * 2 * 8 + 5;
  for (int len = 0; len <= kLongest; ++len) {
    for (int trial = 0; trial < 4; ++trial) {
      std::vector<double> x(static_cast<std::size_t>(len));
      for (double& v : x) {
        const int pick = rng.below(8);
        v = pick == 0   ? rng.pick(refused)
            : pick == 1 ? x0 - (rng.chance(0.5) ? 1.0 : -1.0) * (37.5 + 2.5 * rng.uniform()) * h
            : pick == 2 ? x0
                        : x0 - (rng.uniform() * 20.0 - 10.0) * h;
      }
      std::vector<double> w(static_cast<std::size_t>(len) + 1, -7.0), want(w.size());
      std::vector<double> u(x.size());
      for (std::size_t i = 0; i < x.size(); ++i) u[i] = x0 - x[i];
      const int kern = 1;
      ref::kernel(u.data(), &len, &h, &kern, want.data());
      vastrel::gauss_weights(x0, x.data(), len, h, w.data());
      for (int i = 0; i < len; ++i)
        EXPECT_BITS(w[static_cast<std::size_t>(i)], want[static_cast<std::size_t>(i)])
            << "len " << len << " at " << i << ": x = " << hex(x[static_cast<std::size_t>(i)]);
      EXPECT_BITS(w[static_cast<std::size_t>(len)], -7.0) << "wrote past the end, len " << len;
    }
  }
}

// Samples dense enough that the Gaussian windows' rings are summed by
// series (the series of three bands side by side, fused on the wide
// paths): the criterion and fits at points in and beyond the data against
// the literal reference.  x on a grid of 300 cells (ties), and not.
TEST_P(OnPath, GaussianRingsMatchTheReference) {
  Rng rng(0x41a9);
  for (int c = 0; c < 2; ++c) {
    Sample s;
    const int n = 1000;
    for (int i = 0; i < n; ++i) {
      const double v = rng.uniform();
      s.x.push_back(c == 0 ? std::floor(v * 300.0) / 300.0 : v);
      s.y.push_back(std::sin(6.0 * v) + rng.uniform() - 0.5);
    }
    Case k{s, {0.1}, 1};
    std::vector<double> x0;
    for (int i = 0; i < 150; ++i) x0.push_back(rng.uniform() * 1.4 - 0.2);
    check(k, x0, "dense case " + std::to_string(c));
  }
}

INSTANTIATE_TEST_SUITE_P(EveryPath, OnPath, ::testing::ValuesIn(machine_paths()), path_name);

// On the scalar path each loop is the whole loop (the convention of
// lanes.h): scalar_loop forms every observation of the run and says so,
// leaving nothing for the caller to finish.  Thirteen observations, no
// whole number of registers on any path, |x0 - x| <= h for all of them.
TEST(ScalarLoop, FormsTheWholeRun) {
  constexpr int kLen = 13;
  const double x0 = 0.05, h = 1.0;
  std::vector<double> xs(kLen), ys(kLen);
  for (int i = 0; i < kLen; ++i) {
    xs[static_cast<std::size_t>(i)] = 0.0625 * i - 0.375;
    ys[static_cast<std::size_t>(i)] = 1.0 + i;
  }
  std::vector<double> w(kLen, -1.0), ta(kLen, -1.0), tb(kLen, -1.0);
  EXPECT_EQ(vastrel::GaussWeightLoop::scalar_loop(x0, xs.data(), kLen, h, w.data()), kLen);
  for (int i = 0; i < kLen; ++i)
    EXPECT_BITS(w[static_cast<std::size_t>(i)],
                vastrel::kernel_weight(x0 - xs[static_cast<std::size_t>(i)], h, 1));

  using vastrel::EpanWeights;
  using vastrel::WeightedTerms;
  vastrel::TermBounds bw, ba, bb;
  EXPECT_EQ((vastrel::FormTerms<WeightedTerms, EpanWeights>::scalar_loop(
                WeightedTerms{}, EpanWeights{x0, h}, w.data(), xs.data(), ys.data(), kLen,
                ta.data(), tb.data(), &bw, ba, bb)),
            kLen);
  for (std::size_t i = 0; i < kLen; ++i) {
    EXPECT_BITS(w[i], vastrel::kernel_weight(x0 - xs[i], h, 0));
    EXPECT_BITS(ta[i], w[i] * ys[i]);
    EXPECT_BITS(tb[i], w[i] * xs[i]);
  }

  std::fill(w.begin(), w.end(), -1.0);
  vastrel::SplitSum sw(1.0), sa(2.0 * kLen), sb(1.0);
  EXPECT_EQ((vastrel::SplitTerms<WeightedTerms, EpanWeights>::scalar_loop(
                WeightedTerms{}, EpanWeights{x0, h}, w.data(), xs.data(), ys.data(), kLen,
                sw.running(), sa.running(), sb.running())),
            kLen);
  for (std::size_t i = 0; i < kLen; ++i)
    EXPECT_BITS(w[i], vastrel::kernel_weight(x0 - xs[i], h, 0));
}

}  // namespace
