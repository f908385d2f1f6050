# The four data sets on which match_effect's defaults are compared with
# Matching::Match (ties kept, Weight = 1): MatchIt's and Matching's lalonde
# (stored in matching-data.rds), MASS::birthwt with race a factor, and a
# simulated sample of integer covariates, ties everywhere.
matching_data <- local({
  stored <- readRDS(test_path("matching-data.rds"))
  out <- list(
    lalonde_matchit = list(data = stored$lalonde_matchit, treatment = "treat",
                           formula = re78 ~ age + educ + race + married + nodegree + re74 + re75),
    lalonde_matching = list(data = stored$lalonde_matching, treatment = "treat",
                            formula = re78 ~ age + educ + black + hisp + married + nodegr +
                              re74 + re75 + u74 + u75))
  if (requireNamespace("MASS", quietly = TRUE)) {
    bw <- MASS::birthwt
    bw$race <- factor(bw$race, 1:3, c("white", "black", "other"))
    out$birthwt <- list(data = bw, treatment = "smoke",
                        formula = bwt ~ age + lwt + race + ptl + ht + ui + ftv)
  }
  set.seed(31L, kind = "Mersenne-Twister", normal.kind = "Inversion", sample.kind = "Rejection")
  n <- 500L
  sim <- data.frame(age = sample(18:45, n, TRUE), school = sample(6:16, n, TRUE),
                    a = rbinom(n, 1, 0.4), b = rbinom(n, 1, 0.5), region = sample(1:4, n, TRUE))
  sim$t <- rbinom(n, 1, plogis(-1 + 0.05 * (sim$age - 30) + 0.5 * sim$a))
  sim$y <- round(10 + 0.3 * sim$age + 0.8 * sim$school + 2 * sim$a - sim$b + 1.5 * sim$t +
                   rnorm(n), 2)
  out$simulated <- list(data = sim, treatment = "t", formula = y ~ age + school + a + b + region)
  out
})
