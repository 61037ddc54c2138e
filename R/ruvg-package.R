#' @keywords internal
#' @useDynLib ruvg, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
