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

# The power of two by which the R layer scales x, the evaluation points and
# the bandwidths before every native call (x's range into [1, 2), and a
# bandwidth h below the native threshold of a global window): the native
# routines are called by hand on v * 2^-native_exponent(x, h).
native_exponent <- function(x, h = 0)
  Vastrel:::bandwidth_exponent(Vastrel:::unit_exponent(x), h)

# Lets the candidate search share out slabs of n queries among processes for
# the rest of the calling test, so that small data take the threaded path.
local_fork_slabs <- function(n, env = parent.frame()) {
  tuning <- Vastrel:::fork_tuning
  old <- tuning$min_queries
  tuning$min_queries <- n
  restore <- function() tuning$min_queries <- old
  do.call(on.exit, list(as.call(list(restore)), add = TRUE), envir = env)
}
