// The team of worker threads, and the worker count a call asks for.
#include "threads.h"

#include <cstdlib>

#ifdef VASTREL_THREAD_HOOK
// Fault-injection builds ask this before each thread is started: false
// refuses it, as a system out of threads would.
extern "C" bool vastrel_thread_hook();
#endif

namespace vastrel {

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
    closing_ = true;
  }
  job_posted_.notify_all();
  for (int k = 0; k + 1 < size_; ++k) threads_[k].join();
}

bool Team::start(int worker) noexcept {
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
    busy_ = size_ - 1;
    ++generation_;
  }
  job_posted_.notify_all();
  work(0);
  std::unique_lock<std::mutex> lock(mutex_);
  job_done_.wait(lock, [this] { return busy_ == 0; });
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
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      job_posted_.wait(lock, [&] { return closing_ || generation_ != seen; });
      if (closing_) return;
      seen = generation_;
    }
    work(worker);
    std::lock_guard<std::mutex> lock(mutex_);
    if (--busy_ == 0) job_done_.notify_one();
  }
}

}  // namespace vastrel
