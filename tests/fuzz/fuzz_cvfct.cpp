// "cvfct" against the literal reference.
#include "fuzz_input.h"
#include "reference.h"
#include "vastrel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const int n = in.count(-1, 24);
  const int nh = in.count(-1, 4);
  const int kern = in.kern();
  const auto x = in.reals(n > 0 ? n : 0), y = in.reals(n > 0 ? n : 0);
  const auto hvec = in.reals(nh > 0 ? nh : 0);
  const std::size_t out = static_cast<std::size_t>(nh > 0 ? nh : 0) + 1;
  std::vector<double> cv(out, -7.0), cv_ref(out, -7.0);
  cvfct_(x.data(), y.data(), &n, hvec.data(), &kern, &nh, cv.data());
  ref::cvfct(x.data(), y.data(), &n, hvec.data(), &kern, &nh, cv_ref.data());
  expect_same("cv", cv.data(), cv_ref.data(), out);
  return 0;
}
