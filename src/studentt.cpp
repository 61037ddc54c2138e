#include "studentt.h"

// placeholder bodies, replaced as the routines are built

arma::vec tausim(const arma::mat& e, const arma::mat& Omegainv, double nu, int n, int k) {
    throw std::logic_error("not implemented");
}

arma::vec tausim(const arma::mat& ex, const arma::mat& ew, const arma::mat& Omegaxinv, const arma::mat& Omegawxinv, double nu, int n, int k) {
    throw std::logic_error("not implemented");
}

arma::mat gamsim(const arma::mat& ws, const arma::mat& xs, const arma::mat& Omegawxinv, int nr, int nc, arma::vec gamfix, int ordinate, double& pdf, arma::vec& gamvec) {
    throw std::logic_error("not implemented");
}

arma::mat Omegaxsim(const arma::mat& xs, arma::vec tauroot, arma::rowvec lamrow, int n, int dfadd, int dfsub, int adjust, arma::vec& vechS) {
    throw std::logic_error("not implemented");
}

arma::mat Omegawxsim(const arma::mat& ws, const arma::mat& xs, const arma::mat& gammat, int n, arma::vec& vechS) {
    throw std::logic_error("not implemented");
}

arma::mat lambdasim(const arma::mat& xs, arma::vec tauroot, const arma::mat& Omegaxinv, arma::vec lamx0, double kappa, arma::vec lamfix, int ordinate, double& pdf) {
    throw std::logic_error("not implemented");
}

double loglikt(arma::mat x, arma::vec lambda, arma::mat Omegaxinv, arma::mat w, arma::mat gamma, arma::mat Omegawxinv, double nu, int p1, int p2, int n) {
    throw std::logic_error("not implemented");
}

double loglikxt(arma::mat x, arma::vec lambda, arma::mat Omegaxinv, double nu, int n, int p1) {
    throw std::logic_error("not implemented");
}

Rcpp::List ruvsimt(const arma::mat& x, const arma::mat& w, arma::mat lamx0, double kappa, double nu, double nprint, int nburn, int nsim) {
    throw std::logic_error("not implemented");
}

Rcpp::List ruvsimxt(const arma::mat& x, arma::mat lamx0, double kappa, double nu, double nprint, int nburn, int nsim) {
    throw std::logic_error("not implemented");
}
