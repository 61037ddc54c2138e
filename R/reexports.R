#' @importFrom rstantools posterior_predict
#' @export
rstantools::posterior_predict

#' @importFrom rstantools posterior_epred
#' @export
rstantools::posterior_epred

#' @importFrom rstantools log_lik
#' @export
rstantools::log_lik

#' @importFrom rstantools predictive_interval
#' @export
rstantools::predictive_interval

#' @importFrom loo loo
#' @export
loo::loo

#' @importFrom loo loo_compare
#' @export
loo::loo_compare

#' @importFrom generics tidy
#' @export
generics::tidy

#' @importFrom generics glance
#' @export
generics::glance

#' @importFrom bayesplot pp_check
#' @export
bayesplot::pp_check
