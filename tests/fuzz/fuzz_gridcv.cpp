// "gridcv" against the literal reference.
#include "fuzz_input.h"
#include "reference.h"
#include "vastrel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const int n = in.count(-1, 16);
  const int ngrid = in.count(-1, 6);
  const int kern = in.kern();
  const double hmin = in.real(), hmax = in.real();
  const auto x = in.reals(n > 0 ? n : 0), y = in.reals(n > 0 ? n : 0);
  int flag = -7, flag_ref = -7;
  double h3[4] = {-7, -7, -7, -7}, cv3[4] = {-7, -7, -7, -7};
  double h3_ref[4] = {-7, -7, -7, -7}, cv3_ref[4] = {-7, -7, -7, -7};
  gridcv_(x.data(), y.data(), &n, &kern, &hmin, &hmax, &ngrid, &flag, h3, cv3);
  ref::gridcv(x.data(), y.data(), &n, &kern, &hmin, &hmax, &ngrid, &flag_ref, h3_ref, cv3_ref);
  expect_same("flag", &flag, &flag_ref, 1);
  expect_same("h3", h3, h3_ref, 4);
  expect_same("cv3", cv3, cv3_ref, 4);
  return 0;
}
