ep <- function(name, ...) .Call(entry(name), ...)

test_that("vech_ reads the lower triangle row by row", {
  M <- matrix(1:9, 3, byrow = TRUE)
  expect_identical(ep("vech_", M), matrix(c(1, 4, 5, 7, 8, 9), 6, 1))
  expect_identical(ep("vech_", matrix(5)), matrix(5, 1, 1))
  # Extra columns are never read.
  expect_identical(ep("vech_", matrix(1:6, 2)), matrix(c(1, 2, 4), 3, 1))
  expect_identical(ep("vech_", cbind(M, NaN)), ep("vech_", M))
})

test_that("vech_ fails on matrices without the needed columns", {
  cases <- list(
    list(matrix(0, 0, 0), "Mat::operator(): index out of bounds"),
    list(matrix(0, 0, 3), "Mat::operator(): index out of bounds"),
    list(matrix(0, 1, 0), "Mat::operator(): index out of bounds"),
    list(matrix(1:6, 3), "Mat::operator(): indices out of bounds or incorrectly used")
  )
  for (case in cases) {
    expect_error(ep("vech_", case[[1]]), case[[2]], fixed = TRUE,
                 label = paste(dim(case[[1]]), collapse = "x"))
  }
})

test_that("xpnd rebuilds the symmetric matrix and inverts vech_", {
  expect_identical(ep("xpnd", 1:6), matrix(c(1, 2, 4, 2, 3, 5, 4, 5, 6), 3))
  expect_identical(ep("xpnd", c(1, 2, 3, 99)), matrix(c(1, 2, 2, 3), 2))
  expect_identical(ep("xpnd", c(7, 8)), matrix(7))
  S <- crossprod(matrix(c(1.5, -2, 0.25, 3, 1, -0.5, 2, 0.75, 1e-3, 4, -1, 2), 4))
  expect_identical(ep("xpnd", ep("vech_", S)), S)
  v <- c(0.1, -3, 2.5, 1e10, -7, 0.3, 8, 9, -1, 4)
  expect_identical(ep("vech_", ep("xpnd", v)), matrix(v, ncol = 1))
  expect_error(ep("xpnd", numeric(0)), "Mat::operator(): index out of bounds", fixed = TRUE)
})

test_that("the joins follow the matrix library, 0x0 operands included", {
  h <- load_harness("h_numeric")
  A <- matrix(1:4, 2)
  B <- matrix(5:10, 2)
  expect_identical(h$h_cbind_(A, B), cbind(A, B) + 0)
  expect_identical(h$h_rbind_(t(A), t(B)), rbind(t(A), t(B)) + 0)
  E <- matrix(0, 0, 0)
  expect_identical(h$h_cbind_(E, B), B + 0)
  expect_identical(h$h_rbind_(B, E), B + 0)
  expect_error(h$h_cbind_(A, matrix(1, 3, 1)),
               "join_rows() / join_horiz(): number of rows must be the same", fixed = TRUE)
  expect_error(h$h_rbind_(A, matrix(1, 1, 3)),
               "join_cols() / join_vert(): number of columns must be the same", fixed = TRUE)
})

test_that("blockdiagsq_ places square blocks on the diagonal", {
  h <- load_harness("h_numeric")
  A <- matrix(c(1, 2, 3, 4), 2)
  expect_identical(h$h_blockdiagsq_(A, matrix(9)),
                   matrix(c(1, 2, 0, 3, 4, 0, 0, 0, 9), 3))
  expect_error(h$h_blockdiagsq_(matrix(1, 2, 3), matrix(9)),
               "copy into submatrix: incompatible matrix dimensions: 2x2 and 2x3", fixed = TRUE)
  expect_error(h$h_blockdiagsq_(matrix(0, 0, 0), A),
               "Mat::submat(): indices out of bounds or incorrectly used", fixed = TRUE)
})

test_that("repcol_, ones_ and the column means and medians", {
  h <- load_harness("h_numeric")
  x <- c(0.1, -2.5, 1e300)
  expect_identical(h$h_repcol_(x, 3), matrix(x, 3, 3))
  expect_identical(dim(h$h_repcol_(x, 0)), c(3L, 0L))
  expect_identical(h$h_ones_(2, 3), matrix(1, 2, 3))
  expect_identical(dim(h$h_ones_(0, 4)), c(0L, 4L))
  X <- cbind(c(1, 3, 2, 4), c(-1, 0.5, 10, 2))
  expect_equal(h$h_meanc_(X), matrix(colMeans(X), 2, 1))
  # The plain sum overflows; the running mean does not.
  expect_equal(h$h_meanc_(matrix(c(1.5e308, 1.7e308), 2)), matrix(1.6e308))
  expect_identical(h$h_medianc_(X), matrix(c(2.5, 1.25), 2, 1))
  expect_identical(h$h_medianc_(matrix(c(1, 2, 3))), matrix(2))
  expect_error(h$h_medianc_(cbind(c(1, 2), c(3, NaN))), "median(): detected NaN", fixed = TRUE)
  expect_error(h$h_medianc_(matrix(c(1, NA))), "median(): detected NaN", fixed = TRUE)
})

test_that("negative, NA and oversized counts give R errors", {
  h <- load_harness("h_numeric")
  for (n in list(-1L, NA_integer_)) {
    expect_error(h$h_repcol_(c(1, 2), n), "^n must be", class = "std::invalid_argument")
    expect_error(h$h_ones_(n, 1L), "^nrow must be", class = "std::invalid_argument")
    expect_error(h$h_ones_(1L, n), "^ncol must be", class = "std::invalid_argument")
  }
  expect_error(h$h_ones_(100000L, 100000L),
               "Mat::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD",
               fixed = TRUE)
})

test_that("lndet is the log absolute determinant", {
  h <- load_harness("h_numeric")
  expect_equal(h$h_lndet(diag(c(-2, 3))), log(6))
  A <- matrix(c(4, 2, 1, 2, 5, 3, 1, 3, 6), 3)
  B <- A[, c(2, 1, 3)]
  expect_equal(h$h_lndet(A), log(67))
  expect_equal(h$h_lndet(B), log(67))
  expect_identical(h$h_lndet(matrix(0, 0, 0)), 0)
  expect_error(h$h_lndet(matrix(1, 2, 3)), "log_det(): given matrix must be square sized",
               fixed = TRUE)
})

test_that("logdet is log(det(A)) when the determinant is a positive normal number", {
  h <- load_harness("h_numeric")
  # Both fixtures have log(det) and the sum of the logs of the pivots apart in
  # the last bit.
  A <- matrix(c(3, 0, -3, 3, 3, 2, 2, -1, 2), 3)  # det 51, exact in any order
  expect_identical(h$h_logdet(A), log(51))
  d <- c(1, 2.41, 0.02)
  expect_identical(h$h_logdet(diag(d)), log(d[1] * d[2] * d[3]))
  # Beyond the range of det(): the LU log-determinant.
  expect_equal(h$h_logdet(diag(1e4, 100)), 100 * log(1e4), tolerance = 1e-14)
  expect_equal(h$h_logdet(diag(c(1e-160, 1e-160))), 2 * log(1e-160), tolerance = 1e-14)
  expect_equal(h$h_logdet(diag(c(1e-200, 1e-200))), -400 * log(10), tolerance = 1e-14)
  expect_identical(h$h_logdet(matrix(1, 2, 2)), -Inf)
  # a row exchange gives the zero pivot a negative sign; log(0) is still -Inf
  expect_identical(h$h_logdet(matrix(c(0, 1, 0, 1, 0, 0, 0, 0, 0), 3)), -Inf)
  expect_identical(h$h_logdet(diag(c(-2, 3))), NaN)
  expect_identical(h$h_logdet(A[, c(2, 1, 3)]), NaN)
})
