// Worker threads for the independent parts of one call: the estimates of a
// criterion, the fits at many points, the matches of many query points.
// What a worker computes depends only on its task, never on which worker
// runs it or when, and every addition whose order fixes the bits is made by
// the caller afterwards, in its order; so every thread count gives the same
// bits.  The threads live for one call and never call R.
#ifndef VASTREL_THREADS_H
#define VASTREL_THREADS_H

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "config.h"
#include "scratch.h"  // kMaxWorkers

namespace vastrel {

// The workers a call may use, from the environment variable
// VASTREL_NUM_THREADS read now: a whole number of at least 1 (above
// kMaxWorkers counts as kMaxWorkers); unset or anything else means 1, so that
// a caller who does not ask gets the serial path.
int requested_workers();

// The workers worth starting for `work` units when each worker should have
// at least `min_work` of them to pay for itself: from 1 to wanted.
int workers_for(double work, double min_work, int wanted);

// The calling thread (worker 0) and up to workers - 1 threads started for
// it, which wait between jobs and are joined by the destructor.  A thread the
// system will not start leaves a smaller team, down to the caller alone.
class Team {
 public:
  explicit Team(int workers) noexcept;
  ~Team();
  Team(const Team&) = delete;
  Team& operator=(const Team&) = delete;

  int size() const { return size_; }

  // From now on only workers 0 to workers - 1 (at least the caller) take
  // tasks: for a team started before the workers' scratch was known, so
  // that the threads get going while the caller prepares the job.
  void limit(int workers) { active_ = workers < 1 ? 1 : workers < size_ ? workers : size_; }

  // Calls job(worker, task) once for each task of [0, tasks), handing the
  // tasks out in increasing order to whichever worker is free (worker below
  // the limit), and returns when every call has returned.  job must not
  // throw.
  template <class Job>
  void run(int tasks, const Job& job) noexcept {
    VASTREL_ASSERT(tasks >= 0);
    run_erased(tasks, [](const void* j, int worker, int task) {
      (*static_cast<const Job*>(j))(worker, task);
    }, &job);
  }

 private:
  using Call = void (*)(const void* job, int worker, int task);
  void run_erased(int tasks, Call call, const void* job) noexcept;
  void work(int worker) noexcept;         // the tasks of the current job
  void serve(int worker) noexcept;        // a started thread's life
  bool start(int worker) noexcept;

  // A job is posted under the mutex, generation_ last; a thread that waits
  // spins on generation_ for a while before it sleeps on job_posted_, and
  // so does the caller on busy_ before it sleeps on job_done_: a sleeping
  // processor can take far longer to wake than a job of a search takes to
  // follow the last.
  std::mutex mutex_;
  std::condition_variable job_posted_, job_done_;
  Call call_ = nullptr;
  const void* job_ = nullptr;
  int tasks_ = 0;
  std::atomic<long> next_{0};        // the next task to hand out
  std::atomic<long> generation_{0};  // jobs posted so far
  std::atomic<int> busy_{0};         // started threads still on the current job
  std::atomic<bool> closing_{false};
  int size_ = 1;
  int active_ = 1;  // workers that take tasks
  std::thread threads_[kMaxWorkers - 1];
};

}  // namespace vastrel

#endif  // VASTREL_THREADS_H
