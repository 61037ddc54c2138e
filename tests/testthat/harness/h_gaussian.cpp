// [[Rcpp::depends(RcppArmadillo)]]
#include "numeric.cpp"
#include "gaussian.cpp"

// [[Rcpp::export]]
arma::mat h_makeOmega_(arma::mat Omegax, arma::mat Omegaxinv, arma::mat gamma,
                       arma::mat Omegawx, int p1, int p2) {
    // Omegax and Omegaxinv arrive separately, so the caller must keep them inverse to each other.
    return makeOmega_(Omegax, Omegaxinv, gamma, Omegawx, p1, p2);
}
