# The cost of leave-future-out cross-validation (lfo()) in fits, on the example
# data (the returns of datasets::EuStockMarkets: DAX, SMI, CAC | FTSE, 1673
# evaluation rows after a training sample of a tenth).
#
#   Rscript bench/lfo.R [--lib=DIR] [--reps=3] [--nsim=1000] [--nburn=200] [--out=FILE]
#
# For the Student-t model with nu fixed at the posterior median of nu and with
# nu unknown (4 chains of --nsim draws after --nburn sweeps each), the time of
# lfo() with its defaults (PSIS-LFO, k threshold 0.7, a tenth of the
# evaluation rows to start from) over the time of the fit itself, and the
# number of refits; the Gaussian model's exact lfo(). Everything runs under
# plan(sequential), so that elapsed time is the work done; the least of --reps
# repetitions counts (each repetition with its own seed, so refit counts may
# differ: all are shown). Whatever the fits print goes to the null device.
# --lib uses a ruvg installed in DIR (default: the tree's .lib).

file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
bench_dir <- dirname(normalizePath(sub("^--file=", "", file_arg)))
source(file.path(bench_dir, "helpers.R"))
lib <- bench_arg("lib", ".lib")
reps <- as.integer(bench_arg("reps", "3"))
nsim <- as.integer(bench_arg("nsim", "1000"))
nburn <- as.integer(bench_arg("nburn", "200"))
out_arg <- bench_arg("out", "")
if (dir.exists(lib)) .libPaths(c(normalizePath(lib), .libPaths()))
suppressPackageStartupMessages(library(ruvg))
future::plan(future::sequential)

returns <- 100 * diff(log(EuStockMarkets))
x <- returns[, c("DAX", "SMI", "CAC")]
w <- returns[, "FTSE", drop = FALSE]
quiet <- function(expr) {
  sink(nullfile())
  on.exit(sink())
  suppressWarnings(expr, classes = c("ruvg_chains_disagree", "ruvg_diagnostics"))
}
timed <- function(f, seed) {
  set.seed(seed)
  t <- system.time(value <- quiet(f()))[["elapsed"]]
  list(time = t, value = value)
}
load_before <- system("uptime", intern = TRUE)

student <- function(nu) {
  function() fit_twoblock(x, w, errors = "student-t", nu = nu, nsim = nsim, nburn = nburn,
                          chains = 4)
}
rows <- list()
measure <- function(name, make_fit) {
  fit_runs <- lapply(seq_len(reps), function(i) timed(make_fit, i))
  fit <- fit_runs[[1]]$value
  lfo_runs <- lapply(seq_len(reps), function(i) timed(function() lfo(fit), 100 + i))
  fit_time <- min(vapply(fit_runs, `[[`, 0, "time"))
  lfo_time <- min(vapply(lfo_runs, `[[`, 0, "time"))
  refits <- vapply(lfo_runs, function(r) r$value$estimates$n_refits, 0)
  rows[[name]] <<- data.frame(
    model = name, fit_s = fit_time, lfo_s = lfo_time, fits = lfo_time / fit_time,
    refits = paste(refits, collapse = ", "),
    elpd_lfo = lfo_runs[[1]]$value$estimates$elpd_lfo,
    mcse = lfo_runs[[1]]$value$estimates$mcse_elpd_lfo,
    max_k = max(lfo_runs[[1]]$value$pointwise$pareto_k, na.rm = TRUE))
  invisible(fit)
}

unknown <- measure("Student-t, nu unknown", student("unknown"))
median_nu <- unname(unknown$nu_summary[["median"]])
measure(sprintf("Student-t, nu = %.2f (posterior median)", median_nu), student(median_nu))

gauss <- quiet(fit_twoblock(x, w))
gauss_times <- vapply(seq_len(max(reps, 5)), function(i) timed(function() lfo(gauss), i)$time, 0)
load_after <- system("uptime", intern = TRUE)

table <- do.call(rbind, rows)
lines <- c(
  "# Leave-future-out cross-validation: cost in fits",
  "",
  sprintf("`Rscript bench/lfo.R --reps=%d --nsim=%d --nburn=%d`, ruvg %s, R %s, %s.", reps, nsim,
          nburn, format(utils::packageVersion("ruvg")), getRversion(), Sys.Date()),
  sprintf("Load (`uptime`) before: %s; after: %s.", trimws(load_before), trimws(load_after)),
  "",
  "Demo data: 1673 evaluation rows, lfo() with its defaults (start = 168 rows, k threshold",
  "0.7), 4 chains; `fits` is the time of lfo() over the time of the fit (both the least of",
  "the repetitions); `refits` gives each repetition's number of refits.",
  "",
  "| model | fit (s) | lfo (s) | fits | refits | elpd_lfo | MC error | largest k |",
  "|---|---:|---:|---:|---|---:|---:|---:|",
  sprintf("| %s | %.2f | %.2f | %.1f | %s | %.1f | %.2f | %.2f |", table$model, table$fit_s,
          table$lfo_s, table$fits, table$refits, table$elpd_lfo, table$mcse, table$max_k),
  "",
  sprintf("Gaussian model, exact scores of the 1505 rows after the first 168: least %.4f s, median %.4f s of %d runs.",
          min(gauss_times), stats::median(gauss_times), length(gauss_times))
)
writeLines(lines)
if (nzchar(out_arg)) writeLines(lines, out_arg)
