# Plots of a chosen bandwidth: the data with the fitted curve and its band,
# and the criterion around its minimum.

plot.vastrel_bandwidth <- function(x, which = c("fit", "criterion"), npoints = 200L,
                                   band = TRUE, level = 0.95, zoom = TRUE,
                                   threads = getOption("Vastrel.threads"), ...) {
  call <- sys.call()
  which <- check_panels(which, c("fit", "criterion"), call)
  npoints <- check_count(npoints, "npoints", call, lower = 2L, upper = 1e6)
  band <- check_flag(band, "band", call)
  level <- check_level(level, "level", call)
  zoom <- check_flag(zoom, "zoom", call)
  threads <- check_threads(threads, call)
  dots <- list(...)
  if (length(which) > 1L) {
    op <- graphics::par(mfrow = c(1L, length(which)))
    on.exit(graphics::par(op))
  }
  if ("fit" %in% which) plot_fit(x, npoints, if (band) level else NULL, dots, threads)
  # With both panels, the parameters of one panel's axes and title belong to
  # the fit; the criterion keeps its own.
  if (length(which) > 1L)
    dots <- dots[setdiff(names(dots), c("xlab", "ylab", "main", "sub", "xlim", "ylim", "log"))]
  if ("criterion" %in% which) plot_criterion(x, zoom, dots)
  invisible(x)
}

# Base graphics parameters of the user over the panel's defaults.
with_defaults <- function(defaults, dots) {
  defaults[names(dots)] <- dots
  defaults
}

kernel_title <- function(kernel) paste0(toupper(substring(kernel, 1L, 1L)),
                                        substring(kernel, 2L))

plot_fit <- function(b, npoints, level, dots, threads) {
  grid <- seq(min(b$x), max(b$x), length.out = npoints)
  fit <- local_fit(grid, b$x, b$y, b$h, kernel_code(b), threads)$fit
  bands <- if (!is.null(level)) fit_with_band(b, grid, fit, level)
  args <- with_defaults(list(
    x = b$x, y = b$y, xlab = b$labels[["x"]], ylab = b$labels[["y"]],
    main = sprintf("Local linear fit, %s kernel, h = %s", kernel_title(b$kernel),
                   format(b$h, digits = 3L)),
    pch = 16, cex = 0.7, col = "grey45",
    ylim = range(c(b$y, bands$lwr, bands$upr), finite = TRUE)), dots)
  do.call(graphics::plot, args)
  curve_col <- "steelblue4"
  if (!is.null(bands)) {
    ok <- is.finite(bands$lwr) & is.finite(bands$upr)
    graphics::polygon(c(grid[ok], rev(grid[ok])), c(bands$lwr[ok], rev(bands$upr[ok])),
                      col = grDevices::adjustcolor("steelblue", alpha.f = 0.25), border = NA)
  }
  graphics::lines(grid, fit, lwd = 2, col = curve_col)
  place_legend(c(b$x, grid), c(b$y, fit), bty = "n", cex = 0.85,
               lwd = c(2, if (!is.null(level)) 10),
               col = c(curve_col, if (!is.null(level))
                 grDevices::adjustcolor("steelblue", alpha.f = 0.25)),
               legend = c("fit", if (!is.null(level))
                 sprintf("%g%% pointwise confidence band", 100 * level)))
}

plot_criterion <- function(b, zoom, dots) {
  g <- b$grid
  ok <- is.finite(g$cv)
  best <- min(c(g$cv[ok], b$cv))
  near <- best + 0.01 * abs(best)
  view <- criterion_view(g, best, b$bracket$cv, zoom)
  lab <- b$labels
  args <- with_defaults(list(
    x = g$h[ok], y = g$cv[ok], type = "b", pch = 16, cex = 1, col = "black",
    xlim = view$xlim, ylim = view$ylim,
    xlab = sprintf("h (%s): %s", lab[["x"]], if (b$kernel == "gaussian")
      "s.d. of the Gaussian kernel" else "half-width of the Epanechnikov window"),
    # An expression, which do.call() passes on unevaluated.
    ylab = as.expression(bquote("CV(h), mean squared LOO error [" * .(lab[["y"]])^2 * "]")),
    main = "Leave-one-out cross-validation",
    # The geometric search's grid is even on the log scale.
    log = if (identical(b$settings$method, "geometric")) "x" else ""), dots)
  do.call(graphics::plot, args)
  usr <- graphics::par("usr")
  ylow <- if (graphics::par("ylog")) 10^usr[3L] else usr[3L]
  yhigh <- if (graphics::par("ylog")) 10^usr[4L] else usr[4L]
  bracket_col <- grDevices::adjustcolor("darkorange", alpha.f = 0.2)
  graphics::rect(b$bracket$h[1L], ylow, b$bracket$h[3L], yhigh, col = bracket_col,
                 border = NA)
  graphics::abline(h = near, lty = 3, col = "grey40")
  graphics::segments(b$h, ylow, b$h, b$cv, lty = 2, col = "firebrick")
  graphics::points(b$h, b$cv, pch = 19, cex = 1.3, col = "firebrick")
  # Bandwidths known only by an interval: drawn as one, a bar from its
  # lower to its upper end with an open mark at its middle.
  bounded <- !ok & !is.na(g$lower)
  if (any(bounded)) {
    graphics::segments(g$h[bounded], g$lower[bounded], g$h[bounded], g$upper[bounded],
                       lwd = 3, col = "steelblue")
    graphics::points(g$h[bounded], (g$lower[bounded] + g$upper[bounded]) / 2, pch = 1,
                     cex = 1.2, col = "steelblue")
  }
  nan <- !ok & !bounded
  if (any(nan))
    graphics::points(g$h[nan], rep(ylow, sum(nan)), pch = 4, lwd = 2, col = "purple",
                     xpd = NA)
  # Sampled along the curve and at the marks, so that the legend keeps off them.
  px <- c(g$h[ok], b$h, rep(b$h, 5L), g$h[bounded])
  py <- c(g$cv[ok], b$cv, seq(ylow, b$cv, length.out = 5L), g$upper[bounded])
  # One legend entry each: its text and symbol; the note on the zoom has none.
  key <- function(text, col = NA, pch = NA, pt.cex = 1, lty = NA)
    list(text = text, col = col, pch = pch, pt.cex = pt.cex, lty = lty)
  keys <- Filter(Negate(is.null), list(
    key("CV(h) at the grid bandwidths", args$col, 16, 1, 1),
    key(sprintf("bracket [%s, %s]", format(b$bracket$h[1L], digits = 3L),
                format(b$bracket$h[3L], digits = 3L)), bracket_col, 15, 2.5),
    key(sprintf("chosen h = %s (Brent)", format(b$h, digits = 4L)), "firebrick", 19, 1.3, 2),
    key("1% above the minimum", "grey40", lty = 3),
    if (any(bounded)) key(sprintf("CV(h) known by an interval only (%d bandwidth%s)",
                                  sum(bounded), if (sum(bounded) == 1L) "" else "s"),
                          "steelblue", 1, 1.2),
    if (any(nan)) key(sprintf("CV(h) NaN (%d bandwidth%s)", sum(nan),
                              if (sum(nan) == 1L) "" else "s"), "purple", 4),
    if (zoom && is.null(dots$xlim) && is.null(dots$ylim))
      key(sprintf("(zoomed; the grid runs from %s to %s)", format(min(g$h), digits = 3L),
                  format(max(g$h), digits = 3L)))))
  field <- function(name) unlist(lapply(keys, `[[`, name))
  place_legend(px, py, legend = field("text"), bty = "n", cex = 0.85, col = field("col"),
               pch = field("pch"), pt.cex = field("pt.cex"), lty = field("lty"))
}

# The criterion's view: with `zoom`, the y range from the minimum to 25%
# above it (more if the bracket's ends lie higher), and the x range of the
# grid bandwidths inside that band with one neighbour on each side.
criterion_view <- function(g, best, bracket_cv, zoom) {
  ok <- is.finite(g$cv)
  if (!zoom || !any(ok))
    return(list(xlim = range(g$h), ylim = range(c(g$lower, g$upper, best), na.rm = TRUE)))
  top <- max(best + 0.25 * abs(best), bracket_cv[is.finite(bracket_cv)])
  inside <- which(ok & g$cv <= top)
  span <- c(max(1L, min(inside) - 1L), min(nrow(g), max(inside) + 1L))
  top <- top + 0.04 * (top - best)
  list(xlim = g$h[span], ylim = c(best - 0.04 * (top - best), top))
}

# A legend where its box covers the fewest of the points (px, py) drawn on
# the panel; the candidates are the corners and the middles of the top and
# bottom edges.  The other arguments are legend()'s.
place_legend <- function(px, py, ...) {
  usr <- graphics::par("usr")
  if (graphics::par("xlog")) px <- log10(px)
  if (graphics::par("ylog")) py <- log10(py)
  keep <- is.finite(px) & is.finite(py)
  px <- px[keep]; py <- py[keep]
  # Lines between consecutive points cover what lies between them too.
  if (length(px) > 1L) {
    t <- rep(seq(0, 1, length.out = 8L), length(px) - 1L)
    i <- rep(seq_len(length(px) - 1L), each = 8L)
    px <- c(px, px[i] + t * (px[i + 1L] - px[i]))
    py <- c(py, py[i] + t * (py[i + 1L] - py[i]))
  }
  spots <- c("topright", "topleft", "top", "bottomright", "bottomleft", "bottom")
  covered <- vapply(spots, function(s) {
    r <- graphics::legend(s, ..., plot = FALSE)$rect
    sum(px >= r$left & px <= r$left + r$w & py <= r$top & py >= r$top - r$h)
  }, 0)
  graphics::legend(spots[which.min(covered)], ...)
}
