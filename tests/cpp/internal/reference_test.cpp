// The literal reference's own constants, each as its exact value.  Every
// routine of the reference runs through the case tables of the library's
// tests (the .../Reference instances), so the oracle of the cross-checks is
// held to the same worked examples as the library.
#include "bits.h"
#include "reference.h"

namespace {

TEST(Reference, Constants) {
  EXPECT_BITS(ref::kRidgeGauss, 0x1.6666660000000p-2);
  EXPECT_BITS(ref::kRidgeGauss, static_cast<double>(0.35f));
  EXPECT_BITS(ref::kGoldenFraction, static_cast<double>(0.381966f));
  EXPECT_BITS(ref::kTolFloor, static_cast<double>(1e-3f) * 0x1p-52);
  EXPECT_BITS(ref::kGaussK0, 0.3989422804014327);
}

}  // namespace
