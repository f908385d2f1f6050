# The bootstrap of kernel matching: B replicates, each resampling the
# treated units and the controls separately, each drawn from a random stream
# of its own.  Replicate b uses the b-th L'Ecuyer-CMRG stream after the one
# the seed starts, whatever process or thread runs it, so that the replicates
# are the same bits serially, on any cluster and on any number of threads.
# The session's generator (its kind and its state) is left as it was.

# Evaluates expr and puts the generator of the session back as it was:
# its kinds, and its state, or no state if there was none.
with_rng_state <- function(expr) {
  env <- globalenv()
  had <- exists(".Random.seed", envir = env, inherits = FALSE)
  old <- if (had) get(".Random.seed", envir = env, inherits = FALSE)
  kind <- RNGkind()
  on.exit({
    suppressWarnings(RNGkind(kind[1L], kind[2L], kind[3L]))
    if (had) assign(".Random.seed", old, envir = env)
    else if (exists(".Random.seed", envir = env, inherits = FALSE))
      rm(".Random.seed", envir = env)
  })
  expr
}

# The B streams of the replicates: the first one after the seed's, and each
# next one after that.  The kinds of the normal and sampling generators are
# fixed too, so that the session's settings cannot change the draws.
bootstrap_streams <- function(seed, B) {
  with_rng_state({
    RNGkind("L'Ecuyer-CMRG", "Inversion", "Rejection")
    set.seed(seed)
    s <- get(".Random.seed", envir = globalenv())
    out <- vector("list", B)
    for (b in seq_len(B)) {
      s <- parallel::nextRNGStream(s)
      out[[b]] <- s
    }
    out
  })
}

# The units of one bootstrap sample drawn from `stream`: n1 treated and n0
# controls with replacement, each group sorted so that the sample is in the
# canonical order (treated first) and its result depends on the units drawn
# only.
bootstrap_rows <- function(stream, treated) {
  tr <- which(treated)
  co <- which(!treated)
  with_rng_state({
    assign(".Random.seed", stream, envir = globalenv())
    c(sort(tr[sample.int(length(tr), length(tr), replace = TRUE)]),
      sort(co[sample.int(length(co), length(co), replace = TRUE)]))
  })
}

# The replicates of one block: their estimates, the bandwidths they used and
# the units they kept.  A replicate whose estimate cannot be formed (a
# resample whose group has one distinct score, say) is NA.
replicate_block <- function(block, p, refit) {
  nd <- if (p$estimand == "ATE") 2L else 1L
  out <- list(estimate = rep(NA_real_, length(block$ids)),
              h = matrix(NA_real_, length(block$ids), nd), kept = integer(length(block$ids)))
  for (i in seq_along(block$ids)) {
    rows <- bootstrap_rows(block$streams[[i]], p$treated)
    r <- tryCatch(kernel_estimate(p, rows, refit, NULL), error = function(e) NULL)
    if (is.null(r)) next
    out$estimate[i] <- r$tau
    out$h[i, ] <- vapply(r$directions, `[[`, 0, "h")
    out$kept[i] <- sum(r$kept)
  }
  out
}

# Runs the B replicates, in blocks, serially or across `cl`, with the
# progress bar.  `cost` is the expected seconds of one replicate.  A
# replicate's time varies with its bandwidth search, so on a cluster the
# blocks are small and each goes to the next free worker (in rounds of
# about a tenth of them when the bar shows): one replicate, or as many as
# take about a twentieth of a second when they are quicker (a block costs
# about a millisecond to send and return).
bootstrap_replicates <- function(p, B, seed, refit, cl, progress, cost = 0) {
  if (is.null(seed)) seed <- sample.int(.Machine$integer.max, 1L)
  streams <- bootstrap_streams(seed, B)
  size <- if (is.null(cl)) ceiling(B / min(B, 20L)) else
    min(max(1, ceiling(0.05 / cost)), ceiling(B / (4 * length(cl))))
  blocks <- lapply(split_blocks(B, size),
                   function(ids) list(ids = ids, streams = streams[ids]))
  round <- if (is.null(cl)) 1L else max(length(cl), ceiling(length(blocks) / 10))
  bar <- progress_bar(progress, B, "bootstrap")
  parts <- run_blocks(blocks, replicate_block, list(p = p, refit = refit), cl = cl,
                      bar = bar, costs = vapply(blocks, function(b) length(b$ids), 0),
                      round = round)
  bar_close(bar)
  h <- do.call(rbind, lapply(parts, `[[`, "h"))
  colnames(h) <- if (p$estimand == "ATE") c("control", "treated") else
    if (p$estimand == "ATT") "control" else "treated"
  list(B = B, seed = seed, estimates = unlist(lapply(parts, `[[`, "estimate")), h = h,
       kept = unlist(lapply(parts, `[[`, "kept")), refit = refit)
}

# The standard error (the replicates' standard deviation), the normal
# interval about the estimate and the percentile interval, over the
# replicates that have an estimate.
bootstrap_intervals <- function(estimates, tau, level) {
  ok <- estimates[!is.na(estimates)]
  if (length(ok) < 2L)
    return(list(se = NA_real_, normal = c(NA_real_, NA_real_),
                percentile = c(NA_real_, NA_real_), failed = length(estimates) - length(ok)))
  se <- stats::sd(ok)
  z <- stats::qnorm((1 + level) / 2)
  list(se = se, normal = c(tau - z * se, tau + z * se),
       percentile = stats::quantile(ok, c((1 - level) / 2, (1 + level) / 2), names = FALSE),
       failed = length(estimates) - length(ok))
}
