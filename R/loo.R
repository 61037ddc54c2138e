#' Leave-one-out cross-validation of a fitted model
#'
#' Pareto-smoothed importance-sampling leave-one-out cross-validation
#' (PSIS-LOO, Vehtari, Gelman and Gabry, 2017) through the loo package, from
#' the pointwise log-likelihood of the evaluation rows ([log_lik()]). The
#' relative efficiencies `r_eff` come from the chains by
#' `loo::relative_eff()`; the Gaussian two-block and first-block models draw
#' independently from their posterior, so theirs are 1. The results work with
#' everything of the loo package: `print()`, `loo::pareto_k_table()`,
#' `loo::loo_compare()` of several models scored on the same rows (each
#' result carries its model's label as the attribute `"model_name"`), and
#' [compare_models()] shows `elpd_loo` beside the log marginal likelihood
#' with `loo = TRUE`.
#'
#' The log marginal likelihood and `elpd_loo` answer different questions: the
#' first how well the prior predicted the evaluation rows, the second how well
#' the posterior from all rows but one predicts the one left out. The
#' training-sample prior of the evaluation rows is the same in both.
#'
#' @param x A model fitted by [fit_twoblock()] or [bayes_lm()], or the result
#'   of [nu_posterior()] (the model with \eqn{\nu}{nu} unknown, from the draws
#'   of `posterior::as_draws_df()`).
#' @param ... Passed on to `loo::loo()` for a matrix (`save_psis`, `cores`
#'   or `is_method`); other arguments are refused.
#' @param r_eff The relative efficiencies of the rows, one per evaluation row;
#'   `NULL` to compute them as described.
#' @returns An object of class `"psis_loo"` (see `loo::loo()`).
#' @references Vehtari, A., Gelman, A. and Gabry, J. (2017). Practical
#'   Bayesian model evaluation using leave-one-out cross-validation and WAIC.
#'   *Statistics and Computing* 27(5), 1413--1432.
#' @seealso [log_lik()], [compare_models()]
#' @name loo.ruvg_fit
#' @export
#' @examples
#' returns <- 100 * diff(log(EuStockMarkets))
#' x <- returns[, c("DAX", "SMI", "CAC")]
#' w <- returns[, "FTSE", drop = FALSE]
#' set.seed(1)
#' gauss <- fit_twoblock(x, w, nsim = 400)
#' stud <- fit_twoblock(x, w, errors = "student-t", nu = 5, nsim = 200,
#'                      nburn = 50, chains = 2)
#' loo_gauss <- loo(gauss)
#' loo_gauss
#' loo_compare(loo_gauss, loo(stud))
loo.ruvg_fit <- function(x, ..., r_eff = NULL) {
  taken <- setdiff(names(formals(utils::getS3method("loo", "matrix", envir = asNamespace("loo")))),
                   c("x", "...", "r_eff"))
  check_passed_dots(dots_names(...), taken, "loo()",
                    paste0("; loo::loo() takes ", paste0("`", taken, "`", collapse = ", "), "."))
  check_model_object(x, "x")
  ll <- log_lik(x)
  if (is.null(r_eff)) {
    r_eff <- fit_r_eff(x, ll)
  } else if (!is.numeric(r_eff) || length(r_eff) != ncol(ll) || any(!is.finite(r_eff)) ||
             any(r_eff <= 0)) {
    stop_arg("`r_eff` must be NULL or positive finite relative efficiencies, one per ",
             "evaluation row (", ncol(ll), "), not ", describe_value(r_eff), ".")
  }
  out <- psis_loo(unname(matrix(ll, nrow(ll))), r_eff, ...)
  attr(out, "model_name") <- model_label(x)
  out
}

# loo::loo() of a draws x rows log-likelihood. loo's Monte Carlo error of
# elpd_loo takes exp() of the log-likelihood, which underflows below about
# -745 and overflows above 709; for such rows loo runs on each row less its
# largest value, which leaves the weights, Pareto k, p_loo and that error as
# they are, and the shift is added back to elpd_loo and looic.
psis_loo <- function(ll, r_eff, ...) {
  top <- apply(ll, 2, max)
  if (all(abs(top) < 700)) {
    return(loo::loo(ll, ..., r_eff = r_eff))
  }
  out <- loo::loo(sweep(ll, 2, top), ..., r_eff = r_eff)
  pointwise <- out$pointwise
  pointwise[, "elpd_loo"] <- pointwise[, "elpd_loo"] + top
  pointwise[, "looic"] <- -2 * pointwise[, "elpd_loo"]
  out$pointwise <- pointwise
  terms <- c("elpd_loo", "p_loo", "looic")
  out$estimates[terms, "Estimate"] <- colSums(pointwise[, terms, drop = FALSE])
  out$estimates[terms, "SE"] <- sqrt(nrow(pointwise) * apply(pointwise[, terms, drop = FALSE], 2, stats::var))
  for (term in terms) {
    out[[term]] <- out$estimates[term, "Estimate"]
    out[[paste0("se_", term)]] <- out$estimates[term, "SE"]
  }
  out
}

#' @rdname loo.ruvg_fit
#' @export
loo.ruvg_nu <- loo.ruvg_fit

#' @rdname loo.ruvg_fit
#' @export
loo.ruvg_lm <- loo.ruvg_fit

# Relative efficiencies of the rows: 1 for the Gaussian models' independent
# draws, otherwise from the chains. Each column is scaled by its largest
# likelihood first, which leaves its relative efficiency as it is and keeps
# exp() from underflowing.
fit_r_eff <- function(fit, ll) {
  if (identical(fit$estimator, "exact")) {
    return(rep(1, ncol(ll)))
  }
  top <- apply(ll, 2, max)
  loo::relative_eff(exp(sweep(unname(matrix(ll, nrow(ll))), 2, top)),
                    chain_id = attr(ll, "chain_id"))
}

# The comparison table with elpd_loo, its standard error and the number of
# rows with Pareto k above 0.7; the loo results in the attribute "loo". The
# table reports the high Pareto k values, so loo's warnings about them are
# muffled.
add_loo_columns <- function(table) {
  fits <- attr(table, "fits")
  loos <- withCallingHandlers(
    lapply(fits, loo.ruvg_fit),
    warning = function(w) {
      if (grepl("Pareto k", conditionMessage(w))) invokeRestart("muffleWarning")
    }
  )
  names(loos) <- table$model
  table$elpd_loo <- vapply(loos, function(l) l$estimates["elpd_loo", "Estimate"], numeric(1))
  table$se_elpd_loo <- vapply(loos, function(l) l$estimates["elpd_loo", "SE"], numeric(1))
  table$n_bad_k <- vapply(loos, function(l) sum(loo::pareto_k_values(l) > 0.7), integer(1))
  attr(table, "loo") <- loos
  table
}
