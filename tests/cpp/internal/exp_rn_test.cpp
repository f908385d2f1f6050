// exp_rn against MPFR's correctly rounded exponential, bit for bit: the
// table, the fixed cases, every exponent range of the argument, the
// boundaries of the stages, the underflow threshold and the subnormal
// results, random arguments over [-746, 0] and the kernel's [-50, 0], the
// hard cases the search found, the rounding test on results forced wrong,
// the accurate stage on its own, and every vector path against the scalar
// one.  VASTREL_EXP_CASES (default 250000, about a minute under valgrind)
// sets the count of each random sweep; `exp_bench --check=1e8` runs the
// full one.
#include <mpfr.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bits.h"
#include "cpu.h"
#include "exp_rn.h"
#include "mpfr_ref.h"
#include "rng.h"

namespace {

using vastrel::exp_rn;
using vastrel::SimdPath;
namespace ed = vastrel::exp_detail;

double from_bits(std::uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

double next_up(double x) { return std::nextafter(x, HUGE_VAL); }
double next_down(double x) { return std::nextafter(x, -HUGE_VAL); }

std::size_t sweep_count() {
  const char* v = std::getenv("VASTREL_EXP_CASES");
  return v ? static_cast<std::size_t>(std::atof(v)) : 250000;
}

// exp_rn and, where its domain allows, the accurate stage alone, against
// MPFR; the first few differences reported.
class Checker {
 public:
  explicit Checker(std::string what) : what_(std::move(what)) {}
  void check(double a) {
    const double want = mpfr_ref::exp_rn(a);
    const double got = exp_rn(a);
    if (!same_bits(got, want) && bad_++ < 8)
      ADD_FAILURE() << what_ << ": exp_rn(" << hex(a) << ") = " << hex(got) << ", MPFR "
                    << hex(want);
    const double m = std::fabs(a);
    if (m >= 0x1p-54 && m <= 746.0) {
      const double acc = ed::exp_rn_accurate(a);
      if (!same_bits(acc, want) && bad_++ < 8)
        ADD_FAILURE() << what_ << ": accurate(" << hex(a) << ") = " << hex(acc) << ", MPFR "
                      << hex(want);
    }
  }
  ~Checker() { EXPECT_EQ(bad_, 0) << what_; }

 private:
  std::string what_;
  int bad_ = 0;
};

TEST(ExpRn, TableIsTheDoubleDoubleOfTwoToTheJOver512) {
  mpfr_t t, d;
  mpfr_init2(t, 300);
  mpfr_init2(d, 53);
  for (int j = 0; j < 512; ++j) {
    mpfr_set_ui(t, static_cast<unsigned long>(j), MPFR_RNDN);
    mpfr_div_ui(t, t, 512, MPFR_RNDN);
    mpfr_exp2(t, t, MPFR_RNDN);  // 2^(j/512) to 300 bits
    mpfr_set(d, t, MPFR_RNDN);
    const double th = mpfr_get_d(d, MPFR_RNDN);
    mpfr_sub_d(t, t, th, MPFR_RNDN);
    mpfr_set(d, t, MPFR_RNDN);
    const double tl = mpfr_get_d(d, MPFR_RNDN);
    EXPECT_BITS(ed::kTable[j][0], th) << "j = " << j;
    EXPECT_BITS(ed::kTable[j][1], tl) << "j = " << j;
  }
  mpfr_clear(t);
  mpfr_clear(d);
}

// The cases of fixed result and the thresholds, each with its neighbours.
TEST(ExpRn, FixedCasesAndThresholds) {
  struct Case {
    double a, want;
    const char* why;
  };
  const Case cases[] = {
      {0.0, 1.0, "+0"},
      {-0.0, 1.0, "-0"},
      {-kInf, 0.0, "-inf"},
      {kInf, kInf, "+inf"},
      {-0x1p-1074, 1.0, "least subnormal argument"},
      {-0x1p-54, 1.0, "e^a above the midpoint 1 - 2^-54"},
      {-0x1.0000000000001p-54, 0x1.fffffffffffffp-1, "just below: rounds down"},
      {0x1.fffffffffffffp-54, 1.0, "below 2^-53: to 1"},
      {0x1p-53, 0x1.0000000000001p+0, "2^-53: above the midpoint 1 + 2^-53"},
      {-0x1.74910d52d3052p+9, 0.0, "largest a with e^a < 2^-1075: +0"},
      {-0x1.74910d52d3051p+9, 0x1p-1074, "the next: the least subnormal"},
      {-0x1.6232bdd7abcd2p+9, 0x1.000000000007cp-1022, "near ln(2^-1022): just above the least normal"},
      {0x1.62e42fefa39efp+9, 0x1.fffffffffff2ap+1023, "largest a with a finite e^a"},
      {0x1.62e42fefa39f0p+9, kInf, "the next: overflow"},
      {-1.0, 0x1.78b56362cef38p-2, "e^-1"},
      {1.0, 0x1.5bf0a8b145769p+1, "e"},
  };
  for (const Case& c : cases) {
    EXPECT_BITS(exp_rn(c.a), c.want) << c.why << " (a = " << hex(c.a) << ")";
    EXPECT_BITS(mpfr_ref::exp_rn(c.a), c.want) << "the table's entry: " << c.why;
  }
  EXPECT_TRUE(std::isnan(exp_rn(kNaN)));
  EXPECT_TRUE(std::isnan(exp_rn(-kNaN)));
  EXPECT_TRUE(std::isnan(exp_rn(from_bits(0x7ff0000000000001))));  // signalling NaN, quieted
}

// Every binade of |a| from the subnormals to the overflow, both signs, a few
// significands each (the ends of the binade among them).
TEST(ExpRn, EveryExponentRange) {
  Checker c("exponent ranges");
  fixtures::Rng rng(2110);
  for (int field = 0; field <= 0x408; ++field) {  // |a| < 2^10
    for (int k = 0; k < 24; ++k) {
      std::uint64_t frac = rng.next() & 0xfffffffffffff;
      if (k == 0) frac = 0;
      if (k == 1) frac = 0xfffffffffffff;
      const std::uint64_t b = (static_cast<std::uint64_t>(field) << 52) | frac;
      c.check(-from_bits(b));
      c.check(from_bits(b));
    }
  }
}

// The ends of the first stage's domain and of the reduction's intervals:
// the points where N, j or m change, a = (N + 1/2) ln2/512 for the N at the
// ends of every range, and their neighbours.
TEST(ExpRn, StageBoundaries) {
  Checker c("stage boundaries");
  auto around = [&](double a) {
    double x = a;
    for (int k = 0; k < 4; ++k) x = next_down(x);
    for (int k = 0; k < 9; ++k, x = next_up(x)) c.check(x);
  };
  around(ed::kFastMin);
  around(0.0);
  const double half_step = 0x1.62e42fefa39efp-10 * 0.5;  // ~ ln2/1024
  for (long n : {-1L, 1L, -511L, -512L, -513L, -1023L * 512, -1022L * 512, -1021L * 512,
                 -522603L, -550399L, -550400L, 511L, 512L, 1023L * 512, 1024L * 512 - 1}) {
    const double mid = (static_cast<double>(n) + 0.5) * (2.0 * half_step);
    around(mid);
    around(static_cast<double>(n) * (2.0 * half_step));
  }
  for (double lnp : {-708.39641853226408, -707.70327135170414, -709.08956571282406,
                     709.08956571282406, 709.78271289338397}) {  // ln 2^-1022, 2^-1021, 2^-1023, 2^1023, 2^1024
    around(lnp);
  }
}

// The subnormal results and the underflow threshold: every argument from
// the least normal result down to +0, at random and densely near the ends.
TEST(ExpRn, SubnormalRange) {
  Checker c("subnormal range");
  fixtures::Rng rng(2111);
  const double lo = -0x1.74910d52d3052p+9, hi = -708.39641853226408;
  for (int k = 0; k < 20000; ++k) c.check(lo + (hi - lo) * rng.uniform());
  double x = lo;
  for (int k = 0; k < 2000; ++k, x = next_up(x)) c.check(x);
  x = lo;
  for (int k = 0; k < 200; ++k, x = next_down(x)) c.check(x);
  for (int k = 0; k < 2000; ++k) c.check(-745.0 - 0.2 * rng.uniform());
}

// Random arguments over [-746, 0] and over the kernel's usual [-50, 0].
TEST(ExpRn, RandomArguments) {
  const std::size_t n = sweep_count();
  fixtures::Rng rng(2112);
  Checker wide("random over [-746, 0]"), kernel("random over [-50, 0]");
  for (std::size_t k = 0; k < n; ++k) {
    wide.check(-746.0 * rng.uniform());
    const double t = 10.0 * rng.uniform();
    kernel.check(-((t * t) * 0.5));
  }
}

// The arguments nearest to a rounding boundary that `exp_bench
// --search=2e9` found (distances in ulps of e^a, the log2 of which is minus
// the count of equal bits after the rounding position), with their
// correctly rounded e^a; then the ones the series gives: for a = -(2k + 1)
// 2^-54, 1 + a is a midpoint below 1 and e^a lies about a^2/2 above it; for
// a = (2k + 1) 2^-53 the same above 1.
struct Hard {
  double a, want;
};
const Hard kHard[] = {
    {-0x1.42ab557682c1ap+5, 0x1.c11496db28b74p-59},  // e^a within 2^-40.9 ulp of a midpoint
    {-0x1.886b953f8d61bp+4, 0x1.885f40627188cp-36},  // e^a within 2^-33.1 ulp of a midpoint
    {-0x1.9b500000002a8p-42, 0x1.ffffffffff326p-1},  // e^a within 2^-31.7 ulp of a midpoint
    {-0x1.09c6fe180203fp+9, 0x1.17e6a14b5d1bdp-767},  // e^a within 2^-31.3 ulp of a midpoint
    {-0x1.7f703ad8409d1p+3, 0x1.a3a1a4e576d05p-18},  // e^a within 2^-31.1 ulp of a midpoint
    {0x1.e1e8fffff1cc8p-37, 0x1.000000000f0f4p+0},  // e^a within 2^-30.2 ulp of a midpoint
    {-0x1.8e14df6504e5dp-23, 0x1.fffff9c7ac8c2p-1},  // e^a within 2^-30.2 ulp of a midpoint
    {-0x1.decff06c9c33dp-16, 0x1.fffc42639eb1cp-1},  // e^a within 2^-29.7 ulp of a midpoint
    {-0x1.ddac07855e486p+2, 0x1.2cb7b4162e7a1p-11},  // e^a within 2^-29.6 ulp of a midpoint
    {-0x1.43fcf05781facp+5, 0x1.7cd4bee77883fp-59},  // e^a within 2^-29.3 ulp of a midpoint
    {-0x1.ca79a3903003dp+4, 0x1.948110c70678bp-42},  // e^a within 2^-29.2 ulp of a midpoint
    {-0x1.045249d7cb09cp+9, 0x1.d43d2b117e68p-752},  // e^a within 2^-29.1 ulp of a midpoint
    {-0x1.2aa3bc00ae308p-32, 0x1.fffffffdaab89p-1},  // e^a within 2^-28.7 ulp of a midpoint
    {-0x1.293e7c840052ep+5, 0x1.50d7939975e25p-54},  // e^a within 2^-28.7 ulp of a midpoint
    {-0x1.33e2cfa7b3dadp+4, 0x1.2dffd1cf598e2p-28},  // e^a within 2^-28.5 ulp of a midpoint
    {-0x1.d88e68277c27ap-2, 0x1.42bd2dd02a4fdp-1},  // e^a within 2^-28.4 ulp of a midpoint
    {-0x1.8p-53, 0x1.fffffffffffffp-1},           // -3 2^-54: within 2^-52.8 ulp of a midpoint
    {-0x1.4p-52, 0x1.ffffffffffffep-1},           // -5 2^-54: 2^-51.4
    {-0x1.cp-52, 0x1.ffffffffffffdp-1},           // -7 2^-54: 2^-50.4
    {-0x1.0000000000001p-54, 0x1.fffffffffffffp-1},  // just beyond -2^-54: 2^-53.2
    {0x1p-53, 0x1.0000000000001p+0},              // 2^-53: 2^-55.0
    {0x1.8p-52, 0x1.0000000000002p+0},            // 3 2^-53: 2^-51.8
    {0x1.4p-51, 0x1.0000000000003p+0},            // 5 2^-53: 2^-50.4
};

TEST(ExpRn, HardCases) {
  for (const Hard& h : kHard) {
    EXPECT_BITS(mpfr_ref::exp_rn(h.a), h.want) << "table entry for " << hex(h.a);
    EXPECT_BITS(exp_rn(h.a), h.want) << hex(h.a);
    EXPECT_BITS(ed::exp_rn_accurate(h.a), h.want) << hex(h.a);
    int stage;
    ed::exp_rn_staged(h.a, &stage);
    EXPECT_EQ(stage, 3) << "a case this close is for the accurate stage: " << hex(h.a);
  }
}

// The rounding test itself: values th + v put within the first stage's
// bound of the exact e^a but on the wrong side of a rounding boundary must
// be refused, and whatever it accepts within the bound must be the correct
// rounding.  The exact value X = e^a 2^-m comes from MPFR; v is moved to
// X - th -+ d for d up to the bound.
TEST(ExpRn, RoundingTestRefusesWrongRoundings) {
  fixtures::Rng rng(2113);
  int refused = 0, checked = 0;
  mpfr_t x;
  mpfr_init2(x, 200);
  std::vector<double> args;
  for (const Hard& h : kHard)
    if (h.a >= ed::kFastMin && h.a <= 0.0) args.push_back(h.a);
  for (int k = 0; k < 20000; ++k) args.push_back(-50.0 * rng.uniform());
  for (double a : args) {
    double th, v;
    std::uint64_t b;
    ed::first_stage(a, &th, &v, &b);
    double scale;
    ed::fast_scale(b, &scale);
    // X - th to 200 bits, then rounded: the v of an exact first stage.
    mpfr_set_d(x, a, MPFR_RNDN);
    mpfr_exp(x, x, MPFR_RNDN);
    mpfr_div_d(x, x, scale, MPFR_RNDN);  // exact: a power of two
    mpfr_sub_d(x, x, th, MPFR_RNDN);
    const double exact_v = mpfr_get_d(x, MPFR_RNDN);
    const double want = mpfr_ref::exp_rn(a);
    // Offsets within the bound, less the test's own rounding margin; the
    // plain stage's bound, and the fused one's, whose ends fl(th + v_-1) and
    // fl(th + v_+1) are those of rounds_surely with v within its bound.
    for (double eps : {ed::kEps1, ed::kEpsFused}) {
      const double bound = eps - 0x1p-63;
      for (double d : {-bound, -0.5 * bound, 0.0, 0.5 * bound, bound}) {
        double y;
        bool sure;
        ed::rounds_surely(th, exact_v + d, eps, &y, &sure);
        ++checked;
        if (!sure) {
          ++refused;
          continue;
        }
        EXPECT_BITS(y * scale, want) << "accepted a wrong rounding: a = " << hex(a) << ", d = " << d
                                     << ", eps = " << eps;
      }
    }
  }
  mpfr_clear(x);
  EXPECT_GT(refused, 0) << "no case near a boundary reached the test";
  EXPECT_LT(refused, checked / 20);
  // A value exactly at a midpoint, or within the bound of one, is never decided.
  for (double hi : {1.0, 1.5, 0x1.fffffffffffffp+0}) {  // spacing 2^-52: midpoints hi + 2^-53
    for (double eps : {ed::kEps1, ed::kEpsFused}) {
      for (double d : {0.0, 0x1p-80, -0x1p-80, eps * 0.9, -eps * 0.9}) {
        double y;
        bool sure;
        ed::rounds_surely(hi, 0x1p-53 + d, eps, &y, &sure);
        EXPECT_FALSE(sure) << hex(hi) << " + 2^-53 + " << d;
      }
    }
  }
}

#if VASTREL_AVX
// The fused first stage of W's lanes on a[0..kLanes): th, the two ends of
// its enclosure, N, its result and its mask; then the same on the AVX2 and
// the AVX-512 lanes, each in a function of its target.
template <class W>
VASTREL_INLINE_LANES void fused_lanes(const double* a, double* th, double* v_lo, double* v_hi,
                                      std::int64_t* n, double* e, std::int64_t* sure) {
  typename W::D av, thv, lov, hiv, ev;
  typename W::U b;
  unsigned m;
  W::load(a, &av);
  ed::fused_stage<W>(av, &thv, &lov, &hiv, &b);
  ed::fused_first_stage_lanes<W>(av, &ev, &m);
  W::store(th, thv);
  W::store(v_lo, lov);
  W::store(v_hi, hiv);
  W::store(e, ev);
  b -= ed::kShiftBits;
  std::memcpy(n, &b, sizeof b);
  for (int l = 0; l < W::kLanes; ++l) sure[l] = m >> l & 1u ? -1 : 0;
}
VASTREL_TARGET_AVX2 void fused_lanes_avx2(const double* a, double* th, double* v_lo, double* v_hi,
                                          std::int64_t* n, double* e, std::int64_t* sure) {
  fused_lanes<vastrel::lanes::Vec<4>>(a, th, v_lo, v_hi, n, e, sure);
}
VASTREL_TARGET_AVX512 void fused_lanes_avx512(const double* a, double* th, double* v_lo,
                                              double* v_hi, std::int64_t* n, double* e,
                                              std::int64_t* sure) {
  fused_lanes<vastrel::lanes::Vec<8>>(a, th, v_lo, v_hi, n, e, sure);
}

// fused_table's th and tl on W's lanes for the indices j[0..kLanes), as b
// holds them (above the shift's image), and on the two wider paths.
template <class W>
VASTREL_INLINE_LANES void fused_table_lanes(const std::int64_t* j, double* th, double* tl) {
  typename W::U b;
  typename W::D thv, tlv;
  std::memcpy(&b, j, sizeof b);
  ed::fused_table<W>(b + ed::kShiftBits, &thv, &tlv);
  W::store(th, thv);
  W::store(tl, tlv);
}
VASTREL_TARGET_AVX2 void fused_table_avx2(const std::int64_t* j, double* th, double* tl) {
  fused_table_lanes<vastrel::lanes::Vec<4>>(j, th, tl);
}
VASTREL_TARGET_AVX512 void fused_table_avx512(const std::int64_t* j, double* th, double* tl) {
  fused_table_lanes<vastrel::lanes::Vec<8>>(j, th, tl);
}

// The wider paths with the fused stage that this CPU runs, with their lanes.
struct FusedPath {
  SimdPath path;
  int lanes;
  void (*stage)(const double*, double*, double*, double*, std::int64_t*, double*, std::int64_t*);
  void (*table)(const std::int64_t*, double*, double*);
};
std::vector<FusedPath> fused_paths() {
  std::vector<FusedPath> paths;
  for (const FusedPath& p : {FusedPath{SimdPath::kAvx2, 4, fused_lanes_avx2, fused_table_avx2},
                             FusedPath{SimdPath::kAvx512, 8, fused_lanes_avx512, fused_table_avx512}})
    if (vastrel::simd_path_runs(p.path)) paths.push_back(p);
  return paths;
}
#endif

// The two small tables of the AVX-512 lanes against MPFR, each entry hi (1
// + rel) with hi the nearest double and rel the rest rounded to 21 bits, the
// high word of its double; then, on every wider path this CPU runs,
// fused_table's th + tl for every j within kSplitTableError of 2^(j/512) and
// |tl| at most kSplitTlMax, as the fused stage's bound takes them.
TEST(ExpRn, SplitTablesAndTheirProductsForEveryJ) {
  mpfr_t t, d, d21;
  mpfr_init2(t, 300);
  mpfr_init2(d, 53);
  mpfr_init2(d21, 21);
  auto two_to = [&](long num, unsigned long den) {  // 2^(num/den) to 300 bits, into t
    mpfr_set_si(t, num, MPFR_RNDN);
    mpfr_div_ui(t, t, den, MPFR_RNDN);
    mpfr_exp2(t, t, MPFR_RNDN);
  };
  struct Split {
    const char* name;
    const double* hi;
    const std::uint32_t* rel;
    int size;
    unsigned long den;  // entry i is 2^(i/den)
  };
  for (const Split& sp : {Split{"A", ed::kSplitHiA, ed::kSplitRelA, 16, 16},
                          Split{"B", ed::kSplitHiB, ed::kSplitRelB, 32, 512}}) {
    for (int i = 0; i < sp.size; ++i) {
      two_to(i, sp.den);
      mpfr_set(d, t, MPFR_RNDN);
      const double hi = mpfr_get_d(d, MPFR_RNDN);
      mpfr_div_d(t, t, hi, MPFR_RNDN);
      mpfr_sub_ui(t, t, 1, MPFR_RNDN);
      mpfr_set(d21, t, MPFR_RNDN);
      EXPECT_BITS(sp.hi[i], hi) << sp.name << ", entry " << i;
      EXPECT_BITS(from_bits(std::uint64_t{sp.rel[i]} << 32), mpfr_get_d(d21, MPFR_RNDN))
          << sp.name << ", entry " << i;
    }
  }
#if VASTREL_AVX
  for (const auto& p : fused_paths()) {
    for (int j0 = 0; j0 < 512; j0 += p.lanes) {
      std::int64_t j[8];
      double th[8], tl[8];
      for (int l = 0; l < p.lanes; ++l) j[l] = j0 + l;
      p.table(j, th, tl);
      for (int l = 0; l < p.lanes; ++l) {
        two_to(j0 + l, 512);
        mpfr_sub_d(t, t, th[l], MPFR_RNDN);
        mpfr_sub_d(t, t, tl[l], MPFR_RNDN);  // both exact at 300 bits
        EXPECT_LE(std::fabs(mpfr_get_d(t, MPFR_RNDA)), ed::kSplitTableError)
            << "path " << static_cast<int>(p.path) << ", j = " << j0 + l;
        EXPECT_LE(std::fabs(tl[l]), ed::kSplitTlMax)
            << "path " << static_cast<int>(p.path) << ", j = " << j0 + l;
      }
    }
  }
#endif
  mpfr_clear(t);
  mpfr_clear(d);
  mpfr_clear(d21);
}

// The fused first stage of the AVX2 and AVX-512 lanes against MPFR: its two
// ends enclose the exact X = e^a 2^-m - th (the bound kEpsFused holds), what
// it accepts is the correct rounding, and the hard cases, which lie within
// far less than the bound of a rounding boundary, it refuses.  Each path
// this CPU runs.
TEST(ExpRn, FusedStageEnclosesAndRefuses) {
#if VASTREL_AVX
  const std::vector<FusedPath> paths = fused_paths();
  if (paths.empty()) GTEST_SKIP() << "no AVX2 with FMA here";
  fixtures::Rng rng(2115);
  std::vector<double> args;
  for (const Hard& h : kHard)
    if (h.a >= ed::kFastMin && h.a <= 0.0) args.push_back(h.a);
  const std::size_t hard = args.size();
  for (double a : {-0.0, -0x1p-1074, -0x1p-60, -0x1p-11, ed::kFastMin, -0x1.62e42fefa39efp-11})
    args.push_back(a);
  for (int k = 0; k < 20000; ++k) {
    const double t = 10.0 * rng.uniform();
    args.push_back(-((t * t) * 0.5));
  }
  for (int k = 0; k < 4000; ++k) args.push_back(ed::kFastMin * rng.uniform());
  while (args.size() % 8 != 0) args.push_back(-1.0);
  mpfr_t x;
  mpfr_init2(x, 200);
  for (const FusedPath& p : paths) {
    const int path = static_cast<int>(p.path);
    int refused = 0;
    for (std::size_t i = 0; i < args.size(); i += static_cast<std::size_t>(p.lanes)) {
      double th[8], lo[8], hi[8], e[8];
      std::int64_t n[8], sure[8];
      p.stage(&args[i], th, lo, hi, n, e, sure);
      for (int l = 0; l < p.lanes; ++l) {
        const double a = args[i + static_cast<std::size_t>(l)];
        const long m = n[l] >= 0 ? n[l] / 512 : -((511 - n[l]) / 512);  // floor(N / 512)
        mpfr_set_d(x, a, MPFR_RNDN);
        mpfr_exp(x, x, MPFR_RNDN);
        mpfr_mul_2si(x, x, -m, MPFR_RNDN);  // exact
        mpfr_sub_d(x, x, th[l], MPFR_RNDN);  // within 2^-190 or so: far inside the margins here
        EXPECT_TRUE(mpfr_cmp_d(x, lo[l]) >= 0 && mpfr_cmp_d(x, hi[l]) <= 0)
            << "path " << path << ": the ends miss e^a: a = " << hex(a) << ", [" << hex(lo[l])
            << ", " << hex(hi[l]) << "] about " << hex(th[l]);
        if (sure[l] == 0) {
          ++refused;
          continue;
        }
        EXPECT_BITS(e[l], mpfr_ref::exp_rn(a)) << "path " << path << ": accepted a wrong rounding: a = " << hex(a);
        EXPECT_GE(i + static_cast<std::size_t>(l), hard) << "path " << path << ": decided a hard case: " << hex(a);
      }
    }
    EXPECT_GE(refused, static_cast<int>(hard)) << "path " << path;
    EXPECT_LT(refused, static_cast<int>(args.size() / 100)) << "path " << path;
  }
  mpfr_clear(x);
#else
  GTEST_SKIP() << "no AVX paths in this build";
#endif
}

// Every vector path against the scalar one on arrays of every length up to
// 3 vectors of 8 and on mixes of ordinary, hard, special and out-of-domain
// arguments in every lane.  The AVX-512 path runs only where the CPU has it.
TEST(ExpRn, EveryPathGivesTheScalarBits) {
  fixtures::Rng rng(2114);
  std::vector<double> pool;
  for (const Hard& h : kHard) pool.push_back(h.a);
  for (double a : {0.0, -0.0, -kInf, kInf, kNaN, -0x1p-1074, -0x1p-54, ed::kFastMin,
                   next_down(ed::kFastMin), -0x1.74910d52d3052p+9, -720.0, 0.5, 709.0, 800.0})
    pool.push_back(a);
  std::vector<double> a(4096);
  for (std::size_t i = 0; i < a.size(); ++i) {
    const int pick = rng.below(10);
    if (pick == 0) a[i] = pool[static_cast<std::size_t>(rng.below(static_cast<int>(pool.size())))];
    else if (pick == 1) a[i] = -746.0 * rng.uniform();
    else {
      const double t = 10.0 * rng.uniform();
      a[i] = -((t * t) * 0.5);
    }
  }
  std::vector<double> want(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) want[i] = exp_rn(a[i]);
  int ran = 0;
  for (int p = 0; p <= 3; ++p) {
    const auto path = static_cast<SimdPath>(p);
    if (!vastrel::force_simd_path(path)) continue;
    ++ran;
    for (std::size_t n = 0; n <= 24; ++n) {  // every length and tail
      std::vector<double> e(n + 1, -7.0);
      vastrel::exp_rn_array(a.data() + 7, static_cast<std::ptrdiff_t>(n), e.data());
      for (std::size_t i = 0; i < n; ++i) EXPECT_BITS(e[i], want[i + 7]) << "path " << p << " n " << n;
      EXPECT_BITS(e[n], -7.0) << "wrote past the end on path " << p;
    }
    std::vector<double> e(a.size());
    vastrel::exp_rn_array(a.data(), static_cast<std::ptrdiff_t>(a.size()), e.data());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_BITS(e[i], want[i]) << "path " << p << " at " << hex(a[i]);
  }
  vastrel::force_simd_path(vastrel::widest_simd_path());
  EXPECT_GE(ran, 1);
}

}  // namespace
