#' ruvg: Bayesian two-block multivariate models with Gaussian and Student-t
#' errors
#'
#' Each observation is a pair \eqn{(x_t, w_t)}: the first block \eqn{x_t}
#' (p1 values) has mean \eqn{\lambda} and covariance \eqn{\Omega_x}; given
#' \eqn{x_t}, the second block \eqn{w_t} (p2 values) has mean \eqn{\gamma x_t}
#' and covariance \eqn{\Omega_{w|x}}. The errors are Gaussian or multivariate
#' Student-t with fixed or unknown degrees of freedom, for both blocks or the
#' first block alone. Every random number comes from R's generator, so
#' [set.seed()] fixes
#' every result.
#'
#' The low-level routines (family "low-level routines", for example
#' [ruvsimt()] or [xmarg()]) pass their arguments unchanged to the compiled
#' library.
#'
#' @keywords internal
#' @useDynLib ruvg, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
