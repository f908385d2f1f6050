// The neighbour selection orders only as many points as it needs (a buffered
// scan or a partial selection, extended in growing batches while a tie chain
// runs) instead of repeating first-minimum searches over a selection; the
// scan without scratch takes successors in the order.  All must accept
// exactly the points of the literal procedure below.
#include <algorithm>
#include <climits>
#include <cmath>
#include <random>
#include <vector>

#include "bits.h"
#include "internal.h"
#include "matching.h"

namespace {

std::vector<int> literal_selection(const std::vector<double>& d2, double tol, int m) {
  const int n = static_cast<int>(d2.size());
  std::vector<int> sel(n, 1), idx;
  double r_last = 0.0;
  for (;;) {
    const int p = vastrel::first_min_index(d2.data(), n, sel.data());
    if (p == 0) break;
    sel[p - 1] = 0;
    const double r = std::sqrt(d2[p - 1]);
    const int cnt = static_cast<int>(idx.size());
    if (!(cnt == 0 || cnt < m || std::fabs(r - r_last) < tol)) break;
    idx.push_back(p);
    r_last = r;
  }
  idx.resize(n, 0);
  return idx;
}

// Runs the fast selection (with order scratch that still holds whatever the
// previous case left, as across the query points of one call), the fast
// selection without scratch and the scan, each into a row with a stride of 3
// of a wider matrix, and compares them with the literal procedure.
void expect_literal(const std::vector<double>& d2, double tol, int m, std::vector<int>& order) {
  const int n = static_cast<int>(d2.size());
  const std::vector<int> want = literal_selection(d2, tol, m);
  int want_cnt = 0;
  while (want_cnt < n && want[want_cnt] != 0) ++want_cnt;
  if (order.size() < d2.size()) order.resize(d2.size(), -12345);
  for (int path = 0; path < 3; ++path) {
    SCOPED_TRACE(path == 0 ? "ordered" : path == 1 ? "no order scratch" : "scan");
    std::vector<int> row(3 * static_cast<std::size_t>(n), -7);
    const int cnt =
        path == 0   ? vastrel::select_matches(d2.data(), n, tol, m, order.data(), row.data(), 3)
        : path == 1 ? vastrel::select_matches(d2.data(), n, tol, m, nullptr, row.data(), 3)
                    : vastrel::select_matches_scan(d2.data(), n, tol, m, row.data(), 3);
    ASSERT_EQ(cnt, want_cnt);
    for (int j = 0; j < n; ++j) {
      ASSERT_EQ(row[3 * j], want[j]) << "position " << j;
      ASSERT_EQ(row[3 * j + 1], -7);
      ASSERT_EQ(row[3 * j + 2], -7);
    }
  }
}

// Requested counts around the buffered limit, the first batch and n itself.
int pick_m(std::mt19937& gen, int n) {
  const int ms[] = {INT_MIN, -1, 0, 1, 2, 3, 15, 16, 17, 40, 70, n - 1, n, n + 5, INT_MAX};
  return ms[std::uniform_int_distribution<int>(0, 14)(gen)];
}

TEST(MatchSelectInternal, SmallMixedValues) {
  std::mt19937 gen(12345);
  std::uniform_int_distribution<int> size(1, 16), pick(0, 13), mdist(-1, 6), tpick(0, 5);
  // -0 and a negative value cannot come from sq_distances but must still
  // follow the rule: -0 ties +0, and sqrt of a negative is NaN.
  const double values[] = {0.0,  0.25, 1.0,  1.0, 2.25, 4.0, 0x1p-1074, 0x1.fffffffffffffp+1023,
                           kNaN, kNaN, kInf, 9.0, -0.0, -1.0};
  const double tols[] = {0.0, 0.5, 0.75, 1.0, kNaN, -1.0};
  std::vector<int> order;
  for (int trial = 0; trial < 2000; ++trial) {
    const int n = size(gen);
    std::vector<double> d2;
    for (int i = 0; i < n; ++i) d2.push_back(values[pick(gen)]);
    SCOPED_TRACE(trial);
    expect_literal(d2, tols[tpick(gen)], mdist(gen), order);
  }
}

// Squared distances of points on a small integer grid in two coordinates:
// many exact ties, and distances sqrt(j) whose neighbours lie closer together
// the further out they are, so a tol of 0.3 chains through part of them.
TEST(MatchSelectInternal, IntegerGrid) {
  std::mt19937 gen(2024);
  std::uniform_int_distribution<int> size(1, 400), tpick(0, 8);
  const double tols[] = {0.0, 0.25, 0x1.3333333333333p-2, 0.5, 1.0, 1.5, kNaN, -1.0, 1e300};
  std::vector<int> order;
  for (int trial = 0; trial < 600; ++trial) {
    const int n = size(gen);
    const int span = std::uniform_int_distribution<int>(1, 12)(gen);
    std::uniform_int_distribution<int> coord(-span, span);
    std::vector<double> d2;
    for (int i = 0; i < n; ++i) {
      const double a = coord(gen), b = coord(gen);
      d2.push_back(a * a + b * b);
    }
    SCOPED_TRACE(trial);
    expect_literal(d2, tols[tpick(gen)], pick_m(gen, n), order);
  }
}

// Distances 0.01 apart in shuffled index order, with one gap somewhere: with
// tol just above the spacing the chain runs up to the gap, which lies before,
// inside or after any number of batch extensions (or nowhere).  Equal
// distances and NaN or infinite tails are mixed in.
TEST(MatchSelectInternal, LongChainsAcrossBatches) {
  std::mt19937 gen(99);
  std::vector<int> order;
  for (int trial = 0; trial < 400; ++trial) {
    const int n = std::uniform_int_distribution<int>(2, 500)(gen);
    const int gap = std::uniform_int_distribution<int>(0, n + 1)(gen);
    const int dup = std::uniform_int_distribution<int>(0, 3)(gen);  // repeats of each distance
    const int tail = std::uniform_int_distribution<int>(0, 3)(gen);  // 0: none, 1: NaN, 2: inf, 3: both
    std::vector<double> d2(n);
    for (int i = 0; i < n; ++i) {
      const int step = dup ? i / (dup + 1) : i;
      const double r = 0.01 * step + (i >= gap ? 1.0 : 0.0);
      d2[i] = r * r;
      if (tail && i >= n - 3) d2[i] = (tail == 1 || (tail == 3 && i % 2)) ? kNaN : kInf;
    }
    std::shuffle(d2.begin(), d2.end(), gen);
    const double tol = trial % 5 == 0 ? kInf : 0.0105;
    SCOPED_TRACE(trial);
    expect_literal(d2, tol, pick_m(gen, n), order);
  }
}

// Orders that are extreme for the buffered scan and the selection: distances
// rising or falling with the index, all equal, all NaN, all infinite, n = 1.
TEST(MatchSelectInternal, DegenerateOrders) {
  std::vector<int> order;
  const double tols[] = {0.0, 0.5, 2.0, kInf, kNaN, -kInf};
  for (int n : {1, 2, 16, 17, 18, 33, 65, 200}) {
    for (int shape = 0; shape < 6; ++shape) {
      std::vector<double> d2(n);
      for (int i = 0; i < n; ++i) {
        switch (shape) {
          case 0: d2[i] = i; break;
          case 1: d2[i] = n - i; break;
          case 2: d2[i] = 4.0; break;
          case 3: d2[i] = kNaN; break;
          case 4: d2[i] = kInf; break;
          default: d2[i] = i % 3 == 0 ? kNaN : i % 3 == 1 ? kInf : (n - i) * 0.25; break;
        }
      }
      for (double tol : tols) {
        for (int m : {INT_MIN, 0, 1, 3, 16, 17, n - 1, n, INT_MAX}) {
          SCOPED_TRACE(::testing::Message() << "n " << n << " shape " << shape << " tol "
                                            << tol << " m " << m);
          expect_literal(d2, tol, m, order);
        }
      }
    }
  }
}

// ---- Squared distances ----

// The definition: squares fed one by one into binary128 (__float128, the
// oracle, here only), rounded once to a double.
double literal_sq_distance(const std::vector<double>& x0, const std::vector<double>& X, int n,
                           int k, int i) {
  __float128 s = 0;
  for (int j = 0; j < k; ++j) {
    const double d = x0[j] - X[i + static_cast<std::size_t>(j) * n];
    s += d * d;
  }
  return static_cast<double>(s);
}

// Coordinates whose squared differences span around 60 binades (where the
// quick double path must give way to the accumulator, the edge moving with
// the number of coordinates), have rounding errors that themselves round,
// overflow when squared or when summed, underflow, or are inf or NaN; n odd
// and even, so that both lanes and the single-point tail are used.
TEST(SqDistances, AgainstLiteral) {
  std::mt19937_64 gen(777);
  auto unit = [&] { return static_cast<double>(gen() >> 11) * 0x1p-53; };
  auto below = [&](int m) { return static_cast<int>(gen() % static_cast<unsigned>(m)); };
  for (int c = 0; c < 4000 && !HasFailure(); ++c) {
    const int n = 1 + below(9);
    const int k = c % 5 == 0 ? 17 + below(20) : 1 + below(8);
    const int kind = below(5);
    const int top = below(1100) - 560;    // binade of the largest difference
    const int spread = 24 + below(12);    // binades down to the smallest (squares: twice)
    std::vector<double> x0(k), X(static_cast<std::size_t>(n) * k);
    for (double& v : x0) v = kind == 0 ? unit() : 0.0;  // else the differences are exact
    for (std::size_t p = 0; p < X.size(); ++p) {
      const double base = x0[p / n];
      double diff;
      switch (kind) {
        case 0: diff = unit() - 0.5; break;
        case 1: diff = std::ldexp(1 + unit(), top - below(spread + 1)); break;
        case 2: diff = std::ldexp(1 + unit(), below(2) != 0 ? top : top - spread); break;
        case 3: diff = below(3) == 0 ? 0.0 : std::ldexp(1 + unit(), 510 + below(4)); break;
        default: {
          const int r = below(10);
          diff = r == 0 ? kNaN : r == 1 ? kInf : r == 2 ? 0x1p-1074 * below(1000)
               : r == 3 ? 0x1.fffffffffffffp+511 : std::ldexp(1 + unit(), top - below(70));
        }
      }
      X[p] = (gen() & 1) != 0 ? base - diff : base + diff;
    }
    std::vector<double> d2(n + 1, -1.0);
    vastrel::sq_distances(x0.data(), 1, X.data(), n, k, d2.data());
    for (int i = 0; i < n; ++i) {
      const double want = literal_sq_distance(x0, X, n, k, i);
      ASSERT_TRUE(same_bits(d2[i], want) || (d2[i] != d2[i] && want != want))
          << "case " << c << " kind " << kind << " n " << n << " k " << k << " point " << i
          << ": " << hex(d2[i]) << " vs " << hex(want);
    }
    ASSERT_TRUE(same_bits(d2[n], -1.0));
  }
}

}  // namespace
