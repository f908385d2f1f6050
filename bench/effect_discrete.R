# match_effect on discrete covariates: the ATE with its standard error, three
# binary covariates and one with 10 values, n = 10^6, the default threads.
# Units with equal covariates are matched as one point with its
# multiplicity, so that time and memory grow with the number of units, not
# with the square of a cell's size.  Target: under 10 s and 1 GB.  Prints
# the time and R's peak memory (gc(reset = TRUE) before, gc() after); run it
# under /usr/bin/time -v for the maximum resident size of the process.
#
#   Rscript bench/effect_discrete.R VASTREL_LIB [n]
args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 1L) stop("usage: Rscript bench/effect_discrete.R VASTREL_LIB [n]", call. = FALSE)
.libPaths(c(normalizePath(args[[1L]], mustWork = TRUE), .libPaths()))
suppressPackageStartupMessages(library(Vastrel))
n <- if (length(args) >= 2L) as.numeric(args[[2L]]) else 1e6
set.seed(2027)
d <- data.frame(a = rbinom(n, 1, 0.5), b = rbinom(n, 1, 0.3), c = rbinom(n, 1, 0.6),
                g = sample(0:9, n, TRUE))
d$t <- rbinom(n, 1, plogis(-0.5 + d$a - 0.5 * d$b + 0.1 * d$g))
d$y <- 1 + d$a + 2 * d$b - d$c + 0.2 * d$g + d$t * (1 + 0.5 * d$a) + rnorm(n)
invisible(gc(reset = TRUE))
base <- sum(gc()[, 2L])
time <- system.time(e <- match_effect(y ~ a + b + c + g, data = d, treatment = "t",
                                      estimand = "ATE", progress = FALSE))[["elapsed"]]
used <- gc()
cat(sprintf(paste("ATE, n = %.0f, 3 binary covariates and one with 10 values, %d threads:",
                  "%.2f s, R's peak memory %.0f MB (data %.0f MB); estimate %.6f (SE %.6f)\n"),
            n, getOption("Vastrel.threads"), time, sum(used[, ncol(used)]), base, e$estimate,
            e$se))
