# Shared by the tests of the R layer.

# Runs every case of a table of bad arguments against `fun`: each case
# replaces arguments of `good` (NULL drops one) and must stop with an
# argument error whose message matches its pattern, before any native
# routine is reached (a tracer makes every native call an error of another
# kind).
expect_bad_arguments <- function(fun, good, cases) {
  ns <- asNamespace("Vastrel")
  natives <- c("native_llr", "native_cvfct", "native_gridcv", "native_brentcv",
               "native_findnn")
  for (f in natives)
    suppressMessages(trace(f, tracer = quote(stop("native routine reached")),
                           where = ns, print = FALSE))
  on.exit(for (f in natives) suppressMessages(untrace(f, where = ns)), add = TRUE)
  for (case in cases) {
    args <- utils::modifyList(good, case[names(case) != "re"])
    expect_error(do.call(fun, args), regexp = case$re, fixed = TRUE,
                 class = "vastrel_argument_error", label = case$re)
  }
}

bad <- function(re, ...) list(..., re = re)
