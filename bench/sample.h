// The sample the criterion benchmarks run on: x uniform on [0, 1) and
// y = sin(2 pi x) plus normal noise (Box-Muller), from the tests' seeded
// generator, so that their figures compare the same kind of data.
#ifndef VASTREL_BENCH_SAMPLE_H
#define VASTREL_BENCH_SAMPLE_H

#include <cmath>
#include <cstddef>
#include <vector>

#include "fixtures.h"

namespace bench {

constexpr double kTwoPi = 0x1.921fb54442d18p+2;  // nearest to 2 pi

// n observations with noise of standard deviation sd, from one fixed seed.
inline void sine_sample(std::size_t n, double sd, std::vector<double>* x, std::vector<double>* y) {
  fixtures::Rng rng(20240611);
  x->resize(n);
  y->resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double u1 = 1.0 - rng.uniform(), u2 = rng.uniform();
    (*x)[i] = rng.uniform();
    (*y)[i] = std::sin(kTwoPi * (*x)[i]) + sd * std::sqrt(-2.0 * std::log(u1)) * std::cos(kTwoPi * u2);
  }
}

}  // namespace bench

#endif  // VASTREL_BENCH_SAMPLE_H
