// The exported routines of the library and of the literal reference behind
// one interface, so that each case table is written once and run against
// both: a test over BothImplementations runs once as .../Library and once as
// .../Reference.
#ifndef VASTREL_TEST_ROUTINES_H
#define VASTREL_TEST_ROUTINES_H

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "reference.h"
#include "vastrel.h"

struct Routines {
  const char* name;
  decltype(&exprsum_) exprsum;
  decltype(&ksum_) ksum;
  decltype(&allmin_) allmin;
  decltype(&kernel_) kernel;
  decltype(&llri_) llri;
  decltype(&llr_) llr;
  decltype(&cvfct_) cvfct;
  decltype(&gridcv_) gridcv;
  decltype(&brentcv_) brentcv;
  decltype(&shift3_) shift3;
  decltype(&edist_) edist;
  decltype(&findnni_) findnni;
  decltype(&findnn_) findnn;
};

inline const Routines kLibrary = {"Library", exprsum_, ksum_,   allmin_,   kernel_, llri_,
                                  llr_,      cvfct_,   gridcv_, brentcv_,  shift3_, edist_,
                                  findnni_,  findnn_};
inline const Routines kReference = {"Reference", ref::exprsum, ref::ksum,    ref::allmin,
                                    ref::kernel, ref::llri,    ref::llr,     ref::cvfct,
                                    ref::gridcv, ref::brentcv, ref::shift3,  ref::edist,
                                    ref::findnni, ref::findnn};

class BothImplementations : public ::testing::TestWithParam<const Routines*> {
 protected:
  const Routines& r() const { return *GetParam(); }
};

// Names the implementation in test listings (not its address, which changes
// from run to run).
inline void PrintTo(const Routines* r, std::ostream* os) { *os << r->name; }

inline std::string ImplementationName(const ::testing::TestParamInfo<const Routines*>& info) {
  return info.param->name;
}

// Runs every TEST_P of the suite (an alias of BothImplementations) on both.
#define RUN_ON_BOTH(Suite)                                                         \
  INSTANTIATE_TEST_SUITE_P(Both, Suite, ::testing::Values(&kLibrary, &kReference), \
                           ImplementationName)

#endif  // VASTREL_TEST_ROUTINES_H
