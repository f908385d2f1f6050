// Squared distances, neighbour selection and matching over query points,
// through the shared library.
#include <cstdint>
#include <random>
#include <vector>

#include "bits.h"
#include "vastrel.h"

namespace {

constexpr int kGuard = -7;          // Integer guard after every Integer output
constexpr double kGuardReal = -0x1.8p+3;  // -12, guard after every Real output
constexpr double kThird = 0x1.5555555555555p-2;  // the Real nearest 1/3

// ---- edist_ ----

struct DistanceCase {
  const char* why;
  std::vector<double> x0, X;  // one reference point, k = x0.size() coordinates
  double d2;
};

TEST(MatchDistances, CaseTable) {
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
    double d2[2] = {kGuardReal, kGuardReal};
    edist_(c.x0.data(), c.X.data(), &n, &k, d2);
    EXPECT_BITS(d2[0], c.d2);
    EXPECT_BITS(d2[1], kGuardReal);
  }
}

TEST(MatchDistances, RowsOfTheMatrix) {
  // Three points in two coordinates, column-major: (0, 3), (1, 1), (2, 0).
  const double x0[] = {1, 2};
  const double X[] = {0, 1, 2, 3, 1, 0};
  const int n = 3, k = 2;
  double d2[4] = {kGuardReal, kGuardReal, kGuardReal, kGuardReal};
  edist_(x0, X, &n, &k, d2);
  EXPECT_BITS(d2[0], 2.0);
  EXPECT_BITS(d2[1], 1.0);
  EXPECT_BITS(d2[2], 5.0);
  EXPECT_BITS(d2[3], kGuardReal);
}

TEST(MatchDistances, EmptyOrNoCoordinates) {
  double d2[3] = {kGuardReal, kGuardReal, kGuardReal};
  for (int n : {0, -1}) {
    const int k = 2;
    edist_(nullptr, nullptr, &n, &k, d2);
    EXPECT_BITS(d2[0], kGuardReal);
  }
  for (int k : {0, -5}) {  // no coordinate is read: null x0 and X
    const int n = 2;
    edist_(nullptr, nullptr, &n, &k, d2);
    EXPECT_BITS(d2[0], 0.0);
    EXPECT_BITS(d2[1], 0.0);
    EXPECT_BITS(d2[2], kGuardReal);
  }
}

// ---- findnni_ ----

struct SelectCase {
  const char* why;
  std::vector<double> X;  // k = 1 unless k is set
  int m;
  double tol;
  std::vector<int> idx;  // expected matches (then zeros up to n)
  int k = 1;
};

TEST(MatchSelect, CaseTable) {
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
      {"m very negative", {3, 1, 2}, -2147483647 - 1, 0.0, {2}},
      {"m >= n takes all by distance", {3, 1, 2}, 7, 0.0, {2, 3, 1}},
      {"tol NaN: no chain", {1, 1, 1}, 1, kNaN, {1}},
      {"tol < 0: no chain", {1, 1, 1}, 2, -1.0, {1, 2}},
      {"-x and +x tie", {1, -1}, 1, 0x1p-60, {1, 2}},
      {"two coordinates, column-major", {0, 1, 2, 3, 1, 0}, 3, 0.0, {2, 3, 1}, 2},
      {"k = 0, tol > 0: all tie at 0", {}, 1, 0x1p-1074, {1, 2, 3}, 0},
      {"k = 0, tol = 0: first min(m, n)", {}, 2, 0.0, {1, 2}, 0},
      {"k < 0 reads no coordinate", {}, 5, -0.0, {1, 2, 3}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const int n = c.k >= 1 ? static_cast<int>(c.X.size()) / c.k : 3;
    const std::vector<double> x0(c.k > 0 ? c.k : 0, 0.0);
    std::vector<int> idx(n + 2, kGuard);
    int cnt = kGuard;
    findnni_(c.k > 0 ? x0.data() : nullptr, c.k > 0 ? c.X.data() : nullptr, &c.tol, &n, &c.k,
             &c.m, &cnt, idx.data());
    ASSERT_EQ(cnt, static_cast<int>(c.idx.size()));
    for (int j = 0; j < n; ++j)
      EXPECT_EQ(idx[j], j < cnt ? c.idx[j] : 0) << "position " << j;
    EXPECT_EQ(idx[n], kGuard);
    EXPECT_EQ(idx[n + 1], kGuard);
  }
}

TEST(MatchSelect, EmptyReferenceWritesOnlyTheCount) {
  int idx[2] = {kGuard, kGuard};
  const double tol = 1.0;
  const int k = 1, m = 1;
  for (int n : {0, -4}) {
    int cnt = kGuard;
    findnni_(nullptr, nullptr, &tol, &n, &k, &m, &cnt, idx);
    EXPECT_EQ(cnt, 0);
    EXPECT_EQ(idx[0], kGuard);
  }
}

// ---- findnn_ ----

struct MatchResult {
  std::vector<double> kw;
  std::vector<int> cnt;
  std::vector<int> idx;  // column-major n0 x n
  std::vector<double> yhat;
};

// Calls findnn_ with a guard element after each output and checks the guards.
MatchResult run_findnn(const std::vector<double>& X0, const std::vector<double>& X,
                       const std::vector<double>& Y, double tol, int n0, int n, int k, int m) {
  const std::size_t nn = n > 0 ? static_cast<std::size_t>(n) : 0;
  const std::size_t nq = n0 > 0 ? static_cast<std::size_t>(n0) : 0;
  std::vector<double> kw(nn + 1, kGuardReal), yhat(nq + 1, kGuardReal);
  std::vector<int> cnt(nq + 1, kGuard), idx(nq * nn + 1, kGuard);
  findnn_(X0.data(), X.data(), Y.data(), &tol, &n0, &n, &k, &m, kw.data(), cnt.data(),
          idx.data(), yhat.data());
  EXPECT_BITS(kw.back(), kGuardReal);
  EXPECT_BITS(yhat.back(), kGuardReal);
  EXPECT_EQ(cnt.back(), kGuard);
  EXPECT_EQ(idx.back(), kGuard);
  kw.pop_back();
  yhat.pop_back();
  cnt.pop_back();
  idx.pop_back();
  return {kw, cnt, idx, yhat};
}

struct MatchCase {
  const char* why;
  std::vector<double> X0, X, Y;
  double tol;
  int m;
  MatchResult want;
};

TEST(MatchQueries, CaseTable) {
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
    const MatchResult got = run_findnn(c.X0, c.X, c.Y, c.tol, n0, n, 1, c.m);
    ASSERT_EQ(got.cnt, c.want.cnt);
    EXPECT_EQ(got.idx, c.want.idx);
    for (int p = 0; p < n; ++p) EXPECT_BITS(got.kw[p], c.want.kw[p]) << "kw " << p;
    for (int i = 0; i < n0; ++i) EXPECT_BITS(got.yhat[i], c.want.yhat[i]) << "yhat " << i;
  }
}

TEST(MatchQueries, NoQueryPointsWritesOnlyWeights) {
  const std::vector<double> X = {1, 2}, Y = {3, 4};
  for (int n0 : {0, -2}) {
    double kw[3] = {kGuardReal, kGuardReal, kGuardReal};
    int cnt = kGuard, idx = kGuard;
    double yhat = kGuardReal;
    const double tol = 0.0;
    const int n = 2, k = 1, m = 1;
    findnn_(nullptr, X.data(), Y.data(), &tol, &n0, &n, &k, &m, kw, &cnt, &idx, &yhat);
    EXPECT_BITS(kw[0], 0.0);
    EXPECT_BITS(kw[1], 0.0);
    EXPECT_BITS(kw[2], kGuardReal);
    EXPECT_EQ(cnt, kGuard);
    EXPECT_EQ(idx, kGuard);
    EXPECT_BITS(yhat, kGuardReal);
  }
}

TEST(MatchQueries, NoReferencePoints) {
  for (int n : {0, -1}) {
    const MatchResult got = run_findnn({0, 1}, {}, {}, 1.0, 2, n, 1, 1);
    EXPECT_EQ(got.cnt, (std::vector<int>{0, 0}));
    EXPECT_BITS(got.yhat[0], kNaN);
    EXPECT_BITS(got.yhat[1], kNaN);
  }
}

// Random data on a coarse integer grid (many exact ties), with some NaN and
// some huge coordinates (infinite distances).
struct RandomData {
  int n0, n, k, m;
  double tol;
  std::vector<double> X0, X, Y;
};

RandomData random_data(std::mt19937& gen) {
  std::uniform_int_distribution<int> size(1, 12), coord(-3, 3), pick(0, 19);
  RandomData d;
  d.n0 = size(gen);
  d.n = size(gen);
  d.k = std::uniform_int_distribution<int>(0, 3)(gen);
  d.m = std::uniform_int_distribution<int>(-1, 5)(gen);
  const double tols[] = {0.0, 0.5, 1.0, 1.5, kNaN};
  d.tol = tols[std::uniform_int_distribution<int>(0, 4)(gen)];
  auto value = [&] {
    const int r = pick(gen);
    if (r == 0) return kNaN;
    if (r == 1) return 1e200;
    return static_cast<double>(coord(gen)) * 0.5;
  };
  for (int i = 0; i < d.n0 * d.k; ++i) d.X0.push_back(value());
  for (int i = 0; i < d.n * d.k; ++i) d.X.push_back(value());
  for (int i = 0; i < d.n; ++i) d.Y.push_back(std::ldexp(coord(gen), pick(gen) - 10));
  return d;
}

TEST(MatchQueries, QueryPointsAreIndependent) {
  std::mt19937 gen(20240611);
  for (int trial = 0; trial < 300; ++trial) {
    const RandomData d = random_data(gen);
    SCOPED_TRACE(trial);
    const MatchResult all = run_findnn(d.X0, d.X, d.Y, d.tol, d.n0, d.n, d.k, d.m);
    for (int i = 0; i < d.n0; ++i) {
      std::vector<double> row;
      for (int j = 0; j < d.k; ++j) row.push_back(d.X0[i + j * d.n0]);
      const MatchResult one = run_findnn(row, d.X, d.Y, d.tol, 1, d.n, d.k, d.m);
      EXPECT_EQ(all.cnt[i], one.cnt[0]);
      EXPECT_BITS(all.yhat[i], one.yhat[0]);
      std::vector<int> idx(d.n + 1, kGuard);
      int cnt = kGuard;
      findnni_(row.data(), d.X.data(), &d.tol, &d.n, &d.k, &d.m, &cnt, idx.data());
      EXPECT_EQ(cnt, one.cnt[0]);
      EXPECT_EQ(idx[d.n], kGuard);
      for (int j = 0; j < d.n; ++j) {
        EXPECT_EQ(all.idx[i + j * d.n0], one.idx[j]);
        EXPECT_EQ(idx[j], one.idx[j]);
      }
    }
  }
}

TEST(MatchQueries, WeightsSumToQueryCount) {
  std::mt19937 gen(7);
  for (int trial = 0; trial < 200; ++trial) {
    const RandomData d = random_data(gen);
    SCOPED_TRACE(trial);
    const MatchResult got = run_findnn(d.X0, d.X, d.Y, d.tol, d.n0, d.n, d.k, d.m);
    double sum = 0.0;
    for (double w : got.kw) sum += w;
    EXPECT_NEAR(sum, d.n0, 0x1p-40 * d.n0);
    for (int i = 0; i < d.n0; ++i) EXPECT_GE(got.cnt[i], 1);
  }
}

}  // namespace
