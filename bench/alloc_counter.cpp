/*
 * Keeps a running total of hooked heap bytes and its high-water mark.
 */
#include "alloc_counter.h"

#include <malloc.h>

#include <cstdlib>

namespace {
std::size_t g_current = 0;
std::size_t g_peak = 0;
}  // namespace

// Restarts from the bytes still held, not zero.
void scratch_reset_peak() { g_peak = g_current; }
std::size_t scratch_peak_bytes() { return g_peak; }

extern "C" void* vastrel_alloc_hook(std::size_t bytes) {
  void* p = std::malloc(bytes);
  if (p) {
    g_current += malloc_usable_size(p);
    if (g_current > g_peak) g_peak = g_current;
  }
  return p;
}

extern "C" void vastrel_free_hook(void* p) {
  // The size must be read before free ends p's validity.
  if (p) g_current -= malloc_usable_size(p);
  std::free(p);
}
