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
#' model with \eqn{\nu}{nu} unknown, `nu` first, from the draws of
#' `posterior::as_draws_df()`; their diagnostics say little (see its section
#' "Draws averaged over nu").
#'
#' @param x A model fitted by [fit_twoblock()] or [bayes_lm()], the result of
#'   [nu_posterior()], or for `tidy()` also a comparison from
#'   [compare_models()].
#' @param conf.int Whether to add the interval.
#' @param conf.level The probability of the central interval.
#' @param ... Not used.
#' @returns A data frame.
#' @name tidy.ruvg_fit
#' @export
#' @examples
#' returns <- 100 * diff(log(EuStockMarkets))
#' fit <- fit_twoblock(returns[, 1:2], returns[, 3, drop = FALSE], nsim = 300)
#' tidy(fit)
#' glance(fit)
tidy.ruvg_fit <- function(x, conf.int = TRUE, conf.level = 0.95, ...) {
  check_model_object(x, "x")
  conf.int <- check_flag(conf.int, "conf.int")
  conf.level <- check_number(conf.level, "conf.level", lower = 0, upper = 1)
  tail <- (1 - conf.level) / 2
  draws <- tidy_draws(x)
  table <- data.frame(term = colnames(draws$draws), estimate = colMeans(draws$draws),
                      std.error = column_sd(draws$draws), stringsAsFactors = FALSE)
  if (conf.int) {
    qs <- t(apply(draws$draws, 2, stats::quantile, probs = c(tail, 1 - tail), names = FALSE))
    table$conf.low <- qs[, 1]
    table$conf.high <- qs[, 2]
  }
  table <- cbind(table, draws$diagnostics[table$term, , drop = FALSE])
  rownames(table) <- NULL
  table
}

#' @rdname tidy.ruvg_fit
#' @export
tidy.ruvg_lm <- tidy.ruvg_fit

#' @rdname tidy.ruvg_fit
#' @export
tidy.ruvg_nu <- tidy.ruvg_fit

#' @rdname tidy.ruvg_fit
#' @export
tidy.ruvg_comparison <- function(x, ...) {
  check_comparison(x)
  attr(x, "fits") <- NULL
  attr(x, "loo") <- NULL
  class(x) <- "data.frame"
  x
}

#' @rdname tidy.ruvg_fit
#' @export
glance.ruvg_fit <- function(x, ...) {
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

# The draws of a fit with their diagnostics; for the model with nu unknown,
# the mixed draws.
tidy_draws <- function(x) {
  if (!inherits(x, "ruvg_nu")) {
    return(list(draws = x$draws, diagnostics = x$diagnostics))
  }
  mixed <- nu_stacked_draws(x)
  list(draws = mixed$draws, diagnostics = chain_diagnostics(mixed$draws, mixed$chain))
}
