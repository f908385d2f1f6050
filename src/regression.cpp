// Local linear kernel regression with a ridge term on the slope.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "cpu.h"
#include "order_proof.h"
#include "regression.h"
#include "vastrel.h"

namespace vastrel {
namespace {

constexpr double kGlobalWindow = 10000.0;  // h at or above: every distance is 0
constexpr double kGlobalRidge = 999999.0;  // ridge unless 0 < h < 10000 (not 1e6)
constexpr double kFlagLimit = 0x1p-52;     // |S0| at or below: no effective observations
constexpr double kRidgeGauss = 0x1.6666660000000p-2;  // 0.35 rounded to float, then widened
constexpr double kRidgeEpan = 0x1.4p-2;               // 0.3125

// |x|, |y| at most 2^500: no product or square below overflows.  Every weight
// is at most 1 and every xbar a weighted mean, so |x0 - x|, |xc| <= 2^501,
// |w * y|, |w * x| <= 2^500, (xc * xc) * w <= 2^1002, |(w * xc) * y| <= 2^1001.
constexpr double kBounded = 0x1p500;

// ---- The terms of the five sums, each written once ----
//
// V is double, or a vector of doubles for several observations at once: GCC
// and clang apply each operator lane by lane with the rounding of the scalar
// operation (a scalar operand stands for itself in every lane), so that all
// give the same bits.  Every path forms the terms through these: the order of the
// operations within a term is part of the result.

// Pass 1, for an observation (x, y) of weight w: w itself is the term of S0,
// w * y that of Sy, w * x that of Sx.
struct WeightedTerms {
  template <class V>
  VASTREL_INLINE_LANES void operator()(const V& w, const V& x, const V& y, V* wy, V* wx) const {
    *wy = w * y;
    *wx = w * x;
  }
};

// Pass 2, once xbar = Sx / S0 is known: (xc * xc) * w is the term of Sxx,
// (w * xc) * y that of Sxy, with xc = x - xbar.
struct CentredTerms {
  double xbar;
  template <class V>
  VASTREL_INLINE_LANES void operator()(const V& w, const V& x, const V& y, V* xx, V* xy) const {
    const V xc = x - xbar;
    *xx = (xc * xc) * w;
    *xy = (w * xc) * y;
  }
};

// The estimate from its five sums, in the one order that every path keeps:
// S0, the flag test, Sy and Sx, xbar, Sxx and Sxy, then the estimate.  Sums
// gives them: weights(&S0) once the terms of pass 1 are formed,
// weighted(&Sy, &Sx), centred(xbar, &Sxx, &Sxy) forming those of pass 2.  Each
// returns false when it cannot give its sums (a path whose order is not
// settled); then so does this, with flag and fit untouched.
template <class Sums>
bool estimate_from(Sums& sums, double x0, double h, int kern, int* flag, double* fit) {
  double S0, Sy, Sx, Sxx, Sxy;
  if (!sums.weights(&S0)) return false;
  if (std::fabs(S0) <= kFlagLimit) {  // inclusive; a NaN S0 goes on
    *flag = 1;
    *fit = 0.0;
    return true;
  }
  if (!sums.weighted(&Sy, &Sx)) return false;
  const double xbar = Sx / S0;  // serves both the centring and d
  if (!sums.centred(xbar, &Sxx, &Sxy)) return false;
  const double d = x0 - xbar;
  const double c = kern == 1 ? kRidgeGauss : kRidgeEpan;
  const double ridge = (h > 0.0 && h < kGlobalWindow) ? c * (std::fabs(d) * h) : kGlobalRidge;
  *flag = 0;
  *fit = (d * Sxy) / (Sxx + ridge) + Sy / S0;
  return true;
}

// The sums of llr_point: every observation but skip, in index order, each
// term added as it is formed (no scratch).  The weights are formed again in
// pass 2 (the same bits) rather than stored.
class PointSums {
 public:
  PointSums(double x0, const double* x, const double* y, int n, int skip, double h, int kern)
      : x0_(x0), x_(x), y_(y), n_(n), skip_(skip), h_(h), kern_(kern), global_(h >= kGlobalWindow) {}

  // S0, Sy and Sx are independent sums, each in index order.
  bool weights(double* S0) {
    const WeightedTerms weighted_terms;
    ExtSum s0;
    for (int j = 0; j < n_; ++j) {
      if (j == skip_) continue;
      const double w = weight(j);
      double wy, wx;
      weighted_terms(w, x_[j], y_[j], &wy, &wx);
      s0.add(w);
      sy_.add(wy);
      sx_.add(wx);
    }
    *S0 = s0.result();
    return true;
  }
  bool weighted(double* Sy, double* Sx) const {
    *Sy = sy_.result();
    *Sx = sx_.result();
    return true;
  }
  bool centred(double xbar, double* Sxx, double* Sxy) const {
    const CentredTerms centred_terms{xbar};
    ExtSum sxx, sxy;
    for (int j = 0; j < n_; ++j) {
      if (j == skip_) continue;
      double xx, xy;
      centred_terms(weight(j), x_[j], y_[j], &xx, &xy);
      sxx.add(xx);
      sxy.add(xy);
    }
    *Sxx = sxx.result();
    *Sxy = sxy.result();
    return true;
  }

 private:
  double weight(int j) const { return kernel_weight(global_ ? 0.0 : x0_ - x_[j], h_, kern_); }

  double x0_;
  const double* x_;
  const double* y_;
  int n_, skip_;
  double h_;
  int kern_;
  bool global_;  // ordered: +inf global, NaN not
  ExtSum sy_, sx_;
};

// order[0..n) = the observations by increasing x, ties by index (-0 equal
// to +0), for finite x; spare is scratch for n Integers.  A stable radix sort,
// least significant byte first, of keys that order as the values do; bytes
// that every key shares are skipped.  Without scratch for the keys, a
// comparison sort gives the same order.
void sort_by_x(const double* x, int n, int* order, int* spare) {
  for (int j = 0; j < n; ++j) order[j] = j;
  if (n < 2) return;
  const std::size_t len = static_cast<std::size_t>(n);
  Scratch<std::uint64_t> keys(len), spare_keys(len);
  if (!keys.ok() || !spare_keys.ok()) {
    std::sort(order, order + n,
              [x](int a, int b) { return x[a] < x[b] || (x[a] == x[b] && a < b); });
    return;
  }
  constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
  std::size_t count[8][256] = {};
  for (int j = 0; j < n; ++j) {
    std::uint64_t b;
    std::memcpy(&b, &x[j], sizeof b);
    if (x[j] == 0.0) b = 0;  // -0 as +0
    const std::uint64_t key = (b & kSign) ? ~b : b | kSign;  // negatives reversed, below positives
    keys[j] = key;
    for (int d = 0; d < 8; ++d) ++count[d][(key >> (8 * d)) & 0xff];
  }
  std::uint64_t* from_keys = keys.get();
  std::uint64_t* to_keys = spare_keys.get();
  int* from = order;
  int* to = spare;
  for (int d = 0; d < 8; ++d) {
    std::size_t* c = count[d];
    if (c[(from_keys[0] >> (8 * d)) & 0xff] == len) continue;  // one byte for all
    std::size_t start = 0;
    for (int v = 0; v < 256; ++v) {
      const std::size_t k = c[v];
      c[v] = start;
      start += k;
    }
    for (int j = 0; j < n; ++j) {
      const std::size_t at = c[(from_keys[j] >> (8 * d)) & 0xff]++;
      to_keys[at] = from_keys[j];
      to[at] = from[j];
    }
    std::swap(from_keys, to_keys);
    std::swap(from, to);
  }
  if (from != order) std::memcpy(order, from, len * sizeof(int));
}

}  // namespace

void llr_point(double x0, const double* x, const double* y, int n, int skip,
               double h, int kern, int* flag, double* fit) {
  PointSums sums(x0, x, y, n, skip, h, kern);
  estimate_from(sums, x0, h, kern, flag, fit);
}

LocalLinear::Workspace::Workspace(int n)
    : members_(static_cast<std::size_t>(n / 64 + 1)),
      idx_(static_cast<std::size_t>(n)),
      w_(static_cast<std::size_t>(n)),
      ta_(static_cast<std::size_t>(n)),
      tb_(static_cast<std::size_t>(n)) {
  if (members_.ok())
    for (int k = 0; k <= n / 64; ++k) members_[k] = 0;
}

LocalLinear::LocalLinear(const double* x, const double* y, int n, int workers)
    : x_(x),
      y_(y),
      n_(n > 0 ? n : 0),
      order_(static_cast<std::size_t>(n_)),
      sorted_x_(static_cast<std::size_t>(n_)),
      sorted_y_(static_cast<std::size_t>(n_)),
      rank_(static_cast<std::size_t>(n_)),
      ymax_(static_cast<std::size_t>(n_ / kYRun + 1)),
      pads_(order_.ok() && sorted_x_.ok() && sorted_y_.ok() && rank_.ok() && ymax_.ok() ? workers
                                                                                     : 0,
            n_) {
  ok_ = pads_.count() > 0;
  if (!ok_) return;
  bounded_ = true;
  for (int j = 0; j < n_ && bounded_; ++j)
    bounded_ = std::fabs(x[j]) <= kBounded && std::fabs(y[j]) <= kBounded;  // false for NaN
  if (!bounded_) return;
  sort_by_x(x, n_, order_.get(), rank_.get());
  for (int s = 0; s < n_; ++s) {
    const int j = order_[s];
    sorted_x_[s] = x[j];
    sorted_y_[s] = y[j];
    rank_[j] = s;
  }
  for (int s = 0; s < n_; s += kYRun) {
    double m = 0.0;
    for (int r = s; r < n_ && r < s + kYRun; ++r) m = std::fmax(m, std::fabs(sorted_y_[r]));
    ymax_[s / kYRun] = m;
  }
}

namespace {

// Where a pass takes the weights w[i] of its observations from: read back
// (Gaussian, after the platform's exp, and every pass 2), or formed with the
// terms and stored (Epanechnikov pass 1, the polynomial alone: the window
// holds |x0 - xs[i]| <= h only).
struct StoredWeights {};
struct EpanWeights {
  double x0, h;
};
template <class Weights>
constexpr bool kFormsWeights = std::is_same<Weights, EpanWeights>::value;

#if VASTREL_SSE2
// The loops of window_weights and form_terms on W::kLanes observations at a
// time; each returns how far it got, the rest being left to the scalar loop.
template <class W>
VASTREL_INLINE_LANES int gauss_exponents_lanes(double x0, const double* xs, int len, double h,
                                               double* w) {
  using D = typename W::D;
  const D vx0 = D{} + x0, vh = D{} + h;  // splat once, outside the loop
  int i = 0;
  for (; i + W::kLanes <= len; i += W::kLanes) {
    D xv, e;
    W::load(xs + i, &xv);
    gauss_exponent((vx0 - xv) / vh, &e);
    W::store(w + i, e);
  }
  return i;
}

template <class W, class Term, class Weights>
VASTREL_INLINE_LANES int form_terms_lanes(const Term& term, const Weights& weights, double* w,
                                          const double* xs, const double* ys, int len, double* ta,
                                          double* tb, TermBounds* bw, TermBounds& ba,
                                          TermBounds& bb) {
  using D = typename W::D;
  D vx0{}, vh{};
  if constexpr (kFormsWeights<Weights>) {
    vx0 += weights.x0;
    vh += weights.h;
  }
  TermBounds::Lanes<W> vw, va, vb;
  int i = 0;
  for (; i + W::kLanes <= len; i += W::kLanes) {
    D xv, yv, wv;
    W::load(xs + i, &xv);
    W::load(ys + i, &yv);
    if constexpr (kFormsWeights<Weights>) {
      epan_polynomial((vx0 - xv) / vh, &wv);
      W::store(w + i, wv);
    } else {
      W::load(w + i, &wv);
    }
    D av, bv;
    term(wv, xv, yv, &av, &bv);
    W::store(ta + i, av);
    W::store(tb + i, bv);
    if (bw) vw.add(wv);
    va.add(av);
    vb.add(bv);
  }
  if (bw) vw.fold_into(*bw);
  va.fold_into(ba);
  vb.fold_into(bb);
  return i;
}

// The loops above compiled for each width, the wider ones for their target,
// as overloads of one name each; on the scalar path they do nothing.
#define VASTREL_LANE_LOOPS(path, target, width)                                                \
  target int gauss_exponents_on(PathTag<SimdPath::path>, double x0, const double* xs, int len,  \
                                double h, double* w) {                                          \
    return gauss_exponents_lanes<lanes::Vec<width>>(x0, xs, len, h, w);                        \
  }                                                                                             \
  template <class Term, class Weights>                                                          \
  target int form_terms_on(PathTag<SimdPath::path>, const Term& term, const Weights& weights,   \
                           double* w, const double* xs, const double* ys, int len, double* ta,  \
                           double* tb, TermBounds* bw, TermBounds& ba, TermBounds& bb) {        \
    return form_terms_lanes<lanes::Vec<width>>(term, weights, w, xs, ys, len, ta, tb, bw, ba,   \
                                               bb);                                             \
  }
VASTREL_LANE_LOOPS(kSse2, , 2)
#if VASTREL_AVX
VASTREL_LANE_LOOPS(kAvx2, VASTREL_TARGET_AVX2, 4)
VASTREL_LANE_LOOPS(kAvx512, VASTREL_TARGET_AVX512, 8)
#endif
#undef VASTREL_LANE_LOOPS
#endif

int gauss_exponents_on(PathTag<SimdPath::kScalar>, double, const double*, int, double, double*) {
  return 0;
}
template <class Term, class Weights>
int form_terms_on(PathTag<SimdPath::kScalar>, const Term&, const Weights&, double*, const double*,
                  const double*, int, double*, double*, TermBounds*, TermBounds&, TermBounds&) {
  return 0;
}

// w[i] = kernel_weight(x0 - xs[i], h, 1), the Gaussian weights of the
// window: the exponents on the widest path, then the platform's exp one by
// one.
void window_weights(double x0, const double* xs, int len, double h, double* w) {
  int i = on_simd_path(simd_path(),
                       [&](auto path) { return gauss_exponents_on(path, x0, xs, len, h, w); });
  for (int k = 0; k < i; ++k) w[k] = std::exp(w[k]) * kGaussK0;
  for (; i < len; ++i) w[i] = kernel_weight(x0 - xs[i], h, 1);
}

// One pass over a run of the window, the observations (xs[i], ys[i]) of
// weight w[i], i < len, the weights taken as `weights` says: term
// (WeightedTerms or CentredTerms) forms the two terms of each, on the widest
// path; they are stored in ta and tb and added to the bounds ba and bb, and
// the weights to *bw unless it is null.
template <class Term, class Weights>
void form_terms(const Term& term, const Weights& weights, double* w, const double* xs,
                const double* ys, int len, double* ta, double* tb, TermBounds* bw,
                TermBounds& ba, TermBounds& bb) {
  if constexpr (kFormsWeights<Weights>)
    for (int k = 0; k < len; ++k) VASTREL_ASSERT(std::fabs(weights.x0 - xs[k]) <= weights.h);
  int i = on_simd_path(simd_path(), [&](auto path) {
    return form_terms_on(path, term, weights, w, xs, ys, len, ta, tb, bw, ba, bb);
  });
  for (; i < len; ++i) {
    if constexpr (kFormsWeights<Weights>)
      w[i] = kernel_weight(weights.x0 - xs[i], weights.h, 0);
    term(w[i], xs[i], ys[i], &ta[i], &tb[i]);
    if (bw) bw->add(w[i]);
    ba.add(ta[i]);
    bb.add(tb[i]);
  }
}

// ---- The far tail of a Gaussian window, bounded instead of formed ----
//
// The tail, kGaussInner|h| < |u| <= kGaussReach|h|, is cut into bands by |u|
// on either side of x0.  A band whose members have |u| > r = fl(s|h|) has
// |t| >= fl(r / |h|) for each (rounding is monotone), so that its exponent's
// argument is at most that of t = fl(r / |h|), and every weight at most the
// platform's exp there, widened for an error of up to 2^19 units (an
// accurate exp errs by less than one), times K0.  Each term of each sum is
// then at most the same formula applied to the bounds of its factors, again
// by monotone rounding: the band's largest |y|, and for |x| and |x - xbar|,
// which are monotone along the band, its end points.  The bands narrow where
// the weights fall fastest, so that each bound stays close to the terms.
constexpr double kTailStarts[] = {kGaussInner,        kGaussInner + 0.125, kGaussInner + 0.25,
                                  kGaussInner + 0.375, kGaussInner + 0.5,  kGaussInner + 0.75,
                                  kGaussInner + 1.0,   kGaussInner + 1.5,  kGaussInner + 2.5};  // in units of |h|
constexpr int kTailBands = static_cast<int>(sizeof kTailStarts / sizeof kTailStarts[0]);
constexpr int kMinTail = 64;  // tail members below which the bounds cost more than they save

}  // namespace

struct LocalLinear::GaussTail {
  struct Band {
    double count;   // observations in it (the left-out one may be among them)
    double w;       // at least every weight in it
    double xa, xb;  // the least and the greatest x in it
    double y;       // at least every |y| in it
  };
  Band band[2 * kTailBands];
  int bands = 0;

  // The unformed terms of each sum: every band's count times the bound of
  // its terms, with room for the roundings of the total.
  template <class Bound>
  Unformed enclosure(Bound bound) const {
    double count = 0.0, total = 0.0;
    for (int k = 0; k < bands; ++k) {
      count += band[k].count;
      total += band[k].count * bound(band[k]);
    }
    return {count, total * (1.0 + 0x1p-40) + 0x1p-1040};
  }
  Unformed weights() const {
    return enclosure([](const Band& b) { return b.w; });
  }
  // Sy (which) 0, Sx 1.
  Unformed weighted(int which) const {
    return enclosure([which](const Band& b) {
      double wy, wx;
      WeightedTerms{}(b.w, std::fmax(std::fabs(b.xa), std::fabs(b.xb)), b.y, &wy, &wx);
      return which == 0 ? wy : wx;
    });
  }
  // Sxx (which) 0, Sxy 1.
  Unformed centred(double xbar, int which) const {
    return enclosure([xbar, which](const Band& b) {
      const CentredTerms centred_terms{xbar};
      double xxa, xya, xxb, xyb;
      centred_terms(b.w, b.xa, b.y, &xxa, &xya);
      centred_terms(b.w, b.xb, b.y, &xxb, &xyb);
      return which == 0 ? std::fmax(xxa, xxb) : std::fmax(std::fabs(xya), std::fabs(xyb));
    });
  }
};

bool LocalLinear::split_gauss_window(double x0, double h, int lo, int hi, int* ilo, int* ihi,
                                     GaussTail* tail) const {
  const double ah = std::fabs(h);
  if (!(ah >= 0x1p-1000)) return false;  // every s|h| below normal and exact enough
  const double* sx = sorted_x_.get();
  // Band k: [left[k + 1], left[k]) and [right[k], right[k + 1]), each end
  // searched between the inner part's and the next band's.  The inner part
  // first, which tells whether the tail is worth the rest.
  int left[kTailBands + 1], right[kTailBands + 1];
  left[kTailBands] = lo;
  right[kTailBands] = hi;
  auto within = [&](int k, int a, int b) {  // the first of [a, b) with x0 - x <= s_k|h|
    const double reach = kTailStarts[k] * ah;
    return static_cast<int>(
        std::partition_point(sx + a, sx + b, [&](double v) { return x0 - v > reach; }) - sx);
  };
  auto beyond = [&](int k, int a, int b) {  // the first of [a, b) with x0 - x < -s_k|h|
    const double reach = kTailStarts[k] * ah;
    return static_cast<int>(
        std::partition_point(sx + a, sx + b, [&](double v) { return x0 - v >= -reach; }) - sx);
  };
  left[0] = within(0, lo, hi);
  right[0] = beyond(0, left[0], hi);
  if ((left[0] - lo) + (hi - right[0]) < kMinTail) return false;
  for (int k = kTailBands - 1; k >= 1; --k) {
    left[k] = within(k, left[k + 1], left[0]);
    right[k] = beyond(k, right[0], right[k + 1]);
  }
  tail->bands = 0;
  for (int k = 0; k < kTailBands; ++k) {
    const double t = (kTailStarts[k] * ah) / ah;
    double a;
    gauss_exponent(t, &a);
    const double w = (std::exp(a) * (1.0 + 0x1p-20) + 0x1p-1040) * kGaussK0;
    const int ends[2][2] = {{left[k + 1], left[k]}, {right[k], right[k + 1]}};
    for (const auto& e : ends) {
      if (e[0] >= e[1]) continue;
      double y = 0.0;
      for (int r = e[0] / kYRun; r <= (e[1] - 1) / kYRun; ++r) y = std::fmax(y, ymax_[r]);
      tail->band[tail->bands++] = {static_cast<double>(e[1] - e[0]), w, sx[e[0]], sx[e[1] - 1], y};
    }
  }
  *ilo = left[0];
  *ihi = right[0];
  return true;
}

// The sums over the window [lo, hi) of the order of x, without skip (one or
// two runs), their terms formed and summed in that order: the bits of index
// order whenever settled_sum shows that the order cannot matter, and no sums
// otherwise.  With a tail, [lo, hi) is the inner part of a Gaussian window
// and the sums are those of the whole window, proved through the tail's
// bounds.  Forms the terms of pass 1 at once.
class LocalLinear::WindowSums {
 public:
  WindowSums(const LocalLinear& est, Workspace& pad, double x0, int lo, int hi, int skip,
             double h, int kern, const GaussTail* tail = nullptr)
      : sx_(est.sorted_x_.get()), sy_(est.sorted_y_.get()), w_(pad.w_.get()), ta_(pad.ta_.get()),
        tb_(pad.tb_.get()), tail_(tail) {
    const int cut = skip >= 0 && skip < est.n_ ? est.rank_[skip] : -1;
    const bool split = cut >= lo && cut < hi;
    runs_[0][0] = lo;
    runs_[0][1] = split ? cut : hi;
    runs_[1][0] = split ? cut + 1 : hi;
    runs_[1][1] = hi;
    m_ = 0;
    for (const auto& run : runs_) {
      const int len = run[1] - run[0];
      if (kern == 1) {
        window_weights(x0, sx_ + run[0], len, h, w_ + m_);
        form_terms(WeightedTerms{}, StoredWeights{}, w_ + m_, sx_ + run[0], sy_ + run[0], len,
                   ta_ + m_, tb_ + m_, &b0_, by_, bx_);
      } else {  // the weights formed with the terms
        form_terms(WeightedTerms{}, EpanWeights{x0, h}, w_ + m_, sx_ + run[0], sy_ + run[0], len,
                   ta_ + m_, tb_ + m_, &b0_, by_, bx_);
      }
      m_ += len;
    }
  }

  bool weights(double* S0) const {
    return settle(w_, b0_, [](const GaussTail& t) { return t.weights(); }, S0);
  }
  bool weighted(double* Sy, double* Sx) const {
    return settle(ta_, by_, [](const GaussTail& t) { return t.weighted(0); }, Sy) &&
           settle(tb_, bx_, [](const GaussTail& t) { return t.weighted(1); }, Sx);
  }
  bool centred(double xbar, double* Sxx, double* Sxy) {
    TermBounds bxx, bxy;
    int m = 0;
    for (const auto& run : runs_) {
      const int len = run[1] - run[0];
      form_terms(CentredTerms{xbar}, StoredWeights{}, w_ + m, sx_ + run[0], sy_ + run[0], len,
                 ta_ + m, tb_ + m, nullptr, bxx, bxy);
      m += len;
    }
    return settle(ta_, bxx, [xbar](const GaussTail& t) { return t.centred(xbar, 0); }, Sxx) &&
           settle(tb_, bxy, [xbar](const GaussTail& t) { return t.centred(xbar, 1); }, Sxy);
  }

 private:
  // The sum of the terms x[0..m_) with bounds b: settled_sum over the whole
  // window, or with the tail left unformed, rounding_settled_sum with the
  // enclosure rest(*tail_) gives.
  template <class Rest>
  bool settle(const double* x, const TermBounds& b, Rest rest, double* sum) const {
    if (!tail_) return settled_sum(x, m_, b, sum);
    return rounding_settled_sum(x, m_, b, rest(*tail_), sum);
  }

  const double* sx_;
  const double* sy_;
  double* w_;
  double* ta_;
  double* tb_;
  const GaussTail* tail_;  // null: the window is whole
  int runs_[2][2];
  int m_;  // terms formed
  TermBounds b0_, by_, bx_;
};

// The sums over the members pad.idx_[0..m) in index order, the terms stored and
// each sum added as a block (where the accumulator can add exactly, in
// bulk): the same terms in the same order as llr_point.  Forms the terms of
// pass 1 at once.
class LocalLinear::MemberSums {
 public:
  MemberSums(const LocalLinear& est, Workspace& pad, double x0, int m, double h, int kern)
      : x_(est.x_), y_(est.y_), idx_(pad.idx_.get()), w_(pad.w_.get()), ta_(pad.ta_.get()),
        tb_(pad.tb_.get()), m_(m) {
    const bool global = h >= kGlobalWindow;
    const WeightedTerms weighted_terms;
    for (int a = 0; a < m_; ++a) {
      const int j = idx_[a];
      const double w = kernel_weight(global ? 0.0 : x0 - x_[j], h, kern);
      w_[a] = w;
      weighted_terms(w, x_[j], y_[j], &ta_[a], &tb_[a]);
    }
  }

  bool weights(double* S0) const {
    *S0 = extsum(w_, m_);
    return true;
  }
  bool weighted(double* Sy, double* Sx) const {
    *Sy = extsum(ta_, m_);
    *Sx = extsum(tb_, m_);
    return true;
  }
  bool centred(double xbar, double* Sxx, double* Sxy) {
    const CentredTerms centred_terms{xbar};
    for (int a = 0; a < m_; ++a) {
      const int j = idx_[a];
      centred_terms(w_[a], x_[j], y_[j], &ta_[a], &tb_[a]);
    }
    *Sxx = extsum(ta_, m_);
    *Sxy = extsum(tb_, m_);
    return true;
  }

 private:
  const double* x_;
  const double* y_;
  const int* idx_;
  double* w_;
  double* ta_;
  double* tb_;
  int m_;
};

namespace {

// The window's reach along x: |x0 - x| <= reach holds every observation of
// nonzero weight (kernel_weight, kGaussReach).
double window_reach(double h, int kern) { return kern == 1 ? kGaussReach * std::fabs(h) : h; }

}  // namespace

void LocalLinear::estimate(int worker, double x0, int skip, double h, int kern, int* flag,
                           double* fit) {
  if (!ok_) {  // without the scratch: every observation, term by term
    llr_point(x0, x_, y_, n_, skip, h, kern, flag, fit);
    return;
  }
  Workspace& pad = pads_[worker];
  const double reach = window_reach(h, kern);
  if (!(h >= kGlobalWindow) && bounded_ && std::fabs(x0) <= kBounded && reach < HUGE_VAL) {
    int lo, hi;
    run_within(x0, reach, &lo, &hi);
    estimate_in_window(pad, x0, lo, hi, skip, h, kern, flag, fit);
    return;
  }
  int m = 0;  // the members, in pad.idx_
  for (int j = 0; j < n_; ++j)
    if (j != skip) pad.idx_[m++] = j;
  MemberSums in_index_order(*this, pad, x0, m, h, kern);
  estimate_from(in_index_order, x0, h, kern, flag, fit);
}

void LocalLinear::run_within(double x0, double reach, int* lo, int* hi) const {
  // u = x0 - x decreases along the sorted x, so {-reach <= u <= reach} is
  // the run [lo, hi); the comparisons are the kernel's own.
  const double* sx = sorted_x_.get();
  *lo = static_cast<int>(
      std::partition_point(sx, sx + n_, [&](double v) { return x0 - v > reach; }) - sx);
  *hi = static_cast<int>(
      std::partition_point(sx, sx + n_, [&](double v) { return x0 - v >= -reach; }) - sx);
}

bool LocalLinear::gauss_tail_for_tests(double x0, double h, double xbar, Unformed rest[5]) const {
  if (!ok_ || !bounded_ || !(std::fabs(x0) <= kBounded) || !(h < kGlobalWindow)) return false;
  int lo, hi, ilo, ihi;
  run_within(x0, window_reach(h, 1), &lo, &hi);
  GaussTail tail;
  if (!split_gauss_window(x0, h, lo, hi, &ilo, &ihi, &tail)) return false;
  rest[0] = tail.weights();
  rest[1] = tail.weighted(0);
  rest[2] = tail.weighted(1);
  rest[3] = tail.centred(xbar, 0);
  rest[4] = tail.centred(xbar, 1);
  return true;
}

void LocalLinear::estimate_in_window(Workspace& pad, double x0, int lo, int hi, int skip,
                                     double h, int kern, int* flag, double* fit) const {
  if (kern == 1) {  // first without the far tail of the window
    GaussTail tail;
    int ilo, ihi;
    if (split_gauss_window(x0, h, lo, hi, &ilo, &ihi, &tail)) {
      WindowSums inner(*this, pad, x0, ilo, ihi, skip, h, kern, &tail);
      if (estimate_from(inner, x0, h, kern, flag, fit)) return;
    }
  }
  if (lo < hi) {
    WindowSums in_x_order(*this, pad, x0, lo, hi, skip, h, kern);
    if (estimate_from(in_x_order, x0, h, kern, flag, fit)) return;
  }
  const int m = window_members(pad, lo, hi, skip);
  MemberSums in_index_order(*this, pad, x0, m, h, kern);
  estimate_from(in_index_order, x0, h, kern, flag, fit);
}

void LocalLinear::loo_residuals(int worker, double h, int kern, int from, int to, double* r) {
  int flag;
  double fit;
  const double reach = window_reach(h, kern);
  if (!ok_ || !bounded_ || h >= kGlobalWindow || !(reach < HUGE_VAL)) {
    for (int i = from; i < to; ++i) {
      estimate(worker, x_[i], i, h, kern, &flag, &fit);
      r[i] = y_[i] - fit;
    }
    return;
  }
  // x0 = sorted_x_[s] grows with s, and fl(x0 - v) with it, so the ends
  // that the binary searches of estimate() find only move forward: found
  // by them for the first estimate, then moved along.
  const double* sx = sorted_x_.get();
  Workspace& pad = pads_[worker];
  int lo = 0, hi = 0;
  if (from < to) run_within(sx[from], reach, &lo, &hi);
  for (int s = from; s < to; ++s) {
    const double x0 = sx[s];
    while (lo < n_ && x0 - sx[lo] > reach) ++lo;
    if (hi < lo) hi = lo;
    while (hi < n_ && x0 - sx[hi] >= -reach) ++hi;
    const int i = order_[s];
    estimate_in_window(pad, x0, lo, hi, i, h, kern, &flag, &fit);
    r[i] = y_[i] - fit;
  }
}

int LocalLinear::window_members(Workspace& pad, int lo, int hi, int skip) const {
  if (lo >= hi) return 0;
  std::uint64_t* bits = pad.members_.get();
  int first = n_, last = 0;
  for (int s = lo; s < hi; ++s) {
    const int j = order_[s];
    bits[j >> 6] |= std::uint64_t{1} << (j & 63);
    first = std::min(first, j);
    last = std::max(last, j);
  }
  if (skip >= 0 && skip < n_) bits[skip >> 6] &= ~(std::uint64_t{1} << (skip & 63));
  int m = 0;
  for (int k = first >> 6; k <= last >> 6; ++k) {
    for (std::uint64_t word = bits[k]; word != 0; word &= word - 1)
      pad.idx_[m++] = (k << 6) + __builtin_ctzll(word);
    bits[k] = 0;
  }
  return m;
}

}  // namespace vastrel

extern "C" {

void kernel_(const double* u, const int* n, const double* h, const int* kern, double* w) {
  const int len = *n;
  const double bw = *h;
  const int k = *kern;
  for (int i = 0; i < len; ++i) w[i] = vastrel::kernel_weight(u[i], bw, k);
}

void llri_(const double* x0, const double* x, const double* y, const int* n,
           const double* h, const int* kern, int* flag, double* fit) {
  vastrel::llr_point(*x0, x, y, *n, -1, *h, *kern, flag, fit);
}

void llr_(const double* x0, const double* x, const double* y, const int* n0,
          const int* n, const double* h, const int* kern, int* flag, double* fit) {
  const int points = *n0;
  if (points <= 0) return;
  const double bw = *h;
  const int k = *kern;
  // Each fit on its own: the points in chunks, to whichever worker is free.
  constexpr int kChunk = vastrel::kEstimateChunk;
  vastrel::Team team(
      vastrel::workers_for(points, vastrel::kMinEstimatesPerWorker, vastrel::requested_workers()));
  vastrel::LocalLinear est(x, y, *n, team.size());  // sorted while the threads start
  team.limit(est.workers());
  team.run((points - 1) / kChunk + 1, [&](int worker, int chunk) {
    const int end = std::min(points, (chunk + 1) * kChunk);
    for (int i = chunk * kChunk; i < end; ++i)
      est.estimate(worker, x0[i], -1, bw, k, &flag[i], &fit[i]);
  });
}

}  // extern "C"
