// The team of workers and the worker count read from the environment.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "threaded_cases.h"
#include "threads.h"

namespace {

// One Team object serves all five job sizes in turn, including an empty job and jobs smaller than
// the team, so state left over from one run would show in the next.
TEST(Team, RunsEveryTaskOnceOnWorkersOfItsSize) {
  for (int workers : {1, 2, 3, 7, 300}) {
    vastrel::Team team(workers);
    EXPECT_EQ(team.size(), std::min(workers, vastrel::kMaxWorkers));
    for (int tasks : {0, 1, 2, 5, 1000}) {  // one job after another on the same team
      SCOPED_TRACE(::testing::Message() << workers << " workers, " << tasks << " tasks");
      std::vector<std::atomic<int>> runs(static_cast<std::size_t>(tasks));
      std::atomic<int> bad_worker{0};
      // The lambda may run on several threads at once, so it only bumps atomics and the checks
      // wait until run returns. A skipped task leaves its counter at 0, a repeated one at 2.
      team.run(tasks, [&](int worker, int task) {
        if (worker < 0 || worker >= team.size()) ++bad_worker;
        ++runs[static_cast<std::size_t>(task)];
      });
      EXPECT_EQ(bad_worker.load(), 0);
      for (int t = 0; t < tasks; ++t) EXPECT_EQ(runs[static_cast<std::size_t>(t)].load(), 1) << t;
    }
  }
}

// The quotient is rounded down and capped by wanted: 511 / 256 is below 2 and gives 1, 2000 / 256
// = 7.8 gives 7.
TEST(Team, WorkersForGivesOneBelowTwoShares) {
  struct Row {
    double work, min_work;
    int wanted, workers;
  } rows[] = {{0, 256, 8, 1},        {511, 256, 8, 1},     {512, 256, 8, 2},
              {1e12, 256, 8, 8},     {1e12, 256, 1, 1},    {2000, 256, 8, 7},
              {__builtin_nan(""), 256, 8, 1}, {-5, 256, 8, 1}, {1e300, 1, 256, 256}};
  for (const Row& r : rows)
    EXPECT_EQ(vastrel::workers_for(r.work, r.min_work, r.wanted), r.workers)
        << r.work << " / " << r.min_work << ", " << r.wanted << " wanted";
}

// Only plain digits count, leading zeros included; signs, blanks and fractions give 1, and larger
// numbers are cut to 256.
TEST(Team, RequestedWorkersAreAWholeNumberOrOne) {
  struct Row {
    const char* value;  // null: unset
    int workers;
  } rows[] = {{nullptr, 1}, {"", 1},   {"1", 1},     {"2", 2},     {"7", 7},  {"007", 7},
              {"0", 1},     {"-3", 1}, {"+2", 1},    {"2.5", 1},   {" 4", 1}, {"4 ", 1},
              {"x", 1},     {"0x10", 1}, {"256", 256}, {"257", 256}, {"99999999999999999999999", 256}};
  for (const Row& r : rows) {
    const threaded::ThreadsVariable threads(r.value);
    EXPECT_EQ(vastrel::requested_workers(), r.workers) << (r.value ? r.value : "unset");
  }
}

}  // namespace
