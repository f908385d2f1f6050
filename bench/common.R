# What several bench scripts share; each sources this file from the
# repository root.

# The libraries of a comparison with peers: Vastrel's (args[1]) and the
# peers' (args[2], default bench/peers-lib), where the packages `peers`
# are installed from CRAN when missing.
use_peer_libraries <- function(args, peers, usage) {
  if (length(args) < 1L) stop(usage, call. = FALSE)
  lib <- if (length(args) >= 2L) args[[2L]] else file.path("bench", "peers-lib")
  dir.create(lib, showWarnings = FALSE, recursive = TRUE)
  .libPaths(c(normalizePath(args[[1L]], mustWork = TRUE), normalizePath(lib), .libPaths()))
  for (p in peers)
    if (!requireNamespace(p, quietly = TRUE))
      utils::install.packages(p, lib = lib, repos = "https://cloud.r-project.org")
  invisible(lib)
}

# Counts the calls of each of Vastrel's wrappers `routines` of the
# registered routines (R/native.R): the returned environment holds one
# count a name, set to 0 here.
count_native_calls <- function(routines) {
  ns <- asNamespace("Vastrel")
  count <- new.env()
  for (f in routines) local({
    name <- f
    original <- get(name, ns)
    unlockBinding(name, ns)
    assign(name, function(...) {
      count[[name]] <- count[[name]] + 1L
      original(...)
    }, ns)
    lockBinding(name, ns)
    count[[name]] <- 0L
  })
  count
}
