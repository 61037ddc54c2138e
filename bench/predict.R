# Benchmark of the pointwise log-likelihood: log_lik() of a four-chain
# Student-t fit of the demo data must take less time than the fit itself.
# Also times log_lik() of the Gaussian fit, loo(), posterior_predict() and, as
# a reference, the same log-likelihood matrix from mvtnorm::dmvt() draw by
# draw in R (checked to agree).
#
#   Rscript bench/predict.R [--lib=DIR] [--reps=3]
#
# Without --lib the ruvg that R finds is used (after the worktree's .lib/ when
# there is one). Times are the least over the repetitions, in seconds; the fit
# runs its chains one after the other (future's sequential plan). The exit
# status is 1 when the target is missed.

args <- commandArgs(trailingOnly = TRUE)
arg_value <- function(name, default) {
  v <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(v)) sub(paste0("^--", name, "="), "", v[length(v)]) else default
}
lib <- arg_value("lib", if (dir.exists(".lib")) ".lib" else "")
if (nzchar(lib)) .libPaths(c(normalizePath(lib), .libPaths()))
reps <- as.integer(arg_value("reps", "3"))
suppressPackageStartupMessages(library(ruvg))

r <- 100 * diff(log(EuStockMarkets))
x <- r[, c("DAX", "SMI", "CAC")]
w <- r[, "FTSE", drop = FALSE]

least <- function(expr_fun) {
  times <- vapply(seq_len(reps), function(i) {
    gc()
    system.time(value <<- expr_fun())[["elapsed"]]
  }, numeric(1))
  min(times)
}
value <- NULL

set.seed(1)
t_fit <- least(function() {
  fit_twoblock(x, w, errors = "student-t", nu = 5, nsim = 1000, nburn = 200, chains = 4)
})
fit <- value
t_ll <- least(function() log_lik(fit))
ll <- value
gauss <- fit_twoblock(x, w, nsim = 4000)
t_fit_gauss <- least(function() fit_twoblock(x, w, nsim = 4000))
t_ll_gauss <- least(function() log_lik(gauss))
t_loo <- least(function() loo(fit))
t_pp <- least(function() posterior_predict(fit))

rows <- list(
  c("fit_twoblock(), Student-t, 4 chains x (200 + 1000)", t_fit),
  c("log_lik() of that fit (4000 draws x 1673 rows)", t_ll),
  c("fit_twoblock(), Gaussian, 4000 draws", t_fit_gauss),
  c("log_lik() of that fit", t_ll_gauss),
  c("loo() of the Student-t fit", t_loo),
  c("posterior_predict() of the Student-t fit (4000 x 1673 x 4)", t_pp)
)

if (requireNamespace("mvtnorm", quietly = TRUE)) {
  # the joint t density of (x_t, w_t) at every draw, from the joint scale
  reference <- function() {
    d <- fit$draws
    y <- cbind(fit$data$x, fit$data$w)[fit$rows, ]
    t(vapply(seq_len(nrow(d)), function(s) {
      lambda <- d[s, 1:3]
      gamma <- matrix(d[s, 4:6], 1)
      Ox <- xpnd(d[s, 7:12])
      Ow <- xpnd(d[s, 13])
      Omega <- rbind(cbind(Ox, Ox %*% t(gamma)),
                     cbind(gamma %*% Ox, gamma %*% Ox %*% t(gamma) + Ow))
      mvtnorm::dmvt(y, c(lambda, gamma %*% lambda), Omega, df = 5, log = TRUE)
    }, numeric(nrow(y))))
  }
  t_ref <- system.time(ref <- reference())[["elapsed"]]
  agree <- max(abs(ref - unclass(ll)[, ])) / max(abs(ref))
  rows[[length(rows) + 1]] <- c("reference: mvtnorm::dmvt() draw by draw (once)", t_ref)
}

table <- data.frame(what = vapply(rows, `[[`, "", 1),
                    seconds = round(as.numeric(vapply(rows, `[[`, "", 2)), 3))
print(table, right = FALSE, row.names = FALSE)
if (exists("agree")) cat(sprintf("largest relative difference from the reference: %.2g\n", agree))
met <- t_ll < t_fit
cat(sprintf("target: log_lik() (%.3f s) below the fit (%.3f s): %s\n", t_ll, t_fit,
            if (met) "met" else "MISSED"))
if (!met) quit(save = "no", status = 1)
