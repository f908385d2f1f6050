// Scratch accounting for the benchmarks: the library's scratch requests go
// through these hooks in benchmark builds, so a benchmark can report the
// peak scratch a call held.
#ifndef VASTREL_BENCH_ALLOC_COUNTER_H
#define VASTREL_BENCH_ALLOC_COUNTER_H

#include <cstddef>

void scratch_reset_peak();
std::size_t scratch_peak_bytes();

#endif
