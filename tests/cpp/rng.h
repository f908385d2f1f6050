// The one random generator of the tests, fuzz helpers and benchmarks:
// splitmix64, a fully specified stream, the same on every platform, unlike
// the distributions of <random>.  Free of GoogleTest so that the benchmarks
// can use it too.
#ifndef VASTREL_TEST_RNG_H
#define VASTREL_TEST_RNG_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fixtures {

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  double uniform() { return static_cast<double>(next() >> 11) * 0x1p-53; }  // [0, 1)
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
  int between(int lo, int hi) { return lo + below(hi - lo + 1); }  // inclusive
  bool chance(double p) { return uniform() < p; }
  template <class T>
  T pick(const std::vector<T>& v) { return v[static_cast<std::size_t>(below(static_cast<int>(v.size())))]; }
  template <class T, std::size_t N>
  T pick(const T (&v)[N]) { return v[static_cast<std::size_t>(below(static_cast<int>(N)))]; }

 private:
  std::uint64_t state_;
};

}  // namespace fixtures

#endif  // VASTREL_TEST_RNG_H
