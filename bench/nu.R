# The cost of a fit with nu unknown against a fit with nu fixed, and how well nu
# mixes, on the example data (the returns of datasets::EuStockMarkets: DAX,
# SMI, CAC | FTSE, 1673 evaluation rows after a training sample of a tenth).
#
#   Rscript bench/nu.R [--lib=DIR] [--reps=3] [--nsim=1000] [--nburn=200] [--out=FILE]
#
# Both fits run 4 chains of the same lengths under plan(sequential), so that
# elapsed time is the work done; the least of --reps repetitions counts. The
# fit with nu unknown is its chains with nu drawn, the fixed-nu chains at nu*
# and the ordinates of nu; its first round is also timed alone (the chains
# that sample nu), for the effective sample size of nu per second of
# sampling. --lib uses a ruvg installed in DIR (default: the tree's .lib).
# Run it under another BLAS with tools/openblas.sh, e.g.
#   sh tools/openblas.sh --threads 1 Rscript bench/nu.R --out=bench/nu-openblas1.md

args <- commandArgs(trailingOnly = TRUE)
arg_value <- function(name, default) {
  v <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(v)) sub(paste0("^--", name, "="), "", v[length(v)]) else default
}
lib <- arg_value("lib", ".lib")
reps <- as.integer(arg_value("reps", "3"))
nsim <- as.integer(arg_value("nsim", "1000"))
nburn <- as.integer(arg_value("nburn", "200"))
out <- arg_value("out", "")
if (dir.exists(lib)) .libPaths(c(normalizePath(lib), .libPaths()))
suppressPackageStartupMessages(library(ruvg))
future::plan(future::sequential)

returns <- 100 * diff(log(EuStockMarkets))
x <- returns[, c("DAX", "SMI", "CAC")]
w <- returns[, "FTSE", drop = FALSE]
quiet <- function(expr) {
  suppressWarnings(expr, classes = c("ruvg_chains_disagree", "ruvg_diagnostics"))
}
least <- function(f) {
  times <- numeric(reps)
  for (i in seq_len(reps)) {
    set.seed(i)
    times[i] <- system.time(value <- f())[["elapsed"]]
  }
  list(time = min(times), value = value)
}

fixed <- least(function() {
  quiet(fit_twoblock(x, w, errors = "student-t", nu = 6.4, nsim = nsim, nburn = nburn,
                     chains = 4))
})
unknown <- least(function() {
  quiet(fit_twoblock(x, w, errors = "student-t", nu = "unknown", nsim = nsim, nburn = nburn,
                     chains = 4))
})
# the chains that sample nu, alone: the first round of the fit
fit <- unknown$value
rows <- fit$rows
prior <- fit$prior
start <- ruvg:::nu_prior_quantile(nu_prior_gamma(), 0.5)
sampling <- least(function() {
  lapply(1:4, function(k) {
    ruvsimtnu(x[rows, ], w[rows, , drop = FALSE], matrix(prior$lamx0), prior$kappa,
              c(2, 0.1, 1, Inf), start, 0, nburn, nsim)
  })
})

ess <- fit$diagnostics["nu", "ess_bulk"]
draws <- 4 * nsim
blas <- utils::sessionInfo()$BLAS
rows_md <- c(
  sprintf("| fit with nu fixed (6.4), 4 chains | %.2f s | |", fixed$time),
  sprintf("| fit with nu unknown, 4 chains (nu chains, fixed chains at nu*, ordinates) | %.2f s | %.2f x the fixed fit (target <= 3) |",
          unknown$time, unknown$time / fixed$time),
  sprintf("| the 4 chains that sample nu | %.2f s | |", sampling$time),
  sprintf("| bulk ESS of nu | %.0f of %d draws | %.0f%% (target >= 20%%) |", ess, draws,
          100 * ess / draws),
  sprintf("| bulk ESS of nu per second of sampling | %.0f | %.1f x brms's 114 (target >= 10) |",
          ess / sampling$time, ess / sampling$time / 114),
  sprintf("| bulk ESS of nu per second of the whole fit | %.0f | |", ess / unknown$time)
)
report <- c(
  sprintf("### nu unknown on the example data (%d stored and %d burn-in sweeps per chain)", nsim,
          nburn),
  "",
  sprintf("BLAS: %s; OPENBLAS_NUM_THREADS=%s; least of %d; load average %s", blas,
          Sys.getenv("OPENBLAS_NUM_THREADS", "unset"), reps,
          paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")),
  "",
  "| what | value | against the target |",
  "| --- | --- | --- |",
  rows_md,
  "",
  sprintf("Posterior of nu: mean %.3f, median %.3f, 90%% interval %.3f to %.3f; log marginal likelihood with nu unknown %.3f (NSE %.4f).",
          fit$nu_summary[["mean"]], fit$nu_summary[["median"]], fit$nu_summary[["lower"]],
          fit$nu_summary[["upper"]], fit$logml[["logml"]], fit$logml[["nse"]]),
  ""
)
cat(report, sep = "\n")
if (nzchar(out)) writeLines(report, out)
