\name{nn_match}
\alias{nn_match}
\alias{print.vastrel_match}
\title{Nearest-Neighbour Matching with Chains of Near-Ties}
\description{
  Matches each query point (a row of \code{X0}) to reference points (rows of
  \code{X}) in order of Euclidean distance: always the nearest one, then
  more until \code{m} are reached, then any further point whose distance is
  within \code{tol} of the match accepted just before it.  Returns the
  matches with their distances, the mean outcome over each query point's
  matches, and each reference point's match weight.  The points come as
  matrices, or as the rows of a data frame split by a group column.
}
\usage{
nn_match(X0, X, Y = NULL, m = 1L, tol = 2^-1074, chunk_size = NULL,
         max_idx_bytes = 64 * 2^20, cl = NULL, progress = NA,
         allow_nonfinite = FALSE, Y0 = NULL, scale = FALSE,
         distance = c("euclidean", "mahalanobis"), covariance = NULL,
         data = NULL, match_on = NULL, outcome = NULL, group = NULL,
         treated = NULL, subset = NULL, threads = getOption("Vastrel.threads"))

## the data form
## nn_match(data = , match_on = , outcome = , group = , treated = , ...)
## nn_match(group ~ column1 + column2, data = , outcome = , treated = , ...)

\method{print}{vastrel_match}(x, ...)
}
\arguments{
  \item{X0}{numeric matrix of query points, one per row (may have no rows).
    A vector is taken as a one-column matrix, or as a single query point
    when its length is the number of columns of a matrix \code{X}; a data
    frame of numeric columns is taken as its matrix.  In the data form,
    \code{X0} may instead be a formula \code{group ~ column1 + column2}
    (see Details).  When both \code{X0} and \code{X} have column names
    (a data frame always has), the columns are matched by name, whatever
    their order, and sets of names that differ are an error naming the
    missing ones; otherwise they are matched by position.}
  \item{X}{numeric matrix of reference points, one per row, with at least
    one row and as many columns as \code{X0}; a vector is a one-column
    matrix.}
  \item{Y}{optional numeric vector of outcomes, one per row of \code{X}.
    Matching does not look at outcomes: without them the matches and
    weights are the same, and \code{yhat} is \code{NULL}.}
  \item{m}{requested number of matches, at least 1; any number from the
    number of reference points up asks for all of them.}
  \item{tol}{the tie tolerance on Euclidean distances, at least 0 (not to
    be confused with the relative tolerance of Brent's method that
    \code{\link{select_bandwidth}} calls \code{tol}).  A further point
    joins the matches when its distance is closer than \code{tol} to that
    of the match accepted before it (the test is strict).  The default,
    \code{2^-1074}, the smallest positive double, keeps exactly equal
    distances and nothing else (every nonzero difference of two doubles is
    at least that large), so that the matches, the mean outcomes, the
    weights and every summary do not depend on the order of the rows.
    \code{tol = 0} keeps no tie: of equal distances the first row wins,
    and results then depend on the row order.  Larger values chain
    near-ties; \code{Inf} accepts every point.}
  \item{chunk_size}{the largest number of query points per native call;
    \code{NULL} takes the largest number allowed by \code{max_idx_bytes}.
    (The calls on candidate sets take at most 32 query points each.)}
  \item{max_idx_bytes}{bound on the scratch index matrix of one native call,
    which holds 4 bytes for every pair of a query point of the call and a
    reference point of the call: a call over all reference points has at
    most \code{max_idx_bytes / (4 * nrow(X))} query points (but at least
    one).  The same bound holds for the candidates taken from the k-d tree
    at a time (12 bytes each).  The default is 64 MiB.  On a cluster the
    bound holds per worker.}
  \item{cl}{\code{NULL} or a cluster from the \pkg{parallel} package; the
    blocks of query points are divided among its workers (the k-d tree
    search runs in the calling session).}
  \item{progress}{one progress bar, labelled \code{matching}, while the blocks are matched: \code{TRUE},
    \code{FALSE}, or \code{NA} (the default) for one only in an interactive
    session and only when the matching is expected to take more than about
    two seconds (from the numbers of query and reference points and of
    coordinates).}
  \item{allow_nonfinite}{if \code{FALSE} (the default) missing, NaN and
    infinite values in \code{X0}, \code{X}, \code{Y} or \code{Y0} are
    an error.  If
    \code{TRUE}, points with NaN distances are matched last and a NaN
    outcome makes the mean of every query point that matched it NaN.}
  \item{Y0}{optional numeric vector of the query points' own outcomes, one
    per row of \code{X0}; \code{\link[=summary.vastrel_match]{summary}()}
    then gives the matched mean difference.  Taken from the outcome column
    in the data form.}
  \item{scale}{if \code{TRUE}, every column of \code{X0} and \code{X} is
    divided by that column's standard deviation over the reference points
    (\code{sd(X[, j])}; not centred) before matching.  A column with
    standard deviation 0 is an error.}
  \item{distance}{\code{"euclidean"} (the default: the coordinates as
    given, or as scaled by \code{scale}) or \code{"mahalanobis"}.}
  \item{covariance}{for \code{distance = "mahalanobis"}, the covariance
    matrix S of the distance (symmetric, positive definite,
    \code{ncol(X)} square); \code{NULL} takes the covariance of the
    reference points, \code{cov(X)}.}
  \item{data}{a data frame: the data form.  Its rows whose group is
    \code{treated} are the query points, all other rows the reference
    points.}
  \item{match_on}{names of the numeric columns of \code{data} to match on.}
  \item{outcome}{optional name of the numeric outcome column of
    \code{data}: its values on the reference rows are \code{Y}, on the
    query rows \code{Y0}.}
  \item{group}{name of the column of \code{data} that tells query rows from
    reference rows.}
  \item{treated}{the value of the group column that marks the query rows.
    \code{NULL} takes \code{TRUE} for a logical group and otherwise the
    second of its two values (sorted, or a factor's second level); a group
    with more than two values needs it.}
  \item{subset}{data form only: the rows of \code{data} to use, as in
    \code{\link[stats]{lm}}: an expression evaluated among the columns of
    \code{data} that gives a logical vector (\code{NA} drops the row) or
    row numbers.}
  \item{threads}{\threadsArgument{}  The full search runs its native calls
    on this many threads.  The search on candidate sets (a k-d tree, then
    small native calls) cannot share one call among threads; without
    \code{cl}, and with some thousands of query points or more for each,
    the query points are cut into this many slabs along their first
    coordinate, each matched by a process of its own, this one and others
    forked from it (\code{\link[parallel]{mcparallel}}; not on Windows,
    where the search stays in this process), at most two under
    \code{_R_CHECK_LIMIT_CORES_}.  The matches are the same bits either
    way.  With \code{cl}, every worker runs its own blocks on this many
    threads.}
  \item{x}{a \code{"vastrel_match"} object.}
  \item{...}{ignored.}
}
\details{
  Equal distances are taken in increasing row order; with the default
  \code{tol} they are all kept, so that this order does not matter.  Through the tie chain
  a query point can have more than \code{m} matches.  The mean outcome
  \code{yhat} is the sum of the matched outcomes (accumulated in binary128,
  nearest first) divided by the count.  Each query point hands out a
  weight of 1 split equally among its matches; \code{kw} adds up what each
  reference point received, in query order, so that the result does not
  depend on the chunks: it equals, bit for bit, that of a single native call
  over all query points.

  \strong{How the matches are found.}  The native routine compares a query
  point with every reference point it is given.  Rather than giving it all
  of them, \code{nn_match} takes for each query point its nearest reference
  points from a k-d tree (\code{\link[RANN]{nn2}} of \pkg{RANN}, exact
  search), \code{m + 1} of them with \code{tol = 0} or the default (exact ties), and
  \code{max(2 * m + 2, 8)} otherwise, and calls the native routine on
  blocks of nearby query points with the union of their candidates (in row
  order, so that ties fall as in the full search).  A query point's result
  is kept only where it is provably that of the full search: its chain of
  matches must stop at a point that lies strictly closer than the radius
  its candidates cover, or every point beyond that radius must fail the tie
  test, with a margin far above the rounding of the tree's distances.  The
  other query points are redone with four times as many candidates (at
  least twice their chains), and those that would need more than about
  \code{2 * sqrt(nrow(X))} (or \code{nrow(X) / 8}) candidates, as well as
  all of them when a coordinate is not finite, are compared with every
  reference point.  So the results (\code{counts}, \code{index},
  \code{yhat}, \code{kw}, \code{distance}) are those of the full search,
  bit for bit, including exact ties, duplicates and long tie chains; only
  the time differs.

  \strong{Memory.}  Peak memory is of order \code{n0 * m + n} (\code{n0}
  query and \code{n} reference points): the candidates, the matches and
  the reference points, plus the length of the tie chains, and never of
  order \code{n0 * n}.  Each native call's index matrix is bounded by
  \code{max_idx_bytes}.  At \code{n0 = n = 100000} in three dimensions
  with \code{m = 4} the whole R process peaks below 200 MB.

  \strong{The data form.}  With \code{data}, the query points are the rows
  whose \code{group} equals \code{treated} (for \code{mtcars} and
  \code{group = "am"}, \code{treated = 1}: the cars with a manual
  gearbox) and the reference points all other rows, both in the order of
  \code{data}; \code{X0} and \code{X} are their \code{match_on} columns,
  \code{Y} and \code{Y0} their outcomes, and the row names of \code{data}
  name the points.  A formula \code{am ~ wt + hp} names the group on its
  left and the matching columns on its right (plain column names; \code{.}
  stands for all other columns, so \code{am ~ . - mpg} leaves out the
  outcome).  The results are identical to those of the matrix form on the
  same matrices.

  \strong{Distances.}  The default is the Euclidean distance on the
  coordinates given, as the native routine computes it.  \code{scale = TRUE}
  divides each column by its standard deviation over the reference points
  first.  \code{distance = "mahalanobis"} measures
  \eqn{\sqrt{(x - y)^T S^{-1} (x - y)}}{sqrt((x - y)' S^-1 (x - y))}: with
  the upper Cholesky factor R of S (\eqn{S = R^T R}{S = R'R}), every point
  (a row x) is mapped to \eqn{x R^{-1}}{x R^-1}, computed as
  \code{t(backsolve(R, t(X), transpose = TRUE))}, and the Euclidean
  distance is taken on the mapped points.  S is the covariance of the
  reference points unless \code{covariance} gives another; a singular S is
  an error.  \code{tol} and the returned distances are on the coordinates
  matched, that is after the scaling or mapping.

  The distance of each match is computed in R from the coordinates matched,
  for reporting: the squares of the coordinate differences are added with
  the compensated summation the native routine uses on its fast path (a
  double sum and the exact sum of its rounding errors) and the total is
  rounded once, then its square root is taken.  That is the distance the
  native routine compared, bit for bit, whenever the sum of the errors
  takes no rounding and the squares of one match span less than about
  \eqn{2^{55}}{2^55} in ratio (so that the native binary128 sum is exact):
  on ordinary data, always.  Beyond that the two can differ in the last bit,
  in either direction.  (\code{sqrt(rowSums(d^2))} can differ too, since
  \code{rowSums} and \code{sum} add in long double.)  The matches themselves
  are always decided by the native routine's exact distances.
}
\value{
  An object of class \code{"vastrel_match"}, a list with
  \item{counts}{integer vector: the number of matches of each query point.}
  \item{index}{integer vector: the row numbers (in \code{X}) of the matches
    of query point 1, nearest first, then those of query point 2, and so on.}
  \item{offset}{the matches of query point \code{i} are
    \code{index[offset[i] + seq_len(counts[i])]}; \code{offset} has
    \code{length(counts) + 1} elements, starting at 0.}
  \item{yhat}{the mean outcome over each query point's matches, or
    \code{NULL} without outcomes.}
  \item{kw}{the match weight of each reference point, named by the row
    names of \code{X} (of the reference rows of \code{data}) when there are
    any; they sum to the number of query points up to rounding.}
  \item{distance}{double vector parallel to \code{index}: the distance of
    each match (see Details).}
  \item{Y0}{the query points' outcomes, or \code{NULL}.}
  \item{query_names, reference_names}{the row names of \code{X0} and
    \code{X} (of \code{data} in the data form), or \code{NULL}.}
  \item{metric}{a list: \code{name} (\code{"euclidean"}, \code{"scaled"}
    or \code{"mahalanobis"}), and \code{sd} (the standard deviations
    divided by) or \code{covariance} (S) with its \code{source}.}
  \item{design}{in the data form, a list of \code{group}, \code{treated},
    \code{match_on} and \code{outcome}; otherwise \code{NULL}.}
  \item{n0, n, m, tol, call}{the numbers of query and reference points, the
    settings and the call.}

  \code{\link[=as.data.frame.vastrel_match]{as.data.frame}()} gives the
  matches as a table and \code{summary()} sums them up.
}
\examples{
X <- cbind(c(1, 2, 3, 11, 12), c(0, 0, 1, 1, 0))
Y <- c(10, 20, 30, 40, 50)
X0 <- rbind(c(0, 0), c(10, 1), c(2.5, 0.5))
r <- nn_match(X0, X, Y, m = 1, tol = 0.5)
r
r$counts
r$yhat
split(r$index, rep(seq_along(r$counts), r$counts))  # matches as a list
r$kw
r$distance

# Manual cars (am == 1) matched to automatic ones on weight and horsepower,
# each column divided by its standard deviation among the automatic cars.
mt <- nn_match(am ~ wt + hp, data = mtcars, outcome = "mpg", m = 2,
               scale = TRUE)
mt
head(as.data.frame(mt))
summary(mt)
# The same with the column names given, and with the Mahalanobis distance.
identical(nn_match(data = mtcars, match_on = c("wt", "hp"), outcome = "mpg",
                   group = "am", treated = 1, m = 2, scale = TRUE)$index,
          mt$index)
nn_match(am ~ wt + hp, data = mtcars, outcome = "mpg", m = 2,
         distance = "mahalanobis")
\donttest{
cl <- parallel::makePSOCKcluster(2)
rc <- nn_match(X0, X, Y, m = 1, tol = 0.5, cl = cl)
parallel::stopCluster(cl)
identical(rc$kw, r$kw)
}
}
\seealso{\code{\link{summary.vastrel_match}} and
  \code{\link{as.data.frame.vastrel_match}}.}
\keyword{multivariate}
