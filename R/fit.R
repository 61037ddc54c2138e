#' Fit the two-block model or its first block
#'
#' Fits the two-block model \eqn{x_t \sim (\lambda, \Omega_x)}{xt ~ (lambda,
#' Omegax)}, \eqn{w_t \mid
#' x_t \sim (\gamma x_t, \Omega_{w|x})}{wt |
#' xt ~ (gamma xt, Omegawx)} (no intercept), or the first block
#' alone when `w` is `NULL`, with Gaussian or multivariate Student-t errors
#' (`nu` fixed), and computes its log marginal likelihood. Parameters are
#' named after the columns of the data: `lambda[DAX]`, `gamma[FTSE,DAX]`
#' (the coefficient of `DAX` in the equation of `FTSE`), `Omegax[SMI,DAX]`,
#' `Omegawx[FTSE,FTSE]`, ...
#'
#' By default the prior of \eqn{\lambda} comes from a training sample
#' ([training_prior()]): the first rows of the data build the prior, and the
#' model is fitted and scored on the remaining evaluation rows, so that fits
#' of the same data with the same `tfrac` are comparable by
#' [compare_models()]. The covariances have the improper priors
#' \eqn{|\Omega_x|^{-(p_1 - p_2 + 1)/2}}{|Omegax|^-(p1 - p2 + 1)/2}
#' (\eqn{|\Omega_x|^{-(p_1 + 1)/2}}{|Omegax|^-(p1 + 1)/2} for
#' the first block alone) and \eqn{|\Omega_{w|x}|^{-(p_1 + p_2 +
#' 1)/2}}{|Omegawx|^-(p1 + p2 + 1)/2}, and
#' \eqn{\gamma} a flat prior.
#'
#' * Gaussian errors: independent draws from the conjugate posterior
#'   ([ruvsimg()], [ruvsimxg()]); `nburn` is not used. The log marginal
#'   likelihood is exact: [xmarg()] plus [wmarg()] for a training prior, or
#'   the closed form for a stated prior.
#' * Student-t errors: a Gibbs chain ([ruvsimt()], [ruvsimxt()]) with the log
#'   marginal likelihood by the ordinate method and its numerical standard
#'   error. That estimate sits of order 1/n log units from the exact value,
#'   more than its standard error; see [compare_models()].
#'
#' @param x The first-block data: a numeric matrix, data frame or time series,
#'   one row per observation, rows in time order when a training sample is
#'   used.
#' @param w The second-block data with the same rows, or `NULL` to fit the
#'   first block alone.
#' @param errors `"gaussian"` or `"student-t"`.
#' @param nu The degrees of freedom of the Student-t errors, a positive number
#'   (required for `"student-t"`, not used otherwise).
#' @param tfrac The fraction of leading rows that forms the training sample,
#'   used when `prior` is `NULL`.
#' @param prior `NULL` for a training-sample prior with `tfrac`, or a prior
#'   from [training_prior()] (built from the same `x` and `w`) or
#'   [lambda_prior()].
#' @param nsim The number of posterior draws (stored sweeps of the chain); at
#'   least 21 for Student-t errors.
#' @param nburn The number of discarded sweeps of the Student-t chain.
#' @param progress `FALSE` (the default) for no progress reports, `TRUE` for
#'   about ten, or a number of sweeps between reports. The Gibbs sampler
#'   writes them to the process's standard output.
#' @returns An object of class `"ruvg_fit"` with methods for [print()],
#'   [summary()], [coef()], [plot()], [logml()], [nobs()] and
#'   `coda::as.mcmc()`. It is a list with
#'   \describe{
#'     \item{`draws`}{the matrix of posterior draws, one row per draw, one
#'       named column per parameter;}
#'     \item{`logml`}{the log marginal likelihood and its numerical standard
#'       error (`NA` when exact);}
#'     \item{`errors`, `nu`}{the error distribution;}
#'     \item{`first`, `second`}{the column names of the blocks;}
#'     \item{`prior`}{the prior, of class `"ruvg_prior"`;}
#'     \item{`rows`}{the indices of the evaluation rows;}
#'     \item{`nsim`, `nburn`}{the run lengths;}
#'     \item{`data`}{the data, a list with `x` and `w`;}
#'     \item{`raw`}{the list returned by the sampler;}
#'     \item{`call`}{the call.}
#'   }
#' @export
#' @examples
#' returns <- 100 * diff(log(EuStockMarkets))
#' x <- returns[, c("DAX", "SMI", "CAC")]
#' w <- returns[, "FTSE", drop = FALSE]
#' gauss <- fit_twoblock(x, w, nsim = 500)
#' gauss
#' coef(gauss)[1:3]
#' logml(gauss)
#'
#' set.seed(1)
#' stud <- fit_twoblock(x, w, errors = "student-t", nu = 5, nsim = 200,
#'                      nburn = 50)
#' summary(stud)
#' plot(stud, pars = c("lambda[DAX]", "gamma[FTSE,DAX]"))
fit_twoblock <- function(x, w = NULL, errors = c("gaussian", "student-t"), nu = NULL,
                         tfrac = 0.1, prior = NULL, nsim = 2000, nburn = 500,
                         progress = FALSE) {
  call <- match.call()
  errors <- check_errors(errors)
  blocks <- as_blocks(x, w)
  x <- blocks$x
  w <- blocks$w
  student <- errors == "student-t"
  nu <- if (student) check_nu(nu) else NULL
  nsim <- check_count(nsim, "nsim", min = if (student) 21 else 1)
  nburn <- if (student) check_count(nburn, "nburn") else 0L
  nprint <- progress_interval(progress, nburn + nsim)
  prior <- resolve_prior(prior, x, w, tfrac)
  rows <- if (is.null(prior$rows)) seq_len(nrow(x)) else prior$rows

  x1 <- x[rows, , drop = FALSE]
  w1 <- if (is.null(w)) NULL else w[rows, , drop = FALSE]
  lamx0 <- matrix(unname(prior$lamx0), ncol = 1)
  raw <- run_sampler(errors, x1, w1, lamx0, prior$kappa, nu, nprint, nburn, nsim)
  value <- if (student) {
    c(logml = raw$logmarg, nse = raw$margnse)
  } else {
    gaussian_logml(x, w, prior)
  }

  structure(list(draws = name_draws(raw, colnames(x), colnames(w)), logml = value,
                 errors = errors, nu = nu, first = colnames(x), second = colnames(w),
                 prior = prior, rows = rows, nsim = nsim, nburn = nburn,
                 data = list(x = x, w = w), raw = raw, call = call),
            class = "ruvg_fit")
}

check_nu <- function(nu) {
  if (is.null(nu)) {
    stop_arg("`nu` is required for Student-t errors.")
  }
  nu <- check_number(nu, "nu", lower = 0)
  if (!is.finite(nu)) {
    stop_arg("`nu` must be finite; use `errors = \"gaussian\"` for the limit.")
  }
  nu
}

run_sampler <- function(errors, x, w, lamx0, kappa, nu, nprint, nburn, nsim) {
  two <- !is.null(w)
  if (errors == "gaussian") {
    if (two) ruvsimg(x, w, lamx0, kappa, nsim) else ruvsimxg(x, lamx0, kappa, nsim)
  } else if (two) {
    ruvsimt(x, w, lamx0, kappa, nu, nprint, nburn, nsim)
  } else {
    ruvsimxt(x, lamx0, kappa, nu, nprint, nburn, nsim)
  }
}

# The Gaussian samplers and the Student-t samplers name their draws
# differently; both become lambda, gamma, Omegax, Omegawx.
name_draws <- function(raw, first, second) {
  lambda <- if (is.null(raw$lambdam)) raw$lambda else raw$lambdam
  omegax <- if (is.null(raw$omxm)) raw$ox else raw$omxm
  parts <- list(lambda, raw$gammam, omegax, raw$omwxm)
  names <- list(sprintf("lambda[%s]", first),
                if (length(second) > 0) gamma_names(first, second),
                vech_names("Omegax", first),
                if (length(second) > 0) vech_names("Omegawx", second))
  keep <- !vapply(names, is.null, logical(1))
  draws <- do.call(cbind, parts[keep])
  colnames(draws) <- unlist(names[keep])
  draws
}

# Exact Gaussian log marginal likelihood on the evaluation rows. With pdim =
# p1, the first-block kernel |Omegax|^-(2 pdim - dfoff + 1)/2 of xmarg is the
# Student-t samplers' |Omegax|^-(p1 - p2 + 1)/2 for dfoff = p1 + p2 and
# |Omegax|^-(p1 + 1)/2 for dfoff = p1; wmarg with pdim = p1 + p2 has their
# |Omegawx|^-(p1 + p2 + 1)/2.
gaussian_logml <- function(x, w, prior) {
  p1 <- ncol(x)
  p2 <- if (is.null(w)) 0L else ncol(w)
  if (identical(prior$type, "training")) {
    first <- xmarg(x, p1 + p2, p1, prior$tfrac)$logmarg
    tfrac <- prior$tfrac
  } else {
    first <- gaussian_first_logml(x, prior$lamx0, prior$kappa, nu0 = -p2)
    tfrac <- 0
  }
  second <- if (p2 > 0) wmarg(w, x, p1 + p2, tfrac)$logmarg else 0
  c(logml = first + second, nse = NA_real_)
}

# Closed form for rows x_t ~ N(lambda, Omegax), lambda | Omegax ~ N(lamx0,
# kappa Omegax) and the prior |Omegax|^-(nu0 + p + 1)/2.
gaussian_first_logml <- function(x, lamx0, kappa, nu0) {
  n <- nrow(x)
  p <- ncol(x)
  xbar <- colMeans(x)
  scatter <- crossprod(sweep(x, 2, xbar))
  c <- kappa * n + 1
  sn <- scatter + (n / c) * tcrossprod(xbar - lamx0)
  a <- (n + nu0) / 2
  log_mgamma <- p * (p - 1) / 4 * log(pi) + sum(lgamma(a - (seq_len(p) - 1) / 2))
  nu0 * p / 2 * log(2) - n * p / 2 * log(pi) - p / 2 * log(c) + log_mgamma -
    a * as.numeric(determinant(sn)$modulus)
}

model_title <- function(object) {
  errors <- if (object$errors == "gaussian") {
    "Gaussian"
  } else {
    sprintf("Student-t (nu = %s)", format(object$nu))
  }
  blocks <- if (length(object$second) > 0) "two-block model" else "first-block model"
  paste(errors, blocks)
}

model_label <- function(object) {
  if (inherits(object, "ruvg_lm")) {
    return(paste(deparse(stats::formula(object$terms)), collapse = " "))
  }
  errors <- if (object$errors == "gaussian") "gaussian" else sprintf("t(%s)", format(object$nu))
  blocks <- paste(object$first, collapse = ",")
  if (length(object$second) > 0) {
    blocks <- paste(blocks, "|", paste(object$second, collapse = ","))
  }
  paste(errors, blocks)
}

print_run <- function(object) {
  cat(model_title(object), "\n", sep = "")
  cat("  first block: ", paste(object$first, collapse = ", "), "\n", sep = "")
  if (length(object$second) > 0) {
    cat("  second block: ", paste(object$second, collapse = ", "), "\n", sep = "")
  }
  rows <- sprintf("%d evaluation rows", length(object$rows))
  if (object$prior$ntrain > 0) {
    rows <- sprintf("%s after %d training rows", rows, object$prior$ntrain)
  }
  draws <- if (object$errors == "gaussian") {
    sprintf("%d independent draws", object$nsim)
  } else {
    sprintf("%d draws after %d burn-in sweeps", object$nsim, object$nburn)
  }
  cat("  ", rows, "; ", draws, "\n", sep = "")
  cat("  log marginal likelihood: ", format_logml(object$logml), "\n", sep = "")
}

#' @importFrom stats coef
#' @export
print.ruvg_fit <- function(x, digits = 4, ...) {
  print_run(x)
  cat("\nPosterior means:\n")
  print(coef(x), digits = digits)
  invisible(x)
}

#' Summaries of a fitted model
#'
#' Posterior means, standard deviations and quantiles of every parameter,
#' with the log marginal likelihood.
#'
#' @param object A model fitted by [fit_twoblock()] or [bayes_lm()].
#' @param probs The quantiles to show.
#' @param ... Not used.
#' @returns An object of class `"summary.ruvg_fit"` or `"summary.ruvg_lm"`,
#'   a list with `table` (one row per parameter: `mean`, `sd` and the
#'   quantiles), `logml` and the fitted `object`.
#' @name summary.ruvg_fit
#' @export
#' @examples
#' returns <- 100 * diff(log(EuStockMarkets))
#' summary(fit_twoblock(returns[, 1:2], nsim = 500))
summary.ruvg_fit <- function(object, probs = c(0.025, 0.5, 0.975), ...) {
  structure(list(table = summarise_draws(object$draws, probs), logml = object$logml,
                 object = object),
            class = "summary.ruvg_fit")
}

#' @export
print.summary.ruvg_fit <- function(x, digits = 4, ...) {
  print_run(x$object)
  cat("\n")
  print(x$table, digits = digits)
  invisible(x)
}

#' @export
coef.ruvg_fit <- function(object, ...) {
  colMeans(object$draws)
}

#' @importFrom stats nobs
#' @export
nobs.ruvg_fit <- function(object, ...) {
  length(object$rows)
}

#' Trace and density plots of posterior draws
#'
#' For each chosen parameter, a trace of its draws and a kernel density
#' estimate of its posterior, in base graphics, one row of two panels per
#' parameter.
#'
#' @param x A model fitted by [fit_twoblock()] or [bayes_lm()].
#' @param pars Parameters to show: names such as `"lambda[DAX]"`, the name
#'   of a parameter group such as `"lambda"`, `"gamma"` or `"Omegax"` (all
#'   its elements), or column indices of `x$draws`. By default the means
#'   (`lambda`) or the regression coefficients, at most four.
#' @param ... Further graphical parameters for the trace panels.
#' @returns `x`, invisibly.
#' @name plot.ruvg_fit
#' @export
#' @examples
#' returns <- 100 * diff(log(EuStockMarkets))
#' fit <- fit_twoblock(returns[, 1:2], nsim = 500)
#' plot(fit, pars = "lambda")
plot.ruvg_fit <- function(x, pars = NULL, ...) {
  if (is.null(pars)) {
    pars <- utils::head(grep("^lambda\\[", colnames(x$draws)), 4)
  }
  plot_draws(x$draws, pars, start = x$nburn + 1, ...)
  invisible(x)
}

#' @exportS3Method coda::as.mcmc
as.mcmc.ruvg_fit <- function(x, ...) {
  coda::mcmc(x$draws, start = x$nburn + 1)
}
