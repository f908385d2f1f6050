// The correctly rounded e^a from MPFR, for the tests, the fuzz target and
// the benchmark of exp_rn: binary64 with its subnormals (the exponent range
// of MPFR narrowed to binary64's, then mpfr_subnormalize), nearest, ties to
// even.  Also the distance of e^a from the nearest rounding boundary, for
// the search of hard cases.  Needs libmpfr (scripts/deps.sh).
#ifndef VASTREL_TEST_MPFR_REF_H
#define VASTREL_TEST_MPFR_REF_H

#include <mpfr.h>

#include <cmath>

namespace mpfr_ref {

// MPFR's exponent range for binary64 with subnormals: values are m 2^e with
// 0.5 <= m < 1, so the least subnormal 2^-1074 has e = -1073.
struct Binary64Range {
  Binary64Range() {
    mpfr_set_emin(-1073);
    mpfr_set_emax(1024);
  }
};

// The binary64 nearest to e^a, ties to even.
inline double exp_rn(double a) {
  static const Binary64Range range;
  (void)range;
  mpfr_t x;
  mpfr_init2(x, 53);
  mpfr_set_d(x, a, MPFR_RNDN);  // exact: a has 53 bits
  const int t = mpfr_exp(x, x, MPFR_RNDN);
  mpfr_subnormalize(x, t, MPFR_RNDN);
  const double e = mpfr_get_d(x, MPFR_RNDN);
  mpfr_clear(x);
  return e;
}

// For finite a whose e^a is a normal double: |e^a - b| / ulp, b the rounding
// boundary (a midpoint between doubles) nearest to e^a and ulp the spacing
// of the doubles around e^a, with 300 bits; the log2 of it, so that
// -log2 is the count of equal bits after the rounding position.
inline double log2_boundary_distance(double a) {
  mpfr_t x, m;
  mpfr_init2(x, 300);
  mpfr_init2(m, 300);
  mpfr_set_d(x, a, MPFR_RNDN);
  mpfr_exp(x, x, MPFR_RNDN);
  const long e = mpfr_get_exp(x);     // 2^(e-1) <= e^a < 2^e
  mpfr_mul_2si(x, x, 53 - e, MPFR_RNDN);  // e^a / ulp, in [2^52, 2^53): exact scaling
  mpfr_set(m, x, MPFR_RNDN);
  mpfr_floor(m, m);
  mpfr_sub(x, x, m, MPFR_RNDN);           // fraction in [0, 1)
  mpfr_sub_d(x, x, 0.5, MPFR_RNDN);       // distance to the midpoint
  mpfr_abs(x, x, MPFR_RNDN);
  const double d = mpfr_get_d(x, MPFR_RNDN);
  mpfr_clear(x);
  mpfr_clear(m);
  return d > 0 ? std::log2(d) : -HUGE_VAL;
}

}  // namespace mpfr_ref

#endif  // VASTREL_TEST_MPFR_REF_H
