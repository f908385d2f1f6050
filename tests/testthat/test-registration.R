# The library as R sees it: exactly the registered .Fortran routines, no
# lookup by symbol name, and the exported symbol table.

registered <- c(cvfct = 7L, llr = 9L, gridcv = 10L, brentcv = 11L, findnn = 12L)

test_that("exactly the registered routines exist, as .Fortran routines", {
  routines <- getDLLRegisteredRoutines("Vastrel")
  fortran <- routines$.Fortran
  expect_identical(names(fortran), names(registered))
  expect_identical(vapply(fortran, function(r) r$numParameters, 0L), registered)
  for (iface in c(".C", ".Call", ".External")) expect_length(routines[[iface]], 0L)
})

test_that("dynamic lookup is off: only registered names resolve", {
  for (name in names(registered))
    expect_true(is.loaded(name, PACKAGE = "Vastrel", type = "Fortran"))
  hidden <- c("exprsum_", "ksum_", "allmin_", "llri_", "kernel_", "edist_",
              "findnni_", "shift3_", "llr_", "exprsum", "llri")
  for (name in hidden) expect_false(is.loaded(name), label = name)
  expect_error(.Fortran("exprsum", 1, 1L, 0, PACKAGE = "Vastrel"))
})

test_that("the shared library exports only its routines", {
  nm <- Sys.which("nm")
  skip_if(!nzchar(nm), "nm not available")
  so <- getLoadedDLLs()[["Vastrel"]][["path"]]
  out <- system2(nm, c("-D", "--defined-only", shQuote(so)), stdout = TRUE)
  syms <- sort(vapply(strsplit(trimws(out), "[[:space:]]+"), function(f) f[length(f)], ""))
  startup <- c("_init", "_fini", "__bss_start", "_edata", "_end")
  expected <- c("R_init_Vastrel", "cvfct_", "llr_", "gridcv_", "brentcv_",
                "findnn_", "llri_", "kernel_", "edist_", "findnni_", "exprsum_",
                "ksum_", "allmin_", "shift3_")
  expect_identical(setdiff(syms, startup), sort(expected))
})
