# Student-t log-likelihoods: sums of per-row multivariate t log densities.

# log density of the multivariate t with location mu and scale matrix Sigma,
# one value per row of Y
mvt_rows <- function(Y, mu, Sigma, nu) {
  p <- ncol(Y)
  D <- sweep(Y, 2, mu)
  q <- rowSums((D %*% solve(Sigma)) * D)
  lgamma((nu + p) / 2) - lgamma(nu / 2) - p / 2 * log(nu * pi) -
    as.numeric(determinant(Sigma)$modulus) / 2 - (nu + p) / 2 * log1p(q / nu)
}

two_block <- function(seed = 1, n = 6) {
  set.seed(seed)
  x <- matrix(rnorm(n * 2), n); w <- matrix(rnorm(n * 3), n)
  Ox <- crossprod(matrix(rnorm(20), 10, 2)) / 10
  Ow <- crossprod(matrix(rnorm(30), 10, 3)) / 10
  G <- matrix(c(0.5, -0.2, 0.1, 0.3, 0, 1), 3, 2)
  list(x = x, w = w, lambda = c(0.3, -0.4), Ox = Ox, Ow = Ow, G = G, n = n,
       Sigma = rbind(cbind(Ox, Ox %*% t(G)), cbind(G %*% Ox, Ow + G %*% Ox %*% t(G))))
}

test_that("loglikxt in one dimension is the sum of univariate t log densities", {
  cases <- list(
    list(x = 1.7, lambda = 0.2, s = 1.5, nu = 4),
    list(x = c(-3, 0.1, 2.5, 10), lambda = -0.5, s = 0.3, nu = 1),
    list(x = c(0.4, -0.4), lambda = 0, s = 2, nu = 250)
  )
  for (cs in cases) {
    got <- ruvg:::loglikxt(matrix(cs$x), cs$lambda, matrix(1 / cs$s^2), cs$nu,
                           length(cs$x), 1L)
    expect_equal(got, sum(dt((cs$x - cs$lambda) / cs$s, cs$nu, log = TRUE) - log(cs$s)),
                 tolerance = 1e-12)
  }
})

test_that("both likelihoods are sums of per-row multivariate t log densities", {
  d <- two_block()
  nu <- 3.5
  got <- ruvg:::loglikt(d$x, d$lambda, solve(d$Ox), d$w, d$G, solve(d$Ow), nu, 2L, 3L, d$n)
  rows <- mvt_rows(cbind(d$x, d$w), c(d$lambda, d$G %*% d$lambda), d$Sigma, nu)
  expect_equal(got, sum(rows), tolerance = 1e-10)
  gotx <- ruvg:::loglikxt(d$x, d$lambda, solve(d$Ox), nu, d$n, 2L)
  expect_equal(gotx, sum(mvt_rows(d$x, d$lambda, d$Ox, nu)), tolerance = 1e-10)

  # repeating every row doubles both
  expect_equal(ruvg:::loglikt(rbind(d$x, d$x), d$lambda, solve(d$Ox), rbind(d$w, d$w), d$G,
                              solve(d$Ow), nu, 2L, 3L, 2L * d$n), 2 * got, tolerance = 1e-12)
  expect_equal(ruvg:::loglikxt(rbind(d$x, d$x), d$lambda, solve(d$Ox), nu, 2L * d$n, 2L),
               2 * gotx, tolerance = 1e-12)

  # n counts the leading rows in loglikt
  expect_equal(ruvg:::loglikt(d$x, d$lambda, solve(d$Ox), d$w, d$G, solve(d$Ow), nu,
                              2L, 3L, 4L), sum(rows[1:4]), tolerance = 1e-10)
  expect_identical(ruvg:::loglikt(d$x, d$lambda, solve(d$Ox), d$w, d$G, solve(d$Ow), nu,
                                  2L, 3L, 0L), 0)
  # invalid degrees of freedom give NaN, not an error
  expect_true(is.nan(ruvg:::loglikxt(d$x, d$lambda, solve(d$Ox), -1, d$n, 2L)))
})

test_that("inconsistent sizes and counts are errors", {
  d <- two_block()
  Oxi <- solve(d$Ox); Owi <- solve(d$Ow)
  expect_error(ruvg:::loglikt(d$x, d$lambda, Oxi, d$w, d$G, Owi, 4, 2L, 3L, d$n + 1L),
               "Mat::col(): index out of bounds", fixed = TRUE)
  expect_error(ruvg:::loglikt(d$x[-1, ], d$lambda, Oxi, d$w, d$G, Owi, 4, 2L, 3L, 5L),
               "join_rows() / join_horiz(): number of rows must be the same", fixed = TRUE)
  expect_error(ruvg:::loglikt(d$x, d$lambda, Oxi, d$w, d$G, Owi, 4, 2L, 3L, NA_integer_),
               "n must be a non-negative integer, not NA", fixed = TRUE)
  expect_error(ruvg:::loglikt(d$x, d$lambda, Oxi, d$w, d$G, Owi, 4, -2L, 3L, d$n),
               "p1 must be a non-negative integer, not -2", fixed = TRUE)
  expect_error(ruvg:::loglikxt(d$x, d$lambda, Oxi, 4, d$n - 1L, 2L),
               "subtraction: incompatible matrix dimensions: 6x2 and 5x2", fixed = TRUE)
  expect_error(ruvg:::loglikxt(d$x, d$lambda, Oxi, 4, d$n, 3L), "subtraction", fixed = TRUE)
  expect_error(ruvg:::loglikxt(d$x, d$lambda, Oxi, 4, -1L, 2L),
               "n must be a non-negative integer, not -1", fixed = TRUE)
  expect_error(ruvg:::loglikxt(d$x, d$lambda, -Oxi, 4, d$n, 2L),
               "chol(): decomposition failed", fixed = TRUE)
})
