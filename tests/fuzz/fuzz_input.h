// Decoding of fuzzer bytes into counts and data, and the bitwise comparison
// every target applies to the library against the literal reference.
#ifndef VASTREL_FUZZ_INPUT_H
#define VASTREL_FUZZ_INPUT_H

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}

  std::uint8_t byte() { return p_ < end_ ? *p_++ : 0; }

  // A count in [lo, hi].
  int count(int lo, int hi) {
    const unsigned span = static_cast<unsigned>(hi - lo) + 1u;
    return lo + static_cast<int>(byte() % span);
  }

  // A count in [lo, hi] from two bytes, for spans above 256.
  int wide_count(int lo, int hi) {
    const unsigned span = static_cast<unsigned>(hi - lo) + 1u;
    const unsigned b = static_cast<unsigned>(byte()) << 8;
    return lo + static_cast<int>((b | byte()) % span);
  }

  // A Real drawn mostly from values that matter to the routines: small
  // integers (ties), signed zeros, infinities, NaN, extremes, bandwidth
  // thresholds, and arbitrary bit patterns.
  double real() {
    static const double special[] = {
        0.0, -0.0, 1.0, -1.0, 0.5, 2.0, 0.25, 3.0, 10.0, 0.1,
        HUGE_VAL, -HUGE_VAL, NAN, 0x1.fffffffffffffp+1023, 0x1p-1022, 0x1p-1074,
        1e-300, 1e300, 10000.0, 0x1.387ffffffffffp+13, 1e200, -1e200, 0x1p-52, 1e16,
    };
    const std::uint8_t sel = byte();
    if (sel < 96) return static_cast<double>(static_cast<int>(sel % 16) - 4);  // integer grid
    if (sel < 160) return special[sel % (sizeof special / sizeof special[0])];
    if (sel < 224) return static_cast<double>(byte()) / 64.0 - 2.0;  // a finer grid
    std::uint64_t b = 0;
    for (int i = 0; i < 8; ++i) b = (b << 8) | byte();
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
  }

  std::vector<double> reals(std::size_t n) {
    std::vector<double> v(n);
    for (auto& x : v) x = real();
    return v;
  }
  // As many Reals as a count stands for: none when it is 0 or less.
  std::vector<double> reals(int count) { return reals(extent(count)); }

  static std::size_t extent(int count) { return count > 0 ? static_cast<std::size_t>(count) : 0; }

  // A kernel code: 1 (Gaussian) or one of the codes that mean Epanechnikov.
  int kern() {
    static const int codes[] = {1, 2, 0, -3};
    return codes[byte() % 4];
  }

  // Observations for the estimate and the criterion: their count n in
  // [-1, max_n] and kernel code, then n covariates and n outcomes.
  struct Sample {
    int n, kern;
    std::vector<double> x, y;
  };
  Sample sample(int max_n) {
    Sample s;
    s.n = count(-1, max_n);
    s.kern = kern();
    s.x = reals(s.n);
    s.y = reals(s.n);
    return s;
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

inline bool same_real(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  std::uint64_t x, y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  return x == y;
}

// Aborts (a finding for the fuzzer) when the two vectors differ in any bit.
inline void expect_same(const char* what, const double* a, const double* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (!same_real(a[i], b[i])) {
      std::fprintf(stderr, "%s[%zu]: library %a, reference %a\n", what, i, a[i], b[i]);
      std::abort();
    }
  }
}

inline void expect_same(const char* what, const int* a, const int* b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) {
      std::fprintf(stderr, "%s[%zu]: library %d, reference %d\n", what, i, a[i], b[i]);
      std::abort();
    }
  }
}

#endif  // VASTREL_FUZZ_INPUT_H
