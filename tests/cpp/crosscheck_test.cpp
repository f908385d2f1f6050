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

// llr_ at the points x0 and cvfct_ at h on the sample s, each against the
// reference, bit for bit.
void expect_reference_estimates(const Sample& s, const std::vector<double>& x0, double h,
                                int kern) {
  const int n = static_cast<int>(s.x.size()), n0 = static_cast<int>(x0.size()), nh = 1;
  Guarded<int> flag(n0), flag_ref(n0);
  Guarded<double> fit(n0), fit_ref(n0), cv(1), cv_ref(1);
  llr_(x0.data(), s.x.data(), s.y.data(), &n0, &n, &h, &kern, flag.data(), fit.data());
  ref::llr(x0.data(), s.x.data(), s.y.data(), &n0, &n, &h, &kern, flag_ref.data(),
           fit_ref.data());
  EXPECT_TRUE(SameWrites(flag, flag_ref, extent(n0)));
  EXPECT_TRUE(SameWrites(fit, fit_ref, extent(n0)));
  cvfct_(s.x.data(), s.y.data(), &n, &h, &kern, &nh, cv.data());
  ref::cvfct(s.x.data(), s.y.data(), &n, &h, &kern, &nh, cv_ref.data());
  EXPECT_TRUE(SameWrites(cv, cv_ref, 1));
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
    std::vector<double> x0(4);
    for (auto& v : x0) v = rng.between(-8, 8) * 0.125;
    SCOPED_TRACE("case " + std::to_string(c) + " h=" + hex(h) + " kern=" + std::to_string(kern) +
                 " x=" + head(s.x) + " y=" + head(s.y));
    expect_reference_estimates(s, x0, h, kern);
  });
}

}  // namespace

// Gaussian windows whose far tail (beyond 10|h|, where the estimate bounds
// the terms instead of forming them) holds enough observations to be left
// out: a core of observations within a few |h| of 0, and a tail out to 40|h|
// on one side or both.  Each layout stresses one part of the proof; every
// estimate must still give the bits of the full sums, by the proof or by
// the fallback.  cvfct evaluates at every observation, llr_ at 0, next to
// it, and on the layout's own points.
struct TailLayout {
  const char* why;
  int cases;
  // Fills s (and extra evaluation points) for the bandwidth h.
  void (*make)(Rng& rng, double h, Sample* s, std::vector<double>* x0);
};

// k observations at distances drawn from [a, b) * |h| from 0, on either
// side (or only on the right when one_side), outcomes clean.
void add_at(Rng& rng, Sample* s, int k, double a, double b, double h, bool one_side) {
  for (int j = 0; j < k; ++j) {
    const double u = (a + (b - a) * rng.uniform()) * std::fabs(h);
    s->x.push_back(one_side || rng.chance(0.5) ? u : -u);
    s->y.push_back(rng.uniform() * 4.0 - 2.0);
  }
}

// A core and a tail beyond the inner window; the order of the observations
// shuffled, so that the order of x is not the index order.
void core_and_tail(Rng& rng, double h, Sample* s, int core, double spread, int tail,
                   bool one_side) {
  add_at(rng, s, core, 0.0, spread, h, false);
  add_at(rng, s, tail, 10.0, rng.pick({12.0, 20.0, 40.0}), h, one_side);
  for (std::size_t j = s->x.size(); j > 1; --j) {
    const std::size_t k = static_cast<std::size_t>(rng.below(static_cast<int>(j)));
    std::swap(s->x[j - 1], s->x[k]);
    std::swap(s->y[j - 1], s->y[k]);
  }
}

const TailLayout kTailLayouts[] = {
    {"a core within 3|h| and a tail on both sides", 30,
     [](Rng& rng, double h, Sample* s, std::vector<double>*) {
       core_and_tail(rng, h, s, rng.between(10, 60), 3.0, rng.between(64, 120), false);
     }},
    {"a core out to the inner window's edge, the tail on one side", 30,
     [](Rng& rng, double h, Sample* s, std::vector<double>*) {
       core_and_tail(rng, h, s, rng.between(20, 60), 10.0, rng.between(64, 120), true);
     }},
    // Exactly at the edge of the inner window and of the tail's bands (h a
    // power of two, so that s|h| is exact), and a unit either side.
    {"observations at |u| = 10|h|, on band edges, and next to them", 30,
     [](Rng& rng, double h, Sample* s, std::vector<double>* x0) {
       core_and_tail(rng, h, s, rng.between(10, 40), 4.0, rng.between(64, 90), false);
       for (double edge : {10.0, 10.125, 10.5, 12.5}) {
         const double u = edge * std::fabs(h);
         for (double v : {u, -u, std::nextafter(u, 0.0), std::nextafter(u, kInf),
                          std::nextafter(-u, 0.0), std::nextafter(-u, -kInf)}) {
           s->x.push_back(v);
           s->y.push_back(rng.uniform() * 4.0 - 2.0);
         }
       }
       s->x.push_back(0.0);  // so that cvfct evaluates at 0 too
       s->y.push_back(1.0);
       x0->push_back(0.0);
     }},
    // Outcomes of the tail up to 2^100 times those of the core: the
    // tail's bound grows through every sum's rounding, so the proof must
    // give way (and the fallback take over) somewhere on the way.
    {"tail outcomes from 1 to 2^100 times the core's", 60,
     [](Rng& rng, double h, Sample* s, std::vector<double>*) {
       core_and_tail(rng, h, s, rng.between(20, 50), 3.0, rng.between(64, 100), false);
       const double scale = std::ldexp(1.0, rng.between(0, 100));
       const bool same_sign = rng.chance(0.5);
       for (std::size_t j = 0; j < s->x.size(); ++j)
         if (std::fabs(s->x[j]) > 10.0 * std::fabs(h))
           s->y[j] = (same_sign ? 1.0 + rng.uniform() : rng.uniform() * 2.0 - 1.0) * scale;
     }},
    // Every tail member just beyond one band edge, so that the bounds are
    // tight, and with one outcome: x0 = 0, a core 0 to 6 |h| to the left of
    // it, of any spread (S0 from about 2^-50 to 2^-72 times the tail, |x -
    // xbar| large in the tail), the tail on the right, its outcome from
    // 2^-4 to 2^24 times the core's, so that the tail moves one sum or
    // another by about a unit of it now and then.  A bound that falls short
    // of the terms it stands for gives other bits there.
    {"a tight tail about one unit of a sum", 400,
     [](Rng& rng, double h, Sample* s, std::vector<double>*) {
       const double ah = std::fabs(h), d = 6.0 * rng.uniform();
       const double spread = std::exp2(rng.uniform() * 8.0 - 6.0);
       for (int j = rng.between(1, 30); j > 0; --j) {
         s->x.push_back(-(d + spread * rng.uniform()) * ah);
         s->y.push_back(1.0 + rng.uniform());
       }
       const double edge = rng.pick({10.0, 10.125, 10.25, 10.5, 11.0, 12.5});
       const double u = std::nextafter(edge * ah, kInf);
       const int tail = rng.between(64, 100);
       double y = std::exp2(rng.uniform() * 28.0 - 4.0);
       if (rng.chance(0.5)) {  // the tail of Sy a quarter to a whole unit of it
         double sy = 0.0;
         for (std::size_t j = 0; j < s->x.size(); ++j)
           sy += std::exp(-0.5 * (s->x[j] / ah) * (s->x[j] / ah)) * s->y[j];
         const double w = std::exp(-0.5 * edge * edge);
         y = std::ldexp(std::exp2(-2.0 * rng.uniform()), std::ilogb(sy) - 52) / (tail * w);
       }
       if (rng.chance(0.5)) y = -y;
       for (int j = tail; j > 0; --j) {
         s->x.push_back(rng.chance(0.8) ? u : std::nextafter(u, kInf));
         s->y.push_back(y);
       }
     }},
    // A lone observation about 8.4|h| from a core of a few, so that its S0
    // lies near the flag limit 2^-52, with a tail beyond 10|h| of it.
    {"S0 near the flag limit", 60,
     [](Rng& rng, double h, Sample* s, std::vector<double>* x0) {
       const int core = rng.between(1, 4);
       const double ah = std::fabs(h);
       const double d = std::sqrt(2.0 * (std::log(core * 0.3989422804014327) + 52.0 * std::log(2.0)));
       for (int j = 0; j < core; ++j) {
         s->x.push_back(rng.uniform() * 1e-3 * ah);
         s->y.push_back(rng.uniform() + 1.0);
       }
       for (int j = 0; j < 6; ++j) {
         const double p = (d + (rng.uniform() - 0.5) * 2e-3) * ah;
         s->x.push_back(p);
         s->y.push_back(-1.0);
         x0->push_back(p);
       }
       for (int j = rng.between(64, 100); j > 0; --j) {
         s->x.push_back((d + 10.0 + 20.0 * rng.uniform()) * ah);
         s->y.push_back(rng.uniform());
       }
     }},
    // Covariates far from 0 (x + 2^40) and weights of every magnitude out
    // to 40|h|: |x| and |x - xbar| bound the terms apart.
    {"a core far from the origin", 30,
     [](Rng& rng, double h, Sample* s, std::vector<double>* x0) {
       core_and_tail(rng, h, s, rng.between(10, 60), 6.0, rng.between(64, 120), false);
       const double shift = std::ldexp(1.0, rng.between(-10, 40)) * std::fabs(h);
       for (auto& v : s->x) v += shift;
       x0->push_back(shift);
     }},
    // x on the grid of |h| / 8: ties everywhere, and on every band edge.
    {"tied covariates on the band edges", 30,
     [](Rng& rng, double h, Sample* s, std::vector<double>*) {
       const double step = std::fabs(h) * 0.125;
       for (int j = rng.between(120, 200); j > 0; --j) {
         s->x.push_back(rng.between(-200, 200) * step);
         s->y.push_back(rng.between(-4, 4) * 0.5);
       }
     }},
};

TEST(CrossCheck, GaussianTail) {
  for (const TailLayout& layout : kTailLayouts) {
    SCOPED_TRACE(layout.why);
    for_cases(0x5eed0007, layout.cases, [&](Rng& rng, int c) {
      // Powers of two keep s|h| exact; the others round it.
      const double h = rng.chance(0.5) ? std::ldexp(rng.chance(0.2) ? -1.0 : 1.0, rng.between(-8, 3))
                                       : 0.01 + rng.uniform();
      Sample s;
      std::vector<double> x0;
      layout.make(rng, h, &s, &x0);
      for (double v : {0.0, 0.5 * h, -3.0 * h}) x0.push_back(v);
      SCOPED_TRACE("case " + std::to_string(c) + " h=" + hex(h) + " x=" + head(s.x) +
                   " y=" + head(s.y));
      expect_reference_estimates(s, x0, h, 1);
    });
  }
}
