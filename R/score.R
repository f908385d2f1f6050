# The score a kernel match is made on: a numeric column or vector given by
# the user, or a propensity score estimated by logistic regression, on the
# probability or the logit scale.

score_scales <- c("logit", "probability", "identity")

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

# The propensity model: a logistic regression of the treatment on the
# design matrix M (no intercept column; one is added), fitted by glm.fit.
# Returns the coefficients, the fitted probabilities and the score of every
# unit on `scale`.  A model
# that separates the groups is refused: its fitted probabilities at 0 or 1
# would put the two groups apart, with no common support to match on.
propensity_fit <- function(M, treated, scale, call, start = NULL) {
  D <- cbind("(Intercept)" = 1, M)
  fit <- withCallingHandlers(
    stats::glm.fit(D, as.double(treated), family = stats::binomial(), start = start),
    warning = function(w) invokeRestart("muffleWarning"))
  p <- fit$fitted.values
  eps <- 10 * .Machine$double.eps
  edge <- p <= eps | p >= 1 - eps
  if (!is.null(call) && (any(edge) || !fit$converged)) {
    arg_error(sprintf(paste("The propensity model separates the treated from the controls",
                            "(perfectly or nearly): %d of %d units have fitted probabilities of",
                            "0 or 1 (to within %s)%s, so the groups share no common support on",
                            "the score. Drop or coarsen the covariates that predict the",
                            "treatment exactly."), sum(edge), length(p), format(eps, digits = 2L),
                      if (!fit$converged) ", and the fit did not converge" else ""), call)
  }
  if (anyNA(fit$coefficients) && !is.null(call))
    arg_error(sprintf(paste("The propensity model's design is rank deficient: the coefficient",
                            "of %s cannot be estimated (collinear covariates)."),
                      paste(colnames(D)[is.na(fit$coefficients)], collapse = ", ")), call)
  list(coefficients = fit$coefficients, fitted = p,
       score = if (scale == "logit") fit$linear.predictors else p)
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

# The score of each unit of an effect_frame() result, for matching on it:
# the propensity model is fitted with the units in one canonical order (by
# group, covariates, outcome and the model's own variables), so that the
# score is the same bits under a permutation of the rows.  The score's own
# variables must have no missing values among the units used.  An estimated
# score comes with its model (the design with its intercept and the fitted
# probabilities, in the order of the units) for the variance that allows
# for its estimation.
match_score <- function(req, scale, input, call) {
  scale <- check_score_scale(scale, req$kind, call)
  if (req$kind == "model") {
    M <- propensity_design(req, input, call)
    if (anyNA(M))
      arg_error("The propensity model's variables have missing values among the units used.", call)
    o <- do.call(order, c(list(!input$treated), columns_of(input$X), list(input$Y),
                          columns_of(M), method = "radix"))
    s <- p <- double(length(o))
    model <- propensity_fit(M[o, , drop = FALSE], input$treated[o], scale, call)
    s[o] <- model$score
    p[o] <- model$fitted
    model <- list(D = cbind("(Intercept)" = 1, M), p = p)
    label <- sprintf("the propensity score of %s (%s scale)", propensity_terms(req, input$labels),
                     scale)
  } else {
    v <- if (req$kind == "column") as.double(input$data[[req$name]]) else req$values[input$rows]
    if (any(!is.finite(v)))
      arg_error("`score` has missing or infinite values among the units used.", call)
    s <- given_score(v, scale, "`score`", call)
    label <- if (req$kind == "column") req$name else "the score given"
    model <- NULL
  }
  list(score = s, label = label, model = model)
}

# The propensity model's design matrix (without the intercept): that of its
# own formula, or the covariates of the effect's formula.
propensity_design <- function(req, input, call) {
  if (is.null(req$formula)) return(input$X[, coded_columns(input), drop = FALSE])
  M <- design_matrix(req$formula, input$data, "The propensity model", call, all_levels = FALSE)
  attr(M, "factors") <- NULL
  M
}

# Its right-hand side, in words.
propensity_terms <- function(req, labels) {
  if (is.null(req$formula)) return(paste(labels$covariates, collapse = " + "))
  paste(deparse(req$formula[[2L]], width.cutoff = 500L), collapse = " ")
}
