#' Bayesian linear regression with a formula
#'
#' Fits \eqn{y = X\beta + \epsilon}, \eqn{\epsilon \sim N(0, \sigma^2 I)}{e ~
#' N(0, sigma^2 I)}, by
#' Gibbs sampling ([gaussreg_()]) under the prior \eqn{\beta \sim N(b0,
#' B0)}{beta ~ N(b0, B0)}
#' and an inverse-gamma prior on \eqn{\sigma^2} with mean `s2mean` and
#' standard deviation `s2sd`, and estimates the log marginal likelihood by the
#' marginal-likelihood identity at the posterior means, with the numerical
#' standard error of the estimated ordinate of \eqn{\sigma^2}. The model
#' matrix follows [model.matrix()]: an intercept unless the formula removes
#' it, factors coded by their contrasts.
#'
#' The defaults make a weakly informative prior on the scale of the data: a
#' unit-information prior \eqn{B0 = n\,s_y^2\,(X'X)^{-1}}{B0 = n sy^2 (X'X)^-1}
#' centred at zero, and
#' `s2mean = s2sd =` \eqn{s_y^2}, the sample variance of the response. Because
#' the marginal likelihood depends on the prior, compare models under priors
#' stated the same way.
#'
#' @param formula A model formula such as `y ~ x1 + x2`.
#' @param data A data frame with the variables of the formula, without missing
#'   values in them.
#' @param b0 The prior mean of \eqn{\beta}: a number (recycled) or a vector
#'   with one element per column of the model matrix.
#' @param B0 The prior covariance of \eqn{\beta}: `NULL` for the default, a
#'   positive number (a diagonal matrix) or a symmetric positive-definite
#'   matrix.
#' @param s2mean,s2sd The prior mean and standard deviation of
#'   \eqn{\sigma^2}, positive numbers; `NULL` for the default. The chain starts
#'   at `s2mean`.
#' @param nsim The number of kept draws, at least 21.
#' @param nburn The number of discarded draws.
#' @param progress `FALSE` (the default) for no progress reports, `TRUE` for
#'   about ten, or a number of iterations between reports, written to the
#'   process's standard output.
#' @returns An object of class `"ruvg_lm"` with methods for [print()],
#'   [summary()], [coef()], [plot()], [logml()], [nobs()] and
#'   `coda::as.mcmc()`. It is a list with
#'   \describe{
#'     \item{`draws`}{the draws, one row per draw: the coefficients named as
#'       the columns of the model matrix, then `sigma2`;}
#'     \item{`logml`}{the log marginal likelihood and its numerical standard
#'       error;}
#'     \item{`prior`}{a list with `b0`, `B0`, `s2mean` and `s2sd`;}
#'     \item{`nsim`, `nburn`}{the run lengths;}
#'     \item{`y`, `terms`}{the response and the model terms;}
#'     \item{`raw`}{the list returned by [gaussreg_()];}
#'     \item{`call`}{the call.}
#'   }
#' @export
#' @examples
#' set.seed(1)
#' fit <- bayes_lm(mpg ~ wt + hp, data = mtcars, nsim = 1000, nburn = 200)
#' fit
#' logml(fit)
bayes_lm <- function(formula, data, b0 = 0, B0 = NULL, s2mean = NULL, s2sd = NULL,
                     nsim = 5000, nburn = 1000, progress = FALSE) {
  call <- match.call()
  design <- regression_design(formula, data)
  y <- design$y
  X <- design$X
  k <- ncol(X)
  b0 <- check_prior_mean(b0, k)
  B0 <- check_prior_cov(B0, X, y)
  s2mean <- if (is.null(s2mean)) stats::var(y) else check_number(s2mean, "s2mean", lower = 0)
  s2sd <- if (is.null(s2sd)) s2mean else check_number(s2sd, "s2sd", lower = 0)
  if (!is.finite(s2mean) || !is.finite(s2sd) || s2mean <= 0) {
    stop_arg("the prior of sigma^2 needs a finite positive mean and standard deviation.")
  }
  nsim <- check_count(nsim, "nsim", min = 21)
  nburn <- check_count(nburn, "nburn")
  nprint <- progress_interval(progress, nburn + nsim)

  raw <- gaussreg_(y, X, b0, B0, s2mean, s2sd, nprint, nburn, nsim)
  draws <- cbind(t(raw$betam), drop(raw$s2m))
  colnames(draws) <- c(colnames(X), "sigma2")
  structure(list(draws = draws, logml = c(logml = raw$logmarg, nse = raw$nse),
                 prior = list(b0 = stats::setNames(b0, colnames(X)), B0 = B0,
                              s2mean = s2mean, s2sd = s2sd),
                 nsim = nsim, nburn = nburn, y = y, terms = design$terms, raw = raw,
                 call = call),
            class = "ruvg_lm")
}

regression_design <- function(formula, data) {
  if (!inherits(formula, "formula")) {
    stop_arg("`formula` must be a formula such as `y ~ x1 + x2`, not ", describe(formula), ".")
  }
  if (!is.data.frame(data)) {
    stop_arg("`data` must be a data frame, not ", describe(data), ".")
  }
  frame <- stats::model.frame(formula, data, na.action = stats::na.pass)
  missing <- which(!stats::complete.cases(frame))
  if (length(missing) > 0) {
    stop_arg("`data` has missing values in the variables of the formula, in ",
             plural(length(missing), "row"), " (", show_some(missing), ").")
  }
  y <- stats::model.response(frame)
  if (is.null(y)) {
    stop_arg("`formula` needs a response on its left-hand side.")
  }
  if (!is.numeric(y) || NCOL(y) != 1) {
    stop_arg("the response must be a numeric variable.")
  }
  terms <- stats::terms(frame)
  X <- stats::model.matrix(terms, frame)
  if (any(!is.finite(y)) || any(!is.finite(X))) {
    stop_arg("the variables of the formula have non-finite values.")
  }
  if (ncol(X) == 0) {
    stop_arg("the model has no coefficients.")
  }
  if (nrow(X) <= ncol(X)) {
    stop_arg("the model has ", ncol(X), " coefficients but only ", nrow(X), " rows.")
  }
  decomposition <- qr(X)
  if (decomposition$rank < ncol(X)) {
    dropped <- colnames(X)[decomposition$pivot[-seq_len(decomposition$rank)]]
    stop_arg("the model matrix has collinear columns (", paste(dropped, collapse = ", "), ").")
  }
  X <- matrix(X, nrow(X), ncol(X), dimnames = list(NULL, colnames(X)))
  list(y = as.double(y), X = X, terms = terms)
}

check_prior_mean <- function(b0, k) {
  if (!is.numeric(b0) || !(length(b0) %in% c(1, k)) || any(!is.finite(b0))) {
    stop_arg("`b0` must be a number or a vector of ", k, " finite numbers.")
  }
  rep_len(as.double(b0), k)
}

check_prior_cov <- function(B0, X, y) {
  k <- ncol(X)
  if (is.null(B0)) {
    B0 <- nrow(X) * stats::var(y) * solve(crossprod(X))
    return((B0 + t(B0)) / 2)
  }
  if (is.numeric(B0) && length(B0) == 1 && is.null(dim(B0))) {
    B0 <- diag(check_number(B0, "B0", lower = 0), k)
  }
  if (!is.matrix(B0) || !is.numeric(B0) || any(dim(B0) != k) || any(!is.finite(B0))) {
    stop_arg("`B0` must be a positive number or a ", k, " x ", k, " matrix.")
  }
  if (!isSymmetric(unname(B0)) || inherits(try(chol(B0), silent = TRUE), "try-error")) {
    stop_arg("`B0` must be symmetric and positive definite.")
  }
  B0
}

#' @export
print.ruvg_lm <- function(x, digits = 4, ...) {
  print_lm_run(x)
  cat("\nPosterior means:\n")
  print(colMeans(x$draws), digits = digits)
  invisible(x)
}

print_lm_run <- function(x) {
  cat("Bayesian linear regression: ", model_label(x), "\n", sep = "")
  cat(sprintf("  %d observations; %d draws after %d burn-in\n", length(x$y), x$nsim, x$nburn))
  cat("  log marginal likelihood: ", format_logml(x$logml), "\n", sep = "")
}

#' @rdname summary.ruvg_fit
#' @export
summary.ruvg_lm <- function(object, probs = c(0.025, 0.5, 0.975), ...) {
  structure(list(table = summarise_draws(object$draws, probs), logml = object$logml,
                 object = object),
            class = "summary.ruvg_lm")
}

#' @export
print.summary.ruvg_lm <- function(x, digits = 4, ...) {
  print_lm_run(x$object)
  cat("\n")
  print(x$table, digits = digits)
  invisible(x)
}

#' @export
coef.ruvg_lm <- function(object, ...) {
  colMeans(object$draws[, colnames(object$draws) != "sigma2", drop = FALSE])
}

#' @export
nobs.ruvg_lm <- function(object, ...) {
  length(object$y)
}

#' @rdname plot.ruvg_fit
#' @export
plot.ruvg_lm <- function(x, pars = NULL, ...) {
  if (is.null(pars)) {
    pars <- utils::head(seq_len(ncol(x$draws) - 1), 4)
  }
  plot_draws(x$draws, pars, start = x$nburn + 1, ...)
  invisible(x)
}

#' @exportS3Method coda::as.mcmc
as.mcmc.ruvg_lm <- function(x, ...) {
  coda::mcmc(x$draws, start = x$nburn + 1)
}
