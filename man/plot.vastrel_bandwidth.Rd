\name{plot.vastrel_bandwidth}
\alias{plot.vastrel_bandwidth}
\title{Plots of a Chosen Bandwidth: the Fit and the Criterion}
\description{
  The data with the fitted curve and its pointwise confidence band, and the
  cross-validation criterion around its minimum with the bracket and the
  chosen bandwidth marked.
}
\usage{
\method{plot}{vastrel_bandwidth}(x, which = c("fit", "criterion"), npoints = 200L,
     band = TRUE, level = 0.95, zoom = TRUE, threads = getOption("Vastrel.threads"),
     ...)
}
\arguments{
  \item{x}{a \code{"vastrel_bandwidth"} object from
    \code{\link{select_bandwidth}}.}
  \item{which}{the panels to draw: \code{"fit"} and/or \code{"criterion"},
    or their numbers 1 and 2.  Both are drawn side by side by default.}
  \item{npoints}{number of points at which the fitted curve is drawn.}
  \item{band}{draw the pointwise confidence band of
    \code{\link{predict.vastrel_bandwidth}} around the curve.}
  \item{level}{its confidence level, strictly between 0 and 1.}
  \item{zoom}{the criterion panel shows the neighbourhood of the minimum
    (from the minimum to 25\% above it, or up to the bracket's ends if they
    lie higher); \code{FALSE} shows the whole grid.}
  \item{threads}{\threadsArgument{}  It is used for the fitted curve.}
  \item{...}{graphical parameters for \code{\link[graphics]{plot.default}},
    over the panel's defaults: \code{xlab}, \code{ylab}, \code{main},
    \code{xlim}, \code{ylim}, \code{log}, \code{col}, \code{pch},
    \code{cex} and the like.  In the fit panel \code{col}, \code{pch} and
    \code{cex} are those of the data points, in the criterion panel those of
    the criterion's curve.  When both panels are drawn, the parameters of
    axes and titles (\code{xlab}, \code{ylab}, \code{main}, \code{sub},
    \code{xlim}, \code{ylim}, \code{log}) apply to the fit panel only.}
}
\details{
  The default labels are the names of the covariate and the response.  The
  criterion's unit is the square of the response's.  The axis of the
  bandwidth is logarithmic for the default geometric search, whose grid is
  evenly spaced on the log scale, and linear for \code{method = "grid"},
  whose grid is evenly spaced.  The bracket that
  started the refinement is shaded, the chosen bandwidth and its criterion
  are marked, a dotted line lies 1\% above the smallest criterion, and grid
  bandwidths whose criterion is NaN are marked on the bottom edge.  The
  legend goes where it covers the fewest of the points and lines drawn.
}
\value{\code{x}, invisibly.}
\seealso{\code{\link{select_bandwidth}}, \code{\link{predict.vastrel_bandwidth}}}
\examples{
set.seed(1)
x <- sort(runif(60, 0, 10))
y <- sin(x) + rnorm(60, sd = 0.3)
b <- select_bandwidth(y ~ x)
plot(b)
plot(b, which = "fit", xlab = "dose (mg)", ylab = "response", col = "grey30",
     main = "Local linear fit")
plot(b, which = "criterion", col = "navy", zoom = FALSE)
}
\keyword{smooth}
\keyword{hplot}
