test_that("comparing models leaves the session's generator kind alone and is reproducible", {
  returns <- 100 * diff(log(EuStockMarkets))[1:300, ]
  candidates <- list(t8 = candidate_model(c("DAX", "SMI"), "FTSE", errors = "student-t", nu = 8),
                t30 = candidate_model(c("DAX", "SMI"), "FTSE", errors = "student-t", nu = 30))
  kind <- RNGkind()
  set.seed(11)
  a <- suppressWarnings(compare_models(candidates, data = returns, nsim = 30, nburn = 5),
                        classes = "ruvg_chains_disagree")
  after_a <- runif(1)
  expect_identical(RNGkind(), kind)
  set.seed(11)
  b <- suppressWarnings(compare_models(candidates, data = returns, nsim = 30, nburn = 5),
                        classes = "ruvg_chains_disagree")
  expect_identical(runif(1), after_a)
  expect_identical(a$logml, b$logml)
})
