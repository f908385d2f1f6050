// Shared pieces of the C++ tests: generators of hard inputs (drawn from the
// seeded generator of rng.h), output buffers with guard elements, and bitwise
// comparisons.
#ifndef VASTREL_TEST_FIXTURES_H
#define VASTREL_TEST_FIXTURES_H

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "bits.h"
#include "rng.h"

namespace fixtures {

// The number of elements a count stands for: none when it is 0 or less.
inline std::size_t extent(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

inline double from_bits(std::uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

// Values that break careless arithmetic: NaN of both signs, infinities,
// signed zeros, subnormals, the extremes of the range, mixed magnitudes.
inline double special(Rng& rng) {
  switch (rng.below(16)) {
    case 0: return kNaN;
    case 1: return -kNaN;
    case 2: return kInf;
    case 3: return -kInf;
    case 4: return 0.0;
    case 5: return -0.0;
    case 6: return 0x1p-1074;
    case 7: return -from_bits(rng.next() & 0x000fffffffffffffULL);  // a subnormal
    case 8: return 0x1p-1022;
    case 9: return 1e-300;
    case 10: return rng.chance(0.5) ? 1e300 : -1e300;
    case 11: return rng.chance(0.5) ? kMax : -kMax;
    case 12: return 5e9;
    case 13: return 5e-9;
    case 14: return 1e200;
    default: return from_bits(rng.next());  // any pattern at all
  }
}

enum class Mix {
  kClean,   // uniform on [-4, 4)
  kTies,    // halves on [-3, 3]: exact sums, equal distances, equal minima
  kCancel,  // +-(1+u)*2^e, e in [-80, 80]: sums that lose bits in binary64
  kWild,    // clean or tied values with a few specials
};

inline double real(Rng& rng, Mix mix, double special_rate = 0.1) {
  switch (mix) {
    case Mix::kClean: return rng.uniform() * 8.0 - 4.0;
    case Mix::kTies: return 0.5 * rng.between(-6, 6);
    case Mix::kCancel: {
      const double v = std::ldexp(1.0 + rng.uniform(), rng.between(-80, 80));
      return rng.chance(0.5) ? v : -v;
    }
    case Mix::kWild:
    default:
      if (rng.chance(special_rate)) return special(rng);
      return rng.chance(0.5) ? real(rng, Mix::kClean) : real(rng, Mix::kTies);
  }
}

inline Mix mix(Rng& rng) {
  switch (rng.below(5)) {
    case 0: return Mix::kClean;
    case 1: return Mix::kTies;
    case 2: return Mix::kCancel;
    default: return Mix::kWild;
  }
}

// n values drawn from one mix (none when n <= 0); wild vectors get a rate of
// specials of their own so that some stay mostly finite.
inline std::vector<double> reals(Rng& rng, int n, Mix m) {
  std::vector<double> v(n > 0 ? static_cast<std::size_t>(n) : 0);
  const double rate = rng.pick(std::vector<double>{0.01, 0.05, 0.3});
  for (auto& x : v) x = real(rng, m, rate);
  return v;
}

// Observations (x, y) for the estimate and the criterion: each vector drawn
// from its usual mixes with probability `usual` (x from one of x_mixes, y
// clean), else from any mix.
struct Sample {
  std::vector<double> x, y;
};

inline Sample sample(Rng& rng, int n, double usual, const std::vector<Mix>& x_mixes) {
  Sample s;
  s.x = reals(rng, n, rng.chance(usual) ? rng.pick(x_mixes) : mix(rng));
  s.y = reals(rng, n, rng.chance(usual) ? Mix::kClean : mix(rng));
  return s;
}

// Runs check(rng, c) for the seeded cases c = 0, 1, ..., cases - 1, all
// drawing from one generator, until the first failure.
template <class Check>
void for_cases(std::uint64_t seed, int cases, Check check) {
  Rng rng(seed);
  for (int c = 0; c < cases && !::testing::Test::HasFailure(); ++c) check(rng, c);
}

// A count: mostly small, up to max, sometimes zero or negative.
inline int count(Rng& rng, int max) {
  if (rng.chance(0.1)) return rng.pick(std::vector<int>{0, -1, -7, INT_MIN});
  if (rng.chance(0.5)) return rng.between(1, max < 8 ? max : 8);
  return rng.between(1, max);
}

// A bandwidth: ordinary most of the time, else one that sits on a branch of
// the estimate (0, negative, tiny, at and around 10000, infinite, NaN).
inline double bandwidth(Rng& rng) {
  if (rng.chance(0.3)) {
    return rng.pick(std::vector<double>{0.0, -0.0, -1.0, -2.5, 1e-300, 0x1p-1074, 0x1p-1022,
                                        0x1.387ffffffffffp+13 /* just below 10000 */, 10000.0,
                                        0x1.3880000000001p+13, 1e300, kInf, -kInf, kNaN});
  }
  return 0.02 * std::exp2(rng.uniform() * 9.0);  // 0.02 to about 10
}

inline int kern(Rng& rng) { return rng.pick(std::vector<int>{1, 1, 2, 2, 0, -3, INT_MIN, 7}); }

// ---- Guarded outputs ----

constexpr double kSentinelReal = -0x1.a5a5a5a5a5a5bp+999;  // never computed by accident
constexpr int kSentinelInt = -1515870811;                  // 0xa5a5a5a5
constexpr std::size_t kGuard = 3;

inline bool is_sentinel(double x) { return bits_of(x) == bits_of(kSentinelReal); }
inline bool is_sentinel(int x) { return x == kSentinelInt; }
inline double sentinel(double) { return kSentinelReal; }
inline int sentinel(int) { return kSentinelInt; }

// n elements (none when n <= 0) followed by kGuard guard elements, all
// filled with the sentinel before the call.
template <class T>
struct Guarded {
  explicit Guarded(long long n)
      : size(n > 0 ? static_cast<std::size_t>(n) : 0), buf(size + kGuard, sentinel(T())) {}
  T* data() { return buf.data(); }
  T& operator[](std::size_t i) { return buf[i]; }
  std::size_t size;
  std::vector<T> buf;
};

// The first `written` elements were written and nothing after them was.
template <class T>
::testing::AssertionResult WroteExactly(const Guarded<T>& g, std::size_t written) {
  for (std::size_t i = 0; i < g.buf.size(); ++i) {
    const bool untouched = is_sentinel(g.buf[i]);
    if (i < written && untouched)
      return ::testing::AssertionFailure() << "element " << i << " was not written";
    if (i >= written && !untouched)
      return ::testing::AssertionFailure()
             << "element " << i << " was written, but only " << written << " may be"
             << (i >= g.size ? " (guard)" : "");
  }
  return ::testing::AssertionSuccess();
}

// Element-wise bit equality, any NaN equal to any NaN.
inline ::testing::AssertionResult SameBits(const std::vector<double>& a,
                                           const std::vector<double>& b) {
  if (a.size() != b.size())
    return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!same_bits(a[i], b[i]))
      return ::testing::AssertionFailure()
             << "element " << i << ": " << hex(a[i]) << " vs " << hex(b[i]);
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult SameBits(const std::vector<int>& a, const std::vector<int>& b) {
  if (a.size() != b.size())
    return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i])
      return ::testing::AssertionFailure() << "element " << i << ": " << a[i] << " vs " << b[i];
  return ::testing::AssertionSuccess();
}

template <class T>
::testing::AssertionResult SameBits(const Guarded<T>& a, const Guarded<T>& b) {
  return SameBits(a.buf, b.buf);
}

// Both implementations wrote the same bits, each exactly the first `written`
// elements of its buffer.
template <class T>
::testing::AssertionResult SameWrites(const Guarded<T>& library, const Guarded<T>& reference,
                                      std::size_t written) {
  ::testing::AssertionResult same = SameBits(library, reference);
  if (!same) return same;
  ::testing::AssertionResult lib = WroteExactly(library, written);
  if (!lib) return lib << " (library)";
  ::testing::AssertionResult oracle = WroteExactly(reference, written);
  if (!oracle) return oracle << " (reference)";
  return ::testing::AssertionSuccess();
}

// Inputs must come back exactly as given, NaN payloads included.
inline ::testing::AssertionResult Unchanged(const std::vector<double>& before,
                                            const std::vector<double>& after) {
  for (std::size_t i = 0; i < before.size(); ++i)
    if (bits_of(before[i]) != bits_of(after[i]))
      return ::testing::AssertionFailure() << "input element " << i << " was written";
  return ::testing::AssertionSuccess();
}

// Copies of the inputs of the calls to come, to check afterwards that none
// was written.
class Snapshot {
 public:
  Snapshot(std::initializer_list<const std::vector<double>*> inputs) {
    for (const auto* v : inputs) saved_.emplace_back(v, *v);
  }
  ::testing::AssertionResult Unchanged() const {
    for (std::size_t i = 0; i < saved_.size(); ++i) {
      ::testing::AssertionResult same = fixtures::Unchanged(saved_[i].second, *saved_[i].first);
      if (!same) return same << " (input " << i << ")";
    }
    return ::testing::AssertionSuccess();
  }

 private:
  std::vector<std::pair<const std::vector<double>*, std::vector<double>>> saved_;
};

// A few leading values, for tracing a failing case.
inline std::string head(const std::vector<double>& v, std::size_t max = 6) {
  std::string s = "(";
  for (std::size_t i = 0; i < v.size() && i < max; ++i) s += (i ? ", " : "") + hex(v[i]);
  if (v.size() > max) s += ", ...";
  return s + ") n=" + std::to_string(v.size());
}

}  // namespace fixtures

#endif  // VASTREL_TEST_FIXTURES_H
