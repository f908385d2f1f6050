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

using fixtures::Guarded;
using fixtures::Mix;
using fixtures::Rng;
using fixtures::SameBits;
using fixtures::Unchanged;
using fixtures::WroteExactly;

using fixtures::extent;

TEST(CrossCheck, Sums) {
  Rng rng(0x5eed0001);
  for (int c = 0; c < 3000 && !HasFailure(); ++c) {
    const int n = fixtures::count(rng, 300);
    const std::vector<double> x = fixtures::reals(rng, n, fixtures::mix(rng));
    const std::vector<double> x_in = x;
    SCOPED_TRACE("case " + std::to_string(c) + " x=" + fixtures::head(x));
    Guarded<double> s(1), s_ref(1), k(1), k_ref(1);
    exprsum_(x.data(), &n, s.data());
    ref::exprsum(x.data(), &n, s_ref.data());
    ksum_(x.data(), &n, k.data());
    ref::ksum(x.data(), &n, k_ref.data());
    EXPECT_TRUE(SameBits(s, s_ref)) << "exprsum";
    EXPECT_TRUE(SameBits(k, k_ref)) << "ksum";
    EXPECT_TRUE(WroteExactly(s, 1));
    EXPECT_TRUE(WroteExactly(k, 1));
    EXPECT_TRUE(WroteExactly(s_ref, 1));
    EXPECT_TRUE(Unchanged(x_in, x));
  }
}

TEST(CrossCheck, AllMin) {
  Rng rng(0x5eed0002);
  for (int c = 0; c < 3000 && !HasFailure(); ++c) {
    const int n = fixtures::count(rng, 300);
    // Few distinct values, so that the minimum repeats; the wild mix adds
    // NaN, signed zeros and infinities, sometimes everywhere.
    std::vector<double> x(extent(n));
    const double rate = rng.pick(std::vector<double>{0.0, 0.2, 0.9, 1.0});
    for (auto& v : x)
      v = rng.chance(rate) ? fixtures::special(rng) : static_cast<double>(rng.between(-2, 2));
    const std::vector<double> x_in = x;
    SCOPED_TRACE("case " + std::to_string(c) + " x=" + fixtures::head(x));
    Guarded<int> cnt(1), cnt_ref(1), idx(n), idx_ref(n);
    allmin_(x.data(), &n, cnt.data(), idx.data());
    ref::allmin(x.data(), &n, cnt_ref.data(), idx_ref.data());
    EXPECT_TRUE(SameBits(cnt.buf, cnt_ref.buf));
    EXPECT_TRUE(SameBits(idx.buf, idx_ref.buf));
    EXPECT_TRUE(WroteExactly(cnt, 1));
    ASSERT_GE(cnt_ref[0], 0);
    ASSERT_LE(static_cast<std::size_t>(cnt_ref[0]), extent(n));
    EXPECT_TRUE(WroteExactly(idx_ref, static_cast<std::size_t>(cnt_ref[0])));
    EXPECT_TRUE(WroteExactly(idx, static_cast<std::size_t>(cnt_ref[0])));
    EXPECT_TRUE(Unchanged(x_in, x));
  }
}

TEST(CrossCheck, Kernel) {
  Rng rng(0x5eed0003);
  for (int c = 0; c < 3000 && !HasFailure(); ++c) {
    const int n = fixtures::count(rng, 300);
    const double h = fixtures::bandwidth(rng);
    const int kern = fixtures::kern(rng);
    std::vector<double> u = fixtures::reals(rng, n, fixtures::mix(rng));
    // Distances of exactly +-h sit on the edge of the Epanechnikov window.
    for (auto& v : u)
      if (rng.chance(0.05)) v = rng.chance(0.5) ? h : -h;
    const std::vector<double> u_in = u;
    SCOPED_TRACE("case " + std::to_string(c) + " h=" + hex(h) + " kern=" + std::to_string(kern) +
                 " u=" + fixtures::head(u));
    Guarded<double> w(n), w_ref(n);
    kernel_(u.data(), &n, &h, &kern, w.data());
    ref::kernel(u.data(), &n, &h, &kern, w_ref.data());
    EXPECT_TRUE(SameBits(w, w_ref));
    EXPECT_TRUE(WroteExactly(w, extent(n)));
    EXPECT_TRUE(WroteExactly(w_ref, extent(n)));
    EXPECT_TRUE(Unchanged(u_in, u));
  }
}

// Observations for the estimate: covariates from one mix, outcomes from
// another, so that clean data meet wild outcomes and the reverse.
struct Sample {
  std::vector<double> x, y;
};

Sample sample(Rng& rng, int n) {
  Sample s;
  s.x = fixtures::reals(rng, n, rng.chance(0.7) ? Mix::kClean : fixtures::mix(rng));
  s.y = fixtures::reals(rng, n, rng.chance(0.7) ? Mix::kClean : fixtures::mix(rng));
  return s;
}

// An evaluation point: often an observation itself (d = 0 and a weight at
// u = 0), sometimes outside the data or special.
double point(Rng& rng, const std::vector<double>& x) {
  if (!x.empty() && rng.chance(0.3)) return rng.pick(x);
  if (rng.chance(0.1)) return fixtures::special(rng);
  return rng.uniform() * 12.0 - 6.0;
}

TEST(CrossCheck, Llri) {
  Rng rng(0x5eed0004);
  for (int c = 0; c < 5000 && !HasFailure(); ++c) {
    const int n = fixtures::count(rng, 300);
    Sample s = sample(rng, n);
    const Sample s_in = s;
    const double x0 = point(rng, s.x);
    const double h = fixtures::bandwidth(rng);
    const int kern = fixtures::kern(rng);
    SCOPED_TRACE("case " + std::to_string(c) + " x0=" + hex(x0) + " h=" + hex(h) +
                 " kern=" + std::to_string(kern) + " x=" + fixtures::head(s.x) +
                 " y=" + fixtures::head(s.y));
    Guarded<int> flag(1), flag_ref(1);
    Guarded<double> fit(1), fit_ref(1);
    llri_(&x0, s.x.data(), s.y.data(), &n, &h, &kern, flag.data(), fit.data());
    ref::llri(&x0, s.x.data(), s.y.data(), &n, &h, &kern, flag_ref.data(), fit_ref.data());
    EXPECT_TRUE(SameBits(flag.buf, flag_ref.buf));
    EXPECT_TRUE(SameBits(fit, fit_ref));
    EXPECT_TRUE(WroteExactly(flag, 1));
    EXPECT_TRUE(WroteExactly(fit, 1));
    EXPECT_TRUE(flag_ref[0] == 0 || flag_ref[0] == 1);
    if (flag_ref[0] == 1) {
      EXPECT_BITS(fit_ref[0], 0.0);
    }
    EXPECT_TRUE(Unchanged(s_in.x, s.x));
    EXPECT_TRUE(Unchanged(s_in.y, s.y));
  }
}

TEST(CrossCheck, Llr) {
  Rng rng(0x5eed0005);
  for (int c = 0; c < 600 && !HasFailure(); ++c) {
    const int n = fixtures::count(rng, 200);
    const int n0 = fixtures::count(rng, 40);
    Sample s = sample(rng, n);
    const Sample s_in = s;
    std::vector<double> x0(extent(n0));
    for (auto& v : x0) v = point(rng, s.x);
    const std::vector<double> x0_in = x0;
    const double h = fixtures::bandwidth(rng);
    const int kern = fixtures::kern(rng);
    SCOPED_TRACE("case " + std::to_string(c) + " h=" + hex(h) + " kern=" + std::to_string(kern) +
                 " x0=" + fixtures::head(x0) + " x=" + fixtures::head(s.x));
    Guarded<int> flag(n0), flag_ref(n0);
    Guarded<double> fit(n0), fit_ref(n0);
    llr_(x0.data(), s.x.data(), s.y.data(), &n0, &n, &h, &kern, flag.data(), fit.data());
    ref::llr(x0.data(), s.x.data(), s.y.data(), &n0, &n, &h, &kern, flag_ref.data(),
             fit_ref.data());
    EXPECT_TRUE(SameBits(flag.buf, flag_ref.buf));
    EXPECT_TRUE(SameBits(fit, fit_ref));
    EXPECT_TRUE(WroteExactly(flag, extent(n0)));
    EXPECT_TRUE(WroteExactly(fit, extent(n0)));
    EXPECT_TRUE(WroteExactly(fit_ref, extent(n0)));
    EXPECT_TRUE(Unchanged(x0_in, x0));
    EXPECT_TRUE(Unchanged(s_in.x, s.x));
    EXPECT_TRUE(Unchanged(s_in.y, s.y));
  }
}

// Sums whose binary128 rounding depends on the order of their terms: x on a
// dyadic grid, so that observations placed symmetrically about x0 get equal
// weights, and outcomes of +-2^300 that cancel exactly in one order and
// swallow the small outcomes in another.  The index order must win however
// the observations are laid out along x; cvfct sees the same data.
TEST(CrossCheck, OrderSensitiveSums) {
  Rng rng(0x5eed0006);
  for (int c = 0; c < 1500 && !HasFailure(); ++c) {
    const int n = rng.between(3, 24);
    Sample s;
    for (int j = 0; j < n; ++j) {
      s.x.push_back(rng.between(-8, 8) * 0.125);
      const int r = rng.below(4);
      s.y.push_back(r == 0 ? 0x1p300 : r == 1 ? -0x1p300 : r == 2 ? 0x1.8p299 : rng.uniform());
    }
    const double h = rng.pick(std::vector<double>{0.25, 0.5, 1.0, 3.0});
    const int kern = rng.chance(0.8) ? 0 : 1;
    const int n0 = 4;
    std::vector<double> x0(n0);
    for (auto& v : x0) v = rng.between(-8, 8) * 0.125;
    SCOPED_TRACE("case " + std::to_string(c) + " h=" + hex(h) + " kern=" + std::to_string(kern) +
                 " x=" + fixtures::head(s.x) + " y=" + fixtures::head(s.y));
    std::vector<int> flag(n0), flag_ref(n0);
    std::vector<double> fit(n0), fit_ref(n0);
    llr_(x0.data(), s.x.data(), s.y.data(), &n0, &n, &h, &kern, flag.data(), fit.data());
    ref::llr(x0.data(), s.x.data(), s.y.data(), &n0, &n, &h, &kern, flag_ref.data(),
             fit_ref.data());
    EXPECT_TRUE(SameBits(flag, flag_ref));
    EXPECT_TRUE(SameBits(fit, fit_ref));
    const int nh = 1;
    double cv, cv_ref;
    cvfct_(s.x.data(), s.y.data(), &n, &h, &kern, &nh, &cv);
    ref::cvfct(s.x.data(), s.y.data(), &n, &h, &kern, &nh, &cv_ref);
    EXPECT_TRUE(SameBits(std::vector<double>{cv}, std::vector<double>{cv_ref}));
  }
}

}  // namespace
