// The ring of a Gaussian window, kRingInner < |t| < kRingFar: its terms
// summed by series over fixed bands of the sorted sample instead of formed
// one by one, each sum known to within a bound that the order proofs take
// as they take the far tail's (Unformed, with the ring's sum as centre).
//
// Why: the weights there are below K0 e^-12.5 (2^-19), so that the ring's
// share of each sum need only be known to about 2^-42 of itself for the
// proofs to settle the sums' bits nearly always, while it holds more than
// half of the window's terms, each of which would cost a correctly rounded
// exp.  The series of a band cost about as much as a few of its terms.
//
// The series.  A band's members x_j lie within kRingWidth h of its first;
// c is a double near their middle, s_j = fl(fl(x_j - c) / h) and, for the
// estimate at x0, d = fl(fl(x0 - c) / h).  Then, exactly in the reals,
//   sum_j g_j K0 e^(-(d - s_j)^2 / 2)
//     = K0 e^(-d^2/2) sum_k d^k / k! m_k,   m_k = sum_j g_j e^(-s_j^2/2) s_j^k,
// and the table holds c_k = m_k / k! for k <= kRingDegree, for each g of
// RingPart (1, y, x, a, a^2, a y).  The value is that series truncated and
// evaluated in binary64; its distance from the sum of the library's own
// terms is at most slack times the bound F A(|g|), with F = K0 e^(-d^2/2 +
// |d| smax) (so that F e^(-s_j^2/2) >= K0 e^(-(d - s_j)^2/2) for every
// member) and A(|g|) = sum |g_j| e^(-s_j^2/2); slack is the sum of these,
// in units u = 2^-53, with tau = |d| + smax (at least every member's |t|,
// to rounding):
//  - the library's terms against the exact K0 e^(-(x0 - x_j)^2 / (2 h^2)) g_j:
//    t = fl(fl(x0 - x) / h) and its square give the exponent e within 5u|e|,
//    e^e and K0 two roundings, the terms up to four more: (2.5 tau^2 + 6) u;
//  - d and s_j against (x0 - c) / h and (x_j - c) / h: 2u relative each, so
//    that d - s_j is within 2u tau of the exact t and its square within
//    4.0001 u tau^2 of the exact one, halved: 2.0001 tau^2 u;
//  - the coefficients, each within (k + 6) u of m_k / k! relative to the
//    sum of |g_j| e^(-s_j^2/2) |s_j|^k / k! (the powers, the products, the
//    compensated sum and the product with 1/k!), and Horner's evaluation within
//    2 kRingDegree u of the sum of |c_k| |d|^k: together (3 kRingDegree + 6) u
//    of sum_k |d|^k / k! sum_j |g_j| e^(-s_j^2/2) |s_j|^k <= e^(|d| smax) A;
//  - the truncation: each e^(d s_j) is the series to kRingDegree within
//    z^(p+1) / (p+1)! e^z, z = |d| smax, p = kRingDegree;
//  - e^(-d^2/2) and its product with K0: (d^2/2 + 2) u;
//  - the product of that and the series, and the combinations of the
//    series for the sums (RingPart's enclosures count these apart).
// with a fourth more for the second-order terms, and the truncation.  F
// is one exp of fl(e + z), e the exponent of d, within 64u of -d^2/2 +
// |d| smax for |d| < kRingReach, widened by 2^-40.  Every term of the
// library must be normal or zero
// for these relative bounds, which holds where every x and y is 0 or
// within [2^-300, 2^300] and 2^-300 <= h <= 2^300 (kRingRange): the weights
// there exceed 2^-104 and the factors of every product are 0 or above
// 2^-352.
#ifndef VASTREL_GAUSS_RING_H
#define VASTREL_GAUSS_RING_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "binary64.h"
#include "config.h"
#include "gauss_tail.h"
#include "kernels.h"
#include "lanes.h"
#include "scratch.h"

namespace vastrel {

// The ring, in units of |h|: inner part to kRingInner (or, where that
// leaves a sum's rounding open, to kRingRetry), ring to kRingFar, beyond
// it the far part of the window, bounded as the tail is.  The inner end
// trades the terms formed against the proofs, which fail as the ring's
// share of the sums grows, as e^(-c^2/2) c^2 at an end c: at n = 16000 and
// the optimal h they fail for 4.5% of the estimates at 5, and for 0.04%
// once retried at 6, which forms fewer terms than any one end alone.
constexpr double kRingInner = 5.0;
constexpr double kRingRetry = 6.0;
constexpr double kRingFar = 11.0;
// A band's reach beyond its first member: wider bands are fewer to sum for
// each estimate, but their truncation and the e^z of their bounds grow;
// 0.35 took the least time at n = 16000 (0.25 4% more, 0.45 10% more).
constexpr double kRingWidth = 0.35;
// The series' degree: z = |d| smax is below 5.2 * 0.176 = 0.91 where the
// ring weighs most (truncation 2^-50) and 11.5 * 0.176 = 2.02 at its outer
// end (2^-31, at weights 2^-80 of those); each band's is bounded as it is.
constexpr int kRingDegree = 16;
constexpr int kRingCoefficients = kRingDegree + 1;
// A band of more members is cut (ties), so that its compensated sums stay
// within their bound; a table of more bands than kMinBandMembers observations
// a band on average costs more to make and to read than it saves.
constexpr int kMaxBandMembers = 1 << 16;
constexpr int kMinBandMembers = 32;
constexpr double kMinRingMembers = 8.0;
constexpr double kRingRange = 0x1p300;
// 1 / k! for k <= kRingDegree + 1 (the coefficients, then the truncation's
// factor), each rounded once (k! is exact: 17! < 2^53)
constexpr double kInvFactorial[] = {1.0,
                                    1.0 / 1.0,
                                    1.0 / 2.0,
                                    1.0 / 6.0,
                                    1.0 / 24.0,
                                    1.0 / 120.0,
                                    1.0 / 720.0,
                                    1.0 / 5040.0,
                                    1.0 / 40320.0,
                                    1.0 / 362880.0,
                                    1.0 / 3628800.0,
                                    1.0 / 39916800.0,
                                    1.0 / 479001600.0,
                                    1.0 / 6227020800.0,
                                    1.0 / 87178291200.0,
                                    1.0 / 1307674368000.0,
                                    1.0 / 20922789888000.0,
                                    1.0 / 355687428096000.0};
static_assert(sizeof kInvFactorial / sizeof kInvFactorial[0] == kRingDegree + 2, "to (p+1)!");

// A band's members lie within kRingSmax h of its centre (half its reach,
// with room for the roundings of s), and the ring's bands have |d| <
// kRingReach (their nearest member within kRingFar h, the centre
// kRingWidth / 2 h further), which the bounds of the exponents rest on.
constexpr double kRingSmax = kRingWidth * 0.5 * (1.0 + 0x1p-12);
constexpr double kRingReach = 11.5;

// A band's series c_k as rows of kRingRow doubles (the series, then
// zeros), from coefficient kRingDegree down to 0.
constexpr int kRingRow = 8;
constexpr int kRingAtOnce = 3;  // bands whose series are evaluated side by side

// v[q][k] = sum_j c_j[k] d[q]^j, j <= kRingDegree, by Horner's scheme for
// the kRingAtOnce bands whose rows of c start at c[q] (the records'
// coefficients), their chains side by side: on the scalar and SSE2 paths
// each step a product and a sum, each rounded; on the wider ones a fused
// multiply-add, rounded once.  Either is within 2 kRingDegree u of the sum
// of |c_j| |d|^j, which is all the ring's bound asks; the paths may differ
// in the last bits of the value, never in the bits the bound proves.
struct RingSeriesLoop {
  static int scalar_loop(const double* const (&c)[kRingAtOnce], const double (&d)[kRingAtOnce],
                         double (&v)[kRingAtOnce][kRingRow]) {
    for (int q = 0; q < kRingAtOnce; ++q)
      for (int k = 0; k < kRingRow; ++k) v[q][k] = c[q][kRingDegree * kRingRow + k];
    for (int j = kRingDegree - 1; j >= 0; --j)
      for (int q = 0; q < kRingAtOnce; ++q)
        for (int k = 0; k < kRingRow; ++k) v[q][k] = v[q][k] * d[q] + c[q][j * kRingRow + k];
    return kRingAtOnce;
  }
#if VASTREL_SSE2
  template <class W>
  static VASTREL_INLINE_LANES int lane_loop(const double* const (&c)[kRingAtOnce],
                                            const double (&d)[kRingAtOnce],
                                            double (&v)[kRingAtOnce][kRingRow]) {
    using D = typename W::D;
    constexpr int k = W::kLanes, regs = kRingRow / k;
    D acc[kRingAtOnce][regs], vd[kRingAtOnce];
    for (int q = 0; q < kRingAtOnce; ++q) {
      W::splat(d[q], &vd[q]);
      for (int g = 0; g < regs; ++g) W::load(c[q] + kRingDegree * kRingRow + g * k, &acc[q][g]);
    }
    for (int j = kRingDegree - 1; j >= 0; --j) {
      // every chain in a register of its own: the two inner loops unrolled
#pragma GCC unroll 4
      for (int q = 0; q < kRingAtOnce; ++q) {
#pragma GCC unroll 4
        for (int g = 0; g < regs; ++g) {
          D cj;
          W::load(c[q] + j * kRingRow + g * k, &cj);
#if VASTREL_AVX
          if constexpr (k >= 4) {
            lanes::fused_multiply_add(acc[q][g], vd[q], cj, &acc[q][g]);
            continue;
          }
#endif
          acc[q][g] = acc[q][g] * vd[q] + cj;
        }
      }
    }
    for (int q = 0; q < kRingAtOnce; ++q)
      for (int g = 0; g < regs; ++g) W::store(v[q] + g * k, acc[q][g]);
    return kRingAtOnce;
  }
#endif
};

// The table of one bandwidth: the bands of the sorted sample and their
// series.
class GaussRing {
 public:
  GaussRing() = default;
  ~GaussRing() {
    VASTREL_FREE(start_);
    VASTREL_FREE(data_);
  }
  GaussRing(const GaussRing&) = delete;
  GaussRing& operator=(const GaussRing&) = delete;

  // The table of the n sorted observations (sx, sy, which must outlive it)
  // at bandwidth h, in three steps: plan(), on one thread, finds the bands
  // (false, and no table, where the ring would not pay: too few members a
  // band; where the data lie outside kRingRange; or where memory is short);
  // fill(b) makes band b's record, for each b < planned() once, on any
  // threads; finish() then makes the table (false when a band's members
  // reach too far from its centre for the bounds: none do but through
  // rounding).
  bool plan(const double* sx, const double* sy, int n, double h);
  int planned() const { return planned_; }
  void fill(int b);
  bool finish();
  bool ok() const { return bands_ > 0; }
  double h() const { return h_; }

  // For the estimate at x0 (with |x0 - x| <= reach for the observations in
  // [lo, hi) of the sorted sample, and no other): cuts that window into
  // its inner part [*ilo, *ihi), which holds every observation within
  // inner |h| (kRingInner or kRingRetry), its ring, summed into
  // tail->ring, and its far parts, tail->band[]; false when the ring is
  // empty or would cost more than it saves, nothing written then.
  bool cut(const double* sx, double x0, double inner, int lo, int hi, int* ilo, int* ihi,
           GaussTail* tail) const;

 private:
  // A band's record: centre, smax, its first and last x, then the bounds
  // A(|g|) of its six series and two zeros, then c_k[g] for k =
  // 0..kRingDegree, a row of kRingRow for each k (the last two zeros), so
  // that every path reads whole rows.
  static constexpr int kHead = 4;
  static constexpr int kRecord = kHead + kRingRow + kRingCoefficients * kRingRow;
  const double* record(int b) const { return data_ + static_cast<std::size_t>(b) * kRecord; }
  // The shares of the ring of the bands which[0..count), for the estimate
  // at x0, into out[0..count); false for a band too far for the bounds.
  bool evaluate(const int* which, int count, double x0, RingPart::Band* out) const;

  double h_ = 0.0;
  double ymax_ = 0.0;  // the largest |y|: the far parts' weights are below 2^-85
  const double* sx_ = nullptr;
  const double* sy_ = nullptr;
  int bands_ = 0;    // bands of the finished table; 0 for none
  int planned_ = 0;  // bands of the plan
  int* start_ = nullptr;     // band b is the sorted positions [start_[b], start_[b + 1])
  double* data_ = nullptr;   // the bands' records
};

inline bool GaussRing::plan(const double* sx, const double* sy, int n, double h) {
  bands_ = planned_ = 0;
  h_ = h;
  ymax_ = 0.0;
  sx_ = sx;
  sy_ = sy;
  VASTREL_FREE(start_);
  VASTREL_FREE(data_);
  start_ = nullptr;
  data_ = nullptr;
  if (!(h >= 1.0 / kRingRange && h <= kRingRange) || n < kMinBandMembers) return false;
  auto in_range = [](double v) {
    const double a = std::fabs(v);
    return a == 0.0 || (a >= 1.0 / kRingRange && a <= kRingRange);
  };
  for (int j = 0; j < n; ++j) {
    if (!in_range(sx[j]) || !in_range(sy[j])) return false;
    ymax_ = std::fmax(ymax_, std::fabs(sy[j]));
  }
  const double reach = kRingWidth * h;
  auto band_end = [&](int p) {
    const double top = sx[p] + reach;
    int q = p + 1;
    while (q < n && sx[q] <= top && q - p < kMaxBandMembers) ++q;
    return q;
  };
  int bands = 0;
  for (int p = 0; p < n; p = band_end(p)) ++bands;
  if (bands > n / kMinBandMembers) return false;
  start_ = static_cast<int*>(VASTREL_MALLOC(sizeof(int) * (static_cast<std::size_t>(bands) + 1)));
  data_ = static_cast<double*>(
      VASTREL_MALLOC(sizeof(double) * static_cast<std::size_t>(bands) * kRecord));
  if (!start_ || !data_) return false;
  int b = 0;
  for (int p = 0; p < n; p = band_end(p)) start_[b++] = p;
  start_[bands] = n;
  planned_ = bands;
  return true;
}

inline void GaussRing::fill(int b) {
  VASTREL_ASSERT(b >= 0 && b < planned_);
  const double* sx = sx_;
  const double* sy = sy_;
  const double h = h_;
  const int p = start_[b], q = start_[b + 1];
  double* r = data_ + static_cast<std::size_t>(b) * kRecord;
  const double centre = sx[p] + (sx[q - 1] - sx[p]) * 0.5;
  double smax = 0.0;
  double abs_sum[kRingSeries] = {};
  double hi[kRingCoefficients][kRingSeries] = {}, lo[kRingCoefficients][kRingSeries] = {};
  for (int j = p; j < q; ++j) {
    const double a = sx[j] - centre, s = a / h;
    double e;
    gauss_exponent(s, &e);
    const double phi = gauss_exp(e);
    smax = std::fmax(smax, std::fabs(s));
    const double g[kRingSeries] = {1.0, sy[j], sx[j], a, a * a, a * sy[j]};
    double term[kRingSeries];
    for (int k = 0; k < kRingSeries; ++k) {
      term[k] = g[k] * phi;
      abs_sum[k] += std::fabs(term[k]);
    }
    for (int c = 0; c < kRingCoefficients; ++c) {
      for (int k = 0; k < kRingSeries; ++k) {
        double t, err;
        two_sum(hi[c][k], term[k], &t, &err);
        hi[c][k] = t;
        lo[c][k] += err;
        term[k] *= s;
      }
    }
  }
  r[0] = centre;
  r[1] = smax;  // finish() checks it
  r[2] = sx[p];
  r[3] = sx[q - 1];
  // The plain sums of at most 2^16 magnitudes: within 2^-36 of theirs.
  for (int k = 0; k < kRingRow; ++k)
    r[kHead + k] = k < kRingSeries ? abs_sum[k] * (1.0 + 0x1p-30) : 0.0;
  for (int c = 0; c < kRingCoefficients; ++c)
    for (int k = 0; k < kRingRow; ++k)
      r[kHead + kRingRow + c * kRingRow + k] =
          k < kRingSeries ? (hi[c][k] + lo[c][k]) * kInvFactorial[c] : 0.0;
}

inline bool GaussRing::finish() {
  for (int b = 0; b < planned_; ++b)
    if (!(record(b)[1] <= kRingSmax)) return false;  // the bounds of the exponents rest on it
  bands_ = planned_;
  return bands_ > 0;
}

inline bool GaussRing::evaluate(const int* which, int count, double x0,
                                RingPart::Band* out) const {
  constexpr double u = 0x1p-53;
  if (count <= 0) return true;
  // d for each band, and the exponentials of e = -d^2/2 and of e + z, z =
  // |d| smax (below 0 for the ring's |d| > 4), all of them at once on the
  // vector path; false (no ring) for a band beyond kRingReach.  fl(e + z)
  // is within 140u of -d^2/2 + z (|d| < 11.5: u d^2/2 from the square, u
  // |e + z| from the sum), which the room of 2^-40 on the factor covers.
  double d[kMaxRingBands], arg[2 * kMaxRingBands], ex[2 * kMaxRingBands];
  for (int i = 0; i < count; ++i) {
    const double* r = record(which[i]);
    d[i] = (x0 - r[0]) / h_;
    if (!(std::fabs(d[i]) < kRingReach)) return false;
    gauss_exponent(d[i], &arg[i]);
    arg[count + i] = arg[i] + std::fabs(d[i]) * r[1];
  }
  exp_rn_array(arg, 2 * count, ex);
  for (int i = 0; i < count; i += kRingAtOnce) {
    const double* r[kRingAtOnce];
    const double* rows[kRingAtOnce];
    double dq[kRingAtOnce];
    for (int q = 0; q < kRingAtOnce; ++q) {
      const int k = i + q < count ? i + q : i;  // a band short: the first again
      r[q] = record(which[k]);
      rows[q] = r[q] + kHead + kRingRow;
      dq[q] = d[k];
    }
    double v[kRingAtOnce][kRingRow];
    on_path<RingSeriesLoop>(simd_path(), rows, dq, v);
    for (int q = 0; q < kRingAtOnce && i + q < count; ++q) {
      const double smax = r[q][1], ad = std::fabs(dq[q]);
      const double prefactor = ex[i + q] * kGaussK0;
      const double tau = ad + smax * (1.0 + 0x1p-40);
      const double factor = (ex[count + i + q] * kGaussK0) * (1.0 + 0x1p-40);
      // z^(p+1) / (p+1)! (p + 1 = 17 = 16 + 1: four squarings), with room
      // for its six roundings
      static_assert(kRingCoefficients == 17, "the power below is z^17");
      const double z = ad * smax, z2 = z * z, z4 = z2 * z2, z8 = z4 * z4;
      const double trunc = (((z8 * z8) * z) * kInvFactorial[kRingCoefficients]) * (1.0 + 0x1p-40);
      RingPart::Band& o = out[i + q];
      o.centre = r[q][0];
      o.slack = 1.25 * u * (3.0 * kRingDegree + 22.0 + 0.5 * (dq[q] * dq[q]) + 4.6 * (tau * tau)) +
                trunc;
      for (int k = 0; k < kRingSeries; ++k) {
        o.value[k] = prefactor * v[q][k];
        o.bound[k] = factor * r[q][kHead + k];
      }
    }
  }
  return true;
}

inline bool GaussRing::cut(const double* sx, double x0, double inner, int lo, int hi, int* ilo,
                           int* ihi, GaussTail* tail) const {
  if (bands_ == 0 || lo >= hi) return false;
  const double ah = h_;
  // Which bands are inner, ring or far is a choice that no bound rests on
  // (each band's bounds come from its own members), so products serve.
  const double inner_reach = inner * ah, far_reach = kRingFar * ah;
  // The band holding x0's place: the last to start at or below it.
  int lo_band = 0, hi_band = bands_;
  while (hi_band - lo_band > 1) {
    const int mid = (lo_band + hi_band) / 2;
    if (record(mid)[2] <= x0) lo_band = mid; else hi_band = mid;
  }
  const int home = lo_band;
  int which[kMaxRingBands];  // the ring's bands
  tail->bands = 0;
  RingPart& ring = tail->ring;
  ring.bands = 0;
  ring.count = 0.0;
  // One side: bands from home outwards by step, while t (the least |t| of a
  // band's members, that of its nearest end) is below inner they join
  // the inner part, below kRingFar the ring; the rest of the window is the
  // far part, one band bounded by the weight at its nearest member.
  auto side = [&](int step, int* inner_end) {
    int first_out = -2;  // the first band beyond the inner part, -2 for none yet
    int b = home + step;
    int per_side = 0;
    for (; b >= 0 && b < bands_; b += step) {
      const double* r = record(b);
      const double u = step < 0 ? x0 - r[3] : r[2] - x0;  // the nearest member's |x0 - x|
      if (u < inner_reach) continue;
      if (first_out == -2) first_out = b;
      if (!(u < far_reach)) break;
      if (ring.bands == kMaxRingBands || ++per_side > kMaxRingBands / 2) return false;
      which[ring.bands++] = b;
      ring.count += start_[b + 1] - start_[b];
    }
    if (first_out == -2) first_out = b;
    // [e0, e1): the far part of this side, bounded by the weight of its
    // member nearest x0, at position near.
    int e0, e1, near;
    if (step < 0) {
      *inner_end = first_out < 0 ? lo : std::max(lo, start_[first_out + 1]);
      e0 = lo;
      e1 = b < 0 ? lo : std::max(lo, start_[b + 1]);
      near = e1 - 1;
    } else {
      *inner_end = first_out >= bands_ ? hi : std::min(hi, start_[first_out]);
      e0 = b >= bands_ ? hi : std::min(hi, start_[b]);
      e1 = hi;
      near = e0;
    }
    if (e0 < e1) {
      double a;
      gauss_exponent((x0 - sx[near]) / ah, &a);
      tail->band[tail->bands++] = {static_cast<double>(e1 - e0),
                                   (gauss_exp(a) * kExpSlack + kBoundFloor) * kGaussK0, sx[e0],
                                   sx[e1 - 1],
                                   ymax_};
    }
    return true;
  };
  if (!side(-1, ilo) || !side(1, ihi)) return false;
  // A band's series cost about as much as forming a few terms: a ring of
  // few members a band is formed instead, its series never evaluated.
  if (!(ring.bands > 0 && ring.count >= kMinRingMembers * ring.bands && *ilo < *ihi))
    return false;
  return evaluate(which, ring.bands, x0, ring.band);
}

}  // namespace vastrel

#endif  // VASTREL_GAUSS_RING_H
