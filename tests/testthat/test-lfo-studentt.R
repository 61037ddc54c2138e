# PSIS-LFO of the Student-t model against refits before every row, and the
# exact-refit scores against the consistent log marginal likelihoods.

t_data <- function(n, p1, p2, nu = 4, seed = 1) {
  set.seed(seed)
  tau <- rgamma(n, nu / 2, nu / 2)
  x <- matrix(rnorm(n * p1), n, p1, dimnames = list(NULL, paste0("x", seq_len(p1)))) / sqrt(tau)
  w <- if (p2 > 0) {
    (x %*% matrix(0.4, p1, p2) + matrix(rnorm(n * p2), n, p2) / sqrt(tau))
  }
  if (p2 > 0) colnames(w) <- paste0("w", seq_len(p2))
  list(x = x, w = w)
}

test_that("PSIS-LFO agrees with refits before every row, one and two blocks", {
  for (p2 in c(0, 1)) {
    d <- t_data(150, 2, p2, seed = 20 + p2)
    set.seed(7)
    fit <- fit_twoblock(d$x, d$w, errors = "student-t", nu = 4, nsim = 250, nburn = 50,
                        chains = 2)
    approx <- lfo(fit, start = 50)
    exact <- lfo(fit, start = 50, method = "exact")
    expect_identical(approx$pointwise$row, exact$pointwise$row)
    expect_true(approx$estimates$n_refits >= 1)
    expect_true(all(exact$pointwise$refit[-1]))
    mc <- sqrt(approx$estimates$mcse_elpd_lfo^2 + exact$estimates$mcse_elpd_lfo^2)
    expect_lt(abs(approx$estimates$elpd_lfo - exact$estimates$elpd_lfo), 3 * mc + 0.5)
    pointwise_mc <- sqrt(approx$pointwise$mcse^2 + exact$pointwise$mcse^2)
    expect_true(all(abs(approx$pointwise$elpd - exact$pointwise$elpd) <= 3 * pointwise_mc + 0.5))
    weighted <- !is.na(approx$pointwise$pareto_k)
    expect_true(all(approx$pointwise$pareto_k[weighted] <= 0.7))
    expect_identical(is.na(approx$pointwise$pareto_k),
                     c(TRUE, approx$pointwise$refit[-1]))
  }
})

test_that("refit scores sum to the difference of the consistent log marginal likelihoods", {
  d <- t_data(100, 2, 1, seed = 3)
  set.seed(9)
  fit <- fit_twoblock(d$x, d$w, errors = "student-t", nu = 4, nsim = 2000, nburn = 200,
                      chains = 2)
  head_fit <- fit_twoblock(d$x[fit$rows[1:82], ], d$w[fit$rows[1:82], , drop = FALSE],
                           errors = "student-t", nu = 4, nsim = 2000, nburn = 200, chains = 2,
                           prior = lambda_prior(fit$prior$lamx0, fit$prior$kappa))
  scores <- lfo(fit, start = 82, method = "exact")
  expect_equal(nrow(scores$pointwise), length(fit$rows) - 82)
  difference <- fit$logml[["logml"]] - head_fit$logml[["logml"]]
  error <- sqrt(fit$logml[["nse"]]^2 + head_fit$logml[["nse"]]^2 +
                scores$estimates$mcse_elpd_lfo^2)
  expect_lt(abs(scores$estimates$elpd_lfo - difference), 3 * error)
})

test_that("nu unknown and regressions refit with the fit's own settings", {
  d <- t_data(80, 1, 1, seed = 4)
  set.seed(2)
  fit <- fit_twoblock(d$x, d$w, errors = "student-t", nu = "unknown", nsim = 60, nburn = 20,
                      chains = 2)
  scores <- lfo(fit, start = 40)
  expect_true(all(is.finite(scores$pointwise$elpd)))
  frame <- data.frame(y = d$w[, 1], a = d$x[, 1])
  set.seed(3)
  reg <- bayes_lm(y ~ a, frame, nsim = 60, nburn = 20, chains = 2)
  approx <- lfo(reg, start = 60)
  exact <- lfo(reg, start = 60, method = "exact")
  expect_identical(approx$pointwise$row, 61:80)
  expect_lt(abs(approx$estimates$elpd_lfo - exact$estimates$elpd_lfo),
            3 * sqrt(approx$estimates$mcse_elpd_lfo^2 + exact$estimates$mcse_elpd_lfo^2) + 0.5)
})
