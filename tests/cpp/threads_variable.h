// The thread count the routines read, set for a scope: for the tests that
// compare thread counts and the benchmarks that time them.  Free of
// GoogleTest, like rng.h.
#ifndef VASTREL_TEST_THREADS_VARIABLE_H
#define VASTREL_TEST_THREADS_VARIABLE_H

#include <cstdlib>
#include <string>

namespace fixtures {

// Sets VASTREL_NUM_THREADS for the life of the object (null unsets it),
// then puts back what was there.
class ThreadsVariable {
 public:
  explicit ThreadsVariable(const char* value) {
    const char* old = std::getenv(kName);
    had_ = old != nullptr;
    if (had_) old_ = old;
    set(value);
  }
  ~ThreadsVariable() { set(had_ ? old_.c_str() : nullptr); }
  ThreadsVariable(const ThreadsVariable&) = delete;
  ThreadsVariable& operator=(const ThreadsVariable&) = delete;

 private:
  static void set(const char* value) {
    if (value)
      setenv(kName, value, 1);
    else
      unsetenv(kName);
  }
  static constexpr const char* kName = "VASTREL_NUM_THREADS";
  bool had_ = false;
  std::string old_;
};

}  // namespace fixtures

#endif  // VASTREL_TEST_THREADS_VARIABLE_H
