# Joint covariance, correlation matrices, least-squares blocks, conditional
# ordinates and the Gaussian log-likelihood.

# log N(x | mu, P^{-1}) with P a precision
ldnorm_prec <- function(x, mu, P) {
  d <- x - mu
  0.5 * determinant(P)$modulus[[1]] - length(x) / 2 * log(2 * pi) -
    0.5 * drop(crossprod(d, P %*% d))
}

# log inverse-Wishart density of Sigma with nu degrees of freedom and scale S
ldiwish <- function(Sigma, nu, S) {
  m <- nrow(S)
  lgm <- m * (m - 1) / 4 * log(pi) + sum(lgamma((nu - seq_len(m) + 1) / 2))
  nu / 2 * determinant(S)$modulus[[1]] - nu * m / 2 * log(2) - lgm -
    (nu + m + 1) / 2 * determinant(Sigma)$modulus[[1]] -
    0.5 * sum(diag(S %*% solve(Sigma)))
}

omega_fixture <- function() {
  set.seed(11)
  Ox <- crossprod(matrix(rnorm(10), 5, 2)) + diag(2)
  Owx <- crossprod(matrix(rnorm(15), 5, 3)) + diag(3)
  list(Ox = Ox, Oxi = solve(Ox), gamma = matrix(rnorm(6), 3, 2),
       Owx = Owx, Owxi = solve(Owx))
}

test_that("makeOmega builds the joint covariance of the two blocks", {
  expect_equal(.Call(entry("makeOmega"), matrix(2), matrix(3), matrix(4), 1L, 1L),
               matrix(c(0.5, 1.5, 1.5, 4.75), 2))

  f <- omega_fixture()
  G <- f$gamma %*% f$Ox
  want <- rbind(cbind(f$Ox, t(G)), cbind(G, f$Owx + G %*% t(f$gamma)))
  args <- list(f$Oxi, f$gamma, f$Owxi)
  kept <- lapply(args, function(a) a + 0)
  O <- .Call(entry("makeOmega"), f$Oxi, f$gamma, f$Owxi, 2L, 3L)
  expect_equal(O, want, tolerance = 1e-12)
  expect_identical(O[1:2, 3:5], t(O[3:5, 1:2]))
  expect_identical(list(f$Oxi, f$gamma, f$Owxi), kept)

  # integer and logical matrices are read as doubles
  expect_equal(.Call(entry("makeOmega"), matrix(2L), matrix(TRUE), matrix(4L), 1L, 1L),
               matrix(c(0.5, 0.5, 0.5, 0.75), 2))
})

test_that("makeOmega_ agrees with makeOmega and has an exactly symmetric lower block", {
  h <- load_harness("h_gaussian")
  f <- omega_fixture()
  O_ <- h$h_makeOmega_(f$Ox, f$Oxi, f$gamma, f$Owx, 2L, 3L)
  expect_equal(O_, .Call(entry("makeOmega"), f$Oxi, f$gamma, f$Owxi, 2L, 3L),
               tolerance = 1e-12)
  expect_identical(O_[3:5, 3:5], t(O_[3:5, 3:5]))
  # the counts do not shape the result
  expect_identical(h$h_makeOmega_(f$Ox, f$Oxi, f$gamma, f$Owx, 0L, NA_integer_), O_)
  expect_error(h$h_makeOmega_(f$Ox, f$Oxi, f$gamma[, 1, drop = FALSE], f$Owx, 2L, 3L),
               "matrix multiplication: incompatible matrix dimensions: 3x1 and 2x2",
               fixed = TRUE)
  expect_error(h$h_makeOmega_(f$Ox, f$Oxi, f$gamma, f$Owx[, 1:2], 2L, 3L),
               "addition: incompatible matrix dimensions: 3x2 and 3x3", fixed = TRUE)
})

test_that("makeOmega reports bad input with the library's messages", {
  f <- omega_fixture()
  mo <- function(Oxi = f$Oxi, gamma = f$gamma, Owxi = f$Owxi, p1 = 2L, p2 = 3L) {
    .Call(entry("makeOmega"), Oxi, gamma, Owxi, p1, p2)
  }
  cases <- list(
    list(quote(mo(Oxi = matrix(1, 2, 2))), "inv(): matrix is singular"),
    list(quote(mo(Owxi = matrix(1, 3, 3))), "inv(): matrix is singular"),
    list(quote(mo(Oxi = matrix(1, 2, 3))), "inv(): given matrix must be square sized"),
    list(quote(mo(gamma = matrix(1, 3, 3))),
         "matrix multiplication: incompatible matrix dimensions: 3x3 and 2x2"),
    list(quote(mo(Owxi = diag(2))), "addition: incompatible matrix dimensions: 2x2 and 3x3"),
    list(quote(mo(p1 = 0L)), "Mat::submat(): indices out of bounds or incorrectly used"),
    list(quote(mo(p2 = 0L)), "Mat::submat(): indices out of bounds or incorrectly used"),
    list(quote(mo(p1 = 3L)), "copy into submatrix: incompatible matrix dimensions: 3x3 and 2x2"),
    list(quote(mo(Oxi = c(1, 2))), "Not a matrix."),
    list(quote(mo(p1 = NA_integer_)), "p1 must be"),
    list(quote(mo(p2 = -1L)), "p2 must be")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE)
})

test_that("makecormata gives a correlation matrix with the stated partial correlations", {
  expect_identical(.Call(entry("makecormata"), 0, 2L), diag(2))
  expect_equal(.Call(entry("makecormata"), 0.7, 2L), matrix(c(1, tanh(0.7), tanh(0.7), 1), 2))

  # canonical partial correlations: z[k] is the correlation of (i, j) given
  # the variables before j, with (i, j) = (2,1), (3,1), (3,2), (4,1), (4,2), (4,3)
  v <- c(0.4, -0.9, 1.3, 0.2, -0.5, 0.8)
  C <- .Call(entry("makecormata"), c(v, 5, 5), 4L)
  expect_identical(C, .Call(entry("makecormata"), v, 4L))
  expect_equal(diag(C), rep(1, 4), tolerance = 1e-14)
  expect_identical(C, t(C))
  expect_gt(min(eigen(C, symmetric = TRUE, only.values = TRUE)$values), 0)
  pcor <- function(i, j) {
    Q <- solve(C[c(seq_len(j - 1), j, i), c(seq_len(j - 1), j, i)])
    a <- j; b <- j + 1
    -Q[a, b] / sqrt(Q[a, a] * Q[b, b])
  }
  pairs <- rbind(c(2, 1), c(3, 1), c(3, 2), c(4, 1), c(4, 2), c(4, 3))
  got <- apply(pairs, 1, function(ij) pcor(ij[1], ij[2]))
  expect_equal(got, tanh(v), tolerance = 1e-12)
})

test_that("makecormata rejects sizes it cannot fill", {
  cases <- list(list(0.1, 1L), list(numeric(0), 0L), list(c(0.1, 0.2), 3L),
                list(0.1, 100000L))
  for (cs in cases) {
    expect_error(.Call(entry("makecormata"), cs[[1]], cs[[2]]),
                 "Mat::operator(): index out of bounds", fixed = TRUE)
  }
  expect_error(.Call(entry("makecormata"), 0.1, NA_integer_), "d must be", fixed = TRUE)
  expect_error(.Call(entry("makecormata"), 0.1, -2L), "d must be", fixed = TRUE)
})

test_that("BpLS gives least-squares coefficients and column means", {
  set.seed(5)
  Y <- matrix(rnorm(40, 3), 20, 2)
  X <- cbind(1, rnorm(20), runif(20))
  expect_equal(.Call(entry("BpLS"), Y, matrix(1, 20, 1)), t(colMeans(Y)), tolerance = 1e-14)
  expect_equal(.Call(entry("BpLS"), Y, X), qr.solve(X, Y), tolerance = 1e-12)
  B0 <- matrix(c(1, -2, 0.5, 3, 0, 1), 3, 2)
  expect_equal(.Call(entry("BpLS"), X %*% B0, X), B0, tolerance = 1e-12)

  singular <- "matrix multiplication: problem with matrix inverse; suggest to use solve() instead"
  expect_error(.Call(entry("BpLS"), Y, cbind(X, X[, 2])), singular, fixed = TRUE)
  # more columns than rows
  expect_error(.Call(entry("BpLS"), matrix(3), matrix(c(1, 2), 1)), singular, fixed = TRUE)
  expect_error(.Call(entry("BpLS"), Y, X[1:19, ]),
               "matrix multiplication: incompatible matrix dimensions: 3x19 and 20x2",
               fixed = TRUE)
})

test_that("SigmainvLS is the exactly symmetric inverse of the residual covariance over n", {
  set.seed(6)
  X <- cbind(1, rnorm(15))
  Y <- X %*% matrix(1:6, 2, 3) + matrix(rnorm(45), 15, 3)
  B <- qr.solve(X, Y)
  S <- .Call(entry("SigmainvLS"), Y, X, B)
  expect_identical(S, t(S))
  E <- Y - X %*% B
  expect_equal(S, solve(crossprod(E) / 15), tolerance = 1e-12)

  expect_error(.Call(entry("SigmainvLS"), X %*% B, X, B), "inv(): matrix is singular",
               fixed = TRUE)
  # fewer rows than responses
  expect_error(.Call(entry("SigmainvLS"), matrix(c(1, 2), 1), matrix(1), matrix(0, 1, 2)),
               "inv(): matrix is singular", fixed = TRUE)
  expect_error(.Call(entry("SigmainvLS"), Y, X, t(B)),
               "matrix multiplication: incompatible matrix dimensions: 15x2 and 3x2", fixed = TRUE)
  expect_error(.Call(entry("SigmainvLS"), Y[, 1:2], X, B),
               "subtraction: incompatible matrix dimensions: 15x2 and 15x3", fixed = TRUE)
})

test_that("postb is the normal ordinate of vec(Bp) with precision kron(X'X, Sinv)", {
  set.seed(7)
  X <- cbind(1, rnorm(12), rnorm(12))           # k = 3
  Sinv <- solve(crossprod(matrix(rnorm(20), 10, 2)) / 10)   # m = 2
  Bp <- matrix(rnorm(6), 2, 3)
  Bp0 <- matrix(rnorm(6), 2, 3)
  K <- kronecker(crossprod(X), Sinv)
  expect_equal(.Call(entry("postb"), Bp, Bp0, X, Sinv), ldnorm_prec(c(Bp), c(Bp0), K),
               tolerance = 1e-12)
  expect_equal(.Call(entry("postb"), Bp, Bp, X, Sinv),
               -3 * log(2 * pi) + 0.5 * determinant(K)$modulus[[1]], tolerance = 1e-12)
  expect_error(.Call(entry("postb"), Bp, Bp0[, 1:2], X, Sinv),
               "subtraction: incompatible matrix dimensions: 6x1 and 4x1", fixed = TRUE)
  expect_error(.Call(entry("postb"), Bp, Bp0, X, -Sinv), "chol(): decomposition failed",
               fixed = TRUE)
})

test_that("postSigma is the inverse-Wishart ordinate at the residual cross-product", {
  set.seed(8)
  X <- cbind(1, rnorm(10))
  y <- X %*% c(1, 2) + rnorm(10)
  Bp <- matrix(c(0.9, 2.1), 1)
  rss <- sum((y - X %*% t(Bp))^2)
  s2 <- 1.3
  a <- 7 / 2; b <- rss / 2
  expect_equal(.Call(entry("postSigma"), matrix(1 / s2), y, Bp, X, 7),
               a * log(b) - lgamma(a) - (a + 1) * log(s2) - b / s2, tolerance = 1e-12)

  Y <- X %*% matrix(1:4, 2) + matrix(rnorm(20), 10)
  Bp2 <- matrix(c(1.1, 2.2, 2.9, 4.1), 2, byrow = TRUE)
  Sigma <- matrix(c(1.5, 0.3, 0.3, 0.8), 2)
  E <- Y - X %*% t(Bp2)
  expect_equal(.Call(entry("postSigma"), solve(Sigma), Y, Bp2, X, 9),
               ldiwish(Sigma, 9, crossprod(E)), tolerance = 1e-12)
  expect_error(.Call(entry("postSigma"), solve(Sigma), Y[1:9, ], Bp2, X, 9),
               "subtraction: incompatible matrix dimensions: 2x9 and 2x10", fixed = TRUE)
})

test_that("loglik is the normal log-likelihood of the regression", {
  expect_equal(.Call(entry("loglik"), matrix(1.7), matrix(1), matrix(0.4), matrix(1 / 2.5)),
               dnorm(1.7, 0.4, sqrt(2.5), log = TRUE), tolerance = 1e-14)

  set.seed(9)
  X <- cbind(1, rnorm(8))
  B <- matrix(c(1, 0.5, -1, 2), 2)
  Y <- X %*% B + matrix(rnorm(16), 8)
  Sinv <- solve(matrix(c(1, 0.4, 0.4, 2), 2))
  want <- sum(sapply(1:8, function(t) ldnorm_prec(Y[t, ], drop(crossprod(B, X[t, ])), Sinv)))
  expect_equal(.Call(entry("loglik"), Y, X, B, Sinv), want, tolerance = 1e-12)
})

test_that("loglik handles empty data and degenerate precisions", {
  Y0 <- matrix(0, 0, 2); X0 <- matrix(0, 0, 1); B <- matrix(0, 1, 2)
  Y <- matrix(c(1, 2, 3, 4), 2); X <- matrix(1, 2, 1)
  expect_identical(.Call(entry("loglik"), Y0, X0, B, diag(2)), 0)
  expect_identical(.Call(entry("loglik"), Y0, X0, B, matrix(0, 2, 2)), NaN)
  expect_identical(.Call(entry("loglik"), Y, X, B, matrix(0, 2, 2)), -Inf)
  expect_identical(.Call(entry("loglik"), Y, X, B, diag(c(1, -1))), NaN)
})

test_that("loglik takes the log-determinant when the determinant over- or underflows", {
  set.seed(10)
  p <- 100
  A <- crossprod(matrix(rnorm(3 * p * p), 3 * p, p)) / (3 * p)
  Y <- matrix(rnorm(3 * p), 3, p)
  X <- matrix(1, 3, 1)
  B <- matrix(0, 1, p)
  for (scale in c(1e4, 1e-4)) {
    Sinv <- scale * A
    expect_false(is.finite(det(Sinv)) && det(Sinv) > .Machine$double.xmin)
    want <- 1.5 * determinant(Sinv)$modulus[[1]] - 1.5 * p * log(2 * pi) -
      0.5 * sum(diag(Y %*% Sinv %*% t(Y)))
    expect_equal(.Call(entry("loglik"), Y, X, B, Sinv), want, tolerance = 1e-10)
  }
})

test_that("loglik reports mismatched shapes", {
  Y <- matrix(1:6, 3, 2); X <- matrix(1, 3, 1); B <- matrix(0, 1, 2)
  cases <- list(
    list(list(Y, X, matrix(0, 2, 2), diag(2)),
         "matrix multiplication: incompatible matrix dimensions: 3x1 and 2x2"),
    list(list(Y, X, matrix(0, 1, 3), diag(2)),
         "subtraction: incompatible matrix dimensions: 3x2 and 3x3"),
    list(list(Y, X, B, diag(3)),
         "matrix multiplication: incompatible matrix dimensions: 1x2 and 3x3"),
    list(list(matrix(0, 0, 2), matrix(0, 0, 1), B, matrix(1, 2, 3)),
         "det(): given matrix must be square sized")
  )
  for (cs in cases) {
    expect_error(do.call(.Call, c(list(entry("loglik")), cs[[1]])), cs[[2]], fixed = TRUE)
  }
})
