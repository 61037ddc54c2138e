# The example analysis end to end: installs ruvg and what it needs, then fits
# the Student-t two-block model of the daily log returns of
# datasets::EuStockMarkets with nu unknown (nu sampled in the Gibbs sweep, four
# chains), checks its posterior of nu and its marginal likelihood against fits
# at fixed nu on a grid interpolated in log nu, compares it with the Gaussian
# model and the fixed-nu models, and writes the comparison table with the
# convergence diagnostics, the posterior of nu and a figure. Last, it scores
# the Gaussian model and the model with nu unknown one step ahead
# (leave-future-out) and draws their cumulative log Bayes factor (lfo.png).
#
#   Rscript tools/demo.R [output directory, default "ruvg-demo"]
#
# The chains run in parallel worker processes; set RUVG_WORKERS=1 to run them
# in this process. Installation and compiler output go to .lib/install.log.

source(file.path("tools", "deps.R"))
ruvg_new_log()
ruvg_step("installing dependencies", ruvg_install_deps(ruvg_declared_deps()))
ruvg_step("building ruvg into .lib", ruvg_install_self())
# Worker processes find the package in the same libraries.
Sys.setenv(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
suppressPackageStartupMessages(library(ruvg))

# the comparison table's rows fit on one line
options(width = max(getOption("width"), 100))
args <- commandArgs(trailingOnly = TRUE)
out_dir <- if (length(args) > 0) args[1] else "ruvg-demo"
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)

returns <- 100 * diff(log(EuStockMarkets))
first <- c("DAX", "SMI", "CAC")
second <- "FTSE"
x <- returns[, first]
w <- returns[, second, drop = FALSE]
# the check: fixed nu a ratio of about 1.26 apart around the posterior
grid <- c(3.2, 4, 5, 6.3, 8, 10, 12.5, 16)

chains <- 4
workers <- as.integer(Sys.getenv("RUVG_WORKERS", unset = "0"))
if (is.na(workers) || workers < 1) {
  # the cores this process may use (cgroup and scheduler limits included), one
  # left for the session
  cores <- if (requireNamespace("future", quietly = TRUE)) future::availableCores(omit = 1) else 1
  workers <- min((length(grid) + 1) * chains, max(1, cores))
}
if (workers > 1 && requireNamespace("future", quietly = TRUE)) {
  # one thread per worker: a threaded BLAS would start one per core in each
  Sys.setenv(OPENBLAS_NUM_THREADS = "1", OMP_NUM_THREADS = "1")
  future::plan(future::multisession, workers = workers)
}
progress <- isatty(stderr())

cat(sprintf(paste("fitting the Student-t model of %d daily returns with nu unknown, %d chains",
                  "(%d worker%s)\n"),
            nrow(returns), chains, workers, if (workers == 1) "" else "s"))
set.seed(20240101)
free <- fit_twoblock(x, w, errors = "student-t", nu = "unknown", tfrac = 0.1, nsim = 2500,
                     nburn = 500, chains = chains, progress = progress)
cat("\n")
print(free)

cat(sprintf(paste("\nthe check: fits at %d values of nu and the Gaussian model, %d chains each,",
                  "interpolated in log nu\n"), length(grid), chains))
set.seed(20240103)
post <- nu_posterior(x, w, nu = grid, tfrac = 0.1, nsim = 2500, nburn = 500, chains = chains,
                     progress = progress)
cat("\n")
print(post)

both <- rbind(sampled = c(free$nu_summary, logml(free)),
              grid = c(post$interpolated$nu_summary, logml(post)))
cat("\nposterior of nu and log marginal likelihood with nu unknown, two ways:\n")
print(round(both, 3))
gap <- both["sampled", "logml"] - both["grid", "logml"]
cat(sprintf("sampled minus grid: %.3f, %.1f combined NSE\n", gap,
            gap / sqrt(sum(both[, "nse"]^2))))

# The model with nu unknown beside the Gaussian model and the fits at a fixed
# nu, all scored on the same rows with the same prior: no refitting.
fixed <- post$fits
names(fixed) <- paste0("t", names(fixed))
cmp <- compare_models(c(list(gaussian = post$gaussian, free), fixed))
cat("\n")
print(cmp)

# A check of the estimator and of the matched priors: on Gaussian data of the
# same size and covariance, a Student-t model with a very large nu scores
# within its standard error of the Gaussian model, whose value is exact.
set.seed(20240102)
gdata <- matrix(stats::rnorm(length(returns)), nrow(returns)) %*% chol(stats::cov(returns))
colnames(gdata) <- colnames(returns)
limit <- compare_models(gaussian = candidate_model(first, second),
                        t1e6 = candidate_model(first, second, errors = "student-t", nu = 1e6),
                        data = gdata, nsim = 1000, nburn = 200, chains = chains)
gap <- with(limit, logml[model == "t1e6"] - logml[model == "gaussian"])
nse <- limit$nse[limit$model == "t1e6"]
cat(sprintf("\nGaussian data: t(1e6) minus Gaussian log marginal likelihood %.5f, NSE %.5f (%.1f NSE)\n",
            gap, nse, gap / nse))
if (requireNamespace("future", quietly = TRUE)) {
  future::plan(future::sequential)
}
cat("\n")

table_file <- file.path(out_dir, "comparison.csv")
ruvg_step(paste("writing", table_file), utils::write.csv(
  as.data.frame(unclass(cmp))[, c("model", "logml", "nse", "log_bf", "post_prob", "chains",
                                  "rhat", "ess_bulk", "ess_tail")],
  table_file, row.names = FALSE, fileEncoding = "UTF-8"))

nu_file <- file.path(out_dir, "nu.csv")
ruvg_step(paste("writing", nu_file),
          utils::write.csv(as.data.frame(post), nu_file, row.names = FALSE))

density_file <- file.path(out_dir, "nu-density.csv")
ruvg_step(paste("writing", density_file), utils::write.csv(
  data.frame(free$nu_density,
             grid = stats::approx(post$interpolated$curve$nu, post$interpolated$curve$density,
                                  free$nu_density$nu)$y),
  density_file, row.names = FALSE))

figure_file <- file.path(out_dir, "comparison.png")
ruvg_step(paste("writing", figure_file), {
  grDevices::png(figure_file, width = 1000, height = 1400, res = 110)
  graphics::layout(matrix(c(1, 1, 2, 3, 4, 4), 3, 2, byrow = TRUE), heights = c(1.2, 1, 1))
  # a layout of three rows shrinks the text to 0.66; the page has room for more
  graphics::par(cex = 0.8)
  plot(cmp)
  plot(free, "nu", main = "Posterior of nu: sampled, and from the grid (red)")
  graphics::lines(post$interpolated$curve$nu, post$interpolated$curve$density, col = 2, lwd = 2)
  plot(post, which = "logml")
  # the coefficient of DAX in the FTSE equation with nu unknown and under
  # Gaussian errors
  dens <- list(stats::density(free$draws[, "gamma[FTSE,DAX]"]),
               stats::density(post$gaussian$draws[, "gamma[FTSE,DAX]"]))
  graphics::plot(dens[[1]], ylim = c(0, max(dens[[1]]$y, dens[[2]]$y)),
                 main = "gamma[FTSE,DAX]", xlab = "gamma[FTSE,DAX]")
  graphics::lines(dens[[2]], lty = 2)
  graphics::legend("topright", c("Student-t, nu unknown", "Gaussian"), lty = 1:2, bty = "n")
  invisible(grDevices::dev.off())
})

# One step ahead: each evaluation row after the first tenth predicted from the
# rows before it only, for the Gaussian model (exact) and the Student-t model
# with nu unknown (PSIS-LFO, refitted when the Pareto k of the weights exceeds
# 0.7). Their running difference is the cumulative log Bayes factor over time.
if (workers > 1 && requireNamespace("future", quietly = TRUE)) {
  future::plan(future::multisession, workers = min(chains, workers))
}
cat("leave-future-out cross-validation of the Gaussian model and of the model with nu unknown\n")
set.seed(20240104)
scores <- compare_models(gaussian = post$gaussian, "Student-t, nu unknown" = free, loo = TRUE,
                         lfo = TRUE)
if (requireNamespace("future", quietly = TRUE)) {
  future::plan(future::sequential)
}
lfo_gaussian <- attr(scores, "lfo")[["gaussian"]]
lfo_free <- attr(scores, "lfo")[["Student-t, nu unknown"]]
cat(sprintf(paste("\nlog marginal likelihood (all %d evaluation rows), elpd_loo (each row from all",
                  "others) and elpd_lfo (rows %d to %d, each from the rows before it):\n"),
            length(free$rows), lfo_free$pointwise$row[1],
            lfo_free$pointwise$row[nrow(lfo_free$pointwise)]))
shown <- tidy(scores)[, c("model", "logml", "nse", "elpd_loo", "se_elpd_loo", "elpd_lfo",
                          "se_elpd_lfo", "n_refits")]
shown[, 2:3] <- lapply(shown[, 2:3], round, 3)
shown[, 4:7] <- lapply(shown[, 4:7], round, 1)
print(shown, row.names = FALSE)
lfo_cmp <- compare_lfo(gaussian = lfo_gaussian, "Student-t, nu unknown" = lfo_free)
cat("\n")
print(lfo_cmp)

lfo_file <- file.path(out_dir, "lfo.csv")
ruvg_step(paste("writing", lfo_file), utils::write.csv(
  data.frame(row = lfo_free$pointwise$row, time = lfo_free$pointwise$time,
             gaussian = lfo_gaussian$pointwise$elpd, student_t = lfo_free$pointwise$elpd,
             pareto_k = lfo_free$pointwise$pareto_k, refit = lfo_free$pointwise$refit),
  lfo_file, row.names = FALSE))

lfo_figure <- file.path(out_dir, "lfo.png")
ruvg_step(paste("writing", lfo_figure), {
  grDevices::png(lfo_figure, width = 1000, height = 600, res = 110)
  plot(lfo_cmp, main = "Student-t (nu unknown) against Gaussian, one step ahead",
       xlab = "year")
  invisible(grDevices::dev.off())
})
