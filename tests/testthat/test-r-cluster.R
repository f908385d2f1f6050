# Serial and cluster results are identical bit for bit.

test_that("a two-worker cluster gives the serial results", {
  skip_on_cran()
  cl <- parallel::makePSOCKcluster(2L)
  on.exit(parallel::stopCluster(cl))

  set.seed(11)
  x <- sort(runif(50, 0, 5)); y <- cos(x) + rnorm(50, sd = 0.2)
  h <- seq(0.1, 3, length.out = 13)
  for (kernel in c("epanechnikov", "gaussian")) {
    serial <- cv_criterion(x, y, h, kernel = kernel)
    expect_identical(cv_criterion(x, y, h, kernel = kernel, cl = cl), serial)
    capture.output(blocked <- cv_criterion(x, y, h, kernel = kernel, cl = cl,
                                           progress = TRUE))
    expect_identical(blocked, serial)
    b <- select_bandwidth(x, y, kernel = kernel, ngrid = 12L)
    bc <- select_bandwidth(x, y, kernel = kernel, ngrid = 12L, cl = cl)
    expect_identical(bc[names(bc) != "call"], b[names(b) != "call"])
  }

  X <- matrix(round(runif(300, 0, 8)) / 2, ncol = 3); Y <- rnorm(100)
  X0 <- matrix(round(runif(150, 0, 8)) / 2 + 0.2, ncol = 3)
  keep <- c("counts", "index", "offset", "yhat", "kw")
  m <- nn_match(X0, X, Y, m = 2, tol = 0.4)[keep]
  expect_identical(nn_match(X0, X, Y, m = 2, tol = 0.4, cl = cl)[keep], m)
  capture.output(mp <- nn_match(X0, X, Y, m = 2, tol = 0.4, cl = cl, chunk_size = 3,
                                progress = TRUE)[keep])
  expect_identical(mp, m)
})
