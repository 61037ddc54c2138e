# The Student-t model with nu unknown, fitted by sampling nu in the Gibbs sweep.
#
# Round one runs the chains of ruvsimtnu() (or ruvsimxtnu()). Round two runs,
# at nu* (the posterior median of the pooled draws of nu), the consistent
# fixed-nu chains for log m(y | nu*), and one task per chain of round one that
# evaluates the normalised full conditional p(nu | theta_g, y) at nu* for every
# stored draw theta_g (and, over an evenly spaced subset of the draws, on a
# grid of nu for the posterior density). The marginal likelihood follows from
# the identity log m(y) = log m(y | nu*) + log p(nu*) - log p(nu* | y).

# The number of draws over all chains that the posterior density of nu is
# averaged over, and the number of points of its grid.
nu_density_draws <- 400
nu_density_points <- 121

run_nu_sampler <- function(s, threads = 1L, progress = NULL) {
  nuprior <- nu_prior_vector(s$nu_prior)
  threaded <- isTRUE(s$threaded)
  if (is.null(s$w)) {
    if (threaded) {
      ruvsimxtnu_mt(s$x, s$lamx0, s$kappa, nuprior, s$nu_start, s$nprint, s$nburn, s$nsim,
                    threads, progress)
    } else {
      ruvsimxtnu_progress(s$x, s$lamx0, s$kappa, nuprior, s$nu_start, s$nprint, s$nburn,
                          s$nsim, progress)
    }
  } else if (threaded) {
    ruvsimtnu_mt(s$x, s$w, s$lamx0, s$kappa, nuprior, s$nu_start, s$nprint, s$nburn, s$nsim,
                 threads, progress)
  } else {
    ruvsimtnu_progress(s$x, s$w, s$lamx0, s$kappa, nuprior, s$nu_start, s$nprint, s$nburn,
                       s$nsim, progress)
  }
}

# The log conditional densities of nu of one chain's draws: at nu* for every
# draw, and on the density grid for the subset `curve_rows`, averaged there.
# Each draw's densities are computed alone, so the draws go in chunks of 2% of
# the job's, each reported to `progress` (whose caller throttles the bar).
run_nu_ordinate <- function(s, threads = 1L, progress = NULL) {
  d <- s$draws
  m <- nrow(d$lambdam)
  two <- !is.null(s$w)
  w <- if (two) s$w else matrix(0, nrow(s$x), 0)
  gammam <- if (two) d$gammam else matrix(0, m, 0)
  omwxinvm <- if (two) d$omwxinvm else matrix(0, m, 0)
  nuprior <- nu_prior_vector(s$nu_prior)
  rows <- s$curve_rows
  report <- if (is.null(progress)) function(k) NULL else progress
  chunk <- max(1, ceiling(0.02 * (m + length(rows))))
  densities <- function(draws, nueval) {
    parts <- split(draws, ceiling(seq_along(draws) / chunk))
    do.call(rbind, lapply(parts, function(g) {
      out <- if (isTRUE(s$threaded)) {
        dnucond_mt(s$x, w, d$lambdam[g, , drop = FALSE], d$omxinvm[g, , drop = FALSE],
                   gammam[g, , drop = FALSE], omwxinvm[g, , drop = FALSE], nuprior,
                   d$num[g, 1], nueval, threads)
      } else {
        dnucond(s$x, w, d$lambdam[g, , drop = FALSE], d$omxinvm[g, , drop = FALSE],
                gammam[g, , drop = FALSE], omwxinvm[g, , drop = FALSE], nuprior, d$num[g, 1],
                nueval)
      }
      report(length(g))
      out
    }))
  }
  at_star <- densities(seq_len(m), s$nu_star)[, 1]
  curve <- densities(rows, s$grid)
  list(log_ordinates = at_star, log_curve = apply(curve, 2, log_mean_exp),
       curve_draws = length(rows))
}

log_mean_exp <- function(v) {
  top <- max(v)
  if (!is.finite(top)) {
    return(top)
  }
  top + log(mean(exp(v - top)))
}

# The plan of a fit with nu unknown, from its job of round one.
nu_unknown_plan <- function(job, call, label = NULL) {
  new_plan(list(job), function(raws) {
    chains <- raws[[1]]
    second <- nu_second_round(job, chains)
    new_plan(second$jobs, function(raws2) {
      fit <- nu_unknown_fit(job, chains, second, raws2, call)
      warn_disagreement(fit$logml_chains, label)
      fit
    })
  })
}

# The jobs of round two: the fixed-nu chains at nu* and the conditional
# densities of nu, one task per chain.
nu_second_round <- function(job, chains) {
  check_raws(chains, job)
  s <- job$setup
  pooled <- unlist(lapply(chains, function(r) r$num[, 1]))
  nu_star <- stats::median(pooled)
  if (nu_star < nu_range[1] || nu_star > nu_range[2]) {
    model <- if (is.null(job$label)) "" else paste0("model `", job$label, "`: ")
    stop_numeric(model, "the posterior median of nu is ", format(nu_star, digits = 3),
                 ", beyond [1e-8, 1e8], where the t density cannot be computed to double ",
                 "precision: ", if (nu_star > 1) {
                   "the data do not tell the model from the Gaussian one; fit it instead."
                 } else {
                   "choose a prior of nu that keeps it above 1e-8."
                 }, class = "ruvg_error_precision")
  }
  fixed <- s[c("errors", "x", "w", "lamx0", "kappa", "nprint", "nburn", "nsim")]
  fixed$errors <- "student-t"
  fixed$nu <- nu_star
  fixed$estimator <- "consistent"
  fixed_job <- new_job("twoblock", fixed, job$chains, s$nburn + 2 * s$nsim,
                       paste0(job$label, ": nu* = ", format_nu(nu_star)))
  fixed_job$info <- job$info
  grid <- nu_density_grid(pooled, s$nu_prior)
  per_chain <- max(1, ceiling(nu_density_draws / job$chains))
  curve_rows <- unique(round(seq(1, s$nsim, length.out = min(s$nsim, per_chain))))
  ordinate_jobs <- lapply(seq_along(chains), function(k) {
    r <- chains[[k]]
    setup <- list(x = s$x, w = s$w, nu_prior = s$nu_prior, nu_star = nu_star, grid = grid,
                  curve_rows = curve_rows,
                  draws = r[intersect(c("lambdam", "omxinvm", "gammam", "omwxinvm", "num"),
                                      names(r))])
    new_job("nu_ordinate", setup, 1L, s$nsim + length(curve_rows),
            paste0(job$label, ": density of nu, chain ", k), random = FALSE)
  })
  list(jobs = c(list(fixed_job), ordinate_jobs), nu_star = nu_star, grid = grid)
}

# A grid over the range of the draws widened by a fifth of its log-width on each
# side, within the prior's bounds, evenly spread in log nu.
nu_density_grid <- function(draws, prior) {
  range <- log(range(draws))
  pad <- max(0.2 * diff(range), 0.05)
  lo <- max(range[1] - pad, log(prior$lower))
  hi <- min(range[2] + pad, log(prior$upper))
  exp(seq(lo, hi, length.out = nu_density_points))
}

nu_unknown_fit <- function(job, chains, second, raws2, call) {
  s <- job$setup
  info <- job$info
  fixed_job <- second$jobs[[1]]
  at_star <- twoblock_fit(fixed_job, raws2[[1]], call)
  ordinates <- lapply(raws2[-1], `[[`, 1)
  nu_star <- second$nu_star

  post <- nu_posterior_ordinate(lapply(ordinates, function(o) o$log_ordinates))
  log_prior <- nu_prior_logpdf(s$nu_prior, nu_star)
  fixed_value <- at_star$logml
  value <- c(logml = fixed_value[["logml"]] + log_prior - post[["log_ordinate"]],
             nse = sqrt(fixed_value[["nse"]]^2 + post[["nse"]]^2))
  parts <- c(at_nu_star = fixed_value[["logml"]], nse_at_nu_star = fixed_value[["nse"]],
             log_prior = log_prior, log_posterior = post[["log_ordinate"]],
             nse_log_posterior = post[["nse"]])
  model <- if (is.null(job$label)) "" else paste0("model `", job$label, "`: ")
  check_logml_terms(value[["logml"]], value[["nse"]], parts[c(1, 3, 4)],
                    paste0(model, "the log marginal likelihood with nu unknown"))

  first <- colnames(info$x)
  second_names <- colnames(info$w)
  draws <- do.call(rbind, lapply(chains, function(r) {
    cbind(nu = r$num[, 1], name_draws(r, first = first, second = second_names))
  }))
  chain <- chain_index(s$nsim, job$chains)
  nu_draws <- draws[, "nu"]
  counts <- vapply(ordinates, function(o) o$curve_draws, numeric(1))
  curves <- vapply(ordinates, function(o) o$log_curve, numeric(length(second$grid)))
  log_density <- apply(matrix(curves, ncol = length(ordinates)), 1, function(v) {
    log_mean_exp_weighted(v, counts)
  })
  density <- data.frame(nu = second$grid, density = exp(log_density),
                        prior = exp(nu_prior_logpdf(s$nu_prior, second$grid)))

  structure(list(draws = draws, chain = chain, chains = job$chains,
                 logml = value, logml_chains = at_star$logml_chains,
                 diagnostics = chain_diagnostics(draws, chain),
                 errors = "student-t", nu = "unknown", estimator = "consistent",
                 nu_prior = s$nu_prior, nu_star = nu_star,
                 nu_summary = c(mean = mean(nu_draws), median = stats::median(nu_draws),
                                lower = unname(stats::quantile(nu_draws, 0.05)),
                                upper = unname(stats::quantile(nu_draws, 0.95))),
                 nu_density = density, logml_parts = parts, fit_nu_star = at_star,
                 first = first, second = second_names,
                 prior = info$prior, rows = info$rows, nsim = s$nsim, nburn = s$nburn,
                 threads = attr(chains, "threads"), threaded = attr(chains, "threaded"),
                 data = list(x = info$x, w = info$w), raw = plain_chains(chains), call = call),
            class = "ruvg_fit")
}

# log of the average of the ordinates p(nu* | theta_g, y) over every chain's
# draws, and its NSE: the Monte Carlo standard error of the mean of the
# ordinates (from the chains' autocorrelations, posterior::mcse_mean()) over
# their mean, by the delta method.
nu_posterior_ordinate <- function(log_ordinates) {
  all <- unlist(log_ordinates)
  top <- max(all)
  if (!is.finite(top)) {
    return(c(log_ordinate = -Inf, nse = NA_real_))
  }
  scaled <- matrix(exp(all - top), ncol = length(log_ordinates))
  mean <- mean(scaled)
  nse <- posterior::mcse_mean(scaled) / mean
  c(log_ordinate = top + log(mean), nse = nse)
}

# log(sum(n_k exp(v_k)) / sum(n_k))
log_mean_exp_weighted <- function(v, n) {
  top <- max(v)
  if (!is.finite(top)) {
    return(top)
  }
  top + log(sum(n * exp(v - top)) / sum(n))
}

# The lines of print() and summary() for a fit with nu unknown.
print_nu_unknown <- function(object) {
  s <- object$nu_summary
  parts <- object$logml_parts
  cat("  prior of nu: ", nu_prior_label(object$nu_prior), "\n", sep = "")
  mcse <- posterior::mcse_mean(draws_as_array(object$draws[, "nu", drop = FALSE],
                                              object$chain))
  cat(sprintf("  posterior of nu: mean %s (MCSE %s), median %s, 90%% interval %s to %s\n",
              format(s[["mean"]], digits = 3), format(mcse, digits = 2),
              format(s[["median"]], digits = 3), format(s[["lower"]], digits = 3),
              format(s[["upper"]], digits = 3)))
  cat("  log marginal likelihood (consistent estimator, nu unknown): ",
      format_logml(object$logml), "\n", sep = "")
  cat(sprintf(paste0("    = log m(y | nu*) %s + log p(nu*) %s - log p(nu* | y) %s ",
                     "(NSE %s), nu* = %s\n"),
              format_logml(c(logml = parts[["at_nu_star"]], nse = parts[["nse_at_nu_star"]])),
              formatC(parts[["log_prior"]], format = "f", digits = 3),
              formatC(parts[["log_posterior"]], format = "f", digits = 3),
              format(parts[["nse_log_posterior"]], digits = 3),
              format(object$nu_star, digits = 4)))
}

# The posterior density of nu (the average of its full conditionals over the
# draws) with the prior's, and the draws' histogram.
plot_nu_density <- function(x, ...) {
  d <- x$nu_density
  draws <- x$draws[, "nu"]
  dots <- graphical_args(...)
  hist <- graphics::hist(draws, breaks = 40, plot = FALSE)
  draw_graphics(graphics::plot, list(x = d$nu, y = d$density, type = "n", xlab = expression(nu),
                                     ylab = "density", main = expression("Posterior of" ~ nu),
                                     xlim = range(d$nu), ylim = c(0, max(d$density) * 1.05)),
                dots)
  graphics::rect(hist$breaks[-length(hist$breaks)], 0, hist$breaks[-1], hist$density,
                 col = "grey90", border = "grey70")
  graphics::lines(d$nu, d$density, lwd = 2)
  graphics::lines(d$nu, d$prior, lty = 2)
  graphics::abline(v = x$nu_star, lty = 3)
  graphics::legend("topright", c("posterior", "prior", "draws", expression(nu * "*")),
                   lty = c(1, 2, NA, 3), lwd = c(2, 1, NA, 1), pch = c(NA, NA, 15, NA),
                   col = c("black", "black", "grey80", "black"), bty = "n", cex = 0.8)
  invisible(x)
}
