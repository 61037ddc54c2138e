# The coefficient draw and the likelihoods work through small factors instead of
# the full precision matrices; here they are held against the full computation.

# Full form: K = sym(kron(XtX, Owi)) factored as one (p1 p2) x (p1 p2) matrix.
dense_gamsim <- function(ws, xs, Owi, gamfix) {
  XtX <- crossprod(xs)
  K <- (kronecker(XtX, Owi) + t(kronecker(XtX, Owi))) / 2
  ghat <- as.vector(t(solve(XtX, crossprod(xs, ws))))
  R <- chol(K)
  draw <- ghat + backsolve(R, rnorm(length(ghat)))
  z <- R %*% (gamfix - ghat)
  pdf <- sum(log(diag(R))) - length(ghat) / 2 * log(2 * pi) - sum(z^2) / 2
  list(draw = draw, pdf = pdf)
}

# Per-row form: one factorisation of the precision for every observation.
dense_mvt_sum <- function(D, P, nu) {
  p <- ncol(D)
  sum(apply(D, 1, function(d) {
    R <- chol(P)
    q <- sum((R %*% d)^2)
    lgamma((p + nu) / 2) - lgamma(nu / 2) - p / 2 * log(pi * nu) + sum(log(diag(R))) -
      log(q / nu + 1) * (p + nu) / 2
  }))
}

# A precision with eigenvalues spread over six orders of magnitude, not exactly
# symmetric (as an inverse computed in floating point is)
spread_precision <- function(p) {
  Q <- qr.Q(qr(matrix(rnorm(p * p), p)))
  P <- Q %*% diag(10^seq(-3, 3, length.out = p), p) %*% t(Q)
  P + 1e-14 * matrix(rnorm(p * p), p) * max(abs(P))
}

test_that("gamsim agrees with the full Kronecker computation, draw for draw", {
  h <- load_harness("h_studentt")
  sizes <- list(c(1, 1), c(1, 7), c(6, 1), c(3, 5), c(7, 24))
  for (s in sizes) {
    p1 <- s[1]; p2 <- s[2]; n <- 40
    set.seed(p1 * 100 + p2)
    xs <- matrix(rnorm(n * p1), n) %*% diag(10^seq(0, 2, length.out = p1), p1)
    ws <- xs %*% matrix(rnorm(p1 * p2), p1) + matrix(rnorm(n * p2), n)
    Owi <- spread_precision(p2)
    gamfix <- rnorm(p1 * p2)
    set.seed(3); got <- h$h_gamsim(ws, xs, Owi, p2, p1, gamfix, 1L); s1 <- .Random.seed
    set.seed(3); ref <- dense_gamsim(ws, xs, Owi, gamfix)
    expect_identical(s1, .Random.seed)
    expect_equal(as.vector(got$gamvec), ref$draw, tolerance = 1e-10)
    expect_equal(got$gamma, matrix(ref$draw, p2, p1), tolerance = 1e-10)
    expect_equal(got$pdf, ref$pdf, tolerance = 1e-10)
  }
})

test_that("gamsim fails, warns and consumes draws as the full computation does", {
  h <- load_harness("h_studentt")
  set.seed(5)
  xs <- matrix(rnorm(24), 12); ws <- matrix(rnorm(36), 12)
  Owi <- solve(crossprod(matrix(rnorm(60), 20, 3)) / 20)
  gamfix <- seq(-0.5, 0.5, length.out = 6)
  cases <- list(  # arguments, message, number of normals drawn before the failure
    list(a = list(ws, xs, -Owi), msg = "chol(): decomposition failed", draws = 0),
    list(a = list(ws, xs, diag(c(1, -1, 1))), msg = "chol(): decomposition failed", draws = 0),
    list(a = list(ws, xs, Owi[, 1:2]),
         msg = "addition: incompatible matrix dimensions: 6x4 and 4x6", draws = 0),
    list(a = list(ws[-1, ], xs, Owi),
         msg = "matrix multiplication: incompatible matrix dimensions: 2x12 and 11x3", draws = 0),
    list(a = list(ws, xs, Owi, gamfix = gamfix[-1]),
         msg = "subtraction: incompatible matrix dimensions: 5x1 and 6x1", draws = 6),
    list(a = list(cbind(ws, 1), xs, Owi, gamfix = numeric(8)),
         msg = "solve(): number of rows in given matrices must be the same", draws = 8)
  )
  for (cs in cases) {
    a <- cs$a
    gf <- if (is.null(a$gamfix)) gamfix else a$gamfix
    set.seed(2)
    expect_error(h$h_gamsim(a[[1]], a[[2]], a[[3]], ncol(a[[1]]), 2L, gf, 1L), cs$msg,
                 fixed = TRUE)
    s1 <- .Random.seed
    set.seed(2); rnorm(cs$draws)
    expect_identical(s1, .Random.seed)
  }
  # collinear columns: the solve for the coefficients or the factorisation of the
  # precision fails, whichever rounding makes fail first, in both forms alike
  outcome <- function(f) tryCatch(f(ws, xc, Owi, 3L, 2L, gamfix, 1L), error = conditionMessage)
  for (m in c(2, 3)) {
    xc <- cbind(sqrt(1:12), m * sqrt(1:12))
    set.seed(4); got <- outcome(h$h_gamsim)
    set.seed(4); ref <- outcome(h$h_gamsim_dense)
    if (is.character(ref)) expect_identical(got, ref) else expect_equal(got, ref, tolerance = 1e-8)
  }
  # a full factor with reciprocal condition number below machine precision is
  # solved approximately, with the library's warning
  Otiny <- diag(c(1, 1e-40, 1))
  set.seed(4)
  console <- capture.output(type = "message",
    got <- h$h_gamsim(ws, xs, Otiny, 3L, 2L, gamfix, 1L))
  expect_match(console, "solve(): system is singular (rcond: ", fixed = TRUE, all = FALSE)
  set.seed(4)
  capture.output(type = "message", ref <- h$h_gamsim_dense(ws, xs, Otiny, 3L, 2L, gamfix, 1L))
  expect_identical(got, ref)
})

test_that("the likelihoods agree with the per-row densities at larger dimensions", {
  h <- load_harness("h_studentt")
  set.seed(21)
  n <- 50; p1 <- 10; p2 <- 100
  x <- matrix(rnorm(n * p1), n); w <- matrix(rnorm(n * p2), n)
  Oxi <- spread_precision(p1); Owi <- spread_precision(p2)
  G <- matrix(rnorm(p2 * p1, sd = 0.2), p2, p1); lam <- rnorm(p1)
  # the per-row factorisations warn, once per row, that the precision is not
  # exactly symmetric; the warnings are the library's and are kept off the log
  quiet <- function(expr) {
    capture.output(type = "message", value <- expr)
    value
  }
  for (nu in c(0.7, 5, 1e5)) {
    for (m in c(n, 17L)) {
      expect_equal(quiet(ruvg:::loglikt(x, lam, Oxi, w, G, Owi, nu, p1, p2, m)),
                   quiet(h$h_loglikt_rows(x, lam, Oxi, w, G, Owi, nu, p1, p2, m)),
                   tolerance = 1e-10)
    }
    expect_equal(quiet(ruvg:::loglikxt(x, lam, Oxi, nu, n, p1)),
                 dense_mvt_sum(sweep(x, 2, lam), Oxi, nu), tolerance = 1e-10)
  }
})

test_that("the likelihoods fail where the per-row densities fail", {
  set.seed(1)
  n <- 6
  x <- matrix(rnorm(n * 2), n); w <- matrix(rnorm(n * 3), n)
  Oxi <- solve(crossprod(matrix(rnorm(20), 10, 2)) / 10)
  Owi <- solve(crossprod(matrix(rnorm(30), 10, 3)) / 10)
  G <- matrix(c(0.5, -0.2, 0.1, 0.3, 0, 1), 3, 2); lam <- c(0.3, -0.4)
  L <- function(xx = x, ww = w, OO = Owi, nn = n)
    ruvg:::loglikt(xx, lam, Oxi, ww, G, OO, 3.5, 2L, 3L, nn)
  # the first row's factorisation fails before the missing row is reached
  expect_error(L(OO = -Owi, nn = n + 2L), "chol(): decomposition failed", fixed = TRUE)
  expect_identical(L(OO = -Owi, nn = 0L), 0)
  expect_error(L(x[0, ], w[0, ], nn = 1L), "Mat::col(): index out of bounds", fixed = TRUE)
  expect_error(L(ww = w[, 1:2]), "subtraction: incompatible matrix dimensions: 4x1 and 5x1",
               fixed = TRUE)
  Lx <- function(O, p1 = 2L) ruvg:::loglikxt(x, lam, O, 3.5, n, p1)
  expect_error(Lx(Oxi[, 1, drop = FALSE]), "chol(): given matrix must be square sized",
               fixed = TRUE)
  expect_error(Lx(diag(3)), "matrix multiplication: incompatible matrix dimensions: 3x3 and 2x1",
               fixed = TRUE)
  expect_error(Lx(Oxi, 1L), "subtraction: incompatible matrix dimensions: 2x1 and 1x1",
               fixed = TRUE)
  expect_identical(ruvg:::loglikxt(x[0, ], lam, -Oxi, 3.5, 0L, 2L), 0)
})

test_that("tausim fails on shapes as the joined form does", {
  h <- load_harness("h_studentt")
  set.seed(5)
  ex <- matrix(rnorm(24), 12); ew <- matrix(rnorm(36), 12)
  Owi <- solve(crossprod(matrix(rnorm(60), 20, 3)) / 20)
  cases <- list(
    list(f = function() h$h_tausim2(ex[-1, ], ew, diag(2), Owi, 4, 12L, 5L),
         msg = "join_rows() / join_horiz(): number of rows must be the same", draws = 0),
    list(f = function() h$h_tausim2(ex, ew, diag(3), Owi, 4, 12L, 5L),
         msg = "matrix multiplication: incompatible matrix dimensions: 6x6 and 5x12", draws = 0),
    list(f = function() h$h_tausim2(ex, ew, diag(2), Owi[, 1:2], 4, 12L, 5L),
         msg = "copy into submatrix: incompatible matrix dimensions: 3x3 and 3x2", draws = 0),
    list(f = function() h$h_tausim2(ex[, 0], ew, matrix(0, 0, 0), Owi, 4, 12L, 3L),
         msg = "Mat::submat(): indices out of bounds or incorrectly used", draws = 0),
    list(f = function() h$h_tausim2(ex, ew, diag(2), Owi, 4, 11L, 5L),
         msg = "element-wise division: incompatible matrix dimensions: 11x1 and 12x1", draws = 11),
    list(f = function() h$h_tausim1(ew, diag(2), 4, 12L, 3L),
         msg = "matrix multiplication: incompatible matrix dimensions: 2x2 and 3x12", draws = 0),
    list(f = function() h$h_tausim1(ew, Owi[1:2, ], 4, 12L, 3L),
         msg = "element-wise multiplication: incompatible matrix dimensions: 2x12 and 3x12",
         draws = 0)
  )
  for (cs in cases) {
    set.seed(2)
    expect_error(cs$f(), cs$msg, fixed = TRUE)
    s1 <- .Random.seed
    set.seed(2); rgamma(cs$draws, shape = 4.5, scale = 2)
    expect_identical(s1, .Random.seed)
  }
})

test_that("the covariance draws give their precisions and factors with the same draws", {
  h <- load_harness("h_studentt")
  set.seed(31)
  n <- 80; p1 <- 3
  xs <- matrix(rnorm(n * p1), n)
  tr <- sqrt(rgamma(n, 3))
  # p2 = 25 takes riwish's factored form, p2 = 4 the full computation (no factor)
  for (p2 in c(25, 4)) {
    ws <- xs %*% matrix(rnorm(p1 * p2), p1) + matrix(rnorm(n * p2), n)
    G <- matrix(rnorm(p1 * p2, sd = 0.3), p1)
    set.seed(2); a <- h$h_Omegawxsim(ws, xs, G, n, numeric(0)); s1 <- .Random.seed
    set.seed(2); b <- h$h_Omegawxsim_prec(ws, xs, G, n); s2 <- .Random.seed
    expect_identical(s1, s2)
    expect_identical(b$Omegawx, a$Omegawx)
    expect_identical(b$vechS, a$vechS)
    expect_equal(b$P, solve(a$Omegawx), tolerance = 1e-10)
    expect_identical(b$P, t(b$P))
    if (p2 == 25) {
      expect_equal(crossprod(b$U), b$P, tolerance = 1e-12)
      expect_true(all(b$U[lower.tri(b$U)] == 0) && all(diag(b$U) > 0))
    } else {
      expect_identical(dim(b$U), c(0L, 0L))
    }
  }
  set.seed(3); a <- h$h_Omegaxsim(xs, tr, colMeans(xs), n, p1, p1 + 4, 1L, numeric(0))
  set.seed(3); b <- h$h_Omegaxsim_prec(xs, tr, colMeans(xs), n, p1, p1 + 4, 1L)
  expect_identical(b$Omegax, a$Omegax)
  expect_equal(b$P, solve(a$Omegax), tolerance = 1e-10)
})

test_that("tausim and gamsim given the precisions' factors draw as without them", {
  h <- load_harness("h_studentt")
  set.seed(32)
  n <- 40; p1 <- 3; p2 <- 6
  ex <- matrix(rnorm(n * p1), n); ew <- matrix(rnorm(n * p2), n)
  Oxi <- spread_precision(p1); Oxi <- (Oxi + t(Oxi)) / 2
  Owi <- spread_precision(p2); Owi <- (Owi + t(Owi)) / 2
  Ux <- chol(Oxi); Uw <- chol(Owi)
  none <- matrix(0, 0, 0)
  for (U in list(list(Ux, Uw), list(none, Uw), list(Ux, none))) {
    set.seed(4); got <- h$h_tausim2_factored(ex, ew, Oxi, Owi, U[[1]], U[[2]], 5, n, p1 + p2)
    s1 <- .Random.seed
    set.seed(4); ref <- h$h_tausim2(ex, ew, Oxi, Owi, 5, n, p1 + p2)
    expect_identical(s1, .Random.seed)
    expect_equal(got, ref, tolerance = 1e-12)
  }
  xs <- ex %*% diag(c(1, 10, 100)); ws <- xs %*% matrix(rnorm(p1 * p2), p1) + ew
  gamfix <- rnorm(p1 * p2)
  set.seed(5); got <- h$h_gamsim_factored(ws, xs, Owi, Uw, p2, p1, gamfix, 1L); s1 <- .Random.seed
  set.seed(5); ref <- h$h_gamsim(ws, xs, Owi, p2, p1, gamfix, 1L)
  expect_identical(s1, .Random.seed)
  expect_equal(got, ref, tolerance = 1e-12)
  set.seed(5)
  expect_identical(h$h_gamsim_factored(ws, xs, Owi, none, p2, p1, gamfix, 1L), ref)
})
