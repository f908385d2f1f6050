// The bounds of the windowed estimator that come from a derivation.
#include <cmath>

#include "bits.h"
#include "regression.h"

namespace {

// Just beyond kGaussReach * |h| the Gaussian weight is exactly +0, on either
// side and for bandwidths from subnormal to huge, so that the window loses
// nothing; at 38 bandwidths (where exp has not yet underflowed) it is not.
TEST(KernelReach, GaussianWeightIsZeroBeyondTheReach) {
  for (double h : {0x1p-1074, 0x1.8p-1030, 1e-300, 0x1.fffffffffffffp-1, 0.05, 1.0, 3.0, 1e5,
                   0x1p900, -0.1}) {
    const double reach = vastrel::kGaussReach * std::fabs(h);
    const double u = std::nextafter(reach, HUGE_VAL);
    EXPECT_BITS(vastrel::kernel_weight(u, h, 1), 0.0) << "h = " << hex(h);
    EXPECT_BITS(vastrel::kernel_weight(-u, h, 1), 0.0) << "h = " << hex(h);
  }
  EXPECT_GT(vastrel::kernel_weight(38.0, 1.0, 1), 0.0);
}

}  // namespace
