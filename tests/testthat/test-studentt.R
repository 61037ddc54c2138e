# Student-t model: latent scales, full conditionals and both Gibbs samplers,
# checked against a transcription in base R that draws from R's own
# generator in the same order.

# ---- reference transcription ------------------------------------------------

r_sym <- function(A) (A + t(A)) / 2
r_vech <- function(S) unlist(lapply(seq_len(nrow(S)), function(i) S[i, seq_len(i)]))
r_xpnd <- function(v) {
  p <- round((sqrt(8 * length(v) + 1) - 1) / 2)
  S <- matrix(0, p, p)
  S[upper.tri(S, diag = TRUE)] <- v  # row-wise lower triangle = column-wise upper
  S[lower.tri(S)] <- t(S)[lower.tri(S)]
  S
}
r_blockdiag <- function(A, B) {
  a <- nrow(A); b <- nrow(B)
  M <- matrix(0, a + b, a + b)
  M[seq_len(a), seq_len(a)] <- A
  M[a + seq_len(b), a + seq_len(b)] <- B
  M
}
r_ldet <- function(A) log(det(A))

# Bartlett draw: row by row, the normals left of the diagonal, then the chi-square
r_rwish <- function(nu, S) {
  p <- ncol(S)
  Z <- matrix(0, p, p)
  for (i in seq_len(p)) {
    Z[i, seq_len(i - 1)] <- rnorm(i - 1)
    Z[i, i] <- sqrt(rgamma(1, shape = (nu - i + 1) / 2, scale = 2))
  }
  R <- chol(S)
  r_sym(t(R) %*% (Z %*% t(Z)) %*% R)
}
r_riwish <- function(nu, S) solve(r_rwish(nu, solve(S)))
r_rmvn1 <- function(mu, P) {
  R <- chol(P)
  as.vector(mu + backsolve(R, rnorm(length(mu))))
}
r_dmvn1 <- function(x, mu, P) {
  R <- chol(P)
  z <- R %*% (x - mu)
  sum(log(diag(R))) - length(x) / 2 * log(2 * pi) - sum(z^2) / 2
}
r_diwish <- function(X, nu, S) {
  p <- nrow(X)
  -(p * nu / 2) * log(2) - p * (p - 1) / 4 * log(pi) - sum(lgamma((nu - 0:(p - 1)) / 2)) +
    nu / 2 * r_ldet(S) + (nu + p + 1) / 2 * r_ldet(X) - sum(diag(S %*% X)) / 2
}
r_pdfavg <- function(l) {
  m <- max(l)
  list(value = m + log(mean(exp(l - m))), scaled = exp(l - m))
}
r_margnse <- function(D, L) {
  b <- ncol(D)
  X <- D - rowMeans(D)
  V <- X %*% t(X) / b
  for (i in seq_len(L)) {
    P <- X[, seq_len(b - i), drop = FALSE] %*% t(X[, (i + 1):b, drop = FALSE]) / b
    V <- V + (1 - i / (L + 1)) * (P + t(P))
  }
  d <- 1 / rowMeans(D)
  sqrt(drop(t(d) %*% (V / b) %*% d))
}
# sum of multivariate t log densities with scale matrix Sigma
r_dmvt <- function(Y, mu, Sigma, nu) {
  p <- ncol(Y)
  D <- sweep(Y, 2, mu)
  q <- rowSums((D %*% solve(Sigma)) * D)
  sum(lgamma((nu + p) / 2) - lgamma(nu / 2) - p / 2 * log(nu * pi) -
        r_ldet(Sigma) / 2 - (nu + p) / 2 * log1p(q / nu))
}

r_tausim <- function(e, Oinv, nu) {
  q <- rowSums((e %*% Oinv) * e)
  sqrt(rgamma(nrow(e), shape = (ncol(e) + nu) / 2, scale = 2) / (q + nu))
}
r_lambdasim <- function(xs, tau, Oxi, lamx0, kappa, lamfix = NULL) {
  c <- sum(tau^2)
  xw <- colSums(xs * tau) / c
  P1 <- r_sym(Oxi / kappa + c * Oxi)
  m1 <- solve(P1, (Oxi / kappa) %*% lamx0 + c * Oxi %*% xw)
  list(draw = r_rmvn1(m1, P1), pdf = if (!is.null(lamfix)) r_dmvn1(lamfix, m1, P1))
}
r_gamsim <- function(ws, xs, Owi, gamfix = NULL) {
  XtX <- crossprod(xs)
  K <- r_sym(kronecker(XtX, Owi))
  ghat <- as.vector(t(solve(XtX, crossprod(xs, ws))))
  list(draw = r_rmvn1(ghat, K), pdf = if (!is.null(gamfix)) r_dmvn1(gamfix, ghat, K))
}

# log density of u = log nu given the rows' quadratic forms q, up to a constant
r_nu_h <- function(u, q, p, prior) {
  if (u < log(prior[3]) || u > log(prior[4])) return(-Inf)
  nu <- exp(u)
  prior[1] * u - prior[2] * nu +
    length(q) * (lgamma((nu + p) / 2) - lgamma(nu / 2) - p / 2 * log(nu)) -
    (nu + p) / 2 * sum(log1p(q / nu))
}
r_slice_width <- function(n, p, nu0) {
  info <- (trigamma(nu0 / 2) - trigamma((nu0 + p) / 2)) / 4 -
    p * (nu0 + p + 4) / (2 * nu0 * (nu0 + p) * (nu0 + p + 2))
  min(max(2.5 / sqrt(n * nu0^2 * info), 0.01), 3)
}
# stepping out by at most m intervals of width w, then shrinkage
r_slice <- function(u0, h, w, m = 20) {
  level <- h(u0) + log(runif(1))
  L <- u0 - w * runif(1)
  R <- L + w
  J <- floor(m * runif(1))
  K <- m - 1 - J
  while (J > 0 && level < h(L)) {
    L <- L - w
    J <- J - 1
  }
  while (K > 0 && level < h(R)) {
    R <- R + w
    K <- K - 1
  }
  repeat {
    u1 <- L + runif(1) * (R - L)
    if (u1 == u0 || level < h(u1)) return(u1)
    if (u1 < u0) L <- u1 else R <- u1
  }
}

# Both samplers; w = NULL is the first-block model. consistent = TRUE draws the
# covariances from their exact full conditionals and takes the prior kernels at
# the inverse mean precisions. A prior of nu (c(shape, rate, lower, upper))
# draws nu first in each sweep, from nu = nustart, and returns the draws only.
r_ruvsim <- function(x, w, lamx0, kappa, nu, nburn, nsim, consistent = FALSE,
                     nu_prior = NULL) {
  two <- !is.null(w)
  sample_nu <- !is.null(nu_prior)
  if (sample_nu) {
    consistent <- TRUE
    u <- log(nu)
    width <- r_slice_width(nrow(x), ncol(x) + if (two) ncol(w) else 0, nu)
  }
  n <- nrow(x); p1 <- ncol(x); p2 <- if (two) ncol(w) else 0
  dfx <- if (consistent) n - p2 + 1 else n - p2
  dfw <- if (consistent) n + p1 else n
  kernel_ldet <- function(covmean, precmean) {
    if (consistent) -r_ldet(precmean) else r_ldet(covmean)
  }
  lambda <- colMeans(x)
  rx <- sweep(x, 2, lambda)
  Oxi <- solve(r_sym(crossprod(rx)))
  if (two) {
    gammat <- solve(crossprod(x), crossprod(x, w))
    rw <- w - x %*% gammat
    Owi <- solve(crossprod(rw) / n)
  }
  tau_e <- function(rx, rw) if (two) cbind(rx, rw) else rx
  tau_P <- function(Oxi, Owi) if (two) r_blockdiag(Oxi, Owi) else Oxi
  keep <- vector("list", nsim)
  for (s in seq_len(nburn + nsim)) {
    if (sample_nu) {
      e <- tau_e(rx, rw)
      q <- rowSums((e %*% tau_P(Oxi, Owi)) * e)
      u <- r_slice(u, function(v) r_nu_h(v, q, ncol(e), nu_prior), width)
      nu <- exp(u)
    }
    tau <- r_tausim(tau_e(rx, rw), tau_P(Oxi, Owi), nu)
    xs <- x * tau
    Sx <- r_sym(crossprod(xs - outer(tau, lambda)))
    if (consistent) Sx <- Sx + tcrossprod(lambda - lamx0) / kappa
    Ox <- r_riwish(dfx, Sx)
    Oxi <- solve(Ox)
    lambda <- r_lambdasim(xs, tau, Oxi, lamx0, kappa)$draw
    if (two) {
      ws <- w * tau
      Sw <- r_sym(crossprod(ws - xs %*% gammat))
      Ow <- r_riwish(dfw, Sw)
      Owi <- solve(Ow)
      gamvec <- r_gamsim(ws, xs, Owi)$draw
    }
    if (s > nburn) {
      k <- list(lambda = lambda, b = (nu - 2) * drop(Oxi %*% lambda) / nu,
                ox = r_vech(Ox), oxi = r_vech(Oxi), Sx = Sx, nu = nu)
      if (two) k <- c(k, list(gam = gamvec, owx = r_vech(Ow), owxi = r_vech(Owi), Sw = Sw))
      keep[[s - nburn]] <- k
    }
    rx <- sweep(x, 2, lambda)
    if (two) {
      gammat <- t(matrix(gamvec, p2, p1))
      rw <- w - x %*% gammat
    }
  }
  draws <- function(key) do.call(rbind, lapply(keep, `[[`, key))
  if (sample_nu && two) {
    return(list(modelname = "student-t", lambdam = draws("lambda"), gammam = draws("gam"),
                omxm = draws("ox"), omwxm = draws("owx"), omxinvm = draws("oxi"),
                omwxinvm = draws("owxi"), num = draws("nu"), width = width))
  }
  if (sample_nu) {
    return(list(modelname = "student-t", lambdam = draws("lambda"), omxm = draws("ox"),
                omxinvm = draws("oxi"), num = draws("nu"), width = width))
  }
  lamst <- colMeans(draws("lambda"))
  omxm <- r_xpnd(colMeans(draws("ox")))
  omxinvm <- r_xpnd(colMeans(draws("oxi")))
  pdfom <- sapply(keep, function(k) r_diwish(omxinvm, dfx, k$Sx))
  if (two) {
    omwxm <- r_xpnd(colMeans(draws("owx")))
    omwxinvm <- r_xpnd(colMeans(draws("owxi")))
    gamst <- colMeans(draws("gam"))
    pdfom <- pdfom + sapply(keep, function(k) r_diwish(omwxinvm, dfw, k$Sw))
  }
  pdflg <- numeric(nsim)
  for (j in seq_len(nsim)) {
    tau <- r_tausim(tau_e(rx, rw), tau_P(omxinvm, omwxinvm), nu)
    xs <- x * tau
    l <- r_lambdasim(xs, tau, omxinvm, lamx0, kappa, lamst)
    pdflg[j] <- l$pdf
    rx <- sweep(x, 2, l$draw)
    if (two) {
      g <- r_gamsim(w * tau, xs, omwxinvm, gamst)
      pdflg[j] <- pdflg[j] + g$pdf
      rw <- w - x %*% t(matrix(g$draw, p2, p1))
    }
  }
  om <- r_pdfavg(pdfom)
  lg <- r_pdfavg(pdflg)
  priorlam <- r_dmvn1(lamst, lamx0, omxinvm / kappa)
  prioromx <- -(p1 - p2 + 1) / 2 * kernel_ldet(omxm, omxinvm)
  margnse <- r_margnse(rbind(om$scaled, lg$scaled), 20)
  if (!two) {
    loglik <- r_dmvt(x, lamst, solve(omxinvm), nu)
    return(list(modelname = "student-t", lambdam = draws("lambda"), bm = draws("b"),
                omxm = draws("ox"), logmarg = loglik + priorlam + prioromx - (lg$value + om$value),
                loglik = loglik, priorlam = priorlam, prioromx = prioromx,
                pdfomx = om$value, pdfl = lg$value, margnse = margnse))
  }
  gammast <- matrix(gamst, p2, p1)
  Ox <- solve(omxinvm)
  Omega <- rbind(cbind(Ox, Ox %*% t(gammast)),
                 cbind(gammast %*% Ox, solve(omwxinvm) + gammast %*% Ox %*% t(gammast)))
  loglik <- r_dmvt(cbind(x, w), c(lamst, gammast %*% lamst), Omega, nu)
  prioromwx <- -(p1 + p2 + 1) / 2 * kernel_ldet(omwxm, omwxinvm)
  list(modelname = "student-t", lambdam = draws("lambda"), bm = draws("b"),
       gammam = draws("gam"), omxm = draws("ox"), omwxm = draws("owx"),
       omxinvm = draws("oxi"), omwxinvm = draws("owxi"),
       logmarg = loglik + priorlam + prioromx + prioromwx - (om$value + lg$value),
       loglik = loglik, priorlam = priorlam, prioromx = prioromx, prioromwx = prioromwx,
       pdfom = om$value, pdflg = lg$value, margnse = margnse,
       lamst = matrix(lamst), Omxinvst = omxinvm)
}

# Gaussian-looking two-block data with heavier tails from a t scale mixture
make_data <- function(n, p1, p2, nu = 6, seed = 1) {
  set.seed(seed)
  tau <- rgamma(n, nu / 2, nu / 2)
  x <- sweep(matrix(rnorm(n * p1), n) %*% chol(diag(p1) + 0.3), 2, seq_len(p1)) / sqrt(tau)
  G <- matrix(seq(-1, 1, length.out = p1 * p2), p2, p1)
  w <- x %*% t(G) + matrix(rnorm(n * p2), n) / sqrt(tau)
  list(x = x, w = w, lamx0 = matrix(colMeans(x) + 0.1))
}

seed_after <- function(expr) {
  force(expr)
  get(".Random.seed", envir = globalenv())
}

# ---- latent scales and full conditionals ------------------------------------

test_that("tausim draws n gammas with k + nu degrees of freedom, one per row", {
  h <- load_harness("h_studentt")
  e <- matrix(c(0.5, -1, 2, 0, 1.5, 0.3, -0.7, 0), 4)
  P <- matrix(c(2, 0.5, 0.5, 1), 2)
  Pw <- matrix(3)
  ew <- matrix(c(1, 0, -2, 0.4))
  cases <- list(
    list(got = function() h$h_tausim1(e, P, 5, 4L, 2L),
         ref = function() r_tausim(e, P, 5)),
    list(got = function() h$h_tausim2(e, ew, P, Pw, 3.5, 4L, 3L),
         ref = function() r_tausim(cbind(e, ew), r_blockdiag(P, Pw), 3.5)),
    # zero residuals: sqrt(c / nu); one column: sqrt(c / (e^2 + nu))
    list(got = function() h$h_tausim1(matrix(0, 3, 2), P, 4, 3L, 2L),
         ref = function() sqrt(rgamma(3, shape = 3, scale = 2) / 4)),
    list(got = function() h$h_tausim1(e[, 1, drop = FALSE], matrix(1), 7, 4L, 1L),
         ref = function() sqrt(rgamma(4, shape = 4, scale = 2) / (e[, 1]^2 + 7)))
  )
  for (cs in cases) {
    set.seed(11); got <- cs$got(); s1 <- .Random.seed
    set.seed(11); ref <- cs$ref(); s2 <- .Random.seed
    expect_equal(as.vector(got), ref, tolerance = 1e-12)
    expect_identical(s1, s2)
  }
  # degrees of freedom below zero: NaN and no draw
  set.seed(3); s0 <- .Random.seed
  expect_true(all(is.nan(h$h_tausim1(e, P, -5, 4L, 2L))))
  expect_identical(.Random.seed, s0)
  expect_error(h$h_tausim1(e, P, 5, 5L, 2L),
               "element-wise division: incompatible matrix dimensions: 5x1 and 4x1")
  expect_error(h$h_tausim1(e, P, 5, NA_integer_, 2L), "n must be a non-negative integer")
})

test_that("gamsim draws vec(gamma) from its conditional and evaluates it at a fixed point", {
  h <- load_harness("h_studentt")
  set.seed(5)
  xs <- matrix(rnorm(24), 12); ws <- matrix(rnorm(36), 12)
  Owi <- solve(crossprod(matrix(rnorm(60), 20, 3)) / 20)
  gamfix <- seq(-0.5, 0.5, length.out = 6)
  set.seed(9); g0 <- h$h_gamsim(ws, xs, Owi, 3L, 2L, gamfix, 0L); s0 <- .Random.seed
  set.seed(9); g1 <- h$h_gamsim(ws, xs, Owi, 3L, 2L, gamfix, 1L); s1 <- .Random.seed
  set.seed(9); ref <- r_gamsim(ws, xs, Owi, gamfix); s2 <- .Random.seed
  expect_identical(g0$gamma, g1$gamma)
  expect_identical(s0, s2)
  expect_identical(s1, s2)
  expect_equal(as.vector(g1$gamvec), ref$draw, tolerance = 1e-10)
  expect_equal(g1$gamma, matrix(ref$draw, 3, 2), tolerance = 1e-10)
  expect_equal(g1$pdf, ref$pdf, tolerance = 1e-10)
  expect_identical(g0$pdf, 0)
  # a larger layout is padded with zeros in column order
  set.seed(9); big <- h$h_gamsim(ws, xs, Owi, 4L, 2L, gamfix, 0L)$gamma
  expect_identical(as.vector(big), c(as.vector(g0$gamma), 0, 0))
  expect_error(h$h_gamsim(ws[, 1:2], xs, Owi, 3L, 2L, gamfix, 0L),
               "solve(): number of rows in given matrices must be the same", fixed = TRUE)
})

test_that("Omegaxsim and Omegawxsim draw around the weighted residual cross-product", {
  h <- load_harness("h_studentt")
  set.seed(2)
  x <- matrix(rnorm(30), 10); w <- matrix(rnorm(20), 10)
  tau <- sqrt(rgamma(10, 3, 3)); lam <- c(0.2, -0.1, 0.4); G <- matrix(0.3, 3, 2)
  xs <- x * tau; ws <- w * tau
  Sx <- r_sym(crossprod(sweep(x, 2, lam) * tau))
  Sw <- r_sym(crossprod((w - x %*% G) * tau))
  cases <- list(  # n, dfadd, dfsub, adjust -> degrees of freedom
    list(args = list(10L, 3L, 5L, 1L), df = 8),
    list(args = list(10L, 3L, 5L, 0L), df = 10),
    list(args = list(10L, NA_integer_, 5L, 0L), df = 10)
  )
  for (cs in cases) {
    set.seed(4)
    got <- do.call(h$h_Omegaxsim, c(list(xs, tau, lam), cs$args, list(c(9, 9))))
    s1 <- .Random.seed
    set.seed(4); ref <- r_riwish(cs$df, Sx)
    expect_equal(got$Omegax, ref, tolerance = 1e-10)
    expect_identical(s1, .Random.seed)
    expect_equal(as.vector(got$vechS), r_vech(Sx), tolerance = 1e-12)
  }
  set.seed(4); got <- h$h_Omegawxsim(ws, xs, G, 10L, numeric(0)); s1 <- .Random.seed
  set.seed(4); ref <- r_riwish(10, Sw)
  expect_equal(got$Omegawx, ref, tolerance = 1e-10)
  expect_identical(s1, .Random.seed)
  expect_equal(as.vector(got$vechS), r_vech(Sw), tolerance = 1e-12)
  expect_error(h$h_Omegaxsim(xs, tau[-1], lam, 10L, 0L, 0L, 0L, 0),
               "subtraction: incompatible matrix dimensions: 10x3 and 9x3")
})

test_that("lambdasim draws from the conjugate conditional and evaluates it at a fixed point", {
  h <- load_harness("h_studentt")
  set.seed(8)
  x <- matrix(rnorm(40, 1), 20); Oxi <- matrix(c(2, 0.4, 0.4, 1), 2)
  lamx0 <- c(0.5, -0.5); lamfix <- c(1, 0.8); kappa <- 0.25
  # unit scales: the Gaussian conditional with precision (n + 1/kappa) Oxi
  Pn <- (20 + 1 / kappa) * Oxi
  mn <- (lamx0 / kappa + 20 * colMeans(x)) / (20 + 1 / kappa)
  set.seed(1); got <- h$h_lambdasim(x, rep(1, 20), Oxi, lamx0, kappa, lamfix, 1L)
  set.seed(1); z <- rnorm(2)
  expect_equal(as.vector(got$lambda), mn + backsolve(chol(Pn), z), tolerance = 1e-10)
  expect_equal(got$pdf, r_dmvn1(lamfix, mn, Pn), tolerance = 1e-10)
  # weighted: same draw whatever ordinate is, pdf only when asked
  tau <- sqrt(rgamma(20, 2, 2)); xs <- x * tau
  set.seed(6); g0 <- h$h_lambdasim(xs, tau, Oxi, lamx0, kappa, lamfix, 0L)
  set.seed(6); g1 <- h$h_lambdasim(xs, tau, Oxi, lamx0, kappa, lamfix, 1L); s1 <- .Random.seed
  set.seed(6); ref <- r_lambdasim(xs, tau, Oxi, lamx0, kappa, lamfix)
  expect_identical(g0$lambda, g1$lambda)
  expect_identical(s1, .Random.seed)
  expect_equal(as.vector(g1$lambda), ref$draw, tolerance = 1e-10)
  expect_equal(g1$pdf, ref$pdf, tolerance = 1e-10)
  expect_identical(g0$pdf, 0)
})

# ---- samplers ---------------------------------------------------------------

test_that("all four samplers replay the base R transcription draw for draw", {
  cases <- list(
    list(n = 30, p1 = 2, p2 = 3, nu = 5, kappa = 1, nburn = 0L, nsim = 21L),
    list(n = 25, p1 = 1, p2 = 1, nu = 3.5, kappa = 0.2, nburn = 4L, nsim = 23L),
    list(n = 40, p1 = 3, p2 = 2, nu = 12, kappa = 5, nburn = 2L, nsim = 22L)
  )
  samplers <- list(
    list(two = ruvg:::ruvsimt, first = ruvg:::ruvsimxt, consistent = FALSE),
    list(two = ruvg:::ruvsimtc, first = ruvg:::ruvsimxtc, consistent = TRUE)
  )
  for (cs in cases) for (sm in samplers) {
    d <- make_data(cs$n, cs$p1, cs$p2, seed = cs$n)
    set.seed(42)
    got <- sm$two(d$x, d$w, d$lamx0, cs$kappa, cs$nu, 0, cs$nburn, cs$nsim)
    s1 <- .Random.seed
    set.seed(42)
    ref <- r_ruvsim(d$x, d$w, d$lamx0, cs$kappa, cs$nu, cs$nburn, cs$nsim, sm$consistent)
    expect_identical(s1, .Random.seed)
    expect_equal(got, ref, tolerance = 1e-8)

    set.seed(43)
    got <- sm$first(d$x, d$lamx0, cs$kappa, cs$nu, 0, cs$nburn, cs$nsim)
    s1 <- .Random.seed
    set.seed(43)
    ref <- r_ruvsim(d$x, NULL, d$lamx0, cs$kappa, cs$nu, cs$nburn, cs$nsim, sm$consistent)
    expect_identical(s1, .Random.seed)
    expect_equal(got, ref, tolerance = 1e-8)
  }
})

test_that("the returned means and b follow from the returned draws", {
  d <- make_data(35, 2, 2)
  set.seed(7)
  r <- ruvg:::ruvsimt(d$x, d$w, d$lamx0, 1, 6, 0, 3L, 30L)
  expect_equal(r$lamst, matrix(colMeans(r$lambdam)), tolerance = 1e-12)
  expect_equal(r$Omxinvst, r_xpnd(colMeans(r$omxinvm)), tolerance = 1e-12)
  b <- t(sapply(seq_len(30), function(j) 4 / 6 * r_xpnd(r$omxinvm[j, ]) %*% r$lambdam[j, ]))
  expect_equal(r$bm, b, tolerance = 1e-12)
  expect_named(r, c("modelname", "lambdam", "bm", "gammam", "omxm", "omwxm", "omxinvm",
                    "omwxinvm", "logmarg", "loglik", "priorlam", "prioromx", "prioromwx",
                    "pdfom", "pdflg", "margnse", "lamst", "Omxinvst"))
  expect_equal(r$logmarg, r$loglik + r$priorlam + r$prioromx + r$prioromwx - r$pdfom - r$pdflg)

  set.seed(7)
  rx <- ruvg:::ruvsimxt(d$x[, 1, drop = FALSE], d$lamx0[1, , drop = FALSE], 1, 6, 0, 3L, 30L)
  expect_equal(rx$bm, 4 / 6 * rx$lambdam / rx$omxm, tolerance = 1e-12)
  expect_named(rx, c("modelname", "lambdam", "bm", "omxm", "logmarg", "loglik", "priorlam",
                     "prioromx", "pdfomx", "pdfl", "margnse"))

  set.seed(7)
  expect_true(all(ruvg:::ruvsimt(d$x, d$w, d$lamx0, 1, 2, 0, 0L, 21L)$bm == 0))
  set.seed(7)
  expect_true(all(ruvg:::ruvsimxt(d$x, d$lamx0, 1, 2, 0, 0L, 21L)$bm == 0))
})

test_that("more stored sweeps than the 20 lags are needed", {
  d <- make_data(30, 2, 1)
  expect_error(ruvg:::ruvsimt(d$x, d$w, d$lamx0, 1, 5, 0, 2L, 20L),
               "Mat::submat(): indices out of bounds or incorrectly used", fixed = TRUE)
  expect_error(ruvg:::ruvsimxt(d$x, d$lamx0, 1, 5, 0, 2L, 20L),
               "Mat::submat(): indices out of bounds or incorrectly used", fixed = TRUE)
  expect_length(ruvg:::ruvsimt(d$x, d$w, d$lamx0, 1, 5, 0, 0L, 21L), 18)
  expect_length(ruvg:::ruvsimxt(d$x, d$lamx0, 1, 5, 0, 0L, 21L), 11)
  # the failing call has run every phase: its draws are consumed
  set.seed(1); try(ruvg:::ruvsimxt(d$x, d$lamx0, 1, 5, 0, 2L, 20L), silent = TRUE)
  s1 <- .Random.seed
  set.seed(1); try(r_ruvsim(d$x, NULL, d$lamx0, 1, 5, 2L, 20L), silent = TRUE)
  expect_identical(s1, .Random.seed)
})

test_that("a covariance whose determinant overflows still gets a finite prior kernel", {
  # 100 first-block variables with variances near 1e4: det(omxm) is near 1e400
  set.seed(3)
  n <- 300; p1 <- 100
  x <- matrix(rnorm(n * p1, sd = 100), n)
  w <- matrix(x %*% rep(0.01, p1) + rnorm(n), n)
  lamx0 <- matrix(colMeans(x))
  check <- function(r, omx, factor) {
    expect_true(is.infinite(det(omx)))
    expect_equal(r$prioromx, factor * determinant(omx)$modulus[[1]], tolerance = 1e-10)
  }
  r <- ruvg:::ruvsimt(x, w, lamx0, 1, 8, 0, 0L, 21L)
  check(r, r_xpnd(colMeans(r$omxm)), -(p1 - 1 + 1) / 2)
  expect_true(is.finite(r$logmarg))
  r <- ruvg:::ruvsimxt(x, lamx0, 1, 8, 0, 0L, 21L)
  check(r, r_xpnd(colMeans(r$omxm)), -(p1 + 1) / 2)
  expect_true(is.finite(r$logmarg))
})

test_that("with very large nu the first-block estimate is close to the Gaussian marginal likelihood", {
  # x_t ~ N(lambda, Omegax), lambda | Omegax ~ N(lamx0, kappa Omegax), p(Omegax)
  # proportional to |Omegax|^-(p+1)/2. Integrating lambda leaves
  # (2 pi)^(-np/2) (n kappa + 1)^(-p/2) |Omegax|^-(n+p+1)/2 exp(-tr(Omegax^-1 S)/2)
  # with S = Xc'Xc + n/(n kappa + 1) (xbar - lamx0)(xbar - lamx0)', and the
  # inverse-Wishart integral gives 2^(np/2) Gamma_p(n/2) |S|^(-n/2).
  closed_form <- function(x, lamx0, kappa) {
    n <- nrow(x); p <- ncol(x)
    d <- colMeans(x) - lamx0
    S <- crossprod(sweep(x, 2, colMeans(x))) + n / (n * kappa + 1) * tcrossprod(d)
    lgammap <- p * (p - 1) / 4 * log(pi) + sum(lgamma(n / 2 - (0:(p - 1)) / 2))
    -(n * p / 2) * log(pi) - p / 2 * log(n * kappa + 1) + lgammap - n / 2 * r_ldet(S)
  }
  set.seed(12)
  n <- 300
  x <- matrix(rnorm(n * 2), n) %*% matrix(c(1, 0.4, 0, 0.8), 2) + rep(c(1, -2), each = n)
  lamx0 <- colMeans(x) + c(0.05, -0.05)
  r <- ruvg:::ruvsimxt(x, matrix(lamx0), 0.5, 1e6, 0, 200L, 3000L)
  expect_lt(abs(r$logmarg - closed_form(x, lamx0, 0.5)), 0.05)
  expect_lt(r$margnse, 0.05)
})

test_that("bad counts, degrees of freedom and data are refused before any draw", {
  d <- make_data(30, 2, 1)
  x <- d$x; w <- d$w; l0 <- d$lamx0
  xna <- x; xna[3, 2] <- NA
  winf <- w; winf[1] <- Inf
  cases <- list(
    list(nsim = NA_integer_, msg = "nsim must be a non-negative integer, not NA"),
    list(nsim = -1L, msg = "nsim must be a non-negative integer, not -1"),
    list(nburn = NA_integer_, msg = "nburn must be a non-negative integer, not NA"),
    list(nburn = -3L, msg = "nburn must be a non-negative integer, not -3"),
    list(nu = 0, msg = "nu must be a positive finite number"),
    list(nu = -2, msg = "nu must be a positive finite number"),
    list(nu = NaN, msg = "nu must be a positive finite number"),
    list(nu = Inf, msg = "nu must be a positive finite number"),
    list(x = xna, msg = "x must not contain NA, NaN or Inf"),
    list(w = winf, msg = "w must not contain NA, NaN or Inf"),
    list(lamx0 = matrix(c(NaN, 0)), msg = "lamx0 must not contain NA, NaN or Inf")
  )
  samplers <- list(list(two = ruvg:::ruvsimt, first = ruvg:::ruvsimxt),
                   list(two = ruvg:::ruvsimtc, first = ruvg:::ruvsimxtc))
  for (cs in cases) for (sm in samplers) {
    a <- modifyList(list(x = x, w = w, lamx0 = l0, nu = 5, nburn = 2L, nsim = 25L), cs)
    set.seed(1); s0 <- .Random.seed
    expect_error(sm$two(a$x, a$w, a$lamx0, 1, a$nu, 0, a$nburn, a$nsim), a$msg, fixed = TRUE)
    if (is.null(cs$w)) {
      expect_error(sm$first(a$x, a$lamx0, 1, a$nu, 0, a$nburn, a$nsim), a$msg, fixed = TRUE)
    }
    expect_identical(.Random.seed, s0)
  }
  # the consistent samplers need lamx0 from the first sweep on: a lamx0 that is
  # not a column, or of the wrong length, is refused before any draw
  set.seed(1); s0 <- .Random.seed
  layout <- "Mat::init(): requested size is not compatible with column vector layout"
  expect_error(ruvsimtc(x, w, cbind(l0, l0), 1, 5, 0, 0L, 21L), layout, fixed = TRUE)
  expect_error(ruvsimxtc(x, cbind(l0, l0), 1, 5, 0, 0L, 21L), layout, fixed = TRUE)
  expect_error(ruvsimxtc(x, rbind(l0, 0), 1, 5, 0, 0L, 21L),
               "subtraction: incompatible matrix dimensions: 2x1 and 3x1", fixed = TRUE)
  expect_identical(.Random.seed, s0)
  # shapes that do not fit end in the matrix library's errors
  expect_error(ruvg:::ruvsimt(x[-1, ], w, l0, 1, 5, 0, 0L, 21L), "matrix multiplication")
  expect_error(ruvg:::ruvsimt(x, w, cbind(l0, l0), 1, 5, 0, 0L, 21L),
               "Mat::init(): requested size is not compatible with column vector layout",
               fixed = TRUE)
  expect_error(ruvg:::ruvsimxt(x, c(0, 0), 1, 5, 0, 0L, 21L), "Not a matrix.", fixed = TRUE)
  # no stored sweep: the posterior means have nothing to average
  expect_error(ruvg:::ruvsimxt(x, l0, 1, 5, 0, 3L, 0L),
               "Mat::init(): requested size is not compatible with column vector layout",
               fixed = TRUE)
})

# ---- progress reports on the process's standard output ----------------------

test_that("progress reports go to standard output and leave the results unchanged", {
  d <- make_data(30, 2, 2)
  lib <- dirname(find.package("ruvg"))
  io <- tempfile(c("in", "out"), fileext = ".rds")
  saveRDS(d, io[1])
  script <- tempfile(fileext = ".R")
  writeLines(c(
    sprintf(".libPaths(c(%s, .libPaths()))", deparse(lib)),
    sprintf("d <- readRDS(%s)", deparse(io[1])),
    "set.seed(5); t0 <- ruvg:::ruvsimt(d$x, d$w, d$lamx0, 1, 5, 0, 5L, 25L)",
    "set.seed(5); x0 <- ruvg:::ruvsimxt(d$x, d$lamx0, 1, 5, 0, 5L, 25L)",
    "set.seed(5); xn <- ruvg:::ruvsimxt(d$x, d$lamx0, 1, 5, NaN, 5L, 25L)",
    "cat('==\\n')",
    "set.seed(5); t5 <- ruvg:::ruvsimt(d$x, d$w, d$lamx0, 1, 5, 5, 5L, 25L)",
    "cat('==\\n')",
    "set.seed(5); x5 <- ruvg:::ruvsimxt(d$x, d$lamx0, 1, 5, 5, 5L, 25L)",
    sprintf("saveRDS(list(t0 = t0, x0 = x0, xn = xn, t5 = t5, x5 = x5), %s)", deparse(io[2]))
  ), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
                 stdout = TRUE, stderr = FALSE)
  res <- readRDS(io[2])
  set.seed(5); tt <- ruvg:::ruvsimt(d$x, d$w, d$lamx0, 1, 5, 0, 5L, 25L)
  expect_identical(res$t0, tt)
  expect_identical(res$t5, tt)
  expect_identical(res$x5, res$x0)
  expect_identical(res$xn, res$x0)

  sep <- which(out == "==")
  expect_length(sep, 2)
  expect_identical(sep[1], 1L)  # nprint = 0 or NaN printed nothing

  # numbers lines are checked against the draws, then replaced by "#"
  check_numbers <- function(lines, values) {
    got <- as.numeric(unlist(strsplit(trimws(lines), " +")))
    expect_equal(got, values, tolerance = 1e-3)
    "#"
  }
  expected_report <- function(lines, r, two) {
    pos <- 1
    take <- function(k) { v <- lines[pos:(pos + k - 1)]; pos <<- pos + k; v }
    norm <- character(0)
    for (s in seq(5, 30, by = 5)) {
      norm <- c(norm, take(2))
      lam <- take(1)
      norm <- c(norm, if (s > 5) check_numbers(lam, r$lambdam[s - 5, ]) else "#", take(2))
      om <- take(3)
      norm <- c(norm, if (s > 5) check_numbers(om, r$omxm[s - 5, ]) else "#", take(2))
      if (two) {
        gam <- take(1)
        norm <- c(norm, if (s > 5) check_numbers(gam, r$gammam[s - 5, ]) else "#", take(2))
      }
    }
    c(norm, take(length(lines) - pos + 1))
  }
  block <- function(s, two) c(
    paste0("this is g", s), "this is lambda", "#", "", "this is Omegax", "#", "",
    if (two) c("this is gam", "#", ""), "****************")
  reduced <- unlist(lapply(seq(5, 25, by = 5), function(j)
    c(paste0("this is g in the reduced run ", j), "****************")))

  tlines <- out[(sep[1] + 1):(sep[2] - 1)]
  xlines <- out[(sep[2] + 1):length(out)]
  expect_identical(expected_report(tlines, res$t5, TRUE),
                   c(unlist(lapply(seq(5, 30, by = 5), block, two = TRUE)), reduced))
  expect_identical(expected_report(xlines, res$x5, FALSE),
                   c(unlist(lapply(seq(5, 30, by = 5), block, two = FALSE)), reduced))
})

# ---- nu drawn in the sweep ----------------------------------------------------

test_that("the samplers with nu drawn replay the base R transcription draw for draw", {
  cases <- list(
    list(n = 30, p1 = 2, p2 = 3, kappa = 1, prior = c(2, 0.1, 1, Inf), nu0 = 10,
         nburn = 0L, nsim = 25L),
    list(n = 25, p1 = 1, p2 = 1, kappa = 0.2, prior = c(2, 0.1, 0, Inf), nu0 = 4,
         nburn = 3L, nsim = 20L),
    # a narrow prior whose bounds the slice meets
    list(n = 60, p1 = 2, p2 = 1, kappa = 5, prior = c(3, 0.5, 4, 6), nu0 = 5,
         nburn = 2L, nsim = 30L)
  )
  for (cs in cases) {
    d <- make_data(cs$n, cs$p1, cs$p2, seed = cs$n)
    set.seed(7)
    got <- ruvsimtnu(d$x, d$w, d$lamx0, cs$kappa, cs$prior, cs$nu0, 0, cs$nburn, cs$nsim)
    s1 <- .Random.seed
    set.seed(7)
    ref <- r_ruvsim(d$x, d$w, d$lamx0, cs$kappa, cs$nu0, cs$nburn, cs$nsim, nu_prior = cs$prior)
    expect_identical(s1, .Random.seed)
    expect_equal(got, ref, tolerance = 1e-8)
    expect_true(all(got$num >= cs$prior[3] & got$num <= cs$prior[4]))

    set.seed(8)
    got <- ruvsimxtnu(d$x, d$lamx0, cs$kappa, cs$prior, cs$nu0, 0, cs$nburn, cs$nsim)
    s1 <- .Random.seed
    set.seed(8)
    ref <- r_ruvsim(d$x, NULL, d$lamx0, cs$kappa, cs$nu0, cs$nburn, cs$nsim, nu_prior = cs$prior)
    expect_identical(s1, .Random.seed)
    expect_equal(got, ref, tolerance = 1e-8)
  }
})

test_that("the conditional density of nu is normalised and is the transcription's", {
  d <- make_data(40, 2, 1, seed = 3)
  cases <- list(c(2, 0.1, 1, Inf), c(2, 0.1, 0, Inf), c(2, 0.1, 3, 6), c(5, 2, 1, 1.5))
  for (prior in cases) {
    set.seed(1)
    nu0 <- min(max(5, prior[3]), prior[4])
    draws <- ruvsimtnu(d$x, d$w, d$lamx0, 1, prior, nu0, 0, 10L, 3L)
    for (g in 1:3) {
      logdens <- function(nu) {
        dnucond(d$x, d$w, draws$lambdam[g, , drop = FALSE], draws$omxinvm[g, , drop = FALSE],
                draws$gammam[g, , drop = FALSE], draws$omwxinvm[g, , drop = FALSE], prior,
                draws$num[g, 1], nu)[1, ]
      }
      total <- stats::integrate(function(v) exp(logdens(v)), prior[3], prior[4],
                                rel.tol = 1e-10)$value
      expect_equal(total, 1, tolerance = 1e-8)
      # against the transcription's unnormalised density at three points
      lam <- draws$lambdam[g, ]
      gam <- matrix(draws$gammam[g, ], 1)
      q <- (d$x - rep(lam, each = 40)) %*% r_xpnd(draws$omxinvm[g, ]) *
        (d$x - rep(lam, each = 40))
      ew <- d$w - d$x %*% t(gam)
      q <- rowSums(q) + rowSums((ew %*% r_xpnd(draws$omwxinvm[g, ])) * ew)
      at <- c(prior[3] + 0.3 * (min(prior[4], 50) - prior[3]), nu0, draws$num[g, 1])
      ref <- vapply(log(at), r_nu_h, numeric(1), q = q, p = 3, prior = prior) - log(at)
      expect_equal(diff(logdens(at)), diff(ref), tolerance = 1e-9)
    }
  }
})

test_that("the samplers with nu drawn refuse bad input before any draw", {
  d <- make_data(30, 2, 1)
  set.seed(1)
  seed <- .Random.seed
  good <- c(2, 0.1, 1, Inf)
  cases <- list(
    list(prior = c(2, 0.1, 1), nu0 = 5, "nuprior must hold the shape, rate, lower and upper"),
    list(prior = c(0, 0.1, 1, Inf), nu0 = 5, "shape and rate of the prior of nu must be positive"),
    list(prior = c(2, NA, 1, Inf), nu0 = 5, "shape and rate of the prior of nu must be positive"),
    list(prior = c(2, 0.1, 5, 5), nu0 = 5, "finite lower >= 0 and upper > lower"),
    list(prior = c(2, 0.1, -1, Inf), nu0 = 5, "finite lower >= 0 and upper > lower"),
    list(prior = good, nu0 = 0.5, "nustart must be a positive finite number within the bounds"),
    list(prior = good, nu0 = Inf, "nustart must be a positive finite number within the bounds")
  )
  for (cs in cases) {
    expect_error(ruvsimtnu(d$x, d$w, d$lamx0, 1, cs$prior, cs$nu0, 0, 0L, 5L), cs[[3]])
    expect_error(ruvsimxtnu(d$x, d$lamx0, 1, cs$prior, cs$nu0, 0, 0L, 5L), cs[[3]])
  }
  expect_error(ruvsimtnu(d$x, d$w, d$lamx0, 1, good, 5, 0, NA_integer_, 5L),
               "nburn must be a non-negative integer, not NA")
  expect_error(ruvsimtnu(d$x, d$w[, 0, drop = FALSE], d$lamx0, 1, good, 5, 0, 0L, 5L),
               "w must have at least one column")
  bad <- d$x
  bad[3, 1] <- NaN
  expect_error(ruvsimxtnu(bad, d$lamx0, 1, good, 5, 0, 0L, 5L), "x must not contain NA")
  expect_identical(.Random.seed, seed)
  m <- matrix(0, 2, 2)
  expect_error(dnucond(d$x, d$w, matrix(0, 2, 3), matrix(0, 2, 3), m, matrix(0, 2, 1), good,
                       c(5, 5), 5),
               "the draws do not match the data")
  expect_error(dnucond(d$x, d$w, m, matrix(0, 2, 3), m, matrix(0, 2, 1), good, 5, 5),
               "the draws do not match the data")
  expect_error(dnucond(d$x, d$w, m, matrix(1, 2, 3), m, matrix(1, 2, 1), good, c(5, 5), 0),
               "nueval must hold positive finite numbers")
})

test_that("a prior of nu whose conditional leaves double precision is refused, not normalised", {
  d <- make_data(20, 2, 1, seed = 4)
  set.seed(1)
  draws <- ruvsimtnu(d$x, d$w, d$lamx0, 1, c(2, 0.1, 1, Inf), 5, 0, 2L, 3L)
  dens <- function(f, prior, ...) {
    f(d$x, d$w, draws$lambdam, draws$omxinvm, draws$gammam, draws$omwxinvm, prior,
      draws$num[, 1], c(1.5, 5, 20), ...)
  }
  # the panel count of the quadrature went beyond the range of int for the
  # first two; the third's integral underflowed and its log densities were Inf
  extreme <- list(c(1e300, 0.05, 1, Inf), c(1e300, 1e-300, 1, Inf), c(1e-300, 1e300, 0, Inf),
                  c(1e-300, 1e300, 1, Inf))
  for (prior in extreme) {
    expect_error(suppressWarnings(dens(dnucond, prior)),
                 "cannot be normalised in double precision under the prior of nu", fixed = TRUE)
    expect_error(suppressWarnings(dens(dnucond_mt, prior, 2)),
                 "cannot be normalised in double precision under the prior of nu", fixed = TRUE)
  }
  # narrow and wide priors that double precision resolves keep their values
  for (prior in list(c(2, 0.1, 1, Inf), c(1e4, 1e3, 1, Inf), c(1e-3, 1e-3, 0.5, 1e6))) {
    v <- dens(dnucond, prior)
    expect_true(all(is.finite(v)))
    expect_equal(dens(dnucond_mt, prior, 2), v, tolerance = 1e-12)
  }
})
