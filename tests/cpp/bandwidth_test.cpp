// Bandwidth selection as R calls it: the cross-validation criterion, the grid
// bracket and the Brent refinement, each case table run against the shared
// library and the literal reference.
#include <climits>
#include <cmath>
#include <vector>

#include "fixtures.h"
#include "routines.h"

namespace {

using fixtures::Guarded;
using fixtures::Rng;
using fixtures::WroteExactly;

// Two observations one apart: the leave-one-out fit is the other outcome when
// h > 1 and flagged (fit 0) when h <= 1, so CV is 4 above 1 and 2 at or below.
const std::vector<double> kX2 = {0, 1};
const std::vector<double> kY2 = {0, 2};

// The criterion at every bandwidth of h on the first n observations; exactly
// h.size() values written.
std::vector<double> cv_of(const Routines& r, const std::vector<double>& x,
                          const std::vector<double>& y, int n, const std::vector<double>& h,
                          int kern) {
  const int nh = static_cast<int>(h.size());
  Guarded<double> cv(nh);
  r.cvfct(x.data(), y.data(), &n, h.data(), &kern, &nh, cv.data());
  EXPECT_TRUE(WroteExactly(cv, h.size()));
  return std::vector<double>(cv.buf.begin(), cv.buf.begin() + nh);
}

using Cvfct = BothImplementations;

TEST_P(Cvfct, WorkedExample) {
  const auto cv = cv_of(r(), kX2, kY2, 2, {2, 1, 0.5}, 2);
  EXPECT_BITS(cv[0], 0x1p+2);  // each fit is the other outcome: (4 + 4) / 2
  EXPECT_BITS(cv[1], 0x1p+1);  // weight 0 at the window's edge: (0 + 4) / 2
  EXPECT_BITS(cv[2], 0x1p+1);
}

TEST_P(Cvfct, SampleSizes) {
  struct Case {
    const char* why;
    std::vector<double> x, y;
    int n;
    double expected;
  };
  const Case cases[] = {
      {"n = 0: +0 / 0", {5}, {3}, 0, kNaN},
      {"n = 1: empty sample, fit 0, so y1^2", {5}, {3}, 1, 0x1.2p+3},
      {"n = 1 with y1 = 0", kX2, kY2, 1, 0.0},
      {"n = -1: +0 / -1", {5}, {3}, -1, -0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    for (int kern : {1, 2}) {
      for (double v : cv_of(r(), c.x, c.y, c.n, {0.5, 2, 1e4, kNaN}, kern))
        EXPECT_BITS(v, c.expected);
    }
  }
}

TEST_P(Cvfct, NoBandwidthsWritesAndReadsNothing) {
  for (int nh : {0, -1}) {
    Guarded<double> cv(0);
    r().cvfct(nullptr, nullptr, nullptr, nullptr, nullptr, &nh, cv.data());
    EXPECT_TRUE(WroteExactly(cv, 0));
  }
}

// Ties on a grid and outcomes with noise of 5e-9 or 5e9, at ordinary widths
// and at the ends and specials of the estimate: every value equals the
// reference's criterion at that one bandwidth, wherever it sits in hvec.
TEST_P(Cvfct, EqualsTheReferenceOneBandwidthAtATime) {
  Rng rng(20240611);
  const std::vector<double> h = {0.3, 2.0, 0x1.387p+13 /* just below 1e4 */, 1e4, 0.0, -0.7,
                                 kNaN, 0.3};
  for (int trial = 0; trial < 6; ++trial) {
    const int n = 3 + trial * 5;
    std::vector<double> x(static_cast<std::size_t>(n)), y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
      x[i] = std::floor(rng.uniform() * 8.0) * 0.5;
      y[i] = std::sin(x[i]) + (rng.uniform() - 0.5) * (trial % 2 ? 5e9 : 5e-9);
    }
    for (int kern : {1, 2}) {
      SCOPED_TRACE(::testing::Message() << "n = " << n << ", kern = " << kern);
      const auto cv = cv_of(r(), x, y, n, h, kern);
      for (std::size_t j = 0; j < h.size(); ++j)
        EXPECT_BITS(cv[j], cv_of(kReference, x, y, n, {h[j]}, kern)[0]) << "h = " << hex(h[j]);
      EXPECT_BITS(cv.back(), cv.front());
    }
  }
}

RUN_ON_BOTH(Cvfct);

struct GridOut {
  Guarded<int> flag{1};
  Guarded<double> h3{3}, cv3{3};
};

GridOut grid(const Routines& r, const std::vector<double>& x, const std::vector<double>& y,
             int kern, double hmin, double hmax, int ngrid) {
  GridOut o;
  const int n = static_cast<int>(x.size());
  r.gridcv(x.data(), y.data(), &n, &kern, &hmin, &hmax, &ngrid, o.flag.data(), o.h3.data(),
           o.cv3.data());
  EXPECT_TRUE(WroteExactly(o.flag, 1));
  for (const Guarded<double>* triple : {&o.h3, &o.cv3}) EXPECT_TRUE(WroteExactly(*triple, 3));
  return o;
}

using Gridcv = BothImplementations;

TEST_P(Gridcv, CaseTable) {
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
      {"ngrid 2, increasing: the first end", kX2, kY2, 0.5, 2, 2, 1, {0x1p-1, 0x1p-1, 0x1p-1},
       {0x1p+1, 0x1p+1, 0x1p+1}},
      {"hmin = hmax: all equal, first point", kX2, kY2, 1, 1, 5, 1, {1, 1, 1}, {2, 2, 2}},
      {"NaN hmin: every value NaN, first point", kX2, kY2, kNaN, 1, 4, 1,
       {kNaN, kNaN, kNaN}, {kNaN, kNaN, kNaN}},
      {"ngrid 1: 0 * inf + hmin is NaN, criterion at NaN (y1^2 for n = 1)", {5}, {3}, 1, 2, 1,
       1, {kNaN, kNaN, kNaN}, {0x1.2p+3, 0x1.2p+3, 0x1.2p+3}},
      {"ngrid 1, n = 2: the criterion at NaN is NaN", kX2, kY2, 0.5, 2, 1, 1,
       {kNaN, kNaN, kNaN}, {kNaN, kNaN, kNaN}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    for (int kern : {2, 0}) {
      const GridOut o = grid(r(), c.x, c.y, kern, c.hmin, c.hmax, c.ngrid);
      EXPECT_EQ(o.flag.buf[0], c.flag);
      for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_BITS(o.h3.buf[k], c.h3[k]);
        EXPECT_BITS(o.cv3.buf[k], c.cv3[k]);
      }
    }
  }
}

TEST_P(Gridcv, EmptyGridSetsFlagOnly) {
  for (int ngrid : {0, -1, -3, INT_MIN}) {
    GridOut o;
    r().gridcv(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &ngrid, o.flag.data(),
               o.h3.data(), o.cv3.data());
    EXPECT_EQ(o.flag[0], 1);
    EXPECT_TRUE(WroteExactly(o.h3, 0));
    EXPECT_TRUE(WroteExactly(o.cv3, 0));
  }
}

RUN_ON_BOTH(Gridcv);

struct BrentOut {
  Guarded<int> flag{1};
  Guarded<double> hopt{1}, cvopt{1};
};

using Brentcv = BothImplementations;

TEST_P(Brentcv, ReturnsTheStartWithoutEvaluating) {
  // Null data: any evaluation would crash.
  struct Case {
    const char* why;
    double h3[3];
    int maxit;
  };
  const Case cases[] = {
      {"maxit 0", {1, 2, 4}, 0},
      {"maxit -1", {1, 2, 4}, -1},
      {"maxit -5", {1, 2, 4}, -5},
      {"maxit INT_MIN", {1, 2, 4}, INT_MIN},
      {"the triple of an end-point grid result meets the stopping rule", {3, 3, 3}, 100},
      {"the same with maxit 50", {3, 3, 3}, 50},
      {"the same below 1", {0.5, 0.5, 0.5}, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const double cv3[3] = {kNaN, 0x1.4p-3, kNaN};
    const double tol = 1e-4;
    BrentOut o;
    r().brentcv(nullptr, nullptr, nullptr, nullptr, &tol, &c.maxit, c.h3, cv3, o.flag.data(),
                o.hopt.data(), o.cvopt.data());
    EXPECT_EQ(o.flag[0], 0);
    EXPECT_BITS(o.hopt[0], c.h3[1]);
    EXPECT_BITS(o.cvopt[0], 0x1.4p-3);  // taken as given, not the criterion there
    EXPECT_TRUE(WroteExactly(o.hopt, 1));
    EXPECT_TRUE(WroteExactly(o.cvopt, 1));
  }
}

// gridcv, then brentcv from its triple: the result lies in the bracket and
// its value is the criterion at it, bit for bit.
TEST_P(Brentcv, RefinesTheGridBracket) {
  Rng rng(7);
  const int n = 40;
  std::vector<double> x(static_cast<std::size_t>(n)), y(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    x[i] = static_cast<double>(i) * 0.25;
    y[i] = std::sin(x[i]) + (rng.uniform() - 0.5) * 0.6;
  }
  for (int kern : {1, 2}) {
    SCOPED_TRACE(kern);
    const GridOut g = grid(r(), x, y, kern, 0.2, 4, 20);
    ASSERT_EQ(g.flag.buf[0], 0);
    const double tol = 1e-5;
    const int maxit = 60;
    BrentOut o;
    r().brentcv(x.data(), y.data(), &n, &kern, &tol, &maxit, g.h3.buf.data(), g.cv3.buf.data(),
                o.flag.data(), o.hopt.data(), o.cvopt.data());
    EXPECT_EQ(o.flag[0], 0);
    EXPECT_LE(g.h3.buf[0], o.hopt[0]);
    EXPECT_LE(o.hopt[0], g.h3.buf[2]);
    EXPECT_LE(o.cvopt[0], g.cv3.buf[1]);
    EXPECT_BITS(cv_of(r(), x, y, n, {o.hopt[0]}, kern)[0], o.cvopt[0]);
  }
}

RUN_ON_BOTH(Brentcv);

using Shift3 = BothImplementations;

TEST_P(Shift3, ShiftsInOrder) {
  double s[4] = {1, 2, 3, 4};
  r().shift3(&s[0], &s[1], &s[2], &s[3]);
  EXPECT_BITS(s[0], 2.0);
  EXPECT_BITS(s[1], 3.0);
  EXPECT_BITS(s[2], 4.0);
  EXPECT_BITS(s[3], 4.0);
}

RUN_ON_BOTH(Shift3);

}  // namespace
