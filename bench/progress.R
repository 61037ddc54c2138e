# The cost of the progress bar of the user functions: a sweep of a fit with
# `progress = TRUE` under a progressr handler that does nothing, and under the
# default cli bar, against the same fit with `progress = FALSE` and no handler.
# One command, from the root of the tree:
#
#   Rscript bench/progress.R [--lib=DIR] [--reps=5] [--out=bench/progress-results.md]
#
# It installs ruvg from this tree into a temporary library (unless --lib) and
# writes its table to bench/progress-results.md. A sweep's time is the slope
# between two run lengths (the burn-in differs, the rest of the fit is the
# same), the least of `reps` runs of each; the runs of the three settings are
# interleaved, so that a drift of the machine touches them alike. Whatever the
# fits print, and the bar itself, goes to sink(nullfile()).

file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
bench_dir <- dirname(normalizePath(sub("^--file=", "", file_arg)))
root <- dirname(bench_dir)
source(file.path(bench_dir, "helpers.R"))
say <- function(...) message("[progress] ", ...)
reps <- as.integer(bench_arg("reps", "5"))
out_file <- bench_arg("out", file.path(bench_dir, "progress-results.md"))
lib <- bench_load_ruvg(root, say)

# A progressr handler that takes every report and does nothing with it.
handler_nothing <- function(...) {
  progressr::make_progression_handler("nothing", ..., reporter = list())
}
settings <- list(
  none = list(progress = FALSE, handlers = NULL, enable = FALSE),
  nothing = list(progress = TRUE, handlers = list(handler_nothing)),
  cli = list(progress = TRUE, handlers = list(progressr::handler_cli))
)

# Runs fit(k, progress) under a setting with everything printed, the bar's
# standard error included, sent to the null device.
run_setting <- function(fit, k, setting) {
  old <- options(progressr.handlers = setting$handlers,
                 progressr.enable = if (is.null(setting$enable)) TRUE else setting$enable)
  on.exit(options(old))
  null <- file(nullfile(), open = "w")
  sink(null)
  sink(null, type = "message")
  on.exit({
    sink(type = "message")
    sink()
    close(null)
  }, add = TRUE)
  t0 <- now()
  suppressWarnings(fit(k, setting$progress))
  now() - t0
}

# Seconds a sweep for each setting: the least of `reps` interleaved runs of
# the long and the short fit, their difference over the sweeps between them.
sweep_costs <- function(fit, short, long) {
  best <- matrix(Inf, 2, length(settings), dimnames = list(c("short", "long"), names(settings)))
  for (r in seq_len(reps)) {
    for (name in names(settings)) {
      best["short", name] <- min(best["short", name], run_setting(fit, short, settings[[name]]))
      best["long", name] <- min(best["long", name], run_setting(fit, long, settings[[name]]))
    }
  }
  (best["long", ] - best["short", ]) / (long - short)
}

returns <- 100 * diff(log(EuStockMarkets))
dx <- returns[, c("DAX", "SMI", "CAC")]
dw <- returns[, "FTSE", drop = FALSE]
set.seed(1)
n <- 1e5
tau <- stats::rgamma(n, 2.5, 2.5)
bx <- matrix(stats::rnorm(4 * n), n, dimnames = list(NULL, paste0("x", 1:4))) / sqrt(tau)
bw <- matrix(bx %*% c(0.5, -0.3, 0.2, 0.1) + stats::rnorm(n) / sqrt(tau),
             dimnames = list(NULL, "w"))

cases <- list(
  list(name = "EuStockMarkets, nu fixed, 1 chain", plan = "sequential", short = 1000,
       long = 21000, fit = function(k, progress) {
         fit_twoblock(dx, dw, nu = 5, nsim = 200, nburn = k, chains = 1, progress = progress)
       }),
  list(name = "EuStockMarkets, nu drawn, 1 chain", plan = "sequential", short = 1000,
       long = 21000, fit = function(k, progress) {
         fit_twoblock(dx, dw, nu = "unknown", nsim = 100, nburn = k, chains = 1,
                      progress = progress)
       }),
  list(name = "EuStockMarkets, nu fixed, 2 chains on 2 workers", plan = "multisession",
       short = 1000, long = 21000, fit = function(k, progress) {
         fit_twoblock(dx, dw, nu = 5, nsim = 200, nburn = k, chains = 2, progress = progress)
       }),
  list(name = "10^5 rows, nu drawn, 1 chain on 4 threads", plan = "sequential", short = 50,
       long = 650, fit = function(k, progress) {
         fit_twoblock(bx, bw, nu = "unknown", nsim = 21, nburn = k, chains = 1,
                      progress = progress, threads = 4)
       }),
  list(name = "bayes_lm(mpg ~ wt + hp), 1 chain", plan = "sequential", short = 100000,
       long = 4100000, fit = function(k, progress) {
         bayes_lm(mpg ~ wt + hp, mtcars, nsim = 100, nburn = k, chains = 1, progress = progress)
       })
)

load_start <- trimws(system("uptime", intern = TRUE))
rows <- lapply(cases, function(case) {
  say(case$name)
  if (case$plan == "multisession") {
    future::plan(future::multisession, workers = 2)
    on.exit(future::plan(future::sequential))
  }
  cost <- sweep_costs(case$fit, case$short, case$long)
  data.frame(case = case$name, none = cost[["none"]], nothing = cost[["nothing"]],
             cli = cost[["cli"]])
})
load_end <- trimws(system("uptime", intern = TRUE))
table <- do.call(rbind, rows)

pct <- function(a, b) sprintf("%+.2f%%", 100 * (a / b - 1))
lines <- c(
  "# The cost of the progress bar",
  "",
  sprintf("Rscript bench/progress.R, %s; %s, %d cores, R %s; least of %d runs.",
          format(Sys.Date()), utils::sessionInfo()$running, parallel::detectCores(),
          getRversion(), reps),
  "",
  sprintf("Load: `%s` at the start, `%s` at the end.", load_start, load_end),
  "",
  paste("A sweep of each fit (the slope between two burn-in lengths) with `progress = FALSE`",
        "and progressr disabled (`options(progressr.enable = FALSE)`: the samplers get no",
        "callback), with `progress = TRUE` and a progressr handler that does nothing, and with",
        "the default cli bar (its output sent to the null device). The samplers report at most",
        "every 0.2 s, and the bar takes their reports at most once a second."),
  "",
  "| fit | none (us a sweep) | handler doing nothing | extra | cli bar | extra |",
  "| --- | ---: | ---: | ---: | ---: | ---: |",
  sprintf("| %s | %.2f | %.2f | %s | %.2f | %s |", table$case, 1e6 * table$none,
          1e6 * table$nothing, pct(table$nothing, table$none), 1e6 * table$cli,
          pct(table$cli, table$none))
)
writeLines(lines, out_file)
cat(lines, sep = "\n")
