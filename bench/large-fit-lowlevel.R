# The Student-t fit with nu unknown of 10^6 rows (p1 = 4, p2 = 1, simulated t5
# data), from the threaded low-level samplers, with the tasks the user-level fit
# runs: round one, 4 chains of ruvsimtnu_mt() (200 burn-in and 1000 kept sweeps)
# in parallel processes; round two at nu* (the posterior median of the pooled
# draws of nu), all 8 tasks at once: 4 chains of ruvsimtc_mt() (200 + 1000 sweeps
# and the reduced run of 1000) and, for each chain of round one, dnucond_mt() at
# nu* for its 1000 draws and on the density grid (121 points) for 100 of them.
# The log marginal likelihood follows from
#   log m(y) = log m(y | nu*) + log p(nu*) - log p(nu* | y).
# One command, from the root of the tree:
#
#   Rscript bench/large-fit-lowlevel.R [--n=1e6] [--threads=3] [--threads2=2]
#                                       [--threads-nu=2] [--lib=DIR]
#
# --threads: threads of each chain of round one; --threads2: of each fixed-nu
# chain of round two; --threads-nu: of each task of dnucond_mt() (default
# --threads2). It installs ruvg from this tree into a temporary library (unless
# --lib), prints the wall time of each round and writes
# bench/large-fit-lowlevel-results.md. The processes are forked
# (parallel::mclapply) before any threaded call in the parent. Whatever the
# samplers print goes to sink(nullfile()).

args <- commandArgs(trailingOnly = TRUE)
file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
bench_dir <- dirname(normalizePath(sub("^--file=", "", file_arg)))
root <- dirname(bench_dir)
source(file.path(bench_dir, "helpers.R"))
say <- function(...) message("[large-fit] ", ...)

n <- as.numeric(bench_arg("n", "1e6"))
threads1 <- as.integer(bench_arg("threads", "3"))
threads2 <- as.integer(bench_arg("threads2", "2"))
threads_nu <- as.integer(bench_arg("threads-nu", as.character(threads2)))
CHAINS <- 4L
NBURN <- 200L
NSIM <- 1000L
CURVE_DRAWS <- 100L
GRID_POINTS <- 121L
NUPRIOR <- c(2, 0.1, 1, Inf)

invisible(bench_load_ruvg(root, say))

# Runs the tasks (functions of no argument) in forked processes, all at once.
run_tasks <- function(tasks) {
  out <- parallel::mclapply(tasks, function(f) quietly(f()), mc.cores = length(tasks),
                            mc.preschedule = FALSE)
  bad <- vapply(out, function(r) inherits(r, "try-error") || is.null(r), NA)
  if (any(bad)) stop("a task failed: ", paste(unlist(out[bad]), collapse = "; "))
  out
}

log_mean_exp <- function(v) {
  top <- max(v)
  top + log(mean(exp(v - top)))
}

uptime_start <- system("uptime", intern = TRUE)
d <- t5_data(n)
say(sprintf(paste("n = %s, %d cores; round one %d x %d threads, round two %d x %d and",
                  "%d x %d threads"), format(n, scientific = FALSE), parallel::detectCores(),
            CHAINS, threads1, CHAINS, threads2, CHAINS, threads_nu))
started <- Sys.time()

round1 <- run_tasks(lapply(seq_len(CHAINS), function(k) function() {
  set.seed(100 + k)
  ruvsimtnu_mt(d$x, d$w, d$lamx0, d$kappa, NUPRIOR, 5, 0, NBURN, NSIM, threads1)
}))
t1 <- as.numeric(difftime(Sys.time(), started, units = "secs"))
pooled <- unlist(lapply(round1, function(r) r$num[, 1]))
nu_star <- stats::median(pooled)
range_u <- log(range(pooled))
pad <- max(0.2 * diff(range_u), 0.05)
grid <- exp(seq(max(range_u[1] - pad, log(NUPRIOR[3])), range_u[2] + pad,
                length.out = GRID_POINTS))
curve_rows <- unique(round(seq(1, NSIM, length.out = CURVE_DRAWS)))
say(sprintf("round one: %.1f s, nu* = %.4f", t1, nu_star))

fixed_tasks <- lapply(seq_len(CHAINS), function(k) function() {
  set.seed(200 + k)
  ruvsimtc_mt(d$x, d$w, d$lamx0, d$kappa, nu_star, 0, NBURN, NSIM, threads2)
})
ordinate_tasks <- lapply(round1, function(r) function() {
  dn <- function(rows, nueval) {
    dnucond_mt(d$x, d$w, r$lambdam[rows, , drop = FALSE], r$omxinvm[rows, , drop = FALSE],
               r$gammam[rows, , drop = FALSE], r$omwxinvm[rows, , drop = FALSE], NUPRIOR,
               r$num[rows, 1], nueval, threads_nu)
  }
  list(at_star = dn(seq_len(NSIM), nu_star)[, 1], curve = dn(curve_rows, grid))
})
round2 <- run_tasks(c(fixed_tasks, ordinate_tasks))
total <- as.numeric(difftime(Sys.time(), started, units = "secs"))
say(sprintf("round two: %.1f s; the fit: %.1f s", total - t1, total))

fixed <- round2[seq_len(CHAINS)]
ordinates <- round2[CHAINS + seq_len(CHAINS)]
at_nu_star <- mean(vapply(fixed, `[[`, 0, "logmarg"))
log_posterior <- log_mean_exp(unlist(lapply(ordinates, `[[`, "at_star")))
log_prior <- stats::dgamma(nu_star, NUPRIOR[1], NUPRIOR[2], log = TRUE) -
  log(stats::pgamma(NUPRIOR[4], NUPRIOR[1], NUPRIOR[2]) -
        stats::pgamma(NUPRIOR[3], NUPRIOR[1], NUPRIOR[2]))
logml <- at_nu_star + log_prior - log_posterior
say(sprintf("log m(y) = %.3f (log m(y | nu*) = %.3f, log p(nu*) = %.3f, log p(nu* | y) = %.3f)",
            logml, at_nu_star, log_prior, log_posterior))

report <- c(
  "# The Student-t fit with nu unknown of 10^6 rows, from the low-level samplers", "",
  sprintf("Rscript bench/large-fit-lowlevel.R%s, %s; %s, %d cores, R %s, BLAS %s.",
          if (length(args)) paste0(" ", paste(args, collapse = " ")) else "",
          format(Sys.Date()), utils::sessionInfo()$running, parallel::detectCores(),
          getRversion(), basename(extSoftVersion()[["BLAS"]])), "",
  sprintf("Load: `%s` at the start, `%s` at the end.", trimws(uptime_start),
          trimws(system("uptime", intern = TRUE))), "",
  sprintf(paste("Simulated t5 data, n = %s, p1 = 4, p2 = 1; %d chains of %d kept sweeps after",
                "%d; forked processes (parallel::mclapply), the data shared."),
          format(n, big.mark = ",", scientific = FALSE), CHAINS, NSIM, NBURN), "",
  "| round | tasks | threads each | wall time (s) |", "| --- | --- | ---: | ---: |",
  sprintf("| one | %d chains of `ruvsimtnu_mt()` | %d | %.1f |", CHAINS, threads1, t1),
  sprintf(paste("| two | %d chains of `ruvsimtc_mt()` at nu* (with the reduced run),",
                "%d tasks of `dnucond_mt()` (%d draws at nu*, %d draws x %d points) |",
                "%d, %d | %.1f |"),
          CHAINS, CHAINS, NSIM, length(curve_rows), GRID_POINTS, threads2, threads_nu,
          total - t1),
  sprintf("| the fit | | | **%.1f** |", total), "",
  sprintf(paste("nu* = %.4f; log m(y) = %.3f = log m(y | nu*) %.3f + log p(nu*) %.3f -",
                "log p(nu* | y) %.3f."), nu_star, logml, at_nu_star, log_prior, log_posterior),
  "")
out_md <- file.path(bench_dir, "large-fit-lowlevel-results.md")
writeLines(report, out_md)
say("wrote ", out_md)
