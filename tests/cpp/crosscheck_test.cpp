// Seeded randomised cross-checks of the sums, the minimum search and the
// local linear estimate against the literal reference, bit for bit.  Every
// output has guard elements after it, so each call must write exactly what
// the routine promises, and every input must come back unchanged.
#include <string>
#include <vector>

#include "fixtures.h"
#include "reference.h"
#include "vastrel.h"

namespace {

using namespace fixtures;

TEST(CrossCheck, Sums) {
  for_cases(0x5eed0001, 3000, [](Rng& rng, int c) {
    const int n = count(rng, 300);
    const std::vector<double> x = reals(rng, n, mix(rng));
    const Snapshot inputs{&x};
    SCOPED_TRACE("case " + std::to_string(c) + " x=" + head(x));
    Guarded<double> s(1), s_ref(1), k(1), k_ref(1);
    exprsum_(x.data(), &n, s.data());
    ref::exprsum(x.data(), &n, s_ref.data());
    ksum_(x.data(), &n, k.data());
    ref::ksum(x.data(), &n, k_ref.data());
    EXPECT_TRUE(SameWrites(s, s_ref, 1)) << "exprsum";
    EXPECT_TRUE(SameWrites(k, k_ref, 1)) << "ksum";
    EXPECT_TRUE(inputs.Unchanged());
  });
}

TEST(CrossCheck, AllMin) {
  for_cases(0x5eed0002, 3000, [](Rng& rng, int c) {
    const int n = count(rng, 300);
    // Few distinct values, so that the minimum repeats; the wild mix adds
    // NaN, signed zeros and infinities, sometimes everywhere.
    std::vector<double> x(extent(n));
    const double rate = rng.pick({0.0, 0.2, 0.9, 1.0});
    for (auto& v : x) v = rng.chance(rate) ? special(rng) : static_cast<double>(rng.between(-2, 2));
    const Snapshot inputs{&x};
    SCOPED_TRACE("case " + std::to_string(c) + " x=" + head(x));
    Guarded<int> cnt(1), cnt_ref(1), idx(n), idx_ref(n);
    allmin_(x.data(), &n, cnt.data(), idx.data());
    ref::allmin(x.data(), &n, cnt_ref.data(), idx_ref.data());
    EXPECT_TRUE(SameWrites(cnt, cnt_ref, 1));
    ASSERT_GE(cnt_ref[0], 0);
    ASSERT_LE(static_cast<std::size_t>(cnt_ref[0]), extent(n));
    EXPECT_TRUE(SameWrites(idx, idx_ref, static_cast<std::size_t>(cnt_ref[0])));
    EXPECT_TRUE(inputs.Unchanged());
  });
}

TEST(CrossCheck, Kernel) {
  for_cases(0x5eed0003, 3000, [](Rng& rng, int c) {
    const int n = count(rng, 300);
    const double h = bandwidth(rng);
    const int kern = fixtures::kern(rng);
    std::vector<double> u = reals(rng, n, mix(rng));
    // Distances of exactly +-h sit on the edge of the Epanechnikov window.
    for (auto& v : u)
      if (rng.chance(0.05)) v = rng.chance(0.5) ? h : -h;
    const Snapshot inputs{&u};
    SCOPED_TRACE("case " + std::to_string(c) + " h=" + hex(h) + " kern=" + std::to_string(kern) +
                 " u=" + head(u));
    Guarded<double> w(n), w_ref(n);
    kernel_(u.data(), &n, &h, &kern, w.data());
    ref::kernel(u.data(), &n, &h, &kern, w_ref.data());
    EXPECT_TRUE(SameWrites(w, w_ref, extent(n)));
    EXPECT_TRUE(inputs.Unchanged());
  });
}

// Observations for the estimate: covariates and outcomes each clean or from
// any mix, so that clean data meet wild outcomes and the reverse.
Sample estimate_sample(Rng& rng, int n) { return sample(rng, n, 0.7, {Mix::kClean}); }

// An evaluation point: often an observation itself (d = 0 and a weight at
// u = 0), sometimes outside the data or special.
double point(Rng& rng, const std::vector<double>& x) {
  if (!x.empty() && rng.chance(0.3)) return rng.pick(x);
  if (rng.chance(0.1)) return special(rng);
  return rng.uniform() * 12.0 - 6.0;
}

std::vector<double> points(Rng& rng, int n0, const std::vector<double>& x) {
  std::vector<double> x0(extent(n0));
  for (auto& v : x0) v = point(rng, x);
  return x0;
}

TEST(CrossCheck, Llri) {
  for_cases(0x5eed0004, 5000, [](Rng& rng, int c) {
    const int n = count(rng, 300);
    const Sample s = estimate_sample(rng, n);
    const Snapshot inputs{&s.x, &s.y};
    const double x0 = point(rng, s.x);
    const double h = bandwidth(rng);
    const int kern = fixtures::kern(rng);
    SCOPED_TRACE("case " + std::to_string(c) + " x0=" + hex(x0) + " h=" + hex(h) +
                 " kern=" + std::to_string(kern) + " x=" + head(s.x) + " y=" + head(s.y));
    Guarded<int> flag(1), flag_ref(1);
    Guarded<double> fit(1), fit_ref(1);
    llri_(&x0, s.x.data(), s.y.data(), &n, &h, &kern, flag.data(), fit.data());
    ref::llri(&x0, s.x.data(), s.y.data(), &n, &h, &kern, flag_ref.data(), fit_ref.data());
    EXPECT_TRUE(SameWrites(flag, flag_ref, 1));
    EXPECT_TRUE(SameWrites(fit, fit_ref, 1));
    EXPECT_TRUE(flag_ref[0] == 0 || flag_ref[0] == 1);
    if (flag_ref[0] == 1) {
      EXPECT_BITS(fit_ref[0], 0.0);
    }
    EXPECT_TRUE(inputs.Unchanged());
  });
}

TEST(CrossCheck, Llr) {
  for_cases(0x5eed0005, 600, [](Rng& rng, int c) {
    const int n = count(rng, 200);
    const Sample s = estimate_sample(rng, n);
    const int n0 = count(rng, 40);
    const std::vector<double> x0 = points(rng, n0, s.x);
    const Snapshot inputs{&s.x, &s.y, &x0};
    const double h = bandwidth(rng);
    const int kern = fixtures::kern(rng);
    SCOPED_TRACE("case " + std::to_string(c) + " h=" + hex(h) + " kern=" + std::to_string(kern) +
                 " x0=" + head(x0) + " x=" + head(s.x));
    Guarded<int> flag(n0), flag_ref(n0);
    Guarded<double> fit(n0), fit_ref(n0);
    llr_(x0.data(), s.x.data(), s.y.data(), &n0, &n, &h, &kern, flag.data(), fit.data());
    ref::llr(x0.data(), s.x.data(), s.y.data(), &n0, &n, &h, &kern, flag_ref.data(),
             fit_ref.data());
    EXPECT_TRUE(SameWrites(flag, flag_ref, extent(n0)));
    EXPECT_TRUE(SameWrites(fit, fit_ref, extent(n0)));
    EXPECT_TRUE(inputs.Unchanged());
  });
}

// Sums whose binary128 rounding depends on the order of their terms: x on a
// dyadic grid, so that observations placed symmetrically about x0 get equal
// weights, and outcomes of +-2^300 that cancel exactly in one order and
// swallow the small outcomes in another.  The index order must win however
// the observations are laid out along x; cvfct sees the same data.
TEST(CrossCheck, OrderSensitiveSums) {
  for_cases(0x5eed0006, 1500, [](Rng& rng, int c) {
    const int n = rng.between(3, 24);
    Sample s;
    for (int j = 0; j < n; ++j) {
      s.x.push_back(rng.between(-8, 8) * 0.125);
      const int r = rng.below(4);
      s.y.push_back(r == 0 ? 0x1p300 : r == 1 ? -0x1p300 : r == 2 ? 0x1.8p299 : rng.uniform());
    }
    const double h = rng.pick({0.25, 0.5, 1.0, 3.0});
    const int kern = rng.chance(0.8) ? 0 : 1;
    const int n0 = 4;
    std::vector<double> x0(n0);
    for (auto& v : x0) v = rng.between(-8, 8) * 0.125;
    SCOPED_TRACE("case " + std::to_string(c) + " h=" + hex(h) + " kern=" + std::to_string(kern) +
                 " x=" + head(s.x) + " y=" + head(s.y));
    Guarded<int> flag(n0), flag_ref(n0);
    Guarded<double> fit(n0), fit_ref(n0), cv(1), cv_ref(1);
    llr_(x0.data(), s.x.data(), s.y.data(), &n0, &n, &h, &kern, flag.data(), fit.data());
    ref::llr(x0.data(), s.x.data(), s.y.data(), &n0, &n, &h, &kern, flag_ref.data(),
             fit_ref.data());
    EXPECT_TRUE(SameWrites(flag, flag_ref, extent(n0)));
    EXPECT_TRUE(SameWrites(fit, fit_ref, extent(n0)));
    const int nh = 1;
    cvfct_(s.x.data(), s.y.data(), &n, &h, &kern, &nh, cv.data());
    ref::cvfct(s.x.data(), s.y.data(), &n, &h, &kern, &nh, cv_ref.data());
    EXPECT_TRUE(SameWrites(cv, cv_ref, 1));
  });
}

}  // namespace
