#!/usr/bin/env bash
# Runs every test: the C++ unit tests (plain, with the scalar paths only, with
# ASan+UBSan and with ThreadSanitizer) through CTest, then the R tests
# against the package installed as a user installs it.
set -uo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_deps test || exit 1

jobs=$(nproc 2>/dev/null || echo 2)
failed=()
stage() {  # name, command...
  local name=$1; shift
  echo "==> $name"
  if ! "$@"; then failed+=("$name"); fi
}

ctest_build() {  # build dir, cmake options...; $targets, if set, limits what is built
  local dir=$1; shift
  mkdir -p "$dir"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir/build.log" 2>&1 &&
    cmake --build "$dir" -j "$jobs" ${targets:+--target $targets} >>"$dir/build.log" 2>&1 ||
    { tail -n 40 "$dir/build.log"; return 1; }
  (cd "$dir" && ctest -j "$jobs" --output-on-failure 2>&1 | grep -v -E '^ *(Start +[0-9]+:|[0-9]+/[0-9]+ Test +#)')
}

stage "C++ tests" ctest_build build
# The scalar paths on their own, as targets without SSE2 (arm64, ...) build
# them: the tests only, no benchmarks.
targets="api_tests internal_tests alloc_tests" \
  stage "C++ tests, scalar paths only (VASTREL_NO_SSE2)" ctest_build build-nosse2 -DVASTREL_NO_SSE2=ON
stage "C++ tests under ASan+UBSan" ctest_build build-asan -DVASTREL_SANITIZE=ON
# The threaded routines and the team of workers under ThreadSanitizer (the
# tests only: the benchmarks would only be slow).
targets="api_tests internal_tests alloc_tests" \
  stage "C++ tests under ThreadSanitizer" ctest_build build-tsan -DVASTREL_TSAN=ON

# Every test again at -O0, with GCC and with clang: nothing the compiler
# chooses to inline, or how it lowers the vector code, may change a bit.
targets="api_tests internal_tests alloc_tests" \
  stage "C++ tests at -O0 (GCC)" ctest_build build-O0-gcc -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-g -O0" -DCMAKE_CXX_COMPILER=g++
targets="api_tests internal_tests alloc_tests" \
  stage "C++ tests at -O0 (clang)" ctest_build build-O0-clang -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-g -O0" -DCMAKE_CXX_COMPILER=clang++-14

# Every C++ test binary of the plain build under valgrind, but for the tests
# that repeat whole calls on several thread counts: valgrind runs the threads
# one at a time, many times slower, and ASan and ThreadSanitizer run them.
memcheck() {
  local t
  for t in build/api_tests build/internal_tests build/alloc_tests; do
    [ -x "$t" ] || continue
    valgrind -q --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite \
      "$t" --gtest_brief=1 --gtest_filter='-Threads.*:ThreadFailure.*' \
      >"$t.valgrind.log" 2>&1 || { tail -n 40 "$t.valgrind.log"; return 1; }
    echo "valgrind $(basename "$t"): no error ($(grep -o '[0-9]* tests\? from [0-9]* test suites\? ran' "$t.valgrind.log" | head -n 1))"
  done
}
stage "C++ tests under valgrind" memcheck
stage "Fuzzing against the reference" bash scripts/fuzz.sh "${VASTREL_FUZZ_RUNS:-200000}"

lib=$(mktemp -d)
trap 'rm -rf "$lib"' EXIT
install_pkg() { R CMD INSTALL --preclean --no-multiarch -l "$lib" . >"$lib/install.log" 2>&1 || { tail -n 40 "$lib/install.log"; return 1; }; }
stage "R package install" install_pkg
stage "R tests" Rscript scripts/run-r-tests.R "$lib"

rcheck() {  # R CMD build, then R CMD check --as-cran --no-manual: Status OK, no NOTE either
  local dir=build-check
  rm -rf "$dir" && mkdir -p "$dir"
  (cd "$dir" && R CMD build --no-manual .. >build.log 2>&1) || { tail -n 30 "$dir/build.log"; return 1; }
  # The machine reaches package registries only, so the checks that ask other
  # hosts are off: CRAN incoming feasibility (a new package's name and
  # maintainer against the CRAN database) and its remote part (the URLs in
  # the documentation), and the clock check (a time server).  --as-cran also
  # runs checkbashisms on configure and cleanup (scripts/deps.sh installs it).
  (cd "$dir" && _R_CHECK_FORCE_SUGGESTS_=false _R_CHECK_CRAN_INCOMING_=false \
     _R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_SYSTEM_CLOCK_=false \
     R CMD check --as-cran --no-manual Vastrel_*.tar.gz >check.log 2>&1)
  local status=$?
  grep -E '^Status:|WARNING|ERROR|NOTE' "$dir/check.log" | sed 's/^/  /'
  [ $status -eq 0 ] && grep -q -x 'Status: OK' "$dir/check.log"
}
stage "R CMD check" rcheck

if [ ${#failed[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "All test stages passed."
