// "gridcv" against the literal reference.
#include "fuzz_input.h"
#include "reference.h"
#include "vastrel.h"

// Runs the library and the reference on one decoded sample and grid, then compares the flag and
// both output arrays bit for bit, any two NaNs counting as equal.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const FuzzInput::Sample s = in.sample(16);
  const int ngrid = in.count(-1, 6);
  // Drawn independently, so hmin may exceed hmax or either may be NaN.
  const double hmin = in.real(), hmax = in.real();
  int flag = -7, flag_ref = -7;
  double h3[4] = {-7, -7, -7, -7}, cv3[4] = {-7, -7, -7, -7};  // one guard each
  double h3_ref[4] = {-7, -7, -7, -7}, cv3_ref[4] = {-7, -7, -7, -7};
  gridcv_(s.x.data(), s.y.data(), &s.n, &s.kern, &hmin, &hmax, &ngrid, &flag, h3, cv3);
  ref::gridcv(s.x.data(), s.y.data(), &s.n, &s.kern, &hmin, &hmax, &ngrid, &flag_ref, h3_ref,
              cv3_ref);
  expect_same("flag", &flag, &flag_ref, 1);
  expect_same("h3", h3, h3_ref, 4);
  expect_same("cv3", cv3, cv3_ref, 4);
  return 0;
}
