# The example analysis end to end: installs ruvg and what it needs, then fits
# Student-t two-block models of the daily log returns of
# datasets::EuStockMarkets over a grid of degrees of freedom, four chains
# each, for the posterior of nu and the model with nu unknown, compares it
# with the Gaussian model and models with a fixed nu, and writes the
# comparison table with the convergence diagnostics, the posterior of nu and
# a figure.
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
# the default grid of nu_posterior(): 18 values from 2.1 to 100
grid <- eval(formals(nu_posterior)$nu)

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

cat(sprintf(paste("fitting Student-t models of %d daily returns at %d values of nu and the",
                  "Gaussian model, %d chains each (%d worker%s)\n"),
            nrow(returns), length(grid), chains, workers, if (workers == 1) "" else "s"))
set.seed(20240101)
# every chain of every fit in one list of tasks; a progress bar with the time
# to completion when the console is a terminal
post <- nu_posterior(returns[, first], returns[, second, drop = FALSE], nu = grid,
                     tfrac = 0.1, nsim = 2500, nburn = 500, chains = chains,
                     progress = isatty(stderr()))
cat("\n")
print(post)

# The model with nu unknown beside the Gaussian model and some of the fits at a
# fixed nu, all scored on the same rows with the same prior: no refitting.
nus <- c(3.2, 4, 5, 6.3, 8, 10, 20, 50)
fixed <- post$fits[as.character(nus)]
names(fixed) <- paste0("t", nus)
cmp <- compare_models(c(list(gaussian = post$gaussian, post), fixed))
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

figure_file <- file.path(out_dir, "comparison.png")
ruvg_step(paste("writing", figure_file), {
  grDevices::png(figure_file, width = 1000, height = 1400, res = 110)
  graphics::layout(matrix(c(1, 1, 2, 3, 4, 4), 3, 2, byrow = TRUE), heights = c(1.2, 1, 1))
  plot(cmp)
  plot(post, which = "logml")
  plot(post, which = "posterior")
  # the coefficient of DAX in the FTSE equation: draws averaged over nu
  averaged <- posterior::as_draws_df(post)[["gamma[FTSE,DAX]"]]
  gaussian <- post$gaussian$draws[, "gamma[FTSE,DAX]"]
  dens <- list(stats::density(averaged), stats::density(gaussian))
  graphics::plot(dens[[1]], ylim = c(0, max(dens[[1]]$y, dens[[2]]$y)),
                 main = "gamma[FTSE,DAX]", xlab = "gamma[FTSE,DAX]")
  graphics::lines(dens[[2]], lty = 2)
  graphics::legend("topright", c("Student-t, nu unknown (averaged over nu)", "Gaussian"),
                   lty = 1:2, bty = "n")
  invisible(grDevices::dev.off())
})
