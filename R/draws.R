#' Posterior draws for posterior, bayesplot and coda
#'
#' The draws of a fitted model in the formats of R's Bayesian tools, chains
#' kept apart and parameters named as in `fit$draws`: `posterior`'s
#' `draws_array` and `draws_df` (and, through them, every other `draws`
#' format and [posterior::summarise_draws()]), `coda`'s `mcmc.list`, and for a
#' single chain `coda`'s `mcmc`. The iterations of a Gibbs chain are numbered
#' after its burn-in in the `coda` objects.
#'
#' `fit$draws` holds the same draws as one matrix, the chains stacked in
#' order, and `fit$chain` the chain of each of its rows.
#'
#' For the Student-t model with \eqn{\nu}{nu} unknown ([nu_posterior()]),
#' the `posterior` formats hold the draws of its fits mixed by the posterior
#' probabilities of their \eqn{\nu}{nu}, with `nu` as a variable, laid out
#' without random numbers as its section "Draws averaged over nu" describes.
#'
#' @param x A model fitted by [fit_twoblock()] or [bayes_lm()], or the result
#'   of [nu_posterior()] (`posterior` formats only).
#' @param ... Not used: arguments in `...` are refused. To keep some
#'   parameters, use `posterior::subset_draws()` on the result.
#' @returns `as_draws()` and `as_draws_array()`: a `draws_array` (iterations
#'   x chains x parameters); `as_draws_df()`: a `draws_df`;
#'   `as.mcmc.list()`: an `mcmc.list`, one `mcmc` object per chain;
#'   `as.mcmc()`: an `mcmc` object (one chain only).
#' @name ruvg_draws
#' @examples
#' returns <- 100 * diff(log(EuStockMarkets))
#' set.seed(1)
#' fit <- fit_twoblock(returns[, 1:2], errors = "student-t", nu = 5, nsim = 200,
#'                     nburn = 50, chains = 2)
#' draws <- posterior::as_draws_array(fit)
#' posterior::summarise_draws(draws)
#' if (requireNamespace("coda", quietly = TRUE)) {
#'   coda::gelman.diag(coda::as.mcmc.list(fit))
#' }
#' if (requireNamespace("bayesplot", quietly = TRUE)) {
#'   bayesplot::mcmc_trace(draws, pars = "lambda[DAX]")
#' }
NULL

fit_draws_array <- function(x) {
  check_fit(x)
  draws_as_array(x$draws, x$chain)
}

#' @rdname ruvg_draws
#' @exportS3Method posterior::as_draws
as_draws.ruvg_fit <- function(x, ...) {
  check_dots(..., .fun = "as_draws()")
  fit_draws_array(x)
}

#' @rdname ruvg_draws
#' @exportS3Method posterior::as_draws
as_draws.ruvg_lm <- as_draws.ruvg_fit

#' @rdname ruvg_draws
#' @exportS3Method posterior::as_draws_array
as_draws_array.ruvg_fit <- function(x, ...) {
  check_dots(..., .fun = "as_draws_array()")
  fit_draws_array(x)
}

#' @rdname ruvg_draws
#' @exportS3Method posterior::as_draws_array
as_draws_array.ruvg_lm <- as_draws_array.ruvg_fit

#' @rdname ruvg_draws
#' @exportS3Method posterior::as_draws_df
as_draws_df.ruvg_fit <- function(x, ...) {
  check_dots(..., .fun = "as_draws_df()")
  posterior::as_draws_df(fit_draws_array(x))
}

#' @rdname ruvg_draws
#' @exportS3Method posterior::as_draws_df
as_draws_df.ruvg_lm <- as_draws_df.ruvg_fit

#' @rdname ruvg_draws
#' @exportS3Method coda::as.mcmc.list
as.mcmc.list.ruvg_fit <- function(x, ...) {
  check_dots(..., .fun = "as.mcmc.list()")
  check_fit(x)
  coda::mcmc.list(lapply(seq_len(x$chains), function(k) {
    coda::mcmc(x$draws[x$chain == k, , drop = FALSE], start = x$nburn + 1)
  }))
}

#' @rdname ruvg_draws
#' @exportS3Method coda::as.mcmc.list
as.mcmc.list.ruvg_lm <- as.mcmc.list.ruvg_fit

#' @rdname ruvg_draws
#' @exportS3Method coda::as.mcmc
as.mcmc.ruvg_fit <- function(x, ...) {
  check_dots(..., .fun = "as.mcmc()")
  check_fit(x)
  if (x$chains > 1) {
    stop_arg("the fit has ", x$chains, " chains; coda::as.mcmc() takes one. Use ",
             "coda::as.mcmc.list() for all of them.")
  }
  coda::mcmc(x$draws, start = x$nburn + 1)
}

#' @rdname ruvg_draws
#' @exportS3Method coda::as.mcmc
as.mcmc.ruvg_lm <- as.mcmc.ruvg_fit

# Means, standard deviations and quantiles over all chains, then the
# convergence diagnostics; one row per parameter.
draws_table <- function(object, probs) {
  draws <- object$draws
  if (nrow(draws) < 2) {
    warn_numeric("the fit has one draw: its standard deviations and diagnostics are NA. ",
                 "Refit with a larger `nsim`.")
  }
  qs <- t(apply(draws, 2, stats::quantile, probs = probs, names = FALSE))
  if (length(probs) == 1) qs <- t(qs)
  colnames(qs) <- paste0(100 * probs, "%")
  cbind(mean = colMeans(draws), sd = column_sd(draws), qs,
        object$diagnostics[colnames(draws), , drop = FALSE])
}
