#!/usr/bin/env bash
# Runs the tests, stage by stage: the C++ unit tests through CTest (plain,
# with the scalar paths only, with ASan+UBSan, with ThreadSanitizer, at -O0
# with GCC and clang, under valgrind), the fuzzers against the literal
# reference, the generated files against their sources, the R tests against
# the package installed as a user installs it, and R CMD check.
#
#   bash scripts/test.sh                       every stage (what CI runs)
#   bash scripts/test.sh --stage r             one stage
#   bash scripts/test.sh --stage cpp --stage o0   several (or --stage cpp,o0)
#
# Stages: generated cpp scalar asan tsan o0 valgrind fuzz r check.
# VASTREL_JOBS=N caps
# the parallel build and test jobs; VASTREL_FUZZ_RUNS the runs of each fuzzer.
set -uo pipefail
cd "$(dirname "$0")/.."

all_stages=(generated cpp scalar asan tsan o0 valgrind fuzz r check)
usage() {
  echo "usage: bash scripts/test.sh [--stage NAME]...   NAME: ${all_stages[*]}" >&2
  exit 2
}
chosen=()
while [ $# -gt 0 ]; do
  case $1 in
    --stage) [ $# -ge 2 ] || usage; IFS=, read -r -a names <<<"$2"; chosen+=("${names[@]}"); shift 2 ;;
    --stage=*) IFS=, read -r -a names <<<"${1#--stage=}"; chosen+=("${names[@]}"); shift ;;
    -h|--help) usage ;;
    *) echo "unknown argument: $1" >&2; usage ;;
  esac
done
[ ${#chosen[@]} -gt 0 ] || chosen=("${all_stages[@]}")
for s in "${chosen[@]}"; do
  [[ " ${all_stages[*]} " == *" $s "* ]] || { echo "unknown stage: $s" >&2; usage; }
done
wanted() { [[ " ${chosen[*]} " == *" $1 "* ]]; }

. scripts/deps.sh
ensure_deps test || exit 1

# VASTREL_JOBS caps the parallel build and test jobs (a shared machine).
jobs=${VASTREL_JOBS:-$(nproc 2>/dev/null || echo 2)}
failed=()
stage() {  # name, command...
  local name=$1; shift
  echo "==> $name"
  local start=$SECONDS
  if ! "$@"; then failed+=("$name"); fi
  echo "    ($((SECONDS - start)) s)"
}

cmake_build() {  # build dir, cmake options...; $targets, if set, limits what is built
  local dir=$1; shift
  mkdir -p "$dir"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$dir/build.log" 2>&1 &&
    cmake --build "$dir" -j "$jobs" ${targets:+--target $targets} >>"$dir/build.log" 2>&1 ||
    { tail -n 40 "$dir/build.log"; return 1; }
}
ctest_build() {  # build dir, cmake options...: builds, then runs every C++ test there
  local dir=$1
  cmake_build "$@" || return 1
  (cd "$dir" && ctest -j "$jobs" --output-on-failure 2>&1 | grep -v -E '^ *(Start +[0-9]+:|[0-9]+/[0-9]+ Test +#)')
}
test_targets="api_tests internal_tests alloc_tests"

# The files generated from the C++ sources (R/constants_generated.R, ...)
# up to date with them.
wanted generated && stage "Generated files up to date" bash scripts/check_generated.sh
wanted cpp && stage "C++ tests" ctest_build build
# The scalar paths on their own, as targets without SSE2 (arm64, ...) build
# them: the tests only, no benchmarks.
wanted scalar && targets=$test_targets \
  stage "C++ tests, scalar paths only (VASTREL_NO_SSE2)" ctest_build build-nosse2 -DVASTREL_NO_SSE2=ON
wanted asan && stage "C++ tests under ASan+UBSan" ctest_build build-asan -DVASTREL_SANITIZE=ON
# The threaded routines and the team of workers under ThreadSanitizer (the
# tests only: the benchmarks would only be slow).
wanted tsan && targets=$test_targets \
  stage "C++ tests under ThreadSanitizer" ctest_build build-tsan -DVASTREL_TSAN=ON

# Every test again at -O0, with GCC and with clang: nothing the compiler
# chooses to inline, or how it lowers the vector code, may change a bit.
if wanted o0; then
  targets=$test_targets \
    stage "C++ tests at -O0 (GCC)" ctest_build build-O0-gcc -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="-g -O0" -DCMAKE_CXX_COMPILER=g++
  targets=$test_targets \
    stage "C++ tests at -O0 (clang)" ctest_build build-O0-clang -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="-g -O0" -DCMAKE_CXX_COMPILER=clang++-14
fi

# Every C++ test binary of the plain build under valgrind, but for the tests
# that repeat whole calls on several thread counts: valgrind runs the threads
# one at a time, many times slower, and ASan and ThreadSanitizer run them.
memcheck() {
  local t
  targets=$test_targets cmake_build build || return 1  # at once when the cpp stage built it
  for t in build/api_tests build/internal_tests build/alloc_tests; do
    [ -x "$t" ] || continue
    valgrind -q --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite \
      "$t" --gtest_brief=1 --gtest_filter='-Threads.*:ThreadFailure.*' \
      >"$t.valgrind.log" 2>&1 || { tail -n 40 "$t.valgrind.log"; return 1; }
    echo "valgrind $(basename "$t"): no error ($(grep -o '[0-9]* tests\? from [0-9]* test suites\? ran' "$t.valgrind.log" | head -n 1))"
  done
}
wanted valgrind && stage "C++ tests under valgrind" memcheck
wanted fuzz && stage "Fuzzing against the reference" bash scripts/fuzz.sh "${VASTREL_FUZZ_RUNS:-200000}"

if wanted r; then
  lib=$(mktemp -d)
  trap 'rm -rf "$lib"' EXIT
  install_pkg() { R CMD INSTALL --preclean --no-multiarch -l "$lib" . >"$lib/install.log" 2>&1 || { tail -n 40 "$lib/install.log"; return 1; }; }
  stage "R package install" install_pkg
  stage "R tests" Rscript scripts/run-r-tests.R "$lib"
fi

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
wanted check && stage "R CMD check" rcheck

if [ ${#failed[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
if [ ${#chosen[@]} -eq ${#all_stages[@]} ]; then
  echo "All test stages passed."
else
  echo "Test stages passed: ${chosen[*]}."
fi
