# A simulation with a known effect and a known propensity model
# (helper-kernel-effect-simulation.R): the bootstrap intervals, normal and
# percentile, with the score re-estimated and the bandwidth re-chosen in
# each replicate, cover the effect at about their level.  A few replications
# here; VASTREL_LONG_TESTS=1 runs 300 (ATT) and 150 (ATE) with 199
# replicates each and holds the coverage to 90-98%.

test_that("the bootstrap intervals cover the known effect", {
  long <- identical(Sys.getenv("VASTREL_LONG_TESTS"), "1")
  designs <- list(ATT = if (long) 300L else 4L, ATE = if (long) 150L else 2L)
  for (estimand in names(designs)) {
    r <- kernel_simulation(designs[[estimand]], seed = 5000L, B = if (long) 199L else 49L,
                           estimand = estimand)
    if (long) message(sprintf("%s %s", estimand, paste(names(r), round(r, 3), collapse = " ")))
    # The bias of the local linear fit is small beside the noise, and the
    # bootstrap's standard error is near the estimates' spread.
    expect_lt(abs(r[["bias"]]), if (long) 0.03 else 0.15, label = estimand)
    if (long) expect_equal(r[["mean_se"]], r[["sd"]], tolerance = 0.15, label = estimand)
    for (type in c("coverage_normal", "coverage_percentile")) {
      expect_gte(r[[type]], if (long) 0.90 else 0.5, label = paste(estimand, type))
      expect_lte(r[[type]], if (long) 0.98 else 1, label = paste(estimand, type))
    }
  }
})
