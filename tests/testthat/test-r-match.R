# nn_match(): argument checks, and the compact results of chunked calls equal
# one native call over all query points, bit for bit.

# Coordinates on a coarse lattice give many equal and near-equal distances,
# so counts vary and the weights 1/cnt are sums of thirds, fifths, sevenths.
set.seed(7)
X <- matrix(round(runif(160, 0, 6)) / 2, ncol = 2)
Y <- rnorm(80)
X0 <- matrix(round(runif(120, 0, 6)) / 2 + 0.25, ncol = 2)

test_that("bad arguments stop before anything is computed", {
  good <- list(X0 = X0, X = X, Y = Y, m = 2, tol = 0.1)
  expect_bad_arguments(nn_match, good, list(
    bad("`X0` must have as many columns as `X` (2), not 3", X0 = cbind(X0, 1)),
    bad("`X0` must have numeric columns only", X0 = data.frame(a = 1, b = "z")),
    bad("`X0` has 1 missing", X0 = replace(X0, 5, NA)),
    bad("`X` must have at least one row", X = X[0, ], Y = double(0)),
    bad("`X` has 1 missing or infinite value", X = replace(X, 7, -Inf)),
    bad("`Y` must have one element per row of `X` (80), not 79", Y = Y[-1]),
    bad("`Y` has 1 missing", Y = replace(Y, 1, NaN)),
    bad("`m` must be between 1 and", m = 0),
    bad("`tol` must be at least 0", tol = -1),
    bad("`tol` must be a single number, not NA.", tol = NA),
    bad("`tol` must be a single number, not NaN.", tol = NaN),
    bad("`tol` must be a single number, not a double vector of length 2.", tol = c(1, 2)),
    bad("`tol` must be a single number, not \"0.1\".", tol = "0.1"),
    bad("`m` must be a single whole number, not 1.5.", m = 1.5),
    bad("`m` must be a single whole number, not an empty integer vector.", m = integer(0)),
    bad("`X` must be a numeric matrix or vector, not a list of length 2.", X = list(1, 2)),
    bad("`X0` must be a numeric matrix or vector, not a character matrix (2 x 2).",
        X0 = matrix("a", 2, 2)),
    bad("`progress` must be TRUE, FALSE or NA (automatic), not \"yes\".", progress = "yes"),
    bad("`progress` must be TRUE, FALSE or NA (automatic), not a logical vector of length 2.",
        progress = c(TRUE, FALSE)),
    bad("`allow_nonfinite` must be TRUE or FALSE, not a factor of length 1.",
        allow_nonfinite = factor("no")),
    bad("`cl` must be NULL or a cluster from the parallel package, not a list of length 1.",
        cl = list(1)),
    bad("`Y0` must have one element per row of `X0` (60), not 59", Y0 = double(59)),
    bad("`Y0` has 1 missing", Y0 = replace(double(60), 2, NA)),
    bad("`scale` must be TRUE or FALSE, not \"yes\".", scale = "yes"),
    bad("`distance` must be one of \"euclidean\", \"mahalanobis\", not \"manhattan\".",
        distance = "manhattan"),
    bad("`distance` must be a single string, not 2.", distance = 2),
    bad("`covariance` is used only with `distance = \"mahalanobis\"`", covariance = diag(2)),
    bad("`scale = TRUE` has no effect on the Mahalanobis distance", scale = TRUE,
        distance = "mahalanobis"),
    bad("`scale = TRUE`: column 2 of `X` has standard deviation 0",
        X = cbind(X[, 1], 1), scale = TRUE),
    bad("`scale = TRUE` needs at least two reference points", X = X[1, , drop = FALSE],
        Y = 1, scale = TRUE),
    bad("`covariance` must be a 2 x 2 matrix, not 3 x 3", distance = "mahalanobis",
        covariance = diag(3)),
    bad("`covariance` must be symmetric", distance = "mahalanobis",
        covariance = matrix(c(1, 0.5, 0, 1), 2)),
    bad("`distance = \"mahalanobis\"`: `covariance` is singular or not positive definite",
        distance = "mahalanobis", covariance = matrix(1, 2, 2)),
    bad("the covariance of the reference points (stats::cov) is singular",
        distance = "mahalanobis", X = X[1:2, ], Y = Y[1:2]),
    bad("the covariance of the reference points (stats::cov) is NaN", distance = "mahalanobis",
        X = replace(X, 3, NaN), allow_nonfinite = TRUE),
    bad("`match_on` is used only with `data`", match_on = "a"),
    bad("`X0` and `X` are needed (and `Y` for outcomes), or `data`", X0 = NULL),
    bad("`Y0` is given without `Y`", Y = NULL, Y0 = double(60)),
    bad("`X0` and `X` must have the same column names (they are matched by name): `X0` lacks \"b\"; `X` lacks \"c\";",
        X0 = `colnames<-`(X0, c("a", "c")), X = `colnames<-`(X, c("a", "b"))),
    bad("`X0` must have distinct, non-empty column names (\"a\" appears twice)",
        X0 = `colnames<-`(X0, c("a", "a")), X = `colnames<-`(X, c("a", "a"))),
    bad("`X` must have distinct, non-empty column names (\"b\" appears twice)",
        X0 = `colnames<-`(X0, c("a", "b")), X = `colnames<-`(X, c("b", "b"))),
    bad("`chunk_size` must be between 1 and", chunk_size = 0),
    bad("`max_idx_bytes` must be greater than 0", max_idx_bytes = 0)
  ))
})

# A small frame: treatment "t" on rows 2, 4, 5; one integer matching column.
frame <- data.frame(g = c("c", "t", "c", "t", "t", "c", "c"), x1 = c(1, 2, 3, 5, 8, 13, 21),
                    x2 = c(4L, 1L, 0L, 2L, 2L, 5L, 1L), y = c(10, 11, 12, 13, 14, 15, 16),
                    row.names = letters[1:7])

test_that("bad arguments of the data form name what is wrong", {
  # The frame travels apart from the other arguments, which the table's
  # modifyList() would otherwise merge into it.
  on_frame <- function(frame_ = frame, ...) nn_match(data = frame_, ...)
  good <- list(match_on = c("x1", "x2"), outcome = "y", group = "g")
  expect_bad_arguments(on_frame, good, list(
    bad("`data` must be a data frame, not a double matrix (2 x 2).", frame_ = diag(2)),
    bad("`match_on`: `data` has no column \"x3\".", match_on = c("x1", "x3")),
    bad("`match_on` must be names of columns of `data`, not 2.", match_on = 2),
    bad("`match_on` names column \"x1\" twice.", match_on = c("x1", "x1")),
    bad("`group` must be the name of a column of `data`, not a character vector of length 2.",
        group = c("g", "y")),
    bad("The outcome \"x1\" cannot be a matching column too.", outcome = "x1"),
    bad("`outcome` and `group` must be different columns, not both \"g\".", outcome = "g"),
    bad("The outcome \"y\" cannot be a matching column too (write `. - y` to leave it out).",
        X0 = g ~ ., match_on = NULL, group = NULL),
    bad("`data$h` must be a numeric vector, not a character vector of length 7.",
        frame_ = cbind(frame, h = "z"), match_on = c("x1", "h")),
    bad("`treated` must be given: the group `data$x2` has 5 values (0, 1, 2, 4, 5), not 2.",
        group = "x2",
        match_on = "x1"),
    bad("`treated` (u) matches no row of `data$g` (values c, t).", treated = "u"),
    bad("`treated` must be a single value of `data$g`, not a character vector of length 2.",
        treated = c("c", "t")),
    bad("Every row of `data` has g == t: there are no reference rows.",
        frame_ = frame[c(2, 4), ], treated = "t"),
    bad("The group `data$g` has a single value (t): matching needs query and reference rows.",
        frame_ = frame[c(2, 4), ]),
    bad("`data$g` (the group) must be a vector without missing values.",
        frame_ = replace(frame, "g", list(replace(frame$g, 3, NA)))),
    bad("`data$x1` has 1 missing or infinite value (first at position 1)",
        frame_ = replace(frame, "x1", list(replace(frame$x1, 1, NA)))),
    bad("Give either `X0`, `X` and `Y` (and `Y0`), or `data`", X = diag(2)),
    bad("leave out `match_on` and `group`", X0 = g ~ x1),
    bad("The formula must have the group on its left", X0 = ~ x1, match_on = NULL,
        group = NULL),
    bad("(the formula takes plain column names only)", X0 = g ~ log(x1), match_on = NULL,
        group = NULL)
  ))
})

test_that("the data and formula forms equal the matrix form bit for bit", {
  keep <- c("counts", "index", "offset", "yhat", "kw", "distance", "Y0")
  t <- frame$g == "t"
  ref <- nn_match(as.matrix(frame[t, 2:3]), as.matrix(frame[!t, 2:3]), frame$y[!t], m = 2,
                  tol = 1.5, Y0 = frame$y[t])
  by_names <- nn_match(data = frame, match_on = c("x1", "x2"), outcome = "y", group = "g",
                       m = 2, tol = 1.5)
  by_formula <- nn_match(g ~ x1 + x2, data = frame, outcome = "y", m = 2, tol = 1.5)
  expect_identical(by_names[keep], ref[keep])
  expect_identical(by_formula[keep], ref[keep])
  expect_identical(by_names$query_names, c("b", "d", "e"))
  expect_identical(by_names$reference_names, c("a", "c", "f", "g"))
  # The second of two values is the treated group by default; a logical
  # group's TRUE; a factor's second level; `treated` picks the other way round.
  expect_identical(nn_match(g ~ x1 + x2, data = frame, outcome = "y", treated = "t", m = 2,
                            tol = 1.5)[keep], ref[keep])
  expect_identical(nn_match(t ~ x1 + x2, data = cbind(frame, t = t), outcome = "y", m = 2,
                            tol = 1.5)[keep], ref[keep])
  flipped <- nn_match(g ~ x1 + x2, data = transform(frame, g = factor(g, c("t", "c"))),
                      outcome = "y", treated = "t", m = 2, tol = 1.5)
  expect_identical(flipped[keep], ref[keep])
  swapped <- nn_match(g ~ x1 + x2, data = frame, outcome = "y", treated = "c")
  expect_identical(swapped$index, nn_match(as.matrix(frame[!t, 2:3]),
                                           as.matrix(frame[t, 2:3]), frame$y[t])$index)
  expect_identical(swapped$query_names, c("a", "c", "f", "g"))
})

test_that("as.data.frame() gives one row per match and round-trips", {
  r <- nn_match(X0, X, Y, m = 2, tol = 0.3)
  d <- as.data.frame(r)
  expect_identical(names(d), c("query", "rank", "reference", "distance", "share"))
  expect_identical(tabulate(d$query, nrow(X0)), r$counts)
  expect_identical(d$reference, r$index)
  expect_identical(d$rank, sequence(r$counts))
  expect_identical(d$distance, r$distance)
  expect_identical(d$share, rep(1 / r$counts, r$counts))
  expect_identical(split(d$reference, d$query),
                   split(r$index, rep(seq_along(r$counts), r$counts)))
  # Row names of X0 and X come through as names of the query and reference.
  rownames(X0) <- sprintf("q%02d", seq_len(nrow(X0)))
  rownames(X) <- sprintf("r%02d", seq_len(nrow(X)))
  named <- nn_match(X0, X, Y, m = 2, tol = 0.3)
  dn <- as.data.frame(named)
  expect_identical(names(dn), c("query", "query_name", "rank", "reference", "reference_name",
                                "distance", "share"))
  expect_identical(dn$query_name, rownames(X0)[d$query])
  expect_identical(dn$reference_name, rownames(X)[d$reference])
  expect_identical(named[c("counts", "index", "yhat")], r[c("counts", "index", "yhat")])
  # The match weights are named by the reference points.
  expect_identical(named$kw, setNames(r$kw, rownames(X)))
  expect_identical(named$query_names, rownames(X0))
  expect_identical(nn_match(as.data.frame(X0), X, Y)$query_names, rownames(X0))
  expect_null(nn_match(unname(X0), X, Y)$query_names)
  expect_identical(nrow(as.data.frame(nn_match(X0[0, ], X, Y))), 0L)
})

# The native distance of reference point x to query point q, found through
# the tie test: with q itself as the first reference point (distance 0), x
# joins the chain exactly when its distance is below tol.
native_distance_is <- function(q, x, d) {
  joins <- function(tol)
    findnn(matrix(q, 1L), rbind(q, x), c(0, 0), tol, 1L)$cnt == 2L
  e <- floor(log2(d))
  e <- e - (2^e > d) + (2^(e + 1) <= d)
  !joins(d) && joins(d + 2^(max(e, -1022) - 52))  # not below d, but below the next double
}

test_that("distances are the native routine's, bit for bit", {
  # Integer coordinates: every distance is exact.
  Xi <- rbind(c(0, 0), c(3, 4), c(6, 8), c(1, 1))
  r <- nn_match(rbind(c(0, 0), c(3, 0)), Xi, 1:4, m = 3)
  expect_identical(r$index, c(1L, 4L, 2L, 4L, 1L, 2L))
  expect_identical(r$distance, c(0, sqrt(2), 5, sqrt(5), 3, 4))
  # Squares 2.25, four times 2^-54 and 2^-70: their exact sum lies just above
  # the midpoint 2.25 + 2^-52, so it rounds up, while a sum in long double
  # (R's sum() and rowSums()) drops 2^-70 and rounds the tie down to 2.25.
  q <- double(6); x <- c(1.5, rep(2^-27, 4), 2^-35)
  hard <- nn_match(rbind(q), rbind(x, 3), c(0, 0))
  expect_identical(hard$distance, sqrt(2.25 + 2^-51))
  expect_false(identical(hard$distance, sqrt(sum(x^2))))
  expect_true(native_distance_is(q, x, hard$distance))
  # Mixed magnitudes and ten dimensions.
  set.seed(5)
  for (k in c(3L, 10L)) {
    A <- matrix(runif(40 * k) * 10^sample(-8:8, 40 * k, TRUE), ncol = k)
    A0 <- matrix(runif(8 * k) * 10^sample(-8:8, 8 * k, TRUE), ncol = k)
    rk <- nn_match(A0, A, double(40), m = 3)
    query <- rep(seq_len(8), rk$counts)
    expect_true(all(mapply(function(i, j, d) native_distance_is(A0[i, ], A[j, ], d),
                           query, rk$index, rk$distance)))
  }
})

test_that("scale = TRUE and Mahalanobis equal matching on transformed coordinates", {
  keep <- c("counts", "index", "offset", "yhat", "kw", "distance")
  W <- X * rep(c(1, 40), each = nrow(X)); W0 <- X0 * rep(c(1, 40), each = nrow(X0))
  s <- apply(W, 2, sd)
  scaled <- nn_match(W0, W, Y, m = 2, tol = 0.3, scale = TRUE)
  expect_identical(scaled[keep], nn_match(sweep(W0, 2, s, "/"), sweep(W, 2, s, "/"), Y,
                                          m = 2, tol = 0.3)[keep])
  expect_identical(unname(scaled$metric$sd), s)
  for (S in list(NULL, matrix(c(2, 0.5, 0.5, 1), 2))) {
    R <- chol(if (is.null(S)) cov(W) else S)
    mh <- nn_match(W0, W, Y, m = 2, tol = 0.3, distance = "mahalanobis", covariance = S)
    expect_identical(mh[keep], nn_match(t(backsolve(R, t(W0), transpose = TRUE)),
                                        t(backsolve(R, t(W), transpose = TRUE)), Y,
                                        m = 2, tol = 0.3)[keep])
    query <- rep(seq_len(nrow(W0)), mh$counts)
    d2 <- vapply(seq_along(query), function(i)
      mahalanobis(W0[query[i], ], W[mh$index[i], ], crossprod(R)), 0)
    expect_equal(mh$distance^2, d2)  # the transform is the right one (rounding aside)
  }
})

test_that("summary() counts matches and gives the matched mean difference", {
  # Query 1 matches references 1 and 2 (a tie at distance 1), query 2 matches 3.
  r <- nn_match(c(0, 10), c(-1, 1, 10.5, 20), c(1, 3, 8, 100), tol = 0.5, Y0 = c(4, 5))
  expect_identical(r$counts, c(2L, 1L))
  s <- summary(r)
  expect_identical(s$outcomes[["difference"]], ((4 - 2) + (5 - 8)) / 2)
  expect_identical(s$used, 3L)
  expect_identical(as.vector(s$counts), c(1L, 1L))
  out <- capture.output(print(s))
  expect_true(any(grepl("matched mean difference (query - matches): -0.5", out, fixed = TRUE)))
  expect_true(any(grepl("reference points used: 3 of 4", out, fixed = TRUE)))
  expect_null(summary(nn_match(c(0, 10), c(-1, 1, 10.5, 20), 1:4))$outcomes)
  # The data form takes the query outcomes from the outcome column.
  sd <- summary(nn_match(g ~ x1 + x2, data = frame, outcome = "y"))
  t <- frame$g == "t"
  expect_identical(sd$outcomes[["difference"]],
                   mean(frame$y[t] - nn_match(as.matrix(frame[t, 2:3]),
                                              as.matrix(frame[!t, 2:3]), frame$y[!t])$yhat))
  expect_output(print(nn_match(g ~ x1, data = frame, outcome = "y", scale = TRUE)),
                "standard deviation \\(x1 9.292\\)")
  expect_output(print(summary(nn_match(X0[0, ], X, Y))), "no query points")
})

test_that("a match and its summary are whole objects with their fields in one order", {
  # Query 0 ties references -1 and 1 at distance 1; query 10 matches 10.5.
  call <- quote(nn_match(c(0, 10), c(-1, 1, 10.5, 20), c(1, 3, 8, 100), tol = 0.5,
                         Y0 = c(4, 5)))
  r <- eval(call)
  expect_identical(r, structure(list(
    counts = c(2L, 1L), index = 1:3, offset = c(0, 2, 3), yhat = c(2, 8),
    kw = c(0.5, 0.5, 1, 0), distance = c(1, 1, 0.5), n0 = 2L, n = 4L, m = 1L, tol = 0.5,
    Y0 = c(4, 5), query_names = NULL, reference_names = NULL,
    metric = list(name = "euclidean"), design = NULL, call = call), class = "vastrel_match"))
  s <- summary(r)
  expect_identical(names(s), c("description", "n0", "n", "counts", "used", "max_weight",
                               "distance", "nearest", "outcomes"))
  expect_identical(unclass(s)[-1L], list(
    n0 = 2L, n = 4L, counts = table(matches = c(2L, 1L)), used = 3L, max_weight = 1,
    distance = c(0.5, 1, 1), nearest = 0.75,
    outcomes = c(query = 4.5, matched = 5, difference = -0.5)))
  # Without outcomes the fields are there all the same, as NULL.
  bare <- nn_match(c(0, 10), c(-1, 1, 10.5, 20), tol = 0.5)
  expect_identical(names(bare), names(r))
  expect_null(bare$yhat)
})

test_that("chunked matching equals one native call bit for bit", {
  for (case in list(list(tol = 0, m = 1), list(tol = 0.6, m = 2), list(tol = 0.3, m = 4))) {
    nat <- findnn(X0, X, Y, case$tol, case$m)
    idx <- matrix(nat$idx, nrow(X0))
    index <- unlist(lapply(seq_len(nrow(X0)), function(i) idx[i, seq_len(nat$cnt[i])]))
    whole <- nn_match(X0, X, Y, m = case$m, tol = case$tol)
    expect_identical(whole$counts, nat$cnt)
    expect_identical(whole$index, index)
    expect_identical(whole$yhat, nat$yhat)
    # The native weights add the shares in query order; nn_match adds them
    # by count, which no row order changes.
    expect_equal(whole$kw, nat$kw, tolerance = 1e-15)
    expect_identical(whole$offset, c(0, cumsum(as.double(nat$cnt))))
    # Chunks of 1, 7 and 13 query points; the last by the memory bound.
    for (r in list(nn_match(X0, X, Y, m = case$m, tol = case$tol, chunk_size = 1),
                   nn_match(X0, X, Y, m = case$m, tol = case$tol, chunk_size = 7),
                   nn_match(X0, X, Y, m = case$m, tol = case$tol,
                            max_idx_bytes = 13 * 4 * nrow(X))))
      expect_identical(r[c("counts", "index", "yhat", "kw")],
                       whole[c("counts", "index", "yhat", "kw")])
  }
})

test_that("vectors, data frames and no query points", {
  x <- c(1, 2, 3, 11)
  r <- nn_match(c(0, 10), x, c(10, 20, 30, 40))
  expect_identical(r$counts, c(1L, 1L))
  expect_identical(r$index, c(1L, 4L))
  expect_identical(r$kw, c(1, 0, 0, 1))
  # One query point as a plain vector of its coordinates.
  expect_identical(nn_match(X0[3, ], X, Y, m = 2)$index,
                   nn_match(X0[3, , drop = FALSE], X, Y, m = 2)$index)
  expect_identical(nn_match(as.data.frame(X0), X, Y)$yhat, nn_match(X0, X, Y)$yhat)
  empty <- nn_match(X0[0, ], X, Y)
  expect_identical(empty$counts, integer(0))
  expect_identical(empty$kw, double(nrow(X)))
})
