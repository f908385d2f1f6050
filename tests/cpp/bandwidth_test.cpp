// Bandwidth selection through the shared library: the cross-validation
// criterion, the grid bracket and the Brent refinement as R calls them.
#include <cmath>
#include <random>
#include <vector>

#include "bits.h"
#include "vastrel.h"

namespace {

constexpr double kGuard = -0x1.5p+7;  // a value no routine writes here

// Two observations one apart: the leave-one-out fit is the other outcome when
// h > 1 and flagged (fit 0) when h <= 1, so CV is 4 above 1 and 2 at or below.
const std::vector<double> kX2 = {0, 1};
const std::vector<double> kY2 = {0, 2};

std::vector<double> cv_of(const std::vector<double>& x, const std::vector<double>& y, int n,
                          const std::vector<double>& h, int kern) {
  std::vector<double> cv(h.size(), kGuard);
  const int nh = static_cast<int>(h.size());
  cvfct_(x.data(), y.data(), &n, h.data(), &kern, &nh, cv.data());
  return cv;
}

TEST(Cvfct, WorkedExample) {
  const auto cv = cv_of(kX2, kY2, 2, {2, 1, 0.5}, 2);
  EXPECT_BITS(cv[0], 0x1p+2);  // each fit is the other outcome: (4 + 4) / 2
  EXPECT_BITS(cv[1], 0x1p+1);  // weight 0 at the window's edge: (0 + 4) / 2
  EXPECT_BITS(cv[2], 0x1p+1);
}

TEST(Cvfct, SampleSizes) {
  struct Case {
    const char* why;
    int n;
    double expected;
  };
  const Case cases[] = {
      {"n = 0: +0 / 0", 0, kNaN},
      {"n = 1: empty sample, fit 0, so y1^2", 1, 0x1.2p+3},
      {"n = -1: +0 / -1", -1, -0.0},
  };
  const std::vector<double> x = {5}, y = {3};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    for (int kern : {1, 2}) {
      const auto cv = cv_of(x, y, c.n, {0.5, 1e4, kNaN}, kern);
      for (double v : cv) EXPECT_BITS(v, c.expected);
    }
  }
}

TEST(Cvfct, NoBandwidthsWritesAndReadsNothing) {
  for (int nh : {0, -1}) {
    double cv[2] = {kGuard, kGuard};
    cvfct_(nullptr, nullptr, nullptr, nullptr, nullptr, &nh, cv);
    EXPECT_BITS(cv[0], kGuard);
    EXPECT_BITS(cv[1], kGuard);
  }
}

// The literal definition: copy the sample without observation i, call llri_
// on it, add the squares in order.
double cv_reference(const std::vector<double>& x, const std::vector<double>& y, double h,
                    int kern) {
  const int n = static_cast<int>(x.size());
  double cv = 0.0;
  for (int i = 0; i < n; ++i) {
    std::vector<double> xs, ys;
    for (int j = 0; j < n; ++j)
      if (j != i) {
        xs.push_back(x[j]);
        ys.push_back(y[j]);
      }
    const int m = n - 1;
    int flag = -1;
    double fit = kGuard;
    llri_(&x[i], xs.data(), ys.data(), &m, &h, &kern, &flag, &fit);
    const double r = y[i] - fit;
    cv = r * r + cv;
  }
  return cv / static_cast<double>(n);
}

TEST(Cvfct, MatchesCopiedSamples) {
  std::mt19937 rng(20240611);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Ends and specials of the estimate as well as ordinary widths; equal
  // bandwidths must give equal values wherever they sit in hvec.
  const std::vector<double> h = {0.3, 2.0, 0x1.387p+13 /* just below 1e4 */, 1e4, 0.0, -0.7,
                                 kNaN, 0.3};
  for (int trial = 0; trial < 6; ++trial) {
    const int n = 3 + trial * 5;
    std::vector<double> x(n), y(n);
    for (int i = 0; i < n; ++i) {
      x[i] = std::floor(unit(rng) * 8.0) * 0.5;  // ties on a grid
      y[i] = std::sin(x[i]) + (unit(rng) - 0.5) * (trial % 2 ? 5e9 : 5e-9);
    }
    for (int kern : {1, 2}) {
      SCOPED_TRACE(::testing::Message() << "n = " << n << ", kern = " << kern);
      const auto cv = cv_of(x, y, n, h, kern);
      for (std::size_t j = 0; j < h.size(); ++j)
        EXPECT_BITS(cv[j], cv_reference(x, y, h[j], kern)) << "h = " << hex(h[j]);
      EXPECT_BITS(cv.back(), cv.front());
    }
  }
}

struct GridOut {
  int flag = -1;
  double h3[3] = {kGuard, kGuard, kGuard};
  double cv3[3] = {kGuard, kGuard, kGuard};
};

GridOut grid(const std::vector<double>& x, const std::vector<double>& y, int kern, double hmin,
             double hmax, int ngrid) {
  GridOut o;
  const int n = static_cast<int>(x.size());
  gridcv_(x.data(), y.data(), &n, &kern, &hmin, &hmax, &ngrid, &o.flag, o.h3, o.cv3);
  return o;
}

TEST(Gridcv, CaseTable) {
  struct Case {
    const char* why;
    std::vector<double> x, y;
    double hmin, hmax;
    int ngrid;
    int flag;
    double h3[3], cv3[3];
  };
  const std::vector<Case> cases = {
      {"decreasing grid 2,1.5,1,0.5 -> 4,4,2,2: tie goes to the lower position, interior",
       kX2, kY2, 2, 0.5, 4, 0, {0x1.8p+0, 0x1p+0, 0x1p-1}, {0x1p+2, 0x1p+1, 0x1p+1}},
      {"increasing grid -> 2,2,4,4: first point", kX2, kY2, 0.5, 2, 4, 1,
       {0x1p-1, 0x1p-1, 0x1p-1}, {0x1p+1, 0x1p+1, 0x1p+1}},
      {"grid 2,1.25,0.5 -> 4,4,2: last point", kX2, kY2, 2, 0.5, 3, 1,
       {0x1p-1, 0x1p-1, 0x1p-1}, {0x1p+1, 0x1p+1, 0x1p+1}},
      {"ngrid 2: always an end", kX2, kY2, 2, 0.5, 2, 1, {0x1p-1, 0x1p-1, 0x1p-1},
       {0x1p+1, 0x1p+1, 0x1p+1}},
      {"hmin = hmax: all equal, first point", kX2, kY2, 1, 1, 5, 1, {1, 1, 1}, {2, 2, 2}},
      {"NaN hmin: every value NaN, first point", kX2, kY2, kNaN, 1, 4, 1,
       {kNaN, kNaN, kNaN}, {kNaN, kNaN, kNaN}},
      {"ngrid 1: 0 * inf + hmin is NaN, criterion at NaN (y1^2 for n = 1)", {5}, {3}, 1, 2, 1,
       1, {kNaN, kNaN, kNaN}, {0x1.2p+3, 0x1.2p+3, 0x1.2p+3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    for (int kern : {2, 0}) {
      const GridOut o = grid(c.x, c.y, kern, c.hmin, c.hmax, c.ngrid);
      EXPECT_EQ(o.flag, c.flag);
      for (int k = 0; k < 3; ++k) {
        EXPECT_BITS(o.h3[k], c.h3[k]);
        EXPECT_BITS(o.cv3[k], c.cv3[k]);
      }
    }
  }
}

TEST(Gridcv, EmptyGridSetsFlagOnly) {
  for (int ngrid : {0, -3}) {
    GridOut o;
    gridcv_(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &ngrid, &o.flag, o.h3, o.cv3);
    EXPECT_EQ(o.flag, 1);
    for (int k = 0; k < 3; ++k) {
      EXPECT_BITS(o.h3[k], kGuard);
      EXPECT_BITS(o.cv3[k], kGuard);
    }
  }
}

struct BrentOut {
  int flag = -1;
  double hopt = kGuard, cvopt = kGuard;
};

TEST(Brentcv, ReturnsTheStartWithoutEvaluating) {
  // Null data: any evaluation would crash.
  struct Case {
    const char* why;
    double h3[3];
    int maxit;
  };
  const Case cases[] = {
      {"maxit 0", {1, 2, 4}, 0},
      {"maxit < 0", {1, 2, 4}, -5},
      {"the triple of an end-point grid result meets the stopping rule", {3, 3, 3}, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const double cv3[3] = {kNaN, 0x1.4p-3, kNaN};
    const double tol = 1e-4;
    BrentOut o;
    brentcv_(nullptr, nullptr, nullptr, nullptr, &tol, &c.maxit, c.h3, cv3, &o.flag, &o.hopt,
             &o.cvopt);
    EXPECT_EQ(o.flag, 0);
    EXPECT_BITS(o.hopt, c.h3[1]);
    EXPECT_BITS(o.cvopt, 0x1.4p-3);
  }
}

// gridcv_, then brentcv_ from its triple: the result lies in the bracket and
// its value is the criterion at it, bit for bit.
TEST(Brentcv, RefinesTheGridBracket) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const int n = 40;
  std::vector<double> x(n), y(n);
  for (int i = 0; i < n; ++i) {
    x[i] = i * 0.25;
    y[i] = std::sin(x[i]) + (unit(rng) - 0.5) * 0.6;
  }
  for (int kern : {1, 2}) {
    SCOPED_TRACE(kern);
    const GridOut g = grid(x, y, kern, 0.2, 4, 20);
    ASSERT_EQ(g.flag, 0);
    const double tol = 1e-5;
    const int maxit = 60;
    BrentOut o;
    brentcv_(x.data(), y.data(), &n, &kern, &tol, &maxit, g.h3, g.cv3, &o.flag, &o.hopt,
             &o.cvopt);
    EXPECT_EQ(o.flag, 0);
    EXPECT_LE(g.h3[0], o.hopt);
    EXPECT_LE(o.hopt, g.h3[2]);
    EXPECT_LE(o.cvopt, g.cv3[1]);
    EXPECT_BITS(cv_of(x, y, n, {o.hopt}, kern)[0], o.cvopt);
  }
}

}  // namespace
