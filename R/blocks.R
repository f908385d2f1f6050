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
                 error = function(e) cluster_unreachable(e, call))
  check_workers_loaded(ok, cl, call)
  invisible(cl)
}

# Applies fun(block, <args>) to every block and returns the list of results
# in block order.  The arguments travel as one list so that their names
# cannot meet those of clusterApply().  On a cluster, fun and the arguments
# go to each worker once, before the first block (they are the same for
# every block and often hold the data), and each block goes to whichever
# worker is free.  With a progress bar `bar` (NULL for none) they go in
# rounds of `round` blocks, and the bar moves as rounds finish, by `costs`
# (one per block: its expected seconds, or any other measure of its work);
# without one, in a single round, since each round waits for its slowest
# block while the other workers idle.  A round of one block per worker is
# the default; a bigger one with smaller blocks balances blocks whose times
# vary.
run_blocks <- function(blocks, fun, args, cl = NULL, bar = NULL,
                       costs = rep(1, length(blocks)), round = length(cl)) {
  nb <- length(blocks)
  out <- vector("list", nb)
  if (nb == 0L) return(out)
  if (is.null(cl)) {
    for (i in seq_len(nb)) {
      out[[i]] <- call_block(blocks[[i]], fun, args)
      bar_tick(bar, costs[i])
    }
    return(out)
  }
  if (is.null(bar)) round <- nb
  key <- stash_on_workers(cl, fun, args)
  on.exit(try(parallel::clusterCall(cl, drop_stash, key), silent = TRUE))
  done <- 0L
  while (done < nb) {
    ids <- (done + 1L):min(nb, done + max(1L, round))
    out[ids] <- parallel::clusterApplyLB(cl, blocks[ids], call_stashed, key)
    done <- max(ids)
    bar_tick(bar, sum(costs[ids]))
  }
  out
}

# What run_blocks() leaves on each worker for the blocks of one call, by a
# key of its own: the function and its arguments.
worker_stash <- new.env(parent = emptyenv())
stash_count <- new.env(parent = emptyenv())
stash_count$n <- 0

stash_on_workers <- function(cl, fun, args) {
  stash_count$n <- stash_count$n + 1
  key <- sprintf("%d:%.0f", Sys.getpid(), stash_count$n)
  parallel::clusterCall(cl, stash_put, key, list(fun = fun, args = args))
  key
}

stash_put <- function(key, job) {
  assign(key, job, envir = worker_stash)
  NULL
}

drop_stash <- function(key) {
  if (exists(key, envir = worker_stash, inherits = FALSE)) rm(list = key, envir = worker_stash)
  NULL
}

call_stashed <- function(block, key) {
  job <- get(key, envir = worker_stash, inherits = FALSE)
  call_block(block, job$fun, job$args)
}

# One progress bar for a whole job of several stages: a line that names the
# stage and shows the share of the expected work done.  The work is counted
# in the units of the cost models (seconds expected); `total` is the
# expected total, and bar_plan() sets it again when a stage knows better
# what is left: the share not yet shown is then spread over that work, so
# that the bar moves through all of it (rather than waiting, when the new
# total is larger, until the work done catches up with the share shown).
# Work beyond what was planned still moves it, ever more slowly
# (plan_share()), so that an estimate too low never freezes it.  The bar
# never moves back, and stops short of 100% until the job closes it.  NULL
# (no bar) is accepted by every function here.
progress_bar <- function(show, total, stage) {
  if (!isTRUE(show)) return(NULL)
  bar <- new.env(parent = emptyenv())
  bar$total <- max(total, 1e-9)
  bar$done <- 0
  bar$shown <- 0
  bar$from <- c(share = 0, done = 0)  # where the last plan began
  bar$stage <- stage
  bar_draw(bar)
  bar
}

bar_width <- 40L

bar_draw <- function(bar) {
  share <- min(bar$shown, 1)
  k <- as.integer(round(bar_width * share))
  cat(sprintf("\r%-10s |%s%s| %3d%%", bar$stage, strrep("=", k),
              strrep(" ", bar_width - k), as.integer(floor(100 * share))))
  utils::flush.console()
}

bar_stage <- function(bar, stage) {
  if (is.null(bar) || identical(bar$stage, stage)) return(invisible())
  bar$stage <- stage
  bar_draw(bar)
}

bar_tick <- function(bar, amount) {
  if (is.null(bar)) return(invisible())
  bar$done <- bar$done + amount
  f <- bar$from
  share <- f[["share"]] +
    (1 - f[["share"]]) * plan_share((bar$done - f[["done"]]) / (bar$total - f[["done"]]))
  bar$shown <- max(bar$shown, min(0.99, share))
  bar_draw(bar)
}

# The share of a plan's part of the bar for the fraction p of its planned
# work done: p itself up to 0.8, then on towards 1 without reaching it, at
# a pace that halves each time another 0.14 of the plan is done.
plan_share <- function(p) {
  if (p <= 0.8) return(p)
  1 - 0.2 * exp(-(p - 0.8) / 0.2)
}

# The work left is now expected to be `remaining`.
bar_plan <- function(bar, remaining) {
  if (is.null(bar)) return(invisible())
  bar$from <- c(share = bar$shown, done = bar$done)
  bar$total <- bar$done + max(remaining, 1e-9)
}

# Ends the bar's line: at 100% when the job has finished, where it stands
# when it was interrupted.  Once only.
bar_close <- function(bar, finished = TRUE) {
  if (is.null(bar) || isTRUE(bar$closed)) return(invisible())
  bar$closed <- TRUE
  if (finished) {
    bar$shown <- 1
    bar_draw(bar)
  }
  cat("\n")
}

call_block <- function(block, fun, args) do.call(fun, c(list(block), args))

