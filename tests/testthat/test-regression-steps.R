# The conditional steps of the regression sampler, reached through the harness.

log_dmvnorm <- function(x, mu, S) {
  R <- chol(S)
  z <- backsolve(R, x - mu, transpose = TRUE)
  -sum(log(diag(R))) - length(x) / 2 * log(2 * pi) - sum(z^2) / 2
}

reg_fixture <- function() {
  set.seed(42)
  n <- 12
  X <- cbind(1, rnorm(n), runif(n))
  y <- drop(X %*% c(0.5, -1, 2)) + rnorm(n, sd = 0.3)
  B0 <- matrix(c(4, 1, 0, 1, 3, 0.5, 0, 0.5, 2), 3)
  b0 <- c(1, 0, -1)
  list(n = n, X = X, y = y, XtX = crossprod(X), XtY = drop(crossprod(X, y)),
       B0inv = solve(B0), B0invb0 = drop(solve(B0, b0)), B0 = B0, b0 = b0)
}

test_that("paramig_ matches the prior mean and standard deviation of s2", {
  h <- load_harness("h_regression")
  expect_identical(h$h_paramig_(1, 1), list(nu0 = 6, delta0 = 4))
  for (m in list(c(1, 1), c(2, 0.5), c(0.3, 2))) {
    p <- h$h_paramig_(m[1], m[2])
    a <- p$nu0 / 2
    b <- p$delta0 / 2
    expect_equal(c(b / (a - 1), b / ((a - 1) * sqrt(a - 2))), m)
  }
})

test_that("s2regupdate_ adds the residual sum of squares to delta0", {
  h <- load_harness("h_regression")
  expect_identical(h$h_s2regupdate_(numeric(0), 7L, 3, 2.5), list(nu1 = 10, delta1 = 2.5))
  e <- c(0.5, -1, 2)
  expect_equal(h$h_s2regupdate_(e, 3L, 4, 1), list(nu1 = 7, delta1 = 1 + sum(e^2)))
})

test_that("s2reggen_ draws IG(nu1/2, delta1/2) from exactly one gamma variate", {
  h <- load_harness("h_regression")
  e <- c(0.3, -1.2, 0.7, 2)
  set.seed(9)
  r <- h$h_s2reggen_(e, 4L, 6, 4)
  after <- .Random.seed
  set.seed(9)
  G <- rgamma(1, shape = 5)
  expect_identical(.Random.seed, after)
  delta1 <- sum(e^2) + 4
  expect_equal(r$nu1, 10)
  expect_equal(r$delta1, delta1)
  expect_equal(r$s2, 0.5 * delta1 / G)
})

test_that("betaregupdate1_ gives the conditional posterior of beta", {
  h <- load_harness("h_regression")
  f <- reg_fixture()
  s2 <- 0.7
  r <- h$h_betaregupdate1_(f$XtY, f$n, f$XtX, 3L, s2, f$B0invb0, f$B0inv)
  Prec <- f$B0inv + f$XtX / s2
  expect_equal(r$Prec, Prec)
  expect_equal(r$V, solve(Prec))
  expect_equal(drop(r$bhat), drop(solve(Prec, f$B0invb0 + f$XtY / s2)))

  # no data: the prior alone, with the precision symmetrised exactly
  A <- f$B0inv
  A[1, 2] <- A[1, 2] + 1e-3
  r0 <- h$h_betaregupdate1_(numeric(3), 0L, matrix(0, 3, 3), 3L, s2, drop(A %*% f$b0), A)
  expect_identical(r0$Prec, (A + t(A)) / 2)
  expect_true(isSymmetric(r0$Prec, tol = 0))
  expect_equal(r0$V, solve((A + t(A)) / 2))
  expect_equal(drop(r0$bhat), drop(solve((A + t(A)) / 2, A %*% f$b0)))
  r1 <- h$h_betaregupdate1_(numeric(3), 0L, matrix(0, 3, 3), 3L, s2, f$B0invb0, f$B0inv)
  expect_equal(r1$V, f$B0)
  expect_equal(drop(r1$bhat), f$b0)
})

test_that("betaregupdate1_ fails on non-square or singular precisions", {
  h <- load_harness("h_regression")
  expect_error(h$h_betaregupdate1_(numeric(2), 0L, matrix(1, 2, 3), 2L, 1, numeric(2),
                                   matrix(0, 2, 3)),
               "addition: incompatible matrix dimensions: 2x3 and 3x2", fixed = TRUE)
  expect_error(h$h_betaregupdate1_(numeric(2), 0L, matrix(1, 2, 2), 2L, 1, numeric(2),
                                   matrix(0, 2, 2)),
               "inv(): matrix is singular", fixed = TRUE)
})

test_that("betareggen1_ draws k normals and gives the ordinate when asked", {
  h <- load_harness("h_regression")
  f <- reg_fixture()
  s2 <- 0.5
  Prec <- f$B0inv + f$XtX / s2
  V <- solve(Prec)
  bhat <- drop(V %*% (f$B0invb0 + f$XtY / s2))
  args <- list(f$XtY, f$n, f$XtX, 3L, s2, f$B0invb0, f$B0inv)
  call <- function(betastar, ordinate) {
    do.call(h$h_betareggen1_, c(args, list(betastar, ordinate)))
  }

  set.seed(3)
  r <- call(numeric(0), 0L)
  after <- .Random.seed
  set.seed(3)
  z <- rnorm(3)
  expect_identical(.Random.seed, after)
  expect_equal(drop(r$draw), drop(bhat + t(chol(V)) %*% z))
  expect_identical(r$logpost, 0)
  expect_equal(drop(r$bhat), bhat)
  expect_equal(r$V, V)
  expect_equal(r$Prec, Prec)

  # the ordinate: at its own mean, and elsewhere the normal log density; any other
  # value of ordinate neither reads betastar nor changes the draw
  set.seed(3)
  at_mean <- call(bhat, 1L)
  expect_identical(at_mean$draw, r$draw)
  expect_equal(at_mean$logpost,
               0.5 * as.numeric(determinant(Prec)$modulus) - 1.5 * log(2 * pi))
  b <- c(0.2, -0.8, 1.5)
  expect_equal(call(b, 1L)$logpost, log_dmvnorm(b, bhat, V))
  expect_identical(call(numeric(0), 2L)$logpost, 0)
})

test_that("betareggen1_ fails when the conditional covariance is not positive definite", {
  h <- load_harness("h_regression")
  expect_error(h$h_betareggen1_(numeric(2), 0L, matrix(0, 2, 2), 2L, 1, numeric(2),
                                diag(c(1, -1)), numeric(0), 0L),
               "chol(): decomposition failed", fixed = TRUE)
})

test_that("likreg_ is the normal log-likelihood of the regression", {
  h <- load_harness("h_regression")
  f <- reg_fixture()
  beta <- c(0.4, -0.9, 2.1)
  expect_equal(h$h_likreg_(f$y, f$X, beta, 0.3),
               sum(dnorm(f$y, drop(f$X %*% beta), sqrt(0.3), log = TRUE)))
  # exact fit
  expect_equal(h$h_likreg_(drop(f$X %*% beta), f$X, beta, 0.3),
               -(f$n / 2) * log(2 * pi * 0.3))
})
