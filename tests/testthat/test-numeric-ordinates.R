# Numerical standard error of the log of a row mean, written out from its
# definition with Bartlett weights.
ref_nse <- function(x, L) {
  b <- length(x)
  d <- x - mean(x)
  g <- function(i) sum(d[(1 + i):b] * d[1:(b - i)]) / b
  lags <- seq_len(L)
  v <- g(0) + sum(2 * (1 - lags / (L + 1)) * vapply(lags, g, double(1)))
  sqrt(v / b) / abs(mean(x))
}

test_that("pdfavg_ averages the ordinates without overflow or underflow", {
  h <- load_harness("h_numeric")
  cases <- list(
    list(-3.25, -3.25, 1),
    list(c(-1000, -1000), -1000, c(1, 1)),
    list(c(800, 800), 800, c(1, 1)),
    list(c(0, log(3)), log(2), c(1 / 3, 1)),
    list(c(-2, 5, 1), 5 + log(mean(exp(c(-7, 0, -4)))), exp(c(-7, 0, -4)))
  )
  for (case in cases) {
    r <- h$h_pdfavg_(case[[1]])
    label <- paste(case[[1]], collapse = ", ")
    expect_equal(r$value, case[[2]], tolerance = 1e-15, label = label)
    expect_equal(r$scaled, matrix(case[[3]], 1), tolerance = 1e-15, label = label)
  }
  long <- sin(1:1000) * 30 - 500
  r <- h$h_pdfavg_(long)
  expect_equal(r$value, max(long) + log(mean(exp(long - max(long)))), tolerance = 1e-14)
  expect_error(h$h_pdfavg_(numeric(0)), "max(): object has no elements", fixed = TRUE)
})

test_that("margnse_ is the Bartlett-weighted standard error of one log mean", {
  h <- load_harness("h_numeric")
  x <- exp(-abs(sin(1:50) * 3))
  for (L in c(0, 1, 20, 49)) {
    expect_equal(h$h_margnse_(matrix(x, 1), L), ref_nse(x, L), tolerance = 1e-13,
                 label = paste("nlag", L))
  }
  expect_equal(h$h_margnse_(matrix(x, 1), 0), sqrt(mean((x - mean(x))^2) / 50) / mean(x),
               tolerance = 1e-14)
  expect_identical(h$h_margnse_(matrix(0.25, 1, 30), 20), 0)
  expect_identical(h$h_margnse_(matrix(x, 1), -3), h$h_margnse_(matrix(x, 1), 0))
})

test_that("margnse_ of two rows is the delta-method error of the sum of log means", {
  h <- load_harness("h_numeric")
  b <- 60
  X <- rbind(exp(-abs(cos(1:b))), 0.5 + 0.3 * sin((1:b) / 3))
  L <- 20
  Xc <- X - rowMeans(X)
  S <- Xc %*% t(Xc) / b
  for (i in seq_len(L)) {
    A <- Xc[, (1 + i):b, drop = FALSE]
    B <- Xc[, 1:(b - i), drop = FALSE]
    S <- S + (1 - i / (L + 1)) * (A %*% t(B) + B %*% t(A)) / b
  }
  d <- 1 / rowMeans(X)
  expect_equal(h$h_margnse_(X, L), sqrt(c(t(d) %*% (S / b) %*% d)), tolerance = 1e-13)
  # Perfectly correlated series: the errors add.
  x <- X[1, ]
  expect_equal(h$h_margnse_(rbind(x, 2 * x), L), 2 * ref_nse(x, L), tolerance = 1e-13)
})

test_that("margnse_ needs more draws than lags", {
  h <- load_harness("h_numeric")
  x <- c(0.2, 0.9, 0.4, 0.7)
  expect_equal(h$h_margnse_(matrix(x, 1), 3), ref_nse(x, 3), tolerance = 1e-14)
  msg <- "Mat::submat(): indices out of bounds or incorrectly used"
  expect_error(h$h_margnse_(matrix(x, 1), 4), msg, fixed = TRUE)
  expect_error(h$h_margnse_(matrix(x, 1), 20), msg, fixed = TRUE)
  expect_error(h$h_margnse_(matrix(0, 0, 30), 20), msg, fixed = TRUE)
})
