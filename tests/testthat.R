library(testthat)
library(Vastrel)

test_check("Vastrel")
