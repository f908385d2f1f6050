// Load-time registration: the only unit that sees R's headers.
#include <R_ext/Rdynload.h>

#include "vastrel.h"

// R stores every routine as a DL_FUNC and calls it with its registered count.
#define F_DEF(name, n) {#name, reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&name##_)), n, nullptr}

static const R_FortranMethodDef fortran_methods[] = {
    F_DEF(cvfct, 7),
    F_DEF(llr, 9),
    F_DEF(gridcv, 10),
    F_DEF(brentcv, 11),
    F_DEF(findnn, 12),
    {nullptr, nullptr, 0, nullptr},
};

extern "C" VASTREL_EXPORT void R_init_Vastrel(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, nullptr, fortran_methods, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}
