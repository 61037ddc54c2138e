# The consistent Student-t estimators against exact marginal likelihoods. The
# fixtures make each ingredient matter: a prior for lambda far from the data
# with a small kappa (the prior's term in the Omegax step), few rows (the
# degrees of freedom) and long runs, so that a wrong degree of freedom, a
# missing prior term or terms taken at different points move the estimate by
# many standard errors.

# log m(x) of x_t ~ t_nu(lambda, omega), lambda | omega ~ N(lamx0, kappa omega),
# p(omega) proportional to 1/omega, by the trapezoid rule over (lambda, log omega)
# on a box of +-12 posterior standard deviations around the mode.
exact_first_block <- function(x, lamx0, kappa, nu) {
  logpost <- function(lam, u) {
    om <- exp(u)
    sum(lgamma((nu + 1) / 2) - lgamma(nu / 2) - 0.5 * log(nu * pi * om) -
          (nu + 1) / 2 * log1p((x - lam)^2 / (nu * om))) +
      stats::dnorm(lam, lamx0, sqrt(kappa * om), log = TRUE)
  }
  mode <- stats::optim(c(mean(x), log(stats::var(x))), function(p) -logpost(p[1], p[2]),
                       hessian = TRUE)
  sd <- sqrt(diag(solve(mode$hessian)))
  g1 <- seq(mode$par[1] - 12 * sd[1], mode$par[1] + 12 * sd[1], length.out = 301)
  g2 <- seq(mode$par[2] - 12 * sd[2], mode$par[2] + 12 * sd[2], length.out = 301)
  L <- outer(g1, g2, Vectorize(logpost))
  top <- max(L)
  top + log(sum(exp(L - top)) * diff(g1[1:2]) * diff(g2[1:2]))
}

test_that("the consistent first-block estimate agrees with the exact value", {
  nu <- 4
  for (seed in 1:2) {
    set.seed(seed)
    x <- 1 + 2 * rt(15, nu)
    exact <- exact_first_block(x, 4, 0.2, nu)
    set.seed(100 + seed)
    fit <- ruvsimxtc(matrix(x), matrix(4), 0.2, nu, 0, 500L, 10000L)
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
  runs <- vapply(1:40, function(i) {
    set.seed(1000 + i)
    fit <- ruvsimxtc(x, matrix(4), 0.2, 4, 0, 200L, 2000L)
    c(fit$logmarg, fit$margnse)
  }, numeric(2))
  ratio <- stats::sd(runs[1, ]) / mean(runs[2, ])
  expect_gt(ratio, 0.65)
  expect_lt(ratio, 1.5)
})
