// "llr" against the literal reference.
#include "fuzz_input.h"
#include "reference.h"
#include "vastrel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const int n = in.count(-1, 40);
  const int n0 = in.count(-1, 8);
  const int kern = in.kern();
  const double h = in.real();
  const auto x = in.reals(n > 0 ? n : 0), y = in.reals(n > 0 ? n : 0);
  const auto x0 = in.reals(n0 > 0 ? n0 : 0);
  const std::size_t out = static_cast<std::size_t>(n0 > 0 ? n0 : 0) + 1;  // one guard
  std::vector<int> flag(out, -7), flag_ref(out, -7);
  std::vector<double> fit(out, -7.0), fit_ref(out, -7.0);
  llr_(x0.data(), x.data(), y.data(), &n0, &n, &h, &kern, flag.data(), fit.data());
  ref::llr(x0.data(), x.data(), y.data(), &n0, &n, &h, &kern, flag_ref.data(), fit_ref.data());
  expect_same("flag", flag.data(), flag_ref.data(), out);
  expect_same("fit", fit.data(), fit_ref.data(), out);
  return 0;
}
