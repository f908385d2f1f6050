// Scratch memory: the allocation hooks, the scratch of one call (Scratch),
// the scratch of each of its workers (PerWorker), and extent, the count of
// elements an Integer argument stands for.
#ifndef VASTREL_SCRATCH_H
#define VASTREL_SCRATCH_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "config.h"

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

namespace vastrel {

// The number of elements a count stands for: none when it is 0 or less.
inline std::size_t extent(int n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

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

// The most workers of one call: no team starts more threads, no PerWorker
// holds more pads.  Far beyond the cores of any machine the library meets.
constexpr int kMaxWorkers = 256;

// A worker's scratch is its pad: one object of T per worker, each built by
// T(args...) in scratch memory, for up to `wanted` workers (at most
// kMaxWorkers): the first whose memory, or whose own scratch (T::ok()),
// cannot be had ends the list, so that a shortage means fewer workers.  T's
// constructor must not throw.  A threaded routine starts its Team first (the
// threads get going meanwhile), then makes its pads for team.size()
// workers, then limits the team to count() of them.
template <class T>
class PerWorker {
 public:
  template <class... Args>
  PerWorker(int wanted, const Args&... args) {
    if (wanted > kMaxWorkers) wanted = kMaxWorkers;
    while (count_ < wanted) {
      void* p = VASTREL_MALLOC(sizeof(T));
      if (p == nullptr) break;
      T* item = new (p) T(args...);
      if (!item->ok()) {
        destroy(item);
        break;
      }
      items_[count_++] = item;
    }
  }
  ~PerWorker() {
    for (int k = 0; k < count_; ++k) destroy(items_[k]);
  }
  PerWorker(const PerWorker&) = delete;
  PerWorker& operator=(const PerWorker&) = delete;

  int count() const { return count_; }
  // The pad of worker `worker`; requires 0 <= worker < count().
  T& operator[](int worker) const {
    VASTREL_ASSERT(worker >= 0 && worker < count_);
    return *items_[worker];
  }

 private:
  static void destroy(T* item) {
    item->~T();
    VASTREL_FREE(item);
  }
  T* items_[kMaxWorkers];
  int count_ = 0;
};

}  // namespace vastrel

#endif  // VASTREL_SCRATCH_H
