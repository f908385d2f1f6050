// The grid bracket and the Brent search driven by synthetic criteria, with
// every trial point recorded; each table run against the library's searches
// and the reference's.
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "bandwidth.h"
#include "fixtures.h"
#include "reference.h"

namespace {

using fixtures::Guarded;
using fixtures::Rng;
using fixtures::WroteExactly;

// A criterion over a whole grid: cv[j] for h[j], j < nh.
using GridCriterion = std::function<void(const double* h, int nh, double* cv)>;

// One iteration of the Brent search, as both searches report it.
struct Trial {
  int iter;
  bool parabolic;
  double hu, fu, lo, hi;
};

// The two searches behind one interface.
struct Searches {
  const char* name;
  void (*grid_bracket)(double hmin, double hmax, int ngrid, const GridCriterion& cv, int* flag,
                       double* h3, double* cv3);
  void (*brent)(const ref::Criterion& cv, const double* h3, const double* cv3, double tol,
                int maxit, int* flag, double* hopt, double* cvopt, std::vector<Trial>* trace);
};

void library_grid(double hmin, double hmax, int ngrid, const GridCriterion& cv, int* flag,
                  double* h3, double* cv3) {
  std::vector<double> work(2 * fixtures::extent(ngrid));
  const auto eval = [](const double* h, int nh, double* out, void* ctx) {
    (*static_cast<const GridCriterion*>(ctx))(h, nh, out);
  };
  vastrel::grid_bracket(hmin, hmax, ngrid, eval, const_cast<GridCriterion*>(&cv), work.data(),
                        flag, h3, cv3);
}

void reference_grid(double hmin, double hmax, int ngrid, const GridCriterion& cv, int* flag,
                    double* h3, double* cv3) {
  const std::vector<double> hgrid = ref::bandwidth_grid(hmin, hmax, ngrid);
  std::vector<double> cvgrid(hgrid.size());
  if (ngrid >= 1) cv(hgrid.data(), ngrid, cvgrid.data());
  ref::grid_bracket(hgrid.data(), cvgrid.data(), ngrid, flag, h3, cv3);
}

void library_brent(const ref::Criterion& cv, const double* h3, const double* cv3, double tol,
                   int maxit, int* flag, double* hopt, double* cvopt, std::vector<Trial>* trace) {
  const auto eval = [](const double* h, int nh, double* out, void* ctx) {
    EXPECT_EQ(nh, 1);
    out[0] = (*static_cast<const ref::Criterion*>(ctx))(h[0]);
  };
  const auto record = [](const vastrel::BrentTrial& t, void* ctx) {
    static_cast<std::vector<Trial>*>(ctx)->push_back({t.iter, t.parabolic, t.hu, t.fu, t.lo, t.hi});
  };
  vastrel::brent_search(h3, cv3, tol, maxit, eval, const_cast<ref::Criterion*>(&cv), flag, hopt,
                        cvopt, record, trace);
}

void reference_brent(const ref::Criterion& cv, const double* h3, const double* cv3, double tol,
                     int maxit, int* flag, double* hopt, double* cvopt, std::vector<Trial>* trace) {
  std::vector<ref::BrentTrial> trials;
  ref::brent(cv, tol, maxit, h3, cv3, flag, hopt, cvopt, &trials);
  for (const auto& t : trials) trace->push_back({t.iter, t.parabolic, t.hu, t.fu, t.lo, t.hi});
}

const Searches kLibrarySearches = {"Library", library_grid, library_brent};
const Searches kReferenceSearches = {"Reference", reference_grid, reference_brent};

class BothSearches : public ::testing::TestWithParam<const Searches*> {
 protected:
  const Searches& s() const { return *GetParam(); }
};

void PrintTo(const Searches* s, std::ostream* os) { *os << s->name; }

std::string SearchesName(const ::testing::TestParamInfo<const Searches*>& param) {
  return param.param->name;
}

#define RUN_ON_BOTH_SEARCHES(Suite)                                                           \
  INSTANTIATE_TEST_SUITE_P(Both, Suite,                                                       \
                           ::testing::Values(&kLibrarySearches, &kReferenceSearches), \
                           SearchesName)

// ---- Grid bracket ----

// Hands out fixed values and records the grid it was given.
struct TableCriterion {
  std::vector<double> values;
  std::vector<double> grid;
  int calls = 0;

  GridCriterion criterion() {
    return [this](const double* h, int nh, double* cv) {
      ++calls;
      grid.assign(h, h + nh);
      for (std::size_t j = 0; j < grid.size(); ++j) cv[j] = values[j];
    };
  }
};

struct GridOut {
  Guarded<int> flag{1};
  Guarded<double> h3{3}, cv3{3};
};

GridOut run_grid(const Searches& s, double hmin, double hmax, TableCriterion& c) {
  GridOut o;
  s.grid_bracket(hmin, hmax, static_cast<int>(c.values.size()), c.criterion(), o.flag.data(),
                 o.h3.data(), o.cv3.data());
  return o;
}

using GridBracket = BothSearches;

TEST_P(GridBracket, FirstMinimumCases) {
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
      {"two points are both ends", {2, 1}, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    TableCriterion crit{c.values, {}, 0};
    GridOut o = run_grid(s(), 1, 4, crit);
    ASSERT_EQ(crit.calls, 1);  // the whole grid in one evaluation
    ASSERT_EQ(crit.grid.size(), c.values.size());
    EXPECT_EQ(o.flag[0], c.flag);
    const int ngrid = static_cast<int>(c.values.size());
    for (std::size_t k = 0; k < 3; ++k) {
      const int j = c.flag ? c.jmin : c.jmin - 1 + static_cast<int>(k);  // 1-based
      ASSERT_TRUE(j >= 1 && j <= ngrid);
      EXPECT_BITS(o.h3[k], crit.grid[static_cast<std::size_t>(j - 1)]);
      EXPECT_BITS(o.cv3[k], c.values[static_cast<std::size_t>(j - 1)]);
    }
    EXPECT_TRUE(WroteExactly(o.h3, 3));
    EXPECT_TRUE(WroteExactly(o.cv3, 3));
  }
}

TEST_P(GridBracket, PointsFromTheirIndex) {
  // spacing = 0.9 / 9 = 0.1 exactly as rounded; (j - 1) * spacing + hmin is
  // rounded twice, so the third point is the Real just above 0.3, not the
  // nearest, and the last is computed, not copied from hmax.
  TableCriterion crit{std::vector<double>(10, 1.0), {}, 0};
  run_grid(s(), 0.1, 1, crit);
  const double expected[10] = {0x1.999999999999ap-4, 0x1.999999999999ap-3, 0x1.3333333333334p-2,
                               0x1.999999999999ap-2, 0x1p-1,               0x1.3333333333333p-1,
                               0x1.6666666666667p-1, 0x1.999999999999ap-1, 0x1.ccccccccccccdp-1,
                               0x1p+0};
  ASSERT_EQ(crit.grid.size(), 10u);
  for (std::size_t j = 0; j < 10; ++j) EXPECT_BITS(crit.grid[j], expected[j]);
  EXPECT_BITS(crit.grid[2], std::nextafter(0.3, 1.0));
  // One point: the spacing divides by 0, and 0 * inf + hmin is NaN.
  TableCriterion single{{1.0}, {}, 0};
  run_grid(s(), 1, 2, single);
  ASSERT_EQ(single.grid.size(), 1u);
  EXPECT_BITS(single.grid[0], kNaN);
}

TEST_P(GridBracket, EmptyGridIsNeverEvaluated) {
  for (int ngrid : {0, -1}) {
    TableCriterion crit{{}, {}, 0};
    GridOut o;
    s().grid_bracket(1, 2, ngrid, crit.criterion(), o.flag.data(), o.h3.data(), o.cv3.data());
    EXPECT_EQ(o.flag[0], 1);
    EXPECT_EQ(crit.calls, 0);
    EXPECT_TRUE(WroteExactly(o.h3, 0));
    EXPECT_TRUE(WroteExactly(o.cv3, 0));
  }
}

RUN_ON_BOTH_SEARCHES(GridBracket);

// Scratch that could not be obtained (the library only): flagged, NaN
// results, nothing evaluated.
TEST(GridBracketLibrary, NoScratch) {
  TableCriterion crit{{5, 2, 7}, {}, 0};
  const GridCriterion cv = crit.criterion();
  GridOut o;
  const auto eval = [](const double* h, int nh, double* out, void* ctx) {
    (*static_cast<const GridCriterion*>(ctx))(h, nh, out);
  };
  vastrel::grid_bracket(1, 3, 3, eval, const_cast<GridCriterion*>(&cv), nullptr, o.flag.data(),
                        o.h3.data(), o.cv3.data());
  EXPECT_EQ(o.flag[0], 1);
  EXPECT_EQ(crit.calls, 0);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_BITS(o.h3[k], kNaN);
    EXPECT_BITS(o.cv3[k], kNaN);
  }
}

// ---- Brent search ----

constexpr double kGoldenStep2 = 0x1.61c886p+1;  // 2 + (0.381966 as float) * 2, exact

// f(h), evaluated one bandwidth at a time, every call counted and every
// iteration recorded.
struct Recorder {
  std::function<double(double)> f;
  std::vector<Trial> trials;
  int calls = 0;
};

double parabola(double h) {  // minimum 1 at 2.5
  const double t = h - 2.5;
  return t * t + 1.0;
}
double quartic(double h) {  // minimum near 2.2, not a parabola
  const double t = h - 2.7;
  return ((t * t) * (t * t)) + t * 0.5;
}

struct BrentOut {
  Guarded<int> flag{1};
  Guarded<double> hopt{1}, cvopt{1};
};

BrentOut run_brent(const Searches& s, Recorder& r, const double (&h3)[3], double cv2, double tol,
                   int maxit) {
  // Only the middle value may be read.
  const double cv3[3] = {fixtures::kSentinelReal, cv2, fixtures::kSentinelReal};
  BrentOut o;
  const ref::Criterion counted = [&r](double h) {
    ++r.calls;
    return r.f(h);
  };
  s.brent(counted, h3, cv3, tol, maxit, o.flag.data(), o.hopt.data(), o.cvopt.data(), &r.trials);
  EXPECT_TRUE(WroteExactly(o.flag, 1));
  EXPECT_TRUE(WroteExactly(o.hopt, 1));
  EXPECT_TRUE(WroteExactly(o.cvopt, 1));
  return o;
}

using BrentSearch = BothSearches;

TEST_P(BrentSearch, FirstTrialIsGoldenTowardsTheLargerPart) {
  Recorder r{parabola, {}, 0};
  run_brent(s(), r, {1, 2, 4}, parabola(2), 1e-4, 100);
  ASSERT_FALSE(r.trials.empty());
  EXPECT_FALSE(r.trials[0].parabolic);
  EXPECT_BITS(r.trials[0].hu, kGoldenStep2);
  EXPECT_BITS(r.trials[0].hu, 2.0 + ref::kGoldenFraction * 2.0);
}

TEST_P(BrentSearch, IterationLimitReportsTheStart) {
  // The one trial point improves on the start, but the limit ends the search
  // before the stopping rule could accept it.
  Recorder r{[](double) { return -0x1p+0; }, {}, 0};
  BrentOut o = run_brent(s(), r, {1, 2, 4}, 0x1p+0, 1e-4, 1);
  EXPECT_EQ(r.calls, 1);
  EXPECT_EQ(o.flag[0], 1);
  EXPECT_BITS(o.hopt[0], 0x1p+1);
  EXPECT_BITS(o.cvopt[0], 0x1p+0);
}

TEST_P(BrentSearch, NaNIsNeverAnImprovement) {
  Recorder r{[](double) { return kNaN; }, {}, 0};
  BrentOut o = run_brent(s(), r, {1, 2, 4}, 0x1p+0, 1e-4, 30);
  ASSERT_FALSE(r.trials.empty());
  EXPECT_BITS(r.trials[0].hu, kGoldenStep2);
  EXPECT_BITS(r.trials[0].lo, 0x1p+0);
  EXPECT_BITS(r.trials[0].hi, kGoldenStep2);  // the trial point becomes the upper end
  // Whether it stops or runs out, the best point is still the start.
  EXPECT_BITS(o.hopt[0], 0x1p+1);
  EXPECT_BITS(o.cvopt[0], 0x1p+0);
}

// Full traces from (1, 2, 4): every trial point, its value, the kind of step
// and the bracket after the update.
void expect_trace(const Recorder& r, const std::vector<Trial>& rows) {
  ASSERT_EQ(r.trials.size(), rows.size());
  ASSERT_EQ(r.calls, static_cast<int>(rows.size()));
  for (std::size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE(::testing::Message() << "iteration " << rows[k].iter);
    const Trial& t = r.trials[k];
    EXPECT_EQ(t.iter, rows[k].iter);
    EXPECT_EQ(t.parabolic, rows[k].parabolic);
    EXPECT_BITS(t.hu, rows[k].hu);
    EXPECT_BITS(t.fu, rows[k].fu);
    EXPECT_BITS(t.lo, rows[k].lo);
    EXPECT_BITS(t.hi, rows[k].hi);
  }
}

TEST_P(BrentSearch, TraceOnAParabola) {
  // Two golden steps (the second parabola has only two distinct points),
  // then the first parabola lands on the minimum; later ones are pushed off
  // hx by tol1, and near the bracket's end clamped to tol1 towards the
  // midpoint.  Never two parabolic steps in a row.
  Recorder r{parabola, {}, 0};
  BrentOut o = run_brent(s(), r, {1, 2, 4}, parabola(2), 1e-4, 100);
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
  EXPECT_EQ(o.flag[0], 0);
  EXPECT_BITS(o.hopt[0], 0x1.4p+1);
  EXPECT_BITS(o.cvopt[0], 0x1p+0);
}

TEST_P(BrentSearch, TraceOnAQuartic) {
  Recorder r{quartic, {}, 0};
  BrentOut o = run_brent(s(), r, {1, 2, 4}, quartic(2), 0.05, 100);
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
  EXPECT_EQ(o.flag[0], 0);
  EXPECT_BITS(o.hopt[0], 0x1.1cc13cd50dccap+1);
  EXPECT_BITS(o.cvopt[0], -0x1.7e31c371d1be4p-3);
}

// Smooth criteria with a few wiggles, a*sin(b*h + c) + d*(h - e)^2, from
// random brackets and tolerances.
TEST_P(BrentSearch, NeverTwoParabolicStepsInARow) {
  Rng rng(3);
  int parabolic_steps = 0;
  for (int trial = 0; trial < 40; ++trial) {
    const double a = rng.uniform() * 0.5, b = 1 + rng.uniform() * 4, c = rng.uniform() * 6,
                 d = 0.2 + rng.uniform(), e = 1 + rng.uniform() * 3;
    Recorder r{trial == 0 ? std::function<double(double)>(parabola)
                          : [=](double h) {
                              const double t = h - e;
                              return a * std::sin(b * h + c) + d * (t * t);
                            },
               {}, 0};
    const double lo = rng.uniform() * 2, hi = lo + 0.5 + rng.uniform() * 4;
    const double mid = lo + (hi - lo) * (0.1 + 0.8 * rng.uniform());
    const double tol = trial % 3 == 0 ? 0.0 : std::pow(10.0, -1 - 7 * rng.uniform());
    const double f0 = r.f(mid);
    const int maxit = 100;
    BrentOut o = run_brent(s(), r, {lo, mid, hi}, f0, tol, maxit);
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    ASSERT_EQ(r.calls, static_cast<int>(r.trials.size()));
    ASSERT_LE(r.calls, maxit);
    for (std::size_t k = 0; k < r.trials.size(); ++k) {
      parabolic_steps += r.trials[k].parabolic;
      if (k > 0) {
        EXPECT_FALSE(r.trials[k].parabolic && r.trials[k - 1].parabolic);
      }
    }
    if (o.flag[0] == 0) {  // the reported value belongs to the reported point
      EXPECT_LE(o.cvopt[0], f0);
      EXPECT_BITS(o.cvopt[0], r.f(o.hopt[0]));
    }
  }
  EXPECT_GT(parabolic_steps, 0);  // the property was exercised
}

RUN_ON_BOTH_SEARCHES(BrentSearch);

}  // namespace
