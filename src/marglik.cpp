#include "marglik.h"

// placeholder bodies, replaced as the routines are built

double logmargc(arma::mat lambda, arma::mat x, int dfoff) {
    throw std::logic_error("not implemented");
}

arma::mat hessianp(arma::mat lambda, arma::mat x, int dfoff) {
    throw std::logic_error("not implemented");
}

void hessp_(arma::mat& H, double (*f)(arma::mat, arma::mat), arma::mat theta, arma::mat data) {
    throw std::logic_error("not implemented");
}

arma::mat negHinv(arma::mat lambda, arma::mat x, int dfoff) {
    throw std::logic_error("not implemented");
}

Rcpp::List makelamprior(arma::mat x, int dfoff, int pdim, int nobs, double kscale) {
    throw std::logic_error("not implemented");
}

arma::mat makelamprior_(arma::mat x, int dfoff, int pdim, int nobs, double kscale, double& kappa) {
    throw std::logic_error("not implemented");
}

double xmarg0(arma::mat x, int dfoff, int pdim, double tfrac) {
    throw std::logic_error("not implemented");
}

Rcpp::List xmarg(arma::mat x, int dfoff, int pdim, double tfrac) {
    throw std::logic_error("not implemented");
}

Rcpp::List xmarg1(arma::mat x, int dfoff, int pdim, double tfrac) {
    throw std::logic_error("not implemented");
}

Rcpp::List wmarg(arma::mat w, arma::mat x, int pdim, double tfrac) {
    throw std::logic_error("not implemented");
}
