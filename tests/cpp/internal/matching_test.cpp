// The neighbour selection takes successors in the order of the matches
// instead of repeating first-minimum searches over a selection; both must
// accept the same points.  The reference below is the literal procedure.
#include <cmath>
#include <random>
#include <vector>

#include "bits.h"
#include "internal.h"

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

TEST(MatchSelectInternal, AgreesWithRepeatedFirstMinimum) {
  std::mt19937 gen(12345);
  std::uniform_int_distribution<int> size(1, 16), pick(0, 11), mdist(-1, 6), tpick(0, 5);
  const double values[] = {0.0, 0.25, 1.0, 1.0, 2.25, 4.0, 0x1p-1074, 0x1.fffffffffffffp+1023};
  const double tols[] = {0.0, 0.5, 0.75, 1.0, kNaN, -1.0};
  for (int trial = 0; trial < 2000; ++trial) {
    const int n = size(gen);
    std::vector<double> d2;
    for (int i = 0; i < n; ++i) {
      const int r = pick(gen);
      d2.push_back(r < 8 ? values[r] : r < 10 ? kNaN : r == 10 ? kInf : 9.0);
    }
    const int m = mdist(gen);
    const double tol = tols[tpick(gen)];
    const std::vector<int> want = literal_selection(d2, tol, m);
    // Written with a stride of 3 into a row of a wider matrix.
    std::vector<int> row(3 * static_cast<std::size_t>(n), -7);
    const int cnt = vastrel::select_matches(d2.data(), n, tol, m, row.data(), 3);
    SCOPED_TRACE(trial);
    int want_cnt = 0;
    while (want_cnt < n && want[want_cnt] != 0) ++want_cnt;
    EXPECT_EQ(cnt, want_cnt);
    for (int j = 0; j < n; ++j) {
      EXPECT_EQ(row[3 * j], want[j]) << "position " << j;
      EXPECT_EQ(row[3 * j + 1], -7);
      EXPECT_EQ(row[3 * j + 2], -7);
    }
  }
}

}  // namespace
