// Nearest-neighbour matching with chains of near-ties.
//
// Matrix positions are formed in std::ptrdiff_t: an n0 x n index matrix can
// hold more than 2^31 - 1 elements although each count fits an Integer.
#include "matching.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "binary64.h"
#include "cpu.h"
#include "extsum.h"
#include "lanes.h"
#include "scratch.h"
#include "threads.h"
#include "vastrel.h"

namespace vastrel {
namespace {

constexpr double kNaN = __builtin_nan("");
constexpr double kInf = __builtin_inf();

// True when point a = (da, ia) comes before point b = (db, ib) in the order
// of the matches: non-NaN distances first, ascending, ties by index; NaN
// distances after them, by index.  -0 and +0 tie (a d2 is never -0 anyway).
inline bool comes_before(double da, int ia, double db, int ib) {
  if (std::isnan(da)) return std::isnan(db) && ia < ib;
  if (std::isnan(db)) return true;
  return da < db || (da == db && ia < ib);
}

void zero_row(int* idx, int n, std::ptrdiff_t step) {
  for (int j = 0; j < n; ++j) idx[j * step] = 0;
}

// A worker's pad for the matches of its query points: the distances
// (needed) and the ordering of the points (null means the scans).
struct MatchPad {
  explicit MatchPad(std::size_t n) : d2(n), order(n) {}
  bool ok() const { return d2.ok(); }
  Scratch<double> d2;
  Scratch<int> order;
};

// A worker for every so many operations of the matching (about 50 us).
constexpr double kMinMatchWorkPerWorker = 65536.0;

// How findnn_ spreads its work over the team: the index matrix zeroed in
// pieces of 2^18 entries (1 MiB of Integers, long enough that a task pays
// for its hand-out, short enough to spread a matrix of a few MiB), and the
// query points in chunks of 16 (a query point costs about n * (k + 1)
// operations, so a chunk is enough work even for small n, and the chunks
// of the last few still balance the workers).
constexpr std::size_t kZeroedPerTask = std::size_t{1} << 18;
constexpr int kQueriesPerTask = 16;

// One point's squared distance as defined: the squares, plain binary64
// products, fed term by term in coordinate order into the accumulator.
double sq_distance_exact(const double* x0, std::ptrdiff_t x0_step, const double* xi,
                         std::ptrdiff_t rows, int k) {
  ExtSum s;
  for (int j = 0; j < k; ++j) {
    const double diff = x0[j * x0_step] - xi[j * rows];
    s.add(diff * diff);
  }
  return s.result();
}

// Distances are the hot loop of matching (few coordinates, many points), and
// the accumulator is slow on sums that short.  The quick path instead keeps
// the running double sum s and, by error-free transformations (TwoSum), the
// sum r of its rounding errors, flagging the point when r itself rounds, when
// a square is inf or NaN, or when the sum overflows (the errors are then NaN).
// Unflagged, s + r is the exact sum of the squares, and fl(s + r) its correct
// rounding.  That is the accumulator's result whenever the accumulator never
// rounds either, which holds when the squares span few binades: with 2^Q the
// grid of the largest square and L = ceil(log2 k), every partial sum lies
// below 2^(Q+53+L), so if every nonzero square is a multiple of
// 2^(Q-60+L), each partial sum is a binary128 number (60 = 113 - 53, the
// significand bits of binary128 beyond binary64's: kQuickSpan).  Flagged
// points, and points that fail the span test, take sq_distance_exact.
constexpr int kQuickSpan = 60;
struct Quick {
  double s, r;    // running sum and the sum of its rounding errors
  double hi, lo;  // largest square, smallest nonzero square (inf if none)
  bool bad;
};

inline void quick_first(double q, Quick& a) {
  a.s = q;
  a.r = 0.0;
  a.hi = q;
  a.lo = q == 0 ? kInf : q;
  a.bad = !(q < kInf);
}

inline void quick_add(double q, Quick& a) {
  double e, f;
  two_sum(a.s, q, &a.s, &e);  // exactly: s + q == s' + e
  two_sum(a.r, e, &a.r, &f);  // exactly: r + e == r' + f
  a.hi = q > a.hi ? q : a.hi;
  a.lo = q != 0 && q < a.lo ? q : a.lo;
  a.bad = a.bad || !(q < kInf) || f != 0;
}

// True when the squares (non-negative, finite) span few enough binades for
// the bound above; span = kQuickSpan - L.
inline bool quick_span_ok(double hi, double lo, int span) {
  return last_bit_exponent(lo) >= last_bit_exponent(hi) - span;
}

// The distance of one point from the quick sums, or from the accumulator
// where they cannot be trusted.
inline double quick_result(double sum, double hi, double lo, bool bad, const double* x0,
                           std::ptrdiff_t x0_step, const double* xi, std::ptrdiff_t rows, int k,
                           int span) {
  return !bad && quick_span_ok(hi, lo, span) ? sum : sq_distance_exact(x0, x0_step, xi, rows, k);
}

// The quick path for the points i = from..n-1, one at a time.
void quick_scalar(const double* x0, std::ptrdiff_t x0_step, const double* X, int from, int n,
                  int k, int span, double* d2) {
  const std::ptrdiff_t rows = n;
  for (int i = from; i < n; ++i) {
    const double* xi = X + i;
    Quick a;
    const double d = x0[0] - xi[0];
    quick_first(d * d, a);
    for (int j = 1; j < k; ++j) {
      const double dj = x0[j * x0_step] - xi[j * rows];
      quick_add(dj * dj, a);
    }
    d2[i] = quick_result(a.s + a.r, a.hi, a.lo, a.bad, x0, x0_step, xi, rows, k, span);
  }
}

// The quick path for W consecutive points at a time, one per lane of a
// vector of W doubles (L = lanes::Vec<W>): the same operations as
// quick_first and quick_add, lane by lane (GCC and clang apply each operator
// to every lane with the scalar rounding, and never fuse them under
// -ffp-contract=off).  One template serves every width; on_path compiles it
// for SSE2 (every x86-64), AVX2 and AVX-512, and the processor decides at
// run time which of them runs.
// Returns the number of points done: on the scalar path all of them,
// through quick_scalar; on a lane path a multiple of W, the caller finishing
// the rest one at a time with quick_scalar.
struct QuickDistances {
  static int scalar_loop(const double* x0, std::ptrdiff_t x0_step, const double* X, int n, int k,
                         int span, double* d2) {
    quick_scalar(x0, x0_step, X, 0, n, k, span, d2);
    return n;
  }
#if VASTREL_SSE2
  template <class L>
  static VASTREL_INLINE_LANES int lane_loop(const double* x0, std::ptrdiff_t x0_step,
                                            const double* X, int n, int k, int span, double* d2) {
    constexpr int W = L::kLanes;
    using V = typename L::D;
    using M = typename L::I;
    const std::ptrdiff_t rows = n;
    V inf = {}, zero = {}, x = {}, d = {}, q = {}, s = {}, r = {}, hi = {}, lo = {}, qz = {}, f = {};
    L::splat(kInf, &inf);
    int i = 0;
    for (; i + W <= n; i += W) {
      L::splat(x0[0], &x);
      L::load(X + i, &d);
      d = x - d;
      q = d * d;
      s = q;
      r = zero;
      hi = q;
      lo = q == zero ? inf : q;
      M errs = {};  // the bits of every error of the error sum (0 while none rounds)
      for (int j = 1; j < k; ++j) {
        L::splat(x0[j * x0_step], &x);
        L::load(X + i + j * rows, &d);
        d = x - d;
        q = d * d;
        V e;
        two_sum(s, q, &s, &e);
        two_sum(r, e, &r, &f);
        hi = q > hi ? q : hi;  // a NaN square keeps hi; it makes the sums NaN
        qz = q == zero ? inf : q;
        lo = qz < lo ? qz : lo;
        errs = errs | (M)f;
      }
      // The flags of quick_add, tested once per point rather than per square
      // (comparisons inside the loop compile to scalar code on AVX-512): every
      // square finite (the largest below inf; a NaN one, or an overflowing
      // sum, makes the sums NaN) and no error of the error sum (a -0 one also
      // sets a bit: that point takes the accumulator, with the same result).
      // Then quick_span_ok, on the exponent fields of the images (hi and lo
      // are non-negative where the rest holds): last_bit_exponent(x) is
      // max(field, 1) - 1075.
      // SSE2 has no comparison of 64-bit integers, and GCC compiles these
      // combined comparisons to scalar code on 512-bit vectors: there the
      // lanes are tested one by one (measured faster).
      const V sum = s + r;
      M fine;
      if constexpr (W != 4) {
        for (int t = 0; t < W; ++t)
          fine[t] = hi[t] < kInf && sum[t] == sum[t] && errs[t] == 0 &&
                    quick_span_ok(hi[t], lo[t], span);
      } else {
        M hf = (M)hi >> 52, lf = (M)lo >> 52;
        hf = hf - (hf == 0);  // a comparison is -1 where true
        lf = lf - (lf == 0);
        fine = (hi < inf) & (sum == sum) & (errs == 0) & (lf >= hf - span);
      }
      std::memcpy(d2 + i, &sum, sizeof sum);
      for (int t = 0; t < W; ++t) {
        if (fine[t] == 0) d2[i + t] = sq_distance_exact(x0, x0_step, X + i + t, rows, k);
      }
    }
    return i;
  }
#endif
};

// The fastest distance path this processor runs: AVX2 where it has it, even
// beside AVX-512 (whose path measured about half as fast as AVX2's on a
// processor with both: 10 against 4.5 us for 2000 points in 3 coordinates).
SimdPath distance_path() {
  const SimdPath p = simd_path();
  return p == SimdPath::kAvx512 ? SimdPath::kAvx2 : p;
}

}  // namespace

void sq_distances_on(SimdPath path, const double* x0, std::ptrdiff_t x0_step, const double* X,
                     int n, int k, double* d2) {
  VASTREL_ASSERT(simd_path_runs(path));
  if (k <= 0) {
    for (int i = 0; i < n; ++i) d2[i] = 0.0;
    return;
  }
  // L = ceil(log2 k): the bits of k - 1 (0 for k = 1).
  const int span =
      kQuickSpan - (k > 1 ? 64 - __builtin_clzll(static_cast<unsigned long long>(k - 1)) : 0);
  const int done = on_path<QuickDistances>(path, x0, x0_step, X, n, k, span, d2);
  quick_scalar(x0, x0_step, X, done, n, k, span, d2);
}

void sq_distances(const double* x0, std::ptrdiff_t x0_step, const double* X, int n, int k,
                  double* d2) {
  sq_distances_on(distance_path(), x0, x0_step, X, n, k, d2);
}

// Repeated first-minimum searches over the points not yet taken would take
// the points in exactly the order of comes_before, so the taken points are
// always a prefix of that order.  Each pass therefore needs no selection
// flags: it scans for the first point after the last one accepted.  This is
// the path that needs no scratch, and the reference that the faster selection
// below must agree with.
int select_matches_scan(const double* d2, int n, double tol, int m, int* idx,
                        std::ptrdiff_t idx_step, bool zeroed) {
  if (n <= 0) return 0;
  if (!zeroed) zero_row(idx, n, idx_step);
  int cnt = 0;
  int last = -1;  // 0-based index of the last accepted point
  double r_last = 0.0;
  for (;;) {
    int p = -1;
    for (int j = 0; j < n; ++j) {
      if (last >= 0 && !comes_before(d2[last], last, d2[j], j)) continue;  // already taken
      if (p < 0 || comes_before(d2[j], j, d2[p], p)) p = j;
    }
    if (p < 0) break;  // every point taken
    const double r = std::sqrt(d2[p]);
    // The nearest point always; then up to m; then only while the chain of
    // near-ties holds.  The tie test is strict and fails on NaN, so a NaN
    // or an infinite distance (inf - inf) never continues a chain.
    const bool accept = cnt == 0 || cnt < m || std::fabs(r - r_last) < tol;
    if (!accept) break;
    idx[cnt * idx_step] = p + 1;
    ++cnt;
    r_last = r;
    last = p;
  }
  return cnt;
}

namespace {

// comes_before on point indices: a strict total order (indices are distinct),
// so std::nth_element and std::sort are well defined even with NaN distances.
struct Before {
  const double* d2;
  bool operator()(int a, int b) const noexcept { return comes_before(d2[a], a, d2[b], b); }
};

// comes_before(dj, j, db, b) for j > b: the later point wins only by a
// strictly smaller distance, or by being non-NaN against a NaN.
inline bool later_before(double dj, double db) {
  return dj < db || (std::isnan(db) && !std::isnan(dj));
}

// Up to this many leading points are found by one scan that keeps them in a
// sorted buffer: on most inputs each point costs one comparison with the last
// of the buffer, and the worst case (distances decreasing with the index)
// costs a shift of the whole buffer per point.  More are found by selection.
constexpr int kBufferedMax = 16;

// The points that the scan of leading_by_scan passes over, tested this many
// at a time without a branch between them: eight distances are one 64-byte
// cache line.
constexpr int kScanBlock = 8;

// A tie chain that runs past the points ordered so far orders a further
// batch of twice the last, and of at least kMinBatch: sorting 64 points
// costs little more than sorting a few, and a chain that ran past the first
// ones often runs on.
constexpr int kMinBatch = 64;

// out[0..b) = the first b points of the order, in order (1 <= b <= n).
void leading_by_scan(const double* d2, int n, int b, int* out) {
  // Inserts point j into out[0..c), which holds, in order, the first c
  // points of 0..j-1 (all of them or the buffer without its last).
  auto insert = [&](int j, int c) {
    const double dj = d2[j];
    int t = c;
    for (; t > 0 && later_before(dj, d2[out[t - 1]]); --t) out[t] = out[t - 1];
    out[t] = j;
  };
  int j = 0;
  for (; j < b; ++j) insert(j, j);
  while (j < n) {
    // Skip the points that come after the last of the buffer: with a
    // non-NaN last, those without a smaller distance; with a NaN last, the
    // NaN ones.
    const double dw = d2[out[b - 1]];
    if (std::isnan(dw)) {
      while (j < n && std::isnan(d2[j])) ++j;
    } else {
      // Blocks of kScanBlock first, without a branch per point.
      for (; j <= n - kScanBlock; j += kScanBlock) {
        bool any = false;
        for (int t = 0; t < kScanBlock; ++t) any |= d2[j + t] < dw;
        if (any) break;
      }
      while (j < n && !(d2[j] < dw)) ++j;
    }
    if (j == n) break;
    insert(j, b - 1);  // the last of the buffer drops out
    ++j;
  }
}

}  // namespace

// The same matches as select_matches_scan, in O(n + c log c) for c matches
// instead of n (c + 1) comparisons.  order[0..sorted) always holds the first
// `sorted` points of the order, in order; once `rest` is set, order[sorted..n)
// holds all the other points, in no particular order.  The first
// K = min(max(m, 1), n) points are accepted whatever their distances, and one
// more is the first candidate of the tie chain, so K + 1 points are ordered
// at once; a chain that reaches the end of them orders a further batch,
// twice as large each time, until it breaks or every point is taken.
int select_matches(const double* d2, int n, double tol, int m, int* order, int* idx,
                   std::ptrdiff_t idx_step, bool zeroed) {
  if (n <= 0) return 0;
  if (order == nullptr) return select_matches_scan(d2, n, tol, m, idx, idx_step, zeroed);
  const Before before{d2};
  const int K = m < 1 ? 1 : m < n ? m : n;
  int sorted = K < n ? K + 1 : n;
  bool rest = false;
  if (sorted <= kBufferedMax) {
    leading_by_scan(d2, n, sorted, order);
  } else {
    for (int j = 0; j < n; ++j) order[j] = j;
    // Puts the point at position K in its place and the first K before it.
    if (K < n) std::nth_element(order, order + K, order + n, before);
    std::sort(order, order + K, before);
    rest = true;
  }

  for (int j = 0; j < K; ++j) idx[j * idx_step] = order[j] + 1;
  int cnt = K;
  double r_last = std::sqrt(d2[order[K - 1]]);
  int batch = sorted;
  while (cnt < n) {
    if (cnt == sorted) {
      if (!rest) {  // the buffered scan kept only the leading points
        const int last = order[sorted - 1];
        int w = sorted;
        for (int j = 0; j < n; ++j)
          if (comes_before(d2[last], last, d2[j], j)) order[w++] = j;
        rest = true;
      }
      const int room = n - sorted;
      batch = batch < kMinBatch / 2 ? kMinBatch : batch <= room / 2 ? 2 * batch : room;
      if (batch < room) {
        const int end = sorted + batch;
        std::nth_element(order + sorted, order + end, order + n, before);
        std::sort(order + sorted, order + end, before);
        sorted = end + 1;
      } else {
        std::sort(order + sorted, order + n, before);
        sorted = n;
      }
    }
    const int p = order[cnt];
    const double r = std::sqrt(d2[p]);
    // Strict, and false on NaN: a NaN or an infinite distance (inf - inf)
    // never continues a chain.
    if (!(std::fabs(r - r_last) < tol)) break;
    idx[cnt * idx_step] = p + 1;
    ++cnt;
    r_last = r;
  }
  if (!zeroed) {
    for (int j = cnt; j < n; ++j) idx[j * idx_step] = 0;
  }
  return cnt;
}

int match_point(const double* x0, std::ptrdiff_t x0_step, const double* X, double tol, int n,
                int k, int m, double* d2, int* order, int* idx, std::ptrdiff_t idx_step,
                bool zeroed) {
  if (n <= 0) return 0;
  sq_distances(x0, x0_step, X, n, k, d2);
  return select_matches(d2, n, tol, m, order, idx, idx_step, zeroed);
}

}  // namespace vastrel

extern "C" {

void edist_(const double* x0, const double* X, const int* n, const int* k, double* d2) {
  vastrel::sq_distances(x0, 1, X, *n, *k, d2);
}

// Without scratch for the distances no match can be found: the outputs then
// say "no match" (cnt = 0, idx all zeros), and nothing outside them is touched.
// Without scratch for the ordering of the points the matches are found by the
// scans that need none: slower, with the same results.
void findnni_(const double* x0, const double* X, const double* tol, const int* n,
              const int* k, const int* m, int* cnt, int* idx) {
  *cnt = 0;
  const int len = *n;
  if (len <= 0) return;
  vastrel::Scratch<double> d2(static_cast<std::size_t>(len));
  if (!d2.ok()) {
    vastrel::zero_row(idx, len, 1);
    return;
  }
  vastrel::Scratch<int> order(static_cast<std::size_t>(len));
  *cnt = vastrel::match_point(x0, 1, X, *tol, len, *k, *m, d2.get(), order.get(), idx, 1);
}

// Each worker obtains its scratch (distances, then the ordering of the
// points) once and reuses it for every query point it takes.  If no worker
// can store the distances, every query point reports no match (cnt 0, idx
// row zeros, yhat NaN) and every weight is NaN, so that no result can pass
// for a real one; nothing outside the outputs is touched.  If only the
// ordering cannot be stored, the matches are found by the scans that need
// none, with the same results.
void findnn_(const double* X0, const double* X, const double* Y, const double* tol,
             const int* n0, const int* n, const int* k, const int* m, double* kw, int* cnt,
             int* idx, double* yhat) {
  const int nq = *n0;
  const int len = *n;
  for (int p = 0; p < len; ++p) kw[p] = 0.0;
  if (nq <= 0) return;
  const std::ptrdiff_t step = nq;  // row elements of X0 and idx lie n0 apart
  const double t = *tol;
  const int kk = *k;
  const int mm = *m;

  // A query point costs about n * (k + 1) operations (its distances, then
  // the selection).
  const double work = static_cast<double>(nq) * std::fmax(len, 0) * (std::fmax(kk, 0) + 1.0);
  vastrel::Team team(
      vastrel::workers_for(work, vastrel::kMinMatchWorkPerWorker, vastrel::requested_workers()));
  vastrel::PerWorker<vastrel::MatchPad> pads(team.size(), vastrel::extent(len));
  team.limit(pads.count());

  // Every entry that is not a match is 0: contiguous passes over the whole
  // matrix, in parallel, after which only the matches are written, instead
  // of a strided pass along each row.
  if (len > 0) {
    const std::size_t cells = static_cast<std::size_t>(nq) * static_cast<std::size_t>(len);
    constexpr std::size_t piece = vastrel::kZeroedPerTask;
    team.run(static_cast<int>((cells - 1) / piece + 1), [&](int, int task) {
      const std::size_t from = static_cast<std::size_t>(task) * piece;
      std::memset(idx + from, 0, std::min(piece, cells - from) * sizeof(int));
    });
  }
  if (pads.count() == 0) {
    for (int p = 0; p < len; ++p) kw[p] = vastrel::kNaN;
    for (int i = 0; i < nq; ++i) {
      cnt[i] = 0;
      yhat[i] = vastrel::kNaN;
    }
    return;
  }

  // The query points on any worker, in chunks: their matches, counts and
  // mean outcomes depend on nothing else.
  constexpr int kChunk = vastrel::kQueriesPerTask;
  team.run((nq - 1) / kChunk + 1, [&](int worker, int chunk) {
    const vastrel::MatchPad& pad = pads[worker];
    const int end = std::min(nq, (chunk + 1) * kChunk);
    for (int i = chunk * kChunk; i < end; ++i) {
      // Empty matrices may come as null pointers: no offset is applied to them.
      const double* x0 = kk > 0 ? X0 + i : X0;
      int* row = len > 0 ? idx + i : idx;
      const int c = vastrel::match_point(x0, step, X, t, len, kk, mm, pad.d2.get(),
                                         pad.order.get(), row, step, true);
      cnt[i] = c;
      // With c = 0 (only when n <= 0) the mean is +0/0, NaN.
      vastrel::ExtSum s;
      for (int j = 0; j < c; ++j) s.add(Y[row[j * step] - 1]);
      yhat[i] = s.result() / static_cast<double>(c);
    }
  });

  // The weights in query order, each match adding its query's share.
  for (int i = 0; i < nq; ++i) {
    const int c = cnt[i];
    const double share = 1.0 / static_cast<double>(c);
    for (int j = 0; j < c; ++j) {
      const int p = idx[i + j * step] - 1;
      kw[p] = kw[p] + share;
    }
  }
}

}  // extern "C"
