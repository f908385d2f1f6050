// The literal reference against the worked examples of every routine: the
// oracle of the cross-checks must itself be right.
#include <cmath>
#include <vector>

#include "bits.h"
#include "reference.h"

namespace {

const double kTenth = 0x1.999999999999ap-4;  // the Real nearest 0.1

std::size_t extent(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

TEST(Reference, Constants) {
  EXPECT_BITS(ref::kRidgeGauss, 0x1.6666660000000p-2);
  EXPECT_BITS(ref::kRidgeGauss, static_cast<double>(0.35f));
  EXPECT_BITS(ref::kGoldenFraction, static_cast<double>(0.381966f));
  EXPECT_BITS(ref::kTolFloor, static_cast<double>(1e-3f) * 0x1p-52);
  EXPECT_BITS(ref::kGaussK0, 0.3989422804014327);
}

struct SumCase {
  const char* why;
  std::vector<double> x;
  double extended, compensated;
};

TEST(Reference, Sums) {
  const std::vector<SumCase> cases = {
      {"empty", {}, 0.0, 0.0},
      {"signed zeros start from +0", {-0.0, -0.0}, 0.0, 0.0},
      {"binary128 keeps the 1", {1e16, 1.0, -1e16}, 1.0, 0.0},
      {"ten tenths", std::vector<double>(10, kTenth), 1.0, 1.0},
      {"each addition rounded to binary128", {1e40, 1.0, -1e40}, 0.0, 0.0},
      {"no compare of magnitudes", {1.0, 1e100, 1.0, -1e100}, 0.0, 0.0},
      {"no overflow inside the accumulator", {kMax, kMax, -kMax}, kMax, kNaN},
      {"overflow at the final rounding", {kMax, kMax}, kInf, kInf},
      {"NaN term", {1.0, kNaN, 2.0}, kNaN, kNaN},
      {"infinite term", {kInf, 1.0}, kInf, kNaN},
      {"opposite infinities", {kInf, -kInf}, kNaN, kNaN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const int n = static_cast<int>(c.x.size());
    double s = -1.0, k = -1.0;
    ref::exprsum(c.x.data(), &n, &s);
    ref::ksum(c.x.data(), &n, &k);
    EXPECT_BITS(s, c.extended);
    EXPECT_BITS(k, c.compensated);
  }
  const int negative = -1;
  double s = -1.0, k = -1.0;
  ref::exprsum(nullptr, &negative, &s);
  ref::ksum(nullptr, &negative, &k);
  EXPECT_BITS(s, 0.0);
  EXPECT_BITS(k, 0.0);
}

struct FirstMinCase {
  std::vector<double> v;
  std::vector<int> sel;  // empty: no selection
  int expected;
};

TEST(Reference, FirstMin) {
  const std::vector<FirstMinCase> cases = {
      {{3, 1, 1}, {}, 2},           {{kNaN, 5, 2, 2}, {}, 3},          {{kNaN, kNaN}, {}, 1},
      {{0.0, -0.0}, {}, 1},         {{-0.0, 0.0}, {}, 1},              {{-kInf, kNaN, -kInf}, {}, 1},
      {{1, 2, 0}, {0, 1, 0}, 2},    {{kNaN, 2, kNaN}, {1, 0, 1}, 1},   {{1, 2}, {0, 0}, 0},
      {{}, {}, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ref::first_min_index(c.v.data(), static_cast<int>(c.v.size()),
                                   c.sel.empty() ? nullptr : c.sel.data()),
              c.expected);
}

struct AllMinCase {
  std::vector<double> x;
  std::vector<int> idx;
};

TEST(Reference, AllMin) {
  const std::vector<AllMinCase> cases = {
      {{2, 1, 3, 1}, {2, 4}},   {{5, 5, 5}, {1, 2, 3}},     {{7}, {1}},
      {{kNaN, 3, 3, kNaN}, {2, 3}}, {{kNaN, kNaN}, {1}},    {{0.0, -0.0}, {1, 2}},
      {{kInf, kInf}, {1, 2}},   {{}, {}},
  };
  for (const auto& c : cases) {
    const int n = static_cast<int>(c.x.size());
    int cnt = -1;
    std::vector<int> idx(c.x.size() + 1, -9);
    ref::allmin(c.x.data(), &n, &cnt, idx.data());
    EXPECT_EQ(cnt, static_cast<int>(c.idx.size()));
    EXPECT_EQ(std::vector<int>(idx.begin(), idx.begin() + cnt), c.idx);
    EXPECT_EQ(idx[static_cast<std::size_t>(cnt)], -9);  // nothing after cnt
  }
}

struct LlriCase {
  const char* why;
  std::vector<double> x, y;
  double x0, h;
  int kern;
  int flag;
  double fit;
};

double llri(const std::vector<double>& x, const std::vector<double>& y, double x0, double h,
            int kern, int* flag) {
  const int n = static_cast<int>(x.size());
  double fit = -1.0;
  *flag = -1;
  ref::llri(&x0, x.data(), y.data(), &n, &h, &kern, flag, &fit);
  return fit;
}

TEST(Reference, LlriExact) {
  const std::vector<LlriCase> cases = {
      {"Gaussian weight 5e-15 is above 2^-52", {0}, {2}, 8, 1, 1, 0, 2.0},
      {"Gaussian weight 1e-18 is flagged", {0}, {2}, 9, 1, 1, 1, 0.0},
      {"one weighted observation at x0: 0/0", {1, 2, 3}, {1, 2, 4}, 2, 1, 2, 0, kNaN},
      {"one weighted observation away from x0", {1, 2, 3}, {1, 2, 4}, 0, 2, 2, 0, 1.0},
      {"Epanechnikov, all beyond h", {5, 6}, {1, 1}, 0, 1, 2, 1, 0.0},
      {"no observations", {}, {}, 0, 1, 2, 1, 0.0},
      {"negative h, Epanechnikov: no weight", {0, 1}, {1, 2}, 0, -2, 2, 1, 0.0},
      {"h = 0 and no observation at x0", {1, 2}, {1, 2}, 0, 0, 1, 1, 0.0},
      {"h = 0 with an observation at x0: 0/0 weight", {0, 2}, {1, 2}, 0, 0, 2, 0, kNaN},
      {"NaN bandwidth", {0, 2}, {0, 2}, 0, kNaN, 2, 0, kNaN},
      {"NaN evaluation point", {0, 2}, {0, 2}, kNaN, 4, 1, 0, kNaN},
      {"NaN outcome", {0, 2}, {kNaN, 2}, 0, 4, 2, 0, kNaN},
      {"infinite covariate with weight 0", {0, kInf}, {1, 2}, 0, 4, 2, 0, kNaN},
      {"a flagged point ignores NaN outcomes", {5}, {kNaN}, 0, 1, 2, 1, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    int flag;
    const double fit = llri(c.x, c.y, c.x0, c.h, c.kern, &flag);
    EXPECT_EQ(flag, c.flag);
    EXPECT_BITS(fit, c.fit);
  }
}

// Within a few units in the last place of the exact value.
::testing::AssertionResult Near(double actual, double exact, int ulps) {
  const double tol = ulps * (std::nextafter(exact, kInf) - exact);
  if (std::fabs(actual - exact) <= tol) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << hex(actual) << " is not within " << ulps
                                       << " ulp of " << hex(exact);
}

TEST(Reference, LlriWorkedExamples) {
  const std::vector<double> x = {0, 2}, y = {0, 2};
  int flag;
  // Epanechnikov, h = 4: the ridge pulls the line through both points (0 at
  // x0 = 0) up to 30/77; every non-Gaussian code is Epanechnikov.
  const double fit = llri(x, y, 0, 4, 2, &flag);
  EXPECT_EQ(flag, 0);
  EXPECT_TRUE(Near(fit, 30.0 / 77.0, 4));
  for (int kern : {0, -3, 7}) {
    EXPECT_BITS(llri(x, y, 0, 4, kern, &flag), fit);
    EXPECT_EQ(flag, 0);
  }
  // The global window: all weights K0, ridge 999999.
  const double epan_global = 1.0 - 1.5 / (1.5 + 999999.0);
  const double gauss_global = 1.0 - 2.0 * ref::kGaussK0 / (2.0 * ref::kGaussK0 + 999999.0);
  for (double h : {10000.0, kInf, 1e300}) {
    EXPECT_TRUE(Near(llri(x, y, 0, h, 2, &flag), epan_global, 2));
    EXPECT_TRUE(Near(llri(x, y, 0, h, 1, &flag), gauss_global, 2));
  }
  const double below = std::nextafter(10000.0, 0.0);  // distances and proportional ridge
  EXPECT_FALSE(same_bits(llri(x, y, 0, below, 1, &flag), llri(x, y, 0, 10000.0, 1, &flag)));
  // Gaussian, negative h: weights as at |h|, but the ridge is 999999.
  const double wide = llri(x, y, 0, -3, 1, &flag);
  EXPECT_EQ(flag, 0);
  EXPECT_FALSE(same_bits(wide, llri(x, y, 0, 3, 1, &flag)));
}

struct KernelCase {
  const char* why;
  double u, h;
  int kern;
  double w;
};

TEST(Reference, Kernel) {
  const std::vector<KernelCase> cases = {
      {"Gaussian at 0", 0, 1, 1, ref::kGaussK0},
      {"Gaussian, global window", 0, kInf, 1, ref::kGaussK0},
      {"Epanechnikov at 0", 0, 3, 2, 0.75},
      {"Epanechnikov at +h", 2, 2, 2, 0.0},
      {"Epanechnikov at -h", -2, 2, 0, 0.0},
      {"Epanechnikov beyond h", 2.5, 2, -3, 0.0},
      {"Epanechnikov at h/2", 1, 2, 2, 0x1.2p-1},  // (1 - 1/4) * 3/4
      {"Gaussian at h = 0, u != 0", 1, 0, 1, 0.0},
      {"Gaussian at h = 0, u = 0", 0, 0, 1, kNaN},
      {"Epanechnikov at h = 0, u = 0", 0, 0, 2, kNaN},
      {"Epanechnikov, negative h", 0, -1, 2, 0.0},
      {"NaN bandwidth", 0, kNaN, 2, kNaN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const int n = 1;
    double w[2] = {-1.0, -7.0};
    ref::kernel(&c.u, &n, &c.h, &c.kern, w);
    EXPECT_BITS(w[0], c.w);
    EXPECT_BITS(w[1], -7.0);
  }
  // Gaussian, negative h: the weight of |h|, since t enters squared.
  const double u = 1.5, h = -2, habs = 2;
  const int n = 1, gauss = 1;
  double wneg, wpos;
  ref::kernel(&u, &n, &h, &gauss, &wneg);
  ref::kernel(&u, &n, &habs, &gauss, &wpos);
  EXPECT_BITS(wneg, wpos);
  // Just inside the Epanechnikov window: small and positive.
  const double inside = std::nextafter(2.0, 0.0), two = 2;
  const int epan = 2;
  double w;
  ref::kernel(&inside, &n, &two, &epan, &w);
  EXPECT_GT(w, 0.0);
}

TEST(Reference, Llr) {
  const std::vector<double> x = {0, 2}, y = {0, 2}, x0 = {0, 9, kNaN};
  const int n = 2, n0 = 3, kern = 2;
  const double h = 4;
  int flag[4] = {-1, -1, -1, -1};
  double fit[4] = {-1, -1, -1, -1};
  ref::llr(x0.data(), x.data(), y.data(), &n0, &n, &h, &kern, flag, fit);
  for (int i = 0; i < 3; ++i) {
    int f;
    EXPECT_BITS(fit[i], llri(x, y, x0[static_cast<std::size_t>(i)], h, kern, &f));
    EXPECT_EQ(flag[i], f);
  }
  EXPECT_EQ(flag[3], -1);
  EXPECT_BITS(fit[3], -1.0);
  const int none = 0;
  ref::llr(x0.data(), x.data(), y.data(), &none, &n, &h, &kern, flag, fit);
  EXPECT_EQ(flag[0], 0);  // untouched
}

TEST(Reference, Cvfct) {
  // Epanechnikov on x = (0, 1), y = (0, 2): at h = 2 each point is predicted
  // by the other; at h <= 1 the other's weight is 0 and both fits are flagged.
  const std::vector<double> x = {0, 1}, y = {0, 2}, hvec = {2, 1, 0.5};
  const int n = 2, kern = 2, nh = 3;
  double cv[4] = {-1, -1, -1, -1};
  ref::cvfct(x.data(), y.data(), &n, hvec.data(), &kern, &nh, cv);
  EXPECT_BITS(cv[0], 4.0);
  EXPECT_BITS(cv[1], 2.0);
  EXPECT_BITS(cv[2], 2.0);
  EXPECT_BITS(cv[3], -1.0);

  struct Count {
    int n;
    double cv;
  };
  const Count counts[] = {{1, 0.0}, {0, kNaN}, {-1, -0.0}};
  for (const auto& c : counts) {
    double out[3] = {-1, -1, -1};
    ref::cvfct(x.data(), y.data(), &c.n, hvec.data(), &kern, &nh, out);
    for (double v : out) EXPECT_BITS(v, c.cv);  // n = 1: y(1)^2 = 0
  }
  const std::vector<double> y1 = {3};
  double one[3];
  const int n1 = 1;
  ref::cvfct(x.data(), y1.data(), &n1, hvec.data(), &kern, &nh, one);
  for (double v : one) EXPECT_BITS(v, 9.0);

  for (int bad : {0, -1}) {
    double out[1] = {-1};
    ref::cvfct(x.data(), y.data(), &n, hvec.data(), &kern, &bad, out);
    EXPECT_BITS(out[0], -1.0);
  }
}

TEST(Reference, BandwidthGrid) {
  const std::vector<double> g = ref::bandwidth_grid(0.1, 1.0, 10);
  ASSERT_EQ(g.size(), 10u);
  EXPECT_BITS(g[0], 0.1);
  EXPECT_BITS(g[2], 0x1.3333333333334p-2);  // the Real just above 0.3, not the nearest
  EXPECT_BITS(g[2], std::nextafter(0.3, 1.0));
  const double spacing = (1.0 - 0.1) / 9.0;
  EXPECT_BITS(g[9], 9.0 * spacing + 0.1);  // computed, not copied from hmax
  const std::vector<double> single = ref::bandwidth_grid(1.0, 2.0, 1);
  EXPECT_BITS(single[0], kNaN);  // 0 * inf + hmin
  EXPECT_TRUE(ref::bandwidth_grid(1.0, 2.0, 0).empty());
}

struct BracketCase {
  const char* why;
  std::vector<double> cv;
  int flag;
  int jmin;  // 1-based position at the middle of the triple
};

TEST(Reference, GridBracket) {
  const std::vector<BracketCase> cases = {
      {"ties: the lowest interior position", {5, 2, 2, 7}, 0, 2},
      {"ties: the first position is an end", {2, 2, 3}, 1, 1},
      {"every value NaN", {kNaN, kNaN, kNaN}, 1, 1},
      {"leading NaN", {kNaN, 1, 3, 4}, 0, 2},
      {"decreasing: the last position", {4, 3, 2, 1}, 1, 4},
      {"two points are both ends", {2, 1}, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const int ngrid = static_cast<int>(c.cv.size());
    std::vector<double> hgrid(c.cv.size());
    for (std::size_t j = 0; j < hgrid.size(); ++j) hgrid[j] = 10.0 + static_cast<double>(j);
    int flag = -1;
    double h3[3], cv3[3];
    ref::grid_bracket(hgrid.data(), c.cv.data(), ngrid, &flag, h3, cv3);
    EXPECT_EQ(flag, c.flag);
    const std::size_t mid = static_cast<std::size_t>(c.jmin - 1);
    for (int t = 0; t < 3; ++t) {
      const std::size_t j = c.flag ? mid : mid + static_cast<std::size_t>(t) - 1;
      EXPECT_BITS(h3[t], hgrid[j]);
      EXPECT_BITS(cv3[t], c.cv[j]);
    }
  }
}

TEST(Reference, Gridcv) {
  // x = (0, 1), y = (0, 2) on the grid 0.5, 1, 1.5, 2: CV = (2, 2, 4, 4), so
  // the minimum is at the first point and the triple degenerates.
  const std::vector<double> x = {0, 1}, y = {0, 2};
  const int n = 2, kern = 2;
  const double hmin = 0.5, hmax = 2;
  int flag = -1;
  double h3[3] = {-1, -1, -1}, cv3[3] = {-1, -1, -1};
  for (int ngrid : {4, 2}) {
    ref::gridcv(x.data(), y.data(), &n, &kern, &hmin, &hmax, &ngrid, &flag, h3, cv3);
    EXPECT_EQ(flag, 1);
    for (int t = 0; t < 3; ++t) {
      EXPECT_BITS(h3[t], 0.5);
      EXPECT_BITS(cv3[t], 2.0);
    }
  }
  const int one = 1;  // the spacing divides by 0: a NaN bandwidth
  ref::gridcv(x.data(), y.data(), &n, &kern, &hmin, &hmax, &one, &flag, h3, cv3);
  EXPECT_EQ(flag, 1);
  for (int t = 0; t < 3; ++t) {
    EXPECT_BITS(h3[t], kNaN);
    EXPECT_BITS(cv3[t], kNaN);
  }
  // An empty grid has nothing to bracket: only the flag is written.
  for (int ngrid : {0, -1, -2147483647 - 1}) {
    double h[3] = {-1, -1, -1}, c[3] = {-1, -1, -1};
    flag = -1;
    ref::gridcv(x.data(), y.data(), &n, &kern, &hmin, &hmax, &ngrid, &flag, h, c);
    EXPECT_EQ(flag, 1);
    for (int t = 0; t < 3; ++t) {
      EXPECT_BITS(h[t], -1.0);
      EXPECT_BITS(c[t], -1.0);
    }
  }
}

// A synthetic criterion that records where it was evaluated.
struct Recorder {
  std::vector<double> at;
  ref::Criterion criterion() {
    return [this](double h) {
      at.push_back(h);
      return (h - 2.5) * (h - 2.5);
    };
  }
};

TEST(Reference, BrentFirstTrialAndLimit) {
  const double h3[3] = {1, 2, 4}, cv3[3] = {kNaN, 0.25, kNaN};
  Recorder rec;
  int flag = -1;
  double hopt = -1, cvopt = -1;
  ref::brent(rec.criterion(), 1e-4, 1, h3, cv3, &flag, &hopt, &cvopt);
  // The upper part of the bracket is the larger: golden step towards 4, exact.
  ASSERT_EQ(rec.at.size(), 1u);
  EXPECT_BITS(rec.at[0], 2.0 + ref::kGoldenFraction * 2.0);
  EXPECT_BITS(rec.at[0], 0x1.61c886p+1);
  // The limit ended the search: the starting point, though fu < cv3(2).
  EXPECT_EQ(flag, 1);
  EXPECT_BITS(hopt, 2.0);
  EXPECT_BITS(cvopt, 0.25);
}

TEST(Reference, BrentWithoutEvaluation) {
  struct Case {
    const char* why;
    double h3[3];
    int maxit;
  };
  const Case cases[] = {
      {"maxit 0", {1, 2, 4}, 0},
      {"maxit negative", {1, 2, 4}, -1},
      {"the degenerate triple of a flagged grid", {3, 3, 3}, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const double cv3[3] = {kNaN, 7.0, kNaN};
    Recorder rec;
    int flag = -1;
    double hopt = -1, cvopt = -1;
    ref::brent(rec.criterion(), 1e-4, c.maxit, c.h3, cv3, &flag, &hopt, &cvopt);
    EXPECT_TRUE(rec.at.empty());
    EXPECT_EQ(flag, 0);
    EXPECT_BITS(hopt, c.h3[1]);
    EXPECT_BITS(cvopt, 7.0);
  }
}

TEST(Reference, BrentConverges) {
  // A smooth criterion: the search stops by its rule near the minimum, never
  // taking two parabolic steps in a row.
  const double h3[3] = {1, 2, 4}, cv3[3] = {0, 0.25, 0};
  std::vector<ref::BrentTrial> trace;
  Recorder rec;
  int flag = -1;
  double hopt = -1, cvopt = -1;
  ref::brent(rec.criterion(), 1e-4, 100, h3, cv3, &flag, &hopt, &cvopt, &trace);
  EXPECT_EQ(flag, 0);
  EXPECT_NEAR(hopt, 2.5, 1e-3);
  EXPECT_BITS(cvopt, (hopt - 2.5) * (hopt - 2.5));
  ASSERT_GE(trace.size(), 3u);
  // Two golden steps (the second parabola has only two distinct points), then
  // a parabola through three points of an exact parabola lands on its vertex.
  EXPECT_FALSE(trace[0].parabolic);
  EXPECT_FALSE(trace[1].parabolic);
  EXPECT_TRUE(trace[2].parabolic);
  EXPECT_NEAR(trace[2].hu, 2.5, 1e-12);
  bool some_parabola = false;
  for (std::size_t t = 1; t < trace.size(); ++t) {
    EXPECT_FALSE(trace[t].parabolic && trace[t - 1].parabolic);
    some_parabola = some_parabola || trace[t].parabolic;
  }
  EXPECT_TRUE(some_parabola);
}

TEST(Reference, Brentcv) {
  // Bound to the criterion: the degenerate triple returns at once.
  const std::vector<double> x = {0, 1}, y = {0, 2};
  const int n = 2, kern = 2, maxit = 10;
  const double tol = 1e-4, h3[3] = {0.5, 0.5, 0.5}, cv3[3] = {2, 2, 2};
  int flag = -1;
  double hopt = -1, cvopt = -1;
  ref::brentcv(x.data(), y.data(), &n, &kern, &tol, &maxit, h3, cv3, &flag, &hopt, &cvopt);
  EXPECT_EQ(flag, 0);
  EXPECT_BITS(hopt, 0.5);
  EXPECT_BITS(cvopt, 2.0);
}

TEST(Reference, Shift3) {
  double s1 = 1, s2 = 2, s3 = 3;
  const double s4 = 4;
  ref::shift3(&s1, &s2, &s3, &s4);
  EXPECT_BITS(s1, 2.0);
  EXPECT_BITS(s2, 3.0);
  EXPECT_BITS(s3, 4.0);
  EXPECT_BITS(s4, 4.0);
}

TEST(Reference, Edist) {
  const std::vector<double> x0 = {1, 2}, X = {1, 4, kNaN, 5, 2, 0};  // 3 points, k = 2
  const int n = 3, k = 2;
  double d2[4] = {-1, -1, -1, -1};
  ref::edist(x0.data(), X.data(), &n, &k, d2);
  EXPECT_BITS(d2[0], 9.0);   // (0)^2 + (-3)^2
  EXPECT_BITS(d2[1], 9.0);   // (-3)^2 + 0^2
  EXPECT_BITS(d2[2], kNaN);  // NaN coordinate
  EXPECT_BITS(d2[3], -1.0);
  const int none = 0, negative = -1;
  ref::edist(nullptr, nullptr, &n, &none, d2);  // no coordinate read
  for (int i = 0; i < 3; ++i) EXPECT_BITS(d2[i], 0.0);
  ref::edist(nullptr, nullptr, &negative, &k, d2);
  EXPECT_BITS(d2[0], 0.0);  // untouched
}

struct FindnniCase {
  const char* why;
  std::vector<double> X;  // k = 1, x0 = 0
  int m;
  double tol;
  std::vector<int> idx;  // all n entries
};

TEST(Reference, Findnni) {
  const std::vector<FindnniCase> cases = {
      {"equal distances by index", {2, -1, 1}, 2, 0, {2, 3, 0}},
      {"the tie test is strict", {1, 1.5}, 1, 0.5, {1, 0}},
      {"the chain compares with the predecessor", {1, 1.25, 1.5}, 1, 0.3, {1, 2, 3}},
      {"NaN distance last", {kNaN, 3, 1}, 3, 0, {3, 2, 1}},
      {"NaN fails the tie test", {kNaN, 3, 1}, 2, 10, {3, 2, 0}},
      {"inf - inf fails the tie test", {1e200, 2e200}, 1, 1, {1, 0}},
      {"m <= 0 behaves as 1", {3, 1, 2}, 0, 0, {2, 0, 0}},
      {"m = INT_MIN", {3, 1, 2}, -2147483647 - 1, 0, {2, 0, 0}},
      {"m > n takes all, by distance", {3, 1, 2}, 5, 0, {2, 3, 1}},
      {"tol NaN: no extension", {1, 1, 1}, 1, kNaN, {1, 0, 0}},
      {"tol negative: no extension", {1, 1, 1}, 2, -1, {1, 2, 0}},
      {"tol infinite: the whole chain", {1, 5, 1e100}, 1, kInf, {1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const double x0 = 0;
    const int n = static_cast<int>(c.X.size()), k = 1;
    int cnt = -1;
    std::vector<int> idx(c.X.size() + 1, -9);
    ref::findnni(&x0, c.X.data(), &c.tol, &n, &k, &c.m, &cnt, idx.data());
    int expected_cnt = 0;
    for (int p : c.idx) expected_cnt += p != 0;
    EXPECT_EQ(cnt, expected_cnt);
    EXPECT_EQ(std::vector<int>(idx.begin(), idx.end() - 1), c.idx);
    EXPECT_EQ(idx.back(), -9);
  }
}

TEST(Reference, FindnniCounts) {
  // k <= 0: every distance is 0, so with tol > 0 all points, else min(max(m,1),n).
  const std::vector<double> X = {5, 6, 7};
  const int n = 3, none = 0;
  struct Case {
    double tol;
    int m, cnt;
  };
  for (const Case& c : {Case{1, 1, 3}, Case{0, 2, 2}, Case{0, -4, 1}, Case{-1, 9, 3}}) {
    int cnt = -1, idx[3];
    ref::findnni(nullptr, X.data(), &c.tol, &n, &none, &c.m, &cnt, idx);
    EXPECT_EQ(cnt, c.cnt);
    for (int j = 0; j < 3; ++j) EXPECT_EQ(idx[j], j < c.cnt ? j + 1 : 0);
  }
  // n <= 0: cnt = 0 and idx untouched.
  const int empty = 0, m = 1;
  const double tol = 1;
  int cnt = -1, idx[1] = {-9};
  ref::findnni(nullptr, nullptr, &tol, &empty, &none, &m, &cnt, idx);
  EXPECT_EQ(cnt, 0);
  EXPECT_EQ(idx[0], -9);
}

struct FindnnResult {
  std::vector<double> kw;
  std::vector<int> cnt, idx;
  std::vector<double> yhat;
};

FindnnResult findnn(const std::vector<double>& X0, const std::vector<double>& X,
                    const std::vector<double>& Y, double tol, int n0, int n, int k, int m) {
  FindnnResult r{std::vector<double>(extent(n) + 1, -1.0), std::vector<int>(extent(n0) + 1, -9),
                 std::vector<int>(extent(n0) * extent(n) + 1, -9),
                 std::vector<double>(extent(n0) + 1, -1.0)};
  ref::findnn(X0.data(), X.data(), Y.data(), &tol, &n0, &n, &k, &m, r.kw.data(), r.cnt.data(),
              r.idx.data(), r.yhat.data());
  return r;
}

TEST(Reference, Findnn) {
  {
    const FindnnResult r = findnn({0, 10}, {1, 2, 3, 11}, {10, 20, 30, 40}, 0, 2, 4, 1, 1);
    EXPECT_EQ(r.cnt, (std::vector<int>{1, 1, -9}));
    EXPECT_EQ(r.idx, (std::vector<int>{1, 4, 0, 0, 0, 0, 0, 0, -9}));  // column by column
    EXPECT_EQ(r.yhat, (std::vector<double>{10, 40, -1}));
    EXPECT_EQ(r.kw, (std::vector<double>{1, 0, 0, 1, -1}));
  }
  {  // a tie within tol splits the weight
    const FindnnResult r = findnn({0}, {-1, 1, 2}, {1, 2, 4}, 0.5, 1, 3, 1, 1);
    EXPECT_EQ(r.cnt[0], 2);
    EXPECT_EQ(r.idx, (std::vector<int>{1, 2, 0, -9}));
    EXPECT_BITS(r.yhat[0], 1.5);
    EXPECT_EQ(r.kw, (std::vector<double>{0.5, 0.5, 0, -1}));
  }
  {  // the same without tolerance
    const FindnnResult r = findnn({0}, {-1, 1, 2}, {1, 2, 4}, 0, 1, 3, 1, 1);
    EXPECT_EQ(r.cnt[0], 1);
    EXPECT_EQ(r.idx, (std::vector<int>{1, 0, 0, -9}));
    EXPECT_BITS(r.yhat[0], 1.0);
    EXPECT_EQ(r.kw, (std::vector<double>{1, 0, 0, -1}));
  }
  {  // three matches: each gets the Real nearest 1/3; NaN outcome in the mean
    const FindnnResult r = findnn({0, 0}, {1, 1, 1}, {1, 2, kNaN}, 1, 2, 3, 1, 3);
    for (int p = 0; p < 3; ++p) EXPECT_BITS(r.kw[static_cast<std::size_t>(p)], 1.0 / 3 + 1.0 / 3);
    EXPECT_BITS(r.yhat[0], kNaN);
  }
  {  // n0 <= 0: only kw
    const FindnnResult r = findnn({}, {1, 2}, {1, 2}, 0, 0, 2, 1, 1);
    EXPECT_EQ(r.kw, (std::vector<double>{0, 0, -1}));
    EXPECT_EQ(r.cnt, (std::vector<int>{-9}));
  }
  {  // n <= 0: no matches and a NaN mean; kw and idx have no entries
    const FindnnResult r = findnn({0, 1}, {}, {}, 0, 2, 0, 1, 1);
    EXPECT_EQ(r.cnt, (std::vector<int>{0, 0, -9}));
    EXPECT_BITS(r.yhat[0], kNaN);
    EXPECT_BITS(r.yhat[1], kNaN);
    EXPECT_EQ(r.kw, (std::vector<double>{-1}));
  }
  {  // rows match alone as they do together
    const std::vector<double> X0 = {0, 3, 1, 1}, X = {0, 1, 2, 3, 1, 1, 0, 0};  // k = 2
    const std::vector<double> Y = {1, 2, 3, 4};
    const FindnnResult both = findnn(X0, X, Y, 0, 2, 4, 2, 2);
    for (int i = 0; i < 2; ++i) {
      const std::size_t row = static_cast<std::size_t>(i);
      const FindnnResult alone = findnn({X0[row], X0[row + 2]}, X, Y, 0, 1, 4, 2, 2);
      EXPECT_EQ(alone.cnt[0], both.cnt[row]);
      EXPECT_BITS(alone.yhat[0], both.yhat[row]);
      for (std::size_t j = 0; j < 4; ++j) EXPECT_EQ(alone.idx[j], both.idx[row + 2 * j]);
    }
  }
}

}  // namespace
