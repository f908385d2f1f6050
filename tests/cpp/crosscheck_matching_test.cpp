// Seeded randomised cross-checks of the matching routines against the
// literal reference, bit for bit, with guarded outputs and unchanged inputs.
#include <climits>
#include <string>
#include <vector>

#include "fixtures.h"
#include "reference.h"
#include "vastrel.h"

namespace {

using namespace fixtures;

// Coordinates: integer grids (many equal distances, so ties and tie chains),
// clean values, or wild ones (NaN, infinities, 1e200 whose square overflows).
std::vector<double> coords(Rng& rng, long long cells, Mix mix) {
  // The rate of specials is drawn for every mix, though `real` uses it only for wild values, so
  // each call takes this draw from the generator.
  std::vector<double> v(cells > 0 ? static_cast<std::size_t>(cells) : 0);
  const double rate = rng.pick({0.01, 0.05, 0.3});
  // Ties here are whole numbers from -2 to 2, not the halves that `real` gives, so with k = 2 a
  // squared distance is an exact integer between 0 and 32.
  for (auto& c : v) c = mix == Mix::kTies ? rng.between(-2, 2) : real(rng, mix, rate);
  return v;
}

Mix coord_mix(Rng& rng) { return rng.pick({Mix::kTies, Mix::kTies, Mix::kClean, Mix::kWild}); }

double tolerance(Rng& rng) {
  // Squared distances on the integer grid differ by whole numbers, so a gap can equal 1.0 exactly;
  // the next double above 1.0 probes the other side of that comparison.
  return rng.pick({0.0, -0.0, -1.0, kNaN, 0.5, 1.0, 0x1.0000000000001p+0, 1e-9, kInf,
                   0.25 + rng.uniform()});
}

int requested(Rng& rng, int n) {
  const int len = n > 1 ? n : 1;  // n itself may be INT_MIN
  // With n = 0 or less, len is 1, which keeps the range of `between` non-empty. The callers keep n
  // at 200 or below, so len + 1 cannot overflow.
  return rng.pick({INT_MIN, -1, 0, 1, 1, 2, 3, len - 1, len, len + 1, INT_MAX, rng.between(1, len)});
}

int dims(Rng& rng) { return rng.pick({0, -1, 1, 1, 2, 2, 3, 5}); }

std::string describe(int c, int n, int k, int m, double tol, const std::vector<double>& X) {
  return "case " + std::to_string(c) + " n=" + std::to_string(n) + " k=" + std::to_string(k) +
         " m=" + std::to_string(m) + " tol=" + hex(tol) + " X=" + head(X);
}

long long cells(int rows, int cols) {
  // Both signs are tested because two negative counts have a positive product: -7 rows of -1
  // columns would otherwise give 7 cells.
  return rows > 0 && cols > 0 ? static_cast<long long>(rows) * cols : 0;
}

TEST(CrossCheckMatching, Edist) {
  for_cases(0x5eed0201, 2000, [](Rng& rng, int c) {
    const int n = count(rng, 200);
    const int k = dims(rng);
    const Mix m = coord_mix(rng);
    // Query and reference points share one mix, since exact ties need both on the grid. The
    // separate declarators also fix the order of the draws, which function arguments would not.
    const std::vector<double> x0 = coords(rng, k, m), X = coords(rng, cells(n, k), m);
    // The snapshot keeps pointers as well as copies, so it must be taken before the calls and the
    // vectors must outlive it.
    const Snapshot inputs{&x0, &X};
    SCOPED_TRACE(describe(c, n, k, 0, 0.0, X) + " x0=" + head(x0));
    Guarded<double> d2(n), d2_ref(n);
    edist_(x0.data(), X.data(), &n, &k, d2.data());
    ref::edist(x0.data(), X.data(), &n, &k, d2_ref.data());
    // The extent depends on n alone: with k = 0 or -1 the coordinates are empty, yet all n
    // distances must be written.
    EXPECT_TRUE(SameWrites(d2, d2_ref, extent(n)));
    EXPECT_TRUE(inputs.Unchanged());
  });
}

TEST(CrossCheckMatching, Findnni) {
  for_cases(0x5eed0202, 2000, [](Rng& rng, int c) {
    const int n = count(rng, 200);
    const int k = dims(rng);
    const int m = requested(rng, n);
    const double tol = tolerance(rng);
    const Mix coord = coord_mix(rng);
    const std::vector<double> x0 = coords(rng, k, coord), X = coords(rng, cells(n, k), coord);
    const Snapshot inputs{&x0, &X};
    SCOPED_TRACE(describe(c, n, k, m, tol, X) + " x0=" + head(x0));
    Guarded<int> cnt(1), cnt_ref(1), idx(n), idx_ref(n);
    findnni_(x0.data(), X.data(), &tol, &n, &k, &m, cnt.data(), idx.data());
    ref::findnni(x0.data(), X.data(), &tol, &n, &k, &m, cnt_ref.data(), idx_ref.data());
    EXPECT_TRUE(SameWrites(cnt, cnt_ref, 1));
    EXPECT_TRUE(SameWrites(idx, idx_ref, extent(n)));  // the matches, then zeros
    if (n >= 1) {
      // These bounds hold for any request: with n = 5, m = -1 still gives at least one match and m
      // = INT_MAX at most five.
      EXPECT_GE(cnt_ref[0], 1);
      EXPECT_LE(cnt_ref[0], n);
    } else {
      EXPECT_EQ(cnt_ref[0], 0);
    }
    EXPECT_TRUE(inputs.Unchanged());
  });
}

TEST(CrossCheckMatching, Findnn) {
  for_cases(0x5eed0203, 400, [](Rng& rng, int c) {
    const int n = count(rng, 120);
    const int n0 = count(rng, 20);
    const int k = dims(rng);
    const int m = requested(rng, n);
    const double tol = tolerance(rng);
    const Mix coord = coord_mix(rng);
    const std::vector<double> X0 = coords(rng, cells(n0, k), coord),
                              X = coords(rng, cells(n, k), coord);
    const std::vector<double> Y = reals(rng, n, rng.chance(0.8) ? Mix::kClean : Mix::kWild);
    const Snapshot inputs{&X0, &X, &Y};
    SCOPED_TRACE(describe(c, n, k, m, tol, X) + " n0=" + std::to_string(n0) + " X0=" + head(X0));
    Guarded<double> kw(n), kw_ref(n), yhat(n0), yhat_ref(n0);
    Guarded<int> cnt(n0), cnt_ref(n0), idx(cells(n0, n)), idx_ref(cells(n0, n));
    findnn_(X0.data(), X.data(), Y.data(), &tol, &n0, &n, &k, &m, kw.data(), cnt.data(),
            idx.data(), yhat.data());
    ref::findnn(X0.data(), X.data(), Y.data(), &tol, &n0, &n, &k, &m, kw_ref.data(),
                cnt_ref.data(), idx_ref.data(), yhat_ref.data());
    // kw is reset whenever n >= 1, even without query points; everything
    // else belongs to query points, and idx needs reference points as well.
    EXPECT_TRUE(SameWrites(kw, kw_ref, extent(n)));
    EXPECT_TRUE(SameWrites(yhat, yhat_ref, extent(n0)));
    EXPECT_TRUE(SameWrites(cnt, cnt_ref, extent(n0)));
    // For n0 = 3 and n = -7 this extent is 0 while cnt and yhat still get three elements each.
    EXPECT_TRUE(SameWrites(idx, idx_ref, static_cast<std::size_t>(cells(n0, n))));
    EXPECT_TRUE(inputs.Unchanged());
  });
}

}  // namespace
