# Argument checking shared by the exported functions.
#
# The native routines trust every count and length they are given, so every
# value that reaches .Fortran() passes through one of these helpers first.
# Each helper returns the value in the exact storage mode the routines read
# (double or integer), stripped of attributes, or stops with a message that
# names the argument.  `call` is the call of the exported function, so that
# the error reads as coming from the user's own call.

# The one way the R layer stops: an error of class "vastrel_error" (and
# `class`, when given) whose message says what is wrong and why, shown under
# `call` (NULL for none).
vastrel_error <- function(msg, call = NULL, class = character(0)) {
  stop(structure(class = c(class, "vastrel_error", "error", "condition"),
                 list(message = msg, call = call)))
}

# An argument that is wrong: the message names it.
arg_error <- function(msg, call) vastrel_error(msg, call, "vastrel_argument_error")

# The one way the R layer warns: a warning of class "vastrel_warning" under
# `call`, for a result that is returned but lacks a part (an NA that says why).
vastrel_warning <- function(msg, call = NULL) {
  warning(structure(class = c("vastrel_warning", "warning", "condition"),
                    list(message = msg, call = call)))
}

# The rows of the data frame `data` that `subset` keeps: `expr`, the
# unevaluated argument, is evaluated among the columns of `data` and then in
# `env`, as lm() evaluates it, and must give a logical vector with one value
# per row (NA drops the row, as in lm()) or distinct row numbers.  NULL
# keeps every row.
subset_rows <- function(expr, data, env, call) {
  if (is.null(expr)) return(NULL)
  if (!is.data.frame(data)) arg_error("`subset` is used only with `data`.", call)
  n <- nrow(data)
  r <- tryCatch(eval(expr, data, env), error = function(e)
    arg_error(sprintf("`subset` could not be evaluated among the columns of `data`: %s",
                      conditionMessage(e)), call))
  if (is.logical(r) && is.null(dim(r)) && length(r) == n) return(which(r))
  if ((is.double(r) || is.integer(r)) && is.null(dim(r)) && !anyNA(r) && all(r == trunc(r)) &&
      all(r >= 1 & r <= n) && !anyDuplicated(r)) return(as.integer(r))
  arg_error(sprintf(paste("`subset` must give a logical vector with one value per row of",
                          "`data` (%d) or distinct row numbers of `data`, not %s."), n,
                    describe(r)), call)
}

# A number vector: double or integer (converted to double); no logical,
# character, complex or factor.  Matrices with one column are accepted where
# a vector is natural.
check_numeric_vector <- function(v, name, call, min_length = 1L,
                                 allow_nonfinite = FALSE) {
  if (is.matrix(v) && ncol(v) == 1L) v <- v[, 1L]
  if (!(is.double(v) || is.integer(v)) || is.factor(v) || !is.null(dim(v)))
    arg_error(sprintf("`%s` must be a numeric vector, not %s.", name, describe(v)), call)
  if (length(v) < min_length)
    arg_error(sprintf("`%s` must have at least %d element%s, not %d.", name,
                      min_length, if (min_length == 1L) "" else "s", length(v)), call)
  if (length(v) > .Machine$integer.max)
    arg_error(sprintf("`%s` has more than %d elements.", name, .Machine$integer.max), call)
  v <- as.double(v)
  if (!allow_nonfinite) check_finite(v, name, call)
  v
}

# A numeric matrix; a vector is taken as a one-column matrix and a data frame
# of numeric columns as its matrix.
check_numeric_matrix <- function(v, name, call, allow_nonfinite = FALSE) {
  if (is.data.frame(v)) {
    if (!all(vapply(v, function(col) is.double(col) || is.integer(col), TRUE)))
      arg_error(sprintf("`%s` must have numeric columns only.", name), call)
    v <- as.matrix(v)
  }
  if (is.null(dim(v))) {
    if (!(is.double(v) || is.integer(v)) || is.factor(v))
      arg_error(sprintf("`%s` must be a numeric matrix or vector, not %s.", name,
                        describe(v)), call)
    v <- matrix(v, ncol = 1L)
  }
  if (!is.matrix(v) || !(is.double(v) || is.integer(v)))
    arg_error(sprintf("`%s` must be a numeric matrix or vector, not %s.", name,
                      describe(v)), call)
  if (length(v) > .Machine$integer.max)
    arg_error(sprintf("`%s` has more than %d elements.", name, .Machine$integer.max), call)
  d <- dim(v)
  v <- as.double(v)
  dim(v) <- d
  if (!allow_nonfinite) check_finite(v, name, call)
  v
}

check_finite <- function(v, name, call) {
  bad <- which(!is.finite(v))
  if (length(bad))
    arg_error(sprintf(paste0("`%s` has %d missing or infinite value%s (first at position %d); ",
                             "the result would be NaN. Remove them or set ",
                             "`allow_nonfinite = TRUE`."),
                      name, length(bad), if (length(bad) == 1L) "" else "s", bad[1L]), call)
}

# No infinite value (missing ones are left to the caller's na.action).
check_no_infinite <- function(v, name, call) {
  bad <- which(is.infinite(v))
  if (length(bad))
    arg_error(sprintf(paste0("`%s` has %d infinite value%s (first at position %d), where ",
                             "the fit is not defined. Remove them."), name, length(bad), if (length(bad) == 1L) "" else "s", bad[1L]), call)
}

# A function for missing values, as model.frame() takes it: a function, or
# the name of one (na.pass, na.omit, na.exclude, na.fail).
check_na_function <- function(v, name, call) {
  f <- if (is.function(v)) v
       else if (is.character(v) && length(v) == 1L && !is.na(v))
         tryCatch(match.fun(v), error = function(e) NULL)
  if (!is.function(f))
    arg_error(sprintf("`%s` must be a function such as na.pass or na.omit, or its name, not %s.",
                      name, describe(v)), call)
  f
}

# One number, not NA; `lower`/`upper` with `lower_strict` give its range.
check_number <- function(v, name, call, lower = -Inf, upper = Inf,
                         lower_strict = FALSE, finite = TRUE) {
  if (!(is.double(v) || is.integer(v)) || is.factor(v) || length(v) != 1L ||
      is.na(v))
    arg_error(sprintf("`%s` must be a single number, not %s.", name, describe(v)), call)
  v <- as.double(v)
  if (finite && !is.finite(v))
    arg_error(sprintf("`%s` must be finite, not %s.", name, format(v)), call)
  if (v < lower || (lower_strict && v == lower) || v > upper)
    arg_error(sprintf("`%s` must be %s%s%s, not %s.", name,
                      if (lower_strict) "greater than " else "at least ",
                      format(lower), if (is.finite(upper)) sprintf(" and at most %s",
                                                                    format(upper)) else "",
                      format(v)), call)
  v
}

# A whole number within [lower, upper], returned as an integer.
check_count <- function(v, name, call, lower = 1L, upper = .Machine$integer.max) {
  if (!(is.double(v) || is.integer(v)) || is.factor(v) || length(v) != 1L ||
      is.na(v) || !is.finite(v) || v != trunc(v))
    arg_error(sprintf("`%s` must be a single whole number, not %s.", name, describe(v)), call)
  if (v < lower || v > upper)
    arg_error(sprintf("`%s` must be between %d and %d, not %s.", name,
                      as.integer(lower), as.integer(upper), format(v)), call)
  as.integer(v)
}

# The number of threads of the native routines: a whole number, at least
# 1; NULL stands for the default of option Vastrel.threads.
check_threads <- function(threads, call) {
  if (is.null(threads)) return(default_threads())
  check_count(threads, "threads", call, lower = 1L)
}

check_flag <- function(v, name, call) {
  if (!is.logical(v) || length(v) != 1L || is.na(v))
    arg_error(sprintf("`%s` must be TRUE or FALSE, not %s.", name, describe(v)), call)
  v
}

# Bandwidths: positive and not NA.  Values of 10000 or more (Inf included)
# stand for an infinitely wide window in the estimate, so they are allowed.
check_bandwidths <- function(h, name, call, single = FALSE) {
  if (!(is.double(h) || is.integer(h)) || is.factor(h) || !is.null(dim(h)) ||
      (single && length(h) != 1L))
    arg_error(sprintf("`%s` must be %s, not %s.", name,
                      if (single) "a single positive number" else "a numeric vector",
                      describe(h)), call)
  if (length(h) < 1L)
    arg_error(sprintf("`%s` must have at least one element.", name), call)
  if (length(h) > .Machine$integer.max)
    arg_error(sprintf("`%s` has more than %d elements.", name, .Machine$integer.max), call)
  h <- as.double(h)
  bad <- which(is.na(h) | h <= 0)
  if (length(bad))
    arg_error(sprintf("`%s` must be positive and not NA (element %d is %s).", name,
                      bad[1L], format(h[bad[1L]])), call)
  h
}

# One of a few strings, partial matching and any case allowed; the whole
# vector of choices (a formal's default) stands for its first element.
check_choice <- function(v, name, choices, call) {
  if (identical(v, choices)) return(choices[1L])
  if (!is.character(v) || length(v) != 1L || is.na(v) || !nzchar(v))
    arg_error(sprintf("`%s` must be a single string, not %s.", name, describe(v)), call)
  i <- pmatch(tolower(v), choices)
  if (is.na(i))
    arg_error(sprintf("`%s` must be one of \"%s\", not \"%s\".", name,
                      paste(choices, collapse = "\", \""), v), call)
  choices[i]
}

kernel_names <- c("epanechnikov", "gaussian")

# The kernel by name; returns the native code (1 Gaussian, 2 Epanechnikov)
# named by the full kernel name.
check_kernel <- function(kernel, call) {
  k <- check_choice(kernel, "kernel", kernel_names, call)
  structure(if (k == "gaussian") 1L else 2L, names = k)
}

check_same_length <- function(a, b, name_a, name_b, call) {
  if (length(a) != length(b))
    arg_error(sprintf("`%s` must have the same length as `%s` (%d), not %d.",
                      name_b, name_a, length(a), length(b)), call)
}

check_cluster <- function(cl, call) {
  if (is.null(cl)) return(NULL)
  if (!inherits(cl, "cluster") || length(cl) < 1L)
    arg_error(sprintf("`cl` must be NULL or a cluster from the parallel package, not %s.",
                      describe(cl)), call)
  cl
}

# What a value is, for the "not ..." part of a message: a single value is
# shown as itself (NaN, NA, TRUE, "yes", 1.5), anything else by its kind and
# size, so that a message always says what is wrong with the value given.
describe <- function(v) {
  if (is.null(v)) return("NULL")
  if (is.factor(v)) return(sprintf("a factor of length %d", length(v)))
  if (is.data.frame(v)) return(sprintf("a data frame (%d x %d)", nrow(v), ncol(v)))
  if (is.function(v)) return("a function")
  if (is.list(v)) return(sprintf("a list of length %d", length(v)))
  if (!is.atomic(v)) return(sprintf("an object of type %s", typeof(v)))
  type <- typeof(v)
  a_type <- paste(if (type == "integer") "an" else "a", type)
  if (is.matrix(v)) return(sprintf("%s matrix (%d x %d)", a_type, nrow(v), ncol(v)))
  if (length(v) == 0L) return(sprintf("an empty %s vector", type))
  if (is.object(v)) return(sprintf("an object of class \"%s\"", class(v)[1L]))
  if (length(v) == 1L) {
    v <- unname(v)
    if (is.character(v) && !is.na(v))
      return(sprintf("\"%s\"", if (nchar(v) > 40L) paste0(substr(v, 1L, 37L), "...") else v))
    if (is.complex(v) || is.raw(v)) return(sprintf("the %s value %s", type, format(v)))
    return(format(v, digits = 15L))
  }
  sprintf("%s vector of length %d", a_type, length(v))
}

# Arguments that reached `...` of a method whose real arguments are all named
# in its formals: each is a misspelling or an argument of another function.
check_no_dots <- function(..., call) {
  if (...length() == 0L) return(invisible())
  nms <- names(list(...))
  if (is.null(nms)) nms <- character(...length())
  nms[!nzchar(nms)] <- "(unnamed)"
  arg_error(sprintf("unknown argument%s %s.", if (length(nms) == 1L) "" else "s",
                    paste0("`", nms, "`", collapse = ", ")), call)
}

# The progress bar: TRUE or FALSE forces it; NA leaves it to the expected
# duration of the work (see resolve_progress()).
check_progress <- function(v, call) {
  if (!is.logical(v) || length(v) != 1L)
    arg_error(sprintf("`progress` must be TRUE, FALSE or NA (automatic), not %s.",
                      describe(v)), call)
  v
}

# A probability strictly between 0 and 1 (a confidence level).
check_level <- function(v, name, call) {
  v <- check_number(v, name, call, lower = 0, lower_strict = TRUE, upper = 1)
  if (v == 1) arg_error(sprintf("`%s` must be smaller than 1, not 1.", name), call)
  v
}

# The arguments of select_bandwidth() checked, as one list: the data, the
# kernel (its native code in `kern`, named by the kernel in `kernel`), the
# grid, the refinement and how the work runs; `given` holds the ends of the
# range the user gave (NULL where not).
check_search_arguments <- function(x, y, kernel, method, hmin, hmax, ngrid, tol, maxit, cl,
                                   progress, native_grid, bounds, apart, threads, call) {
  x <- check_numeric_vector(x, "x", call, min_length = 3L)
  y <- check_numeric_vector(y, "y", call)
  check_same_length(x, y, "x", "y", call)
  if (max(x) == min(x))
    arg_error("`x` must have at least two distinct values.", call)
  kernel <- check_kernel(kernel, call)
  method <- check_choice(method, "method", c("geometric", "grid"), call)
  end <- function(v, name) if (!is.null(v)) check_number(v, name, call, lower = 0,
                                                         lower_strict = TRUE)
  a <- list(x = x, y = y, kernel = kernel, kern = unname(kernel), method = method,
            ngrid = check_count(ngrid, "ngrid", call, lower = 3L, upper = 1e6),
            tol = check_number(tol, "tol", call, lower = 0, lower_strict = TRUE),
            maxit = check_count(maxit, "maxit", call, lower = 1L),
            given = list(hmin = end(hmin, "hmin"), hmax = end(hmax, "hmax")),
            cl = check_cluster(cl, call), progress = check_progress(progress, call),
            native_grid = check_flag(native_grid, "native_grid", call),
            bounds = check_flag(bounds, "bounds", call),
            apart = check_number(apart, "apart", call, lower = 0, upper = 0.5),
            threads = check_threads(threads, call))
  if (a$native_grid && method != "grid")
    arg_error(paste0("`native_grid = TRUE` checks the evenly spaced grid of the native ",
                     "grid search; use it with `method = \"grid\"`."), call)
  a
}

# The points of newdata after na.action, as predict.lm() applies it to its
# model frame: na.pass keeps the missing points (their fit is NA), na.omit
# and na.exclude drop them, na.fail refuses them.
newdata_na <- function(x0, na.action, call) {
  kept <- tryCatch(na.action(data.frame(x0 = x0)), error = function(e)
    arg_error(sprintf("`newdata` has %d missing value%s, which `na.action` refuses (%s).",
                      sum(is.na(x0)), if (sum(is.na(x0)) == 1L) "" else "s",
                      conditionMessage(e)), call))
  if (!is.data.frame(kept) || !is.numeric(kept[[1L]]))
    arg_error("`na.action` must return the data frame it is given, rows dropped or kept.", call)
  kept[[1L]]
}

# A required argument that has no default: `given` is !missing(arg).
check_given <- function(given, name, advice, call) {
  if (!given) arg_error(sprintf("`%s` is missing; %s.", name, advice), call)
}

check_bandwidth_object <- function(v, name, call) {
  if (!inherits(v, "vastrel_bandwidth"))
    arg_error(sprintf("`%s` must be a bandwidth from select_bandwidth(), not %s.", name,
                      describe(v)), call)
}

# The kernel asked for, `given`, against the one a bandwidth object was
# chosen for, `own` (both from check_kernel()).
check_same_kernel <- function(given, own, call) {
  if (names(given) != names(own))
    arg_error(sprintf(paste0("`kernel` is \"%s\" but the bandwidth in `h` was chosen for ",
                             "the %s kernel; leave `kernel` out to use that kernel, or ",
                             "choose a bandwidth for the %s kernel."),
                      names(given), names(own), names(given)), call)
}

# The panels of a plot, by name (partial) or number; returns their names.
check_panels <- function(which, panels, call) {
  if (is.numeric(which)) which <- panels[which[which %in% seq_along(panels)]]
  if (!is.character(which) || length(which) < 1L || anyNA(pmatch(which, panels)))
    arg_error(sprintf("`which` must name panels %s (or be %s).",
                      paste0("\"", panels, "\"", collapse = " and/or "),
                      paste(seq_along(panels), collapse = " and/or ")), call)
  panels[pmatch(which, panels)]
}

# The ends of a search's range, in the user's units.
check_ordered_ends <- function(hmin, hmax, call) {
  if (hmin >= hmax)
    arg_error(sprintf("`hmin` (%s) must be smaller than `hmax` (%s).", format(hmin),
                      format(hmax)), call)
}

# `native_grid = TRUE` compares with the native grid search, whose criterion
# sets no observation apart: `apart` holds the counts set apart on the grid.
check_none_apart <- function(apart, call) {
  if (any(apart > 0L))
    arg_error(paste0("`native_grid = TRUE` checks the native grid search, whose criterion ",
                     "counts every observation; here some are set apart on the grid."), call)
}

# ---- nn_match(): its arguments, its data form, the metric, the cluster ----

# The arguments of nn_match() checked, as one list: the query points X0 and
# the reference points X as numeric matrices with X's columns in order
# (`columns`, X's column names), the outcomes Y (zeros when none are given,
# which `outcomes` says: the native routine needs them) and Y0, the names of
# the rows, the data form's `design` (NULL for the matrix form), the counts,
# and how the work runs.  `subset` is the unevaluated argument, evaluated
# among the columns of `data` and then in `env`; `given` says which of X0, X
# and Y the user gave.
check_match_arguments <- function(X0, X, Y, Y0, m, tol, chunk_size, max_idx_bytes, cl,
                                  progress, allow_nonfinite, data, match_on, outcome, group,
                                  treated, subset, env, threads, given, call) {
  allow_nonfinite <- check_flag(allow_nonfinite, "allow_nonfinite", call)
  form <- check_match_form(X0, X, Y, Y0, data, match_on, outcome, group, treated, subset,
                           env, allow_nonfinite, given, call)
  c(check_match_points(form, allow_nonfinite, call),
    list(m = check_count(m, "m", call, lower = 1L),
         tol = check_number(tol, "tol", call, lower = 0, finite = FALSE),
         max_idx_bytes = check_number(max_idx_bytes, "max_idx_bytes", call, lower = 0,
                                      lower_strict = TRUE, finite = FALSE),
         chunk_size = if (!is.null(chunk_size))
           check_count(chunk_size, "chunk_size", call, lower = 1L),
         cl = check_cluster(cl, call), progress = check_progress(progress, call),
         threads = check_threads(threads, call)))
}

# The points as given, in either form: X0, X, Y and Y0 with the names of the
# rows and the design; the data form (`data`, or a formula as X0) excludes
# the matrix form's X and Y, and the data form's arguments need `data`.
check_match_form <- function(X0, X, Y, Y0, data, match_on, outcome, group, treated, subset,
                             env, allow_nonfinite, given, call) {
  formula <- if (given[["X0"]] && inherits(X0, "formula")) X0
  rows <- subset_rows(subset, data, env, call)
  if (!is.null(rows)) data <- data[rows, , drop = FALSE]
  if (!is.null(data) || !is.null(formula)) {
    if (given[["X"]] || given[["Y"]] || !is.null(Y0))
      arg_error(paste("Give either `X0`, `X` and `Y` (and `Y0`), or `data` with the",
                      "matching columns, the outcome and the group, not both."), call)
    return(match_design(formula, data, match_on, outcome, group, treated, allow_nonfinite,
                        call))
  }
  if (!given[["X0"]] || !given[["X"]])
    arg_error(paste("`X0` and `X` are needed (and `Y` for outcomes), or `data` with",
                    "`match_on` and `group` (and `outcome`)."), call)
  data_form <- !vapply(list(match_on, outcome, group, treated), is.null, TRUE)
  if (any(data_form))
    arg_error(sprintf("`%s` is used only with `data`.",
                      c("match_on", "outcome", "group", "treated")[data_form][1L]), call)
  list(X0 = X0, X = X, Y = Y, Y0 = Y0, query_names = row_names(X0),
       reference_names = row_names(X), design = NULL)
}

# The points of `form` (from check_match_form()) as the search takes them.
# One query point may be given as a plain vector of its coordinates.
check_match_points <- function(form, allow_nonfinite, call) {
  X0 <- form$X0
  X <- form$X
  columns <- column_names(X)
  query_columns <- column_names(X0)
  if (is.null(dim(X0)) && (is.double(X0) || is.integer(X0)) && is.matrix(X) &&
      ncol(X) > 1L && length(X0) == ncol(X))
    X0 <- matrix(X0, nrow = 1L)
  X0 <- check_numeric_matrix(X0, "X0", call, allow_nonfinite = allow_nonfinite)
  X <- check_numeric_matrix(X, "X", call, allow_nonfinite = allow_nonfinite)
  X0 <- check_query_columns(X0, query_columns, columns, ncol(X), call)
  if (ncol(X) < 1L) arg_error("`X` must have at least one column.", call)
  if (nrow(X) < 1L) arg_error("`X` must have at least one row.", call)
  outcomes <- !is.null(form$Y)
  if (!outcomes && !is.null(form$Y0))
    arg_error("`Y0` is given without `Y`: give the outcomes of both or of neither.", call)
  list(X0 = X0, X = X, columns = columns, outcomes = outcomes,
       Y = if (outcomes) check_match_outcomes(form$Y, "Y", "X", nrow(X), 1L, allow_nonfinite,
                                              call) else double(nrow(X)),
       Y0 = if (!is.null(form$Y0)) check_match_outcomes(form$Y0, "Y0", "X0", nrow(X0), 0L,
                                                        allow_nonfinite, call),
       query_names = form$query_names, reference_names = form$reference_names,
       design = form$design)
}

# The outcomes of the reference points (Y) or of the query points (Y0): one
# per row of the points (`n` rows of `points`).
check_match_outcomes <- function(v, name, points, n, min_length, allow_nonfinite, call) {
  v <- check_numeric_vector(v, name, call, min_length = min_length,
                            allow_nonfinite = allow_nonfinite)
  if (length(v) != n)
    arg_error(sprintf("`%s` must have one element per row of `%s` (%d), not %d.", name,
                      points, n, length(v)), call)
  v
}

# The column names of X0 or X: a matrix's column names, a data frame's
# names, or the names of one query point given as a vector; NULL if none.
column_names <- function(v) {
  if (is.data.frame(v)) names(v) else if (is.matrix(v)) colnames(v) else names(v)
}

# Row names of a matrix or data frame given as X0 or X; NULL when there are
# none (a data frame's automatic row numbers are not names).
row_names <- function(v) {
  if (is.data.frame(v)) {
    if (.row_names_info(v) > 0L) rownames(v) else NULL
  } else if (is.matrix(v)) rownames(v)
}

# X0 with its columns in the order of X's.  When both have column names the
# columns are matched by name (a set of names that differs is refused, with
# the names missing on either side); otherwise, with nothing to match on
# one side at least, by position.
check_query_columns <- function(X0, query_columns, columns, k, call) {
  if (is.null(query_columns) || is.null(columns)) {
    if (ncol(X0) != k)
      arg_error(sprintf("`X0` must have as many columns as `X` (%d), not %d.", k,
                        ncol(X0)), call)
    return(X0)
  }
  for (side in list(list("X0", query_columns), list("X", columns))) {
    dup <- side[[2L]][duplicated(side[[2L]])]
    if (length(dup) || anyNA(side[[2L]]) || !all(nzchar(side[[2L]])))
      arg_error(sprintf("`%s` must have distinct, non-empty column names%s.", side[[1L]],
                        if (length(dup)) sprintf(" (\"%s\" appears twice)", dup[1L]) else ""),
                call)
  }
  quoted <- function(v) paste0("\"", v, "\"", collapse = ", ")
  absent <- setdiff(columns, query_columns)
  extra <- setdiff(query_columns, columns)
  if (length(absent) || length(extra))
    arg_error(paste0("`X0` and `X` must have the same column names (they are matched by ",
                     "name):", if (length(absent)) sprintf(" `X0` lacks %s;", quoted(absent)),
                     if (length(extra)) sprintf(" `X` lacks %s;", quoted(extra)),
                     " give both the same columns, or neither names."), call)
  X0[, match(columns, query_columns), drop = FALSE]
}

# The data form: `data` a data frame, and a formula (group ~ columns) that
# stands for `group` and `match_on`, not beside them.
check_design_data <- function(data, call) {
  if (!is.data.frame(data))
    arg_error(sprintf("`data` must be a data frame, not %s.", describe(data)), call)
}

check_design_formula <- function(formula, match_on, group, call) {
  if (!is.null(match_on) || !is.null(group))
    arg_error(paste("With a formula the group is its left-hand side and the matching",
                    "columns its right-hand side: leave out `match_on` and `group`."), call)
  if (length(formula) != 3L || length(all.vars(formula[[2L]])) != 1L)
    arg_error("The formula must have the group on its left, as in `am ~ wt + hp`.", call)
}

# The columns of the data form's roles, as one list: the matching columns,
# distinct; the group; the outcome (NULL for none), not the group; neither
# of the last two among the matching columns.  `cols` are the names of
# `data`; `by_formula` says whether the formula named them.
check_design_roles <- function(match_on, group, outcome, cols, by_formula, call) {
  column_name <- function(v, name, single) {
    if (!is.character(v) || (single && length(v) != 1L) || length(v) < 1L || anyNA(v))
      arg_error(sprintf("`%s` must be %s of `data`, not %s.", name,
                        if (single) "the name of a column" else "names of columns",
                        describe(v)), call)
    missing_cols <- setdiff(v, cols)
    if (length(missing_cols))
      arg_error(sprintf("`%s`: `data` has no column \"%s\"%s.", name, missing_cols[1L],
                        if (by_formula) " (the formula takes plain column names only)"
                        else ""), call)
    v
  }
  match_on <- column_name(match_on, "match_on", FALSE)
  if (anyDuplicated(match_on))
    arg_error(sprintf("`match_on` names column \"%s\" twice.",
                      match_on[anyDuplicated(match_on)]), call)
  group <- column_name(group, "group", TRUE)
  if (!is.null(outcome)) {
    outcome <- column_name(outcome, "outcome", TRUE)
    if (outcome == group)
      arg_error(sprintf("`outcome` and `group` must be different columns, not both \"%s\".",
                        group), call)
  }
  roles <- c(group = group, outcome = outcome)
  for (role in names(roles))
    if (roles[[role]] %in% match_on)
      arg_error(sprintf("The %s \"%s\" cannot be a matching column too%s.", role,
                        roles[[role]], if (by_formula)
                          sprintf(" (write `. - %s` to leave it out)", roles[[role]])
                        else ""), call)
  list(match_on = match_on, group = group, outcome = outcome)
}

# The group column `g` (named `group`): a plain vector without missing values.
check_group_column <- function(g, group, call) {
  if (!is.atomic(g) || !is.null(dim(g)) || anyNA(g))
    arg_error(sprintf("`data$%s` (the group) must be a vector without missing values.",
                      group), call)
  g
}

# The group rule of treated_group(): a treated value that is one value of
# the group, and rows on both sides of it.
check_group_rule <- function(rule, group, call) {
  shown <- rule$shown
  if (is.null(rule$value)) {
    if (length(rule$values) < 2L)
      arg_error(sprintf(paste("The group `data$%s` has a single value (%s): matching needs",
                              "query and reference rows."), group, shown), call)
    arg_error(sprintf("`treated` must be given: the group `data$%s` has %d values (%s), not 2.",
                      group, length(rule$values), shown), call)
  }
  treated <- rule$value
  if (!is.atomic(treated) || length(treated) != 1L || is.na(treated))
    arg_error(sprintf("`treated` must be a single value of `data$%s`, not %s.", group,
                      describe(treated)), call)
  if (!any(rule$treated))
    arg_error(sprintf("`treated` (%s) matches no row of `data$%s` (values %s).",
                      format(treated), group, shown), call)
  if (all(rule$treated))
    arg_error(sprintf("Every row of `data` has %s == %s: there are no reference rows.",
                      group, format(treated)), call)
  rule
}

# The metric asked for, by its name in covariate_metric(): "scaled" (scale =
# TRUE, on at least two of the points of `spread`), "euclidean" or
# "mahalanobis"; a covariance is for the Mahalanobis distance alone.
check_metric_name <- function(scale, distance, covariance, spread, call) {
  scale <- check_flag(scale, "scale", call)
  name <- check_choice(distance, "distance", c("euclidean", "mahalanobis"), call)
  if (name == "euclidean" && !is.null(covariance))
    arg_error("`covariance` is used only with `distance = \"mahalanobis\"`.", call)
  if (!scale) return(name)
  if (name == "mahalanobis")
    arg_error(paste("`scale = TRUE` has no effect on the Mahalanobis distance, which",
                    "does not depend on the scale of the columns: give one of them."), call)
  if (spread$n < 2L)
    arg_error(sprintf("`scale = TRUE` needs at least two %s.", spread$points), call)
  "scaled"
}

# The standard deviations that scale the columns: each positive.
check_scale_sd <- function(sd, spread, call) {
  bad <- which(!(sd > 0))
  if (length(bad))
    arg_error(sprintf("`scale = TRUE`: %s has standard deviation %s, so it cannot be standardised.",
                      spread$column(bad[1L]), format(sd[bad[1L]])), call)
  sd
}

# A covariance given for the Mahalanobis distance on k columns: a symmetric
# k x k numeric matrix.
check_covariance <- function(covariance, k, call) {
  S <- check_numeric_matrix(covariance, "covariance", call)
  if (nrow(S) != k || ncol(S) != k)
    arg_error(sprintf("`covariance` must be a %d x %d matrix, not %d x %d.", k, k,
                      nrow(S), ncol(S)), call)
  if (!isSymmetric(unname(S)))
    arg_error("`covariance` must be symmetric.", call)
  S
}

# The upper Cholesky factor R of the covariance S (`what`, in words; `given`
# says whether the user gave it), refused when S is NaN or R too close to
# singular for its inverse to be trusted.
check_covariance_factor <- function(S, what, given, spread, k, call) {
  if (anyNA(S))
    arg_error(sprintf(paste("`distance = \"mahalanobis\"`: %s is NaN (they have missing or",
                            "infinite coordinates); give `covariance`."), what), call)
  R <- tryCatch(chol(S), error = function(e) NULL)
  if (is.null(R) || rcond(R, triangular = TRUE) < .Machine$double.eps)
    arg_error(sprintf(paste0("`distance = \"mahalanobis\"`: %s is singular or not positive ",
                             "definite%s."), if (given) "`covariance`" else what,
                      if (given) "" else sprintf(
                        " (%d %s in %d dimensions); give `covariance`",
                        spread$n, spread$points, k)), call)
  R
}

# A cluster whose workers could not be reached (`e`, the error of the call).
cluster_unreachable <- function(e, call) {
  arg_error(sprintf("`cl`: the workers could not be reached (%s).", conditionMessage(e)),
            call)
}

# Every worker of `cl` loaded Vastrel (`ok`, one flag per worker answered).
check_workers_loaded <- function(ok, cl, call) {
  if (length(ok) != length(cl) || !all(ok))
    arg_error(sprintf("`cl`: Vastrel could not be loaded on worker%s %s.",
                      if (sum(!ok) == 1L) "" else "s",
                      paste(which(!ok), collapse = ", ")), call)
}

# ---- the formula forms: their formula, their errors, their new data ----

check_response_formula <- function(formula, call) {
  if (!inherits(formula, "formula") || length(formula) != 3L)
    arg_error(sprintf("`formula` must be a formula with a response, such as y ~ x, not %s.",
                      if (inherits(formula, "formula")) "a one-sided formula"
                      else describe(formula)), call)
}

# The model frame of a formula form: one response and one covariate.
check_one_covariate <- function(frame, formula, call) {
  if (ncol(frame) != 2L || attr(attr(frame, "terms"), "response") != 1L)
    arg_error(sprintf(paste0("`formula` must have one response and one covariate (y ~ x), ",
                             "not %s."), deparse(formula, width.cutoff = 500L)[1L]), call)
}

# Evaluates a call of an x/y method for a formula method: argument errors
# come out under the user's call, with `x` and `y` named as the formula
# names them.
as_user_call <- function(expr, call, labels) {
  withCallingHandlers(expr, vastrel_argument_error = function(e) {
    msg <- conditionMessage(e)
    msg <- gsub("`x`", sprintf("`%s` (the covariate)", labels[["x"]]), msg, fixed = TRUE)
    msg <- gsub("`y`", sprintf("`%s` (the response)", labels[["y"]]), msg, fixed = TRUE)
    arg_error(msg, call)
  })
}

# The covariate at new points.  A model from a formula takes a data frame,
# as lm() does, evaluated through the formula's terms, so that a transformed
# covariate (log(times)) is transformed for the new points too; a bare
# vector is refused, since it is not clear on which scale it is meant.  A
# model from x and y takes a numeric vector as it is, or the covariate taken
# from a data frame by its name (or its only column).
newdata_covariate <- function(newdata, terms, xlabel, name, call, allow_na = FALSE) {
  if (!is.null(terms) && !is.data.frame(newdata))
    arg_error(sprintf(paste0("`%s` must be a data frame with the variable%s of `%s` (the ",
                             "model came from a formula), not %s; for example ",
                             "data.frame(%s = ...)."), name,
                      if (length(all.vars(terms)) == 1L) "" else "s", xlabel,
                      describe(newdata), all.vars(terms)[1L]), call)
  if (is.data.frame(newdata)) {
    if (!is.null(terms)) {
      newdata <- tryCatch(
        stats::model.frame(terms, newdata, na.action = stats::na.pass)[[1L]],
        error = function(e)
          arg_error(sprintf("`%s` must hold the covariate `%s` (%s).", name, xlabel,
                            conditionMessage(e)), call))
    } else if (xlabel %in% names(newdata)) {
      newdata <- newdata[[xlabel]]
    } else if (ncol(newdata) == 1L) {
      newdata <- newdata[[1L]]
    } else {
      arg_error(sprintf("`%s` must have a column `%s` (the covariate) or only one column.",
                        name, xlabel), call)
    }
  }
  if (!allow_na) return(check_numeric_vector(newdata, name, call, min_length = 0L))
  newdata <- check_numeric_vector(newdata, name, call, min_length = 0L, allow_nonfinite = TRUE)
  check_no_infinite(newdata, name, call)
  newdata
}

# ---- The arguments of the treatment-effect estimates (match_effect(),
# kernel_effect()) -----------------------------------------------------------

# The arguments of the entries.

# Which of the arguments `names` of the function whose frame is `env` the
# caller gave, by name.
given_arguments <- function(names, env) {
  vapply(names, function(a) !eval(call("missing", as.name(a)), env), TRUE)
}

# The arguments of match_effect() checked, as one list, in the order the
# user meets them: the estimand, matching with or without replacement
# (norep_options()), the variance, the ties, the caliper, how the work runs
# and the rows `subset` keeps; `given` says which of the arguments with a
# default the user gave.  `rows` is the promise of subset_rows(), forced
# after the other arguments are checked, so that their errors come first.
check_effect_arguments <- function(estimand, m, replace, ratio, order, var_matches, variance,
                                   homoskedastic, bias_adjust, caliper, caliper_unit,
                                   short_cells, tol, seed, scale, distance, level, na.action,
                                   threads, cl, progress, score, score_scale, score_variance,
                                   weights, conditional_variance, formula, given, rows, call) {
  estimand <- check_choice_exact(estimand, "estimand", c("ATT", "ATC", "ATE"), call)
  norep <- norep_options(replace, ratio, order, estimand, on_score = !is.null(score), call = call,
                         given = c(given[c("m", "ratio", "order", "var_matches", "variance",
                                           "homoskedastic")],
                                   bias_adjust = !isFALSE(bias_adjust),
                                   weights = !is.null(weights),
                                   given["conditional_variance"],
                                   score_variance = !is.null(score_variance)))
  a <- list(estimand = estimand, norep = norep,
            variance = if (norep$replace) check_choice(variance, "variance",
                                                       c("population", "sample"), call)
                       else "cluster",
            conditional_variance = check_choice(conditional_variance, "conditional_variance",
                                                c("ai", "matching"), call),
            homoskedastic = check_flag(homoskedastic, "homoskedastic", call),
            m = if (norep$replace) check_count(m, "m", call, lower = 1L) else norep$ratio,
            var_matches = check_count(var_matches, "var_matches", call, lower = 1L),
            tol = check_number(tol, "tol", call, lower = 0, finite = FALSE),
            seed = check_seed(seed, call))
  if (!is.null(a$seed) && a$tol != 0 && !identical(norep$order, "random"))
    arg_error(paste("`seed` is used only with `tol = 0` (or, without replacement, with",
                    "`order = \"random\"`): the other tie rules draw nothing."), call)
  a$level <- check_level(level, "level", call)
  cal <- check_caliper(caliper, check_choice(caliper_unit, "caliper_unit", c("distance", "sd"),
                                             call), given[["caliper_unit"]], call)
  a <- c(a, list(caliper = cal$caliper, caliper_unit = cal$unit,
                 short_cells = check_choice(short_cells, "short_cells", c("keep", "drop"), call),
                 na.action = check_na_action(na.action, call),
                 distance = check_choice(distance, "distance", c("euclidean", "mahalanobis"),
                                         call),
                 scale = check_flag(scale, "scale", call), threads = check_threads(threads, call),
                 cl = check_cluster(cl, call), progress = check_progress(progress, call),
                 rows = rows, given = given))
  if (is.null(score) && !is.null(score_scale))
    arg_error("`score_scale` is used only with `score`.", call)
  if (!is.null(score) && is.null(formula))
    arg_error("`score` is used only with `formula` and `data`.", call)
  a
}

# An estimand's name, in any case.
check_choice_exact <- function(v, name, choices, call) {
  if (identical(v, choices)) return(choices[1L])
  if (!is.character(v) || length(v) != 1L || is.na(v) || !(toupper(v) %in% choices))
    arg_error(sprintf("`%s` must be one of \"%s\", not %s.", name,
                      paste(choices, collapse = "\", \""), describe(v)), call)
  toupper(v)
}

norep_orders <- c("largest", "smallest", "data", "random")

# The options of matching without replacement, checked against the other
# arguments (`given`: which of them the user gave).  With replacement
# nothing changes; without, the number of matches is `ratio`, and the
# order defaults to the largest score first when matching on a score (as
# MatchIt does), else to the data's order.
norep_options <- function(replace, ratio, order, estimand, given, on_score, call) {
  replace <- check_flag(replace, "replace", call)
  if (replace) {
    if (given[["ratio"]])
      arg_error(paste("`ratio` is used only with `replace = FALSE`; with replacement the",
                      "number of matches per unit is `m`."), call)
    if (given[["order"]])
      arg_error(paste("`order` is used only with `replace = FALSE`: with replacement every",
                      "unit's matches are the same in any order."), call)
    return(list(replace = TRUE))
  }
  if (given[["m"]])
    arg_error(paste("With `replace = FALSE` the number of matches per unit is `ratio`, not `m`",
                    "(the name MatchIt gives it)."), call)
  if (estimand == "ATE")
    arg_error(paste("Matching without replacement estimates the ATT (each treated unit takes",
                    "unused controls) or the ATC (each control takes unused treated units):",
                    "for the ATE both groups would be used up twice. Use `replace = TRUE`."),
              call)
  for (a in c("var_matches", "variance", "homoskedastic", "conditional_variance",
              "score_variance"))
    if (given[[a]])
      arg_error(sprintf(paste("`%s` is used only with `replace = TRUE`: without replacement the",
                              "standard error is the cluster-robust one of the matched sets."),
                        a), call)
  for (a in c("bias_adjust", "weights"))
    if (given[[a]])
      arg_error(sprintf("`%s` is used only with `replace = TRUE`, not with `replace = FALSE`.", a),
                call)
  ratio <- check_count(ratio, "ratio", call, lower = 1L)
  order <- if (is.null(order)) { if (on_score) "largest" else "data" } else
    check_choice(order, "order", norep_orders, call)
  if (order %in% c("largest", "smallest") && !on_score)
    arg_error(sprintf(paste("`order = \"%s\"` takes the units by their score: it needs",
                            "`score`. Give `order = \"data\"` or `\"random\"`."), order), call)
  list(replace = FALSE, ratio = ratio, order = order)
}

# The caliper as given: NULL, one positive number (on the distance, or for
# every covariate with caliper_unit = "sd"), or a named vector of positive
# numbers, one per covariate (in standard deviations).  Returns the caliper
# and its unit; the names are checked against the covariates later
# (caliper_widths()).
check_caliper <- function(caliper, caliper_unit, unit_given, call) {
  if (is.null(caliper)) return(list(caliper = NULL, unit = caliper_unit))
  per_covariate <- !is.null(names(caliper)) || length(caliper) > 1L
  if (!per_covariate) {
    caliper <- check_number(caliper, "caliper", call, lower = 0, lower_strict = TRUE,
                            finite = FALSE)
    return(list(caliper = caliper, unit = caliper_unit))
  }
  if (!(is.double(caliper) || is.integer(caliper)) || is.factor(caliper) ||
      !is.null(dim(caliper)) || is.null(names(caliper)) || anyNA(names(caliper)) ||
      !all(nzchar(names(caliper))) || anyDuplicated(names(caliper)))
    arg_error(sprintf(paste("`caliper` must be one positive number or a vector of them named by",
                            "the covariates (each in standard deviations), not %s."),
                      describe(caliper)), call)
  bad <- which(is.na(caliper) | !(caliper > 0))
  if (length(bad))
    arg_error(sprintf("`caliper` must be positive, not %s for \"%s\".", format(caliper[bad[1L]]),
                      names(caliper)[bad[1L]]), call)
  if (unit_given && caliper_unit != "sd")
    arg_error(paste("A caliper per covariate is in standard deviations: leave out `caliper_unit`",
                    "or give `caliper_unit = \"sd\"`."), call)
  list(caliper = stats::setNames(as.double(caliper), names(caliper)), unit = "sd")
}

# "fail" (refuse missing values, naming the column) or "omit" (drop the
# rows that have any); stats::na.fail and stats::na.omit stand for them.
check_na_action <- function(v, call) {
  if (is.function(v)) {
    if (identical(v, stats::na.fail)) return("fail")
    if (identical(v, stats::na.omit) || identical(v, stats::na.exclude)) return("omit")
    arg_error("`na.action` must be \"fail\", \"omit\", na.fail or na.omit.", call)
  }
  check_choice(v, "na.action", c("fail", "omit"), call)
}

# The seed of the bootstrap: NULL (drawn from the session's generator) or a
# whole number.
check_seed <- function(seed, call) {
  if (is.null(seed)) return(NULL)
  if (!is.numeric(seed) || length(seed) != 1L || is.na(seed) || seed != round(seed) ||
      abs(seed) > .Machine$integer.max)
    arg_error(sprintf("`seed` must be NULL or a whole number, not %s.", describe(seed)), call)
  as.integer(seed)
}


# The arguments of kernel_effect() checked, as one list: the estimand, the
# kernel (its native code in `kern`), the trimming, the bootstrap, how the
# work runs, the bandwidths and search, and the rows `subset` keeps (`rows`,
# forced last as in check_effect_arguments()).
check_kernel_effect_arguments <- function(estimand, kernel, trim, B, fixed, seed, level,
                                          na.action, threads, cl, progress, h, search, rows,
                                          call) {
  a <- list(estimand = check_choice_exact(estimand, "estimand", c("ATT", "ATC", "ATE"), call),
            kern = check_kernel(kernel, call),
            trim = check_number(trim, "trim", call, lower = 0, upper = 0.5))
  if (a$trim == 0.5) arg_error("`trim` must be smaller than 0.5, not 0.5.", call)
  c(a, list(B = check_replicates(B, call), fixed = check_flag(fixed, "fixed", call),
            seed = check_seed(seed, call), level = check_level(level, "level", call),
            na.action = check_na_action(na.action, call), threads = check_threads(threads, call),
            cl = check_cluster(cl, call), progress = check_progress(progress, call),
            h = check_group_bandwidths(h, call), search = check_search(search, call),
            rows = rows))
}

# B: 0 (no bootstrap) or at least 2 replicates.
check_replicates <- function(B, call) {
  B <- check_count(B, "B", call, lower = 0L)
  if (B == 1L)
    arg_error("`B` must be at least 2 (or 0 for no bootstrap), not 1.", call)
  B
}

# NULL (each fit's bandwidth chosen by cross-validation), one bandwidth for
# every fit, or one per group whose outcomes are fitted: c(control =,
# treated =).  Returned as a list by the group fitted.
check_group_bandwidths <- function(h, call) {
  if (is.null(h)) return(list())
  hh <- check_bandwidths(h, "h", call)
  if (length(hh) == 1L && is.null(names(h))) return(list(control = hh, treated = hh))
  if (is.null(names(h)) || !all(names(h) %in% c("control", "treated")) || anyDuplicated(names(h)))
    arg_error(paste("`h` must be one bandwidth, or one per group fitted named",
                    "c(control = , treated = )."), call)
  as.list(stats::setNames(hh, names(h)))
}

# The arguments of select_bandwidth() that kernel_effect() passes on for
# each group's bandwidth, as a named list.
search_arguments <- c("method", "hmin", "hmax", "ngrid", "tol", "maxit", "bounds", "apart")

check_search <- function(search, call) {
  if (is.null(search)) return(list())
  if (!is.list(search) || (length(search) && (is.null(names(search)) ||
                                              any(!nzchar(names(search))))))
    arg_error(paste("`search` must be a named list of arguments of select_bandwidth(),",
                    "such as list(hmax = 2)."), call)
  bad <- setdiff(names(search), search_arguments)
  if (length(bad))
    arg_error(sprintf("`search` takes %s; not `%s`.",
                      paste0("`", search_arguments, "`", collapse = ", "), bad[1L]), call)
  search
}

# The inputs: the data form and the matrix form, the weights, the score.

# The two forms of the data: `formula` with `data`, or `X` and `Y`.
check_effect_form <- function(formula, data, X, Y, call) {
  if (!is.null(formula)) {
    if (!is.null(X) || !is.null(Y))
      arg_error("Give either `formula` with `data`, or `X` and `Y`, not both.", call)
    return(invisible())
  }
  if (is.null(X) || is.null(Y))
    arg_error("`formula` and `data`, or `X` and `Y`, are needed.", call)
  if (!is.null(data)) arg_error("`data` is used only with `formula`.", call)
}

# The data form of the effect estimates: a two-sided formula and a data frame.
check_effect_formula <- function(formula, call) {
  if (!inherits(formula, "formula") || length(formula) != 3L)
    arg_error("`formula` must be a formula such as outcome ~ x1 + x2.", call)
}

check_data_frame <- function(data, call) {
  if (!is.data.frame(data))
    arg_error(sprintf("`data` must be a data frame, not %s.", describe(data)), call)
}

# The treatment of the data form: the name of a column of `data`, or a
# vector with one value per row.
check_frame_treatment <- function(treatment, data, call) {
  if (is.character(treatment) && length(treatment) == 1L) {
    if (!treatment %in% names(data))
      arg_error(sprintf("`treatment`: `data` has no column \"%s\".", treatment), call)
  } else if (length(treatment) != nrow(data))
    arg_error(sprintf(paste("`treatment` must be the name of a column of `data` or a vector",
                            "with one value per row (%d), not %s."), nrow(data),
                      describe(treatment)), call)
}

# The formulas of the data form besides the model's (`exact`, `bias_adjust`),
# each NULL or one-sided.
check_side_formulas <- function(formulas, call) {
  for (f in names(formulas)) if (!is.null(formulas[[f]]) && !inherits(formulas[[f]], "formula"))
    arg_error(sprintf("`%s` must be a one-sided formula such as ~ sex + region in the data form.",
                      f), call)
}

# Every variable of `vars` a column of `data`.
check_columns <- function(vars, data, call) {
  absent <- setdiff(vars, names(data))
  if (length(absent)) arg_error(sprintf("`data` has no column \"%s\".", absent[1L]), call)
}

check_treatment_apart <- function(tname, formula, call) {
  if (tname %in% all.vars(formula))
    arg_error(sprintf("The treatment \"%s\" cannot be in the formula too.", tname), call)
}

# The outcome of the data form, named `label`: a finite numeric vector.
check_outcome <- function(y, label, call) {
  if (!is.numeric(y) || !is.null(dim(y)))
    arg_error(sprintf("The outcome `%s` must be a numeric vector.", label), call)
  if (any(!is.finite(y)))
    arg_error(sprintf("The outcome `%s` has infinite values.", label), call)
}

check_has_variables <- function(M, what, call) {
  if (!ncol(M)) arg_error(sprintf("%s: the formula has no variables.", what), call)
}

finite_matrix <- function(M, what, call) {
  if (!is.numeric(M))
    arg_error(sprintf("%s must be numeric.", what), call)
  bad <- which(!is.finite(M), arr.ind = TRUE)
  if (length(bad))
    arg_error(sprintf("%s: column \"%s\" has infinite values.", what,
                      colnames(M)[bad[1L, 2L]]), call)
  storage.mode(M) <- "double"
  M
}

# The covariates of the matrix form as a numeric matrix with distinct,
# non-empty column names (x1, x2, ... when it has none).
check_effect_X <- function(X, call) {
  if (is.data.frame(X)) X <- as.matrix(X)
  if (is.null(dim(X))) X <- matrix(X, ncol = 1L)
  if (!is.matrix(X) || !is.numeric(X))
    arg_error(sprintf("`X` must be a numeric matrix, not %s.", describe(X)), call)
  if (is.null(colnames(X))) colnames(X) <- sprintf("x%d", seq_len(ncol(X)))
  bad <- which(duplicated(colnames(X)) | is.na(colnames(X)) | !nzchar(colnames(X)))
  if (length(bad))
    arg_error(sprintf("`X` must have distinct, non-empty column names (or none): column %d is %s.",
                      bad[1L], describe(colnames(X)[bad[1L]])), call)
  X
}

check_effect_Y_treatment <- function(Y, treatment, n, call) {
  if (!is.numeric(Y) || !is.null(dim(Y)) || length(Y) != n)
    arg_error(sprintf("`Y` must be a numeric vector with one value per row of `X` (%d), not %s.",
                      n, describe(Y)), call)
  if (is.null(treatment) || length(treatment) != n)
    arg_error(sprintf("`treatment` must have one value per row of `X` (%d), not %s.", n,
                      describe(treatment)), call)
}

# An argument of the matrix form with one value or row per row of X (`ok`);
# `what` begins the message.
check_rows_of_X <- function(ok, what, call) {
  if (!ok) arg_error(sprintf("%s per row of `X`.", what), call)
}

check_finite_Y <- function(Y, call) {
  if (any(!is.finite(Y))) arg_error("`Y` has infinite values.", call)
}

# The treatment as a logical vector, by the group rule: TRUE, or the second
# level (of a factor) or second sorted value is the treated group.
treatment_indicator <- function(t, name, call) {
  if (!is.atomic(t) || !is.null(dim(t)))
    arg_error(sprintf("`%s` (the treatment) must be a vector, not %s.", name, describe(t)), call)
  rule <- treated_group(t)
  if (is.null(rule$value))
    arg_error(sprintf("The treatment `%s` must take exactly two values, not %d (%s).", name,
                      length(rule$values), rule$shown), call)
  list(treated = rule$treated, label = format(rule$value))
}

# Rows with missing values: refused with the column named, or dropped.
missing_rows <- function(columns, na.action, call) {
  bad <- Reduce(`|`, lapply(columns, function(v) {
    if (is.null(dim(v))) is.na(v) else rowSums(is.na(v)) > 0
  }), FALSE)
  if (any(bad) && na.action == "fail") {
    first <- names(columns)[vapply(columns, anyNA, TRUE)][1L]
    arg_error(sprintf(paste0("`%s` has %d missing value%s; remove them or give ",
                             "`na.action = \"omit\"` to drop those rows."), first,
                      sum(is.na(columns[[first]])),
                      if (sum(is.na(columns[[first]])) == 1L) "" else "s"), call)
  }
  bad
}

# The weights of the rows of the data form or the matrix form: a numeric
# vector with a value per row, or (data form) the name of a column of
# `data`.  NULL when none are given.
weights_column <- function(weights, data, n, call) {
  if (is.null(weights)) return(NULL)
  if (is.character(weights) && length(weights) == 1L && !is.null(data)) {
    if (!weights %in% names(data))
      arg_error(sprintf("`weights`: `data` has no column \"%s\".", weights), call)
    weights <- data[[weights]]
  }
  if (!is.numeric(weights) || !is.null(dim(weights)) || length(weights) != n)
    arg_error(sprintf(paste("`weights` must be a numeric vector with one value per row (%d)%s,",
                            "not %s."), n, if (!is.null(data)) " or the name of a column of `data`"
                      else "", describe(weights)), call)
  as.double(weights)
}

# The rows to drop, given the rows `drop` dropped already for missing
# values: the rows of weight 0 too (they stand for no unit of the
# population, and leaving them out is leaving out their outcome from every
# mean).  The weights kept must be finite and not negative, and each group
# of the treatment `t` needs a unit of positive weight (the estimand
# averages over one group and matches among the other).
weight_rows <- function(w, drop, t, call) {
  if (is.null(w)) return(list(drop = drop, zero = 0L))
  kept <- w[!drop]
  bad <- which(!is.finite(kept) | kept < 0)
  if (length(bad))
    arg_error(sprintf(paste("`weights` must be finite and not negative: %d %s (the first",
                            "%s)."), length(bad), if (length(bad) == 1L) "is not" else "are not",
                      format(kept[bad[1L]])), call)
  rule <- treated_group(t[!drop])
  if (!is.null(rule$value)) for (g in c(TRUE, FALSE)) {
    if (all(kept[rule$treated == g] == 0))
      arg_error(sprintf(paste("`weights` are 0 for every %s: each group needs a unit of",
                              "positive weight."), if (g) "treated unit" else "control"), call)
  }
  zero <- !drop & w == 0
  list(drop = drop | zero, zero = sum(zero))
}

# What `score` asks for: "model" (a formula: the propensity model, with the
# treatment as its response or none), "column" (a column of `data` named by
# a string) or "values" (a numeric vector, one value per row of `data`).
# NULL is the propensity model on the covariates of `formula` (formula NULL:
# their design matrix is the model's).
score_request <- function(score, formula, data, call) {
  if (is.null(score)) return(list(kind = "model", formula = NULL))
  if (inherits(score, "formula")) {
    if (length(score) == 3L)
      return(list(kind = "model", response = deparse(score[[2L]]),
                  formula = score[-2L]))
    return(list(kind = "model", formula = score))
  }
  if (is.character(score) && length(score) == 1L && !is.na(score)) {
    if (!score %in% names(data))
      arg_error(sprintf("`score`: `data` has no column \"%s\".", score), call)
    if (!is.numeric(data[[score]]))
      arg_error(sprintf("`score`: the column \"%s\" must be numeric, not %s.", score,
                        describe(data[[score]])), call)
    return(list(kind = "column", name = score))
  }
  if (!is.numeric(score) || !is.null(dim(score)) || length(score) != nrow(data))
    arg_error(sprintf(paste("`score` must be a formula (the propensity model), the name of a",
                            "numeric column of `data` or a numeric vector with one value per",
                            "row (%d), not %s."), nrow(data), describe(score)), call)
  list(kind = "values", values = as.double(score))
}

score_scales <- c("logit", "probability", "identity")

# The scale of the score: for an estimated propensity score "logit" (the
# default) or "probability"; for a score given, "identity" (the default: as
# given), "probability" (the values must lie in [0, 1]) or "logit" (the
# values are probabilities, used on the logit scale).
check_score_scale <- function(v, kind, call) {
  if (is.null(v)) return(if (kind == "model") "logit" else "identity")
  v <- check_choice(v, "score_scale", score_scales, call)
  if (kind == "model" && v == "identity")
    arg_error(paste("`score_scale = \"identity\"` is for a score given; an estimated",
                    "propensity score is used on the \"logit\" or the \"probability\" scale."),
              call)
  v
}

# A score given, on its scale: probabilities checked to lie in [0, 1], and
# strictly inside it for the logit scale, whose ends are infinite.
given_score <- function(v, scale, what, call) {
  if (scale == "identity") return(v)
  bad <- which(!(v >= 0 & v <= 1))
  if (length(bad))
    arg_error(sprintf(paste("%s must lie in [0, 1] on the %s scale: %d value%s outside it",
                            "(the first %s). Give `score_scale = \"identity\"` for a score that",
                            "is not a probability."), what, scale, length(bad),
                      if (length(bad) == 1L) " is" else "s are", format(v[bad[1L]])), call)
  if (scale == "probability") return(v)
  bad <- which(v == 0 | v == 1)
  if (length(bad))
    arg_error(sprintf(paste("%s has %d probabilit%s of exactly 0 or 1, infinite on the logit",
                            "scale; use `score_scale = \"probability\"`."), what, length(bad),
                      if (length(bad) == 1L) "y" else "ies"), call)
  stats::qlogis(v)
}

# The treatment named by the response of a propensity model in `score`,
# unless `treatment` is given (then the two must agree).
score_treatment <- function(req, treatment, call) {
  if (is.null(req$response)) return(treatment)
  if (is.null(treatment)) return(req$response)
  if (!identical(treatment, req$response))
    arg_error(sprintf(paste("`treatment` (%s) and the response of the propensity model in",
                            "`score` (%s) differ; give one of them."),
                      describe(treatment), req$response), call)
  treatment
}

check_treatment_given <- function(treatment, call) {
  if (is.null(treatment))
    arg_error("`treatment` is needed: a column of `data`, or the response of `score`.", call)
}

check_finite_score <- function(score, call) {
  if (any(!is.finite(score))) arg_error("`score` has infinite values.", call)
}

check_score_values <- function(v, call) {
  if (any(!is.finite(v)))
    arg_error("`score` has missing or infinite values among the units used.", call)
}

check_propensity_complete <- function(M, call) {
  if (anyNA(M))
    arg_error("The propensity model's variables have missing values among the units used.", call)
}

score_variance_choices <- c("adjusted", "unadjusted")

# Which variance is reported for a match on a score: "adjusted" only for a
# score match_effect() estimates (a model), for the population variance and
# for matching on the score alone (exact cells and calipers change what is
# matched on or averaged over, which the correction does not cover).  The
# default takes the adjustment where it applies; NULL without a score or
# with a score given, unless asked for.
check_score_variance <- function(v, score_req, variance, exact, caliper, weights, call) {
  if (is.null(score_req)) {
    if (!is.null(v)) arg_error("`score_variance` is used only with `score`.", call)
    return(NULL)
  }
  why_not <- if (score_req$kind != "model")
    paste("it is for a propensity score match_effect() estimates itself (`score` a formula),",
          "not a score given as a column or a vector, whose estimation it cannot see")
  else if (variance != "population")
    "it corrects the population variance (`variance = \"population\"`)"
  else if (!is.null(exact)) "it is for matching on the score alone, without exact cells"
  else if (!is.null(caliper)) "it is for matching on the score without a caliper"
  else if (!is.null(weights)) "it is derived for a sample without sampling weights"
  if (is.null(v)) {
    if (score_req$kind != "model") return(NULL)  # a score given is as known as its values
    return(if (is.null(why_not)) "adjusted" else "unadjusted")
  }
  v <- check_choice(v, "score_variance", score_variance_choices, call)
  if (v == "adjusted" && !is.null(why_not))
    arg_error(sprintf("`score_variance = \"adjusted\"` cannot be used here: %s.", why_not), call)
  v
}

# The estimate: enough units, matches and support.

# Each group large enough for matching with replacement: the m matches are
# drawn from the other group of each direction the estimand takes (the
# controls for the ATT); every group gives its own units' variances from
# var_matches matches among themselves.
check_effect_groups <- function(groups, estimand, m, var_matches, call) {
  drawn <- c(treated = estimand != "ATT", control = estimand != "ATC")
  for (g in names(groups)) {
    need <- max(if (drawn[[g]]) m else 0, as.double(var_matches) + 1)
    if (groups[[g]] < need)
      arg_error(sprintf(paste0("The %s group has %d unit%s: at least %.0f are needed (%s",
                               "var_matches + 1 = %.0f for the variance)."),
                        g, groups[[g]], if (groups[[g]] == 1L) "" else "s", need,
                        if (drawn[[g]]) sprintf("m = %d matches drawn from it, and ", m) else "",
                        as.double(var_matches) + 1), call)
  }
}

# The width of the caliper on each column of X (Inf where none), in the
# units of X: the caliper times the column's standard deviation over both
# groups (`sd`).  NULL for no caliper per covariate.
caliper_widths <- function(caliper, caliper_unit, columns, sd, call) {
  if (is.null(caliper) || caliper_unit != "sd") return(NULL)
  if (is.null(names(caliper))) return(stats::setNames(caliper * unname(sd), columns))
  absent <- setdiff(names(caliper), columns)
  if (length(absent))
    arg_error(sprintf("`caliper` names \"%s\", which is not a covariate (they are %s).",
                      absent[1L], paste0("\"", columns, "\"", collapse = ", ")), call)
  width <- stats::setNames(rep(Inf, length(columns)), columns)
  width[names(caliper)] <- caliper * unname(sd[match(names(caliper), columns)])
  width
}

# The error of an estimate left over no units, with or without replacement.
no_match_error <- function(caliper, call) {
  arg_error(sprintf("No unit has an admissible match%s: the estimate is over no units.",
                    if (is.null(caliper)) " (every exact-matching cell lacks the other group)"
                    else sprintf(" within the caliper (%s)", describe_caliper_values(caliper))),
            call)
}

# Without replacement, the other group (`group`, of `other` units) large
# enough for `ratio` matches per unit.
check_norep_group <- function(other, ratio, group, call) {
  if (other < ratio)
    arg_error(sprintf(paste("The %s group has %d unit%s: `ratio = %d` matches per unit need at",
                            "least %d."), group, other, if (other == 1L) "" else "s", ratio,
                      ratio), call)
}

# Each group large enough for its kernel fit.
check_kernel_groups <- function(groups, call) {
  for (g in names(groups)) if (groups[[g]] < 3L)
    arg_error(sprintf("The %s group has %d unit%s: at least 3 are needed for its kernel fit.",
                      g, groups[[g]], if (groups[[g]] == 1L) "" else "s"), call)
}

# The propensity model's fit: no separation of the groups (`edge`: the
# fitted probabilities within eps of 0 or 1), converged, and every
# coefficient of the design (columns `columns`) estimated.
check_propensity_fit <- function(fit, edge, eps, columns, call) {
  if (any(edge) || !fit$converged) {
    arg_error(sprintf(paste("The propensity model separates the treated from the controls",
                            "(perfectly or nearly): %d of %d units have fitted probabilities of",
                            "0 or 1 (to within %s)%s, so the groups share no common support on",
                            "the score. Drop or coarsen the covariates that predict the",
                            "treatment exactly."), sum(edge), length(edge), format(eps, digits = 2L),
                      if (!fit$converged) ", and the fit did not converge" else ""), call)
  }
  if (anyNA(fit$coefficients))
    arg_error(sprintf(paste("The propensity model's design is rank deficient: the coefficient",
                            "of %s cannot be estimated (collinear covariates)."),
                      paste(columns[is.na(fit$coefficients)], collapse = ", ")), call)
}

# Some unit of the estimate on the common support (`kept`).
check_common_support <- function(kept, estimand, trim, call) {
  if (!any(kept))
    arg_error(sprintf(paste("No %s is on the common support: every one lies outside the other",
                            "group's range of scores%s or has no observation within the",
                            "bandwidth."), switch(estimand, ATT = "treated unit", ATC = "control",
                                                  ATE = "unit"),
                      if (trim > 0) sprintf(" (trimmed at its %s and %s quantiles)",
                                            format(trim), format(1 - trim)) else ""), call)
}

# The methods.

# A kernel effect's bootstrap replicates, for the panel that shows them.
check_bootstrap_replicates <- function(bs) {
  if (is.null(bs)) vastrel_error("no bootstrap replicates (B = 0).")
}
