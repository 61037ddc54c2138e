# The threaded Student-t samplers and row densities (rows in fixed blocks of
# 2048, one stream per block), and the samplers with a progress callback.

# t5 rows in three blocks, the last one short
threads_data <- function(n = 4500, seed = 1) {
  set.seed(seed)
  tau <- stats::rgamma(n, 2.5, 2.5)
  x <- cbind(stats::rnorm(n), stats::rnorm(n, 1)) / sqrt(tau)
  w <- x %*% c(0.5, -0.3) + stats::rnorm(n) / sqrt(tau)
  list(x = x, w = w, lamx0 = matrix(colMeans(x) + 0.05), prior = c(2, 0.1, 1, Inf))
}

# The calls of every threaded entry point on d with `threads` threads.
threaded_calls <- function(d, draws) {
  list(
    two = function(th) ruvsimtc_mt(d$x, d$w, d$lamx0, 0.5, 5, 0, 3L, 21L, th),
    first = function(th) ruvsimxtc_mt(d$x, d$lamx0, 0.5, 5, 0, 3L, 21L, th),
    two_nu = function(th) ruvsimtnu_mt(d$x, d$w, d$lamx0, 0.5, d$prior, 5, 0, 3L, 12L, th),
    first_nu = function(th) ruvsimxtnu_mt(d$x, d$lamx0, 0.5, d$prior, 5, 0, 3L, 12L, th),
    dnucond = function(th) dnucond_mt(d$x, d$w, draws$lambdam, draws$omxinvm, draws$gammam,
                                      draws$omwxinvm, d$prior, draws$num[, 1], c(3, 5, 9), th),
    loglik = function(th) logliktrows_mt(d$x, d$w, draws$lambdam, draws$gammam, draws$omxm,
                                         draws$omwxm, draws$num[, 1], th)
  )
}

test_that("the threaded results are the same for 1, 2 and 7 threads and for a rerun", {
  d <- threads_data()
  set.seed(9)
  draws <- ruvsimtnu(d$x, d$w, d$lamx0, 0.5, d$prior, 5, 0, 2L, 4L)
  calls <- threaded_calls(d, draws)
  for (name in names(calls)) {
    runs <- lapply(c(1, 2, 7, 2), function(th) {
      set.seed(42)
      list(value = calls[[name]](th), seed = .Random.seed)
    })
    for (r in runs[-1]) expect_identical(r, runs[[1]], label = name)
  }
  # the streams are seeded from R's generator: another seed, other draws
  set.seed(42)
  first <- calls$two(2)$lambdam
  set.seed(43)
  expect_false(identical(calls$two(2)$lambdam, first))
})

test_that("the threaded row densities are those of the samplers on one thread", {
  d <- threads_data()
  set.seed(9)
  draws <- ruvsimtnu(d$x, d$w, d$lamx0, 0.5, d$prior, 5, 0, 2L, 4L)
  calls <- threaded_calls(d, draws)
  expect_identical(calls$loglik(3), logliktrows(d$x, d$w, draws$lambdam, draws$gammam,
                                                draws$omxm, draws$omwxm, draws$num[, 1]))
  ref <- dnucond(d$x, d$w, draws$lambdam, draws$omxinvm, draws$gammam, draws$omwxinvm,
                 d$prior, draws$num[, 1], c(3, 5, 9))
  expect_equal(calls$dnucond(3), ref, tolerance = 1e-12)
  # within one block the same density to rounding: each log density within 1e-10 of
  # its value, relative
  small <- lapply(d[c("x", "w")], function(m) m[1:2000, , drop = FALSE])
  set.seed(9)
  sd <- ruvsimxtnu(small$x, d$lamx0, 0.5, d$prior, 5, 0, 2L, 3L)
  no_w <- matrix(0, 2000, 0)
  got <- dnucond_mt(small$x, no_w, sd$lambdam, sd$omxinvm, matrix(0, 3, 0), matrix(0, 3, 0),
                    d$prior, sd$num[, 1], c(2, 6), 4)
  ref <- dnucond(small$x, no_w, sd$lambdam, sd$omxinvm, matrix(0, 3, 0), matrix(0, 3, 0),
                 d$prior, sd$num[, 1], c(2, 6))
  expect_lt(max(abs(got - ref) / abs(ref)), 1e-10)
})

test_that("the threaded samplers return the lists of the samplers on R's generator", {
  d <- threads_data(300)
  pairs <- list(
    list(ruvsimtc(d$x, d$w, d$lamx0, 0.5, 5, 0, 3L, 21L),
         ruvsimtc_mt(d$x, d$w, d$lamx0, 0.5, 5, 0, 3L, 21L, 2)),
    list(ruvsimxtnu(d$x, d$lamx0, 0.5, d$prior, 5, 0, 3L, 21L),
         ruvsimxtnu_mt(d$x, d$lamx0, 0.5, d$prior, 5, 0, 3L, 21L, 2))
  )
  for (p in pairs) {
    expect_named(p[[2]], names(p[[1]]))
    expect_identical(lapply(p[[2]], dim), lapply(p[[1]], dim))
  }
})

test_that("a thread count that is not a whole number from 1 to 1024 is refused before any draw", {
  d <- threads_data(100)
  msg <- "threads must be a whole number from 1 to 1024"
  for (th in list(0, -1, 1.5, NA_real_, Inf, 1025)) {
    set.seed(1)
    s0 <- .Random.seed
    expect_error(ruvsimtc_mt(d$x, d$w, d$lamx0, 0.5, 5, 0, 0L, 21L, th), msg, fixed = TRUE)
    expect_error(ruvsimxtnu_mt(d$x, d$lamx0, 0.5, d$prior, 5, 0, 0L, 5L, th), msg,
                 fixed = TRUE)
    expect_identical(.Random.seed, s0)
  }
  expect_error(logliktrows_mt(d$x, d$w, matrix(0, 1, 2), matrix(0, 1, 2), matrix(1, 1, 3),
                              matrix(1, 1, 1), 5, 0), msg, fixed = TRUE)
  expect_error(ruvsimtc_mt(d$x, d$w, d$lamx0, 0.5, 5, 0, 0L, 21L, 2, progress = "bar"),
               "progress must be NULL or a function", fixed = TRUE)
})

# ---- progress callbacks --------------------------------------------------------

test_that("the samplers with a progress callback give the draws of those without", {
  d <- threads_data(40)
  X <- cbind(1, d$x)
  y <- d$w[, 1]
  nuprior <- d$prior
  cases <- list(
    list(ruvsimt, ruvsimt_progress, list(d$x, d$w, d$lamx0, 1, 5, 0, 4L, 25L), 54),
    list(ruvsimxt, ruvsimxt_progress, list(d$x, d$lamx0, 1, 5, 0, 4L, 25L), 54),
    list(ruvsimtc, ruvsimtc_progress, list(d$x, d$w, d$lamx0, 1, 5, 0, 4L, 25L), 54),
    list(ruvsimxtc, ruvsimxtc_progress, list(d$x, d$lamx0, 1, 5, 0, 4L, 25L), 54),
    list(ruvsimtnu, ruvsimtnu_progress, list(d$x, d$w, d$lamx0, 1, nuprior, 5, 0, 4L, 25L), 29),
    list(ruvsimxtnu, ruvsimxtnu_progress, list(d$x, d$lamx0, 1, nuprior, 5, 0, 4L, 25L), 29),
    list(gaussreg_, gaussreg_progress, list(y, X, numeric(3), diag(10, 3), 1, 0.5, 0, 4L, 25L),
         29)
  )
  for (cs in cases) {
    set.seed(3)
    ref <- do.call(cs[[1]], cs[[3]])
    s_ref <- .Random.seed
    for (callback in list(NULL, function(k) stats::runif(5))) {
      done <- 0
      count <- if (is.null(callback)) NULL else function(k) {
        done <<- done + k
        callback(k)
      }
      set.seed(3)
      got <- do.call(cs[[2]], c(cs[[3]], list(count)))
      expect_identical(got, ref)
      expect_identical(.Random.seed, s_ref)
      # the calls add up to the run's sweeps
      if (!is.null(callback)) expect_identical(done, cs[[4]])
    }
  }
  expect_error(ruvsimtc_progress(d$x, d$w, d$lamx0, 1, 5, 0, 4L, 25L, function(k) stop("halt")),
               "halt")
})

test_that("the callback comes at least every 2% of the sweeps or second, at most every 0.2 s", {
  # rows enough for a run of some seconds
  d <- threads_data(8000)
  calls <- list()
  started <- Sys.time()
  record <- function(k) calls[[length(calls) + 1]] <<- c(k = k, at = Sys.time() - started)
  set.seed(1)
  ruvsimtnu_mt(d$x, d$w, d$lamx0, 0.5, d$prior, 5, 0, 0L, 8000L, 2, progress = record)
  calls <- do.call(rbind, calls)
  expect_gt(nrow(calls), 2)
  expect_identical(sum(calls[, "k"]), 8000)
  gaps <- diff(c(0, calls[, "at"]))
  inner <- seq_len(nrow(calls) - 1)
  expect_true(all(gaps[inner][-1] >= 0.2 - 0.02))
  expect_true(all(calls[inner, "k"] >= 160 | gaps[inner] >= 1 - 0.05))
})

test_that("an interrupt ends a threaded run at once and leaves the session as a fresh one", {
  skip_on_os("windows")
  skip_if_not_installed("callr")
  skip_if_not(file.exists("/proc/self/stat"), "no /proc to read a process's processor time")
  lib <- dirname(find.package("ruvg"))
  session <- callr::r_session$new(
    options = callr::r_session_options(libpath = c(lib, .libPaths())))
  on.exit(session$close())
  session$run(function() suppressMessages(library(ruvg)))
  # a small threaded chain: in this session after the interrupt, and in a fresh one
  small <- function() {
    set.seed(5)
    x <- matrix(stats::rt(8000, 5), 4000)
    w <- x %*% c(0.5, -0.3) + stats::rt(4000, 5)
    ruvg::ruvsimtnu_mt(x, w, matrix(colMeans(x)), 0.01, c(2, 0.1, 1, Inf), 5, 0, 2L, 5L, 7)
  }
  session$call(function() {
    set.seed(1)
    n <- 2e5
    x <- matrix(stats::rt(4 * n, 5), n)
    w <- x %*% c(0.5, -0.3, 0.2, 0.1) + stats::rt(n, 5)
    ruvsimtnu_mt(x, w, matrix(colMeans(x)), 1e-5, c(2, 0.1, 1, Inf), 5, 0, 1e6, 10L, 7)
  })
  Sys.sleep(1.5)
  expect_identical(session$get_state(), "busy")
  session$interrupt()
  expect_identical(session$poll_process(2000), "ready")
  expect_s3_class(session$read()$error, "callr_error")
  # no thread goes on working: the process soon takes no more processor time
  # (the idle workers of a threaded BLAS spin for a moment after their last call)
  ticks <- function() {
    stat <- strsplit(readLines(sprintf("/proc/%d/stat", session$get_pid())), " ")[[1]]
    sum(as.numeric(stat[14:15]))
  }
  used <- vapply(1:6, function(i) {
    before <- ticks()
    Sys.sleep(0.5)
    ticks() - before
  }, 0)
  expect_lte(min(used), 2)
  expect_identical(session$run(small), callr::r(small, libpath = c(lib, .libPaths())))
})

test_that("the blocks' streams give gamma variates of their shape, apart for every block", {
  h <- load_harness("h_studentt")
  for (shape in c(0.3, 1, 2.5, 40)) {
    g <- h$h_stream_gamma(12345, 678, 0, shape, 20000L)
    expect_gt(stats::ks.test(g, "pgamma", shape = shape)$p.value, 1e-3)
  }
  a <- h$h_stream_gamma(12345, 678, 0, 3, 5000L)
  expect_identical(h$h_stream_gamma(12345, 678, 0, 3, 5000L), a)
  expect_lt(abs(stats::cor(a, h$h_stream_gamma(12345, 678, 1, 3, 5000L))), 0.05)
  expect_true(all(is.nan(h$h_stream_gamma(1, 2, 0, -1, 3L))))
  expect_identical(as.vector(h$h_stream_gamma(1, 2, 0, 0, 3L)), c(0, 0, 0))
})

test_that("the streams are Threefry-4x64-20 and their normals have the normal's tails", {
  h <- load_harness("h_studentt")
  # the cipher's known answer at counter and key zero (Salmon et al. 2011)
  zero <- h$h_stream_words("0", "0", 0, 4L)$stream
  expect_identical(zero, c("09218ebde6c85537", "55941f5266d86105",
                           "4bd25e16282434dc", "ee29ec846bd2e40b"))
  # a stream is the reference engine's, keyed with the chain's words and the block,
  # across the batches of counters enciphered at once
  for (block in c(0, 7, 2^40)) {
    r <- h$h_stream_words("243f6a8885a308d3", "13198a2e03707344", block, 37L)
    expect_identical(r$stream, r$sitmo)
  }
  z <- h$h_stream_normal(12345, 678, 3, 400000L)
  expect_gt(stats::ks.test(z[1:50000], "pnorm")$p.value, 1e-3)
  # the ziggurat's base layer and its tail beyond 3.44, and the wedges in between
  for (cut in c(1, 2.5, 3.442619855899, 4)) {
    expected <- 2 * length(z) * stats::pnorm(-cut)
    expect_lt(abs(sum(abs(z) > cut) - expected), 4 * sqrt(expected), label = cut)
  }
})

test_that("the block sums of log(1 + r q) are the sums term by term", {
  h <- load_harness("h_studentt")
  set.seed(3)
  q <- stats::rchisq(2045, 5) * stats::rexp(2045)
  # huge forms make products of 16 factors overflow: those groups are summed term by term
  q[c(20, 100:116, 2040)] <- 1e40
  r <- c(10^seq(-3, 3, length.out = 60), 0)
  direct <- vapply(r, function(ri) sum(log1p(ri * q)), 0)
  expect_equal(h$h_block_log1p(q, r)[, 1], direct, tolerance = 1e-14)
  expect_identical(h$h_block_log1p(q, r[7])[, 1], h$h_block_log1p(q, r)[7, 1])
  expect_identical(h$h_block_log1p(numeric(0), r)[, 1], numeric(length(r)))
})

test_that("a fused pass gives the tau-weighted sums of its rows", {
  h <- load_harness("h_studentt")
  set.seed(4)
  n <- 531
  x <- cbind(stats::rnorm(n, 100), stats::rt(n, 3), stats::rnorm(n, -2))
  w <- x %*% matrix(c(0.5, -0.2, 0.1, 1, 0, 0.3), 3) + matrix(stats::rnorm(2 * n), n)
  lam <- c(99.5, 0.1, -2.2)
  gt <- matrix(c(0.4, -0.1, 0.2, 0.9, 0.1, 0.2), 3)
  Px <- solve(stats::cov(x)) * 1.1
  Pw <- matrix(c(2, 0.3, 0.3, 1), 2)
  nu <- 4.5
  cases <- list(
    list(w = w, Pw = Pw, factors = TRUE),
    list(w = w, Pw = Pw, factors = FALSE),
    # a precision with no factor: the form e'Pe
    list(w = w, Pw = matrix(c(1, 2, 2, 1), 2), factors = FALSE),
    list(w = matrix(0, n, 0), Pw = matrix(0, 0, 0), factors = TRUE)
  )
  for (cs in cases) {
    two <- ncol(cs$w) > 0
    got <- h$h_fused_pass(x, cs$w, lam, gt, Px, cs$Pw, cs$factors, 7 + nu, nu, 11, 12)
    rx <- sweep(x, 2, lam)
    q <- rowSums((rx %*% Px) * rx)
    if (two) {
      rw <- cs$w - x %*% gt
      q <- q + rowSums((rw %*% cs$Pw) * rw)
    }
    expect_equal(got$q[, 1], q, tolerance = 1e-12)
    tau <- got$c[, 1] / (nu + q)
    expect_equal(got$tt, sum(tau), tolerance = 1e-13)
    expect_equal(got$tx[1, ], colSums(tau * x), tolerance = 1e-13)
    expect_equal(got$Sx, crossprod(sqrt(tau) * rx), tolerance = 1e-12)
    if (two) {
      expect_equal(got$Sw, crossprod(sqrt(tau) * rw), tolerance = 1e-12)
      expect_equal(got$XtX, crossprod(sqrt(tau) * x), tolerance = 1e-13)
      expect_equal(got$XtW, crossprod(tau * x, cs$w), tolerance = 1e-13)
    } else {
      expect_length(got$XtX, 0)
    }
  }
})

test_that("the threaded conditional of nu is dnucond()'s to rounding with either rule", {
  d <- threads_data(20000)
  set.seed(9)
  draws <- ruvsimtnu_mt(d$x, d$w, d$lamx0, 0.5, d$prior, 5, 0, 5L, 4L, 2)
  # bounds far from the conditional's mass (the trapezoid rule on nodes around the
  # mode), and a lower bound that cuts it (the adaptive rule)
  cases <- list(list(prior = d$prior, nueval = c(3, 4.5, 5, 8)),
                list(prior = c(2, 0.1, 4.9, 60), nueval = c(4.95, 5, 5.3, 8)))
  for (cs in cases) {
    args <- list(d$x, d$w, draws$lambdam, draws$omxinvm, draws$gammam, draws$omwxinvm,
                 cs$prior, pmax(draws$num[, 1], cs$prior[3]), cs$nueval)
    ref <- do.call(dnucond, args)
    # log densities from sums over the rows of some 10^5: a few units in their last place
    expect_lt(max(abs(do.call(dnucond_mt, c(args, 3)) - ref)), 1e-9)
  }
})
