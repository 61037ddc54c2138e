# The user-level Student-t fit with nu unknown of 10^6 rows (p1 = 4, p2 = 1,
# simulated t5 data; 4 chains of 1000 draws after 200 burn-in sweeps, with its
# log marginal likelihood) under a multisession plan of 4 workers: its wall
# time, the time of each round, the peak memory of the session and of the
# workers, and the R-hat and ESS that the fit reports. Then the demo-size fits
# (the daily returns of EuStockMarkets, 1673 evaluation rows, on the samplers
# on R's generator) against the samplers they called before threads and
# progress came to the user functions. One command, from the root of the tree:
#
#   Rscript bench/large-fit.R [--lib=DIR] [--workers=4] [--out=bench/large-fit-results.md]
#
# It installs ruvg from this tree into a temporary library (unless --lib) and
# writes its tables to bench/large-fit-results.md. The demo-size comparison
# times a sweep as the slope between two run lengths, the least of five runs,
# with whatever is printed sent to sink(nullfile()).

file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
bench_dir <- dirname(normalizePath(sub("^--file=", "", file_arg)))
root <- dirname(bench_dir)
source(file.path(bench_dir, "helpers.R"))
say <- function(...) message("[large-fit] ", ...)
workers <- as.integer(bench_arg("workers", "4"))
out_file <- bench_arg("out", file.path(bench_dir, "large-fit-results.md"))
lib <- bench_load_ruvg(root, say)

status_kb <- function(key, pid = "self") {
  line <- grep(paste0("^", key, ":"), readLines(sprintf("/proc/%s/status", pid)), value = TRUE)
  as.numeric(sub("^[^:]+:\\s*([0-9]+).*$", "\\1", line))
}
load_line <- function() trimws(system("uptime", intern = TRUE))

# ---------------------------------------------------------------------------
# The fit of 10^6 rows

# 10^6 evaluation rows after a training sample of 5% (the training prior's
# numerical curvature fails on 10^5 training rows of such data)
set.seed(1)
tfrac <- 0.05
n <- 1052632
tau <- stats::rgamma(n, 2.5, 2.5)
x <- matrix(stats::rnorm(4 * n), n, dimnames = list(NULL, paste0("x", 1:4))) / sqrt(tau)
w <- matrix(x %*% c(0.5, -0.3, 0.2, 0.1) + stats::rnorm(n) / sqrt(tau),
            dimnames = list(NULL, "w"))
rm(tau)

# The arrival of each chain's end, from a progressr handler that only records.
ends <- new.env()
ends$at <- list()
recorder <- function(...) {
  progressr::make_progression_handler("record", ..., reporter = list(
    update = function(config, state, progression, ...) {
      message <- paste(progression$message, collapse = "")
      if (grepl("done$", message)) ends$at[[message]] <- now()
    },
    # the last update of a round comes as its finish
    finish = function(config, state, progression, ...) {
      message <- paste(progression$message, collapse = "")
      if (grepl("done$", message)) ends$at[[message]] <- now()
    }))
}
options(progressr.handlers = list(recorder))

future::plan(future::multisession, workers = workers)
# the workers are started before the clock runs
invisible(future.apply::future_lapply(seq_len(workers), function(i) Sys.getpid()))
invisible(gc())
before_kb <- status_kb("VmRSS")
reset <- tryCatch({ writeLines("5", "/proc/self/clear_refs"); TRUE },
                  error = function(e) FALSE, warning = function(w) FALSE)
load_start <- load_line()
say("fitting 10^6 rows, nu unknown, 4 chains of 1000 after 200 (", workers, " workers)")
set.seed(2)
started <- now()
fit <- quietly(suppressWarnings(
  fit_twoblock(x, w, nu = "unknown", tfrac = tfrac, nsim = 1000, nburn = 200, chains = 4,
               progress = TRUE),
  classes = "ruvg_diagnostics"))
wall <- now() - started
load_end <- load_line()
peak_kb <- status_kb("VmHWM")

# the workers' peaks: each of them answers a task that holds it for a moment
worker_peaks <- future.apply::future_lapply(seq_len(2 * workers), function(i) {
  Sys.sleep(0.5)
  line <- grep("^VmHWM:", readLines("/proc/self/status"), value = TRUE)
  c(pid = Sys.getpid(), kb = as.numeric(sub("^[^:]+:\\s*([0-9]+).*$", "\\1", line)))
})
worker_peaks <- do.call(rbind, worker_peaks)
worker_peaks <- worker_peaks[!duplicated(worker_peaks[, "pid"]), , drop = FALSE]
future::plan(future::sequential)

at <- unlist(ends$at) - started
round_end <- function(pattern) {
  hit <- at[grepl(pattern, names(at))]
  if (length(hit)) max(hit) else NA_real_
}
rounds <- c(
  `chains with nu drawn` = max(at[!grepl("nu\\* =|density of nu", names(at))]),
  `chains at nu*` = round_end("nu\\* ="),
  `ordinates of nu` = round_end("density of nu")
)
diag <- summary(fit)$table
worst <- c(rhat = max(diag[, "rhat"]), ess_bulk = min(diag[, "ess_bulk"]),
           ess_tail = min(diag[, "ess_tail"]))
nu_row <- diag["nu", c("mean", "rhat", "ess_bulk", "ess_tail")]

# ---------------------------------------------------------------------------
# Demo size: the user functions' chains against the samplers they called before

returns <- 100 * diff(log(EuStockMarkets))
dx <- returns[, c("DAX", "SMI", "CAC")]
dw <- returns[, "FTSE", drop = FALSE]
prior <- training_prior(dx, dw, tfrac = 0.1)
ex <- unname(dx[prior$rows, ])
ew <- unname(dw[prior$rows, , drop = FALSE])
lamx0 <- matrix(unname(prior$lamx0))
kappa <- prior$kappa
nuprior <- c(2, 0.1, 1, Inf)
# the callback of the chains: a progressor, as the workers have it
tick <- progressr::progressor(steps = 1e9)
callback <- function(k) tick(amount = k)
demo <- list(
  `nu fixed` = list(
    now = function(k) ruvsimtc_progress(ex, ew, lamx0, kappa, 5, 0, k, 500L, callback),
    before = function(k) ruvsimtc(ex, ew, lamx0, kappa, 5, 0, k, 500L)),
  `nu drawn` = list(
    now = function(k) ruvsimtnu_progress(ex, ew, lamx0, kappa, nuprior, 5, 0, k, 500L,
                                         callback),
    before = function(k) ruvsimtnu(ex, ew, lamx0, kappa, nuprior, 5, 0, k, 500L))
)
best_of <- function(f, reps = 5) {
  best <- Inf
  for (r in seq_len(reps)) {
    t0 <- now()
    quietly(f())
    best <- min(best, now() - t0)
  }
  best
}
slope <- function(f, short = 500, long = 4500) {
  (best_of(function() f(long)) - best_of(function() f(short))) / (long - short)
}
say("demo-size sweeps")
demo_load <- load_line()
demo_times <- t(vapply(demo, function(d) c(now = slope(d$now), before = slope(d$before)),
                       numeric(2)))
# the ordinates of nu of one chain of 2500 draws: in chunks of draws with a
# callback, against the two calls of dnucond() of before
set.seed(3)
chain <- ruvsimtnu(ex, ew, lamx0, kappa, nuprior, 5, 0, 500L, 2500L)
grid <- exp(seq(log(3), log(15), length.out = 121))
curve_rows <- unique(round(seq(1, 2500, length.out = 100)))
setup <- list(x = ex, w = ew, nu_prior = nu_prior_gamma(), nu_star = 6.4, grid = grid,
              curve_rows = curve_rows, threaded = FALSE,
              draws = chain[c("lambdam", "omxinvm", "gammam", "omwxinvm", "num")])
ordinates <- c(
  now = best_of(function() {
    # as a chain's worker passes the reports on to the bar
    report <- ruvg:::throttled_progress(callback, 1)
    ruvg:::run_nu_ordinate(setup, 1L, report$add)
    report$finish()
  }, reps = 3),
  before = best_of(function() {
    dnucond(ex, ew, chain$lambdam, chain$omxinvm, chain$gammam, chain$omwxinvm, nuprior,
            chain$num[, 1], 6.4)
    g <- curve_rows
    dnucond(ex, ew, chain$lambdam[g, ], chain$omxinvm[g, ], chain$gammam[g, , drop = FALSE],
            chain$omwxinvm[g, , drop = FALSE], nuprior, chain$num[g, 1], grid)
  }, reps = 3))

# ---------------------------------------------------------------------------
# Report

fmt <- function(v, digits = 3) formatC(v, format = "g", digits = digits)
lines <- c(
  "# A large fit and the demo-size fits",
  "",
  sprintf("Rscript bench/large-fit.R, %s; %s, %d cores, R %s.", format(Sys.Date()),
          utils::sessionInfo()$running, parallel::detectCores(), getRversion()),
  "",
  "## The Student-t fit with nu unknown of 10^6 rows",
  "",
  sprintf(paste("Simulated t5 data, p1 = 4, p2 = 1, %s evaluation rows after %s training",
                "rows; `fit_twoblock(x, w, nu = \"unknown\", tfrac = 0.05, nsim = 1000,",
                "nburn = 200, chains = 4, progress = TRUE)` with its log marginal likelihood",
                "under `plan(multisession, workers = %d)`; the chains ran on%s."),
          format(nobs(fit), big.mark = ","), format(fit$prior$ntrain, big.mark = ","), workers,
          sub("^,", "", ruvg:::threads_note(fit))),
  "",
  sprintf("Load: `%s` at the start, `%s` at the end.", load_start, load_end),
  "",
  "| | seconds |",
  "| --- | ---: |",
  sprintf("| wall time of the fit (target < 60) | %.1f |", wall),
  sprintf("| %s ended at | %.1f |", names(rounds), rounds),
  "",
  "| memory | MB |",
  "| --- | ---: |",
  sprintf("| the data x and w | %.0f |", (object.size(x) + object.size(w)) / 1e6),
  sprintf("| the session before the fit | %.0f |", before_kb / 1e3),
  sprintf("| the session's peak during the fit%s | %.0f |",
          if (reset) "" else " (peak of the process)", peak_kb / 1e3),
  sprintf("| peak of worker %d | %.0f |", seq_len(nrow(worker_peaks)),
          worker_peaks[, "kb"] / 1e3),
  "",
  "| what the fit reports | value |",
  "| --- | ---: |",
  sprintf("| log marginal likelihood (NSE) | %.3f (%s) |", logml(fit)[["logml"]],
          fmt(logml(fit)[["nse"]])),
  sprintf("| posterior mean of nu | %.3f |", nu_row[["mean"]]),
  sprintf("| R-hat, ESS bulk, ESS tail of nu | %.4f, %.0f, %.0f |", nu_row[["rhat"]],
          nu_row[["ess_bulk"]], nu_row[["ess_tail"]]),
  sprintf("| largest R-hat over the parameters | %.4f |", worst[["rhat"]]),
  sprintf("| smallest bulk and tail ESS | %.0f, %.0f |", worst[["ess_bulk"]],
          worst[["ess_tail"]]),
  "",
  "## Demo size: the samplers on R's generator",
  "",
  paste("The daily returns of EuStockMarkets (1673 evaluation rows, below the threaded",
        "path's 10,000), where the user functions stay on the samplers on R's generator: a",
        "sweep of the sampler they call now (the progress twin, with a progressor as",
        "callback) against the sampler they called before, as the slope between 500 and",
        "4500 burn-in sweeps, least of five runs; and the ordinates of nu of one chain of 2500",
        "draws, now in chunks of draws with the callback, before in two calls of dnucond()",
        "(least of three runs)."),
  "",
  sprintf("Load: `%s`.", demo_load),
  "",
  "| work | now | before | ratio |",
  "| --- | ---: | ---: | ---: |",
  sprintf("| a sweep, %s (us) | %.1f | %.1f | %.3f |", rownames(demo_times),
          1e6 * demo_times[, "now"], 1e6 * demo_times[, "before"],
          demo_times[, "now"] / demo_times[, "before"]),
  sprintf("| the ordinates of nu of a chain (s) | %.3f | %.3f | %.3f |", ordinates[["now"]],
          ordinates[["before"]], ordinates[["now"]] / ordinates[["before"]])
)
writeLines(lines, out_file)
cat(lines, sep = "\n")
