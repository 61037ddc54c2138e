#include "numeric.h"

// placeholder bodies, replaced as the routines are built

arma::vec vech_(arma::mat X) {
    throw std::logic_error("not implemented");
}

arma::mat xpnd(arma::vec v) {
    throw std::logic_error("not implemented");
}

arma::mat cbind_(const arma::mat& A, const arma::mat& B) {
    throw std::logic_error("not implemented");
}

arma::mat rbind_(arma::mat A, arma::mat B) {
    throw std::logic_error("not implemented");
}

arma::mat blockdiagsq_(const arma::mat& A, const arma::mat& B) {
    throw std::logic_error("not implemented");
}

arma::mat repcol_(arma::vec x, int n) {
    throw std::logic_error("not implemented");
}

arma::mat ones_(int nrow, int ncol) {
    throw std::logic_error("not implemented");
}

arma::vec meanc_(arma::mat X) {
    throw std::logic_error("not implemented");
}

arma::vec medianc_(arma::mat X) {
    throw std::logic_error("not implemented");
}

double lndet(arma::mat X) {
    throw std::logic_error("not implemented");
}

double logdet(const arma::mat& A) {
    throw std::logic_error("not implemented");
}

void require_count(int value, const char* name) {
    throw std::logic_error("not implemented");
}

double rndn_() {
    throw std::logic_error("not implemented");
}

arma::vec rndn_(int n) {
    throw std::logic_error("not implemented");
}

double rndu_() {
    throw std::logic_error("not implemented");
}

double rndg_(double shape) {
    throw std::logic_error("not implemented");
}

double rchisqs(double df) {
    throw std::logic_error("not implemented");
}

arma::vec rndc_(int n, double df) {
    throw std::logic_error("not implemented");
}

arma::vec rmvn0_(arma::mat R, int n) {
    throw std::logic_error("not implemented");
}

arma::vec rmvn0(arma::mat P) {
    throw std::logic_error("not implemented");
}

arma::vec rndmvn1_(arma::vec mu, const arma::mat& P) {
    throw std::logic_error("not implemented");
}

arma::mat rwish(double nu, arma::mat S) {
    throw std::logic_error("not implemented");
}

arma::mat riwish(double nu, arma::mat S) {
    throw std::logic_error("not implemented");
}

double lngamma(double x) {
    throw std::logic_error("not implemented");
}

double lngamma_(double x) {
    throw std::logic_error("not implemented");
}

arma::rowvec lngammar(arma::rowvec x) {
    throw std::logic_error("not implemented");
}

double multigamma(double a, double p) {
    throw std::logic_error("not implemented");
}

double dmvn0(arma::vec x, arma::mat P) {
    throw std::logic_error("not implemented");
}

double dmvn1(arma::vec x, arma::vec mu, arma::mat P) {
    throw std::logic_error("not implemented");
}

double dmvn2(arma::vec x, arma::vec mu, arma::mat R) {
    throw std::logic_error("not implemented");
}

double pdfmvt1_(arma::vec x, arma::vec mu, const arma::mat& P, double nu) {
    throw std::logic_error("not implemented");
}

arma::vec pdfnor1_(arma::vec y, arma::vec mu, double s2) {
    throw std::logic_error("not implemented");
}

double pdfig1_(double x, double shape, double scale) {
    throw std::logic_error("not implemented");
}

arma::rowvec pdfig1r_(double x, arma::rowvec shape, arma::rowvec scale) {
    throw std::logic_error("not implemented");
}

double diwish(arma::mat X, double nu, arma::mat S) {
    throw std::logic_error("not implemented");
}

double pdfavg_(arma::rowvec logpdf, arma::rowvec& scaled) {
    throw std::logic_error("not implemented");
}

double margnse_(arma::mat draws, int nlag) {
    throw std::logic_error("not implemented");
}
