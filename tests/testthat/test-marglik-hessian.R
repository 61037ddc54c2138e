sim_x <- function(n, p, seed, mean = seq_len(p)) {
  set.seed(seed)
  L <- matrix(0.3, p, p)
  diag(L) <- 1
  matrix(rnorm(n * p), n) %*% chol(L) + rep(mean, each = n)
}

# Analytic Hessian of -(m/2) log|sum_t (x_t - lambda)(x_t - lambda)'|.
logmargc_hessian <- function(lambda, x, m) {
  n <- nrow(x)
  Ainv <- solve(crossprod(sweep(x, 2, lambda)))
  delta <- colMeans(x) - lambda
  Ad <- Ainv %*% delta
  -(m / 2) * (2 * n * Ainv - 2 * n^2 * (sum(delta * Ad) * Ainv + tcrossprod(Ad)))
}

test_that("logmargc is the log kernel of the mean with the covariance integrated out", {
  x <- sim_x(12, 3, 1)
  lambda <- matrix(c(0.5, 2.5, 2))
  logdetA <- determinant(crossprod(sweep(x, 2, lambda)))$modulus
  for (dfoff in c(0L, 4L, 20L)) {
    expect_equal(.Call(entry("logmargc"), lambda, x, dfoff),
                 -(12 + 3 - dfoff) / 2 * as.numeric(logdetA), tolerance = 1e-13)
  }
  # the multiplier n + p1 - dfoff is formed without integer overflow
  expect_equal(.Call(entry("logmargc"), lambda, x, NA_integer_),
               -(12 + 3 + 2^31) / 2 * as.numeric(logdetA), tolerance = 1e-13)
  expect_identical(.Call(entry("logmargc"), lambda, x, 15L), 0)
  # one observation in two dimensions: singular cross-product
  expect_identical(.Call(entry("logmargc"), matrix(c(0, 0)), matrix(c(1, 2), 1), 0L), Inf)
  expect_error(.Call(entry("logmargc"), t(lambda), x, 0L),
               "subtraction: incompatible matrix dimensions: 1x3 and 3x1")
})

test_that("hessianp matches the analytic Hessian and is exactly symmetric", {
  x <- sim_x(30, 3, 2)
  # at 0 the absolute steps are small against the size of logmargc, so
  # rounding limits the accuracy
  cases <- list(list(lambda = colMeans(x), tol = 1e-8), list(lambda = c(0.5, 2.5, 2), tol = 1e-8),
                list(lambda = c(0, 0, 0), tol = 1e-3))
  for (cs in cases) {
    H <- .Call(entry("hessianp"), matrix(cs$lambda), x, 1L)
    expect_identical(H, t(H))
    expect_equal(H, logmargc_hessian(cs$lambda, x, 30 + 3 - 1), tolerance = cs$tol)
  }
  expect_error(.Call(entry("hessianp"), matrix(colMeans(x), 1), x, 1L),
               "subtraction: incompatible matrix dimensions: 1x3 and 3x1")
})

test_that("hessp_ visits the points in order with the stated steps", {
  h <- load_harness("h_marglik")
  # a coordinate of size below the zero tolerance (strictly) gets the absolute step
  tol <- 1.7810294171190168e-05
  z <- c(0, 5, tol, -1.78102e-5)
  Q <- diag(4)
  pts <- h$h_hessp_("quadratic", matrix(z), Q)$points
  h0 <- abs(z * 0.1) + 0.0001 * c(1, 0, 0, 1)
  expect_identical(h0[1:2], c(0.0001, 0.5))
  expected <- list(z)
  e <- function(i) replace(numeric(4), i, 1)
  for (i in 1:4) for (k in 0:3) {
    v <- h0 / 2^k * e(i)
    expected <- c(expected, list(z + v, z - v))
  }
  for (i in 2:4) for (j in seq_len(i - 1)) for (k in 0:3) {
    v <- h0 / 2^k * (e(i) + e(j))
    expected <- c(expected, list(z + v, z - v))
  }
  expect_identical(ncol(pts), 1L + 8L * 4L + 4L * 4L * 3L)
  expect_identical(pts, do.call(cbind, expected))

  # 1 + 8q + 4q(q-1) evaluations
  expect_identical(ncol(h$h_hessp_("quadratic", matrix(1), diag(1))$points), 9L)
  expect_identical(ncol(h$h_hessp_("quadratic", matrix(c(1, 0)), diag(2))$points), 25L)
})

test_that("hessp_ recovers known Hessians and overwrites its output", {
  h <- load_harness("h_marglik")
  Q <- matrix(c(4, 1, -2, 1, 3, 0.5, -2, 0.5, 5), 3)
  for (theta in list(c(0, 0, 0), c(1, -2, 0.3))) {
    H <- h$h_hessp_("quadratic", matrix(theta), Q)$H
    expect_identical(dim(H), c(3L, 3L))
    expect_identical(H, t(H))
    expect_equal(H, Q, tolerance = 1e-9)
  }
  # exp(a'y) has Hessian exp(a'y) a a': the extrapolation removes the step error
  a <- c(0.7, -1.2)
  y <- c(0.4, 1.1)
  H <- h$h_hessp_("exponential", matrix(y), matrix(a))$H
  expect_equal(H, exp(sum(a * y)) * tcrossprod(a), tolerance = 1e-10)
})

test_that("negHinv at the column means is the Laplace covariance", {
  x <- sim_x(40, 3, 3)
  S <- crossprod(sweep(x, 2, colMeans(x)))
  for (dfoff in c(0L, 2L)) {
    V <- .Call(entry("negHinv"), matrix(colMeans(x)), x, dfoff)
    expect_equal(V, S / (40 * (40 + 3 - dfoff)), tolerance = 1e-7)
    expect_true(all(eigen(V, symmetric = TRUE)$values > 0))
  }
  # a multiplier of zero makes logmargc constant, so the Hessian is zero
  expect_error(.Call(entry("negHinv"), matrix(colMeans(x)), x, 43L), "inv(): matrix is singular",
               fixed = TRUE)
})

test_that("makelamprior centres on the column means and scales kappa by the Laplace variance", {
  x <- sim_x(50, 3, 4)
  for (args in list(list(dfoff = 0L, pdim = 3L, kscale = 1), list(dfoff = 2L, pdim = 5L, kscale = 2.5))) {
    res <- .Call(entry("makelamprior"), x, args$dfoff, args$pdim, 50L, args$kscale)
    expect_named(res, c("lamx0_", "kappa"))
    expect_identical(dim(res$lamx0_), c(3L, 1L))
    expect_equal(res$lamx0_, matrix(colMeans(x)), tolerance = 1e-14)
    expect_equal(res$kappa, args$kscale * 3 / (args$pdim * (50 + 3 - args$dfoff)), tolerance = 1e-6)
    expect_identical(load_harness("h_marglik")$h_makelamprior_(x, args$dfoff, args$pdim, 50L, args$kscale),
                     res)
  }
  expect_identical(.Call(entry("makelamprior"), x, 0L, 3L, 50L, 0)$kappa, 0)
  expect_error(.Call(entry("makelamprior"), x, 0L, 3L, 49L, 1),
               "matrix multiplication: incompatible matrix dimensions: 1x49 and 50x3")
  for (nobs in c(NA_integer_, -1L)) {
    expect_error(.Call(entry("makelamprior"), x, 0L, 3L, nobs, 1), "nobs must be")
  }
})
