// The grid bracket and the Brent search driven by synthetic criteria, with
// every trial point recorded.
#include <cmath>
#include <random>
#include <vector>

#include "bandwidth.h"
#include "bits.h"
#include "vastrel.h"

namespace {

constexpr double kGuard = -0x1.5p+7;

// ---- Grid bracket ----

// Hands out fixed values and records the grid it was given.
struct TableCriterion {
  std::vector<double> values;
  std::vector<double> grid;
  int calls = 0;

  static void eval(const double* h, int nh, double* cv, void* ctx) {
    auto* t = static_cast<TableCriterion*>(ctx);
    ++t->calls;
    t->grid.assign(h, h + nh);
    for (int j = 0; j < nh; ++j) cv[j] = t->values[static_cast<std::size_t>(j)];
  }
};

struct GridOut {
  int flag = -1;
  double h3[3] = {kGuard, kGuard, kGuard};
  double cv3[3] = {kGuard, kGuard, kGuard};
};

GridOut run_grid(double hmin, double hmax, TableCriterion& c, bool with_work = true) {
  const int ngrid = static_cast<int>(c.values.size());
  std::vector<double> work(2 * c.values.size() + 1);
  GridOut o;
  vastrel::grid_bracket(hmin, hmax, ngrid, TableCriterion::eval, &c,
                        with_work ? work.data() : nullptr, &o.flag, o.h3, o.cv3);
  return o;
}

TEST(GridBracket, FirstMinimumCases) {
  struct Case {
    const char* why;
    std::vector<double> values;
    int jmin, flag;
  };
  const std::vector<Case> cases = {
      {"tie 2,2 inside: the lower one, interior", {5, 2, 2, 7}, 2, 0},
      {"tie at the start", {2, 2, 3}, 1, 1},
      {"every value NaN", {kNaN, kNaN, kNaN}, 1, 1},
      {"leading NaN never wins; its neighbour still brackets", {kNaN, 1, 3, 4}, 2, 0},
      {"decreasing to the end", {4, 3, 2, 1}, 4, 1},
      {"-0 after +0 is no improvement", {1, 0.0, -0.0}, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    TableCriterion crit{c.values, {}, 0};
    const GridOut o = run_grid(1, 4, crit);
    ASSERT_EQ(crit.calls, 1);  // the whole grid in one evaluation
    ASSERT_EQ(crit.grid.size(), c.values.size());
    EXPECT_EQ(o.flag, c.flag);
    const int ngrid = static_cast<int>(c.values.size());
    for (int k = 0; k < 3; ++k) {
      const int j = c.flag ? c.jmin : c.jmin - 1 + k;  // 1-based
      ASSERT_TRUE(j >= 1 && j <= ngrid);
      EXPECT_BITS(o.h3[k], crit.grid[static_cast<std::size_t>(j - 1)]);
      EXPECT_BITS(o.cv3[k], c.values[static_cast<std::size_t>(j - 1)]);
    }
  }
}

TEST(GridBracket, PointsFromTheirIndex) {
  // spacing = 0.9 / 9 = 0.1 exactly as rounded; (j - 1) * spacing + hmin is
  // rounded twice, so the third point is the Real just above 0.3.
  TableCriterion crit{std::vector<double>(10, 1.0), {}, 0};
  run_grid(0.1, 1, crit);
  const double expected[10] = {0x1.999999999999ap-4, 0x1.999999999999ap-3, 0x1.3333333333334p-2,
                               0x1.999999999999ap-2, 0x1p-1,               0x1.3333333333333p-1,
                               0x1.6666666666667p-1, 0x1.999999999999ap-1, 0x1.ccccccccccccdp-1,
                               0x1p+0};
  ASSERT_EQ(crit.grid.size(), 10u);
  for (int j = 0; j < 10; ++j) EXPECT_BITS(crit.grid[static_cast<std::size_t>(j)], expected[j]);
}

TEST(GridBracket, EmptyGridAndNoScratch) {
  for (int ngrid : {0, -1}) {
    TableCriterion crit{{}, {}, 0};
    GridOut o;
    vastrel::grid_bracket(1, 2, ngrid, TableCriterion::eval, &crit, nullptr, &o.flag, o.h3,
                          o.cv3);
    EXPECT_EQ(o.flag, 1);
    EXPECT_EQ(crit.calls, 0);
    for (int k = 0; k < 3; ++k) {
      EXPECT_BITS(o.h3[k], kGuard);
      EXPECT_BITS(o.cv3[k], kGuard);
    }
  }
  // Scratch that could not be obtained: flagged, NaN results, nothing evaluated.
  TableCriterion crit{{5, 2, 7}, {}, 0};
  const GridOut o = run_grid(1, 3, crit, false);
  EXPECT_EQ(o.flag, 1);
  EXPECT_EQ(crit.calls, 0);
  for (int k = 0; k < 3; ++k) {
    EXPECT_BITS(o.h3[k], kNaN);
    EXPECT_BITS(o.cv3[k], kNaN);
  }
}

// ---- Brent search ----

constexpr double kGoldenStep2 = 0x1.61c886p+1;  // 2 + (0.381966 as float) * 2, exact

// f(h), evaluated one bandwidth at a time, every call recorded.
struct Recorder {
  double (*f)(double h, const void* p) = nullptr;
  const void* params = nullptr;
  std::vector<vastrel::BrentTrial> trials;
  int calls = 0;

  static void eval(const double* h, int nh, double* cv, void* ctx) {
    auto* r = static_cast<Recorder*>(ctx);
    EXPECT_EQ(nh, 1);
    ++r->calls;
    cv[0] = r->f(h[0], r->params);
  }
  static void trace(const vastrel::BrentTrial& t, void* ctx) {
    static_cast<Recorder*>(ctx)->trials.push_back(t);
  }
};

double parabola(double h, const void*) {  // minimum 1 at 2.5
  const double t = h - 2.5;
  return t * t + 1.0;
}
double quartic(double h, const void*) {  // minimum near 2.2, not a parabola
  const double t = h - 2.7;
  return ((t * t) * (t * t)) + t * 0.5;
}
double always_nan(double, const void*) { return kNaN; }
double below_start(double, const void*) { return -0x1p+0; }

struct BrentOut {
  int flag = -1;
  double hopt = kGuard, cvopt = kGuard;
};

BrentOut run_brent(Recorder& r, const double (&h3)[3], double cv2, double tol, int maxit) {
  const double cv3[3] = {kGuard, cv2, kGuard};  // only the middle value may be read
  BrentOut o;
  vastrel::brent_search(h3, cv3, tol, maxit, Recorder::eval, &r, &o.flag, &o.hopt, &o.cvopt,
                        Recorder::trace, &r);
  return o;
}

TEST(BrentSearch, StartReturnedWithoutEvaluation) {
  struct Case {
    const char* why;
    double h3[3];
    int maxit;
  };
  const Case cases[] = {
      {"maxit 0", {1, 2, 4}, 0},
      {"maxit < 0", {1, 2, 4}, -1},
      {"degenerate triple: hi - lo = 0, hm = hx", {3, 3, 3}, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Recorder r{parabola, nullptr, {}, 0};
    const BrentOut o = run_brent(r, c.h3, 0x1.8p+3, 1e-4, c.maxit);
    EXPECT_EQ(r.calls, 0);
    EXPECT_EQ(o.flag, 0);
    EXPECT_BITS(o.hopt, c.h3[1]);
    EXPECT_BITS(o.cvopt, 0x1.8p+3);  // taken as given, not the criterion there
  }
}

TEST(BrentSearch, FirstTrialIsGoldenTowardsTheLargerPart) {
  Recorder r{parabola, nullptr, {}, 0};
  run_brent(r, {1, 2, 4}, parabola(2, nullptr), 1e-4, 100);
  ASSERT_FALSE(r.trials.empty());
  EXPECT_FALSE(r.trials[0].parabolic);
  EXPECT_BITS(r.trials[0].hu, kGoldenStep2);
}

TEST(BrentSearch, IterationLimitReportsTheStart) {
  // The one trial point improves on the start, but the limit ends the search
  // before the stopping rule could accept it.
  Recorder r{below_start, nullptr, {}, 0};
  const BrentOut o = run_brent(r, {1, 2, 4}, 0x1p+0, 1e-4, 1);
  EXPECT_EQ(r.calls, 1);
  EXPECT_EQ(o.flag, 1);
  EXPECT_BITS(o.hopt, 0x1p+1);
  EXPECT_BITS(o.cvopt, 0x1p+0);
}

TEST(BrentSearch, NaNIsNeverAnImprovement) {
  Recorder r{always_nan, nullptr, {}, 0};
  const BrentOut o = run_brent(r, {1, 2, 4}, 0x1p+0, 1e-4, 30);
  ASSERT_FALSE(r.trials.empty());
  EXPECT_BITS(r.trials[0].hu, kGoldenStep2);
  EXPECT_BITS(r.trials[0].lo, 0x1p+0);
  EXPECT_BITS(r.trials[0].hi, kGoldenStep2);  // the trial point becomes the upper end
  // Whether it stops or runs out, the best point is still the start.
  EXPECT_BITS(o.hopt, 0x1p+1);
  EXPECT_BITS(o.cvopt, 0x1p+0);
}

// Full traces from (1, 2, 4), tol 1e-4: every trial point, its value, the
// kind of step and the bracket after the update.
struct TraceRow {
  int iter;
  bool parabolic;
  double hu, fu, lo, hi;
};

void expect_trace(const Recorder& r, const std::vector<TraceRow>& rows) {
  ASSERT_EQ(r.trials.size(), rows.size());
  for (std::size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE(::testing::Message() << "iteration " << rows[k].iter);
    const vastrel::BrentTrial& t = r.trials[k];
    EXPECT_EQ(t.iter, rows[k].iter);
    EXPECT_EQ(t.parabolic, rows[k].parabolic);
    EXPECT_BITS(t.hu, rows[k].hu);
    EXPECT_BITS(t.fu, rows[k].fu);
    EXPECT_BITS(t.lo, rows[k].lo);
    EXPECT_BITS(t.hi, rows[k].hi);
  }
}

TEST(BrentSearch, TraceOnAParabola) {
  // The first parabola lands on the minimum; later ones are pushed off hx by
  // tol1, and near the bracket's end clamped to tol1 towards the midpoint.
  Recorder r{parabola, nullptr, {}, 0};
  const BrentOut o = run_brent(r, {1, 2, 4}, parabola(2, nullptr), 1e-4, 100);
  expect_trace(r, {
      {1, false, 0x1.61c8860000000p+1, 0x1.11d53e7698900p+0, 0x1p+1, 0x1p+2},
      {2, false, 0x1.9e37796259dc0p+1, 0x1.8ab324a66f393p+0, 0x1p+1, 0x1.9e37796259dc0p+1},
      {3, true, 0x1.4p+1, 0x1p+0, 0x1p+1, 0x1.61c8860000000p+1},
      {4, false, 0x1.278dde8000000p+1, 0x1.095664a769890p+0, 0x1.278dde8000000p+1,
       0x1.61c8860000000p+1},
      {5, true, 0x1.3ff7ced916873p+1, 0x1.0000010c6f7a1p+0, 0x1.3ff7ced916873p+1,
       0x1.61c8860000000p+1},
      {6, false, 0x1.4ce7711da6240p+1, 0x1.029a0f6074419p+0, 0x1.3ff7ced916873p+1,
       0x1.4ce7711da6240p+1},
      {7, true, 0x1.40083126e978dp+1, 0x1.0000010c6f7a1p+0, 0x1.3ff7ced916873p+1,
       0x1.40083126e978dp+1},
  });
  EXPECT_EQ(o.flag, 0);
  EXPECT_BITS(o.hopt, 0x1.4p+1);
  EXPECT_BITS(o.cvopt, 0x1p+0);
}

TEST(BrentSearch, TraceOnAQuartic) {
  Recorder r{quartic, nullptr, {}, 0};
  const BrentOut o = run_brent(r, {1, 2, 4}, quartic(2, nullptr), 0.05, 100);
  expect_trace(r, {
      {1, false, 0x1.61c8860000000p+1, 0x1.060095c6198efp-5, 0x1p+0, 0x1.61c8860000000p+1},
      {2, false, 0x1.9e377a0000000p+0, 0x1.a8ac47c156e10p-1, 0x1.9e377a0000000p+0,
       0x1.61c8860000000p+1},
      {3, true, 0x1.2bbdef311bffdp+1, -0x1.4d1fb9a6004c2p-3, 0x1p+1, 0x1.61c8860000000p+1},
      {4, false, 0x1.406246e4dcf65p+1, -0x1.8d49d78b57e93p-4, 0x1p+1, 0x1.406246e4dcf65p+1},
      {5, true, 0x1.1cc13cd50dccap+1, -0x1.7e31c371d1be4p-3, 0x1p+1, 0x1.2bbdef311bffdp+1},
      {6, false, 0x1.0e846030cd1c0p+1, -0x1.6631fdb50b7fap-3, 0x1.0e846030cd1c0p+1,
       0x1.2bbdef311bffdp+1},
  });
  EXPECT_EQ(o.flag, 0);
  EXPECT_BITS(o.hopt, 0x1.1cc13cd50dccap+1);
  EXPECT_BITS(o.cvopt, -0x1.7e31c371d1be4p-3);
}

// A smooth criterion with a few wiggles: a*sin(b*h + c) + d*(h - e)^2.
struct Smooth {
  double a, b, c, d, e;
};
double smooth(double h, const void* p) {
  const Smooth& s = *static_cast<const Smooth*>(p);
  const double t = h - s.e;
  return s.a * std::sin(s.b * h + s.c) + s.d * (t * t);
}

TEST(BrentSearch, NeverTwoParabolicStepsInARow) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  int parabolic_steps = 0;
  for (int trial = 0; trial < 40; ++trial) {
    const Smooth s{u(rng) * 0.5, 1 + u(rng) * 4, u(rng) * 6, 0.2 + u(rng), 1 + u(rng) * 3};
    Recorder r{trial == 0 ? parabola : smooth, &s, {}, 0};
    const double lo = u(rng) * 2, hi = lo + 0.5 + u(rng) * 4;
    const double mid = lo + (hi - lo) * (0.1 + 0.8 * u(rng));
    const double tol = trial % 3 == 0 ? 0.0 : std::pow(10.0, -1 - 7 * u(rng));
    const double f0 = r.f(mid, r.params);
    const int maxit = 100;
    const BrentOut o = run_brent(r, {lo, mid, hi}, f0, tol, maxit);
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    ASSERT_EQ(r.calls, static_cast<int>(r.trials.size()));
    ASSERT_LE(r.calls, maxit);
    for (std::size_t k = 0; k < r.trials.size(); ++k) {
      parabolic_steps += r.trials[k].parabolic;
      if (k > 0) {
        EXPECT_FALSE(r.trials[k].parabolic && r.trials[k - 1].parabolic);
      }
    }
    if (o.flag == 0) {  // the reported value belongs to the reported point
      EXPECT_LE(o.cvopt, f0);
      EXPECT_BITS(o.cvopt, r.f(o.hopt, r.params));
    }
  }
  EXPECT_GT(parabolic_steps, 0);  // the property was exercised
}

TEST(Shift3, ShiftsInOrder) {
  double s[4] = {1, 2, 3, 4};
  shift3_(&s[0], &s[1], &s[2], &s[3]);
  EXPECT_BITS(s[0], 2.0);
  EXPECT_BITS(s[1], 3.0);
  EXPECT_BITS(s[2], 4.0);
  EXPECT_BITS(s[3], 4.0);
}

}  // namespace
