#' Tidy summaries of fits and comparisons
#'
#' `tidy()` gives one row per parameter: the posterior mean (`estimate`) and
#' standard deviation (`std.error`), a central interval (`conf.low`,
#' `conf.high`) and the convergence diagnostics `rhat`, `ess_bulk` and
#' `ess_tail` of [summary.ruvg_fit()]; for a comparison, its table as a plain
#' data frame. `glance()` gives one row per model: the log marginal
#' likelihood (`logml`), its numerical standard error (`nse`, `NA` when
#' exact), the number of evaluation rows (`nobs`), the number of chains and
#' of draws. For a [nu_posterior()] result the parameters are those of the
#' model with \eqn{\nu}{nu} unknown, `nu` first: the row of `nu` gives the
#' posterior of \eqn{\nu}{nu} interpolated between the grid points (its mean,
#' standard deviation and quantiles, without diagnostics; the grid's with
#' `grid = TRUE`), as [summary.ruvg_nu()] does, the others come from the
#' draws of `posterior::as_draws_df()`, whose diagnostics say little (see its
#' section "Draws averaged over nu").
#'
#' @param x A model fitted by [fit_twoblock()] or [bayes_lm()], the result of
#'   [nu_posterior()], or for `tidy()` also a comparison from
#'   [compare_models()].
#' @param conf.int Whether to add the interval.
#' @param conf.level The probability of the central interval.
#' @param ... Not used: arguments of other names are refused (`effects`:
#'   every parameter is reported).
#' @returns A data frame.
#' @name tidy.ruvg_fit
#' @export
#' @examples
#' returns <- 100 * diff(log(EuStockMarkets))
#' fit <- fit_twoblock(returns[, 1:2], returns[, 3, drop = FALSE], nsim = 300)
#' tidy(fit)
#' glance(fit)
tidy.ruvg_fit <- function(x, conf.int = TRUE, conf.level = 0.95, ...) {
  check_dots(..., .fun = "tidy()")
  check_fit(x, "x")
  tidy_table(x$draws, x$diagnostics, conf.int, conf.level)
}

#' @rdname tidy.ruvg_fit
#' @export
tidy.ruvg_lm <- tidy.ruvg_fit

#' @rdname tidy.ruvg_fit
#' @param grid For a [nu_posterior()] result: `FALSE` (the default) for the
#'   posterior of \eqn{\nu}{nu} interpolated between the grid points under the
#'   prior's density, `TRUE` for the grid's discrete posterior. A prior given
#'   as masses has only the latter.
#' @export
tidy.ruvg_nu <- function(x, conf.int = TRUE, conf.level = 0.95, grid = FALSE, ...) {
  check_dots(..., .fun = "tidy()")
  check_nu_result(x)
  grid <- check_flag(grid, "grid")
  mixed <- nu_mixed_draws(x)
  table <- tidy_table(mixed$draws, mixed$diagnostics, conf.int, conf.level)
  tail <- (1 - conf.level) / 2
  nu <- nu_result_figures(x, c(tail, 1 - tail), grid)
  row <- table$term == "nu"
  table$estimate[row] <- nu$mean
  table$std.error[row] <- nu$sd
  if (conf.int) {
    table$conf.low[row] <- nu$quantiles[1]
    table$conf.high[row] <- nu$quantiles[2]
  }
  # figures of a distribution, not of chains
  table[row, c("rhat", "ess_bulk", "ess_tail")] <- NA_real_
  table
}

# One row per parameter: posterior mean, standard deviation, central interval
# and the diagnostics.
tidy_table <- function(draws, diagnostics, conf.int, conf.level) {
  conf.int <- check_flag(conf.int, "conf.int")
  conf.level <- check_number(conf.level, "conf.level", lower = 0, upper = 1)
  tail <- (1 - conf.level) / 2
  table <- data.frame(term = colnames(draws), estimate = colMeans(draws),
                      std.error = column_sd(draws), stringsAsFactors = FALSE)
  if (conf.int) {
    qs <- t(apply(draws, 2, stats::quantile, probs = c(tail, 1 - tail), names = FALSE))
    table$conf.low <- qs[, 1]
    table$conf.high <- qs[, 2]
  }
  table <- cbind(table, diagnostics[table$term, , drop = FALSE])
  rownames(table) <- NULL
  table
}

#' @rdname tidy.ruvg_fit
#' @export
tidy.ruvg_comparison <- function(x, ...) {
  check_dots(..., .fun = "tidy()")
  check_comparison(x)
  attr(x, "fits") <- NULL
  attr(x, "loo") <- NULL
  attr(x, "lfo") <- NULL
  class(x) <- "data.frame"
  x
}

#' @rdname tidy.ruvg_fit
#' @export
glance.ruvg_fit <- function(x, ...) {
  check_dots(..., .fun = "glance()")
  check_model_object(x, "x")
  value <- logml(x)
  draws <- if (inherits(x, "ruvg_nu")) x$nsim * x$chains else nrow(x$draws)
  data.frame(logml = value[["logml"]], nse = value[["nse"]], nobs = stats::nobs(x),
             chains = x$chains, draws = draws)
}

#' @rdname tidy.ruvg_fit
#' @export
glance.ruvg_lm <- glance.ruvg_fit

#' @rdname tidy.ruvg_fit
#' @export
glance.ruvg_nu <- glance.ruvg_fit

# The draws of the model with nu unknown of a nu_posterior() result, the fits
# mixed by the posterior probabilities, with their diagnostics.
nu_mixed_draws <- function(x) {
  mixed <- nu_stacked_draws(x)
  list(draws = mixed$draws, chain = mixed$chain,
       diagnostics = chain_diagnostics(mixed$draws, mixed$chain))
}
