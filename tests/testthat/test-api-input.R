# Bad input to the user functions: what each cause must give, as tables of
# inputs and messages.

returns <- 100 * diff(log(EuStockMarkets))
x <- returns[1:80, c("DAX", "SMI")]
w <- returns[1:80, "FTSE", drop = FALSE]
quietly <- function(expr) {
  suppressWarnings(expr, classes = c("ruvg_chains_disagree", "ruvg_diagnostics"))
}

expect_refusal <- function(expr, pattern, class = "ruvg_error_argument", label = NULL) {
  err <- tryCatch({
    quietly(expr)
    NULL
  }, error = identity)
  if (is.null(err)) {
    return(fail(paste(label, "gave no error")))
  }
  expect_s3_class(err, c(class, "ruvg_error", "error"))
  expect_match(conditionMessage(err), pattern, label = label)
  invisible(err)
}

check_table <- function(cases, env = parent.frame()) {
  for (case in cases) {
    expect_refusal(eval(case[[1]], env), case[[2]], if (length(case) > 2) case[[3]] else
      "ruvg_error_argument", label = deparse(case[[1]], nlines = 1))
  }
}

test_that("huge prior masses of nu give the posterior of the normalised masses", {
  set.seed(5)
  huge <- quietly(nu_posterior(x, w, nu = c(3, 5, 8), nu_prior = rep(1e308, 3), nsim = 25,
                               nburn = 5, chains = 1))
  set.seed(5)
  equal <- quietly(nu_posterior(x, w, nu = c(3, 5, 8), nu_prior = c(1, 1, 1), nsim = 25,
                                nburn = 5, chains = 1))
  expect_identical(huge$table, equal$table)
  expect_identical(logml(huge), logml(equal))
  expect_true(all(is.finite(logml(huge))))
})

test_that("a log marginal likelihood whose terms cancel is refused, not reported", {
  dax <- EuStockMarkets[1:60, "DAX", drop = FALSE]
  cases <- list(
    list(quote(fit_twoblock(dax, errors = "student-t", nu = 10, nsim = 25, nburn = 5,
                            prior = lambda_prior(0, 1e-100), chains = 2)),
         "chain 1 is lost to cancellation: its terms priorlam .*pdfl .*choose a `kappa`",
         "ruvg_error_precision"),
    list(quote(fit_twoblock(dax, errors = "student-t", nu = 10, nsim = 25, nburn = 5,
                            prior = lambda_prior(0, 1e-100), chains = 1)),
         "the log marginal likelihood is lost to cancellation", "ruvg_error_precision")
  )
  check_table(cases)
  # the precision error is a numeric error of the package
  err <- expect_refusal(eval(cases[[1]][[1]]), "cancellation", "ruvg_error_numeric")
  expect_null(err$parent)
})

test_that("edited fields of the package's objects are refused before any draw", {
  set.seed(1)
  fit <- fit_twoblock(x, w, nsim = 30)
  t_fit <- quietly(fit_twoblock(x, w, errors = "t", nu = 5, nsim = 25, nburn = 5, chains = 2))
  cmp <- compare_models(fit, fit_twoblock(x, w, nsim = 30))
  prior <- lambda_prior(c(0, 0), 1)
  edit <- function(object, field, value) {
    if (is.null(value)) object[field] <- list(NULL) else object[[field]] <- value
    object
  }
  priors <- list(
    list("kappa", Inf, "`prior\\$kappa` must be a single finite number .* not Inf"),
    list("kappa", "a", "`prior\\$kappa` must be a single finite number .* not \"a\""),
    list("kappa", 0, "`prior\\$kappa` must be .* not 0"),
    list("kappa", c(1, 2), "`prior\\$kappa` .* not a double vector of length 2"),
    list("kappa", NULL, "`prior\\$kappa` .* not NULL"),
    list("lamx0", c(NA, 0), "`prior\\$lamx0` must be a numeric vector of finite"),
    list("lamx0", "a", "`prior\\$lamx0` must be a numeric vector"),
    list("type", "flat", "`prior\\$type` must be \"training\" or \"stated\"")
  )
  for (case in priors) {
    bad <- edit(prior, case[[1]], case[[2]])
    expect_refusal(fit_twoblock(x, w, prior = bad, nsim = 10), case[[3]])
    expect_refusal(fit_twoblock(x, w, prior = bad, errors = "t", nu = 5, nsim = 21), case[[3]])
  }
  expect_refusal(print(edit(prior, "kappa", -1)), "`x\\$kappa`")
  fits <- list(
    list(quote(print(edit(fit, "draws", fit$draws * NaN))), "`x\\$draws` must be a numeric matrix of finite"),
    list(quote(logml(edit(fit, "logml", "a"))), "`object\\$logml` must be c\\(logml = , nse = \\)"),
    list(quote(logml(edit(t_fit, "logml", c(logml = NaN, nse = 1)))), "`object\\$logml`"),
    list(quote(plot(edit(t_fit, "chain", NULL))), "`x\\$chain` must give the chain of each row"),
    list(quote(summary(edit(fit, "diagnostics", NULL))), "`object\\$diagnostics`"),
    list(quote(coef(edit(t_fit, "nu", -1))), "`object\\$nu` must be a single finite number greater than 0"),
    list(quote(print(edit(fit, "errors", "cauchy"))), "`x\\$errors` must be \"gaussian\" or \"student-t\""),
    list(quote(posterior::as_draws_df(edit(t_fit, "chains", 3))), "`x\\$nsim` must be the number of draws"),
    list(quote(compare_models(fit, edit(fit, "prior", edit(fit$prior, "kappa", Inf)))),
         "`kappa` of model 2\\$prior"),
    list(quote(print(edit(cmp, "logml", c(NaN, 1)))), "`x\\$logml` must be finite numbers"),
    list(quote(plot(edit(cmp, "model", 1:2))), "`x\\$model` must be the models' labels"),
    list(quote(print(edit(candidate_model("DAX", "FTSE"), "errors", "t"))), "`x\\$errors`")
  )
  check_table(fits)
})

test_that("failures of the compiled core are raised in the user's terms with the original kept", {
  # The sampler is replaced by a call that raises the matrix library's own
  # error: no valid input makes the precision of the draws fail to factor under
  # every BLAS (near the limits some give NaN, which is refused as a result).
  ns <- asNamespace("ruvg")
  # the sampler that bayes_lm() calls
  sampler <- get("gaussreg_progress", ns)
  swap <- function(f) {
    unlockBinding("gaussreg_progress", ns)
    assign("gaussreg_progress", f, ns)
    lockBinding("gaussreg_progress", ns)
  }
  swap(function(...) rmvn0(matrix(c(1, 2, 2, 1), 2)))
  on.exit(swap(sampler), add = TRUE)
  for (chains in 1:2) {
    err <- expect_refusal(bayes_lm(mpg ~ wt, mtcars, nsim = 21, nburn = 2, chains = chains),
                          paste("model `mpg ~ wt`: the regression sampler failed: .*the prior",
                                "\\(`b0`, `B0`, `s2mean`, `s2sd`\\)"),
                          "ruvg_error_numeric")
    expect_s3_class(err$parent, "error")
    expect_false(inherits(err$parent, "ruvg_error"))
    expect_identical(conditionMessage(err$parent), "chol(): decomposition failed")
    expect_true(endsWith(conditionMessage(err), paste0("(", conditionMessage(err$parent), ").")))
  }
})

test_that("a prior of sigma^2 beyond double precision is refused before any draw", {
  check_table(list(
    list(quote(bayes_lm(mpg ~ wt, mtcars, s2mean = 1e140, s2sd = 1e-140)),
         "`s2mean` / `s2sd` = 1e\\+280: .* shape .* beyond double precision"),
    list(quote(bayes_lm(mpg ~ wt, mtcars, s2mean = 1e140, s2sd = 1e-9)),
         "the inverse-gamma prior of sigma\\^2 .* beyond double precision")
  ))
})

test_that("data on scales that double precision cannot square are refused by column", {
  check_table(list(
    list(quote(fit_twoblock(x, w * 1e300, nsim = 10)),
         "column `FTSE` of `w` has values of order 1e300: their squares overflow"),
    list(quote(fit_twoblock(x, w * 1e-300)), "column `FTSE` of `w` varies by only about 1e-299"),
    list(quote(fit_twoblock(x * 1e-300, w * 1e-300)), "column `DAX` of `x` varies by only"),
    list(quote(bayes_lm(mpg ~ wt, transform(mtcars, wt = wt * 1e300))),
         "column `wt` of the model matrix has values of order 1e301"),
    list(quote(training_prior(x * 1e300)), "column `DAX` of `x` has values of order"),
    list(quote(training_prior(x * 1e-50)),
         "no usable prior scale .*vary by about 1e-50, 1e-50, too little for the steps"),
    list(quote(lambda_prior(c(1e200, 0), 1)), "`lamx0` must lie within 1e150 of 0"),
    list(quote(bayes_lm(mpg ~ wt, mtcars, s2mean = 1e-300)), "`s2mean` must lie between")
  ))
})

test_that("bayes_lm builds its default prior and model frame without R's internal messages", {
  tiny <- transform(mtcars, wt = wt * 1e-100)
  # the default B0 from the QR factor: the unit-information prior where X'X is
  # too ill-conditioned for solve()
  wide <- transform(mtcars, wt = wt * 1e50)
  X <- model.matrix(mpg ~ wt, wide)
  fit <- quietly(bayes_lm(mpg ~ wt, wide, nsim = 25, nburn = 5, chains = 1))
  expect_equal(diag(fit$prior$B0), 32 * var(wide$mpg) * diag(chol2inv(qr.R(qr(X)))))
  check_table(list(
    list(quote(bayes_lm(mpg ~ wt, tiny)), "the default `B0`, n var\\(y\\) \\(X'X\\)\\^-1, leaves double precision: `wt` varies by about 1e-100"),
    list(quote(bayes_lm(mpg ~ wt, transform(mtcars, mpg = mpg * 1e75))),
         "the default `B0`.* the response varies by about 1e76"),
    list(quote(bayes_lm(mpg ~ wt + factor(cyl), mtcars, subset = cyl > 100)),
         "no rows are left after `subset` and `na.action`"),
    list(quote(bayes_lm(mpg ~ factor(cyl), mtcars, subset = cyl == 4)),
         "the factor `factor\\(cyl\\)` has only one level in the rows used"),
    list(quote(bayes_lm(mpg ~ wt, mtcars, na.action = 1)), "`na.action` must be a function"),
    list(quote(bayes_lm(mpg ~ wt, mtcars, na.action = "nope")), "`na.action` must be a function"),
    list(quote(bayes_lm(mpg ~ nope, mtcars)),
         "the model frame of `formula` could not be built from `data`: object 'nope' not found"),
    list(quote(bayes_lm(mpg ~ wt, mtcars, subset = list(1))),
         "could not be built from `data` and `subset`"),
    list(quote(compare_models(mpg ~ poly(wt, 40), data = mtcars)),
         "the model frame of `mpg ~ poly\\(wt, 40\\)` could not be built")
  ))
})

test_that("method arguments are checked and one-draw fits say what they lack", {
  set.seed(4)
  fit <- fit_twoblock(x, w, nsim = 30)
  one <- fit_twoblock(x, w, nsim = 1)
  cmp <- compare_models(fit, fit_twoblock(x, w, nsim = 30))
  nup <- quietly(nu_posterior(x, nu = c(4, 12), nsim = 25, nburn = 5, chains = 1))
  check_table(list(
    list(quote(summary(fit, probs = numeric(0))), "`probs` must be a non-empty vector of probabilities"),
    list(quote(summary(fit, probs = c(0.5, NA))), "`probs` must be"),
    list(quote(print(cmp, digits = NULL)), "`digits` must be a whole number from 1 to 22"),
    list(quote(print(fit, digits = 0)), "`digits` must be"),
    list(quote(print(nup, digits = 2.5)), "`digits` must be"),
    list(quote(as.data.frame(nup, row.names = "a")), "`row.names` must be NULL or 2 distinct names"),
    list(quote(plot(one)), "needs at least 2 draws per chain; this fit has 1. Refit with a larger `nsim`")
  ))
  expect_warning(s <- summary(one), "one draw", class = "ruvg_warning_numeric")
  expect_true(all(is.na(s$table[, "sd"])))
})

test_that("predictions, cross-validation and tidy summaries check edited fits before any draw", {
  set.seed(6)
  fit <- fit_twoblock(x, w, nsim = 30)
  free <- quietly(fit_twoblock(x, w, errors = "t", nu = "unknown", nsim = 25, nburn = 5,
                               chains = 2))
  nup <- quietly(nu_posterior(x, w, nu = c(4, 12), nsim = 25, nburn = 5, chains = 1))
  lm_fit <- quietly(bayes_lm(mpg ~ wt + factor(cyl), mtcars, nsim = 25, nburn = 5, chains = 1))
  cmp <- quietly(compare_models(fit, free, loo = TRUE))
  edit <- function(object, field, value) {
    if (is.null(value)) object[field] <- list(NULL) else object[[field]] <- value
    object
  }
  no_nu <- free$draws[, colnames(free$draws) != "nu"]
  no_mass <- transform(nup$table, post_prob = 0)
  neg_sigma2 <- lm_fit$draws
  neg_sigma2[1, "sigma2"] <- -1
  fits <- attr(cmp, "fits")
  fits[[1]]$prior <- NULL
  # a covariance with positive variances that is not positive definite
  indefinite <- fit$draws
  indefinite[3, "Omegax[SMI,DAX]"] <- 10 * sqrt(indefinite[3, "Omegax[DAX,DAX]"] *
                                                  indefinite[3, "Omegax[SMI,SMI]"])
  seed <- .Random.seed
  check_table(list(
    list(quote(log_lik(edit(fit, "rows", fit$rows + 1000))),
         "`object\\$rows` must be indices of rows of the data `x` and `w`"),
    list(quote(posterior_predict(edit(free, "draws", no_nu))),
         "`object\\$draws` must hold the positive draws of nu in its column `nu`"),
    list(quote(loo(edit(fit, "data", list(x = fit$data$x)))),
         "`x\\$data` must be the list of the blocks' data"),
    list(quote(tidy(edit(nup, "table", no_mass))),
         "`x\\$table` must be .* probabilities that sum to one"),
    list(quote(bayesplot::pp_check(edit(nup, "first", NULL))),
         "`object\\$first` must be the `first` of its fits"),
    list(quote(predict(edit(lm_fit, "draws", neg_sigma2))),
         "`object\\$draws` must hold the positive draws of sigma\\^2"),
    list(quote(posterior_epred(edit(lm_fit, "X", lm_fit$X[, -1]))),
         "`object\\$X` must be the model matrix"),
    list(quote(log_lik(edit(lm_fit, "xlevels", NULL), newdata = mtcars[mtcars$cyl != 6, ])),
         "the model matrix of `newdata` has the columns .*, the fit's coefficients are .*`factor\\(cyl\\)6`.*: the fit's factor levels \\(`xlevels`\\)"),
    list(quote(glance(edit(free, "nu_star", -1))), "`x\\$nu_star` must be a single finite number"),
    list(quote(tidy(edit(cmp, "elpd_loo", c(NaN, 1)))), "`x\\$elpd_loo` must be finite numbers"),
    list(quote(print(structure(cmp, fits = fits))),
         "`attr\\(x,\"fits\"\\)\\[\\[1\\]\\]\\$prior` must be a prior"),
    list(quote(loo(fit, r_eff = 1)), "`r_eff` must be NULL or .* one per evaluation row \\(72\\)"),
    list(quote(posterior_predict(edit(fit, "draws", indefinite))),
         "draw 3 of `object` has a covariance `Omegax` that is not positive definite"),
    list(quote(log_lik(edit(fit, "draws", indefinite))),
         "draw 3 of `object` has a covariance `Omegax` that is not positive definite")
  ))
  expect_identical(.Random.seed, seed)
})

test_that("new rows on extreme scales or of the wrong type are refused, not predicted", {
  set.seed(7)
  fit <- fit_twoblock(x, w, nsim = 30)
  lm_fit <- quietly(bayes_lm(mpg ~ wt + factor(cyl), mtcars, nsim = 25, nburn = 5, chains = 1))
  # data of spread 1e-100: new rows of 1e100 leave a quadratic form of 1e400
  small <- fit_twoblock(x * 1e-100, w * 1e-100, prior = lambda_prior(c(0, 0), 1), nsim = 20)
  check_table(list(
    list(quote(log_lik(fit, newdata = data.frame(DAX = 1e300, SMI = 0, FTSE = 0))),
         "column `DAX` of `newdata` has values of order 1e300: their squares overflow"),
    list(quote(predict(fit, newdata = cbind(DAX = 0, SMI = -1e200))),
         "column `SMI` of `newdata` has values of order 1e200"),
    list(quote(predict(lm_fit, newdata = data.frame(wt = 1e200, cyl = 4))),
         "column `wt` of the model matrix of `newdata` has values of order 1e200"),
    list(quote(log_lik(lm_fit, newdata = data.frame(wt = "3", cyl = 4, mpg = 20))),
         "could not be built from `newdata`: variable 'wt' was fitted with type \"numeric\""),
    list(quote(predict(lm_fit, newdata = mtcars[0, ])), "`newdata` has no rows"),
    list(quote(predict(lm_fit, newdata = data.frame(wt = 3, cyl = 5))),
         "could not be built from `newdata`: factor factor\\(cyl\\) has new level 5"),
    list(quote(log_lik(small, newdata = data.frame(DAX = 1e100, SMI = 0, FTSE = 0))),
         "the log-likelihood is not finite for 1 row of `newdata` \\(1\\) at 20 draws",
         "ruvg_error_numeric")
  ))
})

test_that("edited priors of nu are checked and rebuilt as nu_prior_gamma() builds them", {
  stale <- nu_prior_gamma()
  stale$log_mass <- NaN
  expect_identical(capture.output(print(stale)), capture.output(print(nu_prior_gamma())))
  edited <- function(field, value) {
    pr <- nu_prior_gamma()
    pr[[field]] <- value
    pr
  }
  candidate <- candidate_model(c("DAX", "SMI"), "FTSE", errors = "t", nu = "unknown")
  old <- candidate
  old$nu_prior <- NULL
  expect_output(print(old), "prior gamma\\(2, 0.1\\) truncated to \\[1, Inf\\)")
  candidate$nu_prior$lower <- -1
  check_table(list(
    list(quote(print(edited("shape", -1))), "`x\\$shape` must be a single finite number greater than 0, not -1"),
    list(quote(print(edited("upper", NaN))), "`x\\$upper` must be a single number greater than `lower` \\(1\\)"),
    list(quote(print(edited("rate", c(1, 2)))), "`x\\$rate` must be .* not a double vector of length 2"),
    list(quote(fit_twoblock(x, errors = "t", nu = "unknown", nu_prior = edited("rate", "a"))),
         "`nu_prior\\$rate` must be a single finite number greater than 0, not \"a\""),
    list(quote(print(candidate)), "`x\\$nu_prior\\$lower` must be a single finite number at least 0"),
    list(quote(nu_prior_gamma(2, 1e300)), "`rate` must lie between 1e-150 and 1e150"),
    list(quote(nu_prior_gamma(2.2e-16, 5e-324)), "`rate` must lie between 1e-150 and 1e150"),
    list(quote(nu_prior_gamma(1e-200, 1)), "`shape` must lie between 1e-150 and 1e150")
  ))
})

test_that("degrees of freedom whose t density double precision cannot hold are refused", {
  check_table(list(
    list(quote(fit_twoblock(x, errors = "t", nu = 1e12)),
         "`nu` must lie between 1e-8 and 1e8, not 1e\\+12: beyond 1e8 the t density"),
    list(quote(nu_posterior(x, nu = c(3, 1e16))), "element 2 of `nu` must lie between 1e-8 and 1e8"),
    list(quote(candidate_model("DAX", errors = "t", nu = 1e-9)), "`nu` must lie between 1e-8"),
    list(quote(fit_twoblock(x, errors = "t", nu = "unknown", nsim = 30, nburn = 5, chains = 1,
                            nu_prior = nu_prior_gamma(2, 1e-8, 1e6))),
         "the posterior median of nu is .*e\\+08, beyond \\[1e-8, 1e8\\].*fit it instead",
         "ruvg_error_precision")
  ))
})

test_that("predictive checks name what bayesplot or the statistic refused", {
  skip_if_not_installed("bayesplot")
  set.seed(8)
  fit <- fit_twoblock(x, w, nsim = 30)
  lm_fit <- quietly(bayes_lm(mpg ~ wt, mtcars, nsim = 25, nburn = 5, chains = 1))
  # means of 1e300 leave the replicated values no spread in double precision
  far <- fit
  far$draws[, c("lambda[DAX]", "lambda[SMI]")] <- 1e300
  check_table(list(
    list(quote(bayesplot::pp_check(far)),
         "the statistic `tail_ratio` is not a finite number for every replicated data set",
         "ruvg_error_numeric"),
    list(quote(bayesplot::pp_check(lm_fit, type = "stat_grouped")),
         "`type` names the plot without `_grouped`: .* use \"stat\""),
    list(quote(bayesplot::pp_check(fit, stat = function(v) NA)),
         "`stat` must give a single finite number .* it gives NA"),
    list(quote(bayesplot::pp_check(fit, stat = function() 1)),
         "`stat` failed on the observed values: unused argument"),
    list(quote(bayesplot::pp_check(lm_fit, type = "intervals", prob = 2)),
         "bayesplot::ppc_intervals\\(\\) refused the arguments of `type = \"intervals\"`: prob")
  ))
  err <- tryCatch(bayesplot::pp_check(lm_fit, type = "intervals", prob = 2), error = identity)
  expect_false(inherits(err$parent, "ruvg_error"))
})

test_that("summaries of draws near the top of double precision stay finite", {
  set.seed(9)
  # columns of order 1e149 are accepted; their covariance draws are of order 1e298
  big <- fit_twoblock(x * 1e149, w * 1e149, nsim = 30)
  sd <- summary(big)$table[, "sd"]
  expect_true(all(is.finite(sd)))
  expect_equal(sd[["Omegax[DAX,DAX]"]], 1e298 * sd(big$draws[, "Omegax[DAX,DAX]"] / 1e298))
  expect_identical(tidy(big)$std.error, unname(sd))
  expect_warning(predict(big, draw_ids = 1), "one draw", class = "ruvg_warning_numeric")
})

test_that("progress is TRUE or FALSE; a number points to the samplers' own report", {
  check_table(list(
    list(quote(fit_twoblock(x, w, progress = 500)),
         "`progress` must be TRUE \\(a progress bar\\) or FALSE, not 500\\. For the sampler's own report .*with `nprint`"),
    list(quote(nu_posterior(x, w, nu = c(3, 5), progress = 10)), "not 10\\. For the sampler's own"),
    list(quote(compare_models(candidate_model("DAX"), data = x, progress = 1)), "not 1\\. For the"),
    list(quote(bayes_lm(mpg ~ wt, mtcars, progress = 100)), "not 100\\. For the sampler's own"),
    list(quote(bayes_lm(mpg ~ wt, mtcars, progress = NA)), "must be TRUE \\(a progress bar\\) or FALSE, not NA")
  ))
})

test_that("functions and methods refuse arguments they do not use, with what to use instead", {
  set.seed(10)
  fit <- fit_twoblock(x, w, nsim = 30)
  lm_fit <- quietly(bayes_lm(mpg ~ wt, mtcars, nsim = 25, nburn = 5, chains = 1))
  nup <- quietly(nu_posterior(x, nu = c(4, 12), nsim = 25, nburn = 5, chains = 1))
  cmp <- compare_models(fit, fit_twoblock(x, w, nsim = 30))
  seed <- .Random.seed
  check_table(list(
    list(quote(fit_twoblock(x, w, seed = 1)), "^fit_twoblock\\(\\) does not take `seed` \\(call `set.seed\\(\\)` before it\\)\\.$"),
    list(quote(fit_twoblock(x, w, iter = 2000, warmup = 500)),
         "does not take `iter` \\(here `nsim` counts .*\\), nor `warmup` \\(here `nburn`"),
    list(quote(fit_twoblock(x, w, cores = 4)), "`cores` \\(chains run in parallel under `future::plan\\(\\)`; `threads` sets each chain's threads\\)"),
    list(quote(fit_twoblock(x, w, family = "student")), "`family` \\(here `errors` chooses"),
    list(quote(fit_twoblock(x, w, df = 5)), "`df` \\(here `nu` gives the degrees of freedom\\)"),
    list(quote(fit_twoblock(formula = FTSE ~ DAX, data = returns)), "`formula` \\(a formula is the first argument\\)"),
    list(quote(nu_posterior(x, nu = c(3, 5), thin = 2)), "^nu_posterior\\(\\) does not take `thin`"),
    list(quote(bayes_lm(mpg ~ wt, mtcars, refresh = 0)), "^bayes_lm\\(\\) does not take `refresh`"),
    list(quote(candidate_model("DAX", chains = 2)), "^candidate_model\\(\\) does not take `chains`"),
    list(quote(print(fit, foo = 1)), "^print\\(\\) does not take `foo`\\.$"),
    list(quote(summary(fit, quantiles = 0.9)), "^summary\\(\\) does not take `quantiles`"),
    list(quote(print(summary(fit), 1, 2)), "print\\(\\) does not take further unnamed arguments \\(1\\)"),
    list(quote(coef(lm_fit, complete = TRUE)), "^coef\\(\\) does not take `complete`"),
    list(quote(nobs(nup, use.fallback = TRUE)), "^nobs\\(\\) does not take `use.fallback`"),
    list(quote(logml(fit, method = "harmonic")), "^logml\\(\\) does not take `method`"),
    list(quote(logml(nup, 1)), "^logml\\(\\) does not take further unnamed"),
    list(quote(tidy(fit, effects = "fixed")), "`effects` \\(every parameter is reported\\)"),
    list(quote(tidy(nup, ess = TRUE)), "^tidy\\(\\) does not take `ess`"),
    list(quote(tidy(cmp, conf.int = TRUE)), "^tidy\\(\\) does not take `conf.int`"),
    list(quote(glance(lm_fit, y = 1)), "^glance\\(\\) does not take `y`"),
    list(quote(print(nup, quote = FALSE)), "^print\\(\\) does not take `quote`"),
    list(quote(summary(nup, digits = 2)), "^summary\\(\\) does not take `digits`"),
    list(quote(coef(nup, draws = 10)), "`draws` \\(here `ndraws`"),
    list(quote(as.data.frame(nup, check.names = TRUE)), "^as.data.frame\\(\\) does not take `check.names`"),
    list(quote(posterior::as_draws_df(nup, variable = "nu")), "^as_draws_df\\(\\) does not take `variable`"),
    list(quote(print(cmp, n = 2)), "^print\\(\\) does not take `n`"),
    list(quote(print(fit$prior, foo = 1)), "^print\\(\\) does not take `foo`"),
    list(quote(print(nu_prior_gamma(), foo = 1)), "^print\\(\\) does not take `foo`"),
    list(quote(print(candidate_model("DAX"), foo = 1)), "^print\\(\\) does not take `foo`"),
    list(quote(print(summary(lm_fit), foo = 1)), "^print\\(\\) does not take `foo`"),
    list(quote(print(summary(nup), foo = 1)), "^print\\(\\) does not take `foo`")
  ))
  expect_identical(.Random.seed, seed)
  # what data.frame() and printing in lists pass is taken
  expect_identical(data.frame(nup), as.data.frame(nup))
  expect_output(print(list(fit$prior), digits = 3), "kappa")
})

test_that("the label of the model with nu unknown prints in ASCII under any locale", {
  set.seed(11)
  nup <- quietly(nu_posterior(x, nu = c(4, 12), nsim = 25, nburn = 5, chains = 1))
  cmp <- compare_models(nup, nup$gaussian)
  expect_true("Student-t, nu unknown" %in% cmp$model)
  old <- Sys.getlocale("LC_CTYPE")
  on.exit(Sys.setlocale("LC_CTYPE", old), add = TRUE)
  Sys.setlocale("LC_CTYPE", "C")
  out <- capture.output(print(cmp))
  expect_true(any(grepl("Student-t, nu unknown", out, fixed = TRUE)))
  expect_false(any(grepl("<U+", out, fixed = TRUE)))
})
