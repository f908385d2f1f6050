# A simulation with a known effect (helper-effect-simulation.R): the
# population-variance intervals of the bias-corrected estimate cover the
# effect at about their level, and the bias correction removes most of the
# bias that the shifted covariates leave in the plain estimate.  A few
# replications here; VASTREL_LONG_TESTS=1 runs 300 per design and holds the
# coverage to 90-98%.

test_that("the intervals cover the known effect and the bias correction removes most of the bias", {
  long <- identical(Sys.getenv("VASTREL_LONG_TESTS"), "1")
  reps <- if (long) 300L else 20L
  for (name in names(effect_designs)) {
    r <- run_effect_simulation(effect_designs[[name]], reps, seed = 1000L)
    if (long) message(sprintf("%-5s %s", name, paste(names(r), round(r, 3), collapse = " ")))
    # The linear correction leaves a little of the bias of the curved
    # surface: well under half of the plain estimate's.
    expect_lt(abs(r[["bias_bc"]]), abs(r[["bias_plain"]]) / 2, label = name)
    expect_gte(r[["coverage_bc"]], if (long) 0.90 else 0.80, label = name)
    expect_lte(r[["coverage_bc"]], if (long) 0.98 else 1, label = name)
  }
})
