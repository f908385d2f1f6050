# The data form of matching: query and reference rows of one data frame.

# The matching data of the data form: query points are the rows of `data`
# whose group is `treated`, the reference points all the others.  `formula`
# (group ~ columns) stands for `group` and `match_on`.
match_design <- function(formula, data, match_on, outcome, group, treated,
                         allow_nonfinite, call) {
  if (!is.data.frame(data))
    arg_error(sprintf("`data` must be a data frame, not %s.", describe(data)), call)
  if (!is.null(formula)) {
    if (!is.null(match_on) || !is.null(group))
      arg_error(paste("With a formula the group is its left-hand side and the matching",
                      "columns its right-hand side: leave out `match_on` and `group`."), call)
    if (length(formula) != 3L || length(all.vars(formula[[2L]])) != 1L)
      arg_error("The formula must have the group on its left, as in `am ~ wt + hp`.", call)
    group <- deparse(formula[[2L]])
    match_on <- attr(stats::terms(formula, data = data), "term.labels")
  }
  cols <- names(data)
  column_name <- function(v, name, single) {
    if (!is.character(v) || (single && length(v) != 1L) || length(v) < 1L || anyNA(v))
      arg_error(sprintf("`%s` must be %s of `data`, not %s.", name,
                        if (single) "the name of a column" else "names of columns",
                        describe(v)), call)
    missing_cols <- setdiff(v, cols)
    if (length(missing_cols))
      arg_error(sprintf("`%s`: `data` has no column \"%s\"%s.", name, missing_cols[1L],
                        if (is.null(formula)) "" else
                          " (the formula takes plain column names only)"), call)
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
                        roles[[role]], if (is.null(formula)) "" else
                          sprintf(" (write `. - %s` to leave it out)", roles[[role]])), call)
  g <- data[[group]]
  if (!is.atomic(g) || !is.null(dim(g)) || anyNA(g))
    arg_error(sprintf("`data$%s` (the group) must be a vector without missing values.",
                      group), call)
  rule <- treated_group(g, treated)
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
  query <- rule$treated
  if (!any(query))
    arg_error(sprintf("`treated` (%s) matches no row of `data$%s` (values %s).",
                      format(treated), group, shown), call)
  if (all(query))
    arg_error(sprintf("Every row of `data` has %s == %s: there are no reference rows.",
                      group, format(treated)), call)
  frame <- data[match_on]
  for (col in c(match_on, outcome))
    check_numeric_vector(data[[col]], paste0("data$", col), call,
                         allow_nonfinite = allow_nonfinite)
  y <- if (!is.null(outcome)) data[[outcome]]
  rn <- rownames(data)
  list(X0 = as.matrix(frame[query, , drop = FALSE]),
       X = as.matrix(frame[!query, , drop = FALSE]),
       Y = y[!query], Y0 = y[query], query_names = rn[query], reference_names = rn[!query],
       design = list(group = group, treated = treated, match_on = match_on,
                     outcome = outcome))
}
