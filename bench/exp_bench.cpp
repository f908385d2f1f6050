// exp_rn against glibc's scalar exp in the same process, on the Gaussian
// kernel's arguments -(t*t)*0.5, t uniform on [0, 10]: throughput on every
// vector path this machine runs, the ratios, and the share of arguments
// that the rounding test sends to the accurate path.
//
//   exp_bench [Google Benchmark flags]
//   exp_bench --check=N    N random arguments over [-746, 0] and N over [-50, 0]
//                          against MPFR, on the scalar and the widest path (10^8: the full count)
//   exp_bench --search=N   the search of hard cases: N arguments through exp_rn;
//                          those it sends to the accurate stage are measured with MPFR, and
//                          the closest to a rounding boundary printed as rows of
//                          the hard-case table of tests/cpp/internal/exp_rn_test.cpp
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cpu.h"
#include "exp_rn.h"
#include "mpfr_ref.h"
#include "rng.h"

namespace {

using vastrel::SimdPath;

constexpr std::size_t kArgs = 1 << 14;  // 128 KiB in and as much out: inside L2, as a window is
const char* const kPathName[] = {"scalar", "sse2", "avx2", "avx512"};

std::vector<double> gaussian_arguments(std::size_t n, std::uint64_t seed) {
  fixtures::Rng rng(seed);
  std::vector<double> a(n);
  for (double& v : a) {
    const double t = rng.uniform() * 10.0;
    v = -((t * t) * 0.5);
  }
  return a;
}

const std::vector<double>& arguments() {
  static const std::vector<double> a = gaussian_arguments(kArgs, 21);
  return a;
}

void BM_GlibcExp(benchmark::State& state) {
  const auto& a = arguments();
  std::vector<double> e(a.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < a.size(); ++i) e[i] = std::exp(a[i]);
    benchmark::DoNotOptimize(e.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * a.size()));
}

// exp_rn_array on the path state.range(0) (skipped where the CPU lacks it);
// path 0 is the scalar exp_rn, one call per argument.
void BM_ExpRn(benchmark::State& state) {
  const auto p = static_cast<SimdPath>(state.range(0));
  if (!vastrel::force_simd_path(p)) {
    state.SkipWithError("path not run by this CPU");
    return;
  }
  const auto& a = arguments();
  std::vector<double> e(a.size());
  for (auto _ : state) {
    vastrel::exp_rn_array(a.data(), static_cast<std::ptrdiff_t>(a.size()), e.data());
    benchmark::DoNotOptimize(e.data());
  }
  vastrel::force_simd_path(vastrel::widest_simd_path());
  state.SetLabel(kPathName[state.range(0)]);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * a.size()));
}

BENCHMARK(BM_GlibcExp);
BENCHMARK(BM_ExpRn)->DenseRange(0, 3);

// The stage of exp_rn that decides a (the same on every path: the lanes run
// the scalar operations, and send the scalar path what they leave).
int stage_of(double a) {
  int stage;
  vastrel::exp_detail::exp_rn_staged(a, &stage);
  return stage;
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (!r.error_occurred && (r.run_type == Run::RT_Iteration || r.aggregate_name == "median"))
        times_[r.run_name.str()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    const auto glibc = times_.find("BM_GlibcExp");
    if (glibc == times_.end()) return;
    std::printf("\nGaussian arguments -(t*t)*0.5, t ~ U(0, 10), %zu a run: glibc exp %.2f ns\n",
                kArgs, glibc->second / kArgs);
    for (int p = 0; p < 4; ++p) {
      const auto it = times_.find("BM_ExpRn/" + std::to_string(p));
      if (it == times_.end()) continue;
      std::printf("  exp_rn %-7s %6.2f ns   glibc / exp_rn %5.2fx\n", kPathName[p],
                  it->second / kArgs, glibc->second / it->second);
    }
    const auto big = gaussian_arguments(std::size_t{1} << 24, 22);
    std::size_t count[4] = {0, 0, 0, 0};
    for (double v : big) ++count[stage_of(v)];
    const auto share = [&](int s) { return static_cast<double>(count[s]) / static_cast<double>(big.size()); };
    std::printf("  decided by the first stage %.4f, the second %.2g, the accurate one %.2g"
                " (%zu of %zu arguments)\n", share(1), share(2), share(3), count[3], big.size());
    for (int p = 1; p < 4; ++p) {  // the fused first stage of the wider paths refuses fewer
      if (!vastrel::force_simd_path(static_cast<SimdPath>(p))) continue;
      const auto refused = vastrel::exp_detail::first_stage_refusals(
          big.data(), static_cast<std::ptrdiff_t>(big.size()));
      std::printf("  left by the first stage of the %s path: %.4f\n", kPathName[p],
                  static_cast<double>(refused) / static_cast<double>(big.size()));
    }
    vastrel::force_simd_path(vastrel::widest_simd_path());
  }

 private:
  std::map<std::string, double> times_;
};

// ---- --check=N: exp_rn against MPFR ----
int check(double count) {
  const auto n = static_cast<std::size_t>(count);
  fixtures::Rng rng(2101);
  const std::size_t block = 4096;
  std::vector<double> a(block), e(block);
  std::size_t bad = 0, done = 0;
  for (const double width : {746.0, 50.0}) {
    for (std::size_t k = 0; k < n; k += block) {
      const std::size_t m = std::min(block, n - k);
      for (std::size_t i = 0; i < m; ++i) a[i] = -(rng.uniform() * width);
      vastrel::exp_rn_array(a.data(), static_cast<std::ptrdiff_t>(m), e.data());
      for (std::size_t i = 0; i < m; ++i) {
        const double want = mpfr_ref::exp_rn(a[i]);
        if (std::memcmp(&want, &e[i], sizeof want) != 0 || vastrel::exp_rn(a[i]) != want) {
          if (bad++ < 20) std::printf("exp(%a): %a, MPFR %a\n", a[i], e[i], want);
        }
      }
      done += m;
    }
  }
  std::printf("%zu arguments against MPFR (path %s and scalar): %zu differ\n", done,
              kPathName[static_cast<int>(vastrel::simd_path())], bad);
  return bad == 0 ? 0 : 1;
}

// ---- --search=N: the hard cases ----
//
// Arguments drawn from the kernel's range [-50, 0], from [-746, 0], and with
// magnitudes log-uniform over [2^-54, 2^10) of either sign; the second
// stage leaves those whose e^a lies within about 2^-70.6 relative of a
// rounding boundary to the accurate one, and MPFR measures these exactly.
int search(double count) {
  const auto n = static_cast<std::size_t>(count);
  fixtures::Rng rng(2102);
  struct Hard {
    double a, log2d;
  };
  std::vector<Hard> hard;
  std::size_t refused = 0;
  for (std::size_t i = 0; i < n; ++i) {
    double a;
    switch (i % 4) {
      case 0: case 1: a = -(rng.uniform() * 50.0); break;
      case 2: a = -(rng.uniform() * 746.0); break;
      default:
        a = std::ldexp(1.0 + rng.uniform(), rng.between(-54, 9)) * (rng.chance(0.5) ? -1.0 : 1.0);
    }
    if (!(std::fabs(a) >= 0x1p-54 && a > -708.3 && a < 709.7)) continue;  // normal results
    if (stage_of(a) != 3) continue;
    ++refused;
    hard.push_back({a, mpfr_ref::log2_boundary_distance(a)});
    std::sort(hard.begin(), hard.end(), [](const Hard& p, const Hard& q) { return p.log2d < q.log2d; });
    if (hard.size() > 24) hard.pop_back();
  }
  std::printf("%zu arguments, %zu for the accurate stage; the closest to a rounding boundary:\n",
              n, refused);
  for (const Hard& h : hard)
    std::printf("    {%a, %a},  // e^a within 2^%.1f ulp of a midpoint\n", h.a,
                mpfr_ref::exp_rn(h.a), h.log2d);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--check=", 8) == 0) return check(std::atof(argv[i] + 8));
    if (std::strncmp(argv[i], "--search=", 9) == 0) return search(std::atof(argv[i] + 9));
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
