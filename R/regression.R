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
#' @param data A data frame with the variables of the formula.
#' @param subset An optional vector selecting the rows of `data` to use, as
#'   in [lm()]: a logical condition such as `cyl > 4` is evaluated with the
#'   variables of `data`.
#' @param na.action What to do with rows that have missing values in the
#'   variables of the formula, as in [lm()]: by default
#'   `getOption("na.action")`, which drops them ([na.omit()]); `na.fail`
#'   stops. [print()] says how many rows were dropped.
#' @param b0 The prior mean of \eqn{\beta}: a number (recycled) or a vector
#'   with one element per column of the model matrix.
#' @param B0 The prior covariance of \eqn{\beta}: `NULL` for the default, a
#'   positive number (a diagonal matrix) or a symmetric positive-definite
#'   matrix.
#' @param s2mean,s2sd The prior mean and standard deviation of
#'   \eqn{\sigma^2}, positive numbers; `NULL` for the default. The chain starts
#'   at `s2mean`.
#' @param nsim The number of kept draws of each chain, at least 21.
#' @param nburn The number of discarded draws of each chain.
#' @param chains The number of chains, run and combined as for
#'   [fit_twoblock()] (see its sections Chains and Progress): with one chain
#'   the sampler draws from R's current stream; each chain starts at `s2mean`.
#' @param progress `TRUE` for a progress bar on R's console, `FALSE` (the
#'   default) for none. The sampler's own report every so many iterations
#'   belongs to [gaussreg_()] (its `nprint`).
#' @param ... Not used: arguments of other names are refused, with the
#'   argument to use for the names of rstanarm and brms (`iter`, `warmup`,
#'   `seed`, ...).
#' @returns An object of class `"ruvg_lm"` with the methods of a
#'   [fit_twoblock()] fit. It is a list with
#'   \describe{
#'     \item{`draws`}{the draws, one row per draw, the chains one after the
#'       other: the coefficients named as the columns of the model matrix,
#'       then `sigma2`;}
#'     \item{`chain`, `chains`}{the chain of each row and the number of
#'       chains;}
#'     \item{`logml`}{the log marginal likelihood over the chains and its
#'       numerical standard error;}
#'     \item{`logml_chains`, `diagnostics`}{as for [fit_twoblock()];}
#'     \item{`prior`}{a list with `b0`, `B0`, `s2mean` and `s2sd`;}
#'     \item{`nsim`, `nburn`}{the run lengths of each chain;}
#'     \item{`y`, `X`, `terms`, `xlevels`}{the response, the model matrix, the
#'       model terms and the levels of its factors;}
#'     \item{`na.action`}{the rows dropped for missing values, as [lm()]
#'       records them (`NULL` when none);}
#'     \item{`raw`}{the list of the results of [gaussreg_()], one per chain;}
#'     \item{`call`}{the call.}
#'   }
#' @export
#' @examples
#' set.seed(1)
#' fit <- bayes_lm(mpg ~ wt + hp, data = mtcars, nsim = 1000, nburn = 200)
#' fit
#' logml(fit)
#' bayes_lm(Ozone ~ Wind + Temp, data = airquality, subset = Month > 5,
#'          nsim = 500, nburn = 100, chains = 2)
bayes_lm <- function(formula, data, subset, na.action, b0 = 0, B0 = NULL, s2mean = NULL,
                     s2sd = NULL, nsim = 5000, nburn = 1000, chains = 4, progress = FALSE,
                     ...) {
  call <- match.call()
  check_dots(..., .fun = "bayes_lm()")
  progress <- check_progress(progress)
  check_formula_data(formula, data)
  # the model frame as lm() builds it: `subset` and `na.action` are evaluated
  # with the variables of `data`
  mf <- call[c(1L, match(c("formula", "data", "subset", "na.action"), names(call), 0L))]
  mf$drop.unused.levels <- TRUE
  mf[[1L]] <- quote(stats::model.frame)
  if (!missing(na.action)) check_na_action(na.action)
  frame <- build_model_frame(mf, parent.frame())
  job <- regression_job(frame, b0, B0, s2mean, s2sd, nsim, nburn, chains)
  fit <- regression_fit(job, run_jobs(list(job), progress = progress)[[1]], call)
  warn_disagreement(fit$logml_chains)
  fit
}

# R's model frame from the call `mf`; its failures say which step failed.
build_model_frame <- function(mf, env, what = "`formula`") {
  tryCatch(eval(mf, env), error = function(e) {
    stop(ruvg_condition(paste0("the model frame of ", what, " could not be built from ",
                               "`data`", if (!is.null(mf$subset)) " and `subset`", ": ",
                               conditionMessage(e)),
                        "ruvg_error_argument", parent = e))
  })
}

check_na_action <- function(na.action) {
  ok <- is.function(na.action) ||
    (is.character(na.action) && length(na.action) == 1 && !is.na(na.action) &&
       is.function(get0(na.action, mode = "function")))
  if (!ok) {
    stop_arg("`na.action` must be a function such as `na.omit` or `na.fail`, or its name.")
  }
}

check_formula_data <- function(formula, data) {
  if (!inherits(formula, "formula")) {
    stop_arg("`formula` must be a formula such as `y ~ x1 + x2`, not ", describe(formula), ".")
  }
  if (!is.data.frame(data)) {
    stop_arg("`data` must be a data frame, not ", describe(data), ".")
  }
}

# The inverse-gamma prior of sigma^2 matched to its mean and standard
# deviation has shape a = 2 + (s2mean / s2sd)^2 and scale (a - 1) s2mean; the
# sampler works with 2a and twice the scale, which must stay finite.
check_s2_prior <- function(s2mean, s2sd) {
  shape <- 2 + (s2mean / s2sd)^2
  scale <- (shape - 1) * s2mean
  if (!(2 * shape <= 1e300 && 2 * scale <= 1e300)) {
    stop_arg("`s2mean` / `s2sd` = ", format(signif(s2mean / s2sd, 3)), ": the inverse-gamma ",
             "prior of sigma^2 would have a shape (", format(signif(shape, 3)), ") or scale (",
             format(signif(scale, 3)), ") beyond double precision; give a larger `s2sd` or a ",
             "smaller `s2mean`.")
  }
}

# Everything a regression needs before its chains run.
regression_job <- function(frame, b0, B0, s2mean, s2sd, nsim, nburn, chains, label = NULL) {
  design <- regression_design(frame)
  y <- design$y
  X <- design$X
  k <- ncol(X)
  b0 <- check_prior_mean(b0, k)
  B0 <- check_prior_cov(B0, X, y)
  default_s2 <- is.null(s2mean) && is.null(s2sd)
  s2mean <- if (is.null(s2mean)) stats::var(y) else check_number(s2mean, "s2mean", lower = 0)
  s2sd <- if (is.null(s2sd)) s2mean else check_number(s2sd, "s2sd", lower = 0)
  if (!is.finite(s2mean) || !is.finite(s2sd) || s2mean <= 0) {
    stop_arg("the prior of sigma^2 needs a finite positive mean and standard deviation.")
  }
  check_prior_scale(b0, "b0")
  if (default_s2 && (s2mean > 1e150 || s2mean < 1e-150)) {
    stop_arg("the response's variance, ", format(signif(s2mean, 3)), ", the default `s2mean` ",
             "and `s2sd`, is too far from 1 for the prior of sigma^2; rescale the response ",
             "or give `s2mean` and `s2sd`.")
  }
  check_prior_scale(s2mean, "s2mean", positive = TRUE)
  check_prior_scale(s2sd, "s2sd", positive = TRUE)
  check_s2_prior(s2mean, s2sd)
  nsim <- check_count(nsim, "nsim", min = 21)
  nburn <- check_count(nburn, "nburn")
  chains <- check_chains(chains)
  setup <- list(y = y, X = X, b0 = b0, B0 = B0, s2mean = s2mean, s2sd = s2sd,
                nprint = 0, nburn = nburn, nsim = nsim)
  if (is.null(label)) {
    label <- paste(deparse(stats::formula(design$terms)), collapse = " ")
  }
  job <- new_job("regression", setup, chains, nburn + nsim, label)
  job$info <- list(terms = design$terms, na.action = design$na.action,
                   xlevels = stats::.getXlevels(design$terms, frame))
  job
}

# One chain of the regression sampler.
run_regression <- function(s, progress = NULL) {
  gaussreg_progress(s$y, s$X, s$b0, s$B0, s$s2mean, s$s2sd, s$nprint, s$nburn, s$nsim,
                    progress)
}

regression_fit <- function(job, raws, call) {
  s <- job$setup
  check_raws(raws, job)
  draws <- do.call(rbind, lapply(raws, function(raw) cbind(t(raw$betam), drop(raw$s2m))))
  colnames(draws) <- c(colnames(s$X), "sigma2")
  chain <- chain_index(s$nsim, job$chains)
  combined <- combine_logml(vapply(raws, function(r) r$logmarg, numeric(1)),
                            vapply(raws, function(r) r$nse, numeric(1)))
  structure(list(draws = draws, chain = chain, chains = job$chains,
                 logml = combined$value, logml_chains = combined,
                 diagnostics = chain_diagnostics(draws, chain),
                 prior = list(b0 = stats::setNames(s$b0, colnames(s$X)), B0 = s$B0,
                              s2mean = s$s2mean, s2sd = s$s2sd),
                 nsim = s$nsim, nburn = s$nburn, y = s$y, X = s$X, terms = job$info$terms,
                 xlevels = job$info$xlevels,
                 na.action = job$info$na.action, threads = attr(raws, "threads"),
                 threaded = attr(raws, "threaded"), raw = plain_chains(raws), call = call),
            class = "ruvg_lm")
}

# The response and model matrix of a model frame; rows with missing values
# left by `na.action = na.pass` are refused.
regression_design <- function(frame) {
  missing <- which(!stats::complete.cases(frame))
  if (length(missing) > 0) {
    stop_arg("`data` has missing values in the variables of the formula, in ",
             plural(length(missing), "row"), " (", show_some(missing), "); drop them with ",
             "`na.action = na.omit`.")
  }
  if (nrow(frame) == 0) {
    stop_arg("no rows are left after `subset` and `na.action`.")
  }
  single <- names(frame)[vapply(frame, function(v) is.factor(v) && nlevels(v) < 2,
                                logical(1))]
  if (length(single) > 0) {
    stop_arg("the factor ", paste0("`", single, "`", collapse = ", "), " has only one level ",
             "in the rows used; drop it from the formula.")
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
  check_scale(X, "the model matrix")
  response <- deparse(stats::formula(terms)[[2]])[1]
  check_scale(matrix(as.double(y), dimnames = list(NULL, response)), "the response")
  list(y = as.double(y), X = X, terms = terms, na.action = attr(frame, "na.action"))
}

check_prior_mean <- function(b0, k) {
  if (!is.numeric(b0) || !(length(b0) %in% c(1, k)) || any(!is.finite(b0))) {
    stop_arg("`b0` must be a number or a vector of ", k, " finite numbers.")
  }
  rep_len(as.double(b0), k)
}

column_label <- function(names) {
  ifelse(names == "the response", names, paste0("`", names, "`"))
}

check_prior_cov <- function(B0, X, y) {
  k <- ncol(X)
  if (is.null(B0)) {
    # (X'X)^-1 from the QR factor of X, which keeps the precision that forming
    # X'X would square away
    decomposition <- qr(X)
    inverse <- chol2inv(qr.R(decomposition))
    back <- order(decomposition$pivot)
    B0 <- nrow(X) * stats::var(y) * inverse[back, back, drop = FALSE]
    if (any(!is.finite(B0)) || any(abs(B0) > 1e150) || any(diag(B0) < 1e-150)) {
      spread <- c(apply(X, 2, stats::sd), "the response" = stats::sd(y))
      odd <- spread > 0 & (spread < 1e-6 | spread > 1e6)
      stop_arg("the default `B0`, n var(y) (X'X)^-1, leaves double precision",
               if (any(odd)) paste0(": ", paste0(column_label(names(spread)[odd]),
                                                  " varies by about ",
                                                  vapply(spread[odd], format_order, ""),
                                                  collapse = ", ")),
               ". Rescale them or give `B0`.")
    }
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
  check_prior_scale(diag(B0), "B0", positive = TRUE)
  check_prior_scale(B0, "B0")
  B0
}

#' @export
print.ruvg_lm <- function(x, digits = 4, ...) {
  check_dots(..., .fun = "print()")
  check_fit(x)
  check_digits(digits)
  print_lm_run(x)
  cat("\nPosterior means:\n")
  print(colMeans(x$draws), digits = digits)
  warn_diagnostics(x)
  invisible(x)
}

print_lm_run <- function(x) {
  cat("Bayesian linear regression: ", model_label(x), "\n", sep = "")
  cat(sprintf("  %d observations; %s of %d draws after %d burn-in%s\n", length(x$y),
              plural(x$chains, "chain"), x$nsim, x$nburn, threads_note(x)))
  if (length(x$na.action) > 0) {
    cat("  (", stats::naprint(x$na.action), ")\n", sep = "")
  }
  print_logml(x)
}

#' @rdname summary.ruvg_fit
#' @export
summary.ruvg_lm <- function(object, probs = c(0.025, 0.5, 0.975), ...) {
  check_dots(..., .fun = "summary()")
  check_fit(object, "object")
  check_probs(probs)
  structure(list(table = draws_table(object, probs), logml = object$logml,
                 object = object),
            class = "summary.ruvg_lm")
}

#' @export
print.summary.ruvg_lm <- function(x, digits = 4, ...) {
  check_dots(..., .fun = "print()")
  check_fit(x$object, "x$object")
  check_digits(digits)
  print_lm_run(x$object)
  cat("\n")
  print(x$table, digits = digits)
  warn_diagnostics(x$object)
  invisible(x)
}

#' @export
coef.ruvg_lm <- function(object, ...) {
  check_dots(..., .fun = "coef()")
  check_fit(object, "object")
  colMeans(object$draws[, colnames(object$draws) != "sigma2", drop = FALSE])
}

#' @export
nobs.ruvg_lm <- function(object, ...) {
  check_dots(..., .fun = "nobs()")
  check_fit(object, "object")
  length(object$y)
}

#' @rdname plot.ruvg_fit
#' @export
plot.ruvg_lm <- function(x, pars = NULL, ...) {
  check_fit(x)
  if (is.null(pars)) {
    pars <- utils::head(seq_len(ncol(x$draws) - 1), 4)
  }
  plot_draws(x$draws, pars, start = x$nburn + 1, chain = x$chain, ...)
  invisible(x)
}
