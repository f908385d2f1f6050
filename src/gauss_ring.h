// The ring of a Gaussian window, kRingInner < |t| < kRingFar: its terms
// summed by series over fixed bands of the sorted sample instead of formed
// one by one, each sum known to within a bound that the order proofs take
// as they take the far tail's (Unformed, with the ring's sum as centre).
//
// Why: the weights there are below K0 e^-15 (2^-23), so the ring's share
// of each sum need only be known to about 2^-44 of itself for the proofs to
// settle the sums' bits nearly always, while it holds nearly half of the
// window's terms, each of which would cost a correctly rounded exp.
//
// The series.  A band's members x_j lie within kRingWidth h of its first;
// c is a double near their middle, s_j = fl(fl(x_j - c) / h) and, for the
// estimate at x0, d = fl(fl(x0 - c) / h).  Then, exactly in the reals,
//   sum_j g_j K0 e^(-(d - s_j)^2 / 2)
//     = K0 e^(-d^2/2) sum_k d^k / k! m_k,   m_k = sum_j g_j e^(-s_j^2/2) s_j^k,
// and the table holds c_k = m_k / k! for k <= kRingDegree, for each g of
// RingPart (1, y, x, a, a^2, a y).  The value is that series truncated and
// evaluated in binary64; its distance from the sum of the library's own
// terms is at most slack times the bound F A(|g|), F = K0 e^(-d^2/2)
// e^(|d| smax) >= every member's weight times e^(-s_j^2/2)... over
// A(|g|) = sum |g_j| e^(-s_j^2/2), with, in units u = 2^-53 and
// tau = |d| + smax (at least every member's |t|, to rounding):
//  - the library's terms against the exact K0 e^(-(x0 - x_j)^2 / (2 h^2)) g_j:
//    t = fl(fl(x0 - x) / h) and its square give the exponent e within 5u|e|,
//    e^e and K0 two roundings, the terms up to four more: (2.5 tau^2 + 6) u;
//  - d and s_j against (x0 - c) / h and (x_j - c) / h: 2u relative each, so
//    that d - s_j is within 2u tau of the exact t and its square within
//    4.0001 u tau^2 of the exact one, halved: 2.0001 tau^2 u;
//  - the coefficients, each within (k + 6) u of m_k / k! relative to the
//    sum of |g_j| e^(-s_j^2/2) |s_j|^k / k! (the powers, the products, the
//    compensated sum and the division by k!), and Horner's evaluation within
//    2 kRingDegree u of the sum of |c_k| |d|^k: together (3 kRingDegree + 6) u
//    of sum_k |d|^k / k! sum_j |g_j| e^(-s_j^2/2) |s_j|^k <= e^(|d| smax) A;
//  - the truncation: each e^(d s_j) is the series to kRingDegree within
//    z^(p+1) / (p+1)! e^z, z = |d| smax, p = kRingDegree;
//  - e^(-d^2/2) and its product with K0: (d^2/2 + 2) u;
//  - the product of that and the series, and the combinations of the
//    series for the sums (RingPart's enclosures count these apart).
// slack is their sum, with a fourth more for the second-order terms,
// plus the truncation.  Every term of the library must be normal or zero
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

// The ring, in units of |h|: inner part to kRingInner, ring to kRingFar,
// beyond it the far part of the window, bounded as the tail is.  The inner
// end trades the terms formed against the proofs: the ring's share of Sxx
// is about 2^-20 of it at 5.5 and its slack about 2^-42 of the share, so
// that a proof fails for about one sum in a thousand.
constexpr double kRingInner = 5.5;
constexpr double kRingFar = 11.0;
constexpr double kRingWidth = 0.25;  // a band's reach beyond its first member
constexpr int kRingDegree = 16;      // z <= 11.25 * 0.126 = 1.42: truncation 2^-47 at worst
constexpr int kRingCoefficients = kRingDegree + 1;
// A band of more members is cut (ties), so that its compensated sums stay
// within their bound; a table of more bands than kMinBandMembers observations
// a band on average costs more to make and to read than it saves.
constexpr int kMaxBandMembers = 1 << 16;
constexpr int kMinBandMembers = 32;
constexpr double kMinRingMembers = 8.0;
constexpr double kRingRange = 0x1p300;
constexpr double kInvFactorial17 = 1.0 / 355687428096000.0;  // 17! exact; 1/17! rounded once

// A band's series c_k as rows of kRingRow doubles (the series, then
// zeros), from coefficient kRingDegree down to 0.
constexpr int kRingRow = 8;
constexpr int kRingAtOnce = 3;  // bands whose series are evaluated side by side

// v[q][k] = sum_j c_j[k] d[q]^j by Horner's scheme for the kRingAtOnce
// bands whose rows of c start at c[q] (the record's coefficients), their
// chains side by side: on the scalar and SSE2 paths each step a product and
// a sum, each rounded; on the wider ones a fused multiply-add, rounded
// once.  Either is within 2 kRingDegree u of the sum of |c_j| |d|^j, which
// is all the ring's bound asks.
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

  // The table of the n sorted observations (sx, sy) at bandwidth h; false,
  // and the table empty, where the ring would not pay (too few members a
  // band), the data lie outside kRingRange, or memory is short.
  bool build(const double* sx, const double* sy, int n, double h);
  bool ok() const { return bands_ > 0; }
  double h() const { return h_; }

  // For the estimate at x0 (with |x0 - x| <= reach for the observations in
  // [lo, hi) of the sorted sample, and no other): cuts that window into
  // its inner part [*ilo, *ihi), which holds every observation within
  // kRingInner |h|, its ring, summed into tail->ring, and its far parts,
  // tail->band[]; false when the ring is empty or would cost more than it
  // saves, nothing written then.
  bool cut(const double* sx, double x0, int lo, int hi, int* ilo, int* ihi, GaussTail* tail) const;

 private:
  // A band's record: centre, smax, its first and last x, then the bounds
  // A(|g|) of its six series and two zeros, then c_k[g] for k =
  // 0..kRingDegree, a row of kRingRow for each k (the last two zeros), so
  // that every path reads whole rows.
  static constexpr int kHead = 4;
  static constexpr int kRecord = kHead + kRingRow + kRingCoefficients * kRingRow;
  const double* record(int b) const { return data_ + static_cast<std::size_t>(b) * kRecord; }
  // The shares of the ring of the bands which[0..count), for the estimate
  // at x0, into out[0..count).
  void evaluate(const int* which, int count, double x0, RingPart::Band* out) const;

  double h_ = 0.0;
  double ymax_ = 0.0;  // the largest |y|: the far parts' weights are below 2^-85
  int bands_ = 0;
  int* start_ = nullptr;     // band b is the sorted positions [start_[b], start_[b + 1])
  double* data_ = nullptr;   // the bands' records
};

inline bool GaussRing::build(const double* sx, const double* sy, int n, double h) {
  bands_ = 0;
  h_ = h;
  ymax_ = 0.0;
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
  // 1 / k!, rounded once: within u of it, counted in the coefficients' bound.
  double inv_factorial[kRingCoefficients];
  double factorial = 1.0;  // exact: 16! < 2^53
  for (int k = 0; k < kRingCoefficients; ++k) {
    if (k > 0) factorial *= k;
    inv_factorial[k] = 1.0 / factorial;
  }
  int b = 0;
  for (int p = 0; p < n; ++b) {
    const int q = band_end(p);
    start_[b] = p;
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
    r[1] = smax;
    r[2] = sx[p];
    r[3] = sx[q - 1];
    // The plain sums of at most 2^16 magnitudes: within 2^-36 of theirs.
    for (int k = 0; k < kRingRow; ++k)
      r[kHead + k] = k < kRingSeries ? abs_sum[k] * (1.0 + 0x1p-30) : 0.0;
    for (int c = 0; c < kRingCoefficients; ++c)
      for (int k = 0; k < kRingRow; ++k)
        r[kHead + kRingRow + c * kRingRow + k] =
            k < kRingSeries ? (hi[c][k] + lo[c][k]) * inv_factorial[c] : 0.0;
    p = q;
  }
  start_[bands] = n;
  bands_ = bands;
  return true;
}

inline void GaussRing::evaluate(const int* which, int count, double x0,
                                RingPart::Band* out) const {
  constexpr double u = 0x1p-53;
  if (count <= 0) return;
  // d for each band, and the exponentials of -d^2/2 and of -z, z = |d|
  // smax, all of them at once on the vector path (whose first stage takes
  // arguments up to 0: e^z is bounded through 1 / e^-z).
  double d[kMaxRingBands], arg[2 * kMaxRingBands], ex[2 * kMaxRingBands];
  for (int i = 0; i < count; ++i) {
    const double* r = record(which[i]);
    d[i] = (x0 - r[0]) / h_;
    gauss_exponent(d[i], &arg[i]);
    arg[count + i] = -(std::fabs(d[i]) * r[1]);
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
      const double smax = r[q][1], ad = std::fabs(dq[q]), z = -arg[count + i + q];
      const double prefactor = ex[i + q] * kGaussK0;
      // z^(p+1) / (p+1)! (p + 1 = 17 = 16 + 1: four squarings), with room
      // for its six roundings
      static_assert(kRingCoefficients == 17, "the power below is z^17");
      const double z2 = z * z, z4 = z2 * z2, z8 = z4 * z4;
      const double trunc = (((z8 * z8) * z) * kInvFactorial17) * (1.0 + 0x1p-40);
      const double tau = ad + smax * (1.0 + 0x1p-40);
      // e^z <= (1 / e^-z) (1 + 2^-40): two roundings by u/2 each
      const double factor = prefactor * ((1.0 / ex[count + i + q]) * (1.0 + 0x1p-40));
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
}

inline bool GaussRing::cut(const double* sx, double x0, int lo, int hi, int* ilo, int* ihi,
                           GaussTail* tail) const {
  if (bands_ == 0 || lo >= hi) return false;
  const double ah = h_;
  // Which bands are inner, ring or far is a choice that no bound rests on
  // (each band's bounds come from its own members), so products serve.
  const double inner_reach = kRingInner * ah, far_reach = kRingFar * ah;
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
  // band's members, that of its nearest end) is below kRingInner they join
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
  evaluate(which, ring.bands, x0, ring.band);
  // A band's series cost about as much as forming a few terms: a ring of
  // few members a band is formed instead.
  return ring.bands > 0 && ring.count >= kMinRingMembers * ring.bands && *ilo < *ihi;
}

}  // namespace vastrel

#endif  // VASTREL_GAUSS_RING_H
