// What the units of the library share and nothing outside it may see: the
// extended accumulator, the first-minimum rule and scratch storage.  Each
// unit's own seams are in its header (regression.h, bandwidth.h, matching.h).
#ifndef VASTREL_INTERNAL_H
#define VASTREL_INTERNAL_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "extsum.h"

namespace vastrel {

// The number of elements a count stands for: none when it is 0 or less.
inline std::size_t extent(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

// First-minimum rule.  Returns the 1-based position of the smallest non-NaN
// value among the selected positions (sel[j] != 0; every position when sel is
// null), the lowest position on ties, -0 and +0 equal; the first selected
// position when every selected value is NaN; 0 when nothing is selected.
inline int first_min_index(const double* v, int n, const int* sel) {
  int first = 0;
  int j = 0;
  for (; j < n; ++j) {
    if (sel && sel[j] == 0) continue;
    if (first == 0) first = j + 1;
    if (v[j] <= HUGE_VAL) break;  // false only for NaN
  }
  if (j >= n) return first;  // also n <= 0
  int p = j + 1;
  double m = v[j];
  for (++j; j < n; ++j) {
    if (sel && sel[j] == 0) continue;
    if (m > v[j]) {  // strict and false for NaN: the lowest position wins
      p = j + 1;
      m = v[j];
    }
  }
  return p;
}

#ifdef VASTREL_ALLOC_HOOK
// Fault-injection and benchmark builds route every scratch request and
// release through hooks that can refuse or count them; the shipped library
// calls malloc and free directly.
extern "C" void* vastrel_alloc_hook(std::size_t bytes);
extern "C" void vastrel_free_hook(void* p);
#define VASTREL_MALLOC vastrel_alloc_hook
#define VASTREL_FREE vastrel_free_hook
#else
#define VASTREL_MALLOC std::malloc
#define VASTREL_FREE std::free
#endif

// Scratch storage owned by one call: malloc'd (never throws), freed on every
// path by the destructor.  Check ok() before use; a count of 0 still yields a
// valid pointer, and a byte size that would overflow fails cleanly.
template <class T>
class Scratch {
 public:
  explicit Scratch(std::size_t n)
      : p_(n > SIZE_MAX / sizeof(T)
               ? nullptr
               : static_cast<T*>(VASTREL_MALLOC(n ? n * sizeof(T) : 1))) {}
  ~Scratch() { VASTREL_FREE(p_); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  bool ok() const { return p_ != nullptr; }
  T* get() const { return p_; }
  T& operator[](std::ptrdiff_t i) const { return p_[i]; }

 private:
  T* p_;
};

}  // namespace vastrel

#endif  // VASTREL_INTERNAL_H
