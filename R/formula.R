# The formula forms: y ~ x with data, subset and na.action, turned into the
# vectors of the x/y forms, and the names that label results and plots.

# A method's call shown under the generic's name, so that errors read as
# coming from the user's own call and update() can evaluate it again.
as_generic <- function(call, name) {
  call[[1L]] <- as.name(name)
  call
}

# The label of an argument given as an expression: its text when short,
# `default` otherwise (values spliced in by do.call(), long expressions).
label_of <- function(expr, default) {
  text <- deparse(expr, width.cutoff = 500L)
  if (length(text) == 1L && nchar(text) <= 40L) text else default
}

# The model frame of `mcall`, the call of a formula method, evaluated where
# that method was called (`env`), as lm() builds its own: data, subset and
# na.action (getOption("na.action") when not given) keep their usual meaning.
# Returns the response and the covariate as plain vectors, their names, the
# rows dropped, and the covariate's terms for new data.
formula_frame <- function(formula, mcall, env, call) {
  if (!inherits(formula, "formula") || length(formula) != 3L)
    arg_error(sprintf("`formula` must be a formula with a response, such as y ~ x, not %s.",
                      if (inherits(formula, "formula")) "a one-sided formula"
                      else describe(formula)), call)
  keep <- match(c("formula", "data", "subset", "na.action"), names(mcall), 0L)
  mf <- mcall[c(1L, keep)]
  mf[[1L]] <- quote(stats::model.frame)
  frame <- eval(mf, env)
  if (ncol(frame) != 2L || attr(attr(frame, "terms"), "response") != 1L)
    arg_error(sprintf(paste0("`formula` must have one response and one covariate (y ~ x), ",
                             "not %s."), deparse(formula, width.cutoff = 500L)[1L]), call)
  labels <- c(x = names(frame)[2L], y = names(frame)[1L])
  # Only the type is checked here: the x/y method checks the values.
  list(row_names = rownames(frame),
       x = check_numeric_vector(frame[[2L]], labels[["x"]], call, min_length = 0L,
                                allow_nonfinite = TRUE),
       y = check_numeric_vector(frame[[1L]], labels[["y"]], call, min_length = 0L,
                                allow_nonfinite = TRUE),
       labels = labels, na.action = attr(frame, "na.action"),
       terms = stats::delete.response(attr(frame, "terms")), formula = formula)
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
