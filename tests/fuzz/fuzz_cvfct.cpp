// "cvfct" against the literal reference.
#include "fuzz_input.h"
#include "reference.h"
#include "vastrel.h"

// Decodes one sample and up to 4 bandwidths, then aborts unless library and reference agree on
// each output.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  const FuzzInput::Sample s = in.sample(24);
  const int nh = in.count(-1, 4);
  const auto hvec = in.reals(nh);
  // For nh = -1 or 0 this is 1, so the comparison still checks that slot.
  const std::size_t out = FuzzInput::extent(nh) + 1;  // one guard
  std::vector<double> cv(out, -7.0), cv_ref(out, -7.0);
  cvfct_(s.x.data(), s.y.data(), &s.n, hvec.data(), &s.kern, &nh, cv.data());
  ref::cvfct(s.x.data(), s.y.data(), &s.n, hvec.data(), &s.kern, &nh, cv_ref.data());
  expect_same("cv", cv.data(), cv_ref.data(), out);
  return 0;
}
