\name{summary.vastrel_match}
\alias{summary.vastrel_match}
\alias{print.summary.vastrel_match}
\alias{as.data.frame.vastrel_match}
\title{Matches as a Table, and a Summary of Them}
\description{
  \code{as.data.frame()} lists the matches of a \code{\link{nn_match}}
  result, one row per match; \code{summary()} counts them and, when the
  query points' outcomes are known, gives the matched mean difference.
}
\usage{
\method{as.data.frame}{vastrel_match}(x, row.names = NULL, optional = FALSE, ...)

\method{summary}{vastrel_match}(object, ...)

\method{print}{summary.vastrel_match}(x, ...)
}
\arguments{
  \item{x, object}{a \code{"vastrel_match"} object from \code{nn_match()}
    (for \code{print}, its summary).}
  \item{row.names, optional}{passed to \code{\link{as.data.frame}}.}
  \item{...}{ignored.}
}
\value{
  \code{as.data.frame()}: a data frame with one row per match, query point
  by query point and nearest first, and the columns
  \item{query}{the query point (row of \code{X0}).}
  \item{query_name}{its row name, when \code{X0} (or \code{data}) has row
    names.}
  \item{rank}{1 for the nearest match, 2 for the next, and so on.}
  \item{reference}{the matched reference point (row of \code{X}), the
    element of \code{index}.}
  \item{reference_name}{its row name, when \code{X} has row names.}
  \item{distance}{the distance of the match, on the coordinates matched.}
  \item{share}{the match's share of its query point's weight,
    1 / (number of matches of that query point); the shares of each
    reference point add up to its \code{kw}.}
  \code{tabulate(query, n0)} gives back \code{counts} and \code{reference}
  gives back \code{index}.

  \code{summary()}: an object of class \code{"summary.vastrel_match"}, a
  list with the number of query points that have each number of matches
  (\code{counts}), the number of reference points used (\code{used}, those
  with a positive weight) and the largest weight (\code{max_weight}), the
  smallest, median and largest distance of the matches (\code{distance})
  and the median distance to the nearest match (\code{nearest}), and, when
  the query outcomes \code{Y0} are known, \code{outcomes}: the mean outcome
  of the query points, the mean of their matched outcomes \code{yhat}, and
  the matched mean difference, the mean over query points of
  \code{Y0 - yhat}, each summed in sorted order so that it does not depend
  on the order of the rows.
}
\examples{
X <- cbind(c(1, 2, 3, 11, 12), c(0, 0, 1, 1, 0))
rownames(X) <- c("a", "b", "c", "d", "e")
X0 <- rbind(p = c(0, 0), q = c(10, 1), r = c(2.5, 0.5))
r <- nn_match(X0, X, Y = c(10, 20, 30, 40, 50), m = 1, tol = 0.5,
              Y0 = c(12, 41, 26))
as.data.frame(r)
summary(r)

# Manual against automatic cars, matched on standardised weight and power.
summary(nn_match(am ~ wt + hp, data = mtcars, outcome = "mpg", m = 2,
                 scale = TRUE))
}
\keyword{multivariate}
