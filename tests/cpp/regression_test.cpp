// Kernel weights and the local linear ridge estimate, through the shared library.
#include <cmath>
#include <vector>

#include "bits.h"
#include "vastrel.h"

namespace {

const double kK0 = 0x1.9884533d43651p-2;  // Gaussian weight at 0: 0.3989422804014327

struct KernelCase {
  const char* why;
  double u, h;
  int kern;
  double w;
};

TEST(Kernel, CaseTable) {
  const double below1 = 0x1.fffffffffffffp-1;
  const std::vector<KernelCase> cases = {
      {"Epanechnikov at the edge goes through the formula", 1, 1, 2, 0.0},
      {"edge from the left", -1, 1, 2, 0.0},
      {"just inside the edge", below1, 1, 2, 0x1.8p-53},
      {"outside the window", 1.5, 1, 2, 0.0},
      {"Epanechnikov centre", 0, 4, 0, 0.75},
      {"kernel code -3 is Epanechnikov", 2, 4, -3, 0x1.2p-1},
      {"Gaussian centre is exactly K0", 0, 1, 1, kK0},
      {"Gaussian t = 1.5", 3, 2, 1, 0x1.0940856d21e85p-3},
      {"negative h: t only enters squared", 3, -2, 1, 0x1.0940856d21e85p-3},
      {"negative h: Epanechnikov weight is 0", 0.5, -2, 2, 0.0},
      {"h = 0, u != 0: Gaussian exp(-inf)", 1, 0, 1, 0.0},
      {"h = 0, u = 0: Gaussian 0/0", 0, 0, 1, kNaN},
      {"h = 0, u = 0: Epanechnikov 0/0", 0, 0, 2, kNaN},
      {"NaN distance", kNaN, 1, 2, kNaN},
      {"NaN bandwidth", 0.5, kNaN, 1, kNaN},
      {"infinite bandwidth, zero distance", 0, kInf, 2, 0.75},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const int n = 1;
    double w[2] = {-1.0, -7.0};
    kernel_(&c.u, &n, &c.h, &c.kern, w);
    EXPECT_BITS(w[0], c.w);
    EXPECT_BITS(w[1], -7.0);  // nothing past n is written
  }
  double w = -7.0;
  const int none = 0, kern = 1;
  const double h = 1;
  kernel_(nullptr, &none, &h, &kern, &w);
  EXPECT_BITS(w, -7.0);
}

struct EstimateCase {
  const char* why;
  double x0;
  std::vector<double> x, y;
  double h;
  int kern;
  int flag;
  double fit;
};

TEST(LocalLinear, CaseTable) {
  const std::vector<double> x2 = {0, 2}, y2 = {0, 2};
  const std::vector<double> x3 = {1, 2, 3}, y3 = {1, 2, 4};
  const double below_global = 0x1.387ffffffffffp+13;  // the Real just below 10000
  const std::vector<EstimateCase> cases = {
      // 30/77 = 0x1.8ef606a63bd82p-2; two units off, from rounding xbar, Sxx and Sxy.
      {"worked example", 0, x2, y2, 4, 2, 0, 0x1.8ef606a63bd8p-2},
      {"kern 0 is Epanechnikov", 0, x2, y2, 4, 0, 0, 0x1.8ef606a63bd8p-2},
      {"kern -3 is Epanechnikov", 0, x2, y2, 4, -3, 0, 0x1.8ef606a63bd8p-2},
      // 1 - 1.5/(1.5 + 999999), every weight 0.75.
      {"h = 10000 is the global window", 0, x2, y2, 10000, 2, 0, 0x1.ffffcdab1ac41p-1},
      {"h = +inf is the global window", 0, x2, y2, kInf, 2, 0, 0x1.ffffcdab1ac41p-1},
      {"global window, Gaussian", 0, x2, y2, 10000, 1, 0, 0x1.ffffe53a38f0ep-1},
      {"just below 10000: distances and proportional ridge", 0, x2, y2, below_global, 2, 0,
       0x1.ffc11cedd9d99p-1},
      {"Gaussian weight 5e-15 is above 2^-52", 8, {0}, {2}, 1, 1, 0, 2.0},
      {"Gaussian weight 1e-18 is flagged", 9, {0}, {2}, 1, 1, 1, 0.0},
      {"every observation outside the window", 10, x2, y2, 4, 2, 1, 0.0},
      {"lone weight at x0: 0/0", 2, x3, y3, 1, 2, 0, kNaN},
      {"lone weight away from x0: its outcome", 0, x3, y3, 2, 2, 0, 1.0},
      {"negative h, Gaussian: ridge 999999", 0, x2, y2, -4, 1, 0, 0x1.e00a8edf40757p-1},
      {"negative h, Epanechnikov: no weight", 0, x2, y2, -4, 2, 1, 0.0},
      {"h = 0 without a point at x0", 1, x2, y2, 0, 1, 1, 0.0},
      {"h = 0 with a point at x0: NaN weight", 0, x2, y2, 0, 2, 0, kNaN},
      {"h = -0 with a point at x0", 0, x2, y2, -0.0, 1, 0, kNaN},
      {"NaN bandwidth", 0, x2, y2, kNaN, 2, 0, kNaN},
      {"NaN evaluation point", kNaN, x2, y2, 4, 1, 0, kNaN},
      {"NaN outcome anywhere", 0, {0, 2, 50}, {0, 2, kNaN}, 4, 2, 0, kNaN},
      {"infinite covariate with zero weight", 0, {0, 2, kInf}, {0, 2, 1}, 4, 2, 0, kNaN},
      {"NaN outcome at a flagged point", 10, {0, 2}, {0, kNaN}, 4, 2, 1, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const int n = static_cast<int>(c.x.size());
    int flag = -1;
    double fit = -1.0;
    llri_(&c.x0, c.x.data(), c.y.data(), &n, &c.h, &c.kern, &flag, &fit);
    EXPECT_EQ(flag, c.flag);
    EXPECT_BITS(fit, c.fit);
  }
}

TEST(LocalLinear, WorkedExampleIsNear30Over77) {
  const double x[] = {0, 2}, y[] = {0, 2}, x0 = 0, h = 4;
  const int n = 2, kern = 2;
  int flag;
  double fit;
  llri_(&x0, x, y, &n, &h, &kern, &flag, &fit);
  EXPECT_NEAR(fit, 30.0 / 77.0, 4 * 0x1p-54);  // a few units in the last place
}

TEST(LocalLinear, EmptySampleIsFlaggedWithoutReading) {
  for (int n : {0, -1}) {
    const double x0 = 0, h = 1;
    const int kern = 1;
    int flag = -1;
    double fit = -1.0;
    llri_(&x0, nullptr, nullptr, &n, &h, &kern, &flag, &fit);
    EXPECT_EQ(flag, 1);
    EXPECT_BITS(fit, 0.0);
  }
}

TEST(LocalLinear, ManyPointsEqualOnePointAtATime) {
  const std::vector<double> x = {0.5, 1.25, 2, 3.5, 4, 7}, y = {1, -2, 0.25, 3, 3, 10};
  const std::vector<double> x0 = {-50, 0, 1, 2.5, 4, 6.75, kNaN};
  const int n0 = static_cast<int>(x0.size()), n = static_cast<int>(x.size());
  for (int kern : {1, 2}) {
    for (double h : {0.6, 1.5, 3.0, 1e4}) {
      std::vector<int> flag(x0.size() + 1, -7);
      std::vector<double> fit(x0.size() + 1, -7.0);
      llr_(x0.data(), x.data(), y.data(), &n0, &n, &h, &kern, flag.data(), fit.data());
      for (int i = 0; i < n0; ++i) {
        int f1;
        double v1;
        llri_(&x0[i], x.data(), y.data(), &n, &h, &kern, &f1, &v1);
        EXPECT_EQ(flag[i], f1);
        EXPECT_BITS(fit[i], v1);
      }
      EXPECT_EQ(flag[n0], -7);
      EXPECT_BITS(fit[n0], -7.0);
    }
  }
  // n0 <= 0 writes nothing.
  int flag = -7;
  double fit = -7.0;
  const int none = 0, kern = 1;
  const double h = 1;
  llr_(nullptr, x.data(), y.data(), &none, &n, &h, &kern, &flag, &fit);
  EXPECT_EQ(flag, -7);
  EXPECT_BITS(fit, -7.0);
}

}  // namespace
