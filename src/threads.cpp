// The team of worker threads, and the worker count a call asks for.
#include "threads.h"

#include <chrono>
#include <cstdlib>

#ifdef VASTREL_THREAD_HOOK
// Fault-injection builds ask this before each thread is started: false
// refuses it, as a system out of threads would.
extern "C" bool vastrel_thread_hook();
#endif

namespace vastrel {
namespace {

// How long a thread with nothing to do spins before it sleeps: a
// millisecond, about the longest the calling thread works alone between two
// runs of its team (the criterion's sums of squares of a batch, at most
// 2^20 additions), so that the workers are still awake when the next run
// starts, and short enough that a team with no more work soon gives its
// processors back.
constexpr std::chrono::microseconds kSpin{1000};
// Pauses between two looks at the clock (each also an offer of the
// processor): some microseconds of them, beside which the clock's cost is
// small, and yet many offers within kSpin.
constexpr unsigned kPausesPerLook = 64;

// Spins until done() or kSpin has passed; true when done.  Now and then it
// offers its processor to any other thread ready to run: with more threads
// than processors (several processes each with its team, as the workers of
// a cluster are) a spinning thread would otherwise hold back the threads
// whose work it waits for.
template <class Done>
bool spin_until(Done done) {
  const auto until = std::chrono::steady_clock::now() + kSpin;
  for (unsigned k = 1;; ++k) {
    if (done()) return true;
    if (k % kPausesPerLook == 0) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::yield();
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
}

}  // namespace

int requested_workers() {
  const char* s = std::getenv("VASTREL_NUM_THREADS");
  if (s == nullptr || *s == '\0') return 1;
  int v = 0;
  for (; *s != '\0'; ++s) {
    if (*s < '0' || *s > '9') return 1;
    if (v <= kMaxWorkers) v = v * 10 + (*s - '0');  // stops growing past the cap
  }
  if (v < 1) return 1;
  return v > kMaxWorkers ? kMaxWorkers : v;
}

int workers_for(double work, double min_work, int wanted) {
  const double fit = work / min_work;  // NaN and below 2 give one worker
  if (!(fit >= 2.0)) return 1;
  return fit >= static_cast<double>(wanted) ? wanted : static_cast<int>(fit);
}

Team::Team(int workers) noexcept {
  if (workers > kMaxWorkers) workers = kMaxWorkers;
  while (size_ < workers && start(size_)) ++size_;
  active_ = size_;
}

Team::~Team() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_.store(true, std::memory_order_release);
  }
  job_posted_.notify_all();
  for (int k = 0; k + 1 < size_; ++k) threads_[k].join();
}

bool Team::start(int worker) noexcept {
  VASTREL_ASSERT(worker >= 1 && worker < kMaxWorkers);
#ifdef VASTREL_THREAD_HOOK
  if (!vastrel_thread_hook()) return false;
#endif
  try {
    // A lambda rather than a member pointer: the thread's state type is then
    // local to this file, and none of its symbols is exported.
    threads_[worker - 1] = std::thread([this, worker] { serve(worker); });
    return true;
  } catch (...) {  // std::system_error, or std::bad_alloc for the thread's state
    return false;
  }
}

void Team::run_erased(int tasks, Call call, const void* job) noexcept {
  if (tasks <= 0) return;
  if (active_ == 1 || tasks == 1) {
    for (int t = 0; t < tasks; ++t) call(job, 0, t);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    call_ = call;
    job_ = job;
    tasks_ = tasks;
    next_.store(0, std::memory_order_relaxed);
    busy_.store(size_ - 1, std::memory_order_relaxed);
    generation_.store(generation_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  }
  job_posted_.notify_all();
  work(0);
  auto done = [this] { return busy_.load(std::memory_order_acquire) == 0; };
  if (spin_until(done)) return;
  std::unique_lock<std::mutex> lock(mutex_);
  job_done_.wait(lock, done);
}

void Team::work(int worker) noexcept {
  if (worker >= active_) return;
  // Each worker takes one task past the last before it stops, so the
  // counter is wide enough never to wrap.
  for (long t; (t = next_.fetch_add(1, std::memory_order_relaxed)) < tasks_;)
    call_(job_, worker, static_cast<int>(t));
}

void Team::serve(int worker) noexcept {
  long seen = 0;  // threads start before the first job is posted
  auto posted = [&] {
    return closing_.load(std::memory_order_acquire) ||
           generation_.load(std::memory_order_acquire) != seen;
  };
  for (;;) {
    if (!spin_until(posted)) {
      std::unique_lock<std::mutex> lock(mutex_);
      job_posted_.wait(lock, posted);
    }
    if (closing_.load(std::memory_order_acquire)) return;
    seen = generation_.load(std::memory_order_acquire);
    work(worker);
    // The last one out tells the caller, under the mutex so that a caller
    // about to sleep cannot miss it.
    if (busy_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      std::lock_guard<std::mutex> lock(mutex_);
      job_done_.notify_one();
    }
  }
}

}  // namespace vastrel
