.libPaths(c("/tmp/nnside33/lib", .libPaths())); suppressPackageStartupMessages(library(Vastrel))
ns <- asNamespace("Vastrel")
set.seed(1); X <- matrix(rnorm(2000), ncol = 2); X0 <- matrix(rnorm(200), ncol = 2)
x1 <- X[1:10,]; x01 <- X0[1:3,]
call <- quote(nn_match(x01, x1))
tm <- function(e, n = 5000) { e <- substitute(e); f <- parent.frame(); for (i in 1:200) eval(e, f); 1e6 * system.time(for (i in 1:n) eval(e, f))[["elapsed"]] / n }
a <- ns$check_match_arguments(x01, x1, NULL, NULL, 1L, 2^-1074, NULL, 64*2^20, NULL, NA, FALSE, NULL, NULL, NULL, NULL, NULL, NULL, globalenv(), 1L, c(X0=TRUE,X=TRUE,Y=FALSE), call)
inp <- ns$match_input(a, FALSE, c("euclidean", "mahalanobis"), NULL, call)
fo <- ns$match_search(a, inp)
cat("check", tm(ns$check_match_arguments(x01, x1, NULL, NULL, 1L, 2^-1074, NULL, 64*2^20, NULL, NA, FALSE, NULL, NULL, NULL, NULL, NULL, NULL, globalenv(), 1L, c(X0=TRUE,X=TRUE,Y=FALSE), call)), "\n")
cat("input", tm(ns$match_input(a, FALSE, c("euclidean", "mahalanobis"), NULL, call)), "\n")
cat("search", tm(ns$match_search(a, inp)), "\n")
cat("new", tm(ns$new_match(fo, a, inp$metric, call)), "\n")
cat("whole", tm(nn_match(x01, x1, threads = 1)), "\n")
