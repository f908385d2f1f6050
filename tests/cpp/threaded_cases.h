// Calls of the threaded routines large enough to be shared among several
// workers (the criterion and the fits at least 256 estimates per worker, the
// matching 2^16 operations), for the tests that compare thread counts, and
// refused threads, bit for bit.  Each case runs through a table of routines
// (routines.h), so that the cheap ones also run against the literal
// reference.
#ifndef VASTREL_TEST_THREADED_CASES_H
#define VASTREL_TEST_THREADED_CASES_H

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "fixtures.h"
#include "routines.h"
#include "threads_variable.h"

namespace threaded {

using fixtures::ThreadsVariable;

// Everything a call wrote.
struct Outputs {
  std::vector<double> reals;
  std::vector<int> ints;
};

inline ::testing::AssertionResult SameOutputs(const Outputs& a, const Outputs& b) {
  ::testing::AssertionResult reals = fixtures::SameBits(a.reals, b.reals);
  if (!reals) return reals << " (Reals)";
  ::testing::AssertionResult ints = fixtures::SameBits(a.ints, b.ints);
  if (!ints) return ints << " (Integers)";
  return ::testing::AssertionSuccess();
}

struct Case {
  std::string name;
  bool reference;  // cheap enough to run the literal reference too
  std::function<Outputs(const Routines&)> run;
};

// x on a grid of 200 cells (ties, and windows of every size), y clean; with
// `wild`, a NaN and a huge value that send every estimate to the path that
// visits the whole sample.
inline fixtures::Sample sample(int n, std::uint64_t seed, bool wild = false) {
  fixtures::Rng rng(seed);
  fixtures::Sample s;
  for (int i = 0; i < n; ++i) {
    s.x.push_back(std::floor(rng.uniform() * 200.0) / 200.0);
    s.y.push_back(std::sin(6.0 * s.x.back()) + rng.uniform() - 0.5);
  }
  if (wild) {
    s.y[static_cast<std::size_t>(n / 3)] = kNaN;
    s.x[static_cast<std::size_t>(n / 2)] = 1e300;
  }
  return s;
}

inline Outputs criterion(const Routines& r, const fixtures::Sample& s, int kern,
                         const std::vector<double>& h) {
  const int n = static_cast<int>(s.x.size()), nh = static_cast<int>(h.size());
  Outputs out{std::vector<double>(h.size()), {}};
  r.cvfct(s.x.data(), s.y.data(), &n, h.data(), &kern, &nh, out.reals.data());
  return out;
}

inline Outputs fits(const Routines& r, const fixtures::Sample& s, int n0, int kern, double h) {
  const int n = static_cast<int>(s.x.size());
  std::vector<double> x0;
  fixtures::Rng rng(77);
  for (int i = 0; i < n0; ++i) x0.push_back(rng.uniform() * 1.4 - 0.2);  // some outside the data
  x0[0] = kNaN;
  x0[1] = 1e300;
  x0[2] = s.x[5];
  Outputs out{std::vector<double>(x0.size()), std::vector<int>(x0.size())};
  r.llr(x0.data(), s.x.data(), s.y.data(), &n0, &n, &h, &kern, out.ints.data(), out.reals.data());
  return out;
}

// The grid bracket, then Brent from it: every trial of either a criterion
// call of its own.
inline Outputs searches(const Routines& r, const fixtures::Sample& s, int kern, int ngrid) {
  const int n = static_cast<int>(s.x.size()), maxit = 40;
  const double hmin = 0.01, hmax = 0.2, tol = 1e-4;
  Outputs out{std::vector<double>(8), std::vector<int>(2)};
  double* h3 = out.reals.data();
  double* cv3 = h3 + 3;
  r.gridcv(s.x.data(), s.y.data(), &n, &kern, &hmin, &hmax, &ngrid, &out.ints[0], h3, cv3);
  r.brentcv(s.x.data(), s.y.data(), &n, &kern, &tol, &maxit, h3, cv3, &out.ints[1], h3 + 6,
            h3 + 7);
  return out;
}

// n0 query rows and n reference rows in k dimensions: an integer grid
// (ties, chains of ties, duplicates) with a NaN coordinate, or clean values.
inline Outputs matches(const Routines& r, int n0, int n, int k, int m, double tol, bool grid) {
  fixtures::Rng rng(static_cast<std::uint64_t>(n0 * 31 + n * 7 + k));
  auto coord = [&] { return grid ? static_cast<double>(rng.between(-6, 6)) : rng.uniform(); };
  std::vector<double> X0, X, Y;
  for (long long c = 0; c < static_cast<long long>(n0) * k; ++c) X0.push_back(coord());
  for (long long c = 0; c < static_cast<long long>(n) * k; ++c) X.push_back(coord());
  for (int i = 0; i < n; ++i) Y.push_back(rng.uniform());
  if (grid) X[static_cast<std::size_t>(n / 2)] = kNaN;
  Outputs out;
  std::vector<double> kw(static_cast<std::size_t>(n)), yhat(static_cast<std::size_t>(n0));
  std::vector<int> cnt(static_cast<std::size_t>(n0)),
      idx(static_cast<std::size_t>(n0) * static_cast<std::size_t>(n));
  r.findnn(X0.data(), X.data(), Y.data(), &tol, &n0, &n, &k, &m, kw.data(), cnt.data(),
           idx.data(), yhat.data());
  out.reals = kw;
  out.reals.insert(out.reals.end(), yhat.begin(), yhat.end());
  out.ints = cnt;
  out.ints.insert(out.ints.end(), idx.begin(), idx.end());
  return out;
}

inline std::vector<Case> cases() {
  const fixtures::Sample big = sample(1000, 11), mid = sample(600, 12), small = sample(300, 13),
                         wild = sample(1000, 14, true);
  const double inf = kInf;
  return {
      {"criterion Epanechnikov, every kind of bandwidth", false,
       [=](const Routines& r) {
         return criterion(r, big, 2, {0.003, 0.05, 0.15, 1e4, -0.1, kNaN, 0.0, inf});
       }},
      {"criterion Gaussian", false,
       [=](const Routines& r) { return criterion(r, big, 1, {0.004, 0.012, -0.02}); }},
      {"criterion, the whole sample for each estimate", false,
       [=](const Routines& r) { return criterion(r, wild, 2, {0.1, 0.3}); }},
      {"criterion Gaussian, windows whose rings are summed by series, against the reference",
       true, [](const Routines& r) { return criterion(r, sample(1200, 16), 1, {0.09, 0.15}); }},
      {"criterion against the reference, both kernels", true,
       [=](const Routines& r) {
         Outputs a = criterion(r, small, 2, {0.02, 0.2, 2.0});
         const Outputs b = criterion(r, small, 1, {0.01, 0.1});
         a.reals.insert(a.reals.end(), b.reals.begin(), b.reals.end());
         return a;
       }},
      {"fits, both kernels, points outside and not finite", false,
       [=](const Routines& r) {
         Outputs a = fits(r, mid, 2000, 2, 0.05);
         const Outputs b = fits(r, mid, 2000, 1, 0.02);
         a.reals.insert(a.reals.end(), b.reals.begin(), b.reals.end());
         a.ints.insert(a.ints.end(), b.ints.begin(), b.ints.end());
         return a;
       }},
      {"fits, Gaussian, windows whose rings are summed by series, against the reference", true,
       [](const Routines& r) { return fits(r, sample(1200, 17), 1500, 1, 0.1); }},
      {"fits against the reference", true,
       [=](const Routines& r) { return fits(r, small, 1800, 2, 0.1); }},
      {"grid bracket and Brent, Epanechnikov", false,
       [=](const Routines& r) { return searches(r, mid, 2, 6); }},
      {"grid bracket and Brent, Gaussian, small sample", true,
       [=](const Routines& r) { return searches(r, sample(150, 15), 1, 12); }},
      {"matches on a grid with chains of ties", true,
       [](const Routines& r) { return matches(r, 400, 400, 2, 3, 0.5, true); }},
      {"matches of clean points", true,
       [](const Routines& r) { return matches(r, 500, 300, 3, 1, 0.0, false); }},
      {"less work than one worker's share", true,
       [](const Routines& r) { return matches(r, 3, 4, 2, 2, 0.0, true); }},
  };
}

}  // namespace threaded

#endif  // VASTREL_TEST_THREADED_CASES_H
