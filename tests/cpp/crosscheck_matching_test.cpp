// Seeded randomised cross-checks of the matching routines against the
// literal reference, bit for bit, with guarded outputs and unchanged inputs.
#include <climits>
#include <string>
#include <vector>

#include "fixtures.h"
#include "reference.h"
#include "vastrel.h"

namespace {

using fixtures::Guarded;
using fixtures::Mix;
using fixtures::Rng;
using fixtures::SameBits;
using fixtures::Unchanged;
using fixtures::WroteExactly;

using fixtures::extent;

// Coordinates: integer grids (many equal distances, so ties and tie chains),
// clean values, or wild ones (NaN, infinities, 1e200 whose square overflows).
std::vector<double> coords(Rng& rng, long long count, Mix mix) {
  std::vector<double> v(count > 0 ? static_cast<std::size_t>(count) : 0);
  const double rate = rng.pick(std::vector<double>{0.01, 0.05, 0.3});
  for (auto& c : v) c = mix == Mix::kTies ? rng.between(-2, 2) : fixtures::real(rng, mix, rate);
  return v;
}

Mix coord_mix(Rng& rng) {
  return rng.pick(std::vector<Mix>{Mix::kTies, Mix::kTies, Mix::kClean, Mix::kWild});
}

double tolerance(Rng& rng) {
  return rng.pick(std::vector<double>{0.0, -0.0, -1.0, kNaN, 0.5, 1.0, 0x1.0000000000001p+0,
                                      1e-9, kInf, 0.25 + rng.uniform()});
}

int requested(Rng& rng, int n) {
  const int len = n > 1 ? n : 1;  // n itself may be INT_MIN
  return rng.pick(std::vector<int>{INT_MIN, -1, 0, 1, 1, 2, 3, len - 1, len, len + 1, INT_MAX,
                                   rng.between(1, len)});
}

int dims(Rng& rng) { return rng.pick(std::vector<int>{0, -1, 1, 1, 2, 2, 3, 5}); }

std::string describe(int c, int n, int k, int m, double tol, const std::vector<double>& X) {
  return "case " + std::to_string(c) + " n=" + std::to_string(n) + " k=" + std::to_string(k) +
         " m=" + std::to_string(m) + " tol=" + hex(tol) + " X=" + fixtures::head(X);
}

long long cells(int rows, int cols) {
  return rows > 0 && cols > 0 ? static_cast<long long>(rows) * cols : 0;
}

TEST(CrossCheckMatching, Edist) {
  Rng rng(0x5eed0201);
  for (int c = 0; c < 2000 && !HasFailure(); ++c) {
    const int n = fixtures::count(rng, 200);
    const int k = dims(rng);
    const Mix mix = coord_mix(rng);
    std::vector<double> x0 = coords(rng, k, mix), X = coords(rng, cells(n, k), mix);
    const std::vector<double> x0_in = x0, X_in = X;
    SCOPED_TRACE(describe(c, n, k, 0, 0.0, X) + " x0=" + fixtures::head(x0));
    Guarded<double> d2(n), d2_ref(n);
    edist_(x0.data(), X.data(), &n, &k, d2.data());
    ref::edist(x0.data(), X.data(), &n, &k, d2_ref.data());
    EXPECT_TRUE(SameBits(d2, d2_ref));
    EXPECT_TRUE(WroteExactly(d2, extent(n)));
    EXPECT_TRUE(WroteExactly(d2_ref, extent(n)));
    EXPECT_TRUE(Unchanged(x0_in, x0));
    EXPECT_TRUE(Unchanged(X_in, X));
  }
}

TEST(CrossCheckMatching, Findnni) {
  Rng rng(0x5eed0202);
  for (int c = 0; c < 2000 && !HasFailure(); ++c) {
    const int n = fixtures::count(rng, 200);
    const int k = dims(rng);
    const int m = requested(rng, n);
    const double tol = tolerance(rng);
    const Mix mix = coord_mix(rng);
    std::vector<double> x0 = coords(rng, k, mix), X = coords(rng, cells(n, k), mix);
    const std::vector<double> x0_in = x0, X_in = X;
    SCOPED_TRACE(describe(c, n, k, m, tol, X) + " x0=" + fixtures::head(x0));
    Guarded<int> cnt(1), cnt_ref(1), idx(n), idx_ref(n);
    findnni_(x0.data(), X.data(), &tol, &n, &k, &m, cnt.data(), idx.data());
    ref::findnni(x0.data(), X.data(), &tol, &n, &k, &m, cnt_ref.data(), idx_ref.data());
    EXPECT_TRUE(SameBits(cnt.buf, cnt_ref.buf));
    EXPECT_TRUE(SameBits(idx.buf, idx_ref.buf));
    EXPECT_TRUE(WroteExactly(cnt, 1));
    EXPECT_TRUE(WroteExactly(idx, extent(n)));  // the matches, then zeros
    EXPECT_TRUE(WroteExactly(idx_ref, extent(n)));
    if (n >= 1) {
      EXPECT_GE(cnt_ref[0], 1);
      EXPECT_LE(cnt_ref[0], n);
    } else {
      EXPECT_EQ(cnt_ref[0], 0);
    }
    EXPECT_TRUE(Unchanged(x0_in, x0));
    EXPECT_TRUE(Unchanged(X_in, X));
  }
}

TEST(CrossCheckMatching, Findnn) {
  Rng rng(0x5eed0203);
  for (int c = 0; c < 400 && !HasFailure(); ++c) {
    const int n = fixtures::count(rng, 120);
    const int n0 = fixtures::count(rng, 20);
    const int k = dims(rng);
    const int m = requested(rng, n);
    const double tol = tolerance(rng);
    const Mix mix = coord_mix(rng);
    std::vector<double> X0 = coords(rng, cells(n0, k), mix), X = coords(rng, cells(n, k), mix);
    std::vector<double> Y = fixtures::reals(rng, n, rng.chance(0.8) ? Mix::kClean : Mix::kWild);
    const std::vector<double> X0_in = X0, X_in = X, Y_in = Y;
    SCOPED_TRACE(describe(c, n, k, m, tol, X) + " n0=" + std::to_string(n0) +
                 " X0=" + fixtures::head(X0));
    Guarded<double> kw(n), kw_ref(n), yhat(n0), yhat_ref(n0);
    Guarded<int> cnt(n0), cnt_ref(n0), idx(cells(n0, n)), idx_ref(cells(n0, n));
    findnn_(X0.data(), X.data(), Y.data(), &tol, &n0, &n, &k, &m, kw.data(), cnt.data(),
            idx.data(), yhat.data());
    ref::findnn(X0.data(), X.data(), Y.data(), &tol, &n0, &n, &k, &m, kw_ref.data(),
                cnt_ref.data(), idx_ref.data(), yhat_ref.data());
    EXPECT_TRUE(SameBits(kw, kw_ref));
    EXPECT_TRUE(SameBits(cnt.buf, cnt_ref.buf));
    EXPECT_TRUE(SameBits(idx.buf, idx_ref.buf));
    EXPECT_TRUE(SameBits(yhat, yhat_ref));
    // kw is reset whenever n >= 1, even without query points; everything
    // else belongs to query points, and idx needs reference points as well.
    for (auto* g : {&kw, &kw_ref}) EXPECT_TRUE(WroteExactly(*g, extent(n)));
    for (auto* g : {&yhat, &yhat_ref}) EXPECT_TRUE(WroteExactly(*g, extent(n0)));
    for (auto* g : {&cnt, &cnt_ref}) EXPECT_TRUE(WroteExactly(*g, extent(n0)));
    for (auto* g : {&idx, &idx_ref})
      EXPECT_TRUE(WroteExactly(*g, static_cast<std::size_t>(cells(n0, n))));
    EXPECT_TRUE(Unchanged(X0_in, X0));
    EXPECT_TRUE(Unchanged(X_in, X));
    EXPECT_TRUE(Unchanged(Y_in, Y));
  }
}

}  // namespace
