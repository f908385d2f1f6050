# The generator of R/constants_generated.R (scripts/, in the source tree
# only): its check fails when a C++ source it reads has changed, and what it
# writes is what R reads.

script <- normalizePath(file.path("..", "..", "scripts", "derive_r_constants.R"), mustWork = FALSE)
root <- dirname(dirname(script))

test_that("the generator's check fails on a stale file and passes on a fresh one", {
  skip_if_not(file.exists(script), "the source tree's scripts/ is not here")
  tree <- file.path(tempfile("generated"))
  dir.create(file.path(tree, "src"), recursive = TRUE)
  dir.create(file.path(tree, "R"))
  file.create(file.path(tree, "DESCRIPTION"))
  for (f in c("src/kernels.h", "src/estimate_terms.h", "R/constants_generated.R"))
    file.copy(file.path(root, f), file.path(tree, f))
  check <- function() system2(file.path(R.home("bin"), "Rscript"), c(shQuote(script), "--check"),
                              stdout = FALSE, stderr = FALSE)
  run_in <- function(expr) { old <- setwd(tree); on.exit(setwd(old)); expr }
  expect_identical(run_in(check()), 0L)
  # The Epanechnikov ridge constant changed in the C++ source only: stale.
  k <- readLines(file.path(tree, "src/kernels.h"))
  writeLines(sub("kRidgeEpan = 0x1.4p-2;", "kRidgeEpan = 0x1.5p-2;", k, fixed = TRUE),
             file.path(tree, "src/kernels.h"))
  expect_identical(run_in(check()), 1L)
  run_in(system2(file.path(R.home("bin"), "Rscript"), shQuote(script)))
  expect_identical(run_in(check()), 0L)
  gen <- new.env()
  sys.source(file.path(tree, "R/constants_generated.R"), gen)
  expect_identical(gen$ridge_epan, 0x1.5p-2)
  expect_identical(gen$ridge_of(-2, 1, 2L), 0x1.5p-2 * 2)
  # A rule of another shape is refused, not mistranslated.
  writeLines(sub("? c * (std::fabs(d) * h) :", "? std::pow(d, 2) :",
                 readLines(file.path(tree, "src/estimate_terms.h")), fixed = TRUE),
             file.path(tree, "src/estimate_terms.h"))
  expect_false(identical(run_in(check()), 0L))
})

test_that("the installed constants are the generated file's", {
  skip_if_not(file.exists(script), "the source tree's scripts/ is not here")
  gen <- new.env()
  sys.source(file.path(root, "R/constants_generated.R"), gen)
  ns <- asNamespace("Vastrel")
  for (name in ls(gen)) {
    mine <- get(name, ns); theirs <- get(name, gen)
    if (is.function(mine)) expect_identical(deparse(mine), deparse(theirs), label = name)
    else expect_identical(mine, theirs, label = name)
  }
})
