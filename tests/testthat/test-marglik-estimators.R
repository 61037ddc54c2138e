sim_x <- function(n, p, seed) {
  set.seed(seed)
  L <- matrix(0.3, p, p)
  diag(L) <- 1
  matrix(rnorm(n * p), n) %*% chol(L) + rep(seq_len(p), each = n)
}

sim_w <- function(x, p2, seed) {
  set.seed(seed)
  x %*% matrix(rnorm(ncol(x) * p2), ncol(x)) + matrix(rnorm(nrow(x) * p2, sd = 0.5), nrow(x))
}

lmvgamma <- function(a, p) p * (p - 1) / 4 * log(pi) + sum(lgamma(a - (seq_len(p) - 1) / 2))
logdet <- function(A) as.numeric(determinant(A)$modulus)

# Rows of x1 iid N(lambda, Omega), lambda | Omega ~ N(lam0, kappa Omega),
# p(Omega) = |Omega|^(-(nu0 + p + 1)/2): integrate lambda, then Omega.
conjugate_first <- function(x1, lam0, kappa, nu0) {
  ne <- nrow(x1)
  p <- ncol(x1)
  xbar <- colMeans(x1)
  Sn <- crossprod(sweep(x1, 2, xbar)) + ne / (kappa * ne + 1) * tcrossprod(xbar - lam0)
  -(ne * p / 2) * log(2 * pi) - (p / 2) * log(kappa * ne + 1) +
    ((ne + nu0) * p / 2) * log(2) + lmvgamma((ne + nu0) / 2, p) - ((ne + nu0) / 2) * logdet(Sn)
}

# Rows of w1 given x1: w_t ~ N(G x_t, Sigma), flat prior on G and
# p(Sigma) = |Sigma|^(-(p1 + p2 + 1)/2): integrate G (a normal integral), then
# Sigma (an inverse-Wishart integral with ne - p1 + (p1 + p2) - p2 = ne degrees of freedom).
conjugate_second <- function(w1, x1) {
  ne <- nrow(w1)
  p1 <- ncol(x1)
  p2 <- ncol(w1)
  XtX <- crossprod(x1)
  S <- crossprod(w1 - x1 %*% solve(XtX, crossprod(x1, w1)))
  -(ne * p2 / 2) * log(2 * pi) + (p1 * p2 / 2) * log(2 * pi) - (p2 / 2) * logdet(XtX) +
    (ne * p2 / 2) * log(2) + lmvgamma(ne / 2, p2) - (ne / 2) * logdet(S)
}

# log-likelihood of iid normal rows at their mean and ML covariance
gaussian_loglik_at_mle <- function(y) {
  ne <- nrow(y)
  p <- ncol(y)
  -(ne / 2) * (p * log(2 * pi) + logdet(crossprod(sweep(y, 2, colMeans(y))) / ne)) - ne * p / 2
}

test_that("the training rows are round(N * tfrac), halves away from zero", {
  cases <- list(list(N = 5, p = 1, tfrac = 0.5, d = 3),
                list(N = 7, p = 1, tfrac = 0.5, d = 4),
                list(N = 100, p = 2, tfrac = 0.25, d = 25))
  for (cs in cases) {
    x <- sim_x(cs$N, cs$p, cs$N)
    r <- .Call(entry("xmarg1"), x, 1L, 2L, cs$tfrac)
    expect_identical(r$X, x[(cs$d + 1):cs$N, , drop = FALSE])
    prior <- .Call(entry("makelamprior"), x[1:cs$d, , drop = FALSE], 1L, 2L, as.integer(cs$d),
                   (1 - cs$tfrac) / cs$tfrac)
    expect_identical(r$kappa, prior$kappa)
    expect_identical(r$lam0_, prior$lamx0_)
  }
  x <- sim_x(100, 2, 5)
  w <- sim_w(x, 2, 6)
  expect_identical(.Call(entry("wmarg"), w, x, 4L, 0.25)$X, x[26:100, ])
  expect_identical(.Call(entry("wmarg"), w, x, 4L, 0)$X, x)
})

test_that("the first-block estimators give the conjugate marginal likelihood", {
  x <- sim_x(80, 3, 7)
  for (dfoff in c(0L, 1L, 2L)) {
    r1 <- .Call(entry("xmarg1"), x, dfoff, 3L, 0.25)
    expect_named(r1, c("loglik", "logmarg", "kappa", "lam0_", "pdfomx", "pdflam", "X"))
    exact <- conjugate_first(r1$X, r1$lam0_, r1$kappa, 3 - dfoff)
    expect_equal(.Call(entry("xmarg0"), x, dfoff, 3L, 0.25), exact, tolerance = 1e-12)
    r <- .Call(entry("xmarg"), x, dfoff, 3L, 0.25)
    expect_named(r, c("loglik", "logmarg"))
    expect_equal(r$logmarg, exact, tolerance = 1e-12)
    expect_equal(r$loglik, gaussian_loglik_at_mle(x[21:80, ]), tolerance = 1e-12)
  }
  # an NA dfoff is the smallest int, and p1 - dfoff is formed without overflow
  r1 <- .Call(entry("xmarg1"), x, NA_integer_, 3L, 0.25)
  exact <- conjugate_first(r1$X, r1$lam0_, r1$kappa, 3 + 2^31)
  expect_equal(.Call(entry("xmarg0"), x, NA_integer_, 3L, 0.25), exact, tolerance = 1e-12)
  expect_equal(.Call(entry("xmarg"), x, NA_integer_, 3L, 0.25)$logmarg, exact, tolerance = 1e-12)

  # pdim other than p1: the identity's terms no longer describe one prior, but
  # the two ways of forming the scale matrix agree
  for (pdim in c(1L, 5L)) {
    r <- .Call(entry("xmarg"), x, 1L, pdim, 0.4)
    r1 <- .Call(entry("xmarg1"), x, 1L, pdim, 0.4)
    expect_equal(r1$loglik, r$loglik, tolerance = 1e-13)
    expect_equal(r1$logmarg, r$logmarg, tolerance = 1e-12)
  }
})

test_that("wmarg gives the conjugate marginal likelihood when pdim = p1 + p2", {
  x <- sim_x(60, 2, 8)
  w <- sim_w(x, 3, 9)
  for (tfrac in c(0, 0.25)) {
    rows <- (round(60 * tfrac) + 1):60
    r <- .Call(entry("wmarg"), w, x, 5L, tfrac)
    expect_named(r, c("loglik", "logmarg", "pdfomwx", "pdfgam", "X"))
    expect_equal(r$logmarg, conjugate_second(w[rows, ], x[rows, ]), tolerance = 1e-12)
  }
  # rows of x beyond those of w are ignored
  xlong <- rbind(x, sim_x(10, 2, 10))
  expect_identical(.Call(entry("wmarg"), w, xlong, 3L, 0.1), .Call(entry("wmarg"), w, x, 3L, 0.1))
})

test_that("determinants beyond the double range still give finite log values", {
  x <- sim_x(60, 5, 11)
  # det of the precision of the evaluated rows underflows, det(Sn) overflows
  xs <- x * 2^116
  expect_identical(det(solve(cov(xs[16:60, ]))), 0)
  r1 <- .Call(entry("xmarg1"), xs, 0L, 5L, 0.25)
  exact <- conjugate_first(r1$X, r1$lam0_, r1$kappa, 5)
  expect_equal(.Call(entry("xmarg0"), xs, 0L, 5L, 0.25), exact, tolerance = 1e-12)
  expect_equal(.Call(entry("xmarg"), xs, 0L, 5L, 0.25)$logmarg, exact, tolerance = 1e-12)
  expect_equal(r1$logmarg, exact, tolerance = 1e-12)
  expect_equal(r1$loglik, gaussian_loglik_at_mle(xs[16:60, ]), tolerance = 1e-12)

  xw <- sim_x(60, 2, 12)
  w <- sim_w(xw, 5, 13)
  for (scale in c(2^-116, 2^116)) {
    ws <- w * scale
    expect_equal(.Call(entry("wmarg"), ws, xw, 7L, 0.25)$logmarg,
                 conjugate_second(ws[16:60, ], xw[16:60, ]), tolerance = 1e-12)
  }
})

test_that("an invalid training split gives the rows error", {
  rows_error <- "Mat::rows(): indices out of bounds or incorrectly used"
  x <- sim_x(5, 1, 14)
  # 0.05 and 0.95 round to d = 0 and d = N
  for (tfrac in c(0.05, 0.95, 1, -0.1, NaN, NA, Inf, -Inf, 1e9, 1e300)) {
    for (f in c("xmarg0", "xmarg", "xmarg1")) {
      expect_error(.Call(entry(f), x, 0L, 1L, tfrac), rows_error, fixed = TRUE)
    }
  }
  w <- sim_w(x, 1, 15)
  # -0.01 would round to d = 0, but a negative fraction is no split
  for (tfrac in c(0.95, 1, -0.01, NaN, Inf, -Inf, 1e9)) {
    expect_error(.Call(entry("wmarg"), w, x, 2L, tfrac), rows_error, fixed = TRUE)
  }
  expect_error(.Call(entry("wmarg"), w, x[1:4, , drop = FALSE], 2L, 0), rows_error, fixed = TRUE)
  expect_error(.Call(entry("wmarg"), w[0, , drop = FALSE], x, 2L, 0), rows_error, fixed = TRUE)
})

test_that("failures inside the estimators reach R as errors", {
  x <- sim_x(40, 2, 16)
  # multiplier d + p1 - dfoff = 0: zero Hessian in the prior
  expect_error(.Call(entry("xmarg"), x, 12L, 2L, 0.25), "inv(): matrix is singular", fixed = TRUE)
})

test_that("xmarg1 needs no ne x ne matrix and agrees with the explicit centring", {
  # an explicit ne x ne centring matrix would exceed the 32-bit element count
  set.seed(17)
  xl <- matrix(rnorm(70000))
  a <- .Call(entry("xmarg"), xl, 0L, 1L, 1e-4)
  b <- .Call(entry("xmarg1"), xl, 0L, 1L, 1e-4)
  expect_equal(b$logmarg, a$logmarg, tolerance = 1e-10)

  x <- sim_x(60, 3, 5)
  r <- .Call(entry("xmarg1"), x, 0L, 3L, 0.25)
  ne <- nrow(r$X)
  Xc <- sweep(r$X, 2, drop(r$lam0_))
  c2 <- 1 / r$kappa + ne
  Sp <- t(Xc) %*% (diag(ne) - matrix(1, ne, ne) / c2) %*% Xc
  Sinv <- .Call(entry("SigmainvLS"), r$X, matrix(1, ne, 1), matrix(colMeans(r$X), 1))
  expect_equal(r$pdfomx, .Call(entry("diwish"), Sinv, ne + 3 - 0, Sp), tolerance = 1e-12)
})
