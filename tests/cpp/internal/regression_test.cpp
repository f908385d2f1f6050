// The bounds of the windowed estimator that come from a derivation.
#include <algorithm>
#include <cmath>
#include <vector>

#include "bits.h"
#include "gauss_ring.h"
#include "gauss_tail.h"
#include "kernels.h"
#include "order_proof.h"
#include "regression.h"
#include "rng.h"

namespace {

// Just beyond kGaussReach * |h| the Gaussian weight is exactly +0, on either
// side and for bandwidths from subnormal to huge, so that the window loses
// nothing; at 38 bandwidths (where exp has not yet underflowed) it is not.
TEST(KernelReach, GaussianWeightIsZeroBeyondTheReach) {
  for (double h : {0x1p-1074, 0x1.8p-1030, 1e-300, 0x1.fffffffffffffp-1, 0.05, 1.0, 3.0, 1e5,
                   0x1p900, -0.1}) {
    const double reach = vastrel::kGaussReach * std::fabs(h);
    const double u = std::nextafter(reach, HUGE_VAL);
    EXPECT_BITS(vastrel::kernel_weight(u, h, 1), 0.0) << "h = " << hex(h);
    EXPECT_BITS(vastrel::kernel_weight(-u, h, 1), 0.0) << "h = " << hex(h);
  }
  EXPECT_GT(vastrel::kernel_weight(38.0, 1.0, 1), 0.0);
}

// The far tail of a Gaussian window, left unformed, against its terms
// formed one by one: for each of the five sums, the bound covers the sum of
// their magnitudes and their number; and where every tail member sits just
// beyond one band edge with one |y| (the layout that makes the bounds
// tight), it exceeds that sum by little, so that a bound that is loose or
// short by a factor shows.  Samples on both sides of x0 or one, xbar near x0
// or among the tail, h a power of two (exact band edges) or not; x0 = 0
// where the bounds must be tight, so that x0 - x is exact.
TEST(GaussianTail, BoundsCoverTheTermsAndAreTightAtAnEdge) {
  fixtures::Rng rng(0x7a11);
  int tight_cases = 0;
  for (int c = 0; c < 3000 && !HasFailure(); ++c) {
    const double h = rng.chance(0.5) ? std::ldexp(1.0, rng.between(-8, 3)) : 0.01 + rng.uniform();
    const bool tight = rng.chance(0.3);
    const double ah = std::fabs(h), x0 = tight ? 0.0 : (rng.uniform() - 0.5) * 4.0;
    std::vector<double> x, y;
    const double yscale = std::ldexp(1.0, rng.between(-20, 20));
    for (int j = rng.between(1, 80); j > 0; --j) {  // the inner part
      x.push_back(x0 + (rng.uniform() * 19.8 - 9.9) * ah);
      y.push_back(tight ? yscale : (rng.uniform() * 2.0 - 1.0) * yscale);
    }
    const double edge = rng.pick({10.0, 10.125, 10.5, 11.0, 12.5});  // band starts
    const double side = rng.chance(0.5) ? 1.0 : -1.0;
    for (int j = rng.between(64, 200); j > 0; --j) {  // the tail
      const double u = tight ? std::nextafter(edge * ah, HUGE_VAL)
                             : (10.0 + rng.uniform() * (rng.chance(0.5) ? 5.0 : 30.0)) * ah;
      x.push_back(x0 - (tight || rng.chance(0.5) ? side : -side) * u);
      y.push_back(tight ? yscale
                        : (rng.uniform() * 2.0 - 1.0) * (rng.chance(0.1) ? 64.0 : 1.0) * yscale);
    }
    const int n = static_cast<int>(x.size());
    vastrel::LocalLinear est(x.data(), y.data(), n);
    const double xbar = x0 + (rng.uniform() * 2.0 - 1.0) * (rng.chance(0.5) ? 3.0 : 15.0) * ah;
    vastrel::Unformed rest[5];
    ASSERT_TRUE(est.gauss_tail_for_tests(x0, h, xbar, rest)) << "case " << c;
    __float128 total[5] = {0, 0, 0, 0, 0};
    double count = 0;
    const double inner = vastrel::kGaussInner * ah;
    for (std::size_t j = 0; j < x.size(); ++j) {
      const double u = x0 - x[j];
      if (std::fabs(u) <= inner) continue;
      const double w = vastrel::kernel_weight(u, h, 1);
      const double xc = x[j] - xbar;
      const double terms[5] = {w, w * y[j], w * x[j], (xc * xc) * w, (w * xc) * y[j]};
      for (int k = 0; k < 5; ++k) total[k] += std::fabs(terms[k]);
      count += 1;
    }
    for (int k = 0; k < 5; ++k) {
      SCOPED_TRACE("case " + std::to_string(c) + " sum " + std::to_string(k) + " h=" + hex(h));
      EXPECT_GE(rest[k].count, count);
      const double t = static_cast<double>(total[k]);
      EXPECT_GE(rest[k].magnitude, t);
      if (tight) {
        EXPECT_LE(rest[k].magnitude, t * (1.0 + 0x1p-12) + 0x1p-1000);
      }
    }
    tight_cases += tight;
  }
  EXPECT_GT(tight_cases, 500);
}

// Samples dense enough for the Gaussian rings' tables: n uniform-ish x,
// with runs of ties, clusters and gaps, y of one scale (from near the
// smallest the ring takes to near the largest) or mixed, of both signs.
struct RingSample {
  std::vector<double> x, y;
  double h;
};
RingSample ring_sample(fixtures::Rng& rng, int most = 4000) {
  RingSample s;
  const int n = rng.between(most / 2, most);
  const double offset = rng.pick({0.0, 1.0, -3.0, 1e6});
  const double yscale = rng.pick({1.0, 0x1p-280, 0x1p280, 1e-3});
  for (int j = 0; j < n; ++j) {
    double v = rng.uniform();
    if (rng.chance(0.1)) v = std::floor(v * 64.0) / 64.0;  // ties
    if (rng.chance(0.05)) v = 0.5 + (v - 0.5) * 1e-3;       // a cluster
    s.x.push_back(offset + v);
    const double y = (rng.uniform() * 2.0 - 1.0) * yscale;
    s.y.push_back(rng.chance(0.02) ? 0.0 : rng.chance(0.05) ? y * 64.0 : y);
  }
  // at least 40 observations in a quarter bandwidth on average: tables of dense bands
  s.h = std::fmax(rng.pick({0.03, 0.05, 0.0625, 0.08}), 160.0 / n) * (1.0 + 0.1 * rng.uniform());
  return s;
}

// The ring of a Gaussian window summed by series: for each of the five
// sums, the exact sum of the library's own terms beyond the inner part
// (kernel_weight and the terms' formulas, summed in binary128, which is
// exact to far below the bounds) lies within the enclosure's magnitude of
// its centre, and their magnitudes within magnitude + spread.  Estimates at
// sample points and between, xbar near x0 and far from it.
TEST(GaussianRing, EnclosuresHoldTheTermsBeyondTheInnerPart) {
  fixtures::Rng rng(0x41a6);
  int rings = 0;
  for (int c = 0; c < 12 && !HasFailure(); ++c) {
    const RingSample s = ring_sample(rng);
    const int n = static_cast<int>(s.x.size());
    vastrel::LocalLinear est(s.x.data(), s.y.data(), n);
    vastrel::GaussRing ring;
    if (!est.ring_for(s.h, &ring)) continue;
    for (int q = 0; q < 60 && !HasFailure(); ++q) {
      const double x0 = rng.chance(0.7) ? s.x[static_cast<std::size_t>(rng.below(n))]
                                        : s.x[0] + rng.uniform() * (s.x[n - 1] - s.x[0]);
      const double xbar = x0 + (rng.uniform() * 2.0 - 1.0) * (rng.chance(0.5) ? 0.5 : 8.0) * s.h;
      double inner[2];
      vastrel::Unformed rest[5];
      if (!est.gauss_ring_for_tests(ring, x0, xbar, inner, rest)) continue;
      ++rings;
      __float128 total[5] = {0, 0, 0, 0, 0}, size[5] = {0, 0, 0, 0, 0};
      double count = 0;
      for (int j = 0; j < n; ++j) {
        const double xj = s.x[static_cast<std::size_t>(j)], yj = s.y[static_cast<std::size_t>(j)];
        if (xj >= inner[0] && xj <= inner[1]) continue;
        const double w = vastrel::kernel_weight(x0 - xj, s.h, 1);
        const double xc = xj - xbar;
        const double terms[5] = {w, w * yj, w * xj, (xc * xc) * w, (w * xc) * yj};
        for (int k = 0; k < 5; ++k) {
          total[k] += terms[k];
          size[k] += std::fabs(terms[k]);
        }
        count += 1;
      }
      for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE("case " + std::to_string(c) + " x0 " + hex(x0) + " sum " + std::to_string(k));
        EXPECT_GE(rest[k].count, count);
        const __float128 off = total[k] - static_cast<__float128>(rest[k].centre);
        EXPECT_LE(static_cast<double>(off < 0 ? -off : off), rest[k].magnitude);
        EXPECT_LE(static_cast<double>(size[k]), rest[k].magnitude + rest[k].spread);
        // and tight enough to settle sums: far below the terms' own size
        EXPECT_LE(rest[k].magnitude, static_cast<double>(size[k]) * 0x1p-36 + 0x1p-1000);
      }
    }
  }
  EXPECT_GT(rings, 300);
}

// The leave-one-out residuals with the rings summed by series equal those
// of the estimate that visits every observation, bit for bit, in ranges
// taken in any order.
TEST(GaussianRing, ResidualsEqualEveryObservationVisited) {
  fixtures::Rng rng(0x41a7);
  for (int c = 0; c < 4 && !HasFailure(); ++c) {
    const RingSample s = ring_sample(rng, 1600);  // the reference's n^2 terms stay few
    const int n = static_cast<int>(s.x.size());
    vastrel::LocalLinear est(s.x.data(), s.y.data(), n);
    vastrel::GaussRing ring;
    ASSERT_TRUE(est.ring_for(s.h, &ring)) << "case " << c;  // dense: 40 or more a band
    std::vector<double> r(static_cast<std::size_t>(n));
    for (int from = 0; from < n;) {
      const int to = std::min(n, from + rng.between(1, 700));
      est.loo_residuals(0, s.h, 1, from, to, r.data(), &ring);
      from = to;
    }
    for (int i = 0; i < n; ++i) {
      int flag;
      double fit;
      vastrel::llr_point(s.x[static_cast<std::size_t>(i)], s.x.data(), s.y.data(), n, i, s.h, 1,
                         &flag, &fit);
      EXPECT_BITS(r[static_cast<std::size_t>(i)], s.y[static_cast<std::size_t>(i)] - fit)
          << "case " << c << " i " << i << " h " << hex(s.h);
    }
  }
}

// No table where the ring cannot pay or its bounds do not hold: too few
// observations a band, a y beyond the range of the bounds, a tiny h.
TEST(GaussianRing, NoTableOutsideItsRange) {
  fixtures::Rng rng(0x41a8);
  RingSample s = ring_sample(rng);
  const int n = static_cast<int>(s.x.size());
  vastrel::GaussRing ring;
  EXPECT_TRUE(vastrel::LocalLinear(s.x.data(), s.y.data(), n).ring_for(s.h, &ring));
  EXPECT_FALSE(vastrel::LocalLinear(s.x.data(), s.y.data(), n).ring_for(1e-4, &ring));
  EXPECT_FALSE(ring.ok());
  s.y[7] = 0x1p301;
  EXPECT_FALSE(vastrel::LocalLinear(s.x.data(), s.y.data(), n).ring_for(s.h, &ring));
  s.y[7] = 0x1p-301;
  EXPECT_FALSE(vastrel::LocalLinear(s.x.data(), s.y.data(), n).ring_for(s.h, &ring));
}

// A Gaussian window cut with what the windows before left (the ends of
// their bands, the bands' weight bounds) against the same window cut
// afresh: the same inner part and the same bands, bit for bit, whether the
// windows move forward a little (the leave-one-out sweep), jump, move back,
// or change bandwidth, and on samples with ties, where ends stop at runs of
// equal x.
TEST(GaussianTail, CarriedEndsGiveTheSameCut) {
  fixtures::Rng rng(0xca77);
  for (int c = 0; c < 200 && !HasFailure(); ++c) {
    std::vector<double> x(static_cast<std::size_t>(rng.between(1, 3000)));
    const bool ties = rng.chance(0.3);
    for (double& v : x) v = ties ? rng.between(0, 400) * 0x1p-8 : rng.uniform() * 1.5;
    std::sort(x.begin(), x.end());
    const int n = static_cast<int>(x.size());
    std::vector<double> ymax(static_cast<std::size_t>(n / vastrel::kYRun + 1));
    for (double& m : ymax) m = rng.uniform() * 4.0;
    vastrel::TailCarry carry;
    double h = rng.chance(0.5) ? 0.01 : 0.002 + 0.02 * rng.uniform();
    double x0 = x[0];
    for (int step = 0; step < 100; ++step) {
      const int move = rng.below(10);
      if (move == 0) x0 = rng.uniform() * 1.6 - 0.05;  // a jump anywhere
      else if (move == 1) x0 -= 0.01 * rng.uniform();  // back
      else if (move == 2) h = 0.002 + 0.02 * rng.uniform();  // another bandwidth
      else x0 += 0.0005 * rng.uniform();  // a little forward
      const double reach = vastrel::window_reach(h, 1);
      const int lo = static_cast<int>(
          std::partition_point(x.begin(), x.end(), [&](double v) { return x0 - v > reach; }) -
          x.begin());
      const int hi = std::max(lo, static_cast<int>(std::partition_point(x.begin(), x.end(),
                                                                        [&](double v) {
                                                                          return x0 - v >= -reach;
                                                                        }) -
                                                   x.begin()));
      int ilo[2] = {-1, -1}, ihi[2] = {-1, -1};
      vastrel::GaussTail tail[2];
      const bool cut[2] = {
          vastrel::cut_gauss_window(x.data(), ymax.data(), x0, h, lo, hi, &ilo[0], &ihi[0],
                                      &tail[0]),
          vastrel::cut_gauss_window(x.data(), ymax.data(), x0, h, lo, hi, &ilo[1], &ihi[1],
                                      &tail[1], &carry)};
      SCOPED_TRACE("case " + std::to_string(c) + " step " + std::to_string(step) + " x0=" +
                   hex(x0) + " h=" + hex(h));
      ASSERT_EQ(cut[0], cut[1]);
      if (!cut[0]) continue;
      EXPECT_EQ(ilo[0], ilo[1]);
      EXPECT_EQ(ihi[0], ihi[1]);
      ASSERT_EQ(tail[0].bands, tail[1].bands);
      for (int k = 0; k < tail[0].bands; ++k) {
        const auto &a = tail[0].band[k], &b = tail[1].band[k];
        EXPECT_BITS(a.count, b.count);
        EXPECT_BITS(a.w, b.w);
        EXPECT_BITS(a.xa, b.xa);
        EXPECT_BITS(a.xb, b.xb);
        EXPECT_BITS(a.y, b.y);
      }
    }
  }
}

}  // namespace

// The sample is sorted by value once, by keys of its bits: the leave-one-out
// residuals made along that order, in chunks that start anywhere, equal
// those of the estimate that visits every observation, on values that
// exercise every byte of the keys (both signs, both zeros, subnormals,
// magnitudes up to 2^500, and ties among all of them).
TEST(SortedSample, ResidualsInChunksEqualEveryObservationVisited) {
  fixtures::Rng rng(0x50a7);
  const double pool[] = {-0.0, 0.0, 0x1p-1074, -0x1p-1074, 0x1.8p-1030, -1e-300, 1.0, -1.0,
                         0.5,  -3.25, 1e100, -1e100, 0x1p500, -0x1p500, 7.0, 1e-5};
  for (int c = 0; c < 60 && !HasFailure(); ++c) {
    const int n = rng.between(2, 300);
    std::vector<double> x, y;
    for (int j = 0; j < n; ++j) {
      x.push_back(rng.chance(0.5) ? rng.pick(pool) : std::ldexp(rng.uniform() - 0.5, rng.between(-1074, 500)));
      y.push_back(rng.uniform());
    }
    const double h = rng.pick({1e-300, 1e-3, 1.0, 1e100, 0x1p501});
    const int kern = rng.chance(0.5) ? 1 : 2;
    vastrel::LocalLinear est(x.data(), y.data(), n);
    std::vector<double> r(static_cast<std::size_t>(n));
    for (int from = 0; from < n;) {
      const int to = std::min(n, from + rng.between(1, 70));
      est.loo_residuals(0, h, kern, from, to, r.data());
      from = to;
    }
    for (int i = 0; i < n; ++i) {
      int flag;
      double fit;
      vastrel::llr_point(x[static_cast<std::size_t>(i)], x.data(), y.data(), n, i, h, kern,
                         &flag, &fit);
      EXPECT_BITS(r[static_cast<std::size_t>(i)], y[static_cast<std::size_t>(i)] - fit)
          << "case " << c << " i " << i << " h " << hex(h) << " kern " << kern;
    }
  }
}

// Each leave-one-out estimate forms the Epanechnikov weights of the next in
// the order of x, and the last of a range those of the first of the next
// range: the residuals of ranges taken in any order, at bandwidths that
// change between them, with single estimates in between (which may write
// over what was formed ahead), equal those of the estimate that visits
// every observation.  Samples with ties in x (consecutive estimates at one
// x0), windows of one to three observations and isolated ones (flagged, so
// that their second pass never runs), and h = 0.
TEST(SortedSample, ResidualsFromWeightsFormedAheadEqualEveryObservationVisited) {
  fixtures::Rng rng(0xa4ead);
  for (int c = 0; c < 80 && !HasFailure(); ++c) {
    const int n = rng.between(2, 400);
    std::vector<double> x, y;
    const double spacing = std::ldexp(1.0, rng.between(-12, 2));
    for (int j = 0; j < n; ++j) {
      const double v = rng.chance(0.2) && j > 0 ? x.back() : spacing * rng.between(0, n);
      x.push_back(rng.chance(0.05) ? v + 1e6 * spacing : v);  // a few far away
      y.push_back(rng.chance(0.5) ? rng.uniform() : std::ldexp(rng.uniform() - 0.5, rng.between(-60, 60)));
    }
    const double hs[2] = {spacing * rng.pick({0.0, 0.5, 1.0, 2.5, 40.0}),
                          spacing * rng.pick({1.0, 3.0, 200.0})};
    vastrel::LocalLinear est(x.data(), y.data(), n);
    std::vector<double> r[2] = {std::vector<double>(static_cast<std::size_t>(n)),
                                std::vector<double>(static_cast<std::size_t>(n))};
    std::vector<std::pair<int, int>> ranges;
    for (int from = 0; from < n;) {
      const int to = std::min(n, from + rng.between(1, 90));
      ranges.emplace_back(from, to);
      from = to;
    }
    for (int pass = 0; pass < 2; ++pass) {  // in order, then shuffled
      if (pass == 1)
        for (std::size_t k = ranges.size(); k > 1; --k)
          std::swap(ranges[k - 1], ranges[static_cast<std::size_t>(rng.between(0, static_cast<int>(k) - 1))]);
      for (const auto& range : ranges) {
        est.loo_residuals(0, hs[pass], 2, range.first, range.second, r[pass].data());
        if (pass == 1 && rng.chance(0.3)) {  // the other bandwidth again, somewhere
          const auto& other = ranges[static_cast<std::size_t>(rng.between(0, static_cast<int>(ranges.size()) - 1))];
          est.loo_residuals(0, hs[0], 2, other.first, other.second, r[0].data());
        }
        if (rng.chance(0.2)) {
          int flag;
          double fit;
          est.estimate(0, x[static_cast<std::size_t>(rng.between(0, n - 1))], -1, hs[1 - pass], 2, &flag, &fit);
        }
      }
    }
    for (int which = 0; which < 2; ++which)
      for (int i = 0; i < n; ++i) {
        int flag;
        double fit;
        vastrel::llr_point(x[static_cast<std::size_t>(i)], x.data(), y.data(), n, i, hs[which], 2,
                           &flag, &fit);
        EXPECT_BITS(r[which][static_cast<std::size_t>(i)], y[static_cast<std::size_t>(i)] - fit)
            << "case " << c << " i " << i << " h " << hex(hs[which]);
      }
  }
}
