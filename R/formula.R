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
  check_response_formula(formula, call)
  keep <- match(c("formula", "data", "subset", "na.action"), names(mcall), 0L)
  mf <- mcall[c(1L, keep)]
  mf[[1L]] <- quote(stats::model.frame)
  frame <- eval(mf, env)
  check_one_covariate(frame, formula, call)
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
