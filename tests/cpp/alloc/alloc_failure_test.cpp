// Every routine with scratch, with its k-th scratch request refused, for
// every k the call reaches: no crash, nothing written outside the outputs
// (guards), no leak (under the sanitizer build), and either the exact result
// (where a scratch-free path gives the same bits) or NaN in every Real result
// that could not be computed.
#include <cstdlib>
#include <functional>
#include <vector>

#include "fixtures.h"
#include "threaded_cases.h"
#include "reference.h"
#include "vastrel.h"

namespace {

int g_requests = 0;
int g_fail_at = 0;  // 1-based request to refuse; 0 refuses none

// Calls run() with the k-th request refused, k = 1, 2, ..., until a call
// makes fewer than k requests (so the last call saw no failure); check(k)
// inspects each outcome.
void for_each_failure(const std::function<void()>& run, const std::function<void(int)>& check) {
  for (int k = 1;; ++k) {
    g_requests = 0;
    g_fail_at = k;
    run();
    g_fail_at = 0;
    const int made = g_requests;
    SCOPED_TRACE(::testing::Message() << "request " << k << " refused");
    check(k);
    if (made < k) break;
  }
}

using fixtures::Guarded;
using fixtures::WroteExactly;

struct Data {
  std::vector<double> x, y;
  explicit Data(int n, std::uint64_t seed) : x(static_cast<std::size_t>(n)), y(x.size()) {
    fixtures::Rng rng(seed);
    for (std::size_t i = 0; i < x.size(); ++i) {
      x[i] = std::floor(rng.uniform() * 40.0) / 40.0;  // ties on a grid
      y[i] = std::sin(6.0 * x[i]) + rng.uniform();
    }
  }
  int n() const { return static_cast<int>(x.size()); }
};

}  // namespace

extern "C" void* vastrel_alloc_hook(std::size_t bytes) {
  ++g_requests;
  return g_requests == g_fail_at ? nullptr : std::malloc(bytes);
}

extern "C" void vastrel_free_hook(void* p) { std::free(p); }

namespace {
int g_threads = 0;          // threads the routines were about to start
int g_refuse_thread_at = 0;  // 1-based thread to refuse; 0 refuses none
}  // namespace

extern "C" bool vastrel_thread_hook() { return ++g_threads != g_refuse_thread_at; }

namespace {

// The estimates fall back to visiting every observation: the same bits.
TEST(AllocFailure, EstimatesAndCriterionStayExact) {
  const Data d(60, 7);
  const int n = d.n(), n0 = 9, nh = 3;
  const std::vector<double> x0 = {-1, 0, 0.1, 0.25, 0.5, 0.75, 0.9, 1, 2};
  const std::vector<double> hvec = {0.05, 0.2, 1e4};
  for (int kern : {1, 2}) {
    const double h = 0.15;
    std::vector<int> flag_ref(n0);
    std::vector<double> fit_ref(n0), cv_ref(nh);
    ref::llr(x0.data(), d.x.data(), d.y.data(), &n0, &n, &h, &kern, flag_ref.data(),
             fit_ref.data());
    ref::cvfct(d.x.data(), d.y.data(), &n, hvec.data(), &kern, &nh, cv_ref.data());

    Guarded<int> flag(0);
    Guarded<double> fit(0), cv(0);
    for_each_failure(
        [&] {
          flag = Guarded<int>(n0);
          fit = Guarded<double>(n0);
          cv = Guarded<double>(nh);
          llr_(x0.data(), d.x.data(), d.y.data(), &n0, &n, &h, &kern, flag.data(), fit.data());
          cvfct_(d.x.data(), d.y.data(), &n, hvec.data(), &kern, &nh, cv.data());
        },
        [&](int) {
          for (std::size_t i = 0; i < x0.size(); ++i) {
            EXPECT_EQ(flag[i], flag_ref[i]);
            EXPECT_BITS(fit[i], fit_ref[i]);
          }
          for (std::size_t j = 0; j < hvec.size(); ++j) EXPECT_BITS(cv[j], cv_ref[j]);
          EXPECT_TRUE(WroteExactly(flag, x0.size()));
          EXPECT_TRUE(WroteExactly(fit, x0.size()));
          EXPECT_TRUE(WroteExactly(cv, hvec.size()));
        });
  }
}

// Without its grid the search has no bracket: flag 1 and NaN.  A refusal
// inside the criterion changes nothing.  Brent needs no scratch of its own.
TEST(AllocFailure, GridSearchReportsNaNBracketAndBrentStaysExact) {
  const Data d(40, 11);
  const int n = d.n(), kern = 2, ngrid = 7, maxit = 30;
  const double hmin = 0.05, hmax = 0.6, tol = 1e-4;
  int flag_ref;
  double h3_ref[3], cv3_ref[3];
  ref::gridcv(d.x.data(), d.y.data(), &n, &kern, &hmin, &hmax, &ngrid, &flag_ref, h3_ref, cv3_ref);
  int bflag_ref;
  double hopt_ref, cvopt_ref;
  ref::brentcv(d.x.data(), d.y.data(), &n, &kern, &tol, &maxit, h3_ref, cv3_ref, &bflag_ref,
               &hopt_ref, &cvopt_ref);

  Guarded<int> flag(1);
  Guarded<double> h3(3), cv3(3);
  for_each_failure(
      [&] {
        flag = Guarded<int>(1);
        h3 = Guarded<double>(3);
        cv3 = Guarded<double>(3);
        gridcv_(d.x.data(), d.y.data(), &n, &kern, &hmin, &hmax, &ngrid, flag.data(), h3.data(),
                cv3.data());
      },
      [&](int k) {
        if (k == 1) {  // the grid itself
          EXPECT_EQ(flag[0], 1);
          for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_TRUE(std::isnan(h3[i]));
            EXPECT_TRUE(std::isnan(cv3[i]));
          }
        } else {
          EXPECT_EQ(flag[0], flag_ref);
          for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_BITS(h3[i], h3_ref[i]);
            EXPECT_BITS(cv3[i], cv3_ref[i]);
          }
        }
        EXPECT_TRUE(WroteExactly(flag, 1));
        EXPECT_TRUE(WroteExactly(h3, 3));
        EXPECT_TRUE(WroteExactly(cv3, 3));
      });

  Guarded<int> bflag(1);
  Guarded<double> opt(2);
  for_each_failure(
      [&] {
        bflag = Guarded<int>(1);
        opt = Guarded<double>(2);
        brentcv_(d.x.data(), d.y.data(), &n, &kern, &tol, &maxit, h3_ref, cv3_ref, bflag.data(),
                 &opt[0], &opt[1]);
      },
      [&](int) {
        EXPECT_EQ(bflag[0], bflag_ref);
        EXPECT_BITS(opt[0], hopt_ref);
        EXPECT_BITS(opt[1], cvopt_ref);
        EXPECT_TRUE(WroteExactly(opt, 2));
      });
}

// Without the distances no match is found: cnt 0, zero indices, and NaN in
// every mean and weight.
TEST(AllocFailure, MatchingReportsNoMatchAndNaN) {
  const int n0 = 4, n = 12, k = 2, m = 2;
  const double tol = 0.5;
  fixtures::Rng rng(3);
  std::vector<double> X0(n0 * k), X(n * k), Y(n);
  for (auto* v : {&X0, &X, &Y})
    for (double& c : *v) c = rng.between(0, 5);
  std::vector<double> kw_ref(n), yhat_ref(n0);
  std::vector<int> cnt_ref(n0), idx_ref(n0 * n);
  ref::findnn(X0.data(), X.data(), Y.data(), &tol, &n0, &n, &k, &m, kw_ref.data(), cnt_ref.data(),
              idx_ref.data(), yhat_ref.data());

  Guarded<double> kw(n), yhat(n0);
  Guarded<int> cnt(n0), idx(n0 * n), one_cnt(1), one_idx(n);
  for_each_failure(
      [&] {
        kw = Guarded<double>(n);
        yhat = Guarded<double>(n0);
        cnt = Guarded<int>(n0);
        idx = Guarded<int>(n0 * n);
        findnn_(X0.data(), X.data(), Y.data(), &tol, &n0, &n, &k, &m, kw.data(), cnt.data(),
                idx.data(), yhat.data());
      },
      [&](int refused) {
        const bool failed = cnt[0] == 0;
        if (refused == 1) {
          EXPECT_TRUE(failed);
        }
        for (std::size_t i = 0; i < cnt_ref.size(); ++i) {
          EXPECT_EQ(cnt[i], failed ? 0 : cnt_ref[i]);
          EXPECT_BITS(yhat[i], failed ? kNaN : yhat_ref[i]);
        }
        for (std::size_t p = 0; p < kw_ref.size(); ++p) EXPECT_BITS(kw[p], failed ? kNaN : kw_ref[p]);
        for (std::size_t e = 0; e < idx_ref.size(); ++e) EXPECT_EQ(idx[e], failed ? 0 : idx_ref[e]);
        EXPECT_TRUE(WroteExactly(kw, kw_ref.size()));
        EXPECT_TRUE(WroteExactly(yhat, yhat_ref.size()));
        EXPECT_TRUE(WroteExactly(cnt, cnt_ref.size()));
        EXPECT_TRUE(WroteExactly(idx, idx_ref.size()));
      });

  for_each_failure(
      [&] {
        one_cnt = Guarded<int>(1);
        one_idx = Guarded<int>(n);
        findnni_(X0.data(), X.data(), &tol, &n, &k, &m, one_cnt.data(), one_idx.data());
      },
      [&](int) {
        EXPECT_TRUE(WroteExactly(one_cnt, 1));
        EXPECT_TRUE(WroteExactly(one_idx, kw_ref.size()));
        if (one_cnt[0] == 0) {
          for (std::size_t j = 0; j < kw_ref.size(); ++j) EXPECT_EQ(one_idx[j], 0);
        }
      });
}

// With 7 threads asked, each call is large enough to start 6 threads.  A
// thread that is refused, or a worker whose scratch is refused, means fewer
// workers and the same bits; only the matching without any worker's
// distances reports no match, as above.
TEST(ThreadFailure, FewerWorkersGiveTheSameBits) {
  using threaded::Outputs;
  const fixtures::Sample s = threaded::sample(300, 13);
  const std::vector<threaded::Case> calls = {
      {"criterion", false,
       [&](const Routines& r) { return threaded::criterion(r, s, 2, {0.02, 0.05, 0.1, 0.2, 0.5, 2.0}); }},
      {"fits", false, [&](const Routines& r) { return threaded::fits(r, s, 1800, 1, 0.05); }},
      {"matches", false,
       [](const Routines& r) { return threaded::matches(r, 400, 400, 2, 3, 0.5, true); }},
  };
  for (const threaded::Case& c : calls) {
    SCOPED_TRACE(c.name);
    const Outputs serial = c.run(kLibrary);
    const threaded::ThreadsVariable threads("7");
    g_threads = 0;
    EXPECT_TRUE(threaded::SameOutputs(c.run(kLibrary), serial));
    EXPECT_EQ(g_threads, 6);
    for (int refused = 1; refused <= 6; ++refused) {
      g_threads = 0;
      g_refuse_thread_at = refused;
      const Outputs out = c.run(kLibrary);
      g_refuse_thread_at = 0;
      EXPECT_TRUE(threaded::SameOutputs(out, serial)) << "thread " << refused << " refused";
    }
    Outputs out;
    for_each_failure([&] { out = c.run(kLibrary); },
                     [&](int refused) {
                       const bool no_match = c.name == "matches" && refused <= 2;
                       if (!no_match) {
                         EXPECT_TRUE(threaded::SameOutputs(out, serial));
                       }
                     });
  }
}

}  // namespace
