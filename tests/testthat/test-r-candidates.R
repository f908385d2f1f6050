# nn_match finds its matches on candidate sets from a k-d tree; every result
# must be that of the full search (the registered routine on all reference
# points), bit for bit, on the inputs where the candidates are hardest to
# prove: exact ties at the radius the candidates cover, tie chains that run
# across it, duplicates, more matches requested than candidates, one and ten
# dimensions, queries far outside the reference cloud.

# The full search: one native call over all query and reference points, its
# matches read back compactly.  Its weights, which the native routine adds in
# query order, are those of nn_match (added by count, in no row order) to
# the last bit or so.
full_search <- function(X0, X, Y, tol, m) {
  r <- findnn(X0, X, Y, tol, m)
  idx <- matrix(r$idx, nrow(as.matrix(X0)))
  index <- unlist(lapply(seq_along(r$cnt), function(i) idx[i, seq_len(r$cnt[i])]))
  index <- if (is.null(index)) integer(0) else index
  kw <- Vastrel:::match_uses(r$cnt, index, nrow(as.matrix(X)))$K
  expect_equal(kw, r$kw, tolerance = 1e-15)
  list(counts = r$cnt, index = index, yhat = r$yhat, kw = kw)
}

grid_points <- function(rows, k, top) matrix(as.double(sample(0:top, rows * k, TRUE)), ncol = k)

set.seed(14)
chain <- sample(0.01 * 0:399)  # distances 0.01 apart, in shuffled row order
cases <- list(
  # Query points on the grid of the reference points: whole shells of equal
  # distance, so the candidates end inside a tie; tol > 0 takes whole shells.
  list(why = "ties on a 3-d integer grid", X = grid_points(400, 3, 6),
       X0 = grid_points(60, 3, 6), m = 4, tol = c(0, 2^-1074, 0.25)),
  # Half-integer queries tie with 2^k grid corners.
  list(why = "ties at corners", X = grid_points(300, 2, 8),
       X0 = grid_points(40, 2, 8) + 0.5, m = 3, tol = c(0, 2^-1074, 1e-9)),
  # A chain 0.01 apart runs through all 400 points, far across any
  # candidate set, and stops where a gap is cut into it.
  list(why = "long chains across the radius", X = cbind(chain),
       X0 = cbind(c(-0.005, 1.5, 2.005, 4.5)), m = 1, tol = c(0.0105, 0.0095)),
  list(why = "chain with a gap", X = cbind(ifelse(chain > 2, chain + 1, chain)),
       X0 = cbind(c(0, 1, 3.5, 5.2)), m = 2, tol = 0.0105),
  # Each point 25 times: more duplicates than candidates.
  list(why = "duplicate points", X = grid_points(20, 2, 3)[rep(1:20, 25), ],
       X0 = grid_points(30, 2, 3), m = 2, tol = c(0, 2^-1074, 0.5)),
  list(why = "m larger than the candidate set", X = matrix(runif(600), ncol = 3),
       X0 = matrix(runif(60), ncol = 3), m = 60, tol = c(0, 0.01)),
  list(why = "m above n", X = matrix(runif(30), ncol = 3), X0 = matrix(runif(9), ncol = 3),
       m = 12, tol = 0),
  list(why = "one dimension", X = cbind(round(rnorm(500), 2)), X0 = cbind(rnorm(50)), m = 3,
       tol = c(0, 0.005)),
  list(why = "ten dimensions", X = matrix(rnorm(5000), ncol = 10),
       X0 = matrix(rnorm(300), ncol = 10), m = 5, tol = c(0, 0.05)),
  list(why = "ten dimensions on a grid", X = grid_points(500, 10, 1),
       X0 = grid_points(30, 10, 1), m = 3, tol = c(0, 2^-1074, 0.5)),
  # Far away every distance is nearly the same: at 1e12 the differences are
  # below the margin kept for the tree's rounding; at 1e200 they overflow.
  list(why = "queries far outside the cloud", X = matrix(runif(400), ncol = 2),
       X0 = rbind(c(1e3, -1e3), c(1e12, 0), c(-5e11, 3e11), c(1e200, 0), c(0.5, 0.5)),
       m = 2, tol = c(0, 1e-3)),
  list(why = "reference points far apart", X = rbind(matrix(runif(200), ncol = 2),
                                                     c(1e200, 1e200), c(-1e200, 0)),
       X0 = rbind(c(1e200, 0), c(0.2, 0.3)), m = 1, tol = 0),
  # NaN and infinite coordinates (allowed on request) leave the tree out.
  list(why = "non-finite coordinates", X = rbind(matrix(runif(200), ncol = 2), c(NaN, 0),
                                                 c(Inf, 1)),
       X0 = rbind(c(0.5, 0.5), c(NaN, 1), c(-Inf, 0)), m = 2, tol = c(0, 0.1),
       nonfinite = TRUE)
)

keep <- c("counts", "index", "yhat", "kw")
for (case in cases) {
  test_that(sprintf("candidates give the full search's results: %s", case$why), {
    Y <- rnorm(nrow(case$X))
    for (tol in case$tol) {
      want <- full_search(case$X0, case$X, Y, tol, case$m)
      names(want$kw) <- rownames(case$X)
      label <- sprintf("%s, tol = %g", case$why, tol)
      expect_identical(nn_match(case$X0, case$X, Y, m = case$m, tol = tol,
                                allow_nonfinite = isTRUE(case$nonfinite))[keep], want,
                       label = label)
      # Two candidates at first and blocks of 3 query points: the sets are
      # widened round by round, and the full search ends what they cannot.
      found <- Vastrel:::match_all(case$X0, case$X, Y, tol, as.integer(case$m), chunk = 3,
                                   cl = NULL, bar = NULL, threads = 1L, first = 2L)
      expect_identical(found, setNames(want[c("counts", "index", "yhat")],
                                       c("cnt", "index", "yhat")), label = label)
    }
  })
}

test_that("the proof rejects what the candidates cannot settle", {
  # Tree distances of one query point's three candidates; the full search's
  # count is known only where the chain stops inside the radius covered.
  ok <- function(cnt, d, tol, m) Vastrel:::complete_on_candidates(cnt, rbind(d), tol, m, 3L)
  expect_true(ok(2L, c(1, 2, 3), 0, 2L))        # the 2 nearest lie inside, tol 0
  expect_false(ok(2L, c(1, 3, 3), 0, 2L))       # the second ties with the radius
  expect_false(ok(3L, c(1, 2, 3), 0.5, 1L))     # the chain reached the last candidate
  expect_true(ok(1L, c(1, 2, 3), 0.5, 1L))      # rejected inside
  expect_true(ok(1L, c(1, 3, 3), 1.5, 1L))      # every outside point fails the tie test
  expect_false(ok(1L, c(1, 3, 3), 2, 1L))       # one outside could continue the chain
  expect_false(ok(1L, c(0, 0, 0), 0, 1L))       # duplicates: no radius at all
  expect_false(ok(1L, c(1, 2, Inf), 0, 1L))     # an overflow bounds nothing
})
