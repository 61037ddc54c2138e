# The example analysis end to end: installs ruvg and what it needs, then
# compares Gaussian and Student-t two-block models of the daily log returns of
# datasets::EuStockMarkets, four chains each, and writes the comparison table
# with the convergence diagnostics and a figure.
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

args <- commandArgs(trailingOnly = TRUE)
out_dir <- if (length(args) > 0) args[1] else "ruvg-demo"
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)

returns <- 100 * diff(log(EuStockMarkets))
first <- c("DAX", "SMI", "CAC")
second <- "FTSE"
nus <- c(3, 4, 5, 6, 8, 10, 20, 50)
candidates <- c(
  list(gaussian = candidate_model(first, second)),
  stats::setNames(lapply(nus, function(nu) {
    candidate_model(first, second, errors = "student-t", nu = nu)
  }), paste0("t", nus))
)

chains <- 4
workers <- as.integer(Sys.getenv("RUVG_WORKERS", unset = "0"))
if (is.na(workers) || workers < 1) {
  workers <- min(length(candidates) * chains, max(1, parallel::detectCores() - 1))
}
if (workers > 1 && requireNamespace("future", quietly = TRUE)) {
  # one thread per worker: the matrix library would start its own in each
  Sys.setenv(OMP_NUM_THREADS = "1")
  future::plan(future::multisession, workers = workers)
}

cat(sprintf("fitting %d models of %d daily returns, %d chains each (%d worker%s)\n",
            length(candidates), nrow(returns), chains, workers, if (workers == 1) "" else "s"))
set.seed(20240101)
# a progress bar with the time to completion when the console is a terminal
cmp <- compare_models(candidates, data = returns, tfrac = 0.1, nsim = 2500, nburn = 500,
                      chains = chains, progress = isatty(stderr()))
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
  table_file, row.names = FALSE))

figure_file <- file.path(out_dir, "comparison.png")
ruvg_step(paste("writing", figure_file), {
  grDevices::png(figure_file, width = 900, height = 1000, res = 110)
  graphics::layout(matrix(c(1, 1, 2, 3), 2, 2, byrow = TRUE))
  plot(cmp)
  best <- attr(cmp, "fits")[[1]]
  draws <- best$draws[, "gamma[FTSE,DAX]"]
  graphics::plot(stats::density(draws), main = paste("gamma[FTSE,DAX],", cmp$model[1]),
                 xlab = "gamma[FTSE,DAX]")
  gauss <- attr(cmp, "fits")[["gaussian"]]
  graphics::lines(stats::density(gauss$draws[, "gamma[FTSE,DAX]"]), lty = 2)
  graphics::legend("topright", c(cmp$model[1], "gaussian"), lty = 1:2, bty = "n")
  ml <- cmp[cmp$model != "gaussian", ]
  nu <- as.numeric(sub("^t", "", ml$model))
  graphics::plot(nu, ml$logml, log = "x", pch = 19, xlab = "nu (log scale)",
                 ylab = "log marginal likelihood", main = "Student-t models")
  graphics::abline(h = cmp$logml[cmp$model == "gaussian"], lty = 2)
  invisible(grDevices::dev.off())
})
