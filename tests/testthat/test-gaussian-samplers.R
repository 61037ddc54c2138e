# The conjugate samplers of the Gaussian model: draws replayed with R's own
# generator, identities between the stored draws, posterior moments, bad input.

sim_data <- function(n = 30, p1 = 2, p2 = 2, seed = 1) {
  set.seed(seed)
  x <- matrix(rnorm(n * p1), n, p1) + rep(seq_len(p1), each = n)
  G <- matrix(seq_len(p1 * p2) / 2, p1, p2)
  w <- x %*% G + matrix(rnorm(n * p2), n, p2)
  list(x = x, w = w, lamx0 = matrix(0.5, p1, 1), kappa = 2)
}

tri <- function(p) (p * (p + 1L)) %/% 2L
vech_r <- function(S) S[upper.tri(S, diag = TRUE)]   # S symmetric
xpnd_r <- function(v) .Call(entry("xpnd"), v)

# Inverse-Wishart draw with the generator calls of the Bartlett decomposition:
# row by row the normals below the diagonal, then a chi-square on the diagonal.
replay_riwish <- function(nu, S) {
  p <- ncol(S)
  Z <- matrix(0, p, p)
  for (i in seq_len(p)) {
    Z[i, seq_len(i - 1)] <- rnorm(i - 1)
    Z[i, i] <- sqrt(rchisq(1, nu - (i - 1)))
  }
  R <- chol(solve(S))
  W <- t(R) %*% tcrossprod(Z) %*% R
  solve((W + t(W)) / 2)
}
replay_rmvn0 <- function(P) backsolve(chol((P + t(P)) / 2), rnorm(nrow(P)))

first_block <- function(x, lamx0, kappa, n) {
  xbar <- colMeans(x)
  w0 <- 1 / (n * kappa + 1)
  d <- xbar - lamx0
  list(lamn = drop(w0 * lamx0 + (1 - w0) * xbar),
       Sx = crossprod(sweep(x, 2, xbar)) + w0 * n * tcrossprod(d))
}

test_that("ruvsimg draws in the stated order from R's generator", {
  d <- sim_data()
  n <- nrow(d$w); p1 <- ncol(d$x); p2 <- ncol(d$w)
  set.seed(42)
  r <- .Call(entry("ruvsimg"), d$x, d$w, d$lamx0, d$kappa, 2L)

  fb <- first_block(d$x, d$lamx0, d$kappa, n)
  XtX <- crossprod(d$x)
  Bhat <- solve(XtX, crossprod(d$x, d$w))
  Sw <- crossprod(d$w - d$x %*% Bhat)
  set.seed(42)
  for (j in 1:2) {
    Ox <- replay_riwish(n - p2, fb$Sx)
    lambda <- replay_rmvn0((1 / d$kappa + n) * solve(Ox)) + fb$lamn
    Owx <- replay_riwish(n, Sw)
    gamma <- t(matrix(replay_rmvn0(kronecker(solve(Owx), XtX)) + c(Bhat), p1, p2))
    expect_equal(r$omxm[j, ], vech_r(Ox), tolerance = 1e-9)
    expect_equal(r$lambdam[j, ], lambda, tolerance = 1e-9)
    expect_equal(r$omwxm[j, ], vech_r(Owx), tolerance = 1e-9)
    expect_equal(r$gammam[j, ], c(gamma), tolerance = 1e-9)
  }
  # the call left the generator where the replay left it
  expect_identical(.Random.seed, {set.seed(42); .Call(entry("ruvsimg"), d$x, d$w, d$lamx0,
                                                      d$kappa, 2L); .Random.seed})
})

test_that("ruvsimxg draws with n degrees of freedom and discards one normal vector", {
  d <- sim_data()
  n <- nrow(d$x); p <- ncol(d$x)
  set.seed(43)
  r <- .Call(entry("ruvsimxg"), d$x, d$lamx0, d$kappa, 2L)

  fb <- first_block(d$x, d$lamx0, d$kappa, n)
  set.seed(43)
  for (j in 1:2) {
    Ox <- replay_riwish(n, fb$Sx)
    lambda <- replay_rmvn0((1 / d$kappa + n) * solve(Ox)) + fb$lamn
    rnorm(p)
    expect_equal(r$ox[j, ], vech_r(Ox), tolerance = 1e-9)
    expect_equal(r$oxinv[j, ], vech_r(solve(Ox)), tolerance = 1e-9)
    expect_equal(r$lambda[j, ], lambda, tolerance = 1e-9)
  }
})

test_that("the sampler lists have their keys, shapes and row identities", {
  for (dims in list(c(1L, 1L), c(2L, 3L))) {
    p1 <- dims[1]; p2 <- dims[2]; q <- p1 + p2
    d <- sim_data(n = 25, p1 = p1, p2 = p2, seed = 3)
    set.seed(7)
    r <- .Call(entry("ruvsimg"), d$x, d$w, d$lamx0, d$kappa, 3L)
    expect_named(r, c("modelname", "lambdam", "bm", "gammam", "omxm", "omwxm", "omxinvm",
                      "omwxinvm", "omm", "lamst", "Omxinvst", "loglik"))
    expect_identical(r$modelname, "gaussian")
    shapes <- lapply(r[2:11], dim)
    expect_identical(shapes, list(
      lambdam = c(3L, p1), bm = c(3L, p1), gammam = c(3L, p1 * p2),
      omxm = c(3L, tri(p1)), omwxm = c(3L, tri(p2)),
      omxinvm = c(3L, tri(p1)), omwxinvm = c(3L, tri(p2)),
      omm = c(3L, tri(q)), lamst = c(p1, 1L), Omxinvst = c(p1, p1)))
    expect_length(r$loglik, 1)

    for (j in 1:3) {
      Ox <- xpnd_r(r$omxm[j, ])
      gamma <- matrix(r$gammam[j, ], p2, p1)
      O <- xpnd_r(r$omm[j, ])
      expect_equal(r$bm[j, ], drop(xpnd_r(r$omxinvm[j, ]) %*% r$lambdam[j, ]),
                   tolerance = 1e-12)
      expect_equal(xpnd_r(r$omxinvm[j, ]), solve(Ox), tolerance = 1e-9)
      expect_identical(O[1:p1, 1:p1, drop = FALSE], Ox)
      expect_equal(O[p1 + 1:p2, 1:p1, drop = FALSE], gamma %*% Ox, tolerance = 1e-12)
      expect_equal(O[p1 + 1:p2, p1 + 1:p2, drop = FALSE],
                   xpnd_r(r$omwxm[j, ]) + gamma %*% Ox %*% t(gamma), tolerance = 1e-12)
    }

    # posterior means of the stored draws and the log-likelihood there
    expect_equal(r$lamst, matrix(colMeans(r$lambdam)), tolerance = 1e-14)
    expect_equal(r$Omxinvst, xpnd_r(colMeans(r$omxinvm)), tolerance = 1e-14)
    gammast <- matrix(colMeans(r$gammam), p2, p1)
    ll <- .Call(entry("loglik"), d$x, matrix(1, 25, 1), t(r$lamst), r$Omxinvst) +
      .Call(entry("loglik"), d$w, d$x, t(gammast), xpnd_r(colMeans(r$omwxinvm)))
    expect_equal(r$loglik, ll, tolerance = 1e-12)

    set.seed(7)
    rx <- .Call(entry("ruvsimxg"), d$x, d$lamx0, d$kappa, 3L)
    expect_named(rx, c("modelname", "lambda", "ox", "oxinv", "bm"))
    expect_identical(rx$modelname, "gaussian")
    expect_identical(lapply(rx[-1], dim), list(
      lambda = c(3L, p1), ox = c(3L, tri(p1)),
      oxinv = c(3L, tri(p1)), bm = c(3L, p1)))
    for (j in 1:3) {
      expect_equal(rx$bm[j, ], drop(xpnd_r(rx$oxinv[j, ]) %*% rx$lambda[j, ]),
                   tolerance = 1e-12)
    }
  }
})

test_that("a seed fixes the draws; one draw gives its own mean", {
  d <- sim_data()
  run <- function(seed, nsim) {
    set.seed(seed)
    list(.Call(entry("ruvsimg"), d$x, d$w, d$lamx0, d$kappa, nsim),
         .Call(entry("ruvsimxg"), d$x, d$lamx0, d$kappa, nsim))
  }
  expect_identical(run(5, 4L), run(5, 4L))
  expect_false(identical(run(5, 4L)[[1]]$lambdam, run(6, 4L)[[1]]$lambdam))
  one <- run(5, 1L)[[1]]
  expect_identical(one$lamst, t(one$lambdam))
})

test_that("ruvsimg moments agree with the conjugate posterior", {
  d <- sim_data(n = 40, seed = 2)
  n <- 40; p1 <- 2; p2 <- 2; N <- 20000
  set.seed(2024)
  r <- .Call(entry("ruvsimg"), d$x, d$w, d$lamx0, d$kappa, as.integer(N))

  fb <- first_block(d$x, d$lamx0, d$kappa, n)
  XtX <- crossprod(d$x)
  Bhat <- solve(XtX, crossprod(d$x, d$w))
  Sw <- crossprod(d$w - d$x %*% Bhat)
  EOx <- fb$Sx / (n - p2 - p1 - 1)
  EOwx <- Sw / (n - p2 - 1)
  EOxinv <- (n - p2) * solve(fb$Sx)
  dl <- sweep(r$lambdam, 2, fb$lamn)
  dg <- sweep(r$gammam, 2, c(t(Bhat)))
  checks <- list(
    lambda = list(r$lambdam, fb$lamn),
    b = list(r$bm, drop(EOxinv %*% fb$lamn)),
    gamma = list(r$gammam, c(t(Bhat))),
    Omegax = list(r$omxm, vech_r(EOx)),
    Omegaxinv = list(r$omxinvm, vech_r(EOxinv)),
    Omegawx = list(r$omwxm, vech_r(EOwx)),
    Omegawxinv = list(r$omwxinvm, vech_r(n * solve(Sw))),
    var_lambda = list(dl^2, diag(EOx) / (n + 1 / d$kappa)),
    var_gamma = list(dg^2, diag(kronecker(solve(XtX), EOwx)))
  )
  for (nm in names(checks)) {
    draws <- checks[[nm]][[1]]
    z <- (colMeans(draws) - checks[[nm]][[2]]) / (apply(draws, 2, sd) / sqrt(N))
    expect_true(all(abs(z) < 4), label = paste(nm, paste(round(z, 2), collapse = " ")))
  }
})

test_that("ruvsimxg moments agree with the conjugate posterior", {
  d <- sim_data(n = 25, p1 = 3, seed = 4)
  n <- 25; p <- 3; N <- 20000
  set.seed(2025)
  r <- .Call(entry("ruvsimxg"), d$x, d$lamx0, d$kappa, as.integer(N))

  fb <- first_block(d$x, d$lamx0, d$kappa, n)
  EOx <- fb$Sx / (n - p - 1)
  EOxinv <- n * solve(fb$Sx)
  checks <- list(
    lambda = list(r$lambda, fb$lamn),
    b = list(r$bm, drop(EOxinv %*% fb$lamn)),
    Omegax = list(r$ox, vech_r(EOx)),
    Omegaxinv = list(r$oxinv, vech_r(EOxinv)),
    var_lambda = list(sweep(r$lambda, 2, fb$lamn)^2, diag(EOx) / (n + 1 / d$kappa))
  )
  for (nm in names(checks)) {
    draws <- checks[[nm]][[1]]
    z <- (colMeans(draws) - checks[[nm]][[2]]) / (apply(draws, 2, sd) / sqrt(N))
    expect_true(all(abs(z) < 4), label = paste(nm, paste(round(z, 2), collapse = " ")))
  }
})

test_that("the samplers report bad input", {
  d <- sim_data()
  g <- function(x = d$x, w = d$w, lamx0 = d$lamx0, nsim = 2L) {
    .Call(entry("ruvsimg"), x, w, lamx0, d$kappa, nsim)
  }
  gx <- function(x = d$x, lamx0 = d$lamx0, nsim = 2L) {
    .Call(entry("ruvsimxg"), x, lamx0, d$kappa, nsim)
  }
  singular <- "matrix multiplication: problem with matrix inverse; suggest to use solve() instead"
  cases <- list(
    list(quote(g(x = d$x[-1, ])),
         "matrix multiplication: incompatible matrix dimensions: 1x30 and 29x2"),
    list(quote(g(lamx0 = c(0.5, 0.5))), "Not a matrix."),
    list(quote(g(lamx0 = matrix(0.5, 1, 2))),
         "addition: incompatible matrix dimensions: 1x2 and 2x1"),
    list(quote(g(x = cbind(d$x, d$x[, 1]), lamx0 = matrix(0, 3, 1))), singular),
    # one observation of two variables: x'x = [1 2; 2 4]
    list(quote(g(x = matrix(c(1, 2), 1), w = matrix(c(3, 4), 1))), singular),
    # zero residuals: Sw = 0
    list(quote(g(w = 0 * d$w)), "inv(): matrix is singular"),
    list(quote(g(nsim = 0L)),
         "Mat::init(): requested size is not compatible with column vector layout"),
    list(quote(g(nsim = NA_integer_)), "nsim must be a non-negative integer, not NA"),
    list(quote(g(nsim = -3L)), "nsim must be a non-negative integer, not -3"),
    list(quote(gx(lamx0 = c(0.5, 0.5))), "Not a matrix."),
    list(quote(gx(lamx0 = matrix(0.5, 3, 1))),
         "addition: incompatible matrix dimensions: 3x1 and 2x1"),
    # every row at the prior mean: Sx = 0
    list(quote(gx(x = matrix(c(1, 2), 3, 2, byrow = TRUE), lamx0 = matrix(c(1, 2)))),
         "inv(): matrix is singular"),
    list(quote(gx(nsim = NA_integer_)), "nsim must be a non-negative integer, not NA"),
    list(quote(gx(nsim = -1L)), "nsim must be a non-negative integer, not -1")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE)

  empty <- gx(nsim = 0L)
  expect_identical(lapply(empty[-1], dim),
                   list(lambda = c(0L, 2L), ox = c(0L, 3L), oxinv = c(0L, 3L), bm = c(0L, 2L)))
})
