// The extended accumulator against GCC's __float128 (the oracle, here only):
// the binary128 state after every addition and the final double, bit for bit.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bits.h"
#include "binary64.h"
#include "block_sums.h"
#include "extsum.h"
#include "int128.h"
#include "lanes.h"
#include "order_proof.h"
#include "rng.h"

namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "binary128 images read as {lo, hi}");

using vastrel::ExtSum;
using vastrel::int128::u128;
using f128 = __float128;

struct Image {
  std::uint64_t hi, lo;
};

Image image_of(f128 v) {
  std::uint64_t w[2];
  std::memcpy(w, &v, sizeof w);
  return {w[1], w[0]};
}

f128 from_image(std::uint64_t hi, std::uint64_t lo) {
  const std::uint64_t w[2] = {lo, hi};
  f128 v;
  std::memcpy(&v, w, sizeof v);
  return v;
}

bool is_nan(Image q) {
  return ((q.hi >> 48) & 0x7fff) == 0x7fff && ((q.hi & 0xffffffffffff) | q.lo) != 0;
}

std::string show(Image q) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%016llx:%016llx", static_cast<unsigned long long>(q.hi),
                static_cast<unsigned long long>(q.lo));
  return buf;
}

constexpr double kMin = 0x1p-1022;    // smallest normal

// An ExtSum and the oracle fed the same terms; states compared after every
// call, the first difference reported with its step.
class Twin {
 public:
  explicit Twin(std::string name) : name_(std::move(name)) {}

  void add(double x) {
    s_.add(x);
    o_ += x;
    ++steps_;
    check();
  }
  void add(const double* x, std::ptrdiff_t n) {
    s_.add(x, n);
    for (std::ptrdiff_t i = 0; i < n; ++i) o_ += x[i];
    steps_ += n;
    check();
  }
  void finish() {
    if (failed_) return;
    const double want = static_cast<double>(o_);
    if (!same_bits(s_.result(), want)) {
      failed_ = true;
      ADD_FAILURE() << name_ << ": result " << hex(s_.result()) << ", oracle " << hex(want);
    }
  }

  f128 oracle() const { return o_; }
  const ExtSum& sum() const { return s_; }
  long steps() const { return steps_; }

 private:
  void check() {
    if (failed_) return;
    Image a;
    s_.bits128(&a.hi, &a.lo);
    const Image b = image_of(o_);
    if (is_nan(a) && is_nan(b)) return;
    if (a.hi != b.hi || a.lo != b.lo) {
      failed_ = true;
      ADD_FAILURE() << name_ << ": step " << steps_ << ": state " << show(a) << ", oracle "
                    << show(b);
    }
  }

  std::string name_;
  ExtSum s_;
  f128 o_ = 0;
  long steps_ = 0;
  bool failed_ = false;
};

// Terms of deliberately varied shapes; fixed seeds keep every run identical.
class Terms {
 public:
  explicit Terms(std::uint64_t seed) : rng_(seed) {}

  std::uint64_t bits() { return rng_.next(); }
  int below(int n) { return rng_.below(n); }
  double unit() { return rng_.uniform(); }  // [0, 1), 53 bits
  double sign(double x) { return (rng_.next() & 1) != 0 ? -x : x; }

  // Any finite double: every exponent field equally likely, subnormals included.
  double wide() {
    const std::uint64_t field = rng_.next() % 2047;
    return vastrel::b64::from_bits((rng_.next() & 0x800fffffffffffff) | (field << 52));
  }
  double subnormal() { return vastrel::b64::from_bits(rng_.next() & 0x800fffffffffffff); }
  // Epanechnikov weights (zero outside the window) times outcomes.
  double epan_product() {
    const double y = unit() * 10.0 - 5.0;
    const double t = unit() * 2.4 - 1.2;
    const double w = std::fabs(t) > 1.0 ? 0.0 : (1.0 - t * t) * 0.75;
    return w * y;
  }
  // Epanechnikov and Gaussian weights (down to about 2^-160) times outcomes,
  // as the regression forms them.
  double kernel_product() {
    if ((rng_.next() & 1) != 0) return epan_product();
    const double y = unit() * 10.0 - 5.0;
    const double t = unit() * 30.0 - 15.0;
    return (std::exp(-((t * t) * 0.5)) * 0x1.9884533d43651p-2) * y;
  }
  // A random 53-bit significand scaled by 2^e.
  double scaled(int e) { return std::ldexp(1.0 + unit(), e); }

 private:
  fixtures::Rng rng_;
};

// Terms that depend on the current binary128 value v: its negation (massive
// cancellation), and halves of its last bit (ties) or just off them.
double state_term(Terms& t, f128 v) {
  if (!(v == v) || v - v != 0 || v == 0) return t.sign(t.unit());
  const int e = static_cast<int>(
      (image_of(v).hi >> 48 & 0x7fff)) - 16383;  // 2^e <= |v| < 2^(e+1)
  const double half_ulp = std::ldexp(1.0, e - 113);
  switch (t.below(6)) {
    case 0: return -static_cast<double>(v);
    case 1: return t.sign(half_ulp);
    case 2: return t.sign(3 * half_ulp);
    case 3: return t.sign(half_ulp * (1 + 0x1p-52));
    case 4: return t.sign(half_ulp * (1 - 0x1p-53));
    default: return t.sign(std::ldexp(static_cast<double>(1 + 2 * t.below(8)), e - 113));
  }
}

// ---- Streams, one addition at a time ----

TEST(ExtSum, UniformStream) {
  Terms t(1);
  Twin w("uniform [0,1)");
  for (int i = 0; i < 200000; ++i) w.add(t.unit());
  w.finish();
}

TEST(ExtSum, KernelProductStream) {
  Terms t(2);
  Twin w("kernel products");
  for (int i = 0; i < 200000; ++i) w.add(t.kernel_product());
  w.finish();
}

TEST(ExtSum, WholeRangeStream) {
  Terms t(3);
  Twin w("random signs and exponents");
  for (int i = 0; i < 200000; ++i) w.add(t.wide());
  w.finish();
}

TEST(ExtSum, CancellationStream) {
  Terms t(4);
  Twin w("cancellation");
  for (int i = 0; i < 30000; ++i) {
    const double x = t.sign(t.scaled(t.below(300) - 150));
    switch (t.below(5)) {
      case 0:  // x, -x: back to the previous state exactly
        w.add(x);
        w.add(-x);
        break;
      case 1: {  // huge then tiny: the tiny term must survive the huge one's removal or not, as rounded
        const double big = t.sign(t.scaled(t.below(200) + 60));
        w.add(big);
        w.add(x);
        w.add(-big);
        break;
      }
      case 2: {
        const double y = t.sign(t.scaled(t.below(300) - 150));
        w.add(x);
        w.add(y);
        w.add(-x);
        w.add(-y);
        break;
      }
      default:
        w.add(state_term(t, w.oracle()));
    }
  }
  w.finish();
}

TEST(ExtSum, SubnormalStream) {
  Terms t(5);
  Twin w("subnormals");
  for (int i = 0; i < 50000; ++i) {
    switch (t.below(4)) {
      case 0: w.add(t.sign(kMin)); break;
      case 1: w.add(t.sign(t.scaled(-1022 + t.below(3)))); break;
      default: w.add(t.subnormal());
    }
  }
  w.finish();
}

TEST(ExtSum, NearLargestFiniteStream) {
  Terms t(6);
  const double near[] = {kMax, 0x1p+1023, 0x1.fffffffffffffp+1022, 0x1p+970, 0x1p+971, 0x1.8p+970};
  Twin w("near the largest finite double");
  for (int i = 0; i < 3000; ++i) w.add(kMax);  // far beyond any double, not beyond binary128
  for (int i = 0; i < 3000; ++i) w.add(-kMax);
  for (int i = 0; i < 20000; ++i) w.add(t.sign(near[t.below(6)]));
  w.finish();
}

TEST(ExtSum, TieStream) {
  Terms t(7);
  for (int run = 0; run < 40; ++run) {
    Twin w("ties, run " + std::to_string(run));
    // A start with all 113 bits in use, then small integer and half-integer
    // terms and halves of the last bit.
    const int e = t.below(2000) - 1000;
    w.add(t.sign(std::ldexp(1.0 + t.unit(), e)));
    w.add(std::ldexp(static_cast<double>(t.bits() >> 11), e - 113));
    for (int i = 0; i < 2000; ++i) {
      if (t.below(2) == 0) {
        w.add(t.sign(std::ldexp(static_cast<double>(1 + t.below(8)), e - 113 - t.below(3))));
      } else {
        w.add(state_term(t, w.oracle()));
      }
    }
    w.finish();
  }
}

TEST(ExtSum, InfinityAndNaNStream) {
  Terms t(8);
  const double special[] = {kInf, -kInf, kNaN, -kNaN};
  for (int run = 0; run < 200; ++run) {
    Twin w("inf and NaN, run " + std::to_string(run));
    for (int i = 0; i < 20; ++i) {
      if (t.below(6) == 0) {
        w.add(special[t.below(4)]);
      } else {
        w.add(t.below(2) == 0 ? t.wide() : kMax);
      }
    }
    w.finish();
  }
}

// About a million additions mixing every shape above, some of them through
// add(x, n) in blocks of random length.
TEST(ExtSum, MixedDifferential) {
  Terms t(9);
  std::vector<double> block;
  for (int run = 0; run < 100; ++run) {
    Twin w("mixed, run " + std::to_string(run));
    const int scale = t.below(2000) - 1000;
    while (w.steps() < 10000) {
      auto term = [&]() {
        switch (t.below(9)) {
          case 0: return t.unit();
          case 1: return t.kernel_product();
          case 2: return t.wide();
          case 3: return t.subnormal();
          case 4: return t.sign(kMax);
          case 5: return t.below(50) == 0 ? kInf : 0.0 * t.sign(1);
          case 6: return t.sign(std::ldexp(t.unit(), scale + t.below(64)));
          default: return state_term(t, w.oracle());
        }
      };
      if (t.below(20) == 0) {
        block.resize(static_cast<std::size_t>(t.below(700)));
        const int mode = t.below(3);
        for (double& x : block) {
          x = mode == 0 ? term() : mode == 1 ? t.unit() : std::ldexp(t.kernel_product(), scale);
        }
        w.add(block.data(), static_cast<std::ptrdiff_t>(block.size()));
      } else {
        w.add(term());
      }
    }
    w.finish();
  }
}

// The five sums of the local linear regression with the Gaussian kernel:
// weights from e^0 down to e^-200 in random order, and their products.
TEST(ExtSum, GaussianRegressionStreams) {
  Terms t(15);
  const std::size_t n = 600;
  std::vector<double> x(n), y(n), w(n);
  for (std::size_t j = 0; j < n; ++j) {
    x[j] = t.unit();
    y[j] = std::sin(2 * M_PI * x[j]) + (t.unit() - 0.5) * 0.6;
  }
  const double h = 0.05 * 2000 / static_cast<double>(n);  // the same spread of weights as 2000 points and h = 0.05
  std::vector<std::vector<double>> v(5);
  for (std::size_t i = 0; i < 12; ++i) {
    for (auto& s : v) s.clear();
    ExtSum s0, sx;
    for (std::size_t j = 0; j < n; ++j) {
      const double u = (x[i] - x[j]) / h;
      w[j] = std::exp(-((u * u) * 0.5)) * 0x1.9884533d43651p-2;
      v[0].push_back(w[j]);
      v[1].push_back(w[j] * y[j]);
      v[2].push_back(w[j] * x[j]);
      s0.add(w[j]);
      sx.add(w[j] * x[j]);
    }
    const double xbar = sx.result() / s0.result();
    for (std::size_t j = 0; j < n; ++j) {
      const double xc = x[j] - xbar;
      v[3].push_back((xc * xc) * w[j]);
      v[4].push_back((w[j] * xc) * y[j]);
    }
    for (std::size_t k = 0; k < 5; ++k) {
      Twin one("regression sum " + std::to_string(k) + ", point " + std::to_string(i));
      for (double term : v[k]) one.add(term);
      one.finish();
      Twin bulk("regression sum " + std::to_string(k) + " in bulk, point " + std::to_string(i));
      bulk.add(v[k].data(), static_cast<std::ptrdiff_t>(v[k].size()));
      bulk.finish();
    }
  }
}

// Every kind of addition the single-path rounding of add() takes or hands on:
// states with all 113 bits at their grid 2^e (at and next to 2^112 and 2^113
// units, negative too, or unnormalised), terms from 70 bits below the grid to
// 62 above, with significands that put exact halves of the grid (ties) at
// every depth, or sit just beside them; each followed by a second term.
TEST(ExtSum, GridOffsetsAndTies) {
  Terms t(16);
  const u128 one = 1;
  const u128 rnd = (static_cast<u128>(t.bits()) << 64) | t.bits();
  const u128 states[] = {
      one << 112,                                // a power of two: a finer binade below
      (one << 112) + 1,
      (one << 113) - 1,                          // a carry to 2^113 one unit away
      (one << 113) - 2,
      (one << 112) | (rnd >> 16) | 1,            // 113 bits, odd
      ((one << 112) | (rnd >> 16)) & ~one,       // 113 bits, even
      (one << 80) | (rnd >> 48),                 // 81 bits: room below the grid
      (one << 52) + 1,                           // a double on a fine grid
  };
  // Exact on the grid 2^e: chunks of 53 bits, then one unit up and down so
  // that the grid is 2^e whatever the trailing zeros.
  auto build = [](Twin& w, u128 v, bool negative, int e) {
    const double sign = negative ? -1.0 : 1.0;
    const u128 mask = (u128{1} << 53) - 1;
    for (int shift = 106; shift >= 0; shift -= 53) {
      w.add(sign * std::ldexp(static_cast<double>(static_cast<std::uint64_t>((v >> shift) & mask)), e + shift));
    }
    w.add(std::ldexp(1.0, e));
    w.add(-std::ldexp(1.0, e));
  };
  const int grids[] = {-106, -1003, 0, 700};
  std::vector<double> terms;
  for (int e : grids) {
    terms.clear();
    for (int j = -70; j <= 62; ++j) {  // the term's last bit at 2^(e+j)
      const int k = -j;  // bits of the term below the grid, when positive
      std::vector<std::uint64_t> ms = {1ULL << 52, (1ULL << 52) + 1, (1ULL << 53) - 1,
                                       (t.bits() >> 11) | 1ULL << 52};
      if (k >= 1 && k <= 53) {
        const std::uint64_t low = (1ULL << (k - 1));        // exactly half the grid below
        const std::uint64_t keep = ~((1ULL << k) - 1) & ((1ULL << 53) - 1);
        const std::uint64_t top = (t.bits() >> 11) | 1ULL << 52;
        ms.push_back((top & keep) | low | 1ULL << 52);      // a tie after some integer part
        ms.push_back(((top & keep) | low | 1ULL << 52) + 1);  // just above it
        ms.push_back(((top & keep) | low | 1ULL << 52) - 1);  // just below it
      }
      for (std::uint64_t m : ms) {
        const double v = std::ldexp(static_cast<double>(m), e + j);
        terms.push_back(v);
        terms.push_back(-v);
      }
    }
    for (const u128 v : states) {
      for (int negative = 0; negative < 2; ++negative) {
        for (std::size_t i = 0; i < terms.size(); ++i) {
          Twin w("grid 2^" + std::to_string(e) + ", term " + std::to_string(i));
          build(w, v, negative != 0, e);
          w.add(terms[i]);
          w.add(terms[(i * 7 + 3) % terms.size()]);
          w.add(state_term(t, w.oracle()));
          w.finish();
        }
      }
    }
  }
}

// ---- Case tables ----

struct SumCase {
  const char* why;
  std::vector<double> terms;
  double expected;
};

TEST(ExtSum, CaseTable) {
  const std::vector<SumCase> cases = {
      {"empty sum is +0", {}, 0.0},
      {"-0 terms alone give +0 (start at +0)", {-0.0, -0.0}, 0.0},
      {"x + -x is +0", {0x1.8p+3, -0x1.8p+3}, 0.0},
      {"-x + x is +0", {-0x1.8p+3, 0x1.8p+3}, 0.0},
      {"a negative sum keeps its sign", {-0x1p-3, -0.0}, -0x1p-3},
      {"1e16 + 1 - 1e16 keeps the 1", {1e16, 1.0, -1e16}, 1.0},
      {"ten 0.1 give exactly 1", {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1}, 1.0},
      {"1e40 + 1 rounds in binary128", {1e40, 1.0, -1e40}, 0.0},
      {"2^113 + 1 needs 114 bits: the 1 is a tie, to even", {0x1p+113, 1.0, -0x1p+113}, 0.0},
      {"2^113 + 3 ties up to 2^113 + 4", {0x1p+113, 3.0, -0x1p+113}, 4.0},
      {"2^113 + 1 + tiny is above the tie", {0x1p+113, 0x1.0000000000001p+0, -0x1p+113}, 2.0},
      {"2^113 - 1/2 ties up to 2^113 (carry out)", {0x1p+113, -1.0, 0.5, -0x1p+113}, 0.0},
      {"2^113 - 3/2 ties to 2^113 - 2", {0x1p+113, -1.0, -0.5, -0x1p+113}, -2.0},
      {"-(2^113 + 1) ties to even too", {-0x1p+113, -1.0, 0x1p+113}, 0.0},
      {"M, M, -M gives M", {kMax, kMax, -kMax}, kMax},
      {"M, M overflows only at the end", {kMax, kMax}, kInf},
      {"-M, -M gives -inf", {-kMax, -kMax}, -kInf},
      {"M + half its ulp is a tie, to even: inf", {kMax, 0x1p+970}, kInf},
      {"M + just under half its ulp stays M", {kMax, 0x1.fffffffffffffp+969}, kMax},
      {"M + half ulp - 2^912 is exact in binary128, below the tie", {kMax, 0x1p+970, -0x1p+912}, kMax},
      {"M + half ulp - tiny: the tiny term is lost in binary128 first", {kMax, 0x1p+970, -0x1p-1074}, kInf},
      {"2^1024 - 2^971 rounds down to M (even)", {kMax, 0x1p+970, -0x1p+970}, kMax},
      {"subnormal sums are exact", {0x1p-1022, -0x1p-1074}, 0x0.fffffffffffffp-1022},
      {"subnormal terms", {0x0.0000000000001p-1022, 0x0.0000000000003p-1022}, 0x0.0000000000004p-1022},
      {"smallest subnormal survives a huge term", {0x1p+1000, 0x1p-1074, -0x1p+1000}, 0.0},
      {"tiny residue of a cancellation", {0x1.0000000000001p+0, -0x1p+0}, 0x1p-52},
      {"1, NaN, 2 is NaN", {1.0, kNaN, 2.0}, kNaN},
      {"inf, 1 is inf", {kInf, 1.0}, kInf},
      {"inf, -inf is NaN", {kInf, -kInf}, kNaN},
      {"M, M, inf is inf", {kMax, kMax, kInf}, kInf},
      {"-inf, finite, -inf is -inf", {-kInf, 1.0, -kInf}, -kInf},
      {"NaN, inf is NaN", {kNaN, kInf}, kNaN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Twin one(std::string(c.why) + " (one by one)");
    for (double x : c.terms) one.add(x);
    one.finish();
    EXPECT_BITS(one.sum().result(), c.expected);
    Twin bulk(std::string(c.why) + " (bulk)");
    bulk.add(c.terms.data(), static_cast<std::ptrdiff_t>(c.terms.size()));
    bulk.finish();
    EXPECT_BITS(bulk.sum().result(), c.expected);
  }
}

// ---- The block fast path ----

struct BlockCase {
  const char* why;
  std::vector<double> before;  // added one by one first
  std::vector<double> block;
  bool exact;  // whether the exact path must take the block
};

std::vector<double> repeat(std::vector<double> v, int times) {
  std::vector<double> r;
  for (int i = 0; i < times; ++i) r.insert(r.end(), v.begin(), v.end());
  return r;
}

TEST(ExtSum, ExactBlockPath) {
  Terms t(10);
  std::vector<double> uniform(256), kernel(256), negated(256), wide(256), subn(256), spread(256);
  for (double& x : uniform) x = t.unit();
  for (double& x : kernel) x = t.epan_product();
  for (std::size_t i = 0; i < 256; ++i) negated[i] = -uniform[i];
  for (double& x : wide) x = t.wide();
  for (double& x : subn) x = t.subnormal();
  for (double& x : spread) x = t.unit();
  spread[100] = 0x1p-40;  // 2^-40 with terms near 1 and 256 of them: 93 bits of spread

  std::vector<double> with_nan = uniform, with_inf = uniform, with_sub = uniform;
  with_nan[17] = kNaN;
  with_inf[255] = -kInf;
  with_sub[3] = 0x1p-1070;
  const std::vector<BlockCase> cases = {
      {"uniform terms", {}, uniform, true},
      {"Epanechnikov products, zeros among them", {}, kernel, true},
      {"a block cancelling the previous one", uniform, negated, true},
      {"zeros only leave the state", {0x1p-3}, repeat({0.0, -0.0}, 128), true},
      {"empty block", {0.5}, {}, true},
      {"state with trailing zeros on a coarser grid", {0x1p+20}, uniform, true},
      {"on a grid near the top of the range", {0x1p+990}, repeat({0x1.8p+977, -0x1p+960}, 128), true},
      {"terms near the largest finite", {kMax}, repeat({kMax, -kMax}, 128), false},
      {"exponents over the whole range", {}, wide, false},
      {"a NaN", {}, with_nan, false},
      {"an infinity", {}, with_inf, false},
      {"a subnormal", {}, with_sub, false},
      {"subnormals only", {}, subn, false},
      {"spread beyond 90 bits", {}, spread, false},
      {"state with 113 bits, finer terms", {0x1p+60, 0x1p-52}, uniform, false},
      {"state far above the terms", {0x1p+60}, uniform, false},
      // 2^61 - 2^7 on the terms' grid 2^-52 leaves room for 2^7 of them: the
      // later partial sums round (ties) in binary128.
      {"state near 2^113 units of the grid", {0x1p+61, -0x1p+7}, repeat({0x1.0000000000001p+0}, 256), false},
      {"the same, the state already on the terms' grid",
       {0x1.0000000000001p+1, 0x1p+61, 0x1.fffffffffffffp+60, -0x1.0000000000001p+1},
       repeat({0x1.0000000000001p+1}, 256), false},
      {"too many terms for one check", {}, repeat(uniform, 2), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ExtSum s;
    f128 o = 0;
    for (double x : c.before) {
      s.add(x);
      o += x;
    }
    Image before;
    s.bits128(&before.hi, &before.lo);
    const bool taken = s.add_if_exact(c.block.data(), static_cast<std::ptrdiff_t>(c.block.size()));
    EXPECT_EQ(taken, c.exact);
    Image after;
    s.bits128(&after.hi, &after.lo);
    if (!taken) {  // nothing changed
      EXPECT_EQ(after.hi, before.hi);
      EXPECT_EQ(after.lo, before.lo);
      continue;
    }
    for (double x : c.block) o += x;
    const Image want = image_of(o);
    EXPECT_EQ(show(after), show(want));
    EXPECT_BITS(s.result(), static_cast<double>(o));
  }
}

// The vector kernels of the block path, on every path this machine runs,
// against their scalar forms, which other targets use.
TEST(ExtSum, BlockKernelsAgree) {
  namespace d = vastrel::blocks;
  Terms t(14);
  std::vector<double> v;
  for (int run = 0; run < 2000; ++run) {
    v.resize(static_cast<std::size_t>(t.below(260)));
    const int mode = t.below(4);
    for (double& x : v) {
      x = mode == 0 ? t.unit() : mode == 1 ? t.epan_product() : t.below(10) == 0 ? 0.0 : t.wide();
    }
    vastrel::TermBounds block, one_by_one;
    block.add(v.data(), static_cast<std::ptrdiff_t>(v.size()));
    for (double x : v) one_by_one.add(x);
    ASSERT_EQ(block.amax(), one_by_one.amax()) << "run " << run;
    ASSERT_EQ(block.amin(), one_by_one.amin()) << "run " << run;
    if (mode == 0) {  // unit() terms are multiples of 2^-53 below 2^(-53+90)
      const double c = 0x1.8p+45;  // 1.5 * 2^(g+98) for g = -53
      std::uint64_t h2;
      double l2;
      d::block_sums_scalar(v.data(), static_cast<std::ptrdiff_t>(v.size()), c, &h2, &l2);
      for (int p = 0; p <= static_cast<int>(vastrel::widest_simd_path()); ++p) {
        ASSERT_TRUE(vastrel::force_simd_path(static_cast<vastrel::SimdPath>(p)));
        std::uint64_t h1;
        double l1;
        d::block_sums(v.data(), static_cast<std::ptrdiff_t>(v.size()), c, &h1, &l1);
        ASSERT_EQ(h1, h2) << "run " << run << " path " << p;
        EXPECT_BITS(l1, l2);
      }
      vastrel::force_simd_path(vastrel::widest_simd_path());
    }
  }
}

// The split constant of every grid the kernels serve is 1.5 * 2^(g+98) and
// finite; one grid coarser would overflow it.
TEST(ExtSum, SplitConstantOverTheGrids) {
  namespace d = vastrel::blocks;
  for (int g : {d::kMinGrid, -53, 0, d::kMaxGrid}) {
    const double c = d::split_constant(g);
    EXPECT_BITS(c, std::ldexp(1.5, g + 98)) << "g = " << g;
    EXPECT_TRUE(std::isfinite(c)) << "g = " << g;
  }
  EXPECT_FALSE(std::isfinite(std::ldexp(1.5, d::kMaxGrid + 1 + 98)));
}

// The helpers' requirements are checked in this build (and compiled away in
// the package's).
TEST(ExtSumDeathTest, RequirementsAreChecked) {
  EXPECT_DEATH(vastrel::int128::trailing_zeros(0), "requirement not met: v != 0");
}

// Bulk additions of streams whose blocks mostly pass, and of streams whose
// blocks mostly fail, the state compared after every call.
TEST(ExtSum, BulkStreams) {
  Terms t(11);
  std::vector<double> v;
  for (int kind = 0; kind < 4; ++kind) {
    Twin w("bulk, kind " + std::to_string(kind));
    for (int call = 0; call < 300; ++call) {
      v.resize(static_cast<std::size_t>(1 + t.below(1500)));
      for (double& x : v) {
        switch (kind) {
          case 0: x = t.unit(); break;
          case 1: x = t.kernel_product(); break;
          case 2: x = t.wide(); break;
          default: x = t.below(100) == 0 ? t.sign(t.scaled(t.below(400) - 200)) : t.unit();
        }
      }
      w.add(v.data(), static_cast<std::ptrdiff_t>(v.size()));
    }
    w.finish();
  }
}

// ---- The final rounding of any binary128 value to a double ----

double round_image(Image q) {
  const bool neg = (q.hi >> 63) != 0;
  const int field = static_cast<int>(q.hi >> 48 & 0x7fff);
  const u128 mag = (static_cast<u128>((q.hi & 0xffffffffffff) | 0x1000000000000) << 64) | q.lo;
  return vastrel::int128::to_double(neg, mag, field - 16383 - 112);
}

TEST(ExtSum, FinalRoundingRandom) {
  Terms t(12);
  for (int i = 0; i < 200000; ++i) {
    const std::uint64_t field = static_cast<std::uint64_t>(16383 - 1120 + t.below(1120 + 1030));
    const Image q = {(t.bits() & 0x8000ffffffffffff) | (field << 48), t.bits()};
    const double want = static_cast<double>(from_image(q.hi, q.lo));
    ASSERT_TRUE(same_bits(round_image(q), want)) << show(q) << ": " << hex(round_image(q))
                                                 << ", oracle " << hex(want);
  }
}

// Halfway cases and their neighbours at every binade where the double's last
// bit moves: normal, the subnormal range (fewer bits kept), the smallest
// subnormal, the largest finite.
TEST(ExtSum, FinalRoundingTies) {
  Terms t(13);
  const u128 hidden = u128{1} << 112;
  for (int e = -1080; e <= 1024; ++e) {
    const int kept = e >= -1022 ? 53 : e + 1075;  // significand bits the double keeps
    for (int variant = 0; variant < 16; ++variant) {
      u128 sig;  // 113 bits, the leading one included
      if (kept > 0) {
        const int dropped = 113 - kept;
        u128 top = static_cast<u128>(t.bits() | 1ULL << 63) >> (64 - kept);
        top = (variant & 1) != 0 ? top | 1 : top & ~u128{1};  // a tie goes up from odd only
        if ((variant & 2) != 0) top = (u128{1} << kept) - 1;  // rounding up carries out
        if (kept == 1) top = 1;
        const u128 half = u128{1} << (dropped - 1);
        const u128 rest[] = {half, half - 1, half + 1, 0};
        sig = (top << dropped) | rest[variant >> 2];
      } else {  // below the smallest subnormal: at most a tie at 2^-1075
        const u128 rest[] = {0, 1, static_cast<u128>(t.bits())};
        sig = hidden | rest[variant % 3];
      }
      const Image q = {(t.below(2) != 0 ? 0x8000000000000000 : 0) |
                           (static_cast<std::uint64_t>(e + 16383) << 48) |
                           (static_cast<std::uint64_t>(sig >> 64) & 0xffffffffffff),
                       static_cast<std::uint64_t>(sig)};
      const double want = static_cast<double>(from_image(q.hi, q.lo));
      ASSERT_TRUE(same_bits(round_image(q), want))
          << "e " << e << " variant " << variant << ": " << show(q) << ": " << hex(round_image(q))
          << ", oracle " << hex(want);
    }
  }
}

struct RoundCase {
  const char* why;
  bool neg;
  std::uint64_t mag;
  int q;
  double expected;
};

// Unnormalised significands, as the accumulator holds them.
TEST(ExtSum, FinalRoundingTable) {
  const std::vector<RoundCase> cases = {
      {"3/4 of the smallest subnormal rounds up", false, 3, -1076, 0x1p-1074},
      {"half the smallest subnormal ties to +0", false, 1, -1075, 0.0},
      {"and to -0 below zero", true, 1, -1075, -0.0},
      {"3/2 of it ties up to 2", false, 3, -1075, 0x1p-1073},
      {"just below the smallest normal, exact", false, 0xfffffffffffff, -1074, 0x0.fffffffffffffp-1022},
      {"subnormal tie carrying into the smallest normal", false, 0x1fffffffffffff, -1075, 0x1p-1022},
      {"largest finite, exact", false, 0x1fffffffffffff, 971, kMax},
      {"M + half ulp ties to inf", false, 0x3fffffffffffff, 970, kInf},
      {"M + half ulp, negative", true, 0x3fffffffffffff, 970, -kInf},
      {"M + just under half ulp", false, 0x7ffffffffffffd, 969, kMax},
      {"2^1024 overflows", false, 1, 1024, kInf},
      {"1 + 2^-53 ties to 1", false, 0x20000000000001, -53, 1.0},
      {"1 + 3 * 2^-53 ties to 1 + 2^-51", false, 0x20000000000003, -53, 0x1.0000000000002p+0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_BITS(vastrel::int128::to_double(c.neg, c.mag, c.q), c.expected);
  }
}

}  // namespace

// ---- order_free_sum: a result independent of the order, or no result ----

// a, b, -a with b on a grid 100 to 125 binades below the top of a, plus a few
// ordinary terms: the rounding of a + b, which depends on where b comes,
// starts right at the limit that order_free_sum must respect.  Whenever it
// gives a result, that is the accumulator's result in every order tried.
TEST(OrderFreeSum, EveryOrderOrNone) {
  Terms t(29);
  std::vector<double> v;
  int accepted = 0, refused = 0;
  for (int c = 0; c < 20000 && !HasFailure(); ++c) {
    v.clear();
    const int e = t.below(1200) - 700;
    const double a = t.sign(t.scaled(e));
    v.push_back(a);
    v.push_back(t.sign(std::ldexp(1.0 + std::ldexp(static_cast<double>(t.below(1 << 20) | 1), -52),
                                  e - 48 - t.below(26))));  // lowest bit 100..125 below a's top
    v.push_back(-a);
    for (int extra = t.below(4); extra > 0; --extra) v.push_back(t.sign(t.scaled(e - t.below(60))));
    if (t.below(3) == 0) v.push_back(0.0);
    double got = -1.0;
    if (!vastrel::order_free_sum(v.data(), static_cast<std::ptrdiff_t>(v.size()), &got)) {
      ++refused;
      continue;
    }
    ++accepted;
    for (int shuffle = 0; shuffle < 6; ++shuffle) {
      f128 o = 0;
      for (double x : v) o += x;
      ASSERT_TRUE(same_bits(got, static_cast<double>(o)))
          << "case " << c << " order " << shuffle << ": " << hex(got) << " vs "
          << hex(static_cast<double>(o));
      std::swap(v[static_cast<std::size_t>(t.below(static_cast<int>(v.size())))], v.back());
    }
  }
  EXPECT_GT(accepted, 1000);
  EXPECT_GT(refused, 1000);
}

// The bulk kernels (terms within 90 binades), the accumulator path beyond
// them, zeros only, inf and NaN (never a result).
TEST(OrderFreeSum, Paths) {
  Terms t(31);
  for (int c = 0; c < 2000 && !HasFailure(); ++c) {
    std::vector<double> v(static_cast<std::size_t>(1 + t.below(700)));
    const int spread = c % 2 == 0 ? 30 : 50;  // grids up to 83 or 102 binades below the top
    for (double& x : v) x = t.sign(t.scaled(-t.below(spread)));
    double got;
    ASSERT_TRUE(vastrel::order_free_sum(v.data(), static_cast<std::ptrdiff_t>(v.size()), &got))
        << "case " << c;
    f128 o = 0;
    for (double x : v) o += x;
    ASSERT_TRUE(same_bits(got, static_cast<double>(o))) << "case " << c;
  }
  const double zeros[] = {0.0, -0.0, 0.0};
  const double nan_in_zeros[] = {0.0, std::nan(""), -0.0};
  const double inf[] = {1.0, INFINITY};
  double got = -1.0;
  EXPECT_TRUE(vastrel::order_free_sum(zeros, 3, &got) && same_bits(got, 0.0));
  EXPECT_TRUE(vastrel::order_free_sum(zeros, 0, &got) && same_bits(got, 0.0));
  got = -1.0;
  EXPECT_FALSE(vastrel::order_free_sum(nan_in_zeros, 3, &got));
  EXPECT_FALSE(vastrel::order_free_sum(inf, 2, &got));
  EXPECT_TRUE(same_bits(got, -1.0));
}

// ---- rounding_settled_sum: the accumulator's double, or no result ----

vastrel::TermBounds bounds_of(const std::vector<double>& v) {
  vastrel::TermBounds b;
  b.add(v.data(), static_cast<std::ptrdiff_t>(v.size()));
  return b;
}

// Gaussian-kernel products and terms over the whole range: almost always a
// result, and then the oracle's.
TEST(RoundingSettledSum, Streams) {
  Terms t(37);
  int accepted = 0;
  for (int c = 0; c < 3000 && !HasFailure(); ++c) {
    std::vector<double> v(static_cast<std::size_t>(1 + t.below(900)));
    const int kind = c % 3;
    for (double& x : v)
      x = kind == 0 ? t.kernel_product() : kind == 1 ? std::fabs(t.kernel_product()) : t.wide();
    double got;
    if (!vastrel::rounding_settled_sum(v.data(), static_cast<std::ptrdiff_t>(v.size()),
                                       bounds_of(v), &got))
      continue;
    ++accepted;
    f128 o = 0;
    for (double x : v) o += x;
    ASSERT_TRUE(same_bits(got, static_cast<double>(o))) << "case " << c;
  }
  EXPECT_GT(accepted, 1900);  // the kernel streams; whole-range sums overflow or fall short
}

// a + b at or next to a midpoint between two doubles, then terms each too
// small to move the binary128 state but together enough to move the exact
// sum across: the accumulator rounds the tie to even, the exact sum would
// not.  Half the time a huge term and its negation come around them, so
// that the state's rounding (and the binary64 remainder sum) lose far more.
// No result may differ from the oracle; most must be refused.
TEST(RoundingSettledSum, NearMidpoints) {
  Terms t(41);
  int refused = 0;
  for (int c = 0; c < 20000 && !HasFailure(); ++c) {
    const int e = t.below(400) - 200;
    const double a = t.sign(t.scaled(e));
    const double ulp = std::ldexp(1.0, e - 52);
    std::vector<double> v = {a, std::copysign(ulp * 0.5, t.sign(1.0))};
    if (t.below(4) == 0) v[1] = std::copysign(std::nextafter(std::fabs(v[1]), t.below(2) ? 0.0 : 1.0), v[1]);
    for (int k = t.below(12); k > 0; --k) {
      const double tiny = t.sign(std::ldexp(1.0 + t.unit(), e - 118 - t.below(30)));
      v.insert(v.begin() + t.below(static_cast<int>(v.size()) + 1), tiny);
    }
    if (t.below(2) == 0) {  // a huge term and its negation: the state rounds far above a
      const double huge = t.sign(std::ldexp(1.0, e + 30 + t.below(60)));
      v.insert(v.begin() + t.below(2), huge);
      v.insert(v.end() - t.below(2), -huge);
    }
    double got;
    if (!vastrel::rounding_settled_sum(v.data(), static_cast<std::ptrdiff_t>(v.size()),
                                       bounds_of(v), &got)) {
      ++refused;
      continue;
    }
    f128 o = 0;
    for (double x : v) o += x;
    ASSERT_TRUE(same_bits(got, static_cast<double>(o)))
        << "case " << c << ": " << hex(got) << " vs " << hex(static_cast<double>(o));
  }
  EXPECT_GT(refused, 10000);
  // Zero, inf, NaN: never a result.
  const double none[][2] = {{1.0, -1.0}, {1.0, INFINITY}, {std::nan(""), 1.0}};
  for (const auto& v : none) {
    double got = -1.0;
    std::vector<double> w(v, v + 2);
    EXPECT_FALSE(vastrel::rounding_settled_sum(w.data(), 2, bounds_of(w), &got));
    EXPECT_TRUE(same_bits(got, -1.0));
  }
}

namespace {

// Terms left unformed and handed in by their bound only: a formed sum a
// little off a midpoint between two doubles, and unformed terms of one sign
// whose total is about the distance to it, so that they decide the rounding
// about half the time.  The bound is tight (their exact total) or up to
// twice that.  The proof must refuse wherever they could cross; an
// accepted result is the oracle's over every term, in any interleaving.
TEST(RoundingSettledSum, UnformedTermsAtTheMargin) {
  Terms t(43);
  int accepted = 0, refused = 0;
  for (int c = 0; c < 20000 && !HasFailure(); ++c) {
    const int e = t.below(200) - 100;
    const double a = t.sign(t.scaled(e));
    const double half = std::ldexp(1.0, e - 53);  // half a unit of a
    const double off = std::copysign(half * (1.0 - std::ldexp(t.unit(), -t.below(8))), t.sign(1.0));
    std::vector<double> formed = {a, off};
    for (int k = t.below(20); k > 0; --k) formed.push_back(t.sign(std::ldexp(t.unit(), e - 60)));
    const int count = 1 + t.below(300);
    const double each = half * std::ldexp(t.unit(), -t.below(10)) / count;
    const double sign = t.sign(1.0);
    vastrel::Unformed rest;
    rest.count = count;
    rest.magnitude = each * count * (t.below(2) ? 1.0 : 1.0 + t.unit());
    double got;
    if (!vastrel::rounding_settled_sum(formed.data(), static_cast<std::ptrdiff_t>(formed.size()),
                                       bounds_of(formed), rest, &got)) {
      ++refused;
      continue;
    }
    ++accepted;
    std::vector<double> all = formed;
    for (int k = 0; k < count; ++k)
      all.insert(all.begin() + t.below(static_cast<int>(all.size()) + 1), sign * each);
    f128 o = 0;
    for (double x : all) o += x;
    ASSERT_TRUE(same_bits(got, static_cast<double>(o)))
        << "case " << c << ": " << hex(got) << " vs " << hex(static_cast<double>(o));
  }
  EXPECT_GT(accepted, 2000);
  EXPECT_GT(refused, 2000);
  // No terms left out: the same as without them; a bound that is NaN,
  // infinite or too large is refused.
  const std::vector<double> v = {1.0, 0x1p-60};
  double with, without;
  ASSERT_TRUE(vastrel::rounding_settled_sum(v.data(), 2, bounds_of(v), vastrel::Unformed{}, &with));
  ASSERT_TRUE(vastrel::rounding_settled_sum(v.data(), 2, bounds_of(v), &without));
  EXPECT_TRUE(same_bits(with, without));
  for (double bad : {kNaN, kInf, 0x1p1000}) {
    double got = -1.0;
    EXPECT_FALSE(vastrel::rounding_settled_sum(v.data(), 2, bounds_of(v), vastrel::Unformed{1.0, bad}, &got));
    EXPECT_FALSE(vastrel::rounding_settled_sum(v.data(), 2, bounds_of(v), vastrel::Unformed{bad, 0.0}, &got));
    EXPECT_TRUE(same_bits(got, -1.0));
  }
}

}  // namespace

// ---- SplitSum: the settled rounding for terms split as they are formed ----

namespace {

// The terms v, shuffled (the split may take them in any order), through a
// SplitSum for the bound given: the first ones a register of lanes at a
// time where the build has them, the rest one by one, folded in parts of
// at most `part` terms.  The terms `back` go in after them and are taken
// back before the fold of their part.  True with the accumulator's double
// when the proof holds.
bool split_settled(Terms& t, std::vector<double> v, double bound, const vastrel::Unformed& rest,
                   std::ptrdiff_t part, double* got, const std::vector<double>& back = {}) {
  for (std::size_t i = v.size(); i > 1; --i)
    std::swap(v[i - 1], v[static_cast<std::size_t>(t.below(static_cast<int>(i)))]);
  const auto first_back = static_cast<std::ptrdiff_t>(v.size());
  v.insert(v.end(), back.begin(), back.end());
  vastrel::SplitSum s(bound);
  const auto n = static_cast<std::ptrdiff_t>(v.size());
  for (std::ptrdiff_t from = 0; from < n; from += part) {
    const std::ptrdiff_t len = std::min(part, n - from);
    std::ptrdiff_t i = 0;
#if VASTREL_SSE2
    using W = vastrel::lanes::Vec<2>;
    vastrel::blocks::RunningSplit::Lanes<W> lanes(*s.running());
    for (; i + 1 < len; i += 2) {
      W::D x;
      W::load(v.data() + from + i, &x);
      lanes.add(x);
    }
    lanes.fold_into(s.running());
#endif
    for (; i < len; ++i) s.running()->add(v[static_cast<std::size_t>(from + i)]);
    std::ptrdiff_t count = len;
    for (std::ptrdiff_t k = std::max(from, first_back); k < from + len; ++k, --count)
      s.running()->remove(v[static_cast<std::size_t>(k)]);
    s.fold(count);
  }
  return s.settled(rest, got);
}

double largest_magnitude(const std::vector<double>& v) {
  double m = 0.0;
  for (double x : v) m = std::fmax(m, std::fabs(x));
  return m;
}

f128 oracle_sum(const std::vector<double>& v) {
  f128 o = 0;
  for (double x : v) o += x;
  return o;
}

}  // namespace

// Kernel products and terms over the whole range, for the tightest bound
// and bounds up to 2^40 above it: every result the oracle's, and the tight
// bound accepting about as often as rounding_settled_sum.
TEST(SplitSum, StreamsForTightAndLooseBounds) {
  Terms t(47);
  int accepted = 0;
  for (int c = 0; c < 3000 && !HasFailure(); ++c) {
    std::vector<double> v(static_cast<std::size_t>(1 + t.below(900)));
    const int kind = c % 4;
    for (double& x : v)
      x = kind == 0   ? t.kernel_product()
          : kind == 1 ? std::fabs(t.kernel_product())
          : kind == 2 ? t.epan_product()
                      : t.wide();
    const bool tight = c % 2 == 0;
    const double bound = largest_magnitude(v) * (tight ? 1.0 : std::ldexp(1.0 + t.unit(), t.below(40)));
    double got;
    if (!split_settled(t, v, bound, vastrel::Unformed{}, 1 + t.below(1000), &got)) continue;
    accepted += tight;
    ASSERT_TRUE(same_bits(got, static_cast<double>(oracle_sum(v)))) << "case " << c;
  }
  EXPECT_GT(accepted, 1200);  // the kernel streams; whole-range sums overflow or fall short
}

// The midpoint streams of RoundingSettledSum.NearMidpoints, and unformed
// terms at the margin: no result may differ from the oracle.
TEST(SplitSum, NearMidpointsAndUnformedTerms) {
  Terms t(53);
  for (int c = 0; c < 20000 && !HasFailure(); ++c) {
    const int e = t.below(400) - 200;
    const double a = t.sign(t.scaled(e));
    const double ulp = std::ldexp(1.0, e - 52);
    std::vector<double> v = {a, std::copysign(ulp * 0.5, t.sign(1.0))};
    for (int k = t.below(12); k > 0; --k) v.push_back(t.sign(std::ldexp(1.0 + t.unit(), e - 118 - t.below(30))));
    if (t.below(2) == 0) {
      const double huge = t.sign(std::ldexp(1.0, e + 30 + t.below(60)));
      v.push_back(huge);
      v.push_back(-huge);
    }
    vastrel::Unformed rest;
    double sign = 1.0, each = 0.0;
    if (t.below(2) == 0) {  // terms left out, of about the distance to the midpoint in all
      rest.count = 1 + t.below(300);
      each = ulp * 0.25 * std::ldexp(t.unit(), -t.below(10)) / rest.count;
      sign = t.sign(1.0);
      rest.magnitude = each * rest.count * (t.below(2) ? 1.0 : 1.0 + t.unit());
    }
    double got;
    if (!split_settled(t, v, largest_magnitude(v) * (1.0 + t.below(3)), rest, 7, &got)) continue;
    for (int k = 0; k < static_cast<int>(rest.count); ++k) v.push_back(sign * each);
    ASSERT_TRUE(same_bits(got, static_cast<double>(oracle_sum(v))))
        << "case " << c << ": " << hex(got) << " vs " << hex(static_cast<double>(oracle_sum(v)));
  }
}

// More terms than one fold takes, and high parts past 2^62 units (terms of
// one sign near the bound), which take the 128-bit conversion; zero sums,
// a bound that is NaN, infinite or too large: no result.
TEST(SplitSum, LongStreamsAndRefusals) {
  Terms t(59);
  const struct {
    std::size_t n;
    bool one_sign;
  } cases[] = {{200000, false}, {1000000, true}, {vastrel::SplitSum::kFoldTerms + 1, true}};
  for (const auto& c : cases) {
    std::vector<double> v(c.n);
    for (double& x : v) x = c.one_sign ? 0.5 + 0.5 * t.unit() : t.kernel_product();
    double got;
    ASSERT_TRUE(split_settled(t, v, largest_magnitude(v), vastrel::Unformed{},
                              vastrel::SplitSum::kFoldTerms, &got))
        << c.n;
    EXPECT_TRUE(same_bits(got, static_cast<double>(oracle_sum(v)))) << c.n;
  }
  const std::vector<double> cancel = {1.0, -1.0}, one = {1.0};
  double got = -1.0;
  EXPECT_FALSE(split_settled(t, cancel, 1.0, vastrel::Unformed{}, 2, &got));
  EXPECT_FALSE(split_settled(t, {}, 1.0, vastrel::Unformed{}, 2, &got));
  for (double bad : {kNaN, kInf, 0x1p1000})
    EXPECT_FALSE(split_settled(t, one, bad, vastrel::Unformed{}, 2, &got));
  EXPECT_TRUE(same_bits(got, -1.0));
  // A bound that is itself a power of two holds terms equal to it.
  ASSERT_TRUE(split_settled(t, one, 1.0, vastrel::Unformed{}, 2, &got));
  EXPECT_TRUE(same_bits(got, 1.0));
}

// The remainders of terms below 2^(g+52) (g = top - 90, the grid of the
// split) are rounded to the grid 2^g: many such terms, all rounded the same
// way, beside a pair whose sum is a rounding midpoint of the result (or
// next to it) and a multiple of 2^g that brings the exact sum back to the
// other side of the midpoint from the rounded parts, so that only the
// proof's room for the roundings keeps the wrong double out; windows of one
// to three terms, huge and tiny and cancelling; and terms taken back
// again, large or small, which must leave no trace.  Whenever the proof
// holds, the result is the oracle's.
TEST(SplitSum, RemaindersOffTheGridAndTermsTakenBack) {
  Terms t(61);
  int accepted = 0, refused = 0;
  for (int c = 0; c < 6000 && !HasFailure(); ++c) {
    const int e = t.below(200) - 100;
    const double bound = t.scaled(e);  // every term below 2^(e+2) = 2^top
    const int g = e + 2 - 90;
    std::vector<double> v;
    switch (c % 3) {
      case 0: {  // a midpoint and off-grid terms rounded one way
        const double a = t.sign(std::ldexp(1.0 + t.unit(), e - t.below(3)));
        const double half = std::ldexp(0.5, vastrel::last_bit_exponent(a));
        v = {a, t.sign(half) * (t.below(2) ? 1.0 : 1.0 + 0x1p-52)};
        const double f = t.below(2) ? 0.05 + 0.4 * t.unit() : 0.55 + 0.4 * t.unit();
        const int k = 1 + t.below(1200);
        const double sign = t.sign(1.0);
        for (int j = 0; j < k; ++j) v.push_back(sign * std::ldexp(f, g));
        const double back_units = f > 0.5 ? std::ceil(k * f) : std::floor(k * f);
        v.push_back(-sign * std::ldexp(back_units, g));
        break;
      }
      case 1: {  // one to three terms
        const double big = t.sign(t.scaled(e - t.below(2))), tiny = t.sign(std::ldexp(t.unit(), g - t.below(40)));
        const std::vector<double> shapes[] = {{big}, {tiny}, {big, tiny}, {big, -big}, {big, -big, tiny},
                                              {tiny, big, -tiny}, {big, tiny, tiny}};
        v = shapes[t.below(7)];
        break;
      }
      default:  // kernel products near the bound
        for (int k = 1 + t.below(400); k > 0; --k) v.push_back(t.epan_product() * std::ldexp(1.0, e - 3));
    }
    std::vector<double> back;
    for (int k = t.below(3); k > 0; --k)
      back.push_back(t.sign(t.below(2) ? t.scaled(e) : std::ldexp(t.unit(), g - t.below(20))));
    double got;
    if (!split_settled(t, v, bound, vastrel::Unformed{}, 1 + t.below(600), &got, back)) {
      ++refused;
      continue;
    }
    ++accepted;
    ASSERT_TRUE(same_bits(got, static_cast<double>(oracle_sum(v))))
        << "case " << c << ": " << hex(got) << " vs " << hex(static_cast<double>(oracle_sum(v)));
  }
  EXPECT_GT(accepted, 2000);  // most streams settle
  EXPECT_GT(refused, 200);    // and the ties and near-ties do not
}
