#!/usr/bin/env bash
# Builds one libFuzzer target per registered routine (clang, ASan+UBSan), each
# comparing the library with the literal reference, and one comparing exp_rn
# with MPFR, and runs every target for a fixed number of executions (default
# 200000) from the committed corpus.
#   bash scripts/fuzz.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-200000}
cxx=$(command -v clang++-14 || command -v clang++ || true)
[ -n "$cxx" ] || { echo "clang++ not found (Debian: apt-get install clang-14 libclang-rt-14-dev)" >&2; exit 1; }
out=build-fuzz
mkdir -p "$out"
# VASTREL_CHECK_CONTRACTS: the helpers' stated requirements are checked.
flags=(-std=c++17 -O1 -g -ffp-contract=off -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=all -DVASTREL_CHECK_CONTRACTS -Isrc -Itests/cpp)
# The units by the rule CMakeLists.txt follows (every src/*.cpp but the
# registration, which needs R, and the literal reference), so that a new unit
# reaches the fuzzers as it reaches the tests.
core=()
for f in src/*.cpp tests/cpp/reference*.cpp; do
  [ "$f" = src/init.cpp ] || core+=("$f")
done
targets=(llr cvfct gridcv brentcv findnn exp)
# The exp target checks exp_rn against MPFR (scripts/deps.sh installs it).
libs_exp=(-lmpfr -lgmp)

# The library and the reference are compiled once and linked into each target.
objs=()
for f in "${core[@]}"; do
  o="$out/$(basename "${f%.cpp}").o"
  "$cxx" "${flags[@]}" -fsanitize=fuzzer-no-link -c "$f" -o "$o" &
  objs+=("$o")
done
wait
for t in "${targets[@]}"; do
  libs="libs_$t[@]"
  "$cxx" "${flags[@]}" "tests/fuzz/fuzz_$t.cpp" "${objs[@]}" ${!libs+"${!libs}"} -o "$out/fuzz_$t" &
done
wait

# All targets run side by side; new inputs go to a scratch corpus, never to
# the committed one.  Three threads: the inputs large enough to be split are
# split.
status=0
pids=()
for t in "${targets[@]}"; do
  work="$out/corpus-$t"
  rm -rf "$work" && mkdir -p "$work"
  VASTREL_NUM_THREADS=3 "$out/fuzz_$t" -runs="$runs" -max_len=512 -seed=1 -print_final_stats=1 \
    "$work" "tests/fuzz/corpus/$t" >"$out/fuzz_$t.log" 2>&1 &
  pids+=($!)
done
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  if wait "${pids[$i]}"; then
    execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/fuzz_$t.log" | grep -o '[0-9]*$' || echo '?')
    echo "fuzz $t: $execs executions, no finding"
  else
    echo "fuzz $t: FINDING (see $out/fuzz_$t.log)"
    tail -n 30 "$out/fuzz_$t.log"
    status=1
  fi
done
exit $status
