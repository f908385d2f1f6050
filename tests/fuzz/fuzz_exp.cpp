// exp_rn against MPFR's correctly rounded exponential, on every vector path
// this machine runs: each 9 bytes give an argument, raw bits or one of the
// kernel's -(t*t)*0.5, or a point of [-746, 0] or of the subnormal range.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cpu.h"
#include "exp_rn.h"
#include "fuzz_input.h"
#include "mpfr_ref.h"

namespace {

bool same(double a, double b) {
  return (a != a && b != b) || std::memcmp(&a, &b, sizeof a) == 0;
}

double argument(FuzzInput& in) {
  const std::uint8_t kind = in.byte();
  std::uint64_t b = 0;
  for (int i = 0; i < 8; ++i) b = (b << 8) | in.byte();
  double x;
  std::memcpy(&x, &b, sizeof x);
  const double u = static_cast<double>(b >> 11) * 0x1p-53;  // [0, 1)
  switch (kind % 4) {
    case 0: return x;
    case 1: { const double t = 40.0 * u; return -((t * t) * 0.5); }
    case 2: return -746.0 * u;
    default: return -745.2 + 37.0 * u;  // the subnormal results and the threshold
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput in(data, size);
  std::vector<double> a;
  for (std::size_t k = 0; k < size / 9 && k < 64; ++k) a.push_back(argument(in));
  std::vector<double> want(a.size()), e(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    want[i] = mpfr_ref::exp_rn(a[i]);
    if (!same(vastrel::exp_rn(a[i]), want[i])) {
      std::fprintf(stderr, "exp_rn(%a) = %a, MPFR %a\n", a[i], vastrel::exp_rn(a[i]), want[i]);
      std::abort();
    }
  }
  for (int p = 0; p <= 3; ++p) {
    if (!vastrel::force_simd_path(static_cast<vastrel::SimdPath>(p))) continue;
    vastrel::exp_rn_array(a.data(), static_cast<std::ptrdiff_t>(a.size()), e.data());
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same(e[i], want[i])) {
        std::fprintf(stderr, "path %d: exp_rn(%a) = %a, MPFR %a\n", p, a[i], e[i], want[i]);
        std::abort();
      }
    }
  }
  vastrel::force_simd_path(vastrel::widest_simd_path());
  return 0;
}
