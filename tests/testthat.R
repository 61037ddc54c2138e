library(testthat)
library(ruvg)

test_check("ruvg")
