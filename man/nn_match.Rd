\name{nn_match}
\alias{nn_match}
\alias{print.vastrel_match}
\title{Nearest-Neighbour Matching with Chains of Near-Ties}
\description{
  Matches each query point (a row of \code{X0}) to reference points (rows of
  \code{X}) in order of Euclidean distance: always the nearest one, then
  more until \code{m} are reached, then any further point whose distance is
  within \code{tol} of the match accepted just before it.  Returns the
  matches, the mean outcome over each query point's matches, and each
  reference point's match weight.
}
\usage{
nn_match(X0, X, Y, m = 1L, tol = 0, chunk_size = NULL,
         max_idx_bytes = 64 * 2^20, cl = NULL, progress = interactive(),
         allow_nonfinite = FALSE)

\method{print}{vastrel_match}(x, ...)
}
\arguments{
  \item{X0}{numeric matrix of query points, one per row (may have no rows).
    A vector is taken as a one-column matrix, or as a single query point
    when its length is the number of columns of a matrix \code{X}; a data
    frame of numeric columns is taken as its matrix.}
  \item{X}{numeric matrix of reference points, one per row, with at least
    one row and as many columns as \code{X0}; a vector is a one-column
    matrix.}
  \item{Y}{numeric vector of outcomes, one per row of \code{X}.}
  \item{m}{requested number of matches, at least 1.}
  \item{tol}{tie tolerance on Euclidean distances, at least 0 (\code{Inf}
    accepts every point).  0 disables the tie chain.}
  \item{chunk_size}{number of query points per native call; \code{NULL}
    takes the largest number allowed by \code{max_idx_bytes}.}
  \item{max_idx_bytes}{bound on the scratch index matrix of one native call,
    which holds 4 bytes for every pair of a query point of the chunk and a
    reference point: a chunk has at most
    \code{max_idx_bytes / (4 * nrow(X))} query points (but at least one).
    The default is 64 MiB.  On a cluster the bound holds per worker.}
  \item{cl}{\code{NULL} or a cluster from the \pkg{parallel} package; the
    chunks of query points are divided among its workers.}
  \item{progress}{show a progress bar while the chunks are matched.}
  \item{allow_nonfinite}{if \code{FALSE} (the default) missing, NaN and
    infinite values in \code{X0}, \code{X} or \code{Y} are an error.  If
    \code{TRUE}, points with NaN distances are matched last and a NaN
    outcome makes the mean of every query point that matched it NaN.}
  \item{x}{a \code{"vastrel_match"} object.}
  \item{...}{ignored.}
}
\details{
  Equal distances are taken in increasing row order.  Through the tie chain
  a query point can have more than \code{m} matches.  The mean outcome
  \code{yhat} is the sum of the matched outcomes (accumulated in binary128,
  nearest first) divided by the count.  Each query point hands out a
  weight of 1 split equally among its matches; \code{kw} adds up what each
  reference point received, in query order, so that the result does not
  depend on the chunks: it equals, bit for bit, that of a single native call
  over all query points.
}
\value{
  An object of class \code{"vastrel_match"}, a list with
  \item{counts}{integer vector: the number of matches of each query point.}
  \item{index}{integer vector: the row numbers (in \code{X}) of the matches
    of query point 1, nearest first, then those of query point 2, and so on.}
  \item{offset}{the matches of query point \code{i} are
    \code{index[offset[i] + seq_len(counts[i])]}; \code{offset} has
    \code{length(counts) + 1} elements, starting at 0.}
  \item{yhat}{the mean outcome over each query point's matches.}
  \item{kw}{the match weight of each reference point; they sum to the
    number of query points up to rounding.}
  \item{n0, n, m, tol, call}{the numbers of query and reference points, the
    settings and the call.}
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
\donttest{
cl <- parallel::makePSOCKcluster(2)
rc <- nn_match(X0, X, Y, m = 1, tol = 0.5, cl = cl)
parallel::stopCluster(cl)
identical(rc$kw, r$kw)
}
}
\keyword{multivariate}
