ep <- function(name, ...) .Call(entry(name), ...)

# Reference log densities written from the textbook formulas.
ref_dmvn <- function(x, mu, P) {
  d <- x - mu
  -length(x) / 2 * log(2 * pi) + 0.5 * determinant(P)$modulus[[1]] - 0.5 * sum(d * (P %*% d))
}
ref_dmvt <- function(x, mu, P, nu) {
  p <- length(x)
  d <- x - mu
  lgamma((nu + p) / 2) - lgamma(nu / 2) - p / 2 * log(nu * pi) +
    0.5 * determinant(P)$modulus[[1]] - (nu + p) / 2 * log1p(sum(d * (P %*% d)) / nu)
}
ref_diwish <- function(X, nu, S) {
  p <- nrow(X)
  ld <- function(A) determinant(A)$modulus[[1]]
  -(p * nu / 2) * log(2) - p * (p - 1) / 4 * log(pi) - sum(lgamma((nu - seq_len(p) + 1) / 2)) +
    nu / 2 * ld(S) + (nu + p + 1) / 2 * ld(X) - 0.5 * sum(diag(S %*% X))
}

P3 <- matrix(c(4, 1, 0.5, 1, 3, -0.2, 0.5, -0.2, 2), 3)
x3 <- c(0.7, -1.2, 2.5)
mu3 <- c(0.1, 0.4, -0.3)

test_that("the log-gamma family is R's lgamma", {
  h <- load_harness("h_numeric")
  x <- c(1, 0.5, 0, -1, -0.5, 3.7, 1e-300, 1e6, -Inf, Inf, NaN)
  got <- vapply(x, h$h_lngamma, double(1))
  expect_identical(got, suppressWarnings(lgamma(x)))
  expect_identical(vapply(x, h$h_lngamma_, double(1)), got)
  expect_identical(h$h_lngammar(x), matrix(got, 1))
  expect_identical(dim(h$h_lngammar(numeric(0))), c(1L, 0L))
  expect_equal(h$h_lngamma(0.5), 0.5 * log(pi))
})

test_that("multigamma adds the log-gamma terms to the constant, in order", {
  LOGPI <- 1.1447298858494002
  cases <- list(
    list(3.2, 1, lgamma(3.2)),
    list(3, 0, 0),
    list(3, 2, ((1 * 2 * 0.25) * LOGPI + lgamma(3)) + lgamma(2.5)),
    list(4, 3, (((2 * 3 * 0.25) * LOGPI + lgamma(4)) + lgamma(3.5)) + lgamma(3)),
    # A fractional p runs to the largest integer below it.
    list(4, 2.5, (((1.5 * 2.5 * 0.25) * LOGPI + lgamma(4)) + lgamma(3.5)) + lgamma(3)),
    list(2, -1, 0.5 * LOGPI),
    list(1, 3, Inf)
  )
  for (case in cases) {
    expect_identical(ep("multigamma", case[[1]], case[[2]]), case[[3]],
                     label = paste("multigamma", case[[1]], case[[2]]))
  }
})

test_that("multigamma with a non-finite or huge dimension returns without looping", {
  for (p in c(NaN, NA, Inf, -Inf)) {
    expect_identical(ep("multigamma", 3, p), NaN, label = paste("p =", p))
  }
  expect_identical(ep("multigamma", NaN, 2), NaN)
  # Whatever the answer for a finite but huge p, the call must come back.
  r <- tryCatch(ep("multigamma", 3.3, 1e15), error = function(e) NA_real_)
  expect_true(is.double(r) && length(r) == 1)
})

test_that("the normal log densities agree with the formula", {
  R <- chol(P3)
  expect_equal(ep("dmvn1", x3, mu3, P3), ref_dmvn(x3, mu3, P3), tolerance = 1e-14)
  expect_equal(ep("dmvn0", x3, P3), ref_dmvn(x3, 0, P3), tolerance = 1e-14)
  expect_equal(ep("dmvn2", x3, mu3, R), ep("dmvn1", x3, mu3, P3), tolerance = 1e-14)
  expect_identical(ep("dmvn0", c(0, 0, 0, 0), diag(4)), -2 * 1.8378770664093453)
  expect_equal(ep("dmvn1", x3, x3, P3), 0.5 * log(det(P3)) - 1.5 * log(2 * pi),
               tolerance = 1e-14)
  # dmvn2 reads its factor as given, lower triangle included.
  L <- t(R)
  expect_equal(ep("dmvn2", x3, mu3, L),
               -1.5 * log(2 * pi) + sum(log(diag(L))) - 0.5 * sum((L %*% (x3 - mu3))^2),
               tolerance = 1e-14)
})

test_that("the normal log densities report size and factorisation failures", {
  cases <- list(
    list(quote(ep("dmvn1", x3, mu3[1:2], P3)),
         "subtraction: incompatible matrix dimensions: 3x1 and 2x1"),
    list(quote(ep("dmvn2", x3, mu3[1:2], P3)),
         "subtraction: incompatible matrix dimensions: 3x1 and 2x1"),
    list(quote(ep("dmvn0", x3, diag(2))),
         "matrix multiplication: incompatible matrix dimensions: 2x2 and 3x1"),
    list(quote(ep("dmvn1", x3, mu3, diag(4))),
         "matrix multiplication: incompatible matrix dimensions: 4x4 and 3x1"),
    list(quote(ep("dmvn2", x3, mu3, diag(2))),
         "matrix multiplication: incompatible matrix dimensions: 2x2 and 3x1"),
    list(quote(ep("dmvn0", x3, matrix(1, 3, 2))), "chol(): given matrix must be square sized"),
    list(quote(ep("dmvn1", x3, mu3, -P3)), "chol(): decomposition failed")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, label = deparse(case[[1]]))
  }
})

test_that("an asymmetric precision is factorised from its upper triangle, with a warning", {
  Pu <- P3
  Pu[3, 1] <- 9
  out <- capture.output(v <- ep("dmvn1", x3, mu3, Pu), type = "message")
  expect_match(paste(out, collapse = "\n"), "chol(): given matrix is not symmetric", fixed = TRUE)
  expect_equal(v, ep("dmvn1", x3, mu3, P3), tolerance = 1e-15)
})

test_that("pdfmvt1_ is the multivariate t log density", {
  h <- load_harness("h_numeric")
  for (nu in c(0.5, 3, 30)) {
    expect_equal(h$h_pdfmvt1_(x3, mu3, P3, nu), ref_dmvt(x3, mu3, P3, nu), tolerance = 1e-13,
                 label = paste("nu", nu))
  }
  expect_equal(h$h_pdfmvt1_(x3, mu3, P3, 1e7), ep("dmvn1", x3, mu3, P3), tolerance = 1e-6)
  expect_equal(h$h_pdfmvt1_(2, 0.5, matrix(4), 5), dt((2 - 0.5) * 2, 5, log = TRUE) + log(2),
               tolerance = 1e-14)
  # One dimension: every step is a scalar operation, in its fixed order.
  for (nu in c(0.5, 3, 30)) {
    R <- sqrt(4.7)
    q <- (R * (2 - 0.5))^2
    b <- (1 + nu) * 0.5
    want <- (((lgamma(b) - lgamma(nu * 0.5)) - 0.5 * log(3.141592653589793 * nu)) + log(R)) -
      log(q / nu + 1) * b
    expect_identical(h$h_pdfmvt1_(2, 0.5, matrix(4.7), nu), want, label = paste("nu", nu))
  }
  expect_error(h$h_pdfmvt1_(x3, mu3[1:2], P3, 3),
               "subtraction: incompatible matrix dimensions: 3x1 and 2x1", fixed = TRUE)
  expect_error(h$h_pdfmvt1_(x3, mu3, -P3, 3), "chol(): decomposition failed", fixed = TRUE)
})

test_that("pdfnor1_ gives one normal log density per element", {
  h <- load_harness("h_numeric")
  by_steps <- function(y, mu, s2) {
    z <- (y - mu) / sqrt(s2)
    matrix((-0.9189385332046727 - log(sqrt(s2))) - (0.5 * z) * z)
  }
  y <- c(1.5, -2, 0.25, 10)
  mu <- c(0, 1, 0.25, -3)
  expect_identical(h$h_pdfnor1_(y, mu, 2.5), by_steps(y, mu, 2.5))
  expect_equal(h$h_pdfnor1_(y, mu, 2.5), matrix(dnorm(y, mu, sqrt(2.5), log = TRUE)),
               tolerance = 1e-14)
  expect_identical(h$h_pdfnor1_(y, y, 1), matrix(-0.9189385332046727, 4))
  expect_true(all(is.nan(h$h_pdfnor1_(y, mu, -1))))
  expect_identical(dim(h$h_pdfnor1_(numeric(0), numeric(0), 1)), c(0L, 1L))
  expect_error(h$h_pdfnor1_(y, mu[1:3], 1),
               "subtraction: incompatible matrix dimensions: 4x1 and 3x1", fixed = TRUE)
  # Long enough for the threaded element-wise path, with the same values.
  yl <- seq(-3, 3, length.out = 1000)
  expect_identical(h$h_pdfnor1_(yl, rev(yl), 0.7), by_steps(yl, rev(yl), 0.7))
})

test_that("the inverse-gamma log densities agree with each other and the formula", {
  h <- load_harness("h_numeric")
  expect_identical(h$h_pdfig1_(1, 1, 1), -1)
  ref <- function(x, a, b) ((log(b) * a - lgamma(a)) - (a + 1) * log(x)) - b / x
  expect_identical(h$h_pdfig1_(0.8, 3.5, 2.2), ref(0.8, 3.5, 2.2))
  shape <- c(0.5, 1, 3.5, 20, 1e-3)
  scale <- c(2, 1, 2.2, 0.1, 5)
  got <- h$h_pdfig1r_(0.8, shape, scale)
  expect_identical(dim(got), c(1L, 5L))
  expect_identical(c(got), mapply(h$h_pdfig1_, 0.8, shape, scale))
  expect_identical(dim(h$h_pdfig1r_(0.8, numeric(0), numeric(0))), c(1L, 0L))
  expect_error(h$h_pdfig1r_(0.8, shape, scale[1:2]),
               "element-wise multiplication: incompatible matrix dimensions: 1x5 and 1x2",
               fixed = TRUE)
  long <- seq(0.5, 50, length.out = 400)
  expect_identical(c(h$h_pdfig1r_(1.3, long, rev(long))), ref(1.3, long, rev(long)))
})

test_that("diwish is the inverse-Wishart log density at the inverse of its first argument", {
  h <- load_harness("h_numeric")
  S <- matrix(c(2, 0.4, -0.3, 0.4, 1, 0.2, -0.3, 0.2, 1.5), 3)
  for (nu in c(3, 7.5, 50)) {
    expect_equal(ep("diwish", P3, nu, S), ref_diwish(P3, nu, S), tolerance = 1e-13,
                 label = paste("nu", nu))
  }
  expect_equal(ep("diwish", matrix(0.4), 5, matrix(3)), h$h_pdfig1_(1 / 0.4, 2.5, 1.5),
               tolerance = 1e-14)
  expect_error(ep("diwish", P3, 5, matrix(1, 3, 2)),
               "log_det(): given matrix must be square sized", fixed = TRUE)
  expect_error(ep("diwish", matrix(1, 3, 2), 5, S),
               "log_det(): given matrix must be square sized", fixed = TRUE)
  expect_error(ep("diwish", diag(2), 5, S),
               "matrix multiplication: incompatible matrix dimensions: 3x3 and 2x2", fixed = TRUE)
})

test_that("diwish takes the trace of the full product S X", {
  # The terms added in their fixed order; for p = 6 the product and the
  # log-determinants come from the same BLAS and LAPACK calls as R's own.
  by_steps <- function(X, nu, S, sum_diag) {
    p <- nrow(X)
    G <- 0
    for (i in 0:(p - 1)) G <- G - lgamma((nu - i) * 0.5)
    C <- (nu * 0.5) * determinant(S)$modulus[[1]]
    D <- (((p + nu) + 1) * 0.5) * determinant(X)$modulus[[1]]
    ((((((p * nu) * 0.5) * (-0.6931471805599453) + (((p - 1) * p) * 0.25) * (-1.1447298858494002)) +
      G) + C) + D) + (-0.5 * sum_diag(diag(S %*% X)))
  }
  in_turn <- function(d) Reduce(`+`, d)
  in_pairs <- function(d) {
    odd <- d[seq(1, length(d), by = 2)]
    even <- d[seq(2, length(d), by = 2)]
    Reduce(`+`, odd) + Reduce(`+`, even)
  }
  p <- 6
  for (k in c(1, 9, 14)) {
    S <- crossprod(matrix(sin((1:(p * (p + 2))) * k * 0.37), p + 2)) + diag(p)
    X <- crossprod(matrix(cos((1:(p * (p + 2))) * k * 0.53), p + 2)) + diag(p)
    got <- ep("diwish", X, 9, S)
    expect_true(identical(got, by_steps(X, 9, S, in_turn)) || identical(got, by_steps(X, 9, S, in_pairs)),
                label = sprintf("diwish (k = %g) = %.17g", k, got))
  }
})
