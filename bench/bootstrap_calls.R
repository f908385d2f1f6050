# The native fits and criteria of kernel_effect()'s bootstrap: each wrapper
# of a registered routine (R/native.R) counted for one call with B = 20 on
# MASS::birthwt, and the estimate, which must not move.
#
#   Rscript bench/bootstrap_calls.R VASTREL_LIB

args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 1L) stop("usage: Rscript bench/bootstrap_calls.R VASTREL_LIB", call. = FALSE)
suppressMessages(library(Vastrel, lib.loc = normalizePath(args[[1L]], mustWork = TRUE)))
source(file.path("bench", "common.R"))
routines <- c("native_cvfct", "native_brentcv", "native_llr")
count <- count_native_calls(routines)
data(birthwt, package = "MASS")
for (f in routines) count[[f]] <- 0L
t <- system.time(k <- kernel_effect(bwt ~ age + lwt + ptl + ht + ui, data = birthwt,
                                    treatment = "smoke", B = 20, seed = 1, threads = 1,
                                    progress = FALSE))[["elapsed"]]
cat(sprintf("B = 20: llr %d  cvfct %d  brentcv %d  estimate %.17g  se %.17g  (%.2f s)\n",
            count$native_llr, count$native_cvfct, count$native_brentcv, coef(k)[[1L]],
            sqrt(stats::vcov(k)[1L, 1L]), t))
