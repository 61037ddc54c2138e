#' Log marginal likelihood of a fitted model
#'
#' The log marginal likelihood of the evaluation rows of a model fitted by
#' [fit_twoblock()], [nu_posterior()] or [bayes_lm()], with its numerical
#' standard error where it is estimated from draws. Gaussian two-block and
#' first-block models have an exact value (standard error `NA`); Student-t
#' models and regressions an estimate by the ordinate method. For the
#' Student-t model with \eqn{\nu}{nu} unknown, a fit by [fit_twoblock()] with
#' `nu = "unknown"` gives the estimate by the marginal-likelihood identity at
#' \eqn{\nu^*}{nu*}, and a [nu_posterior()] result the grid's values
#' interpolated in \eqn{\log\nu}{log nu} and integrated against the prior's
#' density (or, for given masses, their prior-weighted sum), each with its
#' standard error. See [compare_models()] for comparing several models.
#'
#' @param object A model fitted by [fit_twoblock()], [nu_posterior()] or
#'   [bayes_lm()].
#' @param ... Not used: arguments of other names are refused.
#' @returns A named numeric vector: `logml`, the log marginal likelihood, and
#'   `nse`, its numerical standard error (`NA` when exact).
#' @export
#' @examples
#' returns <- 100 * diff(log(EuStockMarkets))
#' logml(fit_twoblock(returns[, 1:2], returns[, 3:4], nsim = 100))
logml <- function(object, ...) {
  UseMethod("logml")
}

#' @export
logml.ruvg_fit <- function(object, ...) {
  check_dots(..., .fun = "logml()")
  check_fit(object, "object")
  object$logml
}

#' @export
logml.ruvg_lm <- function(object, ...) {
  check_dots(..., .fun = "logml()")
  check_fit(object, "object")
  object$logml
}

#' @export
logml.default <- function(object, ...) {
  stop_arg("logml() needs a model fitted by fit_twoblock(), nu_posterior() or bayes_lm(), ",
           "not ", describe(object), ".")
}
