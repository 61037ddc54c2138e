registered <- c(
  BpLS = 2, SigmainvLS = 3, postb = 4, postSigma = 5, loglik = 4, logmargc = 3,
  hessianp = 3, negHinv = 3, makelamprior = 5, xmarg0 = 4, xmarg = 4, xmarg1 = 4,
  wmarg = 4, makeOmega = 5, loglikt = 10, loglikxt = 6, ruvsimg = 5, ruvsimxg = 4,
  gaussreg_ = 9, ruvsimt = 8, ruvsimxt = 7, vech_ = 1, xpnd = 1, riwish = 2,
  diwish = 3, rmvn0 = 1, dmvn0 = 2, dmvn1 = 3, dmvn2 = 3, multigamma = 2,
  makecormata = 2
)
# entry points added later come after the first 31
added <- c(ruvsimtc = 8, ruvsimxtc = 7, ruvsimtnu = 9, ruvsimxtnu = 8, dnucond = 9,
           loglikrows = 6, logliktrows = 7, likregrows = 4, logpredg = 5,
           ruvsimt_progress = 9, ruvsimxt_progress = 8, ruvsimtc_progress = 9,
           ruvsimxtc_progress = 8, ruvsimtnu_progress = 10, ruvsimxtnu_progress = 9,
           gaussreg_progress = 10, ruvsimtc_mt = 10, ruvsimxtc_mt = 9, ruvsimtnu_mt = 11,
           ruvsimxtnu_mt = 10, dnucond_mt = 10, logliktrows_mt = 8)

test_that("the 31 entry points are registered in order with their argument counts", {
  calls <- getDLLRegisteredRoutines("ruvg")$.Call
  all <- c(registered, added)
  expect_identical(names(calls), paste0("_ruvg_", names(all)))
  expect_identical(vapply(calls, function(r) r$numParameters, integer(1)),
                   setNames(as.integer(all), paste0("_ruvg_", names(all))))
  expect_length(getDLLRegisteredRoutines("ruvg")$.C, 0)
})

test_that("only registered symbols are found", {
  expect_true(is.loaded("_ruvg_xpnd", PACKAGE = "ruvg"))
  expect_false(is.loaded("R_init_ruvg", PACKAGE = "ruvg"))
})

test_that("a call with the wrong number of arguments is refused", {
  expect_error(.Call(entry("xpnd"), 1, 2), "Incorrect number of arguments \\(2\\), expecting 1")
  expect_error(.Call(entry("riwish"), 3), "Incorrect number of arguments \\(1\\), expecting 2")
})

ep <- function(name, ...) .Call(entry(name), ...)

test_that("conversion failures carry Rcpp's messages and condition classes", {
  cases <- list(
    list(quote(ep("vech_", c(1, 2, 3, 4))), "Not a matrix.", "Rcpp::not_a_matrix"),
    list(quote(ep("diwish", diag(2), c(1, 2), diag(2))),
         "Expecting a single value: [extent=2].", "Rcpp::not_compatible"),
    list(quote(ep("multigamma", NULL, 1)),
         "Expecting a single value: [extent=0].", "Rcpp::not_compatible"),
    list(quote(ep("riwish", "a", diag(2))),
         "Not compatible with requested type: [type=character; target=double].",
         "Rcpp::not_compatible"),
    list(quote(ep("xpnd", list(1, 2, 3))),
         "Not compatible with requested type: [type=list; target=double].",
         "Rcpp::not_compatible"),
    list(quote(ep("vech_", matrix("a", 2, 2))),
         "Not compatible with requested type: [type=character; target=double].",
         "Rcpp::not_compatible"),
    list(quote(ep("logmargc", matrix(1), matrix(1), "a")),
         "Not compatible with requested type: [type=character; target=integer].",
         "Rcpp::not_compatible")
  )
  for (case in cases) {
    err <- tryCatch(eval(case[[1]]), error = identity)
    label <- deparse(case[[1]])
    expect_identical(conditionMessage(err), case[[2]], label = label)
    expect_identical(class(err), c(case[[3]], "C++Error", "error", "condition"), label = label)
    expect_named(err, c("message", "call", "cppstack"))
    expect_null(err$cppstack)
  }
})

test_that("errors of the matrix library keep their standard exception class", {
  cases <- list(
    list(quote(ep("rmvn0", -diag(2))), "chol(): decomposition failed", "std::runtime_error"),
    list(quote(ep("dmvn1", c(1, 2, 3), c(1, 2), diag(3))),
         "subtraction: incompatible matrix dimensions: 3x1 and 2x1", "std::logic_error"),
    list(quote(ep("vech_", matrix(0, 0, 2))), "Mat::operator(): index out of bounds",
         "std::out_of_range")
  )
  for (case in cases) {
    err <- tryCatch(eval(case[[1]]), error = identity)
    label <- deparse(case[[1]])
    expect_identical(conditionMessage(err), case[[2]], label = label)
    expect_identical(class(err), c(case[[3]], "C++Error", "error", "condition"), label = label)
  }
})

test_that("read-only and by-reference matrices are converted before the other arguments", {
  # Every argument is invalid; only the first matrix viewed in place may report.
  expect_error(ep("ruvsimg", diag(2), matrix("a", 2, 2), 1, c(1, 2), NULL),
               "Not compatible with requested type: [type=character; target=double].",
               fixed = TRUE)
  expect_error(ep("makeOmega", diag(2), c(1, 2), "a", NULL, c(1, 2)), "Not a matrix.",
               fixed = TRUE)
})

test_that("integer, logical and raw matrices are read as doubles", {
  ref <- ep("vech_", matrix(c(1, 2, 3, 4), 2))
  for (X in list(matrix(1:4, 2), matrix(as.raw(1:4), 2))) {
    expect_identical(ep("vech_", X), ref)
  }
  expect_identical(ep("vech_", matrix(c(TRUE, FALSE, TRUE, TRUE), 2)), matrix(c(1, 0, 1), 3, 1))
  expect_identical(ep("multigamma", TRUE, 1L), 0)
})

test_that("a matrix passed as a column vector is read column by column", {
  expect_identical(ep("xpnd", matrix(1:6, 2, 3)), ep("xpnd", as.numeric(1:6)))
  P <- diag(6) + 0.5
  x <- matrix(c(0.3, -1, 2, 0.1, 0.7, -0.4), 2, 3)
  expect_identical(ep("dmvn0", x, P), ep("dmvn0", c(x), P))
})

test_that("results come back as matrices, column vectors as n x 1 matrices", {
  expect_identical(dim(ep("vech_", diag(3))), c(6L, 1L))
  expect_identical(dim(ep("rmvn0", diag(3))), c(3L, 1L))
  expect_identical(dim(ep("xpnd", 1:6)), c(3L, 3L))
  expect_identical(dim(ep("riwish", 5, diag(2))), c(2L, 2L))
  d <- ep("multigamma", 3, 2)
  expect_true(is.double(d) && length(d) == 1 && is.null(attributes(d)))
})

test_that("draws are fixed by the seed and advance it", {
  S <- matrix(c(2, 0.5, 0.5, 1), 2)
  for (draw in list(function() ep("rmvn0", S), function() ep("riwish", 6, S))) {
    set.seed(11)
    first <- draw()
    second <- draw()
    set.seed(11)
    expect_identical(draw(), first)
    expect_false(identical(second, first))
  }
})

test_that("the generator state is saved when a call fails after drawing", {
  # inv() of diag(1, -1) succeeds; the Cholesky factor that rwish takes after
  # its three draws does not.
  set.seed(5)
  expect_error(ep("riwish", 5, diag(c(1, -1))), "chol(): decomposition failed", fixed = TRUE)
  after <- .Random.seed
  set.seed(5)
  rgamma(1, shape = 2.5, scale = 2)
  rnorm(1)
  rgamma(1, shape = 2, scale = 2)
  expect_identical(after, .Random.seed)
})
