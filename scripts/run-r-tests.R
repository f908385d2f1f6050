# Runs tests/testthat against the installed package in the library given as
# the first argument, and closes with one "N passed, N failed" line.
args <- commandArgs(trailingOnly = TRUE)
lib <- args[1]
.libPaths(c(lib, .libPaths()))
# The full suite, the two-worker cluster tests included.
Sys.setenv(NOT_CRAN = "true")
library(Vastrel, lib.loc = lib)
res <- as.data.frame(testthat::test_dir("tests/testthat", reporter = "summary",
                                        stop_on_failure = FALSE))
bad <- res$failed > 0 | res$error
skipped <- !bad & res$skipped
cat(sprintf("testthat: %d passed, %d failed, %d skipped\n",
            sum(!bad & !skipped), sum(bad), sum(skipped)))
quit(status = if (any(bad)) 1L else 0L)
