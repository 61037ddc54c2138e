#' Prior of the first-block mean from a training sample
#'
#' Builds the prior \eqn{\lambda \mid \Omega_x \sim N(lamx0,
#' \kappa\,\Omega_x)}{lambda | Omegax ~ N(lamx0, kappa Omegax)}
#' from the first rows of the data, exactly as the marginal-likelihood
#' estimators split them: the first d rows, d the integer nearest to
#' `nrow(x) * tfrac` (halves away from zero), form the training sample, and
#' the remaining rows are the evaluation rows on which models are fitted and
#' scored. `lamx0` is the vector of column means of the training rows of `x`
#' and \eqn{\kappa} comes from [makelamprior()] with `kscale = (1 - tfrac) /
#' tfrac`, `pdim` = p1 and `dfoff` = p1 + p2 (p2 = 0 for the first block
#' alone), the settings under which the Gaussian and Student-t marginal
#' likelihoods use the same prior (see [compare_models()]).
#'
#' `lambda_prior()` states the prior directly; a model fitted with it uses
#' every row.
#'
#' @param x The first-block data: a numeric matrix, data frame or time series
#'   with one row per observation, rows in order.
#' @param w The second-block data with the same rows, or `NULL` for a model of
#'   the first block alone.
#' @param tfrac The fraction of rows that forms the training sample, in
#'   (0, 1). Both the training and the evaluation rows must outnumber the
#'   columns of `cbind(x, w)`.
#' @param lamx0 The prior mean of \eqn{\lambda}, a numeric vector with one
#'   element per first-block column.
#' @param kappa The prior scale, a positive number: \eqn{\lambda} given
#'   \eqn{\Omega_x} has covariance \eqn{\kappa\,\Omega_x}{kappa Omegax}.
#' @returns An object of class `"ruvg_prior"`, a list with
#'   \describe{
#'     \item{`lamx0`}{the prior mean, named by the first-block columns;}
#'     \item{`kappa`}{the prior scale;}
#'     \item{`type`}{`"training"` or `"stated"`;}
#'     \item{`tfrac`, `ntrain`}{the training fraction and the number d of
#'       training rows (`NA` and 0 for a stated prior);}
#'     \item{`rows`}{the indices of the evaluation rows (`NULL` for a stated
#'       prior: all rows);}
#'     \item{`nobs`}{the number of rows of the data;}
#'     \item{`dfoff`, `pdim`, `kscale`}{the settings passed to
#'       [makelamprior()];}
#'     \item{`first`, `second`}{the column names of the two blocks.}
#'   }
#' @seealso [fit_twoblock()], which builds this prior by default.
#' @export
#' @examples
#' returns <- 100 * diff(log(EuStockMarkets))
#' prior <- training_prior(returns[, 1:3], returns[, 4, drop = FALSE])
#' prior
#' range(prior$rows)
#'
#' lambda_prior(c(0, 0, 0), kappa = 1)
training_prior <- function(x, w = NULL, tfrac = 0.1) {
  x <- named_vector(x, substitute(x), "x")
  if (!is.null(w)) w <- named_vector(w, substitute(w), "w")
  blocks <- as_blocks(x, w)
  tfrac <- check_number(tfrac, "tfrac", lower = 0, upper = 1)
  make_training_prior(blocks$x, blocks$w, tfrac)
}

#' @rdname training_prior
#' @export
lambda_prior <- function(lamx0, kappa) {
  if (!is.numeric(lamx0) || length(lamx0) == 0 || any(!is.finite(lamx0))) {
    stop_arg("`lamx0` must be a numeric vector of finite values.")
  }
  kappa <- check_number(kappa, "kappa", lower = 0)
  if (!is.finite(kappa)) {
    stop_arg("`kappa` must be finite.")
  }
  check_prior_scale(lamx0, "lamx0")
  check_prior_scale(kappa, "kappa", positive = TRUE)
  structure(list(lamx0 = c(lamx0), kappa = kappa, type = "stated", tfrac = NA_real_,
                 ntrain = 0L, rows = NULL, nobs = NA_integer_, dfoff = NA_integer_,
                 pdim = NA_integer_, kscale = NA_real_, first = names(lamx0),
                 second = NULL),
            class = "ruvg_prior")
}

# The two blocks as named numeric matrices with the same rows.
as_blocks <- function(x, w) {
  x <- check_scale(as_data_matrix(x, "x", "x"), "`x`")
  if (!is.null(w)) {
    w <- check_scale(as_data_matrix(w, "w", "w"), "`w`")
    if (nrow(w) != nrow(x)) {
      stop_arg("`x` and `w` must have the same number of rows, not ", nrow(x),
               " and ", nrow(w), ".")
    }
    dup <- intersect(colnames(x), colnames(w))
    if (length(dup) > 0) {
      stop_arg("`x` and `w` share column names (", paste(dup, collapse = ", "),
               "); every variable needs its own name.")
    }
  }
  dup <- unique(c(colnames(x), colnames(w))[duplicated(c(colnames(x), colnames(w)))])
  if (length(dup) > 0) {
    stop_arg("column names must be unique; repeated: ", paste(dup, collapse = ", "), ".")
  }
  list(x = x, w = w)
}

make_training_prior <- function(x, w, tfrac) {
  n <- nrow(x)
  p1 <- ncol(x)
  p2 <- if (is.null(w)) 0L else ncol(w)
  d <- round_half_away(n * tfrac)
  p <- p1 + p2
  if (d <= p) {
    stop_arg("`tfrac` = ", tfrac, " leaves ", d, " training rows of ", n,
             "; the prior needs more than ", p, " (the number of columns). ",
             "Raise `tfrac` or supply more rows.")
  }
  if (n - d <= p) {
    stop_arg("`tfrac` = ", tfrac, " leaves ", n - d, " evaluation rows of ", n,
             "; the model needs more than ", p, " (the number of columns). ",
             "Lower `tfrac` or supply more rows.")
  }
  x0 <- x[seq_len(d), , drop = FALSE]
  check_full_rank(x0, "the training rows of `x`")
  check_full_rank(cbind(x, w)[-seq_len(d), , drop = FALSE], "the evaluation rows")
  dfoff <- p1 + p2
  pdim <- p1
  kscale <- (1 - tfrac) / tfrac
  built <- with_core(makelamprior(x0, dfoff, pdim, d, kscale),
                     "the prior scale from the training rows",
                     list("the training rows of `x`" = x0))
  check_training_kappa(built$kappa, x0, dfoff, pdim, d, kscale)
  structure(list(lamx0 = stats::setNames(drop(built$lamx0_), colnames(x)),
                 kappa = built$kappa, type = "training", tfrac = tfrac, ntrain = d,
                 rows = seq.int(d + 1, n), nobs = n, dfoff = dfoff, pdim = pdim,
                 kscale = kscale, first = colnames(x), second = colnames(w)),
            class = "ruvg_prior")
}

# kappa comes from a numerical curvature whose steps have an absolute part
# (1e-4), so it depends on the units of the data when the training means are
# known to better than that; on columns standardised to unit spread it does
# not. A kappa that differs from the standardised one by more than 1%, or is
# not a positive number, is refused with the reason.
check_training_kappa <- function(kappa, x0, dfoff, pdim, d, kscale) {
  spread <- apply(x0, 2, stats::sd)
  unit <- makelamprior(sweep(x0, 2, spread, "/"), dfoff, pdim, d, kscale)$kappa
  units <- paste0("the training rows of ",
                  paste0("`", colnames(x0), "`", collapse = ", "),
                  " vary by about ", paste(vapply(spread, format_order, ""), collapse = ", "))
  if (!is.finite(kappa) || kappa <= 0 || !is.finite(unit) ||
      abs(kappa - unit) > 0.01 * unit) {
    cause <- if (min(spread) < 1e-3) {
      ", too little for the steps of the numerical curvature that sets kappa"
    } else {
      ", and the numerical curvature that sets kappa failed on them"
    }
    stop_arg("the training rows give no usable prior scale (kappa = ", format(kappa),
             "; ", format(signif(unit, 4)), " on standardised columns): ", units, cause,
             ". Rescale `x` (for example, to standard deviations between 0.01 and 100) or ",
             "state the prior with lambda_prior().")
  }
}

# Constant or collinear columns make the compiled factorisations fail; say
# which rows are at fault instead.
check_full_rank <- function(m, what) {
  const <- colnames(m)[apply(m, 2, function(v) all(v == v[1]))]
  if (length(const) > 0) {
    stop_arg("column ", paste(const, collapse = ", "), " is constant in ", what, ".")
  }
  centred <- sweep(m, 2, colMeans(m))
  if (qr(centred)$rank < ncol(m)) {
    stop_arg("the columns are collinear in ", what, ".")
  }
}

# A prior for a fit of `x` (and `w`): built from the training rows, or a
# stated or training prior checked against the data.
resolve_prior <- function(prior, x, w, tfrac) {
  if (is.null(prior)) {
    return(make_training_prior(x, w, check_number(tfrac, "tfrac", lower = 0, upper = 1)))
  }
  if (!inherits(prior, "ruvg_prior")) {
    stop_arg("`prior` must come from training_prior() or lambda_prior(), not ",
             describe(prior), ".")
  }
  check_prior_object(prior)
  if (length(prior$lamx0) != ncol(x)) {
    stop_arg("`prior` has ", length(prior$lamx0), " means but `x` has ", ncol(x),
             " columns.")
  }
  if (identical(prior$type, "training")) {
    same <- prior$nobs == nrow(x) && identical(prior$first, colnames(x)) &&
      identical(prior$second, colnames(w)) &&
      isTRUE(all.equal(unname(prior$lamx0),
                       unname(colMeans(x[seq_len(prior$ntrain), , drop = FALSE]))))
    if (!same) {
      stop_arg("`prior` was built from other data; call training_prior() with the ",
               "same `x` and `w`.")
    }
  } else {
    p <- ncol(x) + if (is.null(w)) 0L else ncol(w)
    if (nrow(x) <= p) {
      stop_arg("the model needs more rows than its ", p, " columns, not ", nrow(x), ".")
    }
    check_full_rank(cbind(x, w), "`cbind(x, w)`")
  }
  prior
}

#' @export
print.ruvg_prior <- function(x, digits = 4, ...) {
  check_dots(..., .fun = "print()")
  check_prior_object(x, "x")
  check_digits(digits)
  if (identical(x$type, "training")) {
    cat(sprintf("Training-sample prior: first %d of %d rows (tfrac = %g)\n",
                x$ntrain, x$nobs, x$tfrac))
    cat(sprintf("Evaluation rows: %d to %d (%d rows)\n", min(x$rows), max(x$rows),
                length(x$rows)))
  } else {
    cat("Stated prior (every row is evaluated)\n")
  }
  cat("lambda | Omegax ~ N(lamx0, kappa * Omegax)\n")
  cat("lamx0:\n")
  print(x$lamx0, digits = digits)
  cat(sprintf("kappa: %s\n", format(x$kappa, digits = digits)))
  invisible(x)
}
