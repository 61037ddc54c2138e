# The regression Gibbs sampler and its marginal likelihood.

gaussreg <- function(...) .Call(entry("gaussreg_"), ...)

log_dmvnorm <- function(x, mu, S) {
  R <- chol(S)
  z <- backsolve(R, x - mu, transpose = TRUE)
  -sum(log(diag(R))) - length(x) / 2 * log(2 * pi) - sum(z^2) / 2
}

log_dig <- function(x, shape, scale) {
  shape * log(scale) - lgamma(shape) - (shape + 1) * log(x) - scale / x
}

sampler_fixture <- function(n = 30) {
  set.seed(2024)
  X <- cbind(1, rnorm(n))
  y <- drop(X %*% c(1, 0.5)) + rnorm(n, sd = 0.8)
  list(y = y, X = X, b0 = c(0.5, 0), B0 = matrix(c(2, 0.3, 0.3, 1), 2),
       s2mean = 1, s2sd = 0.5)
}

run_sampler <- function(f, nprint, nburn, nsim) {
  gaussreg(f$y, f$X, f$b0, f$B0, f$s2mean, f$s2sd, nprint, nburn, nsim)
}

# The chain and its marginal likelihood written out in R on R's generator.
replay_sampler <- function(f, nburn, nsim) {
  X <- f$X
  y <- f$y
  n <- nrow(X)
  k <- ncol(X)
  XtX <- crossprod(X)
  XtY <- drop(crossprod(X, y))
  B0inv <- solve(f$B0)
  B0invb0 <- drop(B0inv %*% f$b0)
  alpha <- f$s2mean^2 / f$s2sd^2 + 2
  nu0 <- 2 * alpha
  delta0 <- 2 * (alpha - 1) * f$s2mean
  conditional <- function(s2) {
    P <- B0inv + XtX / s2
    V <- solve((P + t(P)) / 2)
    list(V = V, bhat = drop(V %*% (B0invb0 + XtY / s2)))
  }
  draw_beta <- function(s2) {
    cb <- conditional(s2)
    drop(cb$bhat + t(chol(cb$V)) %*% rnorm(k))
  }
  betam <- matrix(0, k, nsim)
  s2m <- matrix(0, 1, nsim)
  delta1s <- numeric(nsim)
  s2 <- f$s2mean
  for (g in seq_len(nburn + nsim)) {
    beta <- draw_beta(s2)
    delta1 <- sum((y - X %*% beta)^2) + delta0
    s2 <- 0.5 * delta1 / rgamma(1, (n + nu0) / 2)
    if (g > nburn) {
      betam[, g - nburn] <- beta
      s2m[g - nburn] <- s2
      delta1s[g - nburn] <- delta1
    }
  }
  betastar <- rowMeans(betam)
  s2star <- mean(s2m)
  l <- log_dig(s2star, (n + nu0) / 2, delta1s / 2)
  x <- exp(l - max(l))
  cb <- conditional(s2star)
  draw_beta(s2star)
  xc <- x - mean(x)
  lags <- vapply(1:20, function(i) sum(xc[-(1:i)] * xc[1:(nsim - i)]) / nsim, 0)
  v <- (sum(xc^2) / nsim + sum(2 * (1 - (1:20) / 21) * lags)) / nsim
  list(betam = betam, s2m = s2m,
       loglik = sum(dnorm(y, drop(X %*% betastar), sqrt(s2star), log = TRUE)),
       priorbeta = log_dmvnorm(betastar, f$b0, f$B0),
       priors2 = log_dig(s2star, nu0 / 2, delta0 / 2),
       postbeta = log_dmvnorm(betastar, cb$bhat, cb$V),
       posts2 = max(l) + log(mean(x)),
       nse = sqrt(v) / mean(x))
}

test_that("gaussreg_ replays on R's generator: k normals then one gamma per iteration", {
  f <- sampler_fixture()
  for (nburn in c(0L, 4L)) {
    set.seed(11)
    r <- run_sampler(f, 0, nburn, 25L)
    after <- .Random.seed
    set.seed(11)
    ref <- replay_sampler(f, nburn, 25L)
    # the discarded draw of the beta ordinate is the last use of the generator
    expect_identical(.Random.seed, after)
    expect_named(r, c("betam", "s2m", "loglik", "priorbeta", "priors2", "postbeta",
                      "posts2", "logmarg", "nse"))
    expect_equal(dim(r$betam), c(2L, 25L))
    expect_equal(dim(r$s2m), c(1L, 25L))
    expect_equal(r[names(ref)], ref, tolerance = 1e-10)
  }
})

test_that("a prior precision that is not exactly symmetric enters symmetrised", {
  f <- sampler_fixture()
  f$B0[1, 2] <- f$B0[1, 2] * (1 + 1e-13)
  set.seed(13)
  r <- run_sampler(f, 0, 2L, 25L)
  set.seed(13)
  keys <- c("betam", "s2m", "postbeta")
  expect_equal(r[keys], replay_sampler(f, 2L, 25L)[keys], tolerance = 1e-10)
})

test_that("every row's residual enters the s2 draws, across the blocks of rows", {
  # the residual sum of squares comes from the triangular factor of [X y],
  # accumulated 2048 rows at a time: a part block, one full block, and
  # several blocks with a part block at the end
  for (n in c(512L, 1100L, 2048L, 4500L)) {
    set.seed(n)
    X <- cbind(1, matrix(rnorm(5 * n), n, 5))
    f <- list(y = drop(X %*% (1:6 / 4)) + rnorm(n), X = X, b0 = rep(0.1, 6),
              B0 = diag(2, 6) + 0.1, s2mean = 1, s2sd = 0.5)
    set.seed(12)
    r <- run_sampler(f, 0, 2L, 25L)
    set.seed(12)
    expect_equal(r[c("betam", "s2m", "loglik", "posts2")],
                 replay_sampler(f, 2L, 25L)[c("betam", "s2m", "loglik", "posts2")],
                 tolerance = 1e-10)
  }
})

test_that("the residual sum of squares of every sweep is the sum over the rows", {
  # s2 = (delta0 + |y - X beta|^2) / 2 / G: the sampler's own beta draws, the
  # sum over the rows in R, and the gamma variates G of the sweeps replayed
  # (k normals, then one gamma). They agree within a few times the rounding
  # bound of the sum over the rows itself, eps (|y| + |X| |beta|) |y - X beta|,
  # where the expanded form y'y - 2 beta'X'y + beta'X'X beta misses by 100
  # times that and more.
  alpha <- 1 / 0.5^2 + 2
  nu0 <- 2 * alpha
  delta0 <- 2 * (alpha - 1)
  set.seed(31)
  n <- 400
  x <- rnorm(n)
  z <- rnorm(n)
  designs <- list(
    "ill-conditioned" = list(X = cbind(1, x, x + 1e-7 * z), beta = c(1, 2, 3), mean = 0),
    "rank-deficient" = list(X = cbind(1, x, 2 * x - 1, z), beta = c(1, 2, 0, 3), mean = 0),
    "large mean" = list(X = cbind(1, x), beta = c(0, 1), mean = 1e6),
    "fewer rows than coefficients" = list(X = cbind(1, x, z, x * z, x^2)[1:3, ],
                                          beta = 1:5, mean = 0))
  for (name in names(designs)) {
    d <- designs[[name]]
    X <- d$X
    k <- ncol(X)
    y <- d$mean + drop(X %*% d$beta) + rnorm(nrow(X))
    f <- list(y = y, X = X, b0 = rep(0, k), B0 = diag(1e4, k), s2mean = 1, s2sd = 0.5)
    set.seed(3)
    r <- run_sampler(f, 0, 0L, 25L)
    set.seed(3)
    G <- vapply(1:25, function(g) {
      rnorm(k)
      rgamma(1, (nrow(X) + nu0) / 2)
    }, 0)
    direct <- colSums((y - X %*% r$betam)^2)
    bound <- .Machine$double.eps * sqrt(direct) *
      (sqrt(sum(y^2)) + norm(X, "F") * sqrt(colSums(r$betam^2)))
    expect_lt(max(abs(2 * G * r$s2m - delta0 - direct) / bound), 4, label = name)
  }
})

test_that("logmarg is its parts added in a fixed grouping, to the last bit", {
  # over several seeds, since another grouping often rounds the same way
  f <- sampler_fixture()
  for (seed in 1:12) {
    set.seed(seed)
    r <- run_sampler(f, 0, 0L, 25L)
    expect_identical(r$logmarg,
                     ((r$priorbeta + r$priors2) + r$loglik) - (r$posts2 + r$postbeta))
  }
})

test_that("gaussreg_ is fixed by the seed and burn-in shifts the stream", {
  f <- sampler_fixture()
  set.seed(5)
  a <- run_sampler(f, 0, 0L, 30L)
  set.seed(5)
  expect_identical(run_sampler(f, 0, 0L, 30L), a)
  expect_false(identical(run_sampler(f, 0, 0L, 30L)$betam, a$betam))
  # burn-in iterations consume the generator like retained ones
  set.seed(5)
  b <- run_sampler(f, 0, 5L, 25L)
  expect_identical(b$betam, a$betam[, 6:30])
  expect_identical(b$s2m, a$s2m[, 6:30, drop = FALSE])
})

test_that("the marginal likelihood agrees with the exact one within its standard error", {
  f <- sampler_fixture(n = 25)
  set.seed(77)
  r <- run_sampler(f, 0, 200L, 5000L)

  # beta integrates out given s2: y | s2 ~ N(X b0, s2 I + X B0 X')
  alpha <- f$s2mean^2 / f$s2sd^2 + 2
  nu0 <- 2 * alpha
  delta0 <- 2 * (alpha - 1) * f$s2mean
  mu <- drop(f$X %*% f$b0)
  XBX <- f$X %*% f$B0 %*% t(f$X)
  logint <- function(s2) {
    log_dmvnorm(f$y, mu, s2 * diag(length(f$y)) + XBX) + log_dig(s2, nu0 / 2, delta0 / 2)
  }
  top <- optimize(logint, c(1e-3, 10), maximum = TRUE)$objective
  integrand <- function(s) vapply(s, function(si) exp(logint(si) - top), 0)
  exact <- top + log(integrate(integrand, 0, Inf, rel.tol = 1e-10)$value)

  expect_gt(r$nse, 0)
  expect_lt(r$nse, 0.02)
  expect_lt(abs(r$logmarg - exact), 4 * r$nse)
})

arma_row <- function(v) {
  # Armadillo's print of a row in fixed layout: precision 4, cell width 9,
  # or 10 once an element reaches 10 in absolute value
  stopifnot(all(abs(v) > 1e-4 & abs(v) < 100))
  width <- if (any(abs(v) >= 10)) 10 else 9
  paste(sprintf("%*.4f", width, v), collapse = "")
}

expected_block <- function(g, beta, s2) {
  c(paste0("this is g", g), "this is beta", arma_row(beta), "", "this is s2",
    sprintf("%g", s2), strrep("*", 16))
}

test_that("progress blocks go to the process's standard output", {
  f <- sampler_fixture()
  cases <- list(list(nprint = 1, nburn = 0L, nsim = 21L),
                list(nprint = 0, nburn = 3L, nsim = 21L),
                list(nprint = 2.5, nburn = 3L, nsim = 23L),
                list(nprint = 1, nburn = 2L, nsim = 21L))
  input <- tempfile(fileext = ".rds")
  output <- tempfile(fileext = ".rds")
  script <- tempfile(fileext = ".R")
  on.exit(unlink(c(input, output, script)))
  saveRDS(list(f = f, cases = cases), input)
  writeLines(c(
    sprintf(".libPaths(c(%s, .libPaths()))", deparse(dirname(find.package("ruvg")))),
    sprintf("a <- readRDS(%s)", deparse(input)),
    "gaussreg <- get('_ruvg_gaussreg_', envir = asNamespace('ruvg'))",
    "res <- lapply(seq_along(a$cases), function(j) {",
    "  cs <- a$cases[[j]]",
    "  cat('case', j, '\\n')",
    "  set.seed(j)",
    "  console <- capture.output(r <- .Call(gaussreg,",
    "    a$f$y, a$f$X, a$f$b0, a$f$B0, a$f$s2mean, a$f$s2sd, cs$nprint, cs$nburn, cs$nsim))",
    "  list(r = r, console = console)",
    "})",
    sprintf("saveRDS(res, %s)", deparse(output))
  ), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
                 stdout = TRUE, stderr = FALSE)
  res <- readRDS(output)
  starts <- c(match(paste("case", seq_along(cases), ""), out), length(out) + 1)
  for (j in seq_along(cases)) {
    cs <- cases[[j]]
    r <- res[[j]]$r
    # nothing goes through R's console
    expect_identical(res[[j]]$console, character(0))
    lines <- out[seq.int(starts[j] + 1, length.out = starts[j + 1] - starts[j] - 1)]
    total <- cs$nburn + cs$nsim
    printed <- if (cs$nprint == 0) integer(0) else
      which((1:total / cs$nprint) %% 1 == 0)
    expect_identical(length(lines), 7L * length(printed))
    expect_identical(lines[seq(1, by = 7, length.out = length(printed))],
                     sprintf("this is g%d", printed))
    for (b in seq_along(printed)) {
      i <- printed[b] - cs$nburn
      if (i >= 1) {
        expect_identical(lines[7 * (b - 1) + 1:7],
                         expected_block(printed[b], r$betam[, i], r$s2m[i]))
      }
    }
  }
  expect_identical(which((1:26 / 2.5) %% 1 == 0), c(5L, 10L, 15L, 20L, 25L))
})

test_that("three coefficients on columns far from zero draw without the matrix library's warnings", {
  # the general inverse of a 3 x 3 precision with a condition number near
  # 1e10 is not exactly symmetric, and a Cholesky factor of that inverse
  # warns; the sweep factors the precision itself
  set.seed(4)
  n <- 50
  X <- cbind(1, rnorm(n, 80, 0.05), rnorm(n, -30, 0.1))
  f <- list(y = drop(X %*% c(1, 0.5, -0.2)) + rnorm(n), X = X, b0 = rep(0, 3),
            B0 = diag(1e4, 3), s2mean = 1, s2sd = 1)
  console <- capture.output(r <- run_sampler(f, 0, 0L, 25L), type = "message")
  expect_identical(console, character(0))
  expect_true(all(is.finite(r$betam)))
})

test_that("gaussreg_ rejects bad input with a clear error", {
  f <- sampler_fixture()
  base <- list(y = f$y, X = f$X, b0 = f$b0, B0 = f$B0, s2mean = 1, s2sd = 0.5,
               nprint = 0, nburn = 2L, nsim = 25L)
  cases <- list(
    list(list(nsim = NA_integer_), "nsim must be a non-negative integer, not NA"),
    list(list(nsim = -1L), "nsim must be a non-negative integer, not -1"),
    list(list(nburn = NA_integer_), "nburn must be a non-negative integer, not NA"),
    list(list(nburn = -3L), "nburn must be a non-negative integer, not -3"),
    list(list(nsim = 0L), "Mat::init(): requested size is not compatible with column vector layout"),
    list(list(nsim = 1L), "Mat::submat(): indices out of bounds or incorrectly used"),
    list(list(nsim = 20L), "Mat::submat(): indices out of bounds or incorrectly used"),
    list(list(B0 = matrix(1, 2, 2)), "inv(): matrix is singular"),
    list(list(B0 = matrix(1, 2, 3)), "inv(): given matrix must be square sized"),
    list(list(y = f$y[-1]), "matrix multiplication: incompatible matrix dimensions: 2x30 and 29x1"),
    list(list(b0 = c(0, 0, 0)), "matrix multiplication: incompatible matrix dimensions: 2x2 and 3x1"),
    list(list(b0 = c(0, 0, 0), B0 = diag(3)), "addition: incompatible matrix dimensions: 3x3 and 2x2"),
    list(list(X = f$X[, 1]), "Not a matrix."),
    # conditional precisions of the first sweep that cannot be factored: not
    # positive definite, and singular (diag(1, -1) + diag(0, 1) at s2 = 1)
    list(list(X = f$X * 1e-6, B0 = diag(c(1, -1))), "chol(): decomposition failed"),
    list(list(X = cbind(0, c(1, rep(0, 29))), B0 = diag(c(1, -1))), "inv(): matrix is singular")
  )
  for (cs in cases) {
    expect_error(do.call(gaussreg, utils::modifyList(base, cs[[1]])), cs[[2]], fixed = TRUE)
  }
  expect_identical(nrow(f$X), 30L)
  # both fail before the sweep's first draw
  for (cs in utils::tail(cases, 2)) {
    set.seed(8)
    before <- .Random.seed
    try(do.call(gaussreg, utils::modifyList(base, cs[[1]])), silent = TRUE)
    expect_identical(.Random.seed, before)
  }
})
