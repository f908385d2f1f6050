// "findnn" against the literal reference.
#include "fuzz_input.h"
#include "reference.h"
#include "vastrel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  // Most inputs are small.  One in eight has up to 260 reference points and
  // asks for up to 40 matches, beyond the 16 that the selection finds by a
  // buffered scan; once the bytes run out every further coordinate is the
  // same (-4), so the points tie and chains run far past the first ordered
  // points, through the batches that grow two-fold (from 195 points on).
  const bool large = in.byte() % 8 == 0;
  const int n0 = in.count(-1, large ? 2 : 6);
  const int n = large ? in.wide_count(17, 260) : in.count(-1, 24);
  const int k = in.count(-1, 3);
  const int m = large ? in.count(-2, 40) : in.count(-2, 6);
  const double tol = in.real();
  const std::size_t q = FuzzInput::extent(n0), r = FuzzInput::extent(n), dims = FuzzInput::extent(k);
  const auto X0 = in.reals(q * dims), X = in.reals(r * dims), Y = in.reals(r);
  std::vector<double> kw(r + 1, -7), kw_ref(r + 1, -7), yhat(q + 1, -7), yhat_ref(q + 1, -7);
  std::vector<int> cnt(q + 1, -7), cnt_ref(q + 1, -7), idx(q * r + 1, -7), idx_ref(q * r + 1, -7);
  findnn_(X0.data(), X.data(), Y.data(), &tol, &n0, &n, &k, &m, kw.data(), cnt.data(), idx.data(),
          yhat.data());
  ref::findnn(X0.data(), X.data(), Y.data(), &tol, &n0, &n, &k, &m, kw_ref.data(), cnt_ref.data(),
              idx_ref.data(), yhat_ref.data());
  expect_same("kw", kw.data(), kw_ref.data(), kw.size());
  expect_same("cnt", cnt.data(), cnt_ref.data(), cnt.size());
  expect_same("idx", idx.data(), idx_ref.data(), idx.size());
  expect_same("yhat", yhat.data(), yhat_ref.data(), yhat.size());
  return 0;
}
