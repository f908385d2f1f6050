# Running a computation in blocks, serially or on a cluster, with an optional
# progress bar.  Blocks are independent (one block of bandwidths, one chunk of
# query points), so the order in which they run does not change any result;
# the results always come back in block order.

# Splits 1..total into consecutive blocks of at most `size` elements.
split_blocks <- function(total, size) {
  if (total < 1L) return(list())
  starts <- seq.int(1L, total, by = size)
  lapply(starts, function(s) s:min(total, s + size - 1L))
}

# Makes sure every worker of `cl` can load Vastrel.  The workers of a PSOCK
# cluster start with their own library path, so the directory this copy of
# Vastrel was loaded from is put in front of it.  The function sent runs in
# the global environment of the worker: a function of this namespace could
# not even be unserialised there before Vastrel is loaded.
prepare_cluster <- function(cl, call) {
  lib <- dirname(getNamespaceInfo("Vastrel", "path"))
  load_on_worker <- function(lib) {
    if (dir.exists(lib)) .libPaths(unique(c(lib, .libPaths())))
    suppressPackageStartupMessages(requireNamespace("Vastrel", quietly = TRUE))
  }
  environment(load_on_worker) <- globalenv()
  ok <- tryCatch(unlist(parallel::clusterCall(cl, load_on_worker, lib)),
                 error = function(e) {
                   arg_error(sprintf("`cl`: the workers could not be reached (%s).",
                                     conditionMessage(e)), call)
                 })
  if (length(ok) != length(cl) || !all(ok))
    arg_error(sprintf("`cl`: Vastrel could not be loaded on worker%s %s.",
                      if (sum(!ok) == 1L) "" else "s",
                      paste(which(!ok), collapse = ", ")), call)
  invisible(cl)
}

# Applies fun(block, <args>) to every block and returns the list of results
# in block order.  The arguments travel as one list so that their names
# cannot meet those of clusterApply().  On a cluster the blocks go out one round at a time, one
# block per worker, so that the progress bar moves as rounds finish.
run_blocks <- function(blocks, fun, args, cl = NULL, progress = FALSE) {
  nb <- length(blocks)
  out <- vector("list", nb)
  if (nb == 0L) return(out)
  bar <- NULL
  if (progress && nb > 1L) {
    bar <- utils::txtProgressBar(min = 0, max = nb, style = 3)
    on.exit(close(bar), add = TRUE)
  }
  step <- if (is.null(cl)) 1L else length(cl)
  done <- 0L
  while (done < nb) {
    ids <- (done + 1L):min(nb, done + step)
    out[ids] <- if (is.null(cl)) {
      list(call_block(blocks[[ids]], fun, args))
    } else {
      parallel::clusterApply(cl, blocks[ids], call_block, fun, args)
    }
    done <- max(ids)
    if (!is.null(bar)) utils::setTxtProgressBar(bar, done)
  }
  out
}

call_block <- function(block, fun, args) do.call(fun, c(list(block), args))

