// "brentcv" against the literal reference.
#include "fuzz_input.h"
#include "reference.h"
#include "vastrel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const FuzzInput::Sample s = in.sample(12);
  const int maxit = in.count(-1, 12);
  const double tol = in.real();
  const double h3[3] = {in.real(), in.real(), in.real()};
  const double cv3[3] = {in.real(), in.real(), in.real()};
  int flag = -7, flag_ref = -7;
  double opt[2] = {-7, -7}, opt_ref[2] = {-7, -7};
  std::vector<ref::BrentTrial> trace;
  const ref::Criterion cv = [&](double h) {
    const int one = 1;
    double c;
    ref::cvfct(s.x.data(), s.y.data(), &s.n, &h, &s.kern, &one, &c);
    return c;
  };
  brentcv_(s.x.data(), s.y.data(), &s.n, &s.kern, &tol, &maxit, h3, cv3, &flag, &opt[0], &opt[1]);
  ref::brent(cv, tol, maxit, h3, cv3, &flag_ref, &opt_ref[0], &opt_ref[1], &trace);
  if (flag != 0 && flag != 1) std::abort();
  // After NaN criterion values a step can be NaN, and its direction follows
  // that NaN's sign bit, which depends on how the compiler ordered the
  // operands that produced it; the two searches may part there and only
  // there, since until then they see identical values.
  for (const auto& t : trace)
    if (t.nan_step) return 0;
  expect_same("flag", &flag, &flag_ref, 1);
  expect_same("hopt, cvopt", opt, opt_ref, 2);
  return 0;
}
