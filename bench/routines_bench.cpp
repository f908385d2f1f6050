// Speed of the exported routines against the literal reference, measured in
// the same process on the same data.
//
//   criterion   cvfct_ vs ref::cvfct, n = 2000, y = sin(2 pi x) + N(0, 0.3^2),
//               Epanechnikov at h = 0.05, 0.1, 0.2 and Gaussian at h = 0.05
//   matching    findnn_ vs ref::findnn, n0 = n = 2000, k = 3, m = 4, tol = 1e-3
//   distances   the squared distances of one query point to n = 2000 points
//               (k = 3) on each vector path the processor has, against the
//               scalar path
//   growth      cvfct_ alone, Epanechnikov, n = 1000 ... 16000, at h = 0.05 and
//               at h = 100/n (a window of about 200), with
//               the time per n^2 and per n * (mean window size)
//   scratch     peak scratch bytes held by cvfct_ at n = 16000
//   kernels     cvfct_ alone at n = 16000, Gaussian against Epanechnikov, each
//               at its own cross-validation optimum
//   threads     cvfct_ at n = 16000, h = 0.05, both kernels, and findnn_ at
//               n0 = n = 8000 (k = 3, m = 4), with 4 and 8 threads against one
//               (VASTREL_NUM_THREADS), after the machine's processor count
//               and model
//
// The reference is slow (most of a second per bandwidth at n = 2000), so it runs
// one iteration; its results are compared bit for bit with the library's once,
// and the run stops with a message if they differ.  After the benchmarks a
// table gives every ratio next to its target.  The targets are reported, never
// enforced: the exit status only tells whether the results agreed.
//
// Usage: routines_bench [Google Benchmark flags, e.g. --benchmark_filter=cvfct]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "alloc_counter.h"
#include "fixtures.h"
#include "matching.h"
#include "reference.h"
#include "threads_variable.h"
#include "vastrel.h"

namespace {

constexpr double kTwoPi = 0x1.921fb54442d18p+2;  // nearest to 2*pi
constexpr double kNoiseSd = 0.3;
constexpr std::uint64_t kSeed = 20240611;
constexpr int kEpan = 2;
constexpr int kGauss = 1;

// ---- Data ----

struct Regression {
  std::vector<double> x, y;
};

// x ~ U(0,1), y = sin(2 pi x) + N(0, 0.3^2), from the platform-independent
// generator of the cross-checks (normals by Box-Muller).
Regression make_regression(int n, std::uint64_t seed) {
  fixtures::Rng rng(seed);
  Regression d;
  d.x.resize(static_cast<std::size_t>(n));
  d.y.resize(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const double u1 = 1.0 - rng.uniform();  // (0, 1]: log stays finite
    const double u2 = rng.uniform();
    const double z = std::sqrt(-2.0 * std::log(u1)) * std::cos(kTwoPi * u2);
    d.x[static_cast<std::size_t>(i)] = rng.uniform();
    d.y[static_cast<std::size_t>(i)] =
        std::sin(kTwoPi * d.x[static_cast<std::size_t>(i)]) + kNoiseSd * z;
  }
  return d;
}

const Regression& regression_data(int n) {
  static std::map<int, Regression> cache;  // built once per size, outside the timings
  auto it = cache.find(n);
  if (it == cache.end()) it = cache.emplace(n, make_regression(n, kSeed)).first;
  return it->second;
}

// Mean number of other observations within h of an observation (the members
// of its leave-one-out Epanechnikov window).
double mean_window(const std::vector<double>& x, double h) {
  std::vector<double> s(x);
  std::sort(s.begin(), s.end());
  double total = 0.0;
  for (double v : s) {
    const auto lo = std::lower_bound(s.begin(), s.end(), v - h);
    const auto hi = std::upper_bound(s.begin(), s.end(), v + h);
    total += static_cast<double>(hi - lo - 1);
  }
  return total / static_cast<double>(s.size());
}

struct Matching {
  int n0, n, k, m;
  double tol;
  std::vector<double> X0, X, Y;
};

const Matching& matching_data(int n = 2000) {
  static std::map<int, Matching> cache;  // built once per size, outside the timings
  auto it = cache.find(n);
  if (it != cache.end()) return it->second;
  const Matching d = [n] {
    Matching r{n, n, 3, 4, 1e-3, {}, {}, {}};
    fixtures::Rng rng(kSeed + 1);
    r.X0.resize(static_cast<std::size_t>(r.n0 * r.k));
    r.X.resize(static_cast<std::size_t>(r.n * r.k));
    r.Y.resize(static_cast<std::size_t>(r.n));
    for (double& v : r.X0) v = rng.uniform();
    for (double& v : r.X) v = rng.uniform();
    for (double& v : r.Y) v = rng.uniform();
    return r;
  }();
  return cache.emplace(n, d).first->second;
}

struct MatchOut {
  std::vector<double> kw, yhat;
  std::vector<int> cnt, idx;
  explicit MatchOut(const Matching& d)
      : kw(static_cast<std::size_t>(d.n)), yhat(static_cast<std::size_t>(d.n0)),
        cnt(static_cast<std::size_t>(d.n0)),
        idx(static_cast<std::size_t>(d.n0) * static_cast<std::size_t>(d.n)) {}
};

// ---- Bitwise agreement ----

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::isnan(a[i]) && std::isnan(b[i])) continue;
    std::uint64_t ua, ub;
    std::memcpy(&ua, &a[i], sizeof ua);
    std::memcpy(&ub, &b[i], sizeof ub);
    if (ua != ub) return false;
  }
  return true;
}

[[noreturn]] void disagree(const std::string& what) {
  std::fflush(stdout);
  std::fprintf(stderr, "\nABORT: %s: the library and the reference give different bits\n",
               what.c_str());
  std::exit(2);
}

// ---- Benchmarks ----

std::string criterion_name(int kern, double h, bool reference) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "cvfct/%s/h=%g/%s", kern == kGauss ? "gauss" : "epan", h,
                reference ? "ref" : "fast");
  return buf;
}

void bm_cvfct(benchmark::State& state, int n, int kern, double h) {
  const Regression& d = regression_data(n);
  const int nh = 1;
  double cv = 0.0;
  scratch_reset_peak();
  for (auto _ : state) {
    cvfct_(d.x.data(), d.y.data(), &n, &h, &kern, &nh, &cv);
    benchmark::DoNotOptimize(cv);
  }
  state.counters["scratch_B"] = static_cast<double>(scratch_peak_bytes());
}

void bm_cvfct_ref(benchmark::State& state, int n, int kern, double h) {
  const Regression& d = regression_data(n);
  const int nh = 1;
  double cv = 0.0;
  for (auto _ : state) {
    ref::cvfct(d.x.data(), d.y.data(), &n, &h, &kern, &nh, &cv);
    benchmark::DoNotOptimize(cv);
  }
  double fast = 0.0;
  cvfct_(d.x.data(), d.y.data(), &n, &h, &kern, &nh, &fast);
  if (!same_bits({cv}, {fast})) disagree(criterion_name(kern, h, true));
}

template <bool Reference>
void bm_findnn(benchmark::State& state) {
  const Matching& d = matching_data();
  MatchOut out(d);
  for (auto _ : state) {
    (Reference ? ref::findnn : findnn_)(d.X0.data(), d.X.data(), d.Y.data(), &d.tol, &d.n0,
                                        &d.n, &d.k, &d.m, out.kw.data(), out.cnt.data(),
                                        out.idx.data(), out.yhat.data());
    benchmark::DoNotOptimize(out.yhat.data());
  }
  if (Reference) {
    MatchOut fast(d);
    findnn_(d.X0.data(), d.X.data(), d.Y.data(), &d.tol, &d.n0, &d.n, &d.k, &d.m,
            fast.kw.data(), fast.cnt.data(), fast.idx.data(), fast.yhat.data());
    if (!same_bits(out.kw, fast.kw) || !same_bits(out.yhat, fast.yhat) ||
        out.cnt != fast.cnt || out.idx != fast.idx)
      disagree("findnn");
  }
}

// The routines run on `threads` threads through the variable they read
// (fixtures::ThreadsVariable); the results are compared with one thread's
// once.

// The machine's processor time so far, from /proc/stat: what this system ran
// (user and system) and what the hypervisor took from it (steal), in ticks.
// On a virtual machine whose host is busy, threads that the system runs can
// still wait for a processor of the host: the steal share tells how far the
// ratios below measure the host rather than the code.
struct CpuTicks {
  double run = 0.0, steal = 0.0;
};
CpuTicks cpu_ticks() {
  CpuTicks t;
  std::FILE* f = std::fopen("/proc/stat", "r");
  if (!f) return t;
  double v[8] = {0, 0, 0, 0, 0, 0, 0, 0};  // user nice system idle iowait irq softirq steal
  if (std::fscanf(f, "cpu %lf %lf %lf %lf %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3], &v[4],
                  &v[5], &v[6], &v[7]) == 8) {
    t.run = v[0] + v[1] + v[2] + v[5] + v[6];
    t.steal = v[7];
  }
  std::fclose(f);
  return t;
}

// Adds the steal share of the timed loop to the state's counters.
class StealShare {
 public:
  explicit StealShare(benchmark::State& state) : state_(state), start_(cpu_ticks()) {}
  ~StealShare() {
    const CpuTicks end = cpu_ticks();
    const double run = end.run - start_.run, steal = end.steal - start_.steal;
    state_.counters["steal"] = run + steal > 0 ? steal / (run + steal) : 0.0;
  }

 private:
  benchmark::State& state_;
  CpuTicks start_;
};

std::string threads_name(const std::string& what, int threads) {
  return "threads/" + what + "/t=" + std::to_string(threads);
}
constexpr int kThreadsN = 16000, kThreadsMatchN = 8000;
constexpr double kThreadsH = 0.05;
const int kThreadCounts[] = {1, 4, 8};

void bm_cvfct_threads(benchmark::State& state, int kern, int threads) {
  const Regression& d = regression_data(kThreadsN);
  const int n = kThreadsN, nh = 1;
  const double h = kThreadsH;
  double cv = 0.0, serial = 0.0;
  cvfct_(d.x.data(), d.y.data(), &n, &h, &kern, &nh, &serial);
  const fixtures::ThreadsVariable count(std::to_string(threads).c_str());
  {
    const StealShare steal(state);
    for (auto _ : state) {
      cvfct_(d.x.data(), d.y.data(), &n, &h, &kern, &nh, &cv);
      benchmark::DoNotOptimize(cv);
    }
  }
  if (!same_bits({cv}, {serial})) disagree(threads_name("cvfct", threads) + " against one thread");
}

void bm_findnn_threads(benchmark::State& state, int threads) {
  const Matching& d = matching_data(kThreadsMatchN);
  MatchOut out(d), serial(d);
  auto call = [&d](MatchOut& o) {
    findnn_(d.X0.data(), d.X.data(), d.Y.data(), &d.tol, &d.n0, &d.n, &d.k, &d.m, o.kw.data(),
            o.cnt.data(), o.idx.data(), o.yhat.data());
  };
  call(serial);
  const fixtures::ThreadsVariable count(std::to_string(threads).c_str());
  {
    const StealShare steal(state);
    for (auto _ : state) {
      call(out);
      benchmark::DoNotOptimize(out.yhat.data());
    }
  }
  if (!same_bits(out.kw, serial.kw) || !same_bits(out.yhat, serial.yhat) ||
      out.cnt != serial.cnt || out.idx != serial.idx)
    disagree(threads_name("findnn", threads) + " against one thread");
}

// The processor as the kernel names it, for the report.
std::string cpu_model() {
  std::FILE* f = std::fopen("/proc/cpuinfo", "r");
  if (!f) return "unknown";
  char line[256];
  std::string model = "unknown";
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "model name", 10) != 0) continue;
    const char* colon = std::strchr(line, ':');
    if (colon) model = std::string(colon + 2, std::strcspn(colon + 2, "\n"));
    break;
  }
  std::fclose(f);
  return model;
}

// The distances from query point 0 to every reference point, on one path.
void bm_distances(benchmark::State& state, vastrel::SimdPath path) {
  const Matching& d = matching_data();
  std::vector<double> d2(static_cast<std::size_t>(d.n));
  for (auto _ : state) {
    vastrel::sq_distances_on(path, d.X0.data(), d.n0, d.X.data(), d.n, d.k, d2.data());
    benchmark::DoNotOptimize(d2.data());
  }
}

// ---- Collecting the times for the summary ----

class Collector : public benchmark::ConsoleReporter {
 public:
  Collector() : ConsoleReporter(OO_Tabular) {}  // no colour codes: the output is often logged
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
      // The registered name, without the "/iterations:1" that Iterations() adds.
      const std::string& name = r.run_name.function_name;
      Entry& e = seconds_[name];
      e.total += r.real_accumulated_time / static_cast<double>(r.iterations);
      e.count += 1;
      auto c = r.counters.find("scratch_B");
      if (c != r.counters.end()) scratch_[name] = c->second.value;
      auto st = r.counters.find("steal");
      if (st != r.counters.end()) steal_[name] = std::max(steal_[name], st->second.value);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Mean real seconds per iteration over the repetitions; NaN when not run.
  double seconds(const std::string& name) const {
    auto it = seconds_.find(name);
    return it == seconds_.end() ? NAN : it->second.total / it->second.count;
  }
  double scratch(const std::string& name) const {
    auto it = scratch_.find(name);
    return it == scratch_.end() ? NAN : it->second;
  }
  // The largest steal share of its runs; NaN when not run.
  double steal(const std::string& name) const {
    auto it = steal_.find(name);
    return it == steal_.end() ? NAN : it->second;
  }

 private:
  struct Entry {
    double total = 0.0;
    int count = 0;
  };
  std::map<std::string, Entry> seconds_;
  std::map<std::string, double> scratch_;
  std::map<std::string, double> steal_;
};

struct RatioCase {
  std::string label, fast, reference;
  double target;
};

void print_ratio(const Collector& c, const RatioCase& rc) {
  const double tf = c.seconds(rc.fast), tr = c.seconds(rc.reference);
  if (std::isnan(tf) || std::isnan(tr)) {
    std::printf("  %-34s %12s %12s %9s %8.1fx  (not run)\n", rc.label.c_str(), "-", "-", "-",
                rc.target);
    return;
  }
  const double ratio = tr / tf;
  std::printf("  %-34s %10.3f ms %10.1f ms %8.1fx %8.1fx  %s\n", rc.label.c_str(), tf * 1e3,
              tr * 1e3, ratio, rc.target, ratio >= rc.target ? "meets" : "below");
}

const int kGrowthSizes[] = {1000, 2000, 4000, 8000, 16000};
constexpr double kGrowthH = 0.05;
constexpr int kScratchN = 16000;
// At a fixed h the window grows with n, so n * window is itself ~ n^2 / 10;
// the second series shrinks h as 1/n to hold the window near 200 and so
// separates the cost per window member from any cost per observation.
constexpr double kFixedWindowNH = 100.0;  // h = 100 / n: about 200 members

// The minimisers of the criterion on a geometric grid of 41 bandwidths
// (0.005 to 0.08 and 0.02 to 0.3) at n = 16000, found once.
constexpr int kKernelsN = 16000;
constexpr double kGaussOptH = 0.020, kEpanOptH = 0.045;
constexpr double kKernelsTarget = 6.0;  // Gaussian time / Epanechnikov time, at most: the Gaussian forms about 4.4 times the terms

std::string kernels_name(int kern) {
  return std::string("cvfct/") + (kern == kGauss ? "gauss" : "epan") + "/optimal h/n=16000";
}

std::string growth_name(int n) { return "cvfct/epan/h=0.05/growth/n=" + std::to_string(n); }
std::string fixed_window_name(int n) {
  return "cvfct/epan/h=100/n/growth/n=" + std::to_string(n);
}

void print_growth(const Collector& c, const char* title, std::string (*name)(int),
                  double (*bandwidth)(int)) {
  std::printf("\n== %s (library only) ==\n", title);
  std::printf("  %7s %10s %12s %11s %14s %16s\n", "n", "h", "time", "window", "ns / n^2",
              "ns / (n*window)");
  for (int size : kGrowthSizes) {
    const double h = bandwidth(size);
    const double t = c.seconds(name(size));
    const double w = mean_window(regression_data(size).x, h);
    if (std::isnan(t)) {
      std::printf("  %7d %10.6f %12s %11.1f  (not run)\n", size, h, "-", w);
      continue;
    }
    const double nn = static_cast<double>(size);
    std::printf("  %7d %10.6f %9.3f ms %11.1f %14.4f %16.3f\n", size, h, t * 1e3, w,
                t * 1e9 / (nn * nn), t * 1e9 / (nn * w));
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  const int n = 2000;
  struct Crit {
    int kern;
    double h, target;
  };
  const Crit crits[] = {
      {kEpan, 0.05, 150}, {kEpan, 0.1, 80}, {kEpan, 0.2, 40}, {kGauss, 0.05, 12}};
  std::vector<RatioCase> ratios;
  for (const Crit& c : crits) {
    benchmark::RegisterBenchmark(criterion_name(c.kern, c.h, false).c_str(), bm_cvfct, n,
                                 c.kern, c.h)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(criterion_name(c.kern, c.h, true).c_str(), bm_cvfct_ref, n,
                                 c.kern, c.h)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    char label[64];
    std::snprintf(label, sizeof label, "cvfct %s h=%g (n=%d)",
                  c.kern == kGauss ? "Gaussian" : "Epanechnikov", c.h, n);
    ratios.push_back({label, criterion_name(c.kern, c.h, false),
                      criterion_name(c.kern, c.h, true), c.target});
  }
  benchmark::RegisterBenchmark("findnn/fast", bm_findnn<false>)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("findnn/ref", bm_findnn<true>)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  ratios.push_back({"findnn n0=n=2000 k=3 m=4", "findnn/fast", "findnn/ref", 10});
  using vastrel::SimdPath;
  const std::pair<SimdPath, const char*> paths[] = {{SimdPath::kScalar, "scalar"},
                                                        {SimdPath::kSse2, "sse2"},
                                                        {SimdPath::kAvx2, "avx2"},
                                                        {SimdPath::kAvx512, "avx512"}};
  for (const auto& p : paths) {
    if (!vastrel::simd_path_runs(p.first)) continue;
    const std::string name = std::string("distances/") + p.second;
    benchmark::RegisterBenchmark(name.c_str(), bm_distances, p.first)
        ->Unit(benchmark::kMicrosecond);
    if (p.first != SimdPath::kScalar)
      ratios.push_back({"distances n=2000 k=3, " + std::string(p.second) + " / scalar", name,
                        "distances/scalar", 1});
  }
  for (int size : kGrowthSizes)
    benchmark::RegisterBenchmark(growth_name(size).c_str(), bm_cvfct, size, kEpan, kGrowthH)
        ->Unit(benchmark::kMillisecond);
  for (int kern : {kGauss, kEpan})
    benchmark::RegisterBenchmark(kernels_name(kern).c_str(), bm_cvfct, kKernelsN, kern,
                                 kern == kGauss ? kGaussOptH : kEpanOptH)
        ->Unit(benchmark::kMillisecond);
  for (int size : kGrowthSizes)
    benchmark::RegisterBenchmark(fixed_window_name(size).c_str(), bm_cvfct, size, kEpan,
                                 kFixedWindowNH / size)
        ->Unit(benchmark::kMillisecond);

  std::vector<RatioCase> thread_ratios;
  const std::pair<std::string, int> threaded[] = {
      {"cvfct/epan/h=0.05/n=16000", kEpan}, {"cvfct/gauss/h=0.05/n=16000", kGauss},
      {"findnn/n0=n=8000", 0}};
  for (const auto& t : threaded) {
    for (int threads : kThreadCounts) {
      const std::string name = threads_name(t.first, threads);
      auto* b = t.second == 0
                    ? benchmark::RegisterBenchmark(name.c_str(), bm_findnn_threads, threads)
                    : benchmark::RegisterBenchmark(name.c_str(), bm_cvfct_threads, t.second,
                                                   threads);
      b->Unit(benchmark::kMillisecond)->UseRealTime();
      if (threads == 1) continue;
      const double target = threads == 4 ? 3.5 : t.second == 0 ? 6.0 : 6.5;
      thread_ratios.push_back({t.first + ", " + std::to_string(threads) + " threads", name,
                               threads_name(t.first, 1), target});
    }
  }

  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  std::printf("\n== Library against the literal reference (real time per call) ==\n");
  std::printf("  %-34s %13s %13s %9s %9s\n", "case", "library", "reference", "ratio", "target");
  for (const RatioCase& rc : ratios) print_ratio(collector, rc);

  print_growth(collector, "Growth of cvfct, Epanechnikov, fixed h = 0.05", growth_name,
               [](int) { return kGrowthH; });
  print_growth(collector, "Growth of cvfct, Epanechnikov, fixed window (h = 100/n)",
               fixed_window_name, [](int size) { return kFixedWindowNH / size; });

  const double tg = collector.seconds(kernels_name(kGauss)),
               te = collector.seconds(kernels_name(kEpan));
  std::printf("\n== Gaussian against Epanechnikov, each at its optimal h (n=%d) ==\n", kKernelsN);
  if (std::isnan(tg) || std::isnan(te))
    std::printf("  (not run)\n");
  else
    std::printf("  Gaussian h=%g %.1f ms, Epanechnikov h=%g %.1f ms: %.2fx (target <= %.0fx, %s)\n",
                kGaussOptH, tg * 1e3, kEpanOptH, te * 1e3, tg / te, kKernelsTarget,
                tg / te <= kKernelsTarget ? "meets" : "above");

  std::printf("\n== Threads against one thread (real time per call; %u logical processors, %s) ==\n",
              std::thread::hardware_concurrency(), cpu_model().c_str());
  std::printf("  %-34s %13s %13s %9s %9s\n", "case", "threads", "one thread", "ratio", "target");
  for (const RatioCase& rc : thread_ratios) print_ratio(collector, rc);
  std::printf("  processor time the hypervisor took (steal), largest share of a run:");
  for (const auto& t : threaded)
    for (int threads : kThreadCounts) {
      const double share = collector.steal(threads_name(t.first, threads));
      if (!std::isnan(share)) std::printf(" %s t=%d %.0f%%;", t.first.c_str(), threads, 100 * share);
    }
  std::printf("\n");

  const double peak = collector.scratch(growth_name(kScratchN));
  std::printf("\n== Peak scratch of cvfct at n=%d ==\n", kScratchN);
  if (std::isnan(peak))
    std::printf("  (not run)\n");
  else
    std::printf("  %.0f bytes, %.2f bytes per observation\n", peak,
                peak / static_cast<double>(kScratchN));
  return 0;
}
