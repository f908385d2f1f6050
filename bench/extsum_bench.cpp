// The extended accumulator against a loop of GCC __float128 additions (the
// same sums, bit for bit) on 10^6 terms of three shapes, and on the five
// sums of the Gaussian-kernel regression; prints the ratios.
//
//   cmake -S . -B build -DCMAKE_BUILD_TYPE=Release &&
//     cmake --build build --target extsum_bench -j4 &&
//     build/extsum_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "extsum.h"
#include "rng.h"

namespace {

constexpr std::size_t kTerms = 1000000;

std::vector<double> make_terms(int shape) {
  fixtures::Rng rng(42);
  std::vector<double> v(kTerms);
  for (double& x : v) {
    if (shape == 0) {  // uniform [0, 1)
      x = rng.uniform();
    } else if (shape == 1) {  // Epanechnikov weight w times outcome y
      const double t = rng.uniform() * 2.4 - 1.2;
      const double w = std::fabs(t) > 1.0 ? 0.0 : (1.0 - t * t) * 0.75;
      x = w * (rng.uniform() * 10.0 - 5.0);
    } else {  // random signs, every exponent field of the finite doubles
      const std::uint64_t b = (rng.next() & 0x800fffffffffffff) | ((rng.next() % 2047) << 52);
      std::memcpy(&x, &b, sizeof x);
    }
  }
  return v;
}

const char* const kShape[] = {"uniform", "kernel_product", "whole_range"};

// The three ways of summing the n terms at p that every benchmark compares.
const auto float128_sum = [](const double* p, std::size_t n) {
  __float128 a = 0;
  for (std::size_t j = 0; j < n; ++j) a += p[j];
  return static_cast<double>(a);
};
const auto extsum_bulk = [](const double* p, std::size_t n) {
  vastrel::ExtSum s;
  s.add(p, static_cast<std::ptrdiff_t>(n));
  return s.result();
};
// One term at a time, as the regression's interleaved sums use it.
const auto extsum_one_by_one = [](const double* p, std::size_t n) {
  vastrel::ExtSum s;
  for (std::size_t j = 0; j < n; ++j) s.add(p[j]);
  return s.result();
};

// Times sum over the kTerms terms of the shape state.range(0).
template <class Sum>
void time_sum(benchmark::State& state, Sum sum) {
  const auto v = make_terms(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(sum(v.data(), v.size()));
  state.SetLabel(kShape[state.range(0)]);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kTerms));
}

void BM_ExtSum(benchmark::State& state) { time_sum(state, extsum_bulk); }
void BM_ExtSumOneByOne(benchmark::State& state) { time_sum(state, extsum_one_by_one); }
void BM_Float128(benchmark::State& state) { time_sum(state, float128_sum); }

// ---- The streams of the local linear regression with the Gaussian kernel ----
//
// x ~ U(0, 1) in random order, y = sin(2 pi x) + noise, h = 0.05: for each
// leave-one-out point x0 = x(i) the window is the whole sample, the weights
// w = exp(-(t*t)*0.5)*K0 with t = (x0 - x(j))/h span e^0 to e^-200 in random
// order, and the five sums take w, w*y, w*x, (xc*xc)*w and (w*xc)*y, xc =
// x(j) - xbar.  kPoints points of kSample - 1 terms each, one fresh sum per
// point, as the criterion forms them.
constexpr std::size_t kSample = 2000;
constexpr std::size_t kPoints = 500;  // about 10^6 terms per stream
constexpr std::size_t kGaussTerms = kPoints * (kSample - 1);

const char* const kGaussStream[] = {"S0 w", "Sy w*y", "Sx w*x", "Sxx xc*xc*w", "Sxy w*xc*y"};

const std::vector<double>& gauss_terms(int kind) {
  static const std::vector<std::vector<double>> all = [] {
    fixtures::Rng rng(7);
    std::vector<double> x(kSample), y(kSample);
    for (std::size_t j = 0; j < kSample; ++j) {
      x[j] = rng.uniform();
      y[j] = std::sin(2 * M_PI * x[j]) + (rng.uniform() - 0.5) * 0.6;
    }
    const double h = 0.05;
    std::vector<std::vector<double>> v(5);
    for (auto& s : v) s.reserve(kGaussTerms);
    std::vector<double> w;
    for (std::size_t i = 0; i < kPoints; ++i) {
      const double x0 = x[i];
      w.clear();
      vastrel::ExtSum s0, sx;
      for (std::size_t j = 0; j < kSample; ++j) {
        if (j == i) continue;
        const double t = (x0 - x[j]) / h;
        const double wj = std::exp(-((t * t) * 0.5)) * 0.3989422804014327;
        w.push_back(wj);
        v[0].push_back(wj);
        v[1].push_back(wj * y[j]);
        v[2].push_back(wj * x[j]);
        s0.add(wj);
        sx.add(wj * x[j]);
      }
      const double xbar = sx.result() / s0.result();
      std::size_t a = 0;
      for (std::size_t j = 0; j < kSample; ++j) {
        if (j == i) continue;
        const double xc = x[j] - xbar;
        v[3].push_back((xc * xc) * w[a]);
        v[4].push_back((w[a] * xc) * y[j]);
        ++a;
      }
    }
    return v;
  }();
  return all[static_cast<std::size_t>(kind)];
}

// Times sum over the kPoints sums of kSample - 1 terms of the stream
// state.range(0), one fresh sum per point.
template <class Sum>
void time_gauss_sums(benchmark::State& state, Sum sum) {
  const auto& v = gauss_terms(static_cast<int>(state.range(0)));
  const std::size_t terms = kSample - 1;
  for (auto _ : state) {
    for (std::size_t i = 0; i < kPoints; ++i)
      benchmark::DoNotOptimize(sum(v.data() + i * terms, terms));
  }
  state.SetLabel(kGaussStream[state.range(0)]);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(kGaussTerms));
}

void BM_GaussFloat128(benchmark::State& state) { time_gauss_sums(state, float128_sum); }
void BM_GaussExtSum(benchmark::State& state) { time_gauss_sums(state, extsum_bulk); }
void BM_GaussExtSumOneByOne(benchmark::State& state) { time_gauss_sums(state, extsum_one_by_one); }

BENCHMARK(BM_GaussFloat128)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GaussExtSum)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GaussExtSumOneByOne)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_Float128)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtSum)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtSumOneByOne)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// Console output as usual, plus the time per run kept for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Single runs, or the median when repetitions are asked for.
    for (const auto& r : runs) {
      if (r.run_type == Run::RT_Iteration || r.aggregate_name == "median") {
        times_[r.run_name.str()] = r.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    auto time = [&](const char* name, int arg) {
      const auto it = times_.find(std::string(name) + "/" + std::to_string(arg));
      return it == times_.end() ? NAN : it->second;
    };
    std::printf("\n__float128 time / ExtSum time, %zu terms:\n", kTerms);
    for (int shape = 0; shape < 3; ++shape) {
      auto t = [&](const char* name) { return time(name, shape); };
      std::printf("  %-15s add(x, n) %6.1fx   add(x) one by one %6.1fx\n", kShape[shape],
                  t("BM_Float128") / t("BM_ExtSum"), t("BM_Float128") / t("BM_ExtSumOneByOne"));
    }
    // Times are in ms for kGaussTerms additions.
    std::printf("\nGaussian regression streams, %zu sums of %zu terms, ns per addition:\n",
                kPoints, kSample - 1);
    std::printf("  %-12s %10s %10s %10s %9s %9s\n", "stream", "__float128", "add(x,n)",
                "add(x)", "ratio", "ratio");
    for (int kind = 0; kind < 5; ++kind) {
      auto t = [&](const char* name) { return time(name, kind) * 1e6 / kGaussTerms; };
      const double f = t("BM_GaussFloat128"), b = t("BM_GaussExtSum"),
                   o = t("BM_GaussExtSumOneByOne");
      std::printf("  %-12s %10.2f %10.2f %10.2f %8.1fx %8.1fx\n", kGaussStream[kind], f, b, o,
                  f / b, f / o);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
