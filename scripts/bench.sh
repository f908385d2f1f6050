#!/usr/bin/env bash
# Benchmarks, one command:
#
#   bash scripts/bench.sh [Google Benchmark flags for routines_bench]
#
# 1. builds every bench/*_bench.cpp with CMake (Release; the library's code at
#    R's default -O2 with -ffp-contract=off, no -march) into build-bench;
# 2. runs build-bench/routines_bench (the routines against the literal
#    reference, with a summary table of ratios at the end),
#    build-bench/criterion_bench (cvfct_ against a plain-binary64 criterion
#    of the same windowed algorithm, on every vector path the machine runs),
#    build-bench/window_term_bench (the criterion per window term against a
#    plain binary64 criterion summed in lanes, the limit, on AVX-512 and
#    AVX2 lanes where the CPU runs them; with
#    VASTREL_BENCH_BASELINE=<git revision> also against the package built
#    from that revision, loaded from its Vastrel.so) and the others;
# 3. installs the package into build-bench/lib and runs
#    bench/matching_vs_packages.R (nn_match against RANN's k-d tree and the
#    full search, and its peak memory at 10^5 points), then
#    bench/bandwidth_vs_packages.R, which compares the whole bandwidth choice
#    with the CRAN packages np and locpol, installing them on first use into
#    the private library build-bench/rlib (np compiles for a few minutes and
#    needs the network).  VASTREL_BENCH_PACKAGES=0 skips this step.
#
# Every output is also saved as build-bench/<name>.txt.  The figures are
# reported, never checked: only a build failure or results that differ from
# the reference make the command fail.  Not part of scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_deps bench

dir=build-bench
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 4 ] && jobs=4
mkdir -p "$dir"

echo "==> Building the benchmarks in $dir"
targets=()
for src in bench/*_bench.cpp; do targets+=("$(basename "$src" .cpp)"); done
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release >"$dir/cmake.log" 2>&1 &&
  cmake --build "$dir" -j "$jobs" --target "${targets[@]}" >>"$dir/cmake.log" 2>&1 ||
  { tail -n 40 "$dir/cmake.log"; exit 1; }

baseline=()
if [ -n "${VASTREL_BENCH_BASELINE:-}" ]; then
  echo "==> Building the baseline $VASTREL_BENCH_BASELINE in $dir/base"
  rm -rf "$dir/base" && mkdir -p "$dir/base/src" "$dir/base/lib"
  git archive "$VASTREL_BENCH_BASELINE" | tar -x -C "$dir/base/src"
  R CMD INSTALL --no-multiarch --no-test-load -l "$dir/base/lib" "$dir/base/src" \
    >"$dir/base/install.log" 2>&1 || { tail -n 40 "$dir/base/install.log"; exit 1; }
  baseline=(--baseline="$dir/base/lib/Vastrel/libs/Vastrel.so")
fi

for t in "${targets[@]}"; do
  echo "==> $t"
  if [ "$t" = routines_bench ]; then
    "$dir/$t" --benchmark_color=false "$@" 2>&1 | tee "$dir/$t.txt"
  elif [ "$t" = window_term_bench ]; then
    "$dir/$t" "${baseline[@]}" 2>&1 | tee "$dir/$t.txt"
  else
    "$dir/$t" --benchmark_color=false 2>&1 | tee "$dir/$t.txt"
  fi
done

lib=$dir/lib
mkdir -p "$lib"
R CMD INSTALL --no-multiarch -l "$lib" . >"$dir/install.log" 2>&1 ||
  { tail -n 40 "$dir/install.log"; exit 1; }

echo "==> Matching against RANN and the full search"
Rscript bench/matching_vs_packages.R "$lib" 2>&1 | tee "$dir/matching_vs_packages.txt"
if [ -x /usr/bin/time ]; then
  /usr/bin/time -v Rscript bench/matching_vs_packages.R "$lib" peak 2>&1 |
    grep -E 'peak memory|Maximum resident' | tee -a "$dir/matching_vs_packages.txt"
else
  Rscript bench/matching_vs_packages.R "$lib" peak 2>&1 | tee -a "$dir/matching_vs_packages.txt"
fi

if [ "${VASTREL_BENCH_PACKAGES:-1}" != 0 ]; then
  echo "==> Bandwidth choice against np and locpol"
  Rscript bench/bandwidth_vs_packages.R "$lib" "$dir/rlib" 2>&1 |
    tee "$dir/bandwidth_vs_packages.txt"
fi
