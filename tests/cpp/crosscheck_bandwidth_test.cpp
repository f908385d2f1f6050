// Seeded randomised cross-checks of the bandwidth routines against the
// literal reference, bit for bit, with guarded outputs and unchanged inputs.
#include <algorithm>
#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "reference.h"
#include "vastrel.h"

namespace {

using namespace fixtures;

// Mostly clean data with some ties, so that estimates are neither all
// flagged nor all NaN; now and then wild values.
Sample criterion_sample(Rng& rng, int n) { return sample(rng, n, 0.8, {Mix::kClean, Mix::kTies}); }

std::string describe(int c, const Sample& s, int kern) {
  return "case " + std::to_string(c) + " kern=" + std::to_string(kern) + " x=" + head(s.x) +
         " y=" + head(s.y);
}

TEST(CrossCheckBandwidth, Cvfct) {
  for_cases(0x5eed0101, 300, [](Rng& rng, int c) {
    const int n = count(rng, 60);
    const Sample s = criterion_sample(rng, n);
    const int nh = count(rng, 6);
    std::vector<double> hvec(extent(nh));
    for (auto& h : hvec) h = bandwidth(rng);
    const Snapshot inputs{&s.x, &s.y, &hvec};
    const int kern = fixtures::kern(rng);
    SCOPED_TRACE(describe(c, s, kern) + " hvec=" + head(hvec));
    Guarded<double> cv(nh), cv_ref(nh);
    cvfct_(s.x.data(), s.y.data(), &n, hvec.data(), &kern, &nh, cv.data());
    ref::cvfct(s.x.data(), s.y.data(), &n, hvec.data(), &kern, &nh, cv_ref.data());
    EXPECT_TRUE(SameWrites(cv, cv_ref, extent(nh)));
    EXPECT_TRUE(inputs.Unchanged());
  });
}

// A grid range: ordinary, reversed, empty (hmin = hmax), or with an end on a
// branch of the estimate.
void grid_range(Rng& rng, double* hmin, double* hmax) {
  *hmin = 0.05 + rng.uniform();
  *hmax = *hmin + 0.5 + 4.0 * rng.uniform();
  switch (rng.below(8)) {
    case 0: std::swap(*hmin, *hmax); break;
    case 1: *hmax = *hmin; break;
    case 2: *hmin = bandwidth(rng); break;
    case 3: *hmax = bandwidth(rng); break;
    case 4: *hmin = 0.0; break;
    default: break;
  }
}

TEST(CrossCheckBandwidth, Gridcv) {
  for_cases(0x5eed0102, 300, [](Rng& rng, int c) {
    const int n = count(rng, 30);
    const Sample s = criterion_sample(rng, n);
    const Snapshot inputs{&s.x, &s.y};
    double hmin, hmax;
    grid_range(rng, &hmin, &hmax);
    const int ngrid = rng.chance(0.15) ? rng.pick({0, -1, INT_MIN, 1, 2}) : rng.between(3, 15);
    const int kern = fixtures::kern(rng);
    SCOPED_TRACE(describe(c, s, kern) + " hmin=" + hex(hmin) + " hmax=" + hex(hmax) +
                 " ngrid=" + std::to_string(ngrid));
    Guarded<int> flag(1), flag_ref(1);
    Guarded<double> h3(3), h3_ref(3), cv3(3), cv3_ref(3);
    gridcv_(s.x.data(), s.y.data(), &n, &kern, &hmin, &hmax, &ngrid, flag.data(), h3.data(),
            cv3.data());
    ref::gridcv(s.x.data(), s.y.data(), &n, &kern, &hmin, &hmax, &ngrid, flag_ref.data(),
                h3_ref.data(), cv3_ref.data());
    const std::size_t triple = ngrid >= 1 ? 3 : 0;  // an empty grid has no triple to write
    EXPECT_TRUE(SameWrites(flag, flag_ref, 1));
    EXPECT_TRUE(SameWrites(h3, h3_ref, triple));
    EXPECT_TRUE(SameWrites(cv3, cv3_ref, triple));
    EXPECT_TRUE(flag_ref[0] == 0 || flag_ref[0] == 1);
    if (ngrid <= 2) {
      EXPECT_EQ(flag_ref[0], 1);  // no interior point
    }
    EXPECT_TRUE(inputs.Unchanged());
  });
}

// Did the reference search take a step whose direction followed the sign bit
// of a NaN?  That direction is left to the platform's arithmetic, so such a
// search may go either way in a correct implementation.
bool took_nan_step(const Sample& s, int n, int kern, double tol, int maxit, const double* h3,
                   const double* cv3) {
  std::vector<ref::BrentTrial> trace;
  int flag;
  double hopt, cvopt;
  ref::brent(
      [&](double hu) {
        const int one = 1;
        double cv;
        ref::cvfct(s.x.data(), s.y.data(), &n, &hu, &kern, &one, &cv);
        return cv;
      },
      tol, maxit, h3, cv3, &flag, &hopt, &cvopt, &trace);
  return std::any_of(trace.begin(), trace.end(), [](const ref::BrentTrial& t) { return t.nan_step; });
}

TEST(CrossCheckBandwidth, Brentcv) {
  for_cases(0x5eed0103, 300, [](Rng& rng, int c) {
    const int n = count(rng, 25);
    const Sample s = criterion_sample(rng, n);
    const int kern = fixtures::kern(rng);
    // Starting triples: the one the grid search returns (as R chains them),
    // or an arbitrary one: misordered, degenerate, not containing h3(2), NaN.
    std::vector<double> h3(3), cv3(3);
    if (rng.chance(0.6)) {
      double hmin, hmax;
      grid_range(rng, &hmin, &hmax);
      const int ngrid = rng.between(3, 10);
      int gflag;
      ref::gridcv(s.x.data(), s.y.data(), &n, &kern, &hmin, &hmax, &ngrid, &gflag, h3.data(),
                  cv3.data());
    } else {
      for (auto& h : h3) h = bandwidth(rng);
      if (rng.chance(0.5)) std::sort(h3.begin(), h3.end());
      const int one = 1;
      ref::cvfct(s.x.data(), s.y.data(), &n, &h3[1], &kern, &one, &cv3[1]);
    }
    if (rng.chance(0.2)) cv3[1] = real(rng, Mix::kWild, 0.5);  // not the criterion
    cv3[0] = special(rng);  // never read
    cv3[2] = special(rng);
    const Snapshot inputs{&s.x, &s.y, &h3, &cv3};
    const double tol = rng.pick({1e-4, 1e-4, 1e-8, 0.0, 0.5, -1e-3, kNaN});
    const int maxit = rng.pick({INT_MIN, -1, 0, 1, 2, 3, 5, 10, 30, 60});
    SCOPED_TRACE(describe(c, s, kern) + " h3=" + head(h3) + " cv3=" + head(cv3) +
                 " tol=" + hex(tol) + " maxit=" + std::to_string(maxit));
    Guarded<int> flag(1), flag_ref(1);
    Guarded<double> hopt(1), hopt_ref(1), cvopt(1), cvopt_ref(1);
    brentcv_(s.x.data(), s.y.data(), &n, &kern, &tol, &maxit, h3.data(), cv3.data(), flag.data(),
             hopt.data(), cvopt.data());
    ref::brentcv(s.x.data(), s.y.data(), &n, &kern, &tol, &maxit, h3.data(), cv3.data(),
                 flag_ref.data(), hopt_ref.data(), cvopt_ref.data());
    EXPECT_TRUE(WroteExactly(flag, 1));
    EXPECT_TRUE(WroteExactly(hopt, 1));
    EXPECT_TRUE(WroteExactly(cvopt, 1));
    EXPECT_TRUE(flag_ref[0] == 0 || flag_ref[0] == 1);
    if (flag_ref[0] == 1 || maxit <= 0) {  // the limit returns the starting point
      EXPECT_BITS(hopt_ref[0], h3[1]);
      EXPECT_BITS(cvopt_ref[0], cv3[1]);
    }
    const bool same = SameBits(flag.buf, flag_ref.buf) && SameBits(hopt, hopt_ref) &&
                      SameBits(cvopt, cvopt_ref);
    if (!same && !took_nan_step(s, n, kern, tol, maxit, h3.data(), cv3.data())) {
      EXPECT_TRUE(SameWrites(flag, flag_ref, 1));
      EXPECT_TRUE(SameWrites(hopt, hopt_ref, 1));
      EXPECT_TRUE(SameWrites(cvopt, cvopt_ref, 1));
    }
    EXPECT_TRUE(inputs.Unchanged());
  });
}

TEST(CrossCheckBandwidth, Shift3) {
  for_cases(0x5eed0104, 200, [](Rng& rng, int) {
    double v[4];
    for (double& x : v) x = real(rng, Mix::kWild, 0.5);
    Guarded<double> s1(1), s2(1), s3(1), r1(1), r2(1), r3(1);
    s1[0] = r1[0] = v[0];
    s2[0] = r2[0] = v[1];
    s3[0] = r3[0] = v[2];
    const double s4 = v[3];
    shift3_(s1.data(), s2.data(), s3.data(), &s4);
    ref::shift3(r1.data(), r2.data(), r3.data(), &s4);
    // A shift moves bits, NaN payloads included.
    EXPECT_EQ(bits_of(s1[0]), bits_of(v[1]));
    EXPECT_EQ(bits_of(s2[0]), bits_of(v[2]));
    EXPECT_EQ(bits_of(s3[0]), bits_of(v[3]));
    EXPECT_EQ(bits_of(s4), bits_of(v[3]));
    EXPECT_TRUE(SameWrites(s1, r1, 1) && SameWrites(s2, r2, 1) && SameWrites(s3, r3, 1));
  });
}

}  // namespace
