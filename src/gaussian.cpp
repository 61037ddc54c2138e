#include "gaussian.h"

// placeholder bodies, replaced as the routines are built

arma::mat makeOmega(const arma::mat& Omegaxinv, const arma::mat& gamma, const arma::mat& Omegawxinv, int p1, int p2) {
    throw std::logic_error("not implemented");
}

arma::mat makeOmega_(arma::mat Omegax, arma::mat Omegaxinv, arma::mat gamma, arma::mat Omegawx, int p1, int p2) {
    throw std::logic_error("not implemented");
}

arma::mat makecormata(arma::vec v, int d) {
    throw std::logic_error("not implemented");
}

arma::mat BpLS(arma::mat Y, arma::mat X) {
    throw std::logic_error("not implemented");
}

arma::mat SigmainvLS(arma::mat Y, arma::mat X, arma::mat B) {
    throw std::logic_error("not implemented");
}

double postb(arma::mat Bp, arma::mat Bp0, arma::mat X, arma::mat Sinv) {
    throw std::logic_error("not implemented");
}

double postSigma(arma::mat Sinv, arma::mat Y, arma::mat Bp, arma::mat X, double nu) {
    throw std::logic_error("not implemented");
}

double loglik(arma::mat Y, arma::mat X, arma::mat B, arma::mat Sinv) {
    throw std::logic_error("not implemented");
}

Rcpp::List ruvsimg(const arma::mat& x, const arma::mat& w, arma::mat lamx0, double kappa, int nsim) {
    throw std::logic_error("not implemented");
}

Rcpp::List ruvsimxg(const arma::mat& x, arma::mat lamx0, double kappa, int nsim) {
    throw std::logic_error("not implemented");
}
