// The first-minimum rule, shared by the all-minima routine, the grid bracket
// and the neighbour selection: one case table run against the library's rule
// and the reference's.
#include <ostream>
#include <string>
#include <vector>

#include "bits.h"
#include "first_min.h"
#include "reference.h"

namespace {

// Puts two implementations of the first-minimum search, the library's and the reference's, through
// the same hand-worked answers. Each is a name plus a function pointer of one shared signature,
// and the test parameter is a pointer to that pair, so a new case is checked against both.
struct Rule {
  const char* name;
  int (*first_min_index)(const double* v, int n, const int* sel);
};

const Rule kLibraryRule = {"Library", vastrel::first_min_index};
const Rule kReferenceRule = {"Reference", ref::first_min_index};

// googletest finds this by argument-dependent lookup; without it a failure would show the
// parameter as a bare address.
void PrintTo(const Rule* rule, std::ostream* os) { *os << rule->name; }

std::string RuleName(const ::testing::TestParamInfo<const Rule*>& param) {
  return param.param->name;
}

struct FirstMinCase {
  const char* why;
  std::vector<double> v;
  // When given, it needs one entry per element of v, because the rule is passed only v's length.
  std::vector<int> sel;  // empty: every position selected
  // Counted from 1, so {3, 1, 1} gives 2; 0 means that nothing was selected or v is empty.
  int expected;
};

class FirstMin : public ::testing::TestWithParam<const Rule*> {};

TEST_P(FirstMin, CaseTable) {
  const std::vector<FirstMinCase> cases = {
      {"lowest position on ties", {3, 1, 1}, {}, 2},
      {"leading NaN skipped", {kNaN, 5, 2, 2}, {}, 3},
      {"all NaN gives the first", {kNaN, kNaN}, {}, 1},
      {"+0 then -0", {0.0, -0.0}, {}, 1},
      {"-0 then +0", {-0.0, 0.0}, {}, 1},
      {"-inf beats NaN", {-kInf, kNaN, -kInf}, {}, 1},
      {"NaN never wins later", {2, kNaN, 1, kNaN}, {}, 3},
      {"only position 2 selected", {1, 2, 0}, {0, 1, 0}, 2},
      {"all selected NaN gives the first selected", {kNaN, 2, kNaN}, {1, 0, 1}, 1},
      {"unselected minimum ignored", {0, 5, 4}, {0, 1, 1}, 3},
      {"nothing selected", {1, 2}, {0, 0}, 0},
      {"empty", {}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const int n = static_cast<int>(c.v.size());
    // An empty sel is turned into an explicit nullptr because data() of an empty vector need not
    // be null.
    EXPECT_EQ(GetParam()->first_min_index(c.v.data(), n, c.sel.empty() ? nullptr : c.sel.data()), c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Both, FirstMin, ::testing::Values(&kLibraryRule, &kReferenceRule),
                         RuleName);

}  // namespace
