// Kernel weights and the local linear ridge estimate, each case table run
// against the shared library and the literal reference.
#include <cmath>
#include <vector>

#include "fixtures.h"
#include "routines.h"

namespace {

using fixtures::Guarded;
using fixtures::WroteExactly;

// Tables of cases and a few worked examples pin the kernel weights and the local linear fits. Each
// test body takes its routines from r(), so the same inputs and expected results apply to the
// library and to the reference. Outputs go into Guarded buffers, which are then checked for writes
// beyond the expected count, and most results are compared bit by bit, with NaN among the expected
// values. The single-point tests mostly go through estimate(), which also supplies the values that
// the many-point routine must reproduce.
struct KernelCase {
  const char* why;
  double u, h;
  // Code 1 selects the Gaussian; the table expects 2, 0 and -3 alike to give the Epanechnikov
  // weight.
  int kern;
  double w;
};

using Kernel = BothImplementations;

TEST_P(Kernel, CaseTable) {
  // The largest double below 1, which is 1 - 2^-53. Its square rounds to 1 - 2^-52, so the
  // Epanechnikov weight is 0.75 * 2^-52, written 0x1.8p-53 in the table: tiny, but not zero.
  const double below1 = 0x1.fffffffffffffp-1;
  const std::vector<KernelCase> cases = {
      {"Epanechnikov at the edge goes through the formula", 1, 1, 2, 0.0},
      {"edge from the left", -1, 1, 2, 0.0},
      {"Epanechnikov at +h", 2, 2, 2, 0.0},
      {"Epanechnikov at -h, code 0", -2, 2, 0, 0.0},
      {"just inside the edge", below1, 1, 2, 0x1.8p-53},
      {"just inside the edge at h = 2", 2 * below1, 2, 2, 0x1.8p-53},
      {"outside the window", 1.5, 1, 2, 0.0},
      {"beyond h, code -3", 2.5, 2, -3, 0.0},
      {"Epanechnikov centre", 0, 4, 0, 0.75},
      {"Epanechnikov at 0", 0, 3, 2, 0.75},
      {"kernel code -3 is Epanechnikov", 2, 4, -3, 0x1.2p-1},
      {"Epanechnikov at h/2", 1, 2, 2, 0x1.2p-1},  // (1 - 1/4) * 3/4
      {"Gaussian centre is exactly K0", 0, 1, 1, ref::kGaussK0},
      {"Gaussian, global window", 0, kInf, 1, ref::kGaussK0},
      {"Gaussian t = 1.5", 3, 2, 1, 0x1.0940856d21e85p-3},
      {"negative h: t only enters squared", 3, -2, 1, 0x1.0940856d21e85p-3},
      {"negative h: Epanechnikov weight is 0", 0.5, -2, 2, 0.0},
      {"negative h: Epanechnikov weight is 0 at u = 0", 0, -1, 2, 0.0},
      {"h = 0, u != 0: Gaussian exp(-inf)", 1, 0, 1, 0.0},
      {"h = 0, u = 0: Gaussian 0/0", 0, 0, 1, kNaN},
      {"h = 0, u = 0: Epanechnikov 0/0", 0, 0, 2, kNaN},
      {"NaN distance", kNaN, 1, 2, kNaN},
      {"NaN bandwidth, Gaussian", 0.5, kNaN, 1, kNaN},
      {"NaN bandwidth, Epanechnikov", 0, kNaN, 2, kNaN},
      {"infinite bandwidth, zero distance", 0, kInf, 2, 0.75},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const int n = 1;
    Guarded<double> w(1);
    r().kernel(&c.u, &n, &c.h, &c.kern, w.data());
    // Bits are compared because several rows expect NaN, which never equals itself under ==.
    EXPECT_BITS(w[0], c.w);
    EXPECT_TRUE(WroteExactly(w, 1));  // nothing past n is written
  }
  // With n = 0 the distances may be null, so the routine has to return before it reads u or stores
  // a weight.
  Guarded<double> w(0);
  const int none = 0, kern = 1;
  const double h = 1;
  r().kernel(nullptr, &none, &h, &kern, w.data());
  EXPECT_TRUE(WroteExactly(w, 0));
}

TEST_P(Kernel, GaussianNegativeBandwidthWeighsAsItsMagnitude) {
  const double u = 1.5, h = -2, habs = 2;
  const int n = 1, gauss = 1;
  double wneg, wpos;
  // Here t is -0.75 and below it is 0.75; both square to 0.5625, so the weights must agree to the
  // last bit.
  r().kernel(&u, &n, &h, &gauss, &wneg);
  r().kernel(&u, &n, &habs, &gauss, &wpos);
  EXPECT_BITS(wneg, wpos);
}

// Instantiates the suite once for each routine table; without it the TEST_P bodies above would not
// run.
RUN_ON_BOTH(Kernel);

struct EstimateCase {
  const char* why;
  double x0;
  std::vector<double> x, y;
  double h;
  int kern;
  // In the table, 1 means that no usable weight was found and goes with a fit of 0.0. A NaN fit is
  // a different outcome and keeps flag 0.
  int flag;
  double fit;
};

using LocalLinear = BothImplementations;

// The estimate at x0 from (x, y): flag and fit, each written exactly once.
void estimate(const Routines& r, double x0, const std::vector<double>& x,
              const std::vector<double>& y, double h, int kern, int* flag, double* fit) {
  // The length comes from x alone, so y must hold at least as many values.
  const int n = static_cast<int>(x.size());
  Guarded<int> f(1);
  Guarded<double> v(1);
  r.llri(&x0, x.data(), y.data(), &n, &h, &kern, f.data(), v.data());
  EXPECT_TRUE(WroteExactly(f, 1));
  EXPECT_TRUE(WroteExactly(v, 1));
  *flag = f[0];
  *fit = v[0];
}

TEST_P(LocalLinear, CaseTable) {
  const std::vector<double> x2 = {0, 2}, y2 = {0, 2};
  const std::vector<double> x3 = {1, 2, 3}, y3 = {1, 2, 4};
  // Together with the rows at 10000 this pins the switch to the global window, which includes
  // 10000 itself. Just below it the ridge is about 0.3125 * 10000 * 1 = 3125, so the fit is near 1
  // - 1.5/3126.5 = 0.99952, clearly apart from the global result.
  const double below_global = 0x1.387ffffffffffp+13;  // the Real just below 10000
  // The lone-weight rows differ only in where the surviving point lies. With x0 = 2 and h = 1 the
  // neighbours sit on the edge and weigh 0, so both the spread and the ridge vanish and the slope
  // is 0/0. With x0 = 0 and h = 2 only x = 1 counts; the ridge is then positive, the slope is 0
  // and the fit is that point's outcome, 1.
  const std::vector<EstimateCase> cases = {
      // 30/77 = 0x1.8ef606a63bd82p-2; two units off, from rounding xbar, Sxx and Sxy.
      {"worked example", 0, x2, y2, 4, 2, 0, 0x1.8ef606a63bd8p-2},
      {"kern 0 is Epanechnikov", 0, x2, y2, 4, 0, 0, 0x1.8ef606a63bd8p-2},
      {"kern -3 is Epanechnikov", 0, x2, y2, 4, -3, 0, 0x1.8ef606a63bd8p-2},
      {"kern 7 is Epanechnikov", 0, x2, y2, 4, 7, 0, 0x1.8ef606a63bd8p-2},
      // 1 - 1.5/(1.5 + 999999), every weight 0.75.
      {"h = 10000 is the global window", 0, x2, y2, 10000, 2, 0, 0x1.ffffcdab1ac41p-1},
      {"h = +inf is the global window", 0, x2, y2, kInf, 2, 0, 0x1.ffffcdab1ac41p-1},
      {"global window, Gaussian", 0, x2, y2, 10000, 1, 0, 0x1.ffffe53a38f0ep-1},
      {"just below 10000: distances and proportional ridge", 0, x2, y2, below_global, 2, 0,
       0x1.ffc11cedd9d99p-1},
      {"Gaussian weight 5e-15 is above 2^-52", 8, {0}, {2}, 1, 1, 0, 2.0},
      {"Gaussian weight 1e-18 is flagged", 9, {0}, {2}, 1, 1, 1, 0.0},
      {"every observation outside the window", 10, x2, y2, 4, 2, 1, 0.0},
      {"Epanechnikov, all beyond h", 0, {5, 6}, {1, 1}, 1, 2, 1, 0.0},
      {"no observations", 0, {}, {}, 1, 2, 1, 0.0},
      {"lone weight at x0: 0/0", 2, x3, y3, 1, 2, 0, kNaN},
      {"lone weight away from x0: its outcome", 0, x3, y3, 2, 2, 0, 1.0},
      {"negative h, Gaussian: ridge 999999", 0, x2, y2, -4, 1, 0, 0x1.e00a8edf40757p-1},
      {"negative h, Epanechnikov: no weight", 0, x2, y2, -4, 2, 1, 0.0},
      {"negative h, Epanechnikov, other data", 0, {0, 1}, {1, 2}, -2, 2, 1, 0.0},
      {"h = 0 without a point at x0", 1, x2, y2, 0, 1, 1, 0.0},
      {"h = 0 without a point at x0, other data", 0, {1, 2}, {1, 2}, 0, 1, 1, 0.0},
      {"h = 0 with a point at x0: NaN weight", 0, x2, y2, 0, 2, 0, kNaN},
      {"h = 0 with a point at x0, other outcomes", 0, x2, {1, 2}, 0, 2, 0, kNaN},
      {"h = -0 with a point at x0", 0, x2, y2, -0.0, 1, 0, kNaN},
      {"NaN bandwidth", 0, x2, y2, kNaN, 2, 0, kNaN},
      {"NaN evaluation point", kNaN, x2, y2, 4, 1, 0, kNaN},
      {"NaN outcome", 0, x2, {kNaN, 2}, 4, 2, 0, kNaN},
      {"NaN outcome anywhere", 0, {0, 2, 50}, {0, 2, kNaN}, 4, 2, 0, kNaN},
      {"infinite covariate with zero weight", 0, {0, 2, kInf}, {0, 2, 1}, 4, 2, 0, kNaN},
      {"infinite covariate with zero weight, second", 0, {0, kInf}, {1, 2}, 4, 2, 0, kNaN},
      {"NaN outcome at a flagged point", 10, {0, 2}, {0, kNaN}, 4, 2, 1, 0.0},
      {"a flagged point ignores NaN outcomes", 0, {5}, {kNaN}, 1, 2, 1, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    int flag;
    double fit;
    estimate(r(), c.x0, c.x, c.y, c.h, c.kern, &flag, &fit);
    EXPECT_EQ(flag, c.flag);
    EXPECT_BITS(fit, c.fit);
  }
}

// Within a few units in the last place of the exact value.
::testing::AssertionResult Near(double actual, double exact, int ulps) {
  // One unit is the gap from exact to the next double above it; for 30/77 that is 2^-54, so four
  // units allow 2^-52. A NaN in actual makes the comparison below false and so fails.
  const double tol = ulps * (std::nextafter(exact, kInf) - exact);
  if (std::fabs(actual - exact) <= tol) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << hex(actual) << " is not within " << ulps
                                       << " ulp of " << hex(exact);
}

TEST_P(LocalLinear, WorkedExamplesNearTheirExactValues) {
  const std::vector<double> x = {0, 2}, y = {0, 2};
  int flag;
  double fit;
  // Epanechnikov, h = 4: the ridge pulls the line through both points (0 at
  // x0 = 0) up to 30/77.
  estimate(r(), 0, x, y, 4, 2, &flag, &fit);
  EXPECT_EQ(flag, 0);
  // The weights are 0.75 and 0.5625, so both weighted means are 6/7 and Sxx = Sxy = 9/7. The ridge
  // 0.3125 * 4 * 6/7 = 15/14 cuts the slope from 1 to 6/11, and 6/7 - 6/7 * 6/11 = 30/77.
  EXPECT_TRUE(Near(fit, 30.0 / 77.0, 4));
  // The global window: all weights K0 (or 0.75), ridge 999999.
  const double epan_global = 1.0 - 1.5 / (1.5 + 999999.0);
  // Equal weights put both means at 1 and make Sxx = Sxy = 2 * K0, so the fit at x0 = 0 is 1 minus
  // the slope.
  const double gauss_global = 1.0 - 2.0 * ref::kGaussK0 / (2.0 * ref::kGaussK0 + 999999.0);
  for (double h : {10000.0, kInf, 1e300}) {
    estimate(r(), 0, x, y, h, 2, &flag, &fit);
    EXPECT_TRUE(Near(fit, epan_global, 2));
    estimate(r(), 0, x, y, h, 1, &flag, &fit);
    EXPECT_TRUE(Near(fit, gauss_global, 2));
  }
  // Just below the global window the distances and the proportional ridge
  // count; a negative Gaussian h weighs as |h| but takes the ridge 999999.
  double below, at;
  estimate(r(), 0, x, y, std::nextafter(10000.0, 0.0), 1, &flag, &below);
  estimate(r(), 0, x, y, 10000.0, 1, &flag, &at);
  EXPECT_FALSE(same_bits(below, at));
  double negative, positive;
  // The weights match those for h = 3 below, so only the ridge can make the two fits differ.
  estimate(r(), 0, x, y, -3, 1, &flag, &negative);
  EXPECT_EQ(flag, 0);
  estimate(r(), 0, x, y, 3, 1, &flag, &positive);
  EXPECT_FALSE(same_bits(negative, positive));
}

TEST_P(LocalLinear, EmptySampleIsFlaggedWithoutReading) {
  for (int n : {0, -1}) {
    const double x0 = 0, h = 1;
    const int kern = 1;
    Guarded<int> flag(1);
    Guarded<double> fit(1);
    // Both samples are null, so the routine must decide from n alone, yet it still has to write
    // the flag and the fit.
    r().llri(&x0, nullptr, nullptr, &n, &h, &kern, flag.data(), fit.data());
    EXPECT_EQ(flag[0], 1);
    EXPECT_BITS(fit[0], 0.0);
  }
}

TEST_P(LocalLinear, ManyPointsEqualOnePointAtATime) {
  const std::vector<double> x = {0.5, 1.25, 2, 3.5, 4, 7}, y = {1, -2, 0.25, 3, 3, 10};
  // The points include one far from the data, one equal to an observation (4) and a NaN, so
  // flagged, ordinary and NaN results sit side by side in one call.
  const std::vector<double> x0 = {-50, 0, 1, 2.5, 4, 6.75, 9, kNaN};
  const int n0 = static_cast<int>(x0.size()), n = static_cast<int>(x.size());
  for (int kern : {1, 2}) {
    // The last bandwidth, 1e4, takes the global window, where even x0 = -50 gets a fit.
    for (double h : {0.6, 1.5, 3.0, 4.0, 1e4}) {
      Guarded<int> flag(n0);
      Guarded<double> fit(n0);
      r().llr(x0.data(), x.data(), y.data(), &n0, &n, &h, &kern, flag.data(), fit.data());
      for (std::size_t i = 0; i < x0.size(); ++i) {
        int f1;
        double v1;
        // The comparison stays within one implementation: its llr against its own llri. Results
        // must not depend on the other points in the call, to the last bit.
        estimate(r(), x0[i], x, y, h, kern, &f1, &v1);
        EXPECT_EQ(flag[i], f1);
        EXPECT_BITS(fit[i], v1);
      }
      EXPECT_TRUE(WroteExactly(flag, x0.size()));
      EXPECT_TRUE(WroteExactly(fit, x0.size()));
    }
  }
  // n0 <= 0 writes nothing.
  for (int none : {0, -1}) {
    Guarded<int> flag(0);
    Guarded<double> fit(0);
    const int kern = 1;
    const double h = 1;
    // x0 is null and the buffers have no usable slots, so a count of 0 or -1 must end the call
    // before any point is visited.
    r().llr(nullptr, x.data(), y.data(), &none, &n, &h, &kern, flag.data(), fit.data());
    EXPECT_TRUE(WroteExactly(flag, 0));
    EXPECT_TRUE(WroteExactly(fit, 0));
  }
}

// Kernel and LocalLinear alias the same fixture class, so each suite needs an instantiation under
// its own name.
RUN_ON_BOTH(LocalLinear);

}  // namespace
