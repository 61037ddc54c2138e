#' Leave-future-out cross-validation of a fitted model
#'
#' One-step-ahead log predictive scores \eqn{\log p(y_t \mid y_1, \dots,
#' y_{t-1})}{log p(y_t | y_1, ..., y_(t-1))} of the evaluation rows after the
#' first `start`, each row predicted from the rows before it only, and their
#' sum `elpd_lfo`. Where leave-one-out cross-validation ([loo()]) predicts
#' each row from all the others, future rows included, these scores respect
#' time: they are what a forecaster using the model would have scored. Their
#' sum over rows \eqn{s + 1, \dots, T}{s + 1, ..., T} is \eqn{\log m(y_1,
#' \dots, y_T) - \log m(y_1, \dots, y_s)}{log m(y_1..T) - log m(y_1..s)}, the
#' log marginal likelihood of the rows given the first \eqn{s}{s}, so the
#' running difference of two models' scores is their cumulative log Bayes
#' factor over time (Geweke and Amisano, 2010); `plot()` of
#' [compare_lfo()] shows it. Rows are those of the fit: with a
#' training-sample prior, the evaluation rows after the training rows, the
#' prior the same for every prediction.
#'
#' @section Gaussian models:
#' The scores of a Gaussian fit are exact: the one-step-ahead predictive
#' density of the conjugate model is multivariate t for the first block and,
#' given the row's first block, for the second block ([logpredg()]), carried
#' from row to row by rank-one updates of the posterior in compiled code. No
#' draws are used and `method` and `k_threshold` play no part.
#'
#' @section Student-t models and regressions:
#' The Student-t model (\eqn{\nu}{nu} fixed or unknown) and the regression of
#' [bayes_lm()] (its independent normal and inverse-gamma priors have no
#' closed-form predictive) are scored by Pareto-smoothed importance sampling
#' (PSIS-LFO, Buerkner, Gabry and Vehtari, 2020). The model is fitted to the
#' first `start` rows; row \eqn{t}{t} is then predicted from the draws of the
#' last fit, on rows \eqn{1, \dots, i}{1, ..., i}, with the importance ratios
#' \eqn{\prod_{j = i + 1}^{t - 1} p(y_j \mid \theta)}{prod_(j = i+1)^(t-1) p(y_j
#' | theta)} smoothed by `loo::psis()` (relative efficiencies from the
#' chains). When their Pareto \eqn{\hat k}{k-hat} exceeds `k_threshold` the
#' model is refitted to rows \eqn{1, \dots, t - 1}{1, ..., t - 1} and row
#' \eqn{t}{t} is predicted from that fit directly; later rows are weighted
#' against the new fit. The row densities come from the compiled routines
#' behind [log_lik()], once per draw and row of each fit, and the log ratios
#' are accumulated from row to row. `method = "exact"` refits before every
#' row: the reference, at the cost of one fit per row.
#'
#' Refits are fits of this package with the fit's prior and sampler settings
#' (`nsim`, `nburn`, `chains`, the estimator, \eqn{\nu}{nu} fixed or
#' unknown with the fit's `nu_prior`); with \eqn{\nu}{nu} unknown only the
#' chains that draw \eqn{\nu}{nu} run, since no marginal likelihood is
#' needed. They run as tasks of the chain planner of [fit_twoblock()] (see its
#' sections Chains and Threads and large data): the sampler of a refit follows
#' its number of rows, and the same seed gives the same scores under every
#' `future::plan()` and for any `threads`. With `method = "exact"` the fits of up to 32 rows run as
#' one list of tasks.
#'
#' The Monte Carlo error of a row's score (`mcse`) is the delta-method
#' standard error of the self-normalised importance-sampling estimate of its
#' density, with the relative efficiency of the ratios; `mcse_elpd_lfo` is the
#' square root of the sum of their squares. The standard error of `elpd_lfo`
#' is that of loo, \eqn{\sqrt{n}}{sqrt(n)} times the standard deviation of the
#' scores.
#'
#' @param fit A model fitted by [fit_twoblock()] or [bayes_lm()].
#' @param start The number of evaluation rows that the first prediction
#'   conditions on; `NULL` for a tenth of the evaluation rows, but at least one
#'   more than the number of columns (both blocks, or the coefficients of a
#'   regression). Rows `start + 1` to the last are scored.
#' @param method `"approximate"` (PSIS-LFO) or `"exact"` (a refit before every
#'   row); not used for Gaussian fits, whose scores are exact.
#' @param k_threshold The Pareto \eqn{\hat k}{k-hat} above which the model is
#'   refitted, a number in (0, 1].
#' @param time The times of the data's rows, for the output and the plots:
#'   `NULL` for the fit's own (`fit$time`: the [time()] of time-series data or
#'   row names that read as dates, when the fit has them), a vector with one
#'   value per row of the data (numbers, dates or date-times; training rows
#'   included; for a regression, one per row of the fit, after rows with
#'   missing values were dropped), or a time series whose `time()` gives
#'   them, such as the data the model was fitted to.
#' @param progress `TRUE` for a progress bar of the scored rows; the rows
#'   always signal their progress to progressr.
#' @param threads The most threads of each chain of the refits on the
#'   threaded samplers, which refits of 10,000 evaluation rows or more use:
#'   `NULL` for the cores available to each chain, or a whole number of at
#'   least 1 (see [fit_twoblock()]).
#' @param ... Not used: other arguments are refused.
#' @returns An object of class `"ruvg_lfo"`, a list with
#'   \describe{
#'     \item{`pointwise`}{a data frame, one row per scored row: `row` (the row
#'       of the data), `time` (`NA` without `time`), `elpd` (the log predictive
#'       density of the whole row, both blocks jointly), `mcse` (its Monte
#'       Carlo error, 0 when exact), `pareto_k` (`NA` for a row predicted
#'       directly from a fit to the rows before it, and for Gaussian fits) and
#'       `refit` (`TRUE` where the model was refitted before this row);}
#'     \item{`estimates`}{a data frame of one row: `elpd_lfo`, `se_elpd_lfo`,
#'       `mcse_elpd_lfo`, `n_refits` (the fits after the first), `n_rows`
#'       (the scored rows);}
#'     \item{`method`}{`"approximate"`, `"exact"` or `"closed form"`;}
#'     \item{`start`, `k_threshold`, `model`}{the settings and the model's
#'       label;}
#'   }
#'   with methods for [print()], [summary()], [plot()], [tidy()][tidy.ruvg_lfo],
#'   [glance()][tidy.ruvg_lfo] and [as.data.frame()].
#' @references
#' Buerkner, P.-C., Gabry, J. and Vehtari, A. (2020). Approximate
#' leave-future-out cross-validation for Bayesian time series models.
#' *Journal of Statistical Computation and Simulation* 90(14), 2499--2523.
#'
#' Geweke, J. and Amisano, G. (2010). Comparing and evaluating Bayesian
#' predictive distributions of asset returns. *International Journal of
#' Forecasting* 26(2), 216--230.
#' @seealso [compare_lfo()], [loo()][loo.ruvg_fit]
#' @export
#' @examples
#' all <- 100 * diff(log(EuStockMarkets))
#' returns <- window(all, end = time(all)[400])
#' x <- returns[, c("DAX", "SMI")]
#' gauss <- fit_twoblock(x, nsim = 100)
#' lfo_g <- lfo(gauss)
#' lfo_g
#' set.seed(1)
#' stud <- fit_twoblock(x, errors = "student-t", nu = 5, nsim = 200, nburn = 50,
#'                      chains = 2)
#' lfo_t <- lfo(stud)
#' lfo_t$estimates
#' plot(compare_lfo(gauss = lfo_g, t5 = lfo_t))
lfo <- function(fit, start = NULL, method = c("approximate", "exact"), k_threshold = 0.7,
                time = NULL, progress = FALSE, threads = NULL, ...) {
  check_dots(..., .fun = "lfo()")
  if (inherits(fit, "ruvg_nu")) {
    stop_arg("lfo() scores one fitted model; for nu unknown fit it with ",
             "`fit_twoblock(..., nu = \"unknown\")`.")
  }
  if (!inherits(fit, c("ruvg_fit", "ruvg_lm"))) {
    stop_arg("`fit` must be a model fitted by fit_twoblock() or bayes_lm(), not ",
             describe(fit), ".")
  }
  check_fit(fit, "fit")
  method <- check_lfo_method(method)
  k_threshold <- check_k_threshold(k_threshold)
  progress <- check_flag(progress, "progress")
  threads <- check_threads(threads)
  data <- lfo_data(fit)
  start <- check_start(start, data)
  if (!data$regression) {
    # the rows of the first fit: later fits have more
    check_full_rank(cbind(data$x, data$w)[seq_len(start), , drop = FALSE],
                    sprintf(paste("the first %d evaluation rows, which the first prediction",
                                  "conditions on (raise `start`)"), start))
  }
  times <- lfo_times(time, data, fit)
  gaussian <- !data$regression && fit$errors == "gaussian"
  scored <- seq.int(start + 1, data$n)
  run <- function() {
    tick <- progressr::progressor(steps = length(scored),
                                  enable = progress || getOption("progressr.enable", TRUE))
    if (gaussian) {
      gaussian_lfo(fit, data, start, tick)
    } else if (method == "exact") {
      exact_lfo(fit, data, start, tick, threads)
    } else {
      psis_lfo(fit, data, start, k_threshold, tick, threads)
    }
  }
  scores <- if (progress) {
    progressr::with_progress(run(), handlers = progress_handlers(), enable = TRUE)
  } else {
    run()
  }
  new_lfo(scores, data, scored, times, start,
          method = if (gaussian) "closed form" else method,
          k_threshold = if (gaussian) NA_real_ else k_threshold, model = model_label(fit))
}

check_lfo_method <- function(method) {
  if (identical(method, c("approximate", "exact"))) {
    return("approximate")
  }
  if (!is.character(method) || length(method) != 1 || !method %in% c("approximate", "exact")) {
    stop_arg("`method` must be \"approximate\" or \"exact\".")
  }
  method
}

check_k_threshold <- function(k) {
  if (!is.numeric(k) || length(k) != 1 || is.na(k) || !(k > 0 && k <= 1)) {
    stop_arg("`k_threshold` must be a number in (0, 1], not ", describe_value(k), ".")
  }
  k
}

# The rows a fit scores, in time order: the evaluation rows of a two-block
# fit, every row of a regression; `index` gives each one's row of the data,
# `min_start` the fewest rows a fit of the model can condition on.
lfo_data <- function(fit) {
  if (inherits(fit, "ruvg_lm")) {
    if (is.null(fit$X)) {
      stop_arg("the fit holds no model matrix; refit it with this version of ruvg.")
    }
    n <- length(fit$y)
    return(list(regression = TRUE, y = fit$y, X = fit$X, n = n, index = seq_len(n),
                nobs = n, min_start = ncol(fit$X) + 1L,
                key = list(kind = "regression", ntrain = 0L, columns = NULL,
                           values = unname(fit$y))))
  }
  rows <- fit$rows
  x <- fit$data$x[rows, , drop = FALSE]
  w <- if (length(fit$second) > 0) fit$data$w[rows, , drop = FALSE] else NULL
  values <- cbind(fit$data$x, fit$data$w)
  values <- values[, sort(colnames(values)), drop = FALSE]
  list(regression = FALSE, x = x, w = w, n = length(rows), index = rows,
       nobs = nrow(fit$data$x), min_start = ncol(x) + length(fit$second) + 1L,
       key = list(kind = fit$prior$type, ntrain = fit$prior$ntrain, columns = colnames(values),
                  values = unname(values)))
}

check_start <- function(start, data) {
  lowest <- data$min_start
  if (data$n - 1 < lowest) {
    stop_arg("the fit has ", data$n, " evaluation rows; leave-future-out cross-validation ",
             "needs at least ", lowest + 1, " (", lowest, " to condition on and one to ",
             "predict).")
  }
  if (is.null(start)) {
    return(as.integer(max(lowest, ceiling(data$n / 10))))
  }
  if (!is.numeric(start) || length(start) != 1 || is.na(start) || start != round(start) ||
      start < lowest || start > data$n - 1) {
    stop_arg("`start` must be a whole number of evaluation rows from ", lowest, " (one more ",
             "than the model's columns) to ", data$n - 1, " (one row left to predict), not ",
             describe_value(start), ".")
  }
  as.integer(start)
}

# The times of the rows of the data, from `time`: one per row, or a time
# series.
lfo_times <- function(time, data, fit) {
  if (is.null(time)) {
    return(if (length(fit$time) == data$nobs) fit$time)
  }
  if (stats::is.ts(time)) {
    time <- as.numeric(stats::time(time))
  }
  ok <- (is.numeric(time) || inherits(time, c("Date", "POSIXct"))) && is.null(dim(time)) &&
    length(time) == data$nobs && !anyNA(time)
  if (!ok) {
    stop_arg("`time` must be NULL, a time series, or a vector of numbers, dates or ",
             "date-times without NA, one per row of the data (", data$nobs, "), not ",
             describe_value(time), ".")
  }
  time
}

new_lfo <- function(scores, data, scored, times, start, method, k_threshold, model) {
  rows <- data$index[scored]
  time <- if (is.null(times)) rep(NA_real_, length(rows)) else times[rows]
  pointwise <- data.frame(row = rows, time = time, elpd = scores$elpd, mcse = scores$mcse,
                          pareto_k = scores$pareto_k, refit = scores$refit)
  n <- nrow(pointwise)
  estimates <- data.frame(elpd_lfo = sum(pointwise$elpd),
                          se_elpd_lfo = if (n > 1) sqrt(n * stats::var(pointwise$elpd)) else
                            NA_real_,
                          mcse_elpd_lfo = sqrt(sum(pointwise$mcse^2)),
                          n_refits = sum(pointwise$refit), n_rows = n)
  structure(list(pointwise = pointwise, estimates = estimates, method = method,
                 start = start, k_threshold = k_threshold, model = model, key = data$key),
            class = "ruvg_lfo")
}

# Gaussian scores --------------------------------------------------------------

gaussian_lfo <- function(fit, data, start, tick) {
  w <- if (is.null(data$w)) matrix(0, data$n, 0) else data$w
  label <- model_label(fit)
  lp <- with_core(logpredg(unname(data$x), unname(w), unname(fit$prior$lamx0),
                           fit$prior$kappa, start),
                  paste0("model `", label, "`: the one-step-ahead predictive densities"),
                  list("`x`" = data$x, "`w`" = data$w))
  elpd <- rowSums(lp)
  if (any(!is.finite(elpd))) {
    stop_numeric("model `", label, "`: the one-step-ahead predictive density is not finite ",
                 "for ", plural(sum(!is.finite(elpd)), "row"), ": ", term_advice(""))
  }
  n <- length(elpd)
  tick(amount = n)
  list(elpd = elpd, mcse = rep(0, n), pareto_k = rep(NA_real_, n), refit = rep(FALSE, n))
}

# Refits ---------------------------------------------------------------------

# The job of a fit of the model to its first `i` scored rows, with the fit's
# prior and sampler settings.
refit_job <- function(base, data, i) {
  job <- base
  keep <- seq_len(i)
  if (data$regression) {
    job$setup$y <- data$y[keep]
    job$setup$X <- data$X[keep, , drop = FALSE]
  } else {
    job$setup$x <- job$setup$x[keep, , drop = FALSE]
    if (!is.null(job$setup$w)) job$setup$w <- job$setup$w[keep, , drop = FALSE]
  }
  job$label <- paste0(base$label, ", its first ", i, if (data$regression) " rows" else
    " evaluation rows")
  job
}

# The job of a fit of the whole model, whose setup refit_job() cuts down.
base_job <- function(fit) {
  label <- model_label(fit)
  if (inherits(fit, "ruvg_lm")) {
    p <- fit$prior
    setup <- list(y = fit$y, X = fit$X, b0 = unname(p$b0), B0 = p$B0, s2mean = p$s2mean,
                  s2sd = p$s2sd, nprint = 0, nburn = fit$nburn, nsim = fit$nsim)
    return(new_job("regression", setup, fit$chains, fit$nburn + fit$nsim, label))
  }
  unknown <- identical(fit$nu, "unknown")
  twoblock_job(fit$data$x, fit$data$w, fit$errors, if (unknown) "unknown" else fit$nu,
               fit$prior$tfrac, fit$prior, fit$nsim, fit$nburn, fit$chains,
               if (is.null(fit$estimator)) "classic" else fit$estimator,
               label = label, nu_prior = fit$nu_prior)
}

# Runs the refits of `rows` (each a number of leading rows) as one list of
# tasks and returns, per refit, the parts its row densities need.
run_refits <- function(base, data, rows, threads = NULL) {
  jobs <- lapply(rows, function(i) refit_job(base, data, i))
  raws <- run_jobs(jobs, threads = threads)
  lapply(seq_along(jobs), function(k) {
    check_raws(raws[[k]], jobs[[k]])
    refit_parts(raws[[k]], data, base)
  })
}

refit_parts <- function(raws, data, base) {
  chain <- rep(seq_along(raws), each = base$setup$nsim)
  if (data$regression) {
    return(list(beta = do.call(rbind, lapply(raws, function(r) t(r$betam))),
                sigma2 = unlist(lapply(raws, function(r) drop(r$s2m))), chain = chain))
  }
  first <- colnames(data$x)
  second <- colnames(data$w)
  draws <- unname(do.call(rbind, lapply(raws, name_draws, first = first, second = second)))
  p1 <- length(first)
  p2 <- length(second)
  ranges <- cumsum(c(0, p1, p1 * p2, p1 * (p1 + 1) / 2, p2 * (p2 + 1) / 2))
  cols <- function(k) draws[, seq_len(ranges[k + 1] - ranges[k]) + ranges[k], drop = FALSE]
  student <- identical(base$setup$errors, "student-t")
  nu <- if (!is.null(raws[[1]]$num)) unlist(lapply(raws, function(r) r$num[, 1])) else base$setup$nu
  list(student = student, two = p2 > 0, lambda = cols(1), gamma = cols(2), omx = cols(3),
       omwx = cols(4), nu = nu, chain = chain, ids = seq_len(nrow(draws)))
}

# draws x rows: the log densities of scored rows `rows` at a refit's draws.
row_densities <- function(parts, data, rows) {
  ll <- if (data$regression) {
    likregrows(data$y[rows], data$X[rows, , drop = FALSE], parts$beta, parts$sigma2)
  } else {
    block_log_lik(parts, data$x[rows, , drop = FALSE],
                  if (is.null(data$w)) NULL else data$w[rows, , drop = FALSE])
  }
  if (any(!is.finite(ll))) {
    stop_numeric("the log density of a row is not finite at a draw of a refit: ",
                 term_advice(""))
  }
  ll
}

# PSIS-LFO -------------------------------------------------------------------

# Rows whose densities are computed at a time at the draws of the current fit.
lfo_block <- 64L

psis_lfo <- function(fit, data, start, k_threshold, tick, threads = NULL) {
  base <- base_job(fit)
  n <- data$n
  scored <- seq.int(start + 1, n)
  out <- list(elpd = numeric(length(scored)), mcse = numeric(length(scored)),
              pareto_k = rep(NA_real_, length(scored)), refit = rep(FALSE, length(scored)))
  parts <- run_refits(base, data, start, threads)[[1]]
  fitted <- start
  ratios <- numeric(length(parts$chain))
  block <- NULL
  block_rows <- integer()
  for (j in seq_along(scored)) {
    t <- scored[j]
    weights <- NULL
    if (t - 1 > fitted) {
      weights <- smoothed_weights(ratios, parts$chain)
      if (is.na(weights$pareto_k) || weights$pareto_k > k_threshold) {
        parts <- run_refits(base, data, t - 1, threads)[[1]]
        fitted <- t - 1
        ratios <- numeric(length(parts$chain))
        block_rows <- integer()
        weights <- NULL
        out$refit[j] <- TRUE
      }
    }
    if (!t %in% block_rows) {
      block_rows <- seq.int(t, min(n, t + lfo_block - 1))
      block <- row_densities(parts, data, block_rows)
    }
    ll <- block[, t - block_rows[1] + 1]
    score <- weighted_score(ll, weights, parts$chain)
    out$elpd[j] <- score[["elpd"]]
    out$mcse[j] <- score[["mcse"]]
    out$pareto_k[j] <- score[["pareto_k"]]
    ratios <- ratios + ll
    tick()
  }
  out
}

exact_lfo <- function(fit, data, start, tick, threads = NULL) {
  base <- base_job(fit)
  scored <- seq.int(start + 1, data$n)
  out <- list(elpd = numeric(length(scored)), mcse = numeric(length(scored)),
              pareto_k = rep(NA_real_, length(scored)), refit = seq_along(scored) > 1)
  batches <- split(seq_along(scored), ceiling(seq_along(scored) / 32))
  for (batch in batches) {
    fits <- run_refits(base, data, scored[batch] - 1, threads)
    for (b in seq_along(batch)) {
      t <- scored[batch[b]]
      score <- weighted_score(row_densities(fits[[b]], data, t)[, 1], NULL, fits[[b]]$chain)
      out$elpd[batch[b]] <- score[["elpd"]]
      out$mcse[batch[b]] <- score[["mcse"]]
      tick()
    }
  }
  out
}

# The normalised log weights of the draws from their log importance ratios,
# Pareto-smoothed with the ratios' relative efficiency over the chains.
smoothed_weights <- function(log_ratios, chain) {
  r_eff <- ratio_r_eff(log_ratios, chain)
  smoothed <- withCallingHandlers(
    loo::psis(log_ratios, r_eff = r_eff),
    warning = function(w) {
      if (grepl("Pareto k", conditionMessage(w))) invokeRestart("muffleWarning")
    }
  )
  list(log_weights = stats::weights(smoothed, log = TRUE, normalize = TRUE)[, 1],
       pareto_k = smoothed$diagnostics$pareto_k, r_eff = r_eff)
}

ratio_r_eff <- function(log_values, chain) {
  r <- loo::relative_eff(exp(log_values - max(log_values)), chain_id = chain)
  if (is.finite(r) && r > 0) r else 1
}

# The log predictive density of one row from its log densities `ll` at the
# draws, with smoothed_weights() or (NULL) equal weights, and the Monte Carlo
# error of the self-normalised estimate by the delta method.
weighted_score <- function(ll, weights, chain) {
  if (is.null(weights)) {
    weights <- list(log_weights = rep(-log(length(ll)), length(ll)), pareto_k = NA_real_,
                    r_eff = ratio_r_eff(ll, chain))
  }
  top <- max(ll)
  f <- exp(ll - top)
  w <- exp(weights$log_weights)
  mean <- sum(w * f)
  mcse <- sqrt(sum(w^2 * (f - mean)^2) / weights$r_eff) / mean
  c(elpd = top + log(mean), mcse = mcse, pareto_k = weights$pareto_k)
}

# Methods --------------------------------------------------------------------

#' @export
print.ruvg_lfo <- function(x, digits = 1, ...) {
  check_lfo(x)
  check_digits(digits)
  e <- x$estimates
  cat(sprintf("Leave-future-out cross-validation of %s\n", x$model))
  first <- x$pointwise$row[1]
  cat(sprintf("  %s scored one step ahead (rows %d to %d of the data) after the first %d\n",
              plural(e$n_rows, "evaluation row"), first, x$pointwise$row[e$n_rows], x$start))
  how <- switch(x$method,
                "closed form" = "exact Gaussian predictive densities",
                exact = sprintf("a fit before every row (%s)", plural(e$n_refits + 1, "fit")),
                sprintf("PSIS from %s (%s with Pareto k above %s)", plural(e$n_refits + 1, "fit"),
                        plural(e$n_refits, "refit"), format(x$k_threshold)))
  cat("  method: ", how, "\n\n", sep = "")
  table <- matrix(c(e$elpd_lfo, e$se_elpd_lfo), 1, 2,
                  dimnames = list("elpd_lfo", c("Estimate", "SE")))
  print(round(table, digits))
  if (x$method != "closed form") {
    cat(sprintf("Monte Carlo error of elpd_lfo: %s\n", format(e$mcse_elpd_lfo, digits = 2)))
  }
  invisible(x)
}

#' @export
summary.ruvg_lfo <- function(object, ...) {
  check_lfo(object, "object")
  check_dots(..., .fun = "summary()")
  k <- object$pointwise$pareto_k
  structure(list(estimates = object$estimates,
                 pareto_k = c(max = if (all(is.na(k))) NA_real_ else max(k, na.rm = TRUE),
                              above_0.7 = sum(k > 0.7, na.rm = TRUE)),
                 worst = utils::head(object$pointwise[order(object$pointwise$elpd), ], 5),
                 object = object),
            class = "summary.ruvg_lfo")
}

#' @export
print.summary.ruvg_lfo <- function(x, digits = 3, ...) {
  check_digits(digits)
  print(x$object, digits = digits)
  if (!is.na(x$pareto_k[["max"]])) {
    cat(sprintf("Largest Pareto k of the weighted rows: %s\n",
                format(x$pareto_k[["max"]], digits = 2)))
  }
  cat("\nThe worst-predicted rows:\n")
  print(x$worst, row.names = FALSE, digits = digits)
  invisible(x)
}

#' @export
as.data.frame.ruvg_lfo <- function(x, row.names = NULL, optional = FALSE, ...) {
  check_lfo(x)
  check_dots(..., .fun = "as.data.frame()")
  out <- x$pointwise
  if (is.null(row.names)) {
    return(out)
  }
  ok <- is.atomic(row.names) && length(row.names) == nrow(out) && !anyNA(row.names) &&
    !anyDuplicated(row.names)
  if (!ok) stop_arg("`row.names` must be NULL or ", nrow(out), " distinct names.")
  rownames(out) <- row.names
  out
}

#' Tidy summaries of leave-future-out results
#'
#' `tidy()` of an [lfo()] result gives its pointwise scores, one row per
#' scored row (`row`, `time`, `elpd`, `mcse`, `pareto_k`, `refit`), and
#' `glance()` one row: the model, the method, `start` and the estimates
#' (`elpd_lfo`, `se_elpd_lfo`, `mcse_elpd_lfo`, `n_refits`, `n_rows`). `tidy()`
#' of a [compare_lfo()] comparison gives its table as a plain data frame.
#'
#' @param x An [lfo()] result or, for `tidy()`, a [compare_lfo()] comparison.
#' @param ... Not used: other arguments are refused.
#' @returns A data frame.
#' @name tidy.ruvg_lfo
#' @export
#' @examples
#' all <- 100 * diff(log(EuStockMarkets))
#' returns <- window(all, end = time(all)[300])
#' scores <- lfo(fit_twoblock(returns[, c("DAX", "SMI")], nsim = 20))
#' head(tidy(scores))
#' glance(scores)
tidy.ruvg_lfo <- function(x, ...) {
  check_lfo(x)
  check_dots(..., .fun = "tidy()")
  x$pointwise
}

#' @rdname tidy.ruvg_lfo
#' @export
glance.ruvg_lfo <- function(x, ...) {
  check_lfo(x)
  check_dots(..., .fun = "glance()")
  cbind(data.frame(model = x$model, method = x$method, start = x$start), x$estimates)
}

# The fields of an lfo() result that its methods read.
check_lfo <- function(x, arg = "x") {
  if (!inherits(x, "ruvg_lfo")) {
    stop_arg("`", arg, "` must be a result of lfo(), not ", describe(x), ".")
  }
  check_fields(x, arg, list(
    pointwise = function(v) {
      cols <- c("row", "time", "elpd", "mcse", "pareto_k", "refit")
      if (!is.data.frame(v) || !all(cols %in% names(v)) || nrow(v) == 0 ||
          any(!is.finite(v$elpd)) || !is.numeric(v$row) || anyNA(v$row) ||
          !is.logical(v$refit) || anyNA(v$refit) || !is.numeric(v$mcse)) {
        paste0("must be the data frame of the scored rows (",
               paste0("`", cols, "`", collapse = ", "), ") with finite scores")
      }
    },
    estimates = function(v) {
      cols <- c("elpd_lfo", "se_elpd_lfo", "mcse_elpd_lfo", "n_refits", "n_rows")
      if (!is.data.frame(v) || nrow(v) != 1 || !all(cols %in% names(v)) ||
          !is.finite(v$elpd_lfo)) {
        paste0("must be the data frame of ", paste0("`", cols, "`", collapse = ", "))
      }
    },
    method = field_string(c("approximate", "exact", "closed form")),
    start = field_number(1, whole = TRUE),
    model = function(v) {
      if (!is.character(v) || length(v) != 1 || is.na(v)) "must be the model's label"
    }
  ))
  if (x$estimates$n_rows != nrow(x$pointwise)) {
    stop_arg("`", arg, "$estimates` does not describe `", arg, "$pointwise`: its `n_rows` is ",
             x$estimates$n_rows, ", not ", nrow(x$pointwise), ".")
  }
  invisible(x)
}
