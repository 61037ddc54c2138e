#' A truncated gamma prior for the degrees of freedom
#'
#' The prior of \eqn{\nu}{nu} for the Student-t model with \eqn{\nu}{nu}
#' unknown: the gamma distribution with shape `shape` and rate `rate`,
#' truncated to `[lower, upper]` and normalised to integrate to one. The
#' default is the gamma(2, 0.1) prior of Juárez and Steel (2010), with mean 20,
#' bounded below at 1 as in the Stan-based packages. [fit_twoblock()] with
#' `nu = "unknown"` samples \eqn{\nu}{nu} under it, and [nu_posterior()] gives
#' its grid points the masses of their cells under it.
#'
#' With `lower = 0` the density is that of the gamma distribution near zero;
#' \eqn{\log\nu}{log nu} is then unbounded below, which the sampler and the
#' quadrature allow for.
#'
#' @param shape,rate The gamma distribution: positive finite numbers (density
#'   proportional to \eqn{\nu^{shape - 1} e^{-rate\,\nu}}{nu^(shape - 1)
#'   exp(-rate nu)}).
#' @param lower,upper The bounds: `0 <= lower < upper`, `lower` finite,
#'   `upper` possibly `Inf`.
#' @returns An object of class `"ruvg_nu_prior"`, a list with `shape`,
#'   `rate`, `lower`, `upper` and `log_mass`, the log of the gamma
#'   distribution's probability of `[lower, upper]` (the log normalising
#'   constant of the truncation).
#' @references Juárez, M. A. and Steel, M. F. J. (2010). Model-based
#'   clustering of non-Gaussian panel data based on skew-t distributions.
#'   *Journal of Business & Economic Statistics* 28(1), 52--66.
#' @seealso [fit_twoblock()], [nu_posterior()], [nu_gamma_prior()] for the
#'   masses of the untruncated gamma distribution over a grid's cells.
#' @export
#' @examples
#' nu_prior_gamma()
#' # a prior that keeps nu between 3 and 30
#' nu_prior_gamma(lower = 3, upper = 30)
nu_prior_gamma <- function(shape = 2, rate = 0.1, lower = 1, upper = Inf) {
  shape <- check_prior_scale(check_finite_positive(shape, "shape"), "shape", positive = TRUE)
  rate <- check_prior_scale(check_finite_positive(rate, "rate"), "rate", positive = TRUE)
  lower <- check_number(lower, "lower", lower = 0, open = FALSE)
  if (!is.finite(lower)) {
    stop_arg("`lower` must be finite.")
  }
  upper <- check_number(upper, "upper")
  if (upper <= lower) {
    stop_arg("`upper` must be greater than `lower` (", lower, "), not ", upper, ".")
  }
  log_mass <- gamma_log_mass(lower, upper, shape, rate)
  if (!is.finite(log_mass)) {
    stop_arg("the gamma(", shape, ", ", rate, ") distribution puts no mass on [", lower,
             ", ", upper, "] in double precision; choose bounds where it has some.")
  }
  structure(list(shape = shape, rate = rate, lower = lower, upper = upper,
                 log_mass = log_mass),
            class = "ruvg_nu_prior")
}

#' @export
print.ruvg_nu_prior <- function(x, ...) {
  check_dots(..., .fun = "print()")
  x <- check_nu_prior(x, "x")
  cat("Prior of nu: ", nu_prior_label(x), "\n", sep = "")
  cat(sprintf("  mean %s, median %s, 90%% interval %s to %s\n",
              format(nu_prior_mean(x), digits = 4),
              format(nu_prior_quantile(x, 0.5), digits = 4),
              format(nu_prior_quantile(x, 0.05), digits = 4),
              format(nu_prior_quantile(x, 0.95), digits = 4)))
  invisible(x)
}

check_finite_positive <- function(x, arg) {
  x <- check_number(x, arg, lower = 0)
  if (!is.finite(x)) {
    stop_arg("`", arg, "` must be finite.")
  }
  x
}

# log P(lower < nu < upper) under gamma(shape, rate), from the tail in which
# the difference of the distribution functions keeps its digits.
gamma_log_mass <- function(lower, upper, shape, rate) {
  median <- stats::qgamma(0.5, shape, rate)
  if (lower >= median) {
    hi <- stats::pgamma(lower, shape, rate, lower.tail = FALSE, log.p = TRUE)
    lo <- stats::pgamma(upper, shape, rate, lower.tail = FALSE, log.p = TRUE)
  } else {
    hi <- stats::pgamma(upper, shape, rate, log.p = TRUE)
    lo <- stats::pgamma(lower, shape, rate, log.p = TRUE)
  }
  log_diff_exp(hi, lo)
}

# log(exp(a) - exp(b)) for a >= b
log_diff_exp <- function(a, b) {
  a + log(-expm1(b - a))
}

nu_prior_label <- function(prior) {
  bounds <- if (prior$lower == 0 && is.infinite(prior$upper)) {
    ""
  } else {
    sprintf(" truncated to [%s, %s%s", format(prior$lower), format(prior$upper),
            if (is.infinite(prior$upper)) ")" else "]")
  }
  sprintf("gamma(%s, %s)%s", format(prior$shape), format(prior$rate), bounds)
}

# c(shape, rate, lower, upper), as the compiled samplers take the prior
nu_prior_vector <- function(prior) {
  c(prior$shape, prior$rate, prior$lower, prior$upper)
}

# log density of the truncated prior at nu (-Inf outside the bounds)
nu_prior_logpdf <- function(prior, nu) {
  inside <- nu >= prior$lower & nu <= prior$upper
  ifelse(inside, stats::dgamma(nu, prior$shape, prior$rate, log = TRUE) - prior$log_mass, -Inf)
}

# P(lower < nu < v) under the truncated prior
nu_prior_cdf <- function(prior, v) {
  v <- pmin(pmax(v, prior$lower), prior$upper)
  out <- numeric(length(v))
  above <- v > prior$lower
  out[above] <- exp(gamma_log_mass(prior$lower, v[above], prior$shape, prior$rate) -
                      prior$log_mass)
  pmin(out, 1)
}

nu_prior_quantile <- function(prior, p) {
  a <- stats::pgamma(prior$lower, prior$shape, prior$rate)
  b <- stats::pgamma(prior$upper, prior$shape, prior$rate)
  q <- stats::qgamma(a + p * (b - a), prior$shape, prior$rate)
  if (!is.finite(q) || q < prior$lower || q > prior$upper) {
    # far in a tail the distribution function has no digits left: bisection on
    # the truncated distribution function
    q <- stats::uniroot(function(v) nu_prior_cdf(prior, v) - p,
                        c(prior$lower, min(prior$upper, prior$lower + 1e6)),
                        tol = 1e-10)$root
  }
  min(max(q, prior$lower), prior$upper)
}

# E(nu) under the truncated prior: the mass of the bounds under gamma(shape + 1,
# rate), times shape/rate
nu_prior_mean <- function(prior) {
  prior$shape / prior$rate *
    exp(gamma_log_mass(prior$lower, prior$upper, prior$shape + 1, prior$rate) -
          prior$log_mass)
}

check_nu_prior <- function(nu_prior, arg = "nu_prior") {
  if (!inherits(nu_prior, "ruvg_nu_prior")) {
    stop_arg("`", arg, "` must be a prior from nu_prior_gamma(), not ", describe(nu_prior),
             ".")
  }
  check_fields(nu_prior, arg, list(
    shape = field_number(0, open = TRUE),
    rate = field_number(0, open = TRUE),
    lower = field_number(0),
    upper = function(v) {
      if (!is_number(v) || v <= nu_prior$lower) {
        paste0("must be a single number greater than `lower` (", format(nu_prior$lower),
               "), not ", describe_value(v))
      }
    }
  ))
  # rebuilt, so that an edited field cannot leave the normalising constant stale
  tryCatch(nu_prior_gamma(nu_prior$shape, nu_prior$rate, nu_prior$lower, nu_prior$upper),
           ruvg_error_argument = function(e) {
             stop_arg("`", arg, "` cannot be used: ", conditionMessage(e))
           })
}
