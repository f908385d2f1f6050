// The extended accumulator against a loop of GCC __float128 additions (the
// same sums, bit for bit) on 10^6 terms of three shapes; prints the ratios.
//
//   cmake -S . -B build && cmake --build build --target vastrel_bench -j4 &&
//     build/vastrel_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "extsum.h"

namespace {

constexpr std::size_t kTerms = 1000000;

double unit(std::mt19937_64& g) { return static_cast<double>(g() >> 11) * 0x1p-53; }

std::vector<double> make_terms(int shape) {
  std::mt19937_64 g(42);
  std::vector<double> v(kTerms);
  for (double& x : v) {
    if (shape == 0) {  // uniform [0, 1)
      x = unit(g);
    } else if (shape == 1) {  // Epanechnikov weight w times outcome y
      const double t = unit(g) * 2.4 - 1.2;
      const double w = std::fabs(t) > 1.0 ? 0.0 : (1.0 - t * t) * 0.75;
      x = w * (unit(g) * 10.0 - 5.0);
    } else {  // random signs, every exponent field of the finite doubles
      const std::uint64_t b = (g() & 0x800fffffffffffff) | ((g() % 2047) << 52);
      std::memcpy(&x, &b, sizeof x);
    }
  }
  return v;
}

const char* const kShape[] = {"uniform", "kernel_product", "whole_range"};

void BM_ExtSum(benchmark::State& state) {
  const auto v = make_terms(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    vastrel::ExtSum s;
    s.add(v.data(), static_cast<std::ptrdiff_t>(v.size()));
    benchmark::DoNotOptimize(s.result());
  }
  state.SetLabel(kShape[state.range(0)]);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kTerms));
}

// One term at a time, as the regression's interleaved sums use it.
void BM_ExtSumOneByOne(benchmark::State& state) {
  const auto v = make_terms(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    vastrel::ExtSum s;
    for (double x : v) s.add(x);
    benchmark::DoNotOptimize(s.result());
  }
  state.SetLabel(kShape[state.range(0)]);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kTerms));
}

void BM_Float128(benchmark::State& state) {
  const auto v = make_terms(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    __float128 a = 0;
    for (double x : v) a += x;
    benchmark::DoNotOptimize(static_cast<double>(a));
  }
  state.SetLabel(kShape[state.range(0)]);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kTerms));
}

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
    std::printf("\n__float128 time / ExtSum time, %zu terms:\n", kTerms);
    for (int shape = 0; shape < 3; ++shape) {
      const std::string arg = "/" + std::to_string(shape);
      auto t = [&](const char* name) {
        const auto it = times_.find(std::string(name) + arg);
        return it == times_.end() ? NAN : it->second;
      };
      std::printf("  %-15s add(x, n) %6.1fx   add(x) one by one %6.1fx\n", kShape[shape],
                  t("BM_Float128") / t("BM_ExtSum"), t("BM_Float128") / t("BM_ExtSumOneByOne"));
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
