ep <- function(name, ...) .Call(entry(name), ...)

# Runs draw() after set.seed(seed), then replay() after the same seed, and
# checks that both leave R's generator in the same state.
same_stream <- function(draw, replay, seed = 42) {
  set.seed(seed)
  got <- draw()
  state <- .Random.seed
  set.seed(seed)
  want <- replay()
  expect_identical(state, .Random.seed)
  list(got = got, want = want)
}

test_that("normal, uniform, gamma and chi-square draws are R's own", {
  h <- load_harness("h_numeric")
  cases <- list(
    list(function() h$h_rndn_scalar(), function() rnorm(1)),
    list(function() h$h_rndn_(5), function() matrix(rnorm(5))),
    list(function() h$h_rndn_(0), function() matrix(0, 0, 1)),
    list(function() h$h_rndu_(), function() runif(1)),
    list(function() h$h_rndg_(2.5), function() rgamma(1, shape = 2.5, scale = 1)),
    list(function() h$h_rndg_(0.3), function() rgamma(1, shape = 0.3, scale = 1)),
    list(function() h$h_rchisqs(3.5), function() rchisq(1, 3.5)),
    list(function() h$h_rchisqs(0), function() 0),
    list(function() h$h_rndc_(4, 0.7), function() matrix(rgamma(4, shape = 0.35, scale = 2))),
    list(function() h$h_rndc_(0, 3), function() matrix(0, 0, 1))
  )
  for (case in cases) {
    r <- same_stream(case[[1]], case[[2]])
    expect_identical(r$got, r$want, label = deparse(body(case[[1]])))
  }
})

test_that("invalid shapes and degrees of freedom give NaN and draw nothing", {
  h <- load_harness("h_numeric")
  for (a in c(-1, -1e-300, Inf, -Inf, NaN, NA)) {
    r <- same_stream(function() c(h$h_rndg_(a), h$h_rchisqs(a), h$h_rndc_(3, a)), function() 0)
    expect_identical(r$got, rep(NaN, 5), label = paste("shape", a))
  }
  r <- same_stream(function() h$h_rndg_(0), function() 0)
  expect_identical(r$got, 0)
})

test_that("a negative df in rndc_ leaves the stream where it was", {
  h <- load_harness("h_numeric")
  r <- same_stream(function() list(h$h_rndc_(2, -1), rnorm(2)),
                   function() list(matrix(NaN, 2, 1), rnorm(2)))
  expect_identical(r$got, r$want)
})

test_that("rndc_ loads and saves the generator state by itself", {
  h <- load_harness("h_numeric")
  # Called without an enclosing scope, its draws still come from the seed
  # and still advance it.
  r <- same_stream(function() c(h$h_rndc_unscoped(3, 4), rnorm(1)),
                   function() c(rchisq(3, 4), rnorm(1)))
  expect_identical(r$got, r$want)
})

test_that("rndu_ skips generator values of exactly 0 and 1", {
  h <- load_harness("h_numeric")
  old <- RNGkind()
  on.exit(RNGkind(old[1], old[2], old[3]))
  RNGkind("user-supplied")
  h$h_script_unif(c(0, 1, 0, 0.25, 0.125))
  expect_identical(h$h_rndu_(), 0.25)
  expect_identical(runif(1), 0.125)
})

test_that("counts that are NA or negative give R errors", {
  h <- load_harness("h_numeric")
  calls <- list(
    function(n) h$h_rndn_(n),
    function(n) h$h_rndc_(n, 3),
    function(n) h$h_rndc_(n, -1),
    function(n) h$h_rmvn0_(diag(2), n)
  )
  for (f in calls) {
    for (n in c(NA_integer_, -1L, -.Machine$integer.max)) {
      expect_error(f(n), "^n must be", class = "std::invalid_argument",
                   label = paste(deparse(body(f)), n))
    }
  }
})

test_that("rmvn0 solves the upper Cholesky factor against normal draws", {
  P <- matrix(c(4, 1, 0.5, 1, 3, -0.2, 0.5, -0.2, 2), 3)
  r <- same_stream(function() ep("rmvn0", P),
                   function() matrix(backsolve(chol(P), rnorm(3))))
  expect_equal(r$got, r$want, tolerance = 1e-14)
  r <- same_stream(function() ep("rmvn0", matrix(6.25)), function() matrix(rnorm(1) / 2.5))
  expect_equal(r$got, r$want, tolerance = 1e-15)
})

test_that("rmvn0 fails before drawing on a bad precision", {
  for (case in list(list(-diag(2), "chol(): decomposition failed"),
                    list(matrix(1, 2, 3), "chol(): given matrix must be square sized"))) {
    r <- same_stream(function() tryCatch(ep("rmvn0", case[[1]]), error = conditionMessage),
                     function() case[[2]])
    expect_identical(r$got, r$want)
  }
})

test_that("rmvn0_ uses only the upper triangle of its factor", {
  h <- load_harness("h_numeric")
  U <- matrix(c(2, 0, 0, 0.5, 1.5, 0, -1, 0.3, 0.8), 3)
  R <- U + lower.tri(U) * 7
  r <- same_stream(function() h$h_rmvn0_(R, 3), function() matrix(backsolve(U, rnorm(3))))
  expect_equal(r$got, r$want, tolerance = 1e-14)
  r <- same_stream(function() tryCatch(h$h_rmvn0_(U, 2), error = conditionMessage),
                   function() { rnorm(2); "solve(): number of rows in given matrices must be the same" })
  expect_identical(r$got, r$want)
  expect_error(h$h_rmvn0_(matrix(1, 2, 3), 2),
               "solve(): matrix marked as triangular must be square sized", fixed = TRUE)
  # A zero pivot: a warning on the console and the approximate solution.
  set.seed(1)
  out <- capture.output(x <- h$h_rmvn0_(diag(c(2, 0)), 2), type = "message")
  expect_match(paste(out, collapse = "\n"), "solve(): system is singular", fixed = TRUE)
  set.seed(1)
  expect_equal(x, matrix(c(rnorm(1) / 2, 0)))
  capture.output(expect_error(h$h_rmvn0_(diag(c(1, NaN)), 2), "solve(): solution not found",
                              fixed = TRUE), type = "message")
})

test_that("rndmvn1_ adds the mean to the precision-scaled draw", {
  h <- load_harness("h_numeric")
  P <- matrix(c(2, 0.3, 0.3, 1), 2)
  mu <- c(10, -5)
  r <- same_stream(function() h$h_rndmvn1_(mu, P),
                   function() matrix(mu + backsolve(chol(P), rnorm(2))))
  expect_equal(r$got, r$want, tolerance = 1e-14)
  # The solve fails after the factorisation and after the draws.
  r <- same_stream(function() tryCatch(h$h_rndmvn1_(c(mu, 0), P), error = conditionMessage),
                   function() { rnorm(3); "solve(): number of rows in given matrices must be the same" })
  expect_identical(r$got, r$want)
  r <- same_stream(function() tryCatch(h$h_rndmvn1_(mu, -P), error = conditionMessage),
                   function() "chol(): decomposition failed")
  expect_identical(r$got, r$want)
})

# The Bartlett construction written out with R's own generator and chol().
bartlett <- function(nu, S) {
  p <- ncol(S)
  Z <- matrix(0, p, p)
  for (i in seq_len(p)) {
    for (j in seq_len(i - 1)) Z[i, j] <- rnorm(1)
    d <- nu - (i - 1)
    Z[i, i] <- if (is.finite(d) && d >= 0) sqrt(rgamma(1, shape = d / 2, scale = 2)) else NaN
  }
  R <- chol(S)
  W <- (t(R) %*% tcrossprod(Z)) %*% R
  (W + t(W)) / 2
}

test_that("rwish consumes the generator row by row of the Bartlett factor", {
  h <- load_harness("h_numeric")
  S <- matrix(c(2, 0.4, -0.3, 0.4, 1, 0.2, -0.3, 0.2, 1.5), 3)
  for (nu in c(3, 5.5, 40)) {
    r <- same_stream(function() h$h_rwish(nu, S), function() bartlett(nu, S))
    expect_equal(r$got, r$want, tolerance = 1e-13, label = paste("nu", nu))
    expect_identical(r$got, t(r$got))
  }
  r <- same_stream(function() h$h_rwish(4, matrix(2.5)),
                   function() matrix(2.5 * rgamma(1, shape = 2, scale = 2)))
  expect_equal(r$got, r$want, tolerance = 1e-15)
})

test_that("rwish skips the chi-square draws with negative degrees of freedom", {
  h <- load_harness("h_numeric")
  # nu = 1, p = 3: chi-square(1), normal, chi-square(0) (no draw), two
  # normals, chi-square(-1) (no draw, NaN).
  r <- same_stream(function() h$h_rwish(1, diag(3)),
                   function() { rgamma(1, shape = 0.5, scale = 2); rnorm(3); NULL })
  expect_true(any(is.nan(r$got)))
})

test_that("rwish fails on a scale that is not positive definite, after its draws", {
  h <- load_harness("h_numeric")
  r <- same_stream(function() tryCatch(h$h_rwish(5, -diag(2)), error = conditionMessage),
                   function() { rgamma(1, shape = 2.5, scale = 2); rnorm(1)
                     rgamma(1, shape = 2, scale = 2); "chol(): decomposition failed" })
  expect_identical(r$got, r$want)
})

test_that("riwish inverts a Wishart draw with the inverted scale", {
  S <- matrix(c(2, 0.4, -0.3, 0.4, 1, 0.2, -0.3, 0.2, 1.5), 3)
  r <- same_stream(function() ep("riwish", 7, S), function() solve(bartlett(7, solve(S))))
  expect_equal(r$got, r$want, tolerance = 1e-12)
  r <- same_stream(function() ep("riwish", 3, matrix(4)),
                   function() matrix(4 / rgamma(1, shape = 1.5, scale = 2)))
  expect_equal(r$got, r$want, tolerance = 1e-15)
})

test_that("riwish from one factor of the scale draws what the full computation draws", {
  # from p = 20 on the draw is B'B with B = Z^{-1} L for S = L'L; scales in
  # units far apart, and draws that leave a zero or NaN on Z's diagonal (degrees
  # of freedom below p - 1), take the full computation where it applies
  set.seed(8)
  p <- 24
  A <- matrix(rnorm(3 * p * p), 3 * p)
  S <- crossprod(A) / (3 * p)
  D <- diag(10^seq(-3, 3, length.out = p))
  for (case in list(list(S, 30), list(D %*% S %*% D, 60))) {
    r <- same_stream(function() ep("riwish", case[[2]], case[[1]]),
                     function() solve(bartlett(case[[2]], solve(case[[1]]))))
    expect_equal(r$got, r$want, tolerance = 1e-10)
    expect_identical(r$got, t(r$got))
  }
  r <- same_stream(function() tryCatch(ep("riwish", p - 2, S), error = conditionMessage),
                   function() { bartlett(p - 2, diag(p)); NULL })
  expect_true(is.character(r$got) || anyNA(r$got))
})

test_that("riwish fails on a singular or non-square scale before any draw", {
  cases <- list(list(matrix(1, 2, 2), "inv(): matrix is singular"),
                list(matrix(1, 2, 3), "inv(): given matrix must be square sized"))
  for (case in cases) {
    r <- same_stream(function() tryCatch(ep("riwish", 5, case[[1]]), error = conditionMessage),
                     function() case[[2]])
    expect_identical(r$got, r$want)
  }
})

test_that("riwish has the inverse-Wishart mean S / (nu - p - 1)", {
  set.seed(2024)
  S <- matrix(c(2, 0.5, 0.5, 1), 2)
  nu <- 9
  draws <- replicate(4000, ep("riwish", nu, S))
  expect_equal(apply(draws, 1:2, mean), S / (nu - 3), tolerance = 0.05)
})
