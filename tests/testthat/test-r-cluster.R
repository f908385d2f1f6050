# Serial and cluster results are identical bit for bit.

test_that("a two-worker cluster gives the serial results", {
  skip_on_cran()
  cl <- parallel::makePSOCKcluster(2L)
  on.exit(parallel::stopCluster(cl))

  set.seed(11)
  x <- sort(runif(50, 0, 5)); y <- cos(x) + rnorm(50, sd = 0.2)
  h <- seq(0.25, 3, length.out = 13)  # one observation set apart at 0.25, none above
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

  # Each worker runs its native calls on the threads given with the blocks;
  # the results are those of one thread, and the progress bar moves.
  parallel::clusterEvalQ(cl, {
    seen <- integer(0)
    suppressMessages(trace("with_threads", where = asNamespace("Vastrel"), print = FALSE,
                           tracer = quote(assign("seen", c(get("seen", envir = globalenv()),
                                                           threads), envir = globalenv()))))
    NULL
  })
  xl <- runif(3000); yl <- sin(2 * pi * xl) + rnorm(3000, sd = 0.3)
  hl <- c(0.005, 0.02, 0.1, 0.4)
  expect_identical(cv_criterion(xl, yl, hl, cl = cl, threads = 2),
                   cv_criterion(xl, yl, hl, threads = 1))
  out <- paste(capture.output(bp <- select_bandwidth(xl, yl, cl = cl, progress = TRUE,
                                                     threads = 2)), collapse = "")
  b1 <- select_bandwidth(xl, yl, progress = FALSE, threads = 1)
  expect_identical(bp[names(bp) != "call"], b1[names(b1) != "call"])
  expect_gt(length(unique(regmatches(out, gregexpr("[0-9]+%", out))[[1]])), 2L)
  Xl <- matrix(runif(3000), ncol = 3); Xl0 <- replace(matrix(runif(3000), ncol = 3), 5, NaN)
  expect_identical(nn_match(Xl0, Xl, yl[1:1000], m = 3, allow_nonfinite = TRUE, cl = cl,
                            threads = 2)[keep],
                   nn_match(Xl0, Xl, yl[1:1000], m = 3, allow_nonfinite = TRUE,
                            threads = 1)[keep])
  seen <- unlist(parallel::clusterEvalQ(cl, seen))
  expect_gt(length(seen), 0L)
  expect_identical(unique(seen), 2L)

  # Blocks handed to whichever worker is free, finishing out of turn, come
  # back in block order, in one round or (with a bar) in rounds of more
  # blocks than workers; what a call leaves on the workers goes when it
  # ends, by an error too.
  stashed <- function() unlist(parallel::clusterEvalQ(cl, length(ls(Vastrel:::worker_stash))))
  expect_identical(stashed(), c(0L, 0L))
  slow_first <- function(b, k) {
    Sys.sleep(if (b == 1L) 0.2 else 0.01)
    b * k
  }
  environment(slow_first) <- globalenv()
  expect_identical(Vastrel:::run_blocks(as.list(1:7), slow_first, list(k = 3L), cl = cl),
                   as.list(3L * 1:7))
  capture.output({
    bar <- Vastrel:::progress_bar(TRUE, 7, "blocks")
    in_rounds <- Vastrel:::run_blocks(as.list(1:7), slow_first, list(k = 3L), cl = cl,
                                      bar = bar, round = 5L)
  })
  expect_identical(in_rounds, as.list(3L * 1:7))
  expect_identical(bar$done, 7)
  fails <- function(b) if (b == 2L) stop("block 2 fails") else b
  environment(fails) <- globalenv()
  expect_error(Vastrel:::run_blocks(as.list(1:3), fails, list(), cl = cl), "block 2 fails")
  expect_identical(stashed(), c(0L, 0L))
})

test_that("a cluster whose workers cannot be reached or cannot load Vastrel is refused", {
  skip_on_cran()
  cl <- parallel::makePSOCKcluster(1L)
  parallel::stopCluster(cl)
  expect_error(nn_match(c(0, 1), c(0, 2, 3), cl = cl), "`cl`: the workers could not be reached (",
               fixed = TRUE, class = "vastrel_argument_error")
  # The answers of three workers, the second and third without Vastrel, and
  # of two where three were asked.
  ok <- c(TRUE, FALSE, FALSE)
  expect_error(Vastrel:::check_workers_loaded(ok, 1:3, NULL),
               "^`cl`: Vastrel could not be loaded on workers 2, 3\\.$",
               class = "vastrel_argument_error")
  expect_error(Vastrel:::check_workers_loaded(ok[-3L], 1:3, NULL),
               "^`cl`: Vastrel could not be loaded on worker 2\\.$",
               class = "vastrel_argument_error")
  expect_silent(Vastrel:::check_workers_loaded(rep(TRUE, 3L), 1:3, NULL))
})
