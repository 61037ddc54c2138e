returns <- 100 * diff(log(EuStockMarkets))[1:400, ]

test_that("the comparison table is sorted and its columns agree with the fits", {
  candidates <- lapply(stats::setNames(colnames(returns), colnames(returns)), function(v) {
    candidate_model(setdiff(colnames(returns), v), v)
  })
  cmp <- compare_models(candidates, data = returns, nsim = 5)
  expect_s3_class(cmp, "ruvg_comparison")
  expect_identical(names(cmp), c("model", "logml", "nse", "log_bf", "post_prob", "chains",
                                 "rhat", "ess_bulk", "ess_tail"))
  expect_false(is.unsorted(rev(cmp$logml)))
  expect_equal(cmp$log_bf, cmp$logml - max(cmp$logml))
  expect_equal(sum(cmp$post_prob), 1)
  expect_equal(cmp$post_prob[2] / cmp$post_prob[1], exp(cmp$log_bf[2]))
  # Gaussian values are exact, so a direct fit gives the same figure
  direct <- fit_twoblock(returns[, c("DAX", "SMI", "CAC")], returns[, "FTSE", drop = FALSE],
                         nsim = 5)
  expect_equal(cmp$logml[cmp$model == "FTSE"], logml(direct)[["logml"]])
  expect_identical(names(attr(cmp, "fits")), cmp$model)
  expect_output(print(cmp), "Comparison of 4 models on 360 evaluation rows")
})

test_that("fitted models scored on different data are refused", {
  x <- returns[, 1:3]
  w <- returns[, 4, drop = FALSE]
  base <- fit_twoblock(x, w, nsim = 5)
  cases <- list(
    list(fit_twoblock(x, w, tfrac = 0.2, nsim = 5), "training samples differ"),
    list(fit_twoblock(x[, 1:2], w, nsim = 5), "columns differ"),
    list(fit_twoblock(x[-1, ], w[-1, , drop = FALSE], nsim = 5), "numbers of rows differ"),
    list(fit_twoblock(x * 2, w, nsim = 5), "data values differ"),
    list(fit_twoblock(x[41:400, ], w[41:400, , drop = FALSE],
                      prior = lambda_prior(base$prior$lamx0, base$prior$kappa), nsim = 5),
         "stated prior"),
    list(bayes_lm(mpg ~ wt, mtcars, nsim = 30, nburn = 0), "compare them separately")
  )
  for (case in cases) {
    expect_error(compare_models(base, case[[1]]), case[[2]])
  }
  # the same model with its blocks in another column order is comparable
  swapped <- fit_twoblock(x[, 3:1], w, nsim = 5)
  expect_equal(compare_models(a = base, b = swapped)$log_bf[2], 0, tolerance = 1e-6)
  expect_error(compare_models(base, 1), "argument 2 is not a fitted model")
  expect_error(compare_models(candidate_model("DAX")), "`data` is needed")
  expect_error(compare_models(candidate_model("XYZ"), data = returns), "no column XYZ")
})

test_that("regressions are compared on the same response", {
  set.seed(8)
  d <- data.frame(x1 = stats::rnorm(80), x2 = stats::rnorm(80))
  d$y <- 1 + 2 * d$x1 + stats::rnorm(80)
  set.seed(9)
  cmp <- compare_models(y ~ x1, y ~ x2, y ~ x1 + x2, data = d, nsim = 500, nburn = 100)
  expect_identical(cmp$model[3], "y ~ x2")
  expect_lt(cmp$log_bf[3], -20)
  other <- bayes_lm(y ~ x1, transform(d, y = y + 1), nsim = 30, nburn = 0)
  expect_error(compare_models(attr(cmp, "fits")[[1]], other), "data values differ")
})

test_that("results depend on the seed, not on the future plan", {
  skip_if_not_installed("future")
  candidates <- list(t3 = candidate_model(c("DAX", "SMI"), errors = "student-t", nu = 3),
                t8 = candidate_model(c("DAX", "SMI"), errors = "student-t", nu = 8))
  data <- returns[, 1:3]
  run <- function() {
    set.seed(42)
    suppressWarnings(compare_models(candidates, data = data, nsim = 40, nburn = 10),
                     classes = "ruvg_chains_disagree")
  }
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  sequential <- run()
  expect_identical(run(), sequential)
  future::plan(future::multisession, workers = 2)
  expect_identical(unclass(run()), unclass(sequential), ignore_attr = "fits")
})

test_that("the session keeps its generator kind, also before its first draw", {
  kind <- RNGkind()
  if (!exists(".Random.seed", envir = globalenv())) set.seed(1)
  saved <- get(".Random.seed", envir = globalenv())
  on.exit(assign(".Random.seed", saved, envir = globalenv()))
  rm(".Random.seed", envir = globalenv())
  compare_models(candidate_model("DAX"), data = returns[, 1:2], nsim = 5)
  expect_identical(RNGkind(), kind)
})

test_that("progress is signalled once per chain of every model, in sweeps", {
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  amounts <- numeric()
  withCallingHandlers(
    compare_models(candidate_model("DAX"), candidate_model("SMI"),
                   candidate_model("CAC", errors = "t", nu = 5),
                   data = returns[, 1:3], nsim = 25, nburn = 5, chains = 2),
    progression = function(condition) {
      if (identical(condition$type, "update")) amounts <<- c(amounts, condition$amount)
    }
  )
  # two Gaussian models of 25 draws, one Student-t model of 5 + 2 x 25 sweeps
  expect_identical(sort(amounts[amounts > 0]), c(25, 25, 25, 25, 55, 55))
})

test_that("the comparison plot draws without error", {
  cmp <- compare_models(candidate_model("DAX", "SMI"), candidate_model("SMI", "DAX"),
                        data = returns[, 1:2], nsim = 5)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(cmp))
})

test_that("the estimator of the Student-t candidates is chosen, recorded and printed", {
  t5 <- candidate_model(c("DAX", "SMI"), "FTSE", errors = "student-t", nu = 5)
  gauss <- candidate_model(c("DAX", "SMI"), "FTSE")
  set.seed(2)
  cmp <- compare_models(t5 = t5, gauss = gauss, data = returns, nsim = 30, nburn = 5,
                        chains = 1)
  expect_identical(attr(cmp, "fits")[["t5"]]$estimator, "consistent")
  expect_output(print(cmp), "consistent estimator, whose error is its NSE")
  set.seed(2)
  classic <- compare_models(t5 = t5, gauss = gauss, data = returns, nsim = 30, nburn = 5,
                            chains = 1, estimator = "classic")
  fit <- attr(classic, "fits")[["t5"]]
  expect_identical(fit$estimator, "classic")
  expect_output(print(classic), "Classic estimator \\(t5\\).*closer than about 0.1 as ties")
  # fitted models keep their own estimator
  mixed <- compare_models(fit, attr(cmp, "fits")[["gauss"]])
  expect_identical(attr(mixed, "fits")[[1]]$estimator, "classic")
  expect_error(compare_models(t5, data = returns, estimator = "both"), "`estimator` must be")
})

test_that("settings of other functions and of candidate models alone are refused by name", {
  a <- fit_twoblock(returns[, 1:2], nsim = 5)
  b <- fit_twoblock(returns[, 2:1], nsim = 5)
  cases <- list(
    list(quote(compare_models(a, b, seed = 1)),
         "^compare_models\\(\\) does not take `seed` \\(call `set.seed\\(\\)` before it\\)\\.$"),
    list(quote(compare_models(a, b, nu = 5, iter = 10)),
         "does not take `nu` \\(`errors` and `nu` belong to candidate_model\\(\\)\\), nor `iter`"),
    list(quote(compare_models(candidate_model("DAX"), data = returns, subset = 1:10)),
         "`subset` \\(select the rows of `data` before the call\\)"),
    list(quote(compare_models(a, b, nsims = 100)), "does not take `nsims`\\.$"),
    list(quote(compare_models(a, b, nsim = 100)),
         "^`nsim` applies to candidate models only, which are fitted here; every model given is fitted"),
    list(quote(compare_models(a, b, data = returns, chains = 2, estimator = "classic")),
         "^`data`, `chains`, `estimator` apply to candidate models only"),
    list(quote(compare_models(a, b, tfrac = 0.1, progress = FALSE, nburn = 0)),
         "`tfrac`, `nburn`, `progress` apply to"),
    list(quote(compare_models(a, 1)), "argument 2 is not a fitted model"),
    # PSIS-LOO of one draw has no tail to fit
    list(quote(compare_models(a, fit_twoblock(returns[, 1:2], nsim = 1), loo = TRUE)),
         "`loo = TRUE` needs at least 2 draws of every model; model 2 has 1"),
    list(quote(compare_models(candidate_model("DAX", character()), data = returns, nsim = 1,
                              loo = TRUE)),
         "`nsim` = 1 gives the candidate models fewer")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], class = "ruvg_error_argument",
                 label = deparse(case[[1]], nlines = 1))
  }
  # names of models label them; settings apply when a candidate is fitted
  expect_setequal(compare_models(first = a, second = b)$model, c("first", "second"))
  mixed <- compare_models(a, c = candidate_model(c("SMI", "DAX"), character()),
                          data = returns[, 1:2], nsim = 5)
  expect_identical(attr(mixed, "fits")[["c"]]$nsim, 5L)
})
