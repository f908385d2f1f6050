// Squared distances, neighbour selection and matching over query points,
// each case table run against the shared library and the literal reference.
#include <climits>
#include <cmath>
#include <vector>

#include "fixtures.h"
#include "routines.h"

namespace {

using fixtures::extent;
using fixtures::Guarded;
using fixtures::Rng;
using fixtures::WroteExactly;

constexpr double kThird = 0x1.5555555555555p-2;  // the Real nearest 1/3

// ---- edist ----

struct DistanceCase {
  const char* why;
  std::vector<double> x0, X;  // one reference point, k = x0.size() coordinates
  double d2;
};

using MatchDistances = BothImplementations;

// Each row is one call with n = 1, so X holds just the coordinates of that point and k is the
// length of x0. The rows pin where rounding happens: in the difference, in the square, and once
// more when the sum becomes a Real.
TEST_P(MatchDistances, CaseTable) {
  const std::vector<DistanceCase> cases = {
      // fl(0.1 - 0.3)^2 rounds to ...7a; the Real nearest 0.04 ends in ...7b.
      {"difference rounded before squaring", {0x1.999999999999ap-4}, {0x1.3333333333333p-2},
       0x1.47ae147ae147ap-5},
      // Squares 1 + 2^-29 (2^-60 rounded away), 2^-54, 2^-54: the sum is a tie
      // that rounds to even; exact products would round up.
      {"squares are binary64 products", {0, 0, 0}, {1 + 0x1p-30, 0x1p-27, -0x1p-27},
       0x1.00000008p+0},
      // 2^54 + 1 + 1 + 1 + 1: plain addition loses every 1.
      {"squares summed in binary128", {0, 0, 0, 0, 0}, {0x1p27, 1, 1, 1, 1},
       0x1.0000000000001p+54},
      {"overflow in a square", {0, 0}, {1e200, 1}, kInf},
      {"NaN coordinate", {0, 0}, {1, kNaN}, kNaN},
      {"infinite coordinate", {kInf}, {0}, kInf},
      {"inf - inf", {kInf}, {kInf}, kNaN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const int n = 1, k = static_cast<int>(c.x0.size());
    Guarded<double> d2(1);
    r().edist(c.x0.data(), c.X.data(), &n, &k, d2.data());
    EXPECT_BITS(d2[0], c.d2);
    EXPECT_TRUE(WroteExactly(d2, 1));
  }
}

// With x0 = (1, 2), the point (2, 0) gives 1 + 4 = 5. Reading the first X row by row instead of by
// columns would pair the values as (0, 1), (2, 3), (1, 0) and give 2, 2, 4.
TEST_P(MatchDistances, RowsOfTheMatrix) {
  struct Case {
    const char* why;
    std::vector<double> X;  // three points in two coordinates, column-major
    double d2[3];
  };
  const Case cases[] = {
      {"(0, 3), (1, 1), (2, 0)", {0, 1, 2, 3, 1, 0}, {2.0, 1.0, 5.0}},
      {"(1, 5), (4, 2), (NaN, 0)", {1, 4, kNaN, 5, 2, 0}, {9.0, 9.0, kNaN}},
  };
  const double x0[] = {1, 2};
  const int n = 3, k = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Guarded<double> d2(n);
    r().edist(x0, c.X.data(), &n, &k, d2.data());
    for (std::size_t i = 0; i < 3; ++i) EXPECT_BITS(d2[i], c.d2[i]);
    EXPECT_TRUE(WroteExactly(d2, 3));
  }
}

// With no points nothing may be written to d2. With points but no coordinates each distance is an
// empty sum, so zeros must still be written.
TEST_P(MatchDistances, EmptyOrNoCoordinates) {
  for (int n : {0, -1}) {
    const int k = 2;
    Guarded<double> d2(0);
    r().edist(nullptr, nullptr, &n, &k, d2.data());
    EXPECT_TRUE(WroteExactly(d2, 0));
  }
  for (int k : {0, -5}) {  // no coordinate is read: null x0 and X
    const int n = 2;
    Guarded<double> d2(n);
    r().edist(nullptr, nullptr, &n, &k, d2.data());
    EXPECT_BITS(d2[0], 0.0);
    EXPECT_BITS(d2[1], 0.0);
    EXPECT_TRUE(WroteExactly(d2, 2));
  }
}

RUN_ON_BOTH(MatchDistances);

// ---- findnni ----

struct SelectCase {
  const char* why;
  std::vector<double> X;  // k = 1 unless k is set; x0 = 0
  // The number of matches taken without a tie test; beyond it a candidate must pass the test on
  // tol.
  int m;
  // Strict bound on the gap between the distances, not their squares, of a candidate and of the
  // match accepted just before it.
  double tol;
  std::vector<int> idx;  // expected matches (then zeros up to n)
  int k = 1;
};

using MatchSelect = BothImplementations;

TEST_P(MatchSelect, CaseTable) {
  const std::vector<SelectCase> cases = {
      {"ties by index", {2, -1, 1}, 2, 0.0, {2, 3}},
      {"tie test is strict", {1, 1.5}, 1, 0.5, {1}},
      {"chain compares with the predecessor", {1, 1.25, 1.5}, 1, 0x1.3333333333333p-2, {1, 2, 3}},
      {"NaN distance last", {kNaN, 3, 1}, 3, 0.0, {3, 2, 1}},
      {"NaN fails the tie test", {kNaN, 3, 1}, 2, 10.0, {3, 2}},
      {"all NaN: nearest is the first", {kNaN, kNaN}, 1, 10.0, {1}},
      {"inf - inf fails the tie test", {1e200, 2e200}, 1, 1.0, {1}},
      {"inf after finite", {1e200, 5}, 2, 0.0, {2, 1}},
      {"chain breaks at the first gap", {0, 4, 0.5, 1, 3}, 1, 0.75, {1, 3, 4}},
      {"chain runs past m", {0, 1, 2, 3}, 2, 1.5, {1, 2, 3, 4}},
      {"m <= 0 acts as 1", {3, 1, 2}, 0, 0.0, {2}},
      {"m very negative", {3, 1, 2}, INT_MIN, 0.0, {2}},
      {"m > n takes all by distance", {3, 1, 2}, 5, 0.0, {2, 3, 1}},
      {"m well above n", {3, 1, 2}, 7, 0.0, {2, 3, 1}},
      {"tol NaN: no chain", {1, 1, 1}, 1, kNaN, {1}},
      {"tol < 0: no chain", {1, 1, 1}, 2, -1.0, {1, 2}},
      {"tol infinite: the whole chain", {1, 5, 1e100}, 1, kInf, {1, 2, 3}},
      {"-x and +x tie", {1, -1}, 1, 0x1p-60, {1, 2}},
      {"two coordinates, column-major", {0, 1, 2, 3, 1, 0}, 3, 0.0, {2, 3, 1}, 2},
      // k <= 0: every distance is 0 (three points), so with tol > 0 all of
      // them, else min(max(m, 1), n).
      {"k = 0, tol > 0: all tie at 0", {}, 1, 0x1p-1074, {1, 2, 3}, 0},
      {"k = 0, tol 1", {}, 1, 1.0, {1, 2, 3}, 0},
      {"k = 0, tol = 0: first min(m, n)", {}, 2, 0.0, {1, 2}, 0},
      {"k = 0, tol = 0, m < 0: the first", {}, -4, 0.0, {1}, 0},
      {"k = 0, tol < 0, m > n: all", {}, 9, -1.0, {1, 2, 3}, 0},
      {"k < 0 reads no coordinate", {}, 5, -0.0, {1, 2, 3}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    // X has k values for each point, so its length gives n; with k <= 0 it is empty and says
    // nothing of n, hence the fixed three points.
    const int n = c.k >= 1 ? static_cast<int>(c.X.size()) / c.k : 3;
    const std::vector<double> x0(extent(c.k), 0.0);
    Guarded<int> cnt(1), idx(n);
    // Null pointers go in when k <= 0, so a routine that read a coordinate would fault rather than
    // pass by luck.
    r().findnni(c.k > 0 ? x0.data() : nullptr, c.k > 0 ? c.X.data() : nullptr, &c.tol, &n, &c.k,
                &c.m, cnt.data(), idx.data());
    // A wrong count leaves the whole test at once, so the rows after it are not run either.
    ASSERT_EQ(cnt[0], static_cast<int>(c.idx.size()));
    // The positions after the count are part of the result: the routine has to write zeros there
    // up to n, not leave them as they were.
    for (std::size_t j = 0; j < extent(n); ++j)
      EXPECT_EQ(idx[j], j < c.idx.size() ? c.idx[j] : 0) << "position " << j;
    EXPECT_TRUE(WroteExactly(idx, extent(n)));
  }
}

// Here idx has no room at all, so even clearing its first entry would be a stray write.
TEST_P(MatchSelect, EmptyReferenceWritesOnlyTheCount) {
  const double tol = 1.0;
  const int m = 1;
  for (int k : {1, 0}) {
    for (int n : {0, -4}) {
      Guarded<int> cnt(1), idx(0);
      r().findnni(nullptr, nullptr, &tol, &n, &k, &m, cnt.data(), idx.data());
      EXPECT_EQ(cnt[0], 0);
      EXPECT_TRUE(WroteExactly(idx, 0));
    }
  }
}

RUN_ON_BOTH(MatchSelect);

// ---- findnn ----

struct MatchResult {
  // One weight for each reference point, summed over the queries: a query with c matches adds 1/c
  // to each of them.
  std::vector<double> kw;
  std::vector<int> cnt;
  // Row i lists the matches of query i as 1-based positions in the order they were accepted, then
  // zeros; 0 therefore never names a point.
  std::vector<int> idx;  // column-major n0 x n
  // The mean outcome over the matches of each query, NaN where there are none.
  std::vector<double> yhat;
};

template <class T>
std::vector<T> written(const Guarded<T>& g) {
  // Copies the first g.size elements only, so that what buf holds after them stays out of the
  // comparisons.
  return std::vector<T>(g.buf.begin(), g.buf.begin() + static_cast<std::ptrdiff_t>(g.size));
}

// Calls findnn with guarded outputs: every output must be written in full,
// and nothing after it.
MatchResult run_findnn(const Routines& r, const std::vector<double>& X0,
                       const std::vector<double>& X, const std::vector<double>& Y, double tol,
                       int n0, int n, int k, int m) {
  Guarded<double> kw(n), yhat(n0);
  // The product is formed from the two extents rather than from n0 and n themselves, since some
  // tests pass zero or negative counts.
  Guarded<int> cnt(n0), idx(static_cast<long long>(extent(n0) * extent(n)));
  r.findnn(X0.data(), X.data(), Y.data(), &tol, &n0, &n, &k, &m, kw.data(), cnt.data(),
           idx.data(), yhat.data());
  EXPECT_TRUE(WroteExactly(kw, kw.size));
  EXPECT_TRUE(WroteExactly(yhat, yhat.size));
  EXPECT_TRUE(WroteExactly(cnt, cnt.size));
  EXPECT_TRUE(WroteExactly(idx, idx.size));
  return {written(kw), written(cnt), written(idx), written(yhat)};
}

struct MatchCase {
  const char* why;
  std::vector<double> X0, X, Y;
  double tol;
  int m;
  MatchResult want;
};

using MatchQueries = BothImplementations;

// In "weights accumulate over queries" each of three queries takes both points, so each point
// collects 3 * 0.5 = 1.5. Query 1 lies at distance 1 from both and takes them by index, while
// query 5 is nearer to the second; the rows (1, 2), (1, 2), (2, 1) are stored by columns as {1, 1,
// 2, 2, 2, 1}.
TEST_P(MatchQueries, CaseTable) {
  const double two_thirds = kThird + kThird;
  const std::vector<MatchCase> cases = {
      {"two query points, one match each", {0, 10}, {1, 2, 3, 11}, {10, 20, 30, 40}, 0.0, 1,
       {{1, 0, 0, 1}, {1, 1}, {1, 4, 0, 0, 0, 0, 0, 0}, {10, 40}}},
      {"tie within tol shares the weight", {0}, {-1, 1, 2}, {1, 2, 4}, 0.5, 1,
       {{0x1p-1, 0x1p-1, 0}, {2}, {1, 2, 0}, {0x1.8p+0}}},
      {"tie without tol", {0}, {-1, 1, 2}, {1, 2, 4}, 0.0, 1,
       {{1, 0, 0}, {1}, {1, 0, 0}, {1}}},
      // Outcomes in acceptance order 1, 2^-53, 2^-53: the binary128 sum keeps
      // 1 + 2^-52 (plain addition gives 1), then divided by 3.
      {"three matches", {0}, {3, 1, 2, 9}, {0x1p-53, 1.0, 0x1p-53, 5.0}, 0.0, 3,
       {{kThird, kThird, kThird, 0}, {3}, {2, 3, 1, 0}, {0x1.5555555555557p-2}}},
      {"thirds accumulate over queries; a NaN outcome in every mean", {0, 0}, {1, 1, 1},
       {1, 2, kNaN}, 1.0, 3,
       {{two_thirds, two_thirds, two_thirds}, {3, 3}, {1, 1, 2, 2, 3, 3}, {kNaN, kNaN}}},
      {"NaN outcome spoils only its matches", {0, 10}, {1, 11}, {kNaN, 4}, 0.0, 1,
       {{1, 1}, {1, 1}, {1, 2, 0, 0}, {kNaN, 4}}},
      {"weights accumulate over queries", {0, 1, 5}, {0, 2}, {2, 6}, 0.0, 2,
       {{0x1.8p+0, 0x1.8p+0}, {2, 2, 2}, {1, 1, 2, 2, 2, 1}, {4, 4, 4}}},
      {"halves then a whole", {0, 9}, {-1, 1, 10}, {1, 3, 7}, 0.25, 1,
       {{0x1p-1, 0x1p-1, 1}, {2, 1}, {1, 3, 2, 0, 0, 0}, {2, 7}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const int n0 = static_cast<int>(c.X0.size()), n = static_cast<int>(c.X.size());
    const MatchResult got = run_findnn(r(), c.X0, c.X, c.Y, c.tol, n0, n, 1, c.m);
    // The counts come first because they decide how idx, kw and yhat are to be read; a mismatch
    // ends the test here.
    ASSERT_EQ(got.cnt, c.want.cnt);
    EXPECT_EQ(got.idx, c.want.idx);
    for (std::size_t p = 0; p < got.kw.size(); ++p)
      EXPECT_BITS(got.kw[p], c.want.kw[p]) << "kw " << p;
    for (std::size_t i = 0; i < got.yhat.size(); ++i)
      EXPECT_BITS(got.yhat[i], c.want.yhat[i]) << "yhat " << i;
  }
}

// The weights are cleared before any query is looked at, so they must come back as zeros even when
// there is no query.
TEST_P(MatchQueries, NoQueryPointsWritesOnlyWeights) {
  const std::vector<double> X = {1, 2}, Y = {3, 4};
  for (int n0 : {0, -2}) {
    const MatchResult got = run_findnn(r(), {}, X, Y, 0.0, n0, 2, 1, 1);
    EXPECT_EQ(got.kw, (std::vector<double>{0, 0}));
  }
}

// A query without matches has count 0 and the mean 0/0, so yhat must be written as NaN and not
// left unset.
TEST_P(MatchQueries, NoReferencePoints) {
  for (int n : {0, -1}) {
    const MatchResult got = run_findnn(r(), {0, 1}, {}, {}, 1.0, 2, n, 1, 1);
    EXPECT_EQ(got.cnt, (std::vector<int>{0, 0}));
    EXPECT_BITS(got.yhat[0], kNaN);
    EXPECT_BITS(got.yhat[1], kNaN);
  }
}

// Empty matrices may arrive as null pointers (k = 0, or no reference points):
// no offset may be applied to them (the sanitizer build checks).
TEST_P(MatchQueries, NullEmptyMatricesAreNotOffset) {
  // Raw arrays and literal null pointers are used here in place of run_findnn, which takes its
  // inputs from vectors. With k = 0 both points lie at distance 0: the first is taken for m = 1,
  // the second since the gap 0 is below tol, and the mean of 3 and 5 is 4.
  const double tol = 1.0, Y[2] = {3, 5};
  const int n0 = 2, n = 2, zero = 0, m = 1;
  double kw[2], yhat[2];
  int cnt[2], idx[4];
  r().findnn(nullptr, nullptr, Y, &tol, &n0, &n, &zero, &m, kw, cnt, idx, yhat);
  EXPECT_EQ(cnt[0], 2);  // every point at distance 0, chained by tol
  EXPECT_BITS(yhat[1], 4.0);
  // With no reference points, Y, kw and idx are empty too and may also be null; only cnt and yhat
  // are written.
  r().findnn(nullptr, nullptr, nullptr, &tol, &n0, &zero, &zero, &m, nullptr, cnt, nullptr, yhat);
  EXPECT_EQ(cnt[1], 0);
  EXPECT_BITS(yhat[0], kNaN);
}

// Random data on a coarse integer grid (many exact ties), with some NaN and
// some huge coordinates (infinite distances).
struct RandomData {
  int n0, n, k, m;
  double tol;
  std::vector<double> X0, X, Y;
};

// The ranges reach the edge cases on purpose: k = 0, m below 1 and m above n all occur. The order
// of the draws is part of the test data, so adding or moving one changes each data set made from a
// given seed.
RandomData random_data(Rng& rng) {
  RandomData d;
  d.n0 = rng.between(1, 12);
  d.n = rng.between(1, 12);
  d.k = rng.between(0, 3);
  d.m = rng.between(-1, 5);
  d.tol = rng.pick({0.0, 0.5, 1.0, 1.5, kNaN});
  // Apart from NaN and 1e200, a coordinate takes one of seven values from -1.5 to 1.5 in steps of
  // 0.5, which makes equal distances frequent. The square of 1e200 overflows, which gives the
  // infinite distances.
  const auto value = [&] {
    const int r = rng.below(20);
    if (r == 0) return kNaN;
    if (r == 1) return 1e200;
    return rng.between(-3, 3) * 0.5;
  };
  for (int i = 0; i < d.n0 * d.k; ++i) d.X0.push_back(value());
  for (int i = 0; i < d.n * d.k; ++i) d.X.push_back(value());
  // Unlike the coordinates, the outcomes are never NaN, so a NaN in yhat cannot come from Y.
  for (int i = 0; i < d.n; ++i) d.Y.push_back(std::ldexp(rng.between(-3, 3), rng.below(20) - 10));
  return d;
}

// Each trial's data and the result of one call over all its query points.
template <class Check>
void for_random_queries(const Routines& r, std::uint64_t seed, int trials, Check check) {
  // One generator runs through all trials, so a trial depends on the draws before it: raising the
  // number of trials keeps the earlier data sets, and to repeat a single trial those before it
  // must be generated too.
  Rng rng(seed);
  for (int trial = 0; trial < trials; ++trial) {
    const RandomData d = random_data(rng);
    SCOPED_TRACE(trial);
    check(d, run_findnn(r, d.X0, d.X, d.Y, d.tol, d.n0, d.n, d.k, d.m));
  }
}

// Answers each query three ways: within the joint call, alone through findnn, and alone through
// findnni. They must agree, so nothing may carry over from one query to the next. The weights are
// left out, since those do add up over the queries.
TEST_P(MatchQueries, QueryPointsAreIndependent) {
  for_random_queries(r(), 20240611, 300, [&](const RandomData& d, const MatchResult& all) {
    for (std::size_t i = 0; i < extent(d.n0); ++i) {
      std::vector<double> row;
      // X0 is stored by columns, so coordinate j of query i lies n0 elements after coordinate j -
      // 1.
      for (std::size_t j = 0; j < extent(d.k); ++j) row.push_back(d.X0[i + j * extent(d.n0)]);
      const MatchResult one = run_findnn(r(), row, d.X, d.Y, d.tol, 1, d.n, d.k, d.m);
      EXPECT_EQ(all.cnt[i], one.cnt[0]);
      EXPECT_BITS(all.yhat[i], one.yhat[0]);
      Guarded<int> cnt(1), idx(d.n);
      r().findnni(row.data(), d.X.data(), &d.tol, &d.n, &d.k, &d.m, cnt.data(), idx.data());
      EXPECT_EQ(cnt[0], one.cnt[0]);
      EXPECT_TRUE(WroteExactly(idx, extent(d.n)));
      for (std::size_t j = 0; j < extent(d.n); ++j) {
        // The joint idx has n0 rows and is read with that stride; the single call has one row, so
        // its matches lie side by side.
        EXPECT_EQ(all.idx[i + j * extent(d.n0)], one.idx[j]);
        EXPECT_EQ(idx[j], one.idx[j]);
      }
    }
  });
}

// Each query hands out c shares of 1/c, one unit in total, so the weights add up to n0. The check
// needs a tolerance because shares such as 1/3 and the additions are rounded. There is at least
// one match per query, as n >= 1 here and the nearest point is accepted even when its distance is
// NaN.
TEST_P(MatchQueries, WeightsSumToQueryCount) {
  for_random_queries(r(), 7, 200, [](const RandomData& d, const MatchResult& got) {
    double sum = 0.0;
    for (double w : got.kw) sum += w;
    EXPECT_NEAR(sum, d.n0, 0x1p-40 * d.n0);
    for (int c : got.cnt) EXPECT_GE(c, 1);
  });
}

RUN_ON_BOTH(MatchQueries);

}  // namespace
