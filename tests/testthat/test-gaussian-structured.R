# The coefficient draw of ruvsimg and the ordinate postb work with the factors
# of the two precisions whose Kronecker product is the precision of the
# coefficients. The dense computations, which factor the product itself, are
# kept in the harness as the reference.

maxrel <- function(a, b) max(abs(a - b)) / max(abs(b))

# Value (or error), console messages and generator state after f().
outcome <- function(f) {
  val <- NULL
  msg <- capture.output(type = "message",
                        val <- tryCatch(f(), error = function(e) conditionMessage(e)))
  list(val = val, msg = msg, seed = .Random.seed)
}

rand_spd <- function(p, n = p + 3) solve(crossprod(matrix(rnorm(n * p), n, p)) / n)

sizes <- list(c(1, 1), c(1, 7), c(6, 1), c(3, 10), c(6, 25), c(10, 100))

test_that("the coefficient draw from the two factors is the dense draw, same normals", {
  h <- load_harness("h_gaussian_dense")
  for (d in c(sizes, list(c(3, 4, 1e5)))) {
    p1 <- d[1]; p2 <- d[2]
    set.seed(p1 * 100 + p2)
    Ow <- rand_spd(p2)                       # from solve(): symmetric only to rounding
    x <- matrix(rnorm(40 * p1), 40, p1) + 1
    if (length(d) == 3) x <- x %*% diag(d[3]^(seq_len(p1) - 2))   # units far apart
    XtX <- crossprod(x)
    Bhat <- matrix(rnorm(p1 * p2), p1, p2)
    expect_true(h$h_coeffactored(Ow, XtX, Bhat))
    set.seed(1)
    a <- h$h_coefdraw(Ow, XtX, Bhat)
    after <- .Random.seed
    set.seed(1)
    b <- h$h_coefdense(Ow, XtX, Bhat)
    expect_identical(dim(a), c(as.integer(p2), as.integer(p1)))
    expect_lt(maxrel(a, b), 1e-10)
    expect_identical(after, .Random.seed)
  }
})

test_that("where the factors cannot stand for the dense factorisation, the dense one decides", {
  h <- load_harness("h_gaussian_dense")
  Bhat <- matrix(1:4, 2, 2)
  # x'x of collinear columns whose factor keeps a last pivot of rounding size
  collinear <- crossprod(cbind(1:8, c(2, 0, 1, 3, 0, 1, 1, 2), 1:8))
  nearly_one <- matrix(c(1, 1 - 1e-9, 1 - 1e-9, 1), 2)
  cases <- list(
    indefinite_xtx = list(diag(2), diag(c(1, -1))),
    indefinite_omega = list(diag(c(1, -1)), diag(2)),
    singular_xtx = list(matrix(c(2, 1, 1, 2), 2), collinear),
    nan_omega = list(matrix(c(1, NaN, NaN, 1), 2), diag(2)),
    infinite_omega = list(diag(c(Inf, 1)), diag(2)),
    # 1/cond of the factor of the product about 1e-17: the dense solve warns
    near_singular = list(diag(c(1, 1e-14)), diag(c(1, 1e-20))),
    # each factor well inside its range, the product's factorisation fails
    near_singular_product = list(nearly_one, nearly_one),
    # well inside the factors' range: no fallback, and no warning either way
    ill_conditioned = list(diag(c(1, 1e-4)), diag(c(1, 1e-6)))
  )
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    set.seed(3)
    B <- matrix(seq_len(nrow(cs[[2]]) * 2), nrow(cs[[2]]), 2)
    a <- outcome(function() h$h_coefdraw(cs[[1]], cs[[2]], B))
    set.seed(3)
    b <- outcome(function() h$h_coefdense(cs[[1]], cs[[2]], B))
    expect_identical(h$h_coeffactored(cs[[1]], cs[[2]], B), nm == "ill_conditioned", label = nm)
    expect_identical(a$msg, b$msg, label = nm)
    expect_identical(a$seed, b$seed, label = nm)
    if (is.character(b$val)) {
      expect_identical(a$val, b$val, label = nm)
    } else {
      expect_lt(maxrel(a$val, b$val), 1e-10)
    }
  }
  expect_identical(outcome(function() h$h_coefdraw(diag(2), diag(c(1, -1)), Bhat))$val,
                   "chol(): decomposition failed")
})

test_that("ruvsimg agrees with the sampler that factors the Kronecker product", {
  h <- load_harness("h_gaussian_dense")
  for (d in sizes) {
    p1 <- d[1]; p2 <- d[2]; n <- 150
    set.seed(p1 + 10 * p2)
    x <- matrix(rnorm(n * p1), n, p1) + rep(seq_len(p1), each = n)
    w <- x %*% matrix(rnorm(p1 * p2), p1, p2) + matrix(rnorm(n * p2), n, p2)
    lamx0 <- matrix(0.5, p1, 1)
    set.seed(21)
    r <- .Call(entry("ruvsimg"), x, w, lamx0, 2, 2L)
    after <- .Random.seed
    set.seed(21)
    ref <- h$h_ruvsimg_dense(x, w, lamx0, 2, 2L)
    expect_identical(after, .Random.seed)
    expect_identical(names(r), names(ref))
    expect_identical(lapply(r, dim), lapply(ref, dim))
    # the covariance draws and lambda do not involve the coefficient draw; the
    # second block's precision comes from the draw's factors (p2 >= 20), where
    # the dense sampler inverts the draw
    for (el in c("lambdam", "omxm", "omwxm", "omxinvm", "bm", "lamst", "Omxinvst")) {
      expect_identical(r[[el]], ref[[el]], label = paste(el, p1, p2))
    }
    for (el in c("omwxinvm", "gammam", "omm", "loglik")) {
      expect_lt(maxrel(r[[el]], ref[[el]]), 1e-10)
    }
  }
})

test_that("on bad data ruvsimg warns, fails and draws as the dense sampler does", {
  h <- load_harness("h_gaussian_dense")
  set.seed(4)
  n <- 30
  x <- matrix(rnorm(2 * n), n, 2) + 1
  w <- x %*% matrix(1:4, 2) + matrix(rnorm(2 * n), n, 2)
  lamx0 <- matrix(0.5, 2, 1)
  cases <- list(
    nan_x = list(replace(x, 3, NaN), w, lamx0, 2),
    infinite_w = list(x, replace(w, 3, Inf), lamx0, 2),
    nan_kappa = list(x, w, lamx0, NaN),
    zero_residuals = list(x, 0 * w, lamx0, 2),
    too_few_rows = list(x[1:3, ], w[1:3, ], lamx0, 2),
    near_collinear = list(cbind(x, x[, 1] * 1e-9 + x[, 2]), w, matrix(0.5, 3, 1), 2)
  )
  for (nm in names(cases)) {
    args <- c(cases[[nm]], 2L)
    set.seed(8)
    a <- outcome(function() do.call(function(...) .Call(entry("ruvsimg"), ...), args))
    set.seed(8)
    b <- outcome(function() do.call(h$h_ruvsimg_dense, args))
    expect_identical(a$msg, b$msg, label = nm)
    expect_identical(a$seed, b$seed, label = nm)
    if (is.character(b$val)) expect_identical(a$val, b$val, label = nm)
    else expect_lt(maxrel(a$val$gammam, b$val$gammam), 1e-10)
  }
})

test_that("postb from the two factors is the dense ordinate", {
  h <- load_harness("h_gaussian_dense")
  for (d in list(c(1, 1), c(1, 6), c(5, 1), c(3, 4), c(8, 20))) {
    k <- d[1]; m <- d[2]
    set.seed(k * 10 + m)
    X <- matrix(rnorm(30 * k), 30, k)
    Sinv <- rand_spd(m)
    Bp <- matrix(rnorm(m * k), m, k)
    Bp0 <- Bp + matrix(rnorm(m * k, sd = 0.3), m, k)
    for (S in list(Sinv, (Sinv + t(Sinv)) / 2)) {
      expect_lt(maxrel(.Call(entry("postb"), Bp, Bp0, X, S), h$h_postb_dense(Bp, Bp0, X, S)),
                1e-10)
    }
  }
})

test_that("postb input outside the factors' reach gives the dense results and messages", {
  h <- load_harness("h_gaussian_dense")
  set.seed(9)
  X <- matrix(rnorm(24), 8, 3)
  Bp <- matrix(rnorm(12), 4, 3)
  Bp0 <- matrix(rnorm(12), 4, 3)
  S <- rand_spd(4)
  corner <- S; corner[4, 1] <- corner[4, 1] + 0.5     # asymmetric where the check looks
  inner <- S; inner[3, 2] <- inner[3, 2] + 0.5        # asymmetric out of its sight
  collinear <- cbind(1:8, c(2, 0, 1, 3, 0, 1, 1, 2), 1:8)   # X'X exactly singular
  nearly_one <- matrix(c(1, 1 - 1e-9, 1 - 1e-9, 1), 2)
  cases <- list(
    list(Bp, Bp0, X, corner), list(Bp, Bp0, X, inner),
    list(Bp, Bp0, X, -S), list(Bp, Bp0, collinear, S),
    # each factor well inside its range, the product's factorisation fails
    list(Bp[1:2, 1:2], Bp0[1:2, 1:2], rbind(c(1, 1), c(0, 3e-5)), nearly_one),
    list(Bp, Bp0, X, replace(S, 6, Inf)), list(Bp, Bp0, X, replace(S, 1, NaN)),
    list(Bp, Bp0[, 1:2], X, S), list(Bp[, 1:2], Bp0[, 1:2], X, S),
    list(Bp, Bp0, X, S[, 1:3]),
    list(matrix(0, 0, 3), matrix(0, 0, 3), X, matrix(0, 0, 0))
  )
  for (i in seq_along(cases)) {
    cs <- cases[[i]]
    a <- outcome(function() do.call(function(...) .Call(entry("postb"), ...), cs))
    b <- outcome(function() do.call(h$h_postb_dense, cs))
    expect_identical(a[1:2], b[1:2], label = paste("case", i))
  }
  expect_error(.Call(entry("postb"), Bp, Bp0, X, -S), "chol(): decomposition failed", fixed = TRUE)
})
