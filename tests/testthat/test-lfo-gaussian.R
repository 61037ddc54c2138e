# Exact one-step-ahead scores of the Gaussian models: the identity with the
# closed-form marginal likelihood and the predictive densities evaluated by
# independent code.

gauss_data <- function(n = 90, p1 = 2, p2 = 2, seed = 11) {
  set.seed(seed)
  x <- matrix(rnorm(n * p1), n, p1, dimnames = list(NULL, paste0("x", seq_len(p1))))
  w <- if (p2 > 0) {
    x %*% matrix(rnorm(p1 * p2), p1, p2) + matrix(rnorm(n * p2), n, p2)
  }
  if (p2 > 0) colnames(w) <- paste0("w", seq_len(p2))
  list(x = x, w = w)
}

# log p(row r | rows before it), from the conjugate posterior written out
# directly and mvtnorm's multivariate t density.
direct_score <- function(x, w, lamx0, kappa, r) {
  past <- seq_len(r - 1)
  n <- r - 1
  p1 <- ncol(x)
  p2 <- if (is.null(w)) 0 else ncol(w)
  xp <- x[past, , drop = FALSE]
  xbar <- colMeans(xp)
  k <- 1 / kappa + n
  m <- (lamx0 / kappa + colSums(xp)) / k
  psi <- crossprod(sweep(xp, 2, xbar)) + n / (kappa * n + 1) * tcrossprod(xbar - lamx0)
  df <- n - p2 - p1 + 1
  score <- mvtnorm::dmvt(x[r, ], delta = m, sigma = psi * (k + 1) / (k * df), df = df,
                         log = TRUE)
  if (p2 > 0) {
    wp <- w[past, , drop = FALSE]
    coef <- solve(crossprod(xp), crossprod(xp, wp))
    se <- crossprod(wp - xp %*% coef)
    h <- drop(t(x[r, ]) %*% solve(crossprod(xp), x[r, ]))
    dfw <- n - p2 + 1
    score <- score + mvtnorm::dmvt(w[r, ], delta = drop(crossprod(coef, x[r, ])),
                                   sigma = se * (1 + h) / dfw, df = dfw, log = TRUE)
  }
  score
}

cases <- list(list(p1 = 2, p2 = 2), list(p1 = 3, p2 = 1), list(p1 = 2, p2 = 0),
              list(p1 = 1, p2 = 0))

test_that("the scores sum to the difference of the exact log marginal likelihoods", {
  for (case in cases) {
    d <- gauss_data(p1 = case$p1, p2 = case$p2)
    fit <- fit_twoblock(d$x, d$w, nsim = 5)
    s <- 12
    scores <- lfo(fit, start = s)
    rows <- fit$rows
    stated <- lambda_prior(fit$prior$lamx0, fit$prior$kappa)
    first <- ruvg:::gaussian_logml(d$x[rows[1:s], , drop = FALSE],
                                   if (case$p2 > 0) d$w[rows[1:s], , drop = FALSE], stated)
    expected <- fit$logml[["logml"]] - first[["logml"]]
    expect_equal(scores$estimates$elpd_lfo, expected, tolerance = 1e-8, info = deparse(case))
    expect_identical(scores$pointwise$row, rows[-(1:s)])
  }
  # a stated prior scores every row
  d <- gauss_data()
  fit <- fit_twoblock(d$x, d$w, nsim = 5, prior = lambda_prior(c(x1 = 0.1, x2 = -0.2), 2))
  head <- fit_twoblock(d$x[1:15, ], d$w[1:15, ], nsim = 5, prior = fit$prior)
  expect_equal(lfo(fit, start = 15)$estimates$elpd_lfo,
               fit$logml[["logml"]] - head$logml[["logml"]], tolerance = 1e-8)
})

test_that("each score is the multivariate t predictive density of the conjugate posterior", {
  skip_if_not_installed("mvtnorm")
  for (case in cases) {
    d <- gauss_data(n = 60, p1 = case$p1, p2 = case$p2, seed = 5)
    lamx0 <- rnorm(case$p1)
    w <- if (case$p2 > 0) d$w else matrix(0, nrow(d$x), 0)
    s <- case$p1 + case$p2 + 2
    lp <- logpredg(d$x, w, lamx0, 0.7, s)
    for (r in c(s + 1, 30, 60)) {
      expect_equal(sum(lp[r - s, ]), direct_score(d$x, d$w, lamx0, 0.7, r),
                   tolerance = 1e-10, info = paste(deparse(case), "row", r))
    }
  }
})

test_that("the fewest rows the predictive allows still give finite scores", {
  d <- gauss_data(n = 30, p1 = 2, p2 = 1)
  lp <- logpredg(d$x, d$w, c(0, 0), 1, 3)
  expect_true(all(is.finite(lp)))
  expect_equal(sum(lp[1, ]), direct_score(d$x, d$w, c(0, 0), 1, 4), tolerance = 1e-10)
  expect_error(logpredg(d$x, d$w, c(0, 0), 1, 2), "start must lie between")
  expect_error(logpredg(d$x, d$w, 0, 1, 5), "lamx0 must have")
  expect_error(logpredg(d$x[, 0], d$w, numeric(0), 1, 5), "at least one column")
  dup <- d$x
  dup[1:5, 2] <- dup[1:5, 1]
  expect_error(logpredg(dup, d$w, c(0, 0), 1, 3), "not positive definite")
})
