# The consistent Student-t estimators against exact marginal likelihoods. The
# fixtures make each ingredient matter: a prior for lambda far from the data
# with a small kappa (the prior's term in the Omegax step), few rows (the
# degrees of freedom) and long runs, so that a wrong degree of freedom, a
# missing prior term or terms taken at different points move the estimate by
# many standard errors.

# exact_first_block() and exact_nu_unknown() are in helper-exact.R.
#
# Every test runs for the samplers on R's generator and for their threaded
# twins (rows in fixed blocks, one stream per block) on two threads; the fits
# with nu unknown take the threaded twins in place of the samplers that
# fit_twoblock() calls.

threaded_twins <- list(
  ruvsimtc = function(...) ruvsimtc_mt(..., threads = 2),
  ruvsimxtc = function(...) ruvsimxtc_mt(..., threads = 2),
  ruvsimtnu = function(...) ruvsimtnu_mt(..., threads = 2),
  ruvsimxtnu = function(...) ruvsimxtnu_mt(..., threads = 2),
  dnucond = function(...) dnucond_mt(..., threads = 2)
)

# Evaluates code with the package's samplers of `set` ("R" or "threaded").
with_samplers <- function(set, code) {
  if (set == "threaded") {
    ns <- asNamespace("ruvg")
    saved <- mget(names(threaded_twins), envir = ns)
    swap <- function(values) {
      for (name in names(values)) {
        unlockBinding(name, ns)
        assign(name, values[[name]], envir = ns)
        lockBinding(name, ns)
      }
    }
    swap(threaded_twins)
    on.exit(swap(saved))
  }
  code
}

sampler_sets <- c("R", "threaded")

test_that("the consistent first-block estimate agrees with the exact value", {
  nu <- 4
  for (seed in 1:2) for (set in sampler_sets) {
    set.seed(seed)
    x <- 1 + 2 * rt(15, nu)
    exact <- exact_first_block(x, 4, 0.2, nu)
    set.seed(100 + seed)
    fit <- with_samplers(set, ruvg:::ruvsimxtc(matrix(x), matrix(4), 0.2, nu, 0, 500L, 10000L))
    expect_lt(abs(fit$logmarg - exact), 4 * fit$margnse)
    # the classic estimator is far off on the same data
    set.seed(100 + seed)
    classic <- ruvsimxt(matrix(x), matrix(4), 0.2, nu, 0, 500L, 10000L)
    expect_gt(abs(classic$logmarg - exact), 20 * classic$margnse)
  }
})

test_that("with a very large nu the consistent estimates are the Gaussian closed forms", {
  prior <- lambda_prior(c(2, 0), 0.05)
  for (seed in 1:2) {
    set.seed(seed)
    n <- 60
    x <- matrix(rnorm(2 * n), n) %*% chol(matrix(c(1, 0.5, 0.5, 2), 2)) +
      rep(c(1, -1), each = n)
    w <- x %*% matrix(c(0.5, 0.1, -0.2, 0.3), 2) + matrix(rnorm(2 * n), n)
    two <- logml(fit_twoblock(x, w, prior = prior, nsim = 1))[["logml"]]
    first <- logml(fit_twoblock(x, prior = prior, nsim = 1))[["logml"]]
    set.seed(seed)
    t2 <- ruvsimtc(x, w, matrix(prior$lamx0), prior$kappa, 1e6, 0, 500L, 5000L)
    expect_lt(abs(t2$logmarg - two), 4 * t2$margnse)
    set.seed(seed)
    t1 <- ruvsimxtc(x, matrix(prior$lamx0), prior$kappa, 1e6, 0, 500L, 5000L)
    expect_lt(abs(t1$logmarg - first), 4 * t1$margnse)
  }
})

test_that("the standard error describes the spread over independent chains", {
  set.seed(1)
  x <- matrix(1 + 2 * rt(15, 4))
  for (set in sampler_sets) {
    runs <- vapply(1:40, function(i) {
      set.seed(1000 + i)
      fit <- with_samplers(set, ruvg:::ruvsimxtc(x, matrix(4), 0.2, 4, 0, 200L, 2000L))
      c(fit$logmarg, fit$margnse)
    }, numeric(2))
    ratio <- stats::sd(runs[1, ]) / mean(runs[2, ])
    expect_gt(ratio, 0.65)
    expect_lt(ratio, 1.5)
  }
})

quiet_fit <- function(expr) {
  suppressWarnings(expr, classes = c("ruvg_chains_disagree", "ruvg_diagnostics"))
}

test_that("with nu unknown, the first-block estimate and the mean of nu agree with quadrature", {
  set.seed(1)
  x <- 1 + 2 * rt(15, 4)
  # the default prior, which the wide posterior of 15 rows meets at its lower
  # bound, and a narrow one, whose normalising constant (about 0.09) shows
  priors <- list(nu_prior_gamma(), nu_prior_gamma(lower = 3, upper = 6))
  for (i in seq_along(priors)) for (set in sampler_sets) {
    prior <- priors[[i]]
    exact <- exact_nu_unknown(x, 4, 0.2, prior)
    set.seed(10 + i)
    fit <- with_samplers(set, quiet_fit(fit_twoblock(
      matrix(x), errors = "student-t", nu = "unknown", nu_prior = prior,
      prior = lambda_prior(4, 0.2), nsim = 5000, nburn = 500, chains = 2)))
    value <- logml(fit)
    expect_lt(abs(value[["logml"]] - exact[["logml"]]), 3 * value[["nse"]])
    mcse <- posterior::mcse_mean(posterior::subset_draws(posterior::as_draws_array(fit), "nu"))
    expect_lt(abs(mean(fit$draws[, "nu"]) - exact[["mean"]]), 3 * mcse)
    # the terms of the identity
    parts <- fit$logml_parts
    expect_equal(value[["logml"]],
                 parts[["at_nu_star"]] + parts[["log_prior"]] - parts[["log_posterior"]])
    expect_equal(parts[["log_prior"]], ruvg:::nu_prior_logpdf(prior, fit$nu_star))
  }
  # without the truncation's constant the estimate would be off by
  # log P(3 < nu < 6), many NSEs
  expect_gt(abs(priors[[2]]$log_mass), 20 * value[["nse"]])
  expect_true(min(fit$draws[, "nu"]) >= 3 && max(fit$draws[, "nu"]) <= 6)
})

test_that("with nu unknown, two blocks agree with the interpolated grid", {
  set.seed(2)
  n <- 120
  tau <- stats::rgamma(n, 2.5, 2.5)
  x <- matrix(stats::rnorm(2 * n), n) / sqrt(tau)
  w <- x %*% c(0.5, -0.3) + stats::rnorm(n) / sqrt(tau)
  set.seed(3)
  fit <- quiet_fit(fit_twoblock(x, w, errors = "t", nu = "unknown", nsim = 3000, nburn = 300,
                                chains = 2))
  set.seed(4)
  grid <- quiet_fit(nu_posterior(x, w, nu = exp(seq(log(1.5), log(60), by = log(1.3))),
                                 nsim = 3000, nburn = 300, chains = 2))
  a <- logml(fit)
  b <- logml(grid)
  expect_lt(abs(a[["logml"]] - b[["logml"]]), 3 * sqrt(a[["nse"]]^2 + b[["nse"]]^2))
  # the posterior of nu: the draws against the interpolated density
  expect_lt(abs(fit$nu_summary[["median"]] - grid$interpolated$nu_summary[["median"]]),
            0.1 * fit$nu_summary[["median"]])
})

test_that("with nu unknown, the standard error describes the spread over independent fits", {
  set.seed(1)
  x <- matrix(1 + 2 * rt(15, 4))
  for (set in sampler_sets) {
    runs <- vapply(1:40, function(i) {
      set.seed(2000 + i)
      fit <- with_samplers(set, quiet_fit(fit_twoblock(
        x, errors = "t", nu = "unknown", prior = lambda_prior(4, 0.2), nsim = 1000, nburn = 200,
        chains = 2)))
      logml(fit)
    }, numeric(2))
    ratio <- stats::sd(runs[1, ]) / mean(runs[2, ])
    expect_gt(ratio, 0.7)
    expect_lt(ratio, 1.45)
  }
})
