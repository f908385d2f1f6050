// The local linear ridge estimate from its terms: the two terms that each
// observation gives each pass, formed one at a time or a run at a time on
// every vector path, and the estimate from its five sums, in the one order of
// operations that every path keeps.
#ifndef VASTREL_ESTIMATE_TERMS_H
#define VASTREL_ESTIMATE_TERMS_H

#include <cmath>
#include <type_traits>

#include "block_sums.h"
#include "config.h"
#include "cpu.h"
#include "kernels.h"
#include "lanes.h"
#include "order_proof.h"
#include "term_bounds.h"

namespace vastrel {

// |x|, |y| at most 2^500: no product or square below overflows.  Every weight
// is at most 1 and every xbar a weighted mean, so |x0 - x|, |xc| <= 2^501,
// |w * y|, |w * x| <= 2^500, (xc * xc) * w <= 2^1002, |(w * xc) * y| <= 2^1001.
constexpr double kBounded = 0x1p500;

// |S0| at or below: no effective observations (the estimate is flagged).
constexpr double kFlagLimit = 0x1p-52;

// ---- The terms of the five sums, each written once ----
//
// V is double, or a vector of doubles for several observations at once: GCC
// and clang apply each operator lane by lane with the rounding of the scalar
// operation (a scalar operand stands for itself in every lane), so that all
// give the same bits.  Every path forms the terms through these: the order
// of the operations within a term is part of the result.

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
//
// static, as form_terms below and gauss_weights: a copy of its own in the one
// unit that forms estimates, which the compiler inlines where it is called
// once (a few percent of the criterion's time).
template <class Sums>
static bool estimate_from(Sums& sums, double x0, double h, int kern, int* flag, double* fit) {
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
  const double c = ridge_constant(kern);
  const double ridge = (h > 0.0 && h < kGlobalWindow) ? c * (std::fabs(d) * h) : kGlobalRidge;
  *flag = 0;
  *fit = (d * Sxy) / (Sxx + ridge) + Sy / S0;
  return true;
}

// ---- A run of terms at a time ----
//
// Where a pass takes the weights w[i] of its observations from: read back
// (Gaussian, after exp, and every pass 2), or formed with the terms and
// stored (Epanechnikov pass 1, the polynomial alone: the run holds
// |x0 - xs[i]| <= h only).
struct StoredWeights {};
struct EpanWeights {
  double x0, h;
};
template <class Weights>
constexpr bool kFormsWeights = std::is_same<Weights, EpanWeights>::value;
// Read back, and beside the terms the Epanechnikov polynomial of the next
// estimate (at x0, for bandwidth h) formed at the same observations and
// stored in ahead[i]: the weights of those of them in its window, formed
// where the division has no term waiting for it.
struct AheadWeights {
  double x0, h;
  double* ahead;
};
template <class Weights>
constexpr bool kFormsAhead = std::is_same<Weights, AheadWeights>::value;

// The weights of a run from its observation `from` on.
inline StoredWeights weights_from(const StoredWeights& w, int) { return w; }
inline EpanWeights weights_from(const EpanWeights& w, int) { return w; }
inline AheadWeights weights_from(const AheadWeights& w, int from) {
  return AheadWeights{w.x0, w.h, w.ahead + from};
}

#if VASTREL_SSE2
// The weight and the two terms of observations i .. i + W::kLanes - 1 of a
// run, for the lane loops below: the weights formed (and stored) or read
// back as `weights` says, then term's two products.
template <class W, class Weights>
struct LaneTerms {
  using D = typename W::D;
  D vx0{}, vh{};  // splat once, outside the loop
  VASTREL_INLINE_LANES explicit LaneTerms(const Weights& weights) {
    if constexpr (kFormsWeights<Weights> || kFormsAhead<Weights>) {
      vx0 += weights.x0;
      vh += weights.h;
    }
  }
  template <class Term>
  VASTREL_INLINE_LANES void form(const Term& term, double* w, const double* xs, const double* ys,
                                 int i, D* wv, D* av, D* bv) const {
    D xv, yv;
    W::load(xs + i, &xv);
    W::load(ys + i, &yv);
    if constexpr (kFormsWeights<Weights>) {
      epan_polynomial((vx0 - xv) / vh, wv);
      W::store(w + i, *wv);
    } else {
      W::load(w + i, wv);
    }
    term(*wv, xv, yv, av, bv);
  }
  // Forms and stores the weights of observations i .. i + W::kLanes - 1
  // alone (kFormsWeights and kFormsAhead only), for form_stored to read
  // back later.
  VASTREL_INLINE_LANES void weigh(double* w, const double* xs, int i) const {
    D xv, wv;
    W::load(xs + i, &xv);
    epan_polynomial((vx0 - xv) / vh, &wv);
    W::store(w + i, wv);
  }
  // form with the weights read back, whatever `weights` says.
  template <class Term>
  VASTREL_INLINE_LANES void form_stored(const Term& term, const double* w, const double* xs,
                                        const double* ys, int i, D* wv, D* av, D* bv) const {
    D xv, yv;
    W::load(xs + i, &xv);
    W::load(ys + i, &yv);
    W::load(w + i, wv);
    term(*wv, xv, yv, av, bv);
  }
};
#endif

// form_terms's loop on every path; returns how far it got: the scalar path
// all the way, a lane path to its last whole register, the rest being left
// to one_at_a_time.
template <class Term, class Weights>
struct FormTerms {
  // Observations from .. len - 1, one at a time.
  static void one_at_a_time(int from, const Term& term, const Weights& weights, double* w,
                            const double* xs, const double* ys, int len, double* ta, double* tb,
                            TermBounds* bw, TermBounds& ba, TermBounds& bb) {
    for (int i = from; i < len; ++i) {
      if constexpr (kFormsWeights<Weights>)
        w[i] = kernel_weight(weights.x0 - xs[i], weights.h, 0);
      term(w[i], xs[i], ys[i], &ta[i], &tb[i]);
      if (bw) bw->add(w[i]);
      ba.add(ta[i]);
      bb.add(tb[i]);
    }
  }
  static int scalar_loop(const Term& term, const Weights& weights, double* w, const double* xs,
                         const double* ys, int len, double* ta, double* tb, TermBounds* bw,
                         TermBounds& ba, TermBounds& bb) {
    one_at_a_time(0, term, weights, w, xs, ys, len, ta, tb, bw, ba, bb);
    return len;
  }
#if VASTREL_SSE2
  template <class W>
  static VASTREL_INLINE_LANES int lane_loop(const Term& term, const Weights& weights, double* w,
                                            const double* xs, const double* ys, int len,
                                            double* ta, double* tb, TermBounds* bw,
                                            TermBounds& ba, TermBounds& bb) {
    using D = typename W::D;
    const LaneTerms<W, Weights> at(weights);
    TermBounds::Lanes<W> vw, va, vb;
    int i = 0;
    for (; i + W::kLanes <= len; i += W::kLanes) {
      D wv, av, bv;
      at.form(term, w, xs, ys, i, &wv, &av, &bv);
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
#endif
};

// One pass over a run of observations (xs[i], ys[i]) of weight w[i], i < len,
// the weights taken as `weights` says: term (WeightedTerms or CentredTerms)
// forms the two terms of each, on the widest path; they are stored in ta and
// tb and added to the bounds ba and bb, and the weights to *bw unless it is
// null.
template <class Term, class Weights>
static void form_terms(const Term& term, const Weights& weights, double* w, const double* xs,
                       const double* ys, int len, double* ta, double* tb, TermBounds* bw,
                       TermBounds& ba, TermBounds& bb) {
  if constexpr (kFormsWeights<Weights>)
    for (int k = 0; k < len; ++k) VASTREL_ASSERT(std::fabs(weights.x0 - xs[k]) <= weights.h);
  using Loop = FormTerms<Term, Weights>;
  const int done = on_path<Loop>(simd_path(), term, weights, w, xs, ys, len, ta, tb, bw, ba, bb);
  Loop::one_at_a_time(done, term, weights, w, xs, ys, len, ta, tb, bw, ba, bb);
}

// ---- A run of terms at a time, each sum split as its terms are formed ----
//
// The same terms as form_terms, from the same weights, but none stored
// except the weights that Epanechnikov forms: each goes straight into the
// running split of its sum (SplitSum), pass 1's weights too.
template <class Term>
constexpr bool kSumsWeights = std::is_same<Term, WeightedTerms>::value;

// split_terms's loop over a part of a run, on every path; returns how far
// it got: the scalar path all the way, a lane path to its last whole
// register, the rest being left to one_at_a_time.  sw is read only for
// pass 1.
template <class Term, class Weights>
struct SplitTerms {
  using Split = blocks::RunningSplit;
  // Observations from .. len - 1, one at a time.
  static void one_at_a_time(int from, const Term& term, const Weights& weights, double* w,
                            const double* xs, const double* ys, int len, Split* sw, Split* sa,
                            Split* sb) {
    for (int i = from; i < len; ++i) {
      if constexpr (kFormsWeights<Weights>) w[i] = kernel_weight(weights.x0 - xs[i], weights.h, 0);
      if constexpr (kFormsAhead<Weights>)
        epan_polynomial((weights.x0 - xs[i]) / weights.h, &weights.ahead[i]);
      double a, b;
      term(w[i], xs[i], ys[i], &a, &b);
      if (sw) sw->add(w[i]);
      sa->add(a);
      sb->add(b);
    }
  }
  static int scalar_loop(const Term& term, const Weights& weights, double* w, const double* xs,
                         const double* ys, int len, Split* sw, Split* sa, Split* sb) {
    one_at_a_time(0, term, weights, w, xs, ys, len, sw, sa, sb);
    return len;
  }
#if VASTREL_SSE2
  template <class W>
  static VASTREL_INLINE_LANES int lane_loop(const Term& term_in, const Weights& weights_in,
                                            double* w, const double* xs, const double* ys, int len,
                                            Split* sw, Split* sa, Split* sb) {
    using D = typename W::D;
    // Copies, which the loop's stores cannot reach: their fields (xbar, the
    // pointer for the weights formed ahead) stay in registers.
    const Term term = term_in;
    const Weights weights = weights_in;
    const LaneTerms<W, Weights> at(weights);
    typename Split::template Lanes<W> lw(kSumsWeights<Term> ? *sw : *sa), la(*sa), lb(*sb);
    constexpr int k = W::kLanes;
    // Formed weights are formed kAhead observations ahead of the terms that
    // use them: the division and the polynomial then overlap the splits of
    // the registers before, instead of making each term's chain of
    // dependent operations as long as both.
    constexpr int kAhead = kFormsWeights<Weights> ? 4 * k : 0;
    const int full = len - len % k;  // the registers of whole lanes
    int ahead = 0;
    if constexpr (kFormsWeights<Weights>)
      for (; ahead < kAhead && ahead < full; ahead += k) at.weigh(w, xs, ahead);
    int i = 0;
    for (; i < full; i += k) {
      if constexpr (kFormsWeights<Weights>)
        if (ahead < full) {
          at.weigh(w, xs, ahead);
          ahead += k;
        }
      D wv, av, bv;
      at.form_stored(term, w, xs, ys, i, &wv, &av, &bv);
      if constexpr (kFormsAhead<Weights>) at.weigh(weights.ahead, xs, i);
      if constexpr (kSumsWeights<Term>) lw.add(wv);
      la.add(av);
      lb.add(bv);
    }
    if constexpr (kSumsWeights<Term>) lw.fold_into(sw);
    la.fold_into(sa);
    lb.fold_into(sb);
    return i;
  }
#endif
};

// One pass over a run of observations (xs[i], ys[i]) of weight w[i], i < len,
// the weights taken as `weights` says (and stored when formed; with
// AheadWeights, read back and those of the next estimate formed into
// weights.ahead[i]): term forms
// the two terms of each, on the widest path, and adds them to the sums sa
// and sb, and for pass 1 (WeightedTerms) the weights to *sw; the terms of
// observation `skip` of the run (none when outside [0, len)) are formed
// with the others and then taken back, exactly (two integer subtractions a sum)
// where a gap in the run would cost a loop.  Requires that each sum's bound
// hold for the terms of the whole run.
//
// static, as form_terms: a copy of its own in the unit that forms
// estimates (see estimate_from).
template <class Term, class Weights>
static void split_terms(const Term& term, const Weights& weights, double* w, const double* xs,
                        const double* ys, int len, int skip, SplitSum* sw, SplitSum& sa,
                        SplitSum& sb) {
  if constexpr (kFormsWeights<Weights>)
    for (int k = 0; k < len; ++k) VASTREL_ASSERT(std::fabs(weights.x0 - xs[k]) <= weights.h);
  VASTREL_ASSERT(kSumsWeights<Term> == (sw != nullptr));
  const SimdPath p = simd_path();
  constexpr int kPart = static_cast<int>(SplitSum::kFoldTerms);
  for (int from = 0; from < len; from += kPart) {
    const int part = len - from < kPart ? len - from : kPart;
    blocks::RunningSplit *rw = sw ? sw->running() : nullptr, *ra = sa.running(), *rb = sb.running();
    double* wp = w + from;
    const double *xp = xs + from, *yp = ys + from;
    const Weights wf = weights_from(weights, from);
    using Loop = SplitTerms<Term, Weights>;
    const int done = on_path<Loop>(p, term, wf, wp, xp, yp, part, rw, ra, rb);
    Loop::one_at_a_time(done, term, wf, wp, xp, yp, part, rw, ra, rb);
    int count = part;
    if (skip >= from && skip < from + part) {
      double a, b;
      term(w[skip], xs[skip], ys[skip], &a, &b);  // the bits the loops formed
      if (rw) rw->remove(w[skip]);
      ra->remove(a);
      rb->remove(b);
      --count;
    }
    if (sw) sw->fold(count);
    sa.fold(count);
    sb.fold(count);
  }
  for (int k = 0; k < len; ++k) {  // the caller's bounds hold
    double a, b;
    term(w[k], xs[k], ys[k], &a, &b);
    VASTREL_ASSERT(sa.covers(a) && sb.covers(b) && (!sw || sw->covers(w[k])));
  }
}

}  // namespace vastrel

#endif  // VASTREL_ESTIMATE_TERMS_H
