// Every threaded routine gives the same bits for every thread count read
// from VASTREL_NUM_THREADS, odd counts and more threads than work included.
#include <string>

#include "threaded_cases.h"

namespace {

using threaded::Outputs;
using threaded::SameOutputs;
using threaded::ThreadsVariable;

TEST(Threads, EveryCountGivesTheBitsOfOne) {
  for (const threaded::Case& c : threaded::cases()) {
    SCOPED_TRACE(c.name);
    Outputs serial;
    {
      const ThreadsVariable unset(nullptr);
      serial = c.run(kLibrary);
    }
    if (c.reference) {
      EXPECT_TRUE(SameOutputs(serial, c.run(kReference))) << "reference";
    }
    for (const char* count : {"1", "2", "3", "7"}) {
      const ThreadsVariable threads(count);
      EXPECT_TRUE(SameOutputs(c.run(kLibrary), serial)) << count << " threads";
    }
  }
}

}  // namespace
