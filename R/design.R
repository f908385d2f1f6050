# The data form of matching: query and reference rows of one data frame.

# The matching data of the data form: query points are the rows of `data`
# whose group is `treated`, the reference points all the others.  `formula`
# (group ~ columns) stands for `group` and `match_on`.
match_design <- function(formula, data, match_on, outcome, group, treated,
                         allow_nonfinite, call) {
  check_design_data(data, call)
  if (!is.null(formula)) {
    check_design_formula(formula, match_on, group, call)
    group <- deparse(formula[[2L]])
    match_on <- attr(stats::terms(formula, data = data), "term.labels")
  }
  roles <- check_design_roles(match_on, group, outcome, names(data), !is.null(formula), call)
  match_on <- roles$match_on
  group <- roles$group
  outcome <- roles$outcome
  g <- check_group_column(data[[group]], group, call)
  rule <- check_group_rule(treated_group(g, treated), group, call)
  query <- rule$treated
  frame <- data[match_on]
  for (col in c(match_on, outcome))
    check_numeric_vector(data[[col]], paste0("data$", col), call,
                         allow_nonfinite = allow_nonfinite)
  y <- if (!is.null(outcome)) data[[outcome]]
  rn <- rownames(data)
  list(X0 = as.matrix(frame[query, , drop = FALSE]),
       X = as.matrix(frame[!query, , drop = FALSE]),
       Y = y[!query], Y0 = y[query], query_names = rn[query], reference_names = rn[!query],
       design = list(group = group, treated = rule$value, match_on = match_on,
                     outcome = outcome))
}
