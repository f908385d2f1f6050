// "llr" against the literal reference.
#include "fuzz_input.h"
#include "reference.h"
#include "vastrel.h"

// Decodes up to 40 observations, one h and up to 8 points x0, then requires the same flag and fit
// from library and reference.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const FuzzInput::Sample s = in.sample(40);
  const int n0 = in.count(-1, 8);
  const double h = in.real();
  const auto x0 = in.reals(n0);
  const std::size_t out = FuzzInput::extent(n0) + 1;  // one guard
  // The equal -7 fill makes an element written by only one side differ, unless the value written
  // is -7 itself.
  std::vector<int> flag(out, -7), flag_ref(out, -7);
  std::vector<double> fit(out, -7.0), fit_ref(out, -7.0);
  llr_(x0.data(), s.x.data(), s.y.data(), &n0, &s.n, &h, &s.kern, flag.data(), fit.data());
  ref::llr(x0.data(), s.x.data(), s.y.data(), &n0, &s.n, &h, &s.kern, flag_ref.data(),
           fit_ref.data());
  expect_same("flag", flag.data(), flag_ref.data(), out);
  expect_same("fit", fit.data(), fit_ref.data(), out);
  return 0;
}
