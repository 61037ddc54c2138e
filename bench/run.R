# Benchmark suite of ruvg: times the package's entry points against the peer
# packages and against reference computations, side by side in one run, and
# writes the table to bench/results.md (and prints it).
#
#   Rscript bench/run.R [--blas=CONFIG] [--lib=DIR] [--quick] [--threads=N] [--only=A,B]
#                       [--out=FILE]
#
# By default the package is first installed from this source tree into a
# temporary library; --lib=DIR uses a ruvg already installed in DIR. --quick
# does fewer repetitions and smaller memory runs (a smoke test of the suite);
# --threads=N runs with OMP_NUM_THREADS=N; --only runs some sections (gaussreg,
# lm, ruvsimg, riwish, densities, hessian, student, memory). --blas runs the suite
# with another BLAS and LAPACK for this run only: reference (Debian's reference
# BLAS and LAPACK), openblas1 (Debian's OpenBLAS, one thread), openblas
# (OpenBLAS threaded as installed: one thread per core), or all (the three in
# turn, each configuration's tables in one file); without it, the BLAS R loads.
# See bench/README.md for what every row measures.

started <- Sys.time()
all_args <- commandArgs(trailingOnly = FALSE)
script <- normalizePath(sub("^--file=", "", grep("^--file=", all_args, value = TRUE)[1]))
bench_dir <- dirname(script)
root <- dirname(bench_dir)
args <- commandArgs(trailingOnly = TRUE)
arg_value <- function(name, default) {
  v <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(v)) sub(paste0("^--", name, "="), "", v[length(v)]) else default
}
rscript <- file.path(R.home("bin"), "Rscript")
threads <- arg_value("threads", "")
if (nzchar(threads) && !identical(Sys.getenv("OMP_NUM_THREADS"), threads)) {
  # The OpenMP runtime reads its thread count when it starts: run afresh.
  status <- system2(rscript, c(shQuote(script), shQuote(args)),
                    env = paste0("OMP_NUM_THREADS=", threads))
  quit(save = "no", status = status)
}

CONFIGS <- c(reference = "Reference BLAS", openblas1 = "OpenBLAS, 1 thread",
             openblas = "OpenBLAS, threaded as installed")
blas <- arg_value("blas", "")
if (nzchar(blas) && !blas %in% c(names(CONFIGS), "all")) {
  stop("--blas must be one of ", paste(c(names(CONFIGS), "all"), collapse = ", "))
}

# The command that runs this script in the BLAS configuration `cfg`: R finds
# the configuration's libblas.so.3 and liblapack.so.3 first through
# R_LD_LIBRARY_PATH, for that process and its children only. OpenBLAS's thread
# count is its default unless --threads or openblas1 sets one.
config_command <- function(cfg, script_args) {
  unset <- c("-u", "RUVG_BENCH_BLAS", "-u", "OPENBLAS_NUM_THREADS",
             if (!nzchar(threads)) c("-u", "OMP_NUM_THREADS"))
  run <- c(shQuote(rscript), shQuote(script), shQuote(script_args))
  mark <- paste0("RUVG_BENCH_BLAS=", cfg)
  if (cfg == "reference") {
    libs <- c(libblas3 = "/libblas\\.so\\.3$", liblapack3 = "/liblapack\\.so\\.3$")
    dirs <- vapply(names(libs), function(pkg) {
      f <- grep(libs[[pkg]], suppressWarnings(system2("dpkg", c("-L", pkg), stdout = TRUE,
                                                      stderr = FALSE)), value = TRUE)
      if (length(f)) dirname(f[1]) else ""
    }, "", USE.NAMES = FALSE)
    if (!all(nzchar(dirs))) stop("Debian's libblas3 and liblapack3 are not installed")
    path <- paste0("R_LD_LIBRARY_PATH=", paste(c(dirs, file.path(R.home(), "lib")), collapse = ":"))
    return(c("env", unset, mark, path, run))
  }
  root_debian <- identical(unname(Sys.info()[["effective_user"]]), "root") &&
    file.exists("/etc/debian_version")
  c("env", unset, mark, "sh", shQuote(file.path(root, "tools", "openblas.sh")),
    if (root_debian) "--install", if (cfg == "openblas1") c("--threads", "1"), run)
}

run_config <- function(cfg, script_args) {
  cmd <- config_command(cfg, script_args)
  system(paste(cmd, collapse = " "))
}

only <- strsplit(arg_value("only", ""), ",", fixed = TRUE)[[1]]
quick <- "--quick" %in% args
OPT <- list(reps = if (quick) 2L else 5L, batch = if (quick) 0.05 else 0.25, quick = quick)
out_file <- arg_value("out", file.path(bench_dir, "results.md"))
part_file <- arg_value("part", "")

if (nzchar(blas) && blas != "all" && !identical(Sys.getenv("RUVG_BENCH_BLAS"), blas)) {
  quit(save = "no", status = run_config(blas, args))
}

source(file.path(bench_dir, "helpers.R"))
say <- function(...) message("[bench] ", ...)

lib <- arg_value("lib", "")
installed_here <- !nzchar(lib)
if (installed_here && blas == "all") {
  # one build for the three configurations: the BLAS is found when R loads it
  lib <- file.path(tempdir(), "lib")
}
if (installed_here) {
  lib <- file.path(tempdir(), "lib")
  dir.create(lib, showWarnings = FALSE)
  say("installing ruvg from ", root)
  log <- system2(file.path(R.home("bin"), "R"),
                 c("CMD", "INSTALL", "--no-docs", "--no-multiarch", "-l", shQuote(lib), shQuote(root)),
                 stdout = TRUE, stderr = TRUE, env = "MAKEFLAGS=-j4")
  if (!is.null(attr(log, "status"))) {
    writeLines(log)
    stop("installing ruvg failed")
  }
}
lib <- normalizePath(lib)

if (blas == "all") {
  # Each configuration in a process of its own, into a part file; then one report.
  parts <- list()
  keep <- grep("^--(blas|lib|out|part)=", args, value = TRUE, invert = TRUE)
  for (cfg in names(CONFIGS)) {
    say("configuration: ", CONFIGS[[cfg]])
    f <- file.path(tempdir(), paste0("part-", cfg, ".rds"))
    status <- run_config(cfg, c(keep, paste0("--blas=", cfg), paste0("--lib=", lib),
                                paste0("--part=", f)))
    parts[[cfg]] <- if (status == 0 && file.exists(f)) readRDS(f) else
      list(failed = sprintf("the run under the %s ended with status %d", CONFIGS[[cfg]], status))
  }
  report <- combined_report(parts, started, args, root, if (installed_here) NULL else lib)
  writeLines(report, out_file)
  writeLines(report)
  say("tables written to ", out_file)
  quit(save = "no", status = if (all(vapply(parts, function(p) is.null(p$failed), TRUE))) 0 else 1)
}

.libPaths(c(lib, .libPaths()))
suppressPackageStartupMessages(library(ruvg, lib.loc = lib))
load_start <- load_average()

source(file.path(root, "tools", "deps.R"))
ruvg_install_deps(c("MCMCpack", "bayesm", "mvtnorm", "numDeriv"))
has <- vapply(c("MCMCpack", "bayesm", "mvtnorm", "numDeriv"),
              function(p) suppressPackageStartupMessages(requireNamespace(p, quietly = TRUE)), TRUE)
if (!all(has)) say("peers not installed (their columns stay empty): ",
                   paste(names(has)[!has], collapse = ", "))
# Placeholder for a peer that is not installed.
missing_peer <- function(...) stop("not installed")
peer <- function(pkg, f) if (has[[pkg]]) f else missing_peer
peer_status <- function(st) sub("^error: not installed$", "not installed", st)

MODELS <- list(c(3L, 10L, 600L), c(6L, 25L, 600L), c(10L, 100L, 600L))
size_label <- function(s) sprintf("(%d, %d, %d)", s[1], s[2], s[3])
targets <- list()
notes <- character()
# A target of the reference BLAS only is reported, not judged, under OpenBLAS.
add_target <- function(what, measured, goal, met, reference_only = FALSE) {
  status <- if (reference_only && blas %in% c("openblas", "openblas1")) "reference BLAS only" else
    if (is.na(met)) "not measured" else if (met) "met" else "missed"
  targets[[length(targets) + 1L]] <<- c(what, measured, goal, status)
}
# A target met by a ratio of at most `limit`.
add_at_most <- function(what, ratio, limit) {
  add_target(what, fmt_ratio(ratio), paste("≤", limit), if (is.na(ratio)) NA else ratio <= limit)
}
# Every ratio of ruvg to a peer package, for the target that covers them all.
peer_ratios <- numeric(0)
peer_ratio <- function(label, ratio) {
  if (!is.na(ratio)) peer_ratios[label] <<- ratio
  ratio
}

# Data of the two-block model: correlated first block with a non-zero mean,
# second block regressed on it with unit-variance noise.
make_model <- function(p1, p2, n, seed) {
  set.seed(seed)
  L <- matrix(0.3, p1, p1)
  diag(L) <- 1
  x <- matrix(rnorm(n * p1), n) %*% chol(L) + matrix(seq_len(p1) / p1, n, p1, byrow = TRUE)
  G <- matrix(rnorm(p2 * p1, sd = 0.5), p2, p1)
  w <- x %*% t(G) + matrix(rnorm(n * p2), n)
  list(x = x, w = w, p1 = p1, p2 = p2, n = n, lamx0 = matrix(0, p1, 1), kappa = 1)
}

# Least-squares point of the two-block model, in precision form.
ls_point <- function(m) {
  Bhat <- solve(crossprod(m$x), crossprod(m$x, m$w))
  E <- m$w - m$x %*% Bhat
  list(lambda = colMeans(m$x), Oxi = solve(stats::cov(m$x)), gt = Bhat,
       Owxi = solve(crossprod(E) / m$n))
}

# An error raised after all sampling because fewer sweeps were stored than
# the numerical standard error has lags; the timing is still that of the run.
lag_ok <- function(expr) {
  tryCatch(expr, error = function(e) {
    if (!grepl("Mat::submat()", conditionMessage(e), fixed = TRUE)) stop(e)
  })
}

# ---------------------------------------------------------------------------
# Regression sampler, per sweep

# Regression data with an intercept and the sampler's prior: b0 = 0,
# B0 = 100 I, s2 with prior mean and standard deviation 1.
reg_data <- function(n, k) {
  set.seed(n + k)
  X <- cbind(1, matrix(rnorm(n * (k - 1)), n))
  y <- as.vector(X %*% rnorm(k) + rnorm(n))
  s2mean <- 1
  s2sd <- 1
  a <- s2mean^2 / s2sd^2 + 2
  list(X = X, y = y, n = n, k = k, b0 = rep(0, k), B0 = diag(100, k), s2mean = s2mean,
       s2sd = s2sd, nu0 = a + a, delta0 = ((a - 1) * s2mean) * 2)
}

# gaussreg_ with `len` burn-in sweeps and 25 stored ones.
reg_ruvg <- function(d) {
  function(len) ruvg:::gaussreg_(d$y, d$X, d$b0, d$B0, d$s2mean, d$s2sd, 0, len, 25L)
}

# The lower bound of bench/lower-bound.cpp for `len` sweeps of the same model.
reg_bound <- function(d) {
  XtX <- crossprod(d$X)
  XtY <- drop(crossprod(d$X, d$y))
  B0inv <- solve(d$B0)
  B0invb0 <- drop(B0inv %*% d$b0)
  # the triangular factor of [X y] from its cross-products: the bound's
  # arithmetic does not depend on how the factor was found
  Ra <- chol(crossprod(cbind(d$X, d$y)))
  k <- d$k
  R <- Ra[1:k, 1:k]
  qy <- Ra[1:k, k + 1]
  rss0 <- Ra[k + 1, k + 1]^2
  function(len) lower_bound_reg(XtX, XtY, B0inv, B0invb0, R, qy, rss0, d$n + d$nu0, d$delta0,
                                d$s2mean, len)
}

bench_gaussreg <- function() {
  compile_bounds()
  rows <- list()
  worst <- NA_real_
  worst_large <- NA_real_
  for (n in c(1000L, 20000L, 100000L)) for (k in c(5L, 30L)) {
    say("gaussreg_ against the peers, n=", n, " k=", k)
    d <- reg_data(n, k)
    y <- d$y
    X <- d$X
    fs <- list(
      ruvg = reg_ruvg(d),
      MCMCregress = peer("MCMCpack", function(len)
        MCMCpack::MCMCregress(y ~ X - 1, burnin = len, mcmc = 25L, b0 = 0, B0 = 0.01,
                              c0 = d$nu0, d0 = d$delta0)),
      runiregGibbs = peer("bayesm", function(len)
        bayesm::runiregGibbs(Data = list(y = y, X = X),
                             Prior = list(betabar = d$b0, A = diag(0.01, k), nu = d$nu0,
                                          ssq = d$delta0 / d$nu0),
                             Mcmc = list(R = 25L + len, keep = 1, nprint = 0))))
    r <- slope_race(fs)
    st <- peer_status(r$status)
    notes <<- c(notes, error_notes(sprintf("gaussreg_ n=%d k=%d", n, k), st))
    s <- r$sec
    size <- sprintf("n = %d, k = %d", n, k)
    r1 <- peer_ratio(paste("`gaussreg_` vs MCMCregress,", size), s[["ruvg"]] / s[["MCMCregress"]])
    r2 <- peer_ratio(paste("`gaussreg_` vs runiregGibbs,", size), s[["ruvg"]] / s[["runiregGibbs"]])
    best <- suppressWarnings(min(s[c("MCMCregress", "runiregGibbs")], na.rm = TRUE))
    ratio <- if (is.finite(best)) s[["ruvg"]] / best else NA_real_
    worst <- larger(worst, ratio)
    if (n >= 20000L) worst_large <- larger(worst_large, ratio)
    rows[[length(rows) + 1L]] <- c(n, k, fmt_time(s[["ruvg"]], st[["ruvg"]]),
                                   fmt_time(s[["MCMCregress"]], st[["MCMCregress"]]),
                                   fmt_time(s[["runiregGibbs"]], st[["runiregGibbs"]]),
                                   fmt_ratio(r1), fmt_ratio(r2), fmt_ratio(ratio))
  }
  add_at_most("`gaussreg_` vs the faster peer per sweep, every size (largest ratio)",
              worst, 0.5)
  add_at_most("`gaussreg_` vs the faster peer per sweep, n ≥ 20000 (largest ratio)",
              worst_large, 0.1)

  # every n of one k in one race, so that a drift of the machine's speed
  # touches all sizes alike
  rows_n <- list()
  worst_bound <- NA_real_
  worst_flat <- NA_real_
  ns <- if (OPT$quick) c(1000L, 10000L, 100000L) else c(1000L, 10000L, 100000L, 1000000L)
  for (k in c(5L, 30L)) {
    say("gaussreg_ per sweep against n and the lower bound, k=", k)
    data <- lapply(ns, reg_data, k = k)
    labels <- paste("n =", ns)
    r <- slope_race(c(setNames(lapply(data, reg_ruvg), labels), list(bound = reg_bound(data[[1]]))))
    rm(data)
    invisible(gc())
    notes <<- c(notes, error_notes(sprintf("gaussreg_ per sweep k=%d", k), r$status))
    s <- r$sec
    for (i in seq_along(ns)) {
      flat <- s[[labels[i]]] / s[[labels[1]]]
      if (ns[i] == 100000L) worst_flat <- larger(worst_flat, flat)
      ratio <- s[[labels[i]]] / s[["bound"]]
      worst_bound <- larger(worst_bound, ratio)
      rows_n[[length(rows_n) + 1L]] <- c(format(ns[i], big.mark = ",", scientific = FALSE), k,
                                         fmt_time(s[[labels[i]]], r$status[[labels[i]]]),
                                         fmt_time(s[["bound"]], r$status[["bound"]]),
                                         fmt_ratio(ratio), fmt_ratio(flat))
    }
  }
  add_at_most("`gaussreg_` per sweep, n = 100000 ÷ n = 1000 (larger over k = 5, 30)",
              worst_flat, 1.5)
  add_at_most("`gaussreg_` vs the lower bound per sweep, every size (largest ratio)",
              worst_bound, 1.5)
  c("## Regression sampler: `gaussreg_`, time per sweep", "",
    paste("Per sweep: the slope between two run lengths, (t(L) - t(0)) / L, of calls with L and",
          "with 0 burn-in sweeps (`gaussreg_`: `nburn`; MCMCregress: `burnin`; runiregGibbs:",
          "`R` = 25 + L), 25 stored sweeps each, so that the fixed costs of a call (the model",
          "frame, cross-products and factor of the data, the marginal likelihood) do not count.",
          "Same normal / inverse-gamma prior; MCMCregress without marginal likelihood;",
          "runiregGibbs's printed output sent to `sink(nullfile())`, as for every peer."), "",
    md_table(c("n", "k", "ruvg", "MCMCregress", "runiregGibbs", "ruvg ÷ MCMCregress",
               "ruvg ÷ runiregGibbs", "ruvg ÷ faster peer"), rows), "",
    paste("Against n, and against the lower bound of the sweep (k normals, one gamma, the",
          "precision and its Cholesky factor, the triangular solves of the draw and the",
          "O(k²) residual sum of squares; bench/lower-bound.cpp), both per sweep by the",
          "same slope, all sizes of one k in one race."), "",
    md_table(c("n", "k", "ruvg", "lower bound", "ruvg ÷ bound", "ruvg ÷ (n = 1,000)"), rows_n),
    "")
}

# The whole of bayes_lm() on 10^6 rows: 4 chains of its default 1000 + 5000
# sweeps, under the default sequential future plan, per call.
bench_lm <- function() {
  n <- if (OPT$quick) 100000L else 1000000L
  rows <- list()
  for (k in c(5L, 30L)) {
    say("bayes_lm, n=", n, " k=", k)
    d <- reg_data(n, k)
    frame <- data.frame(d$X[, -1, drop = FALSE], y = d$y)
    rm(d)
    r <- race(list(ruvg = function() ruvg::bayes_lm(y ~ ., data = frame, chains = 4)),
              reps = min(OPT$reps, 3L))
    notes <<- c(notes, error_notes(sprintf("bayes_lm n=%d k=%d", n, k), r$status))
    rows[[length(rows) + 1L]] <- c(format(n, big.mark = ",", scientific = FALSE), k,
                                   fmt_time(r$sec[["ruvg"]], r$status[["ruvg"]]))
    rm(frame)
    invisible(gc())
  }
  c("## Bayesian linear regression: `bayes_lm()`, time per call", "",
    paste("`bayes_lm(y ~ ., data, chains = 4)`: four chains of 1000 burn-in and 5000 stored sweeps",
          "(the defaults) under the default sequential `future::plan()`, with the model frame,",
          "the design's rank check, the default prior, the marginal likelihood and the",
          "convergence diagnostics; least of", min(OPT$reps, 3L), "calls."), "",
    md_table(c("n", "k", "time"), rows), "")
}

# ---------------------------------------------------------------------------
# Gaussian sampler, per draw

gauss_setup <- function(m) {
  n <- m$n
  xbar <- colMeans(m$x)
  t <- n * m$kappa
  w1 <- t / (t + 1)
  w0 <- 1 / (t + 1)
  d <- xbar - m$lamx0
  XtX <- crossprod(m$x)
  Bhat <- solve(XtX, crossprod(m$x, m$w))
  list(lamn = w0 * m$lamx0 + w1 * xbar,
       Sx = crossprod(sweep(m$x, 2, xbar)) + (w0 * n) * tcrossprod(d),
       XtX = XtX, Bhat = Bhat, Sw = crossprod(m$w - m$x %*% Bhat))
}

# One draw of the Gaussian sampler with the precision of vec(B) formed and
# factored densely, consuming the generator as the sampler does.
dense_draw <- function(m, s) {
  Ox <- ruvg:::riwish(m$n - m$p2, s$Sx)
  P <- (1 / m$kappa + m$n) * solve(Ox)
  P <- (P + t(P)) / 2
  lambda <- backsolve(chol(P), rnorm(m$p1)) + s$lamn
  Owx <- ruvg:::riwish(m$n, s$Sw)
  K <- kronecker(solve(Owx), s$XtX)
  K <- (K + t(K)) / 2
  vecB <- backsolve(chol(K), rnorm(m$p1 * m$p2)) + as.vector(s$Bhat)
  gamma <- t(matrix(vecB, m$p1, m$p2))
  OxG <- Ox %*% t(gamma)
  list(lambda = lambda, gamma = gamma,
       Omega = rbind(cbind(Ox, OxG), cbind(t(OxG), Owx + gamma %*% OxG)))
}

# One draw by bayesm: inverse-Wishart of the first block, its mean, and the
# multivariate regression of the second block on the first (nearly flat prior).
bayesm_draw <- function(m, s) {
  Vx <- chol2inv(chol(s$Sx))
  c1 <- 1 / m$kappa + m$n
  Bbar <- matrix(0, m$p1, m$p2)
  A <- diag(1e-4, m$p1)
  nu <- m$p2 + 2
  V <- diag(m$p2)
  function() {
    Wx <- bayesm::rwishart(m$n - m$p2, Vx)
    lambda <- backsolve(chol(c1 * Wx$W), rnorm(m$p1)) + s$lamn
    bayesm::rmultireg(m$w, m$x, Bbar, A, nu, V)
  }
}

bench_ruvsimg <- function() {
  rows <- list()
  big <- NA_real_
  for (sz in MODELS) {
    say("ruvsimg ", size_label(sz))
    m <- make_model(sz[1], sz[2], sz[3], seed = 100 + sz[2])
    s <- gauss_setup(m)
    set.seed(11)
    r1 <- tryCatch(ruvg:::ruvsimg(m$x, m$w, m$lamx0, m$kappa, 1L), error = function(e) e)
    agree <- NA_real_
    if (!inherits(r1, "condition")) {
      set.seed(11)
      d1 <- dense_draw(m, s)
      agree <- max(reldiff(r1$lambdam, d1$lambda), reldiff(r1$gammam, as.vector(d1$gamma)),
                   reldiff(ruvg:::xpnd(as.vector(r1$omm)), d1$Omega))
    }
    # Per draw by the slope between 1 and 1 + L draws, within a bound on the
    # stores' size.
    width <- m$p1 * m$p2 + m$p2 * (m$p2 + 1) + m$p1 * (m$p1 + 3) +
      (m$p1 + m$p2) * (m$p1 + m$p2 + 1) / 2
    draws <- function(draw) function(len) for (i in seq_len(1L + len)) draw()
    fs <- list(
      ruvg = function(len) ruvg:::ruvsimg(m$x, m$w, m$lamx0, m$kappa, 1L + len),
      bayesm = if (has[["bayesm"]]) draws(bayesm_draw(m, s)) else missing_peer,
      dense = draws(function() dense_draw(m, s)))
    r <- slope_race(fs, most = max(8L, as.integer(4e6 / width)))
    st <- peer_status(r$status)
    notes <<- c(notes, error_notes(paste("ruvsimg", size_label(sz)), st))
    sec <- r$sec
    if (sz[3] == 600L && sz[2] == 100L) big <- sec[["ruvg"]] / sec[["dense"]]
    rows[[length(rows) + 1L]] <- c(size_label(sz), fmt_time(sec[["ruvg"]], st[["ruvg"]]),
                                   fmt_time(sec[["bayesm"]], st[["bayesm"]]),
                                   fmt_time(sec[["dense"]], st[["dense"]]),
                                   fmt_ratio(peer_ratio(paste("`ruvsimg` vs the bayesm loop,",
                                                              size_label(sz)),
                                                        sec[["ruvg"]] / sec[["bayesm"]])),
                                   fmt_ratio(sec[["ruvg"]] / sec[["dense"]]), fmt_diff(agree))
  }
  add_target("`ruvsimg` vs the dense computation, (10, 100, 600)", fmt_ratio(big),
             "≤ 0.02 (50× faster), reference BLAS", if (is.na(big)) NA else big <= 0.02,
             reference_only = TRUE)
  c("## Gaussian sampler: `ruvsimg`, time per draw", "",
    paste("Per draw: the slope between calls (or loops) of 1 and of 1 + L draws, so that the",
          "sampler's setup is not counted per draw.",
          "bayesm: `rwishart` for the first block's covariance, its mean, and `rmultireg` for the",
          "second block, per draw. Dense: the same draw with the (p1·p2)×(p1·p2) precision",
          "kron(Omegawxinv, XtX) formed and factored by Cholesky; its draws, made from the",
          "same seed, are compared with the sampler's first draw (largest relative difference",
          "of lambda, gamma and Omega)."), "",
    md_table(c("(p1, p2, n)", "ruvg", "bayesm loop", "dense", "ruvg ÷ bayesm", "ruvg ÷ dense",
               "agreement with dense"), rows), "")
}

# ---------------------------------------------------------------------------
# Inverse-Wishart draws

bench_riwish <- function() {
  rows <- list()
  worst <- NA_real_
  for (p in c(5L, 25L, 100L)) {
    say("riwish p=", p)
    set.seed(p)
    S <- crossprod(matrix(rnorm(2 * p * p), 2 * p)) / (2 * p) + diag(p)
    V <- chol2inv(chol(S))
    nu <- p + 5
    fs <- list(ruvg = function() ruvg:::riwish(nu, S),
               bayesm = peer("bayesm", function() bayesm::rwishart(nu, V)),
               MCMCpack = peer("MCMCpack", function() MCMCpack::riwish(nu, S)))
    r <- race(fs)
    st <- peer_status(r$status)
    notes <<- c(notes, error_notes(paste("riwish p =", p), st))
    sec <- r$sec
    ratio <- peer_ratio(paste0("`riwish` vs bayesm::rwishart, p = ", p), sec[["ruvg"]] / sec[["bayesm"]])
    worst <- larger(worst, ratio)
    rows[[length(rows) + 1L]] <- c(p, fmt_time(sec[["ruvg"]], st[["ruvg"]]),
                                   fmt_time(sec[["bayesm"]], st[["bayesm"]]),
                                   fmt_time(sec[["MCMCpack"]], st[["MCMCpack"]]),
                                   fmt_ratio(ratio),
                                   fmt_ratio(peer_ratio(paste0("`riwish` vs MCMCpack::riwish, p = ", p),
                                                        sec[["ruvg"]] / sec[["MCMCpack"]])))
  }
  add_target("`riwish` vs bayesm::rwishart, every p (largest ratio)", fmt_ratio(worst), "< 1",
             if (is.na(worst)) NA else worst < 1)
  c("## Inverse-Wishart draw: `riwish`, time per draw", "",
    paste("nu = p + 5. bayesm::rwishart is given the inverse scale precomputed (it returns the",
          "Wishart draw and its inverse); MCMCpack::riwish takes the scale matrix as ruvg does."), "",
    md_table(c("p", "ruvg", "bayesm::rwishart", "MCMCpack::riwish", "ruvg ÷ bayesm",
               "ruvg ÷ MCMCpack"), rows), "")
}

# ---------------------------------------------------------------------------
# Densities

joint_scale <- function(pt) {
  Ox <- solve(pt$Oxi)
  gamma <- t(pt$gt)
  OxG <- Ox %*% pt$gt
  list(mu = c(pt$lambda, gamma %*% pt$lambda),
       Omega = rbind(cbind(Ox, OxG), cbind(t(OxG), solve(pt$Owxi) + gamma %*% OxG)))
}

bench_densities <- function() {
  rows1 <- list()
  for (p in c(5L, 25L, 100L)) {
    say("dmvn1 p=", p)
    set.seed(200 + p)
    Sigma <- crossprod(matrix(rnorm(2 * p * p), 2 * p)) / (2 * p) + diag(p)
    P <- solve(Sigma)
    x <- rnorm(p)
    mu <- rnorm(p)
    fs <- list(ruvg = function() ruvg:::dmvn1(x, mu, P),
               mvtnorm = peer("mvtnorm", function() mvtnorm::dmvnorm(x, mu, Sigma, log = TRUE)))
    r <- race(fs)
    st <- peer_status(r$status)
    notes <<- c(notes, error_notes(paste("dmvn1 p =", p), st))
    agree <- if (all(st == "ok")) reldiff(fs$ruvg(), fs$mvtnorm()) else NA_real_
    rows1[[length(rows1) + 1L]] <- c(p, fmt_time(r$sec[["ruvg"]], st[["ruvg"]]),
                                     fmt_time(r$sec[["mvtnorm"]], st[["mvtnorm"]]),
                                     fmt_ratio(peer_ratio(paste0("`dmvn1` vs mvtnorm, p = ", p),
                                                          r$sec[["ruvg"]] / r$sec[["mvtnorm"]])),
                                     fmt_diff(agree))
  }
  rows2 <- list()
  worst <- NA_real_
  nu <- 5
  for (sz in MODELS) {
    say("loglikt ", size_label(sz))
    m <- make_model(sz[1], sz[2], sz[3], seed = 300 + sz[2])
    pt <- ls_point(m)
    js <- joint_scale(pt)
    Y <- cbind(m$x, m$w)
    gamma <- t(pt$gt)
    fs <- list(ruvg = function() ruvg:::loglikt(m$x, pt$lambda, pt$Oxi, m$w, gamma, pt$Owxi, nu,
                                                m$p1, m$p2, m$n),
               mvtnorm = peer("mvtnorm", function()
                 sum(mvtnorm::dmvt(Y, delta = js$mu, sigma = js$Omega, df = nu, log = TRUE))))
    r <- race(fs)
    st <- peer_status(r$status)
    notes <<- c(notes, error_notes(paste("loglikt", size_label(sz)), st))
    ratio <- peer_ratio(paste("`loglikt` vs mvtnorm,", size_label(sz)),
                        r$sec[["ruvg"]] / r$sec[["mvtnorm"]])
    worst <- larger(worst, ratio)
    agree <- if (all(st == "ok")) reldiff(fs$ruvg(), fs$mvtnorm()) else NA_real_
    rows2[[length(rows2) + 1L]] <- c(size_label(sz), fmt_time(r$sec[["ruvg"]], st[["ruvg"]]),
                                     fmt_time(r$sec[["mvtnorm"]], st[["mvtnorm"]]),
                                     fmt_ratio(ratio), fmt_diff(agree))
  }
  add_target("`loglikt` vs mvtnorm's per-row sum, every size (largest ratio)", fmt_ratio(worst),
             "< 1", if (is.na(worst)) NA else worst < 1)
  c("## Normal log density: `dmvn1`, time per call", "",
    "ruvg takes the precision, mvtnorm::dmvnorm the covariance (each precomputed).", "",
    md_table(c("p", "ruvg", "mvtnorm::dmvnorm", "ruvg ÷ mvtnorm", "agreement"), rows1), "",
    "## Student-t log-likelihood: `loglikt`, time per call", "",
    paste("nu = 5 at the least-squares point. mvtnorm: `sum(dmvt(cbind(x, w), mu, Omega, df, log = TRUE))`",
          "over the n rows, with the joint scale Omega precomputed; ruvg builds Omega from the",
          "precisions itself."), "",
    md_table(c("(p1, p2, n)", "ruvg", "mvtnorm::dmvt", "ruvg ÷ mvtnorm", "agreement"), rows2), "")
}

# ---------------------------------------------------------------------------
# Numerical Hessian

bench_hessian <- function() {
  rows <- list()
  dfoff <- 1L
  for (sz in MODELS) {
    p1 <- sz[1]
    n <- sz[3]
    say("hessianp p1=", p1)
    x <- make_model(p1, 1L, n, seed = 400 + p1)$x
    lam <- matrix(colMeans(x))
    mult <- n + p1 - dfoff
    f_r <- function(l) -0.5 * mult * determinant(crossprod(x - rep(l, each = n)))$modulus[[1]]
    f_c <- function(l) ruvg:::logmargc(matrix(l), x, dfoff)
    fs <- list(ruvg = function() ruvg:::hessianp(lam, x, dfoff),
               numDeriv = peer("numDeriv", function() numDeriv::hessian(f_r, as.vector(lam))),
               numDeriv_c = peer("numDeriv", function() numDeriv::hessian(f_c, as.vector(lam))))
    r <- race(fs)
    st <- peer_status(r$status)
    notes <<- c(notes, error_notes(paste("hessianp p1 =", p1), st))
    agree <- if (st[["ruvg"]] == "ok" && st[["numDeriv"]] == "ok")
      reldiff(fs$ruvg(), fs$numDeriv()) else NA_real_
    rows[[length(rows) + 1L]] <- c(p1, n, fmt_time(r$sec[["ruvg"]], st[["ruvg"]]),
                                   fmt_time(r$sec[["numDeriv"]], st[["numDeriv"]]),
                                   fmt_time(r$sec[["numDeriv_c"]], st[["numDeriv_c"]]),
                                   fmt_ratio(peer_ratio(paste0("`hessianp` vs numDeriv, p1 = ", p1),
                                                        r$sec[["ruvg"]] / r$sec[["numDeriv"]])),
                                   fmt_ratio(peer_ratio(paste0("`hessianp` vs numDeriv (compiled), p1 = ",
                                                               p1),
                                                        r$sec[["ruvg"]] / r$sec[["numDeriv_c"]])),
                                   fmt_diff(agree))
  }
  c("## Numerical Hessian: `hessianp`, time per call", "",
    paste("Hessian of the concentrated log-density `logmargc` (dfoff = 1) at the column means.",
          "numDeriv::hessian with its default Richardson settings (the same steps as hessianp)",
          "of the function written in R, and of ruvg's compiled `logmargc`."), "",
    md_table(c("p1", "n", "ruvg", "numDeriv (R function)", "numDeriv (compiled logmargc)",
               "ruvg ÷ numDeriv", "ruvg ÷ numDeriv (compiled)", "agreement"), rows), "")
}

# ---------------------------------------------------------------------------
# Student-t samplers, per sweep of the chain

# The lower bounds of bench/lower-bound.cpp at the model's least-squares
# point, one sweep per call.
bound_sweep_t <- function(m, pt, nu) {
  Rox <- chol(pt$Oxi)
  Rowx <- chol(pt$Owxi)
  lamx0 <- as.vector(m$lamx0)
  function() lower_bound_t(m$x, m$w, pt$lambda, Rox, Rowx, pt$gt, lamx0, m$kappa, nu, 1L)
}

bound_sweep_xt <- function(m, pt, nu) {
  Rox <- chol(pt$Oxi)
  lamx0 <- as.vector(m$lamx0)
  function() lower_bound_xt(m$x, pt$lambda, Rox, lamx0, m$kappa, nu, 1L)
}

# Seconds per chain sweep of a sampler call(nburn), by the slope between the
# runs with nburn = B and nburn = 0, one stored sweep each, and of the lower
# bound per call of one sweep.
sweep_race <- function(call, bound) {
  r <- slope_race(list(ruvg = call), per_call = list(bound = bound), most = 100000L)
  list(sec = r$sec[c("ruvg", "bound")], status = r$status[c("ruvg", "bound")])
}

# Compiles bench/lower-bound.cpp into the global environment, once.
compile_bounds <- function() {
  if (exists("lower_bound_reg", envir = globalenv(), inherits = FALSE)) return(invisible())
  say("compiling the lower bounds")
  Sys.setenv(PKG_LIBS = "$(LAPACK_LIBS) $(BLAS_LIBS) $(FLIBS)")
  Rcpp::sourceCpp(file.path(bench_dir, "lower-bound.cpp"), env = globalenv(),
                  cacheDir = file.path(tempdir(), "sourceCpp"))
}

bench_student <- function() {
  compile_bounds()
  nu <- 5
  rows_t <- list()
  rows_xt <- list()
  worst_t <- NA_real_
  worst_xt <- NA_real_
  for (sz in MODELS) {
    m <- make_model(sz[1], sz[2], sz[3], seed = 500 + sz[2])
    pt <- ls_point(m)
    say("ruvsimt ", size_label(sz))
    rt <- sweep_race(function(nburn) lag_ok(ruvg:::ruvsimt(m$x, m$w, m$lamx0, m$kappa, nu, 0,
                                                            nburn, 1L)),
                     bound_sweep_t(m, pt, nu))
    notes <<- c(notes, error_notes(paste("ruvsimt", size_label(sz)), rt$status))
    ratio <- rt$sec[["ruvg"]] / rt$sec[["bound"]]
    worst_t <- larger(worst_t, ratio)
    rows_t[[length(rows_t) + 1L]] <- c(size_label(sz), fmt_time(rt$sec[["ruvg"]], rt$status[["ruvg"]]),
                                       fmt_time(rt$sec[["bound"]]), fmt_ratio(ratio))
    say("ruvsimxt ", size_label(sz))
    rx <- sweep_race(function(nburn) lag_ok(ruvg:::ruvsimxt(m$x, m$lamx0, m$kappa, nu, 0, nburn, 1L)),
                     bound_sweep_xt(m, pt, nu))
    notes <<- c(notes, error_notes(paste("ruvsimxt", size_label(sz)), rx$status))
    ratio_x <- rx$sec[["ruvg"]] / rx$sec[["bound"]]
    worst_xt <- larger(worst_xt, ratio_x)
    rows_xt[[length(rows_xt) + 1L]] <- c(sprintf("(%d, —, %d)", sz[1], sz[3]),
                                         fmt_time(rx$sec[["ruvg"]], rx$status[["ruvg"]]),
                                         fmt_time(rx$sec[["bound"]]), fmt_ratio(ratio_x))
  }
  add_at_most("`ruvsimt` vs the lower bound per sweep, every size (largest ratio)",
              worst_t, 1.5)
  add_at_most("`ruvsimxt` vs the lower bound per sweep, every size (largest ratio)",
              worst_xt, 1.5)
  c("## Student-t samplers: `ruvsimt` and `ruvsimxt`, time per sweep of the chain", "",
    paste("nu = 5. Per sweep: the difference of a run with B burn-in sweeps and one without, over",
          "B (one stored sweep each, so the runs end with the lag error of the numerical",
          "standard error after all sampling). Lower bound: the sweep's unavoidable arithmetic",
          "and draws on the same sizes in plain BLAS and LAPACK calls (bench/lower-bound.cpp,",
          "described in bench/README.md)."), "",
    md_table(c("(p1, p2, n)", "ruvsimt", "lower bound", "ruvsimt ÷ bound"), rows_t), "",
    md_table(c("(p1, —, n)", "ruvsimxt", "lower bound", "ruvsimxt ÷ bound"), rows_xt), "")
}

# ---------------------------------------------------------------------------
# Peak memory of the first-block marginal likelihoods, in child processes

peak_memory <- function(routine, N, p1, tfrac) {
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"),
                                  c("--vanilla", shQuote(file.path(bench_dir, "peak-memory.R")),
                                    shQuote(lib), routine, N, p1, tfrac),
                                  stdout = TRUE, stderr = FALSE))
  last <- if (length(out)) out[length(out)] else "ERR no output"
  if (startsWith(last, "ERR")) {
    msg <- trimws(sub("^ERR", "", last))
    return(list(peak = NA_real_, inc = NA_real_,
                status = if (grepl("not implemented", msg, fixed = TRUE)) "not implemented" else
                  paste("error:", msg)))
  }
  v <- strsplit(trimws(last), " +")[[1]]
  list(peak = as.numeric(v[1]), inc = as.numeric(v[1]) - as.numeric(v[2]), status = "ok",
       reset = identical(v[3], "reset"))
}

bench_memory <- function() {
  p1 <- 10L
  tfrac <- 0.1
  Ns <- if (OPT$quick) c(1000L, 2000L) else c(1000L, 2000L, 4000L, 8000L)
  rows <- list()
  last <- NA_real_
  for (N in Ns) {
    say("xmarg / xmarg1 peak memory N=", N)
    a <- peak_memory("xmarg", N, p1, tfrac)
    b <- peak_memory("xmarg1", N, p1, tfrac)
    notes <<- c(notes, error_notes(paste("peak memory N =", N), c(xmarg = a$status, xmarg1 = b$status)))
    ratio <- b$peak / a$peak
    if (N == 8000L) last <- ratio
    st <- function(z, v) if (z$status == "ok") fmt_mb(v) else fmt_time(NA, z$status)
    rows[[length(rows) + 1L]] <- c(N, N - round(N * tfrac), st(a, a$peak), st(b, b$peak),
                                   fmt_ratio(ratio), st(a, a$inc), st(b, b$inc))
  }
  add_target("`xmarg1` vs `xmarg` peak memory, N = 8000", fmt_ratio(last), "≤ 2",
             if (is.na(last)) NA else last <= 2)
  c("## Marginal likelihood of the first block: peak memory of `xmarg1` and `xmarg`", "",
    paste0("p1 = ", p1, ", tfrac = ", tfrac, ", one call per child process. Peak: the process's ",
           "resident high-water mark (VmHWM) during the call, reset just before it; increase: ",
           "that peak minus the resident size before the call. MB = 2^20 bytes."), "",
    md_table(c("N", "ne", "xmarg peak MB", "xmarg1 peak MB", "xmarg1 ÷ xmarg",
               "xmarg increase MB", "xmarg1 increase MB"), rows), "")
}

# ---------------------------------------------------------------------------

SECTIONS <- list(gaussreg = bench_gaussreg, lm = bench_lm, ruvsimg = bench_ruvsimg,
                 riwish = bench_riwish, densities = bench_densities, hessian = bench_hessian,
                 student = bench_student, memory = bench_memory)
if (length(only)) {
  unknown <- setdiff(only, names(SECTIONS))
  if (length(unknown)) stop("unknown sections: ", paste(unknown, collapse = ", "),
                            "; known: ", paste(names(SECTIONS), collapse = ", "))
  SECTIONS <- SECTIONS[only]
}
sections <- unlist(lapply(SECTIONS, function(f) f()), use.names = FALSE)
if (length(peer_ratios)) {
  top <- which.max(peer_ratios)
  add_target("every ratio to a peer package, every size (largest)",
             sprintf("%s (%s)", fmt_ratio(peer_ratios[[top]]), names(peer_ratios)[top]), "≤ 1",
             peer_ratios[[top]] <= 1)
}
minutes <- as.numeric(difftime(Sys.time(), started, units = "mins"))
machine <- machine_info(root, if (installed_here) NULL else lib)
load_end <- load_average()
config <- if (nzchar(blas)) CONFIGS[[blas]] else "the BLAS R loads"

if (nzchar(part_file)) {
  saveRDS(list(config = config, machine = machine, load = c(load_start, load_end),
               minutes = minutes, targets = targets, sections = sections, notes = notes,
               reps = OPT$reps), part_file)
  quit(save = "no")
}

report <- c(
  "# ruvg benchmarks", "",
  sprintf("Produced by `Rscript bench/run.R%s` on %s; the run took %.1f minutes.",
          paste0(c("", grep("^--(lib|out)=", args, value = TRUE, invert = TRUE)), collapse = " "),
          format(started, "%Y-%m-%d %H:%M %Z"), minutes), "",
  machine$common, machine$blas, load_line(load_start, load_end), "",
  method_line(OPT$reps), "",
  "## Targets", "",
  md_table(c("target", "measured", "goal", "status"), targets), "",
  sections,
  if (length(notes)) c("## Errors", "", notes, ""))

writeLines(report, out_file)
writeLines(report)
say("table written to ", out_file)
