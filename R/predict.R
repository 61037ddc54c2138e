#' Pointwise log-likelihood of a fitted model
#'
#' The matrix of log-likelihood values of every evaluation row at every
#' posterior draw, for [loo()], `loo::waic()` and the like. For the two-block
#' model, element (s, t) is \eqn{\log f(x_t, w_t \mid \theta_s) = \log f(x_t
#' \mid \theta_s) + \log f(w_t \mid x_t, \theta_s)}{log f(xt, wt | theta_s) =
#' log f(xt | theta_s) + log f(wt | xt, theta_s)}; with Student-t errors it is
#' the joint multivariate t log density of \eqn{(x_t, w_t)}{(xt, wt)} with
#' \eqn{\nu}{nu} degrees of freedom (the latent scale is shared by the two
#' blocks, so this is not a sum of two independent t densities), at the
#' draw's \eqn{\nu}{nu} where it is unknown. For the first block alone it is
#' \eqn{\log f(x_t \mid \theta_s)}{log f(xt | theta_s)}, for [bayes_lm()] fits
#' the normal log density of \eqn{y_t}{yt}. The values come from compiled
#' code ([loglikrows()], [logliktrows()] on the cores of the session through
#' [logliktrows_mt()], which gives the same matrix, [likregrows()]) and draw
#' no random numbers.
#'
#' For a [nu_posterior()] result the draws are those of the model with
#' \eqn{\nu}{nu} unknown, the fits' draws mixed by the posterior
#' probabilities of \eqn{\nu}{nu} as `posterior::as_draws_df()` lays them out
#' (see its section "Draws averaged over nu").
#'
#' @param object A model fitted by [fit_twoblock()] or [bayes_lm()], or the
#'   result of [nu_posterior()].
#' @param newdata `NULL` for the evaluation rows, or new rows: a data frame or
#'   a matrix with named columns holding every column of the model (both
#'   blocks, or the variables of the regression's formula).
#' @param ... Not used: other arguments are refused.
#' @returns A matrix with one row per draw (the chains one after the other)
#'   and one column per row of the data, with the attribute `"chain_id"`, the
#'   chain of each draw, as `loo::relative_eff()` takes it.
#' @seealso [loo()], [posterior_predict()]
#' @export
#' @name log_lik.ruvg_fit
#' @examples
#' returns <- 100 * diff(log(EuStockMarkets))
#' fit <- fit_twoblock(returns[, 1:2], returns[, 3:4], nsim = 200)
#' ll <- log_lik(fit)
#' dim(ll)
#' loo::relative_eff(exp(ll), chain_id = attr(ll, "chain_id"))[1:3]
log_lik.ruvg_fit <- function(object, newdata = NULL, ...) {
  check_dots(..., .fun = "log_lik()")
  parts <- model_parts(object)
  data <- if (is.null(newdata)) {
    parts$data
  } else {
    list(x = newdata_block(newdata, parts$first),
         w = if (parts$two) newdata_block(newdata, parts$second) else NULL)
  }
  ll <- block_log_lik(parts, data$x, data$w)
  check_finite_values(ll, "the log-likelihood", !is.null(newdata), parts)
  structure(ll, chain_id = parts$chain)
}

#' @rdname log_lik.ruvg_fit
#' @export
log_lik.ruvg_nu <- log_lik.ruvg_fit

#' @rdname log_lik.ruvg_fit
#' @export
log_lik.ruvg_lm <- function(object, newdata = NULL, ...) {
  check_dots(..., .fun = "log_lik()")
  check_fit(object, "object")
  design <- lm_design(object, newdata, response = TRUE)
  parts <- lm_parts(object)
  ll <- likregrows(design$y, design$X, parts$beta, parts$sigma2)
  check_finite_values(ll, "the log-likelihood", !is.null(newdata))
  structure(ll, chain_id = object$chain)
}

#' Posterior predictive draws and predictions
#'
#' Draws from the posterior predictive distribution (`posterior_predict()`),
#' the posterior of the expected values (`posterior_epred()`), their
#' summaries per row and variable (`predict()`, as brms gives them) and
#' central predictive intervals (`predictive_interval()`), for models fitted
#' by [fit_twoblock()], [nu_posterior()] (the model with \eqn{\nu}{nu}
#' unknown, from the draws that `posterior::as_draws_df()` gives) and
#' [bayes_lm()].
#'
#' Without `newdata`, the four functions describe the same quantity, the
#' evaluation rows as [log_lik()] and [loo()] score them, \eqn{p(x_t \mid
#' \theta)\, p(w_t \mid x_t, \theta)}{p(xt | theta) p(wt | xt, theta)}: the
#' first block replicated from its model and the second block given the
#' observed first block of its row, so that the mean of `posterior_predict()`
#' estimates `posterior_epred()`; `conditional = FALSE` replicates the two
#' blocks jointly instead.
#'
#' @section Two-block models:
#' Without `newdata`, `posterior_predict()` replicates the first block of
#' each evaluation row at each draw, \eqn{x_t \sim N(\lambda,
#' \Omega_x)}{xt ~ N(lambda, Omegax)}, and draws the second block given the
#' observed \eqn{x_t}{xt}, \eqn{w_t \mid x_t \sim N(\gamma x_t,
#' \Omega_{w|x})}{wt | xt ~ N(gamma xt, Omegawx)}; `posterior_epred()` gives
#' their expected values, \eqn{\lambda}{lambda} and \eqn{\gamma
#' x_t}{gamma xt}. With Student-t errors the first block is multivariate t,
#' its covariance divided by a latent scale \eqn{\tau_t \sim Gamma(\nu/2,
#' \nu/2)}{taut ~ Gamma(nu/2, nu/2)}, and the second block is drawn given
#' \eqn{x_t}{xt} as for new rows (below). With `conditional = FALSE` the rows
#' \eqn{(x_t, w_t)}{(xt, wt)} are replicated jointly: the second block given
#' the replicated \eqn{x_t}{xt}, with Student-t errors both blocks given one
#' latent scale \eqn{\tau_t}{taut}; its expected value is then
#' \eqn{\gamma\lambda}{gamma lambda}. The result has one slice per variable,
#' the first block's then the second block's.
#'
#' With `newdata` holding the first block's columns (matched by name; other
#' columns are ignored), `posterior_predict()` draws the second block given
#' those values and `posterior_epred()` gives \eqn{\gamma x}{gamma x}.
#' Given \eqn{x}, the Student-t model's second block is multivariate t with
#' \eqn{\nu + p_1}{nu + p1} degrees of freedom and scale \eqn{\Omega_{w|x}
#' (\nu + q)/(\nu + p_1)}{Omegawx (nu + q)/(nu + p1)}, \eqn{q = (x -
#' \lambda)'\Omega_x^{-1}(x - \lambda)}{q = (x - lambda)' Omegax^-1 (x -
#' lambda)}: the latent scale of a new row is drawn given its \eqn{x},
#' \eqn{\tau \sim Gamma((\nu + p_1)/2, (\nu + q)/2)}{tau ~ Gamma((nu + p1)/2,
#' (nu + q)/2)}, not from its prior, so rows near \eqn{\lambda}{lambda} get
#' narrower predictions than rows far from it. A first-block model has no
#' second block to predict from `newdata`.
#'
#' @section Random numbers:
#' Every draw comes from R's generator, so [set.seed()] fixes the result;
#' `posterior_epred()` draws none. Arguments and `newdata` are checked before
#' anything is drawn. The order, for the chosen draws in turn: the first block
#' (without `newdata`), for Student-t errors first the latent scales of every
#' draw, row by row within a draw ([rgamma()]), then its standard normal
#' deviates ([rnorm()]), draw by draw, row by row within a draw and variable
#' by variable within a row; then the second block, in the same order its
#' latent scales given the first block (not with `conditional = FALSE`, where
#' it shares the first block's) and its normal deviates. The regression draws
#' its normal deviates draw by draw and row by row.
#'
#' @param object A model fitted by [fit_twoblock()] or [bayes_lm()], or the
#'   result of [nu_posterior()].
#' @param newdata `NULL` for the evaluation rows, or new rows: a data frame or
#'   a matrix with named columns, with the first block's columns for a
#'   two-block model, or the variables of the formula for a regression.
#' @param ndraws The number of posterior draws to use, evenly spaced over all
#'   draws (the chains one after the other), or `NULL` for all.
#' @param draw_ids The indices of the draws to use (rows of `object$draws`),
#'   instead of `ndraws`.
#' @param conditional Without `newdata`, `TRUE` (the default) draws the
#'   second block of each evaluation row given its observed first block,
#'   `FALSE` replicates the two blocks jointly; with `newdata` only `TRUE`
#'   applies. Not an argument of the regression's methods.
#' @param summary `TRUE` for the summary per row and variable, `FALSE` for the
#'   draws of `posterior_predict()`.
#' @param probs The two probabilities of the summary's quantiles.
#' @param prob The probability mass of the central interval.
#' @param ... Not used: arguments other than those named here are refused.
#' @returns
#' * `posterior_predict()` and `posterior_epred()`: for two-block and
#'   first-block models an array of draws x rows x variables, its third
#'   dimension named after the variables; for regressions a matrix of draws x
#'   rows.
#' * `predict()`: a matrix with one row per data row and the columns
#'   `Estimate` (the mean), `Est.Error` (the standard deviation) and the
#'   quantiles (`Q2.5`, `Q97.5` by default); for several variables an array
#'   of rows x columns x variables.
#' * `predictive_interval()`: a matrix with one row per data row and the
#'   interval's ends as columns (`5%`, `95%` for `prob = 0.9`); for several
#'   variables an array of rows x ends x variables.
#' @seealso [log_lik()], [pp_check()][pp_check.ruvg_fit]
#' @name posterior_predict.ruvg_fit
#' @examples
#' returns <- 100 * diff(log(EuStockMarkets))
#' x <- returns[, c("DAX", "SMI", "CAC")]
#' w <- returns[, "FTSE", drop = FALSE]
#' set.seed(1)
#' fit <- fit_twoblock(x, w, errors = "student-t", nu = 5, nsim = 200,
#'                     nburn = 50, chains = 2)
#' yrep <- posterior_predict(fit, ndraws = 100)
#' dim(yrep)
#' new <- data.frame(DAX = c(0, -3), SMI = c(0, -3), CAC = c(0, -3))
#' predict(fit, newdata = new)
#' predictive_interval(fit, newdata = new, prob = 0.5)
#' posterior_epred(fit, newdata = new)[1:3, , 1]
NULL

#' @rdname posterior_predict.ruvg_fit
#' @export
posterior_predict.ruvg_fit <- function(object, newdata = NULL, ndraws = NULL, draw_ids = NULL,
                                       conditional = TRUE, ...) {
  check_dots(..., .fun = "posterior_predict()")
  conditional <- check_conditional(conditional, newdata)
  parts <- model_parts(object)
  ids <- choose_draws(nrow(parts$draws), ndraws, draw_ids)
  x <- if (is.null(newdata)) NULL else conditioning_block(parts, newdata)
  parts <- subset_parts(parts, ids)
  out <- if (is.null(x)) replicate_rows(parts, conditional) else predict_second(parts, x)
  check_finite_values(out, "the prediction", !is.null(newdata), parts)
}

#' @rdname posterior_predict.ruvg_fit
#' @export
posterior_predict.ruvg_nu <- posterior_predict.ruvg_fit

#' @rdname posterior_predict.ruvg_fit
#' @export
posterior_predict.ruvg_lm <- function(object, newdata = NULL, ndraws = NULL, draw_ids = NULL,
                                      ...) {
  check_dots(..., .fun = "posterior_predict()")
  check_fit(object, "object")
  ids <- choose_draws(nrow(object$draws), ndraws, draw_ids)
  design <- lm_design(object, newdata, response = FALSE)
  parts <- lm_parts(object)
  mean <- parts$beta[ids, , drop = FALSE] %*% t(design$X)
  n <- nrow(design$X)
  z <- matrix(stats::rnorm(length(ids) * n), length(ids), n, byrow = TRUE)
  check_finite_values(unname(mean + sqrt(parts$sigma2[ids]) * z), "the prediction",
                      !is.null(newdata))
}

#' @rdname posterior_predict.ruvg_fit
#' @export
posterior_epred.ruvg_fit <- function(object, newdata = NULL, ndraws = NULL, draw_ids = NULL,
                                     conditional = TRUE, ...) {
  check_dots(..., .fun = "posterior_epred()")
  conditional <- check_conditional(conditional, newdata)
  parts <- model_parts(object)
  ids <- choose_draws(nrow(parts$draws), ndraws, draw_ids)
  x <- if (is.null(newdata)) NULL else conditioning_block(parts, newdata)
  parts <- subset_parts(parts, ids)
  S <- length(ids)
  if (is.null(x)) {
    x <- parts$data$x
    n <- nrow(x)
    out <- array(NA_real_, c(S, n, parts$p1 + parts$p2),
                 dimnames = list(NULL, NULL, c(parts$first, parts$second)))
    for (j in seq_len(parts$p1)) out[, , j] <- parts$lambda[, j]
    if (parts$two) {
      out[, , parts$p1 + seq_len(parts$p2)] <- if (conditional) {
        second_means(parts, x)
      } else {
        # gamma lambda, the same for every row
        aperm(array(second_lambda_means(parts), c(S, parts$p2, n)), c(1, 3, 2))
      }
    }
    return(check_finite_values(out, "the expected value", FALSE, parts))
  }
  check_finite_values(second_means(parts, x), "the expected value", TRUE, parts)
}

#' @rdname posterior_predict.ruvg_fit
#' @export
posterior_epred.ruvg_nu <- posterior_epred.ruvg_fit

#' @rdname posterior_predict.ruvg_fit
#' @export
posterior_epred.ruvg_lm <- function(object, newdata = NULL, ndraws = NULL, draw_ids = NULL,
                                    ...) {
  check_dots(..., .fun = "posterior_epred()")
  check_fit(object, "object")
  ids <- choose_draws(nrow(object$draws), ndraws, draw_ids)
  design <- lm_design(object, newdata, response = FALSE)
  check_finite_values(unname(lm_parts(object)$beta[ids, , drop = FALSE] %*% t(design$X)),
                      "the expected value", !is.null(newdata))
}

#' @rdname posterior_predict.ruvg_fit
#' @export
predict.ruvg_fit <- function(object, newdata = NULL, summary = TRUE, probs = c(0.025, 0.975),
                             ndraws = NULL, draw_ids = NULL, conditional = TRUE, ...) {
  check_dots(..., .fun = "predict()")
  summary <- check_flag(summary, "summary")
  probs <- check_interval_probs(probs)
  draws <- posterior_predict(object, newdata = newdata, ndraws = ndraws, draw_ids = draw_ids,
                             conditional = conditional)
  summarise_draws_per_row(draws, summary, probs)
}

#' @rdname posterior_predict.ruvg_fit
#' @export
predict.ruvg_nu <- predict.ruvg_fit

#' @rdname posterior_predict.ruvg_fit
#' @export
predict.ruvg_lm <- function(object, newdata = NULL, summary = TRUE, probs = c(0.025, 0.975),
                            ndraws = NULL, draw_ids = NULL, ...) {
  check_dots(..., .fun = "predict()")
  summary <- check_flag(summary, "summary")
  probs <- check_interval_probs(probs)
  draws <- posterior_predict(object, newdata = newdata, ndraws = ndraws, draw_ids = draw_ids)
  summarise_draws_per_row(draws, summary, probs)
}

#' @rdname posterior_predict.ruvg_fit
#' @export
predictive_interval.ruvg_fit <- function(object, prob = 0.9, newdata = NULL, ndraws = NULL,
                                         draw_ids = NULL, conditional = TRUE, ...) {
  check_dots(..., .fun = "predictive_interval()")
  prob <- check_number(prob, "prob", lower = 0, upper = 1)
  draws <- posterior_predict(object, newdata = newdata, ndraws = ndraws, draw_ids = draw_ids,
                             conditional = conditional)
  per_variable(draws, function(d) rstantools::predictive_interval(d, prob = prob))
}

#' @rdname posterior_predict.ruvg_fit
#' @export
predictive_interval.ruvg_nu <- predictive_interval.ruvg_fit

#' @rdname posterior_predict.ruvg_fit
#' @export
predictive_interval.ruvg_lm <- function(object, prob = 0.9, newdata = NULL, ndraws = NULL,
                                        draw_ids = NULL, ...) {
  check_dots(..., .fun = "predictive_interval()")
  prob <- check_number(prob, "prob", lower = 0, upper = 1)
  draws <- posterior_predict(object, newdata = newdata, ndraws = ndraws, draw_ids = draw_ids)
  rstantools::predictive_interval(draws, prob = prob)
}

# Parameters of a two-block fit ---------------------------------------------

# The draws of a fit (or of the model with nu unknown) taken apart: lambda
# (S x p1), gamma (S x p1 p2, vec), the half-vectorised covariances, nu (one
# value, or one per draw), the chains and the evaluation rows.
model_parts <- function(object) {
  if (inherits(object, "ruvg_nu")) {
    mixed <- nu_stacked_draws(object, "object")
    draws <- mixed$draws
    chain <- mixed$chain
  } else {
    check_fit(object, "object")
    draws <- object$draws
    chain <- object$chain
  }
  first <- object$first
  second <- object$second
  two <- length(second) > 0
  student <- identical(object$errors, "student-t")
  nu <- if (!student) {
    NULL
  } else if (inherits(object, "ruvg_nu") || identical(object$nu, "unknown")) {
    unname(draws[, "nu"])
  } else {
    object$nu
  }
  columns <- function(names) unname(draws[, names, drop = FALSE])
  list(first = first, second = second, two = two, p1 = length(first), p2 = length(second),
       student = student, nu = nu, chain = chain, draws = draws, ids = seq_len(nrow(draws)),
       lambda = columns(sprintf("lambda[%s]", first)),
       gamma = if (two) columns(gamma_names(first, second)) else matrix(0, nrow(draws), 0),
       omx = columns(vech_names("Omegax", first)),
       omwx = if (two) columns(vech_names("Omegawx", second)) else matrix(0, nrow(draws), 0),
       data = list(x = unname(object$data$x[object$rows, first, drop = FALSE]),
                   w = if (two) unname(object$data$w[object$rows, second, drop = FALSE])))
}

# The draws of the model with nu unknown as one matrix, the chains one after
# the other, with the chain of each row.
nu_stacked_draws <- function(object, arg = "x") {
  array <- nu_draws_array(object, arg)
  d <- dim(array)
  draws <- matrix(NA_real_, d[1] * d[2], d[3], dimnames = list(NULL, dimnames(array)[[3]]))
  for (k in seq_len(d[2])) draws[(k - 1) * d[1] + seq_len(d[1]), ] <- array[, k, ]
  list(draws = draws, chain = rep(seq_len(d[2]), each = d[1]))
}

subset_parts <- function(parts, ids) {
  for (name in c("lambda", "gamma", "omx", "omwx", "draws")) {
    parts[[name]] <- parts[[name]][ids, , drop = FALSE]
  }
  if (length(parts$nu) > 1) parts$nu <- parts$nu[ids]
  parts$chain <- parts$chain[ids]
  parts$ids <- parts$ids[ids]
  parts
}

# The Student-t row densities on the cores of this session: each element is
# computed alone, so the matrix is that of logliktrows() for any number of
# threads.
block_log_lik <- function(parts, x, w) {
  if (is.null(w)) w <- matrix(0, nrow(x), 0)
  tryCatch(if (parts$student) {
    logliktrows_mt(x, w, parts$lambda, parts$gamma, parts$omx, parts$omwx, parts$nu,
                   available_cores())
  } else {
    loglikrows(x, w, parts$lambda, parts$gamma, parts$omx, parts$omwx)
  }, error = function(e) {
    # the compiled routines refuse a covariance that is not positive definite:
    # named by its draw
    draw_factors(parts, "omx")
    if (parts$two) draw_factors(parts, "omwx")
    stop_numeric("the log-likelihood could not be computed (", conditionMessage(e), ").",
                 parent = e)
  })
}

# The lower Cholesky factor of a covariance from its half-vectorisation; `draw`
# and `symbol` name it in the error for one that is not positive definite.
cov_factor <- function(v, draw, symbol) {
  tryCatch(t(chol(xpnd(v))), error = function(e) {
    stop(ruvg_condition(paste0("draw ", draw, " of `object` has a covariance `", symbol,
                               "` that is not positive definite: its draws were edited or ",
                               "damaged."), "ruvg_error_argument", parent = e))
  })
}

# The factors of one covariance ("omx" or "omwx") at every chosen draw, taken
# before any random number is drawn.
draw_factors <- function(parts, field) {
  symbol <- c(omx = "Omegax", omwx = "Omegawx")[[field]]
  lapply(seq_len(nrow(parts[[field]])), function(s) {
    cov_factor(parts[[field]][s, ], parts$ids[s], symbol)
  })
}

# Refuses predictions or log-likelihoods (draws x rows, ...) that are not
# finite: at a draw whose covariance is not positive definite, or for new
# rows too far from the model's scale for double precision.
check_finite_values <- function(values, what, newdata, parts = NULL) {
  if (all(is.finite(values))) {
    return(values)
  }
  bad <- which(!is.finite(values), arr.ind = TRUE)
  draws <- sort(unique(bad[, 1]))
  rows <- sort(unique(bad[, 2]))
  if (!is.null(parts)) {
    for (s in utils::head(draws, 5)) {
      cov_factor(parts$omx[s, ], parts$ids[s], "Omegax")
      if (parts$two) cov_factor(parts$omwx[s, ], parts$ids[s], "Omegawx")
    }
  }
  where <- if (newdata) "`newdata`" else "the evaluation rows"
  stop_numeric(what, " is not finite for ", plural(length(rows), "row"), " of ", where, " (",
               show_some(rows), ") at ", plural(length(draws), "draw"), " (",
               show_some(if (is.null(parts)) draws else parts$ids[draws]), "): ",
               if (newdata) {
                 paste0("the new rows are too far from the scale of the model's data for ",
                        "double precision; bring them to that scale.")
               } else {
                 "the model's draws lie too far from its data for double precision; were they edited?"
               })
}

# Draw s's gamma, p2 x p1.
gamma_at <- function(parts, s) {
  matrix(parts$gamma[s, ], parts$p2, parts$p1)
}

# The nu of every chosen draw.
draw_nu <- function(parts, S) {
  if (length(parts$nu) == 1) rep(parts$nu, S) else parts$nu
}

# draws x rows x variables: the evaluation rows replicated, the second block
# given the observed first block (`conditional`) or given the replicated one,
# sharing its latent scales. The covariances are factored before anything is
# drawn.
replicate_rows <- function(parts, conditional) {
  lx <- draw_factors(parts, "omx")
  lw <- if (parts$two) draw_factors(parts, "omwx")
  first <- replicate_first(parts, lx)
  if (!parts$two) {
    return(first$values)
  }
  second <- if (conditional) {
    predict_second(parts, parts$data$x, lx, lw)
  } else {
    replicate_second(parts, first, lw)
  }
  out <- array(NA_real_, c(dim(first$values)[1:2], parts$p1 + parts$p2),
               dimnames = list(NULL, NULL, c(parts$first, parts$second)))
  out[, , seq_len(parts$p1)] <- first$values
  out[, , parts$p1 + seq_len(parts$p2)] <- second
  out
}

# The first block of the evaluation rows replicated: its values (draws x rows
# x p1), the replicated x of each draw (p1 x rows) and the latent scales'
# square roots (rows x draws, Student-t errors).
replicate_first <- function(parts, lx) {
  S <- nrow(parts$lambda)
  n <- nrow(parts$data$x)
  p1 <- parts$p1
  scale <- if (parts$student) {
    nu <- rep(draw_nu(parts, S), each = n)
    matrix(1 / sqrt(stats::rgamma(S * n, shape = nu / 2, rate = nu / 2)), n, S)
  }
  z1 <- array(stats::rnorm(p1 * n * S), c(p1, n, S))
  values <- array(NA_real_, c(S, n, p1), dimnames = list(NULL, NULL, parts$first))
  xs <- vector("list", S)
  for (s in seq_len(S)) {
    ex <- lx[[s]] %*% matrix(z1[, , s], p1, n)
    if (parts$student) ex <- sweep(ex, 2, scale[, s], `*`)
    xs[[s]] <- ex + parts$lambda[s, ]
    values[s, , ] <- t(xs[[s]])
  }
  list(values = values, xs = xs, scale = scale)
}

# draws x rows x p2: the second block given the replicated first block, with
# its latent scales.
replicate_second <- function(parts, first, lw) {
  S <- nrow(parts$lambda)
  n <- nrow(parts$data$x)
  p2 <- parts$p2
  z2 <- array(stats::rnorm(p2 * n * S), c(p2, n, S))
  out <- array(NA_real_, c(S, n, p2))
  for (s in seq_len(S)) {
    ew <- lw[[s]] %*% matrix(z2[, , s], p2, n)
    if (parts$student) ew <- sweep(ew, 2, first$scale[, s], `*`)
    out[s, , ] <- t(gamma_at(parts, s) %*% first$xs[[s]] + ew)
  }
  out
}

# draws x rows x p2: the second block given the rows of x; `lx` and `lw`, the
# covariances' factors, when the caller has them.
predict_second <- function(parts, x, lx = NULL, lw = NULL) {
  S <- nrow(parts$lambda)
  m <- nrow(x)
  p2 <- parts$p2
  xt <- t(x)
  if (is.null(lw)) lw <- draw_factors(parts, "omwx")
  scale <- if (parts$student) {
    if (is.null(lx)) lx <- draw_factors(parts, "omx")
    # tau | x ~ Gamma((nu + p1)/2, (nu + q)/2), q the form of x in Omegax^-1
    q <- vapply(seq_len(S), function(s) {
      colSums(forwardsolve(lx[[s]], xt - parts$lambda[s, ])^2)
    }, numeric(m))
    nu <- draw_nu(parts, S)
    shape <- rep((nu + parts$p1) / 2, each = m)
    rate <- (rep(nu, each = m) + q) / 2
    matrix(1 / sqrt(stats::rgamma(S * m, shape = shape, rate = rate)), m, S)
  }
  z <- array(stats::rnorm(p2 * m * S), c(p2, m, S))
  out <- array(NA_real_, c(S, m, p2), dimnames = list(NULL, NULL, parts$second))
  for (s in seq_len(S)) {
    ew <- lw[[s]] %*% matrix(z[, , s], p2, m)
    if (parts$student) ew <- sweep(ew, 2, scale[, s], `*`)
    out[s, , ] <- t(gamma_at(parts, s) %*% xt + ew)
  }
  out
}

# draws x rows x p2: gamma x at every draw.
second_means <- function(parts, x) {
  S <- nrow(parts$gamma)
  out <- array(NA_real_, c(S, nrow(x), parts$p2), dimnames = list(NULL, NULL, parts$second))
  for (j in seq_len(parts$p2)) {
    # row j of gamma at every draw: the coefficients of variable j
    coefs <- parts$gamma[, j + parts$p2 * (seq_len(parts$p1) - 1), drop = FALSE]
    out[, , j] <- coefs %*% t(x)
  }
  out
}

# draws x p2: gamma lambda at every draw, the second block's mean when the
# first block is not observed.
second_lambda_means <- function(parts) {
  vapply(seq_len(parts$p2), function(j) {
    rowSums(parts$gamma[, j + parts$p2 * (seq_len(parts$p1) - 1), drop = FALSE] *
              parts$lambda)
  }, numeric(nrow(parts$gamma)))
}

# Checks ---------------------------------------------------------------------

check_conditional <- function(conditional, newdata) {
  conditional <- check_flag(conditional, "conditional")
  if (!conditional && !is.null(newdata)) {
    stop_arg("`conditional = FALSE` replicates the first block of the evaluation rows; with ",
             "`newdata` the second block is drawn given the new rows' first block, so leave ",
             "`conditional` at TRUE.")
  }
  conditional
}

choose_draws <- function(S, ndraws, draw_ids) {
  if (!is.null(ndraws) && !is.null(draw_ids)) {
    stop_arg("give `ndraws` or `draw_ids`, not both.")
  }
  if (!is.null(draw_ids)) {
    if (!is.numeric(draw_ids) || length(draw_ids) == 0 || anyNA(draw_ids) ||
        any(draw_ids != round(draw_ids)) || any(draw_ids < 1 | draw_ids > S)) {
      stop_arg("`draw_ids` must be whole numbers from 1 to the number of draws (", S, ").")
    }
    return(as.integer(draw_ids))
  }
  if (is.null(ndraws)) {
    return(seq_len(S))
  }
  ndraws <- check_count(ndraws, "ndraws", min = 1)
  if (ndraws > S) {
    stop_arg("`ndraws` must be at most the number of draws (", S, "), not ", ndraws, ".")
  }
  as.integer(round(seq(1, S, length.out = ndraws)))
}

check_interval_probs <- function(probs) {
  if (!is.numeric(probs) || length(probs) != 2 || anyNA(probs) || any(probs < 0) ||
      any(probs > 1) || probs[1] >= probs[2]) {
    stop_arg("`probs` must be two increasing probabilities, such as c(0.025, 0.975).")
  }
  probs
}

# The named columns of new rows as a numeric matrix, in the order asked for.
newdata_block <- function(newdata, columns) {
  if (!is.data.frame(newdata) && !(is.matrix(newdata) && is.numeric(newdata))) {
    stop_arg("`newdata` must be a data frame or a numeric matrix with named columns, not ",
             describe(newdata), ".")
  }
  missing <- setdiff(columns, colnames(newdata))
  if (length(missing) > 0) {
    stop_arg("`newdata` has no column ", paste0("`", missing, "`", collapse = ", "),
             "; the model needs ", paste0("`", columns, "`", collapse = ", "), ".")
  }
  if (nrow(newdata) == 0) {
    stop_arg("`newdata` has no rows.")
  }
  for (column in columns) {
    values <- if (is.data.frame(newdata)) newdata[[column]] else newdata[, column]
    bad <- which(is.na(values) | (is.numeric(values) & !is.finite(values)))
    if (length(bad) > 0) {
      stop_arg("column `", column, "` of `newdata` has missing or non-finite values in ",
               plural(length(bad), "row"), " (", show_some(bad), ").")
    }
    if (!is.numeric(values)) {
      stop_arg("column `", column, "` of `newdata` must be numeric, not ", describe(values), ".")
    }
    check_magnitude(values, paste0("column `", column, "` of `newdata`"))
  }
  matrix(as.double(as.matrix(newdata[, columns, drop = FALSE])), nrow(newdata),
         length(columns))
}

# The first block's new rows, for drawing or averaging the second block.
conditioning_block <- function(parts, newdata) {
  if (!parts$two) {
    stop_arg("a first-block model has no second block to predict from `newdata`; use ",
             "`newdata = NULL` for replicated rows.")
  }
  newdata_block(newdata, parts$first)
}

# Summaries ------------------------------------------------------------------

# predict(): the draws themselves, or their summary per row and variable.
summarise_draws_per_row <- function(draws, summary, probs) {
  if (!summary) {
    return(draws)
  }
  if (dim(draws)[1] < 2) {
    warn_numeric("one draw: the standard deviations `Est.Error` are NA. Use more draws.")
  }
  per_variable(draws, function(d) summarise_predictions(d, probs))
}

# Applies f to the draws x rows matrix of each variable; several variables
# give an array rows x columns x variables, one a matrix.
per_variable <- function(draws, f) {
  if (length(dim(draws)) == 2) {
    return(f(draws))
  }
  variables <- dimnames(draws)[[3]]
  parts <- lapply(seq_along(variables), function(j) f(matrix(draws[, , j], dim(draws)[1])))
  if (length(variables) == 1) {
    return(parts[[1]])
  }
  out <- array(unlist(parts), c(dim(parts[[1]]), length(variables)),
               dimnames = list(NULL, colnames(parts[[1]]), variables))
  out
}

summarise_predictions <- function(draws, probs) {
  qs <- t(apply(draws, 2, stats::quantile, probs = probs, names = FALSE))
  out <- cbind(colMeans(draws), column_sd(draws), qs)
  colnames(out) <- c("Estimate", "Est.Error", paste0("Q", 100 * probs))
  out
}

# Regressions ----------------------------------------------------------------

lm_parts <- function(object) {
  keep <- colnames(object$draws) != "sigma2"
  list(beta = unname(object$draws[, keep, drop = FALSE]),
       sigma2 = unname(object$draws[, "sigma2"]))
}

# The model matrix (and with `response`, the response) of a regression's rows
# or of new rows.
lm_design <- function(object, newdata, response) {
  if (is.null(newdata)) {
    if (is.null(object$X)) {
      stop_arg("the fit holds no model matrix; refit it with this version of ruvg.")
    }
    return(list(X = object$X, y = object$y))
  }
  if (!is.data.frame(newdata)) {
    stop_arg("`newdata` must be a data frame, not ", describe(newdata), ".")
  }
  if (nrow(newdata) == 0) {
    stop_arg("`newdata` has no rows.")
  }
  terms <- object$terms
  if (!response) terms <- stats::delete.response(terms)
  vars <- all.vars(terms)
  missing <- setdiff(vars, names(newdata))
  if (length(missing) > 0) {
    stop_arg("`newdata` has no column ", paste0("`", missing, "`", collapse = ", "),
             "; the model needs ", paste0("`", vars, "`", collapse = ", "), ".")
  }
  for (v in vars) {
    values <- newdata[[v]]
    bad <- which(if (is.numeric(values)) !is.finite(values) else is.na(values))
    if (length(bad) > 0) {
      stop_arg("column `", v, "` of `newdata` has missing or non-finite values in ",
               plural(length(bad), "row"), " (", show_some(bad), ").")
    }
  }
  X <- tryCatch({
    frame <- stats::model.frame(terms, newdata, na.action = stats::na.pass,
                                xlev = object$xlevels)
    classes <- attr(terms, "dataClasses")
    if (!is.null(classes)) stats::.checkMFClasses(classes, frame)
    stats::model.matrix(terms, frame)
  }, error = function(e) {
    stop(ruvg_condition(paste0("the model frame of the new rows could not be built from ",
                               "`newdata`: ", conditionMessage(e)), "ruvg_error_argument",
                        parent = e))
  })
  fitted <- colnames(object$draws)[colnames(object$draws) != "sigma2"]
  if (!identical(colnames(X), fitted)) {
    stop_arg("the model matrix of `newdata` has the columns ", name_list(colnames(X)),
             ", the fit's coefficients are ", name_list(fitted), ": the fit's factor levels ",
             "(`xlevels`) do not match its coefficients.")
  }
  for (j in seq_len(ncol(X))) {
    check_magnitude(X[, j], matrix_column_label(X, j, "the model matrix of `newdata`"))
  }
  y <- if (response) as.double(stats::model.response(frame))
  if (response) check_magnitude(y, "the response of `newdata`")
  list(X = X, y = y)
}
