// The neighbour selection orders only as many points as it needs (a buffered
// scan or a partial selection, extended in growing batches while a tie chain
// runs) instead of repeating first-minimum searches over a selection; the
// scan without scratch takes successors in the order.  All must accept
// exactly the points of the literal reference's selection.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <vector>

#include "fixtures.h"
#include "matching.h"
#include "reference.h"

namespace {

using fixtures::Rng;

// Runs the fast selection (with order scratch that still holds whatever the
// previous case left, as across the query points of one call), the fast
// selection without scratch and the scan, each into a row with a stride of 3
// of a wider matrix, and compares them with the reference.
void expect_literal(const std::vector<double>& d2, double tol, int m, std::vector<int>& order) {
  const int n = static_cast<int>(d2.size());
  std::vector<int> want(d2.size());
  const int want_cnt = ref::select_matches(d2.data(), n, tol, m, want.data());
  if (order.size() < d2.size()) order.resize(d2.size(), -12345);
  for (int path = 0; path < 3; ++path) {
    SCOPED_TRACE(path == 0 ? "ordered" : path == 1 ? "no order scratch" : "scan");
    std::vector<int> row(3 * d2.size(), fixtures::kSentinelInt);
    const int cnt =
        path == 0   ? vastrel::select_matches(d2.data(), n, tol, m, order.data(), row.data(), 3)
        : path == 1 ? vastrel::select_matches(d2.data(), n, tol, m, nullptr, row.data(), 3)
                    : vastrel::select_matches_scan(d2.data(), n, tol, m, row.data(), 3);
    ASSERT_EQ(cnt, want_cnt);
    for (std::size_t j = 0; j < d2.size(); ++j) {
      ASSERT_EQ(row[3 * j], want[j]) << "position " << j;
      ASSERT_TRUE(fixtures::is_sentinel(row[3 * j + 1]));
      ASSERT_TRUE(fixtures::is_sentinel(row[3 * j + 2]));
    }
  }
}

// Requested counts around the buffered limit, the first batch and n itself.
int pick_m(Rng& rng, int n) {
  return rng.pick({INT_MIN, -1, 0, 1, 2, 3, 15, 16, 17, 40, 70, n - 1, n, n + 5, INT_MAX});
}

TEST(MatchSelectInternal, SmallMixedValues) {
  Rng rng(12345);
  // -0 and a negative value cannot come from sq_distances but must still
  // follow the rule: -0 ties +0, and sqrt of a negative is NaN.
  const double values[] = {0.0,  0.25, 1.0,  1.0, 2.25, 4.0, 0x1p-1074, 0x1.fffffffffffffp+1023,
                           kNaN, kNaN, kInf, 9.0, -0.0, -1.0};
  const double tols[] = {0.0, 0.5, 0.75, 1.0, kNaN, -1.0};
  std::vector<int> order;
  for (int trial = 0; trial < 2000; ++trial) {
    const int n = rng.between(1, 16);
    std::vector<double> d2;
    for (int i = 0; i < n; ++i) d2.push_back(rng.pick(values));
    SCOPED_TRACE(trial);
    const double tol = rng.pick(tols);
    expect_literal(d2, tol, rng.between(-1, 6), order);
  }
}

// Squared distances of points on a small integer grid in two coordinates:
// many exact ties, and distances sqrt(j) whose neighbours lie closer together
// the further out they are, so a tol of 0.3 chains through part of them.
TEST(MatchSelectInternal, IntegerGrid) {
  Rng rng(2024);
  const double tols[] = {0.0, 0.25, 0x1.3333333333333p-2, 0.5, 1.0, 1.5, kNaN, -1.0, 1e300};
  std::vector<int> order;
  for (int trial = 0; trial < 600; ++trial) {
    const int n = rng.between(1, 400);
    const int span = rng.between(1, 12);
    std::vector<double> d2;
    for (int i = 0; i < n; ++i) {
      const double a = rng.between(-span, span), b = rng.between(-span, span);
      d2.push_back(a * a + b * b);
    }
    SCOPED_TRACE(trial);
    const double tol = rng.pick(tols);
    expect_literal(d2, tol, pick_m(rng, n), order);
  }
}

// Distances 0.01 apart in shuffled index order, with one gap somewhere: with
// tol just above the spacing the chain runs up to the gap, which lies before,
// inside or after any number of batch extensions (or nowhere).  Equal
// distances and NaN or infinite tails are mixed in.
TEST(MatchSelectInternal, LongChainsAcrossBatches) {
  Rng rng(99);
  std::vector<int> order;
  for (int trial = 0; trial < 400; ++trial) {
    const int n = rng.between(2, 500);
    const int gap = rng.between(0, n + 1);
    const int dup = rng.between(0, 3);   // repeats of each distance
    const int tail = rng.between(0, 3);  // 0: none, 1: NaN, 2: inf, 3: both
    std::vector<double> d2(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      const int step = dup ? i / (dup + 1) : i;
      const double r = 0.01 * step + (i >= gap ? 1.0 : 0.0);
      double& v = d2[static_cast<std::size_t>(i)];
      v = r * r;
      if (tail && i >= n - 3) v = (tail == 1 || (tail == 3 && i % 2)) ? kNaN : kInf;
    }
    for (std::size_t i = d2.size() - 1; i > 0; --i)  // Fisher-Yates
      std::swap(d2[i], d2[static_cast<std::size_t>(rng.below(static_cast<int>(i) + 1))]);
    const double tol = trial % 5 == 0 ? kInf : 0.0105;
    SCOPED_TRACE(trial);
    expect_literal(d2, tol, pick_m(rng, n), order);
  }
}

// Orders that are extreme for the buffered scan and the selection: distances
// rising or falling with the index, all equal, all NaN, all infinite, n = 1.
TEST(MatchSelectInternal, DegenerateOrders) {
  std::vector<int> order;
  const double tols[] = {0.0, 0.5, 2.0, kInf, kNaN, -kInf};
  for (int n : {1, 2, 16, 17, 18, 33, 65, 200}) {
    for (int shape = 0; shape < 6; ++shape) {
      std::vector<double> d2(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) {
        double& v = d2[static_cast<std::size_t>(i)];
        switch (shape) {
          case 0: v = i; break;
          case 1: v = n - i; break;
          case 2: v = 4.0; break;
          case 3: v = kNaN; break;
          case 4: v = kInf; break;
          default: v = i % 3 == 0 ? kNaN : i % 3 == 1 ? kInf : (n - i) * 0.25; break;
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

// Coordinates whose squared differences span around 60 binades (where the
// quick double path must give way to the accumulator, the edge moving with
// the number of coordinates), have rounding errors that themselves round,
// overflow when squared or when summed, underflow, or are inf or NaN; n from
// 1 to 20, so that whole vectors of every width and the points after them
// are used.  Each distance, on every path this build and this processor can
// run (scalar, SSE2, AVX2, AVX-512), must equal the reference's bit for bit.
TEST(SqDistances, AgainstLiteral) {
  using vastrel::SimdPath;
  std::vector<SimdPath> paths;
  for (SimdPath p : {SimdPath::kScalar, SimdPath::kSse2, SimdPath::kAvx2,
                         SimdPath::kAvx512})
    if (vastrel::simd_path_runs(p)) paths.push_back(p);
  std::printf("distance paths run: %zu of 4\n", paths.size());
  Rng rng(777);
  for (int c = 0; c < 4000 && !HasFailure(); ++c) {
    const int n = 1 + rng.below(20);
    const int k = c % 5 == 0 ? 17 + rng.below(20) : 1 + rng.below(8);
    const int kind = rng.below(5);
    const int top = rng.below(1100) - 560;  // binade of the largest difference
    const int spread = 24 + rng.below(12);  // binades down to the smallest (squares: twice)
    const std::size_t rows = static_cast<std::size_t>(n);
    std::vector<double> x0(static_cast<std::size_t>(k)), X(rows * x0.size());
    for (double& v : x0) v = kind == 0 ? rng.uniform() : 0.0;  // else the differences are exact
    for (std::size_t p = 0; p < X.size(); ++p) {
      const double base = x0[p / rows];
      double diff;
      switch (kind) {
        case 0: diff = rng.uniform() - 0.5; break;
        case 1: diff = std::ldexp(1 + rng.uniform(), top - rng.below(spread + 1)); break;
        case 2: diff = std::ldexp(1 + rng.uniform(), rng.below(2) != 0 ? top : top - spread); break;
        case 3: diff = rng.below(3) == 0 ? 0.0 : std::ldexp(1 + rng.uniform(), 510 + rng.below(4)); break;
        default: {
          const int r = rng.below(10);
          diff = r == 0 ? kNaN : r == 1 ? kInf : r == 2 ? 0x1p-1074 * rng.below(1000)
               : r == 3 ? 0x1.fffffffffffffp+511 : std::ldexp(1 + rng.uniform(), top - rng.below(70));
        }
      }
      X[p] = rng.chance(0.5) ? base - diff : base + diff;
    }
    std::vector<double> want(rows);
    ref::edist(x0.data(), X.data(), &n, &k, want.data());
    for (SimdPath path : paths) {
      fixtures::Guarded<double> d2(n);
      vastrel::sq_distances_on(path, x0.data(), 1, X.data(), n, k, d2.data());
      for (std::size_t i = 0; i < rows; ++i) {
        ASSERT_TRUE(same_bits(d2[i], want[i]))
            << "case " << c << " path " << static_cast<int>(path) << " kind " << kind << " n "
            << n << " k " << k << " point " << i << ": " << hex(d2[i]) << " vs " << hex(want[i]);
      }
      ASSERT_TRUE(fixtures::WroteExactly(d2, rows));
    }
  }
}

}  // namespace
