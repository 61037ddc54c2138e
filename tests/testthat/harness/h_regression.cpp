// [[Rcpp::depends(RcppArmadillo)]]
#include "numeric.cpp"
#include "progress.cpp"
#include "regression.cpp"

// [[Rcpp::export]]
Rcpp::List h_paramig_(double s2mean, double s2sd) {
    // paramig_ returns one value and writes the other through its reference argument. Starting
    // from NA lets the R side see an output that was never assigned.
    double nu0 = NA_REAL;
    // The call stands in its own statement because C++ leaves the evaluation order of function
    // arguments open; inside List::create, nu0 could be read before it is written.
    const double delta0 = paramig_(s2mean, s2sd, nu0);
    return Rcpp::List::create(Rcpp::Named("nu0") = nu0, Rcpp::Named("delta0") = delta0);
}

// [[Rcpp::export]]
Rcpp::List h_s2regupdate_(arma::vec e, int n, double nu0, double delta0) {
    double nu1 = NA_REAL;
    const double delta1 = s2regupdate_(e, n, nu0, delta0, nu1);
    return Rcpp::List::create(Rcpp::Named("nu1") = nu1, Rcpp::Named("delta1") = delta1);
}

// [[Rcpp::export]]
Rcpp::List h_s2reggen_(arma::vec e, int n, double nu0, double delta0) {
    double nu1 = NA_REAL, delta1 = NA_REAL;
    // The export keeps the default random-number scope, so any use of R's generator in this call
    // follows set.seed.
    const double s2 = s2reggen_(e, n, nu0, delta0, nu1, delta1);
    return Rcpp::List::create(Rcpp::Named("s2") = s2, Rcpp::Named("nu1") = nu1,
                              Rcpp::Named("delta1") = delta1);
}

// [[Rcpp::export]]
Rcpp::List h_betaregupdate1_(arma::vec XtY, int n, arma::mat XtX, int k, double s2,
                             arma::vec B0invb0, arma::mat B0inv) {
    // Both outputs start with a fixed size and a filler of 99. With k = 2, a bhat still of length
    // 3 shows that the earlier contents were not replaced; with k = 3 only a leftover 99 would
    // show it.
    arma::vec bhat(3, arma::fill::value(99));
    arma::mat V(3, 3, arma::fill::value(99));
    const arma::mat Prec = betaregupdate1_(XtY, n, XtX, k, s2, B0invb0, B0inv, bhat, V);
    return Rcpp::List::create(Rcpp::Named("Prec") = Prec, Rcpp::Named("bhat") = bhat,
                              Rcpp::Named("V") = V);
}

// [[Rcpp::export]]
Rcpp::List h_betareggen1_(arma::vec XtY, int n, arma::mat XtX, int k, double s2,
                          arma::vec B0invb0, arma::mat B0inv, arma::vec betastar,
                          int ordinate) {
    arma::vec bhat(3, arma::fill::value(99));
    arma::mat V(3, 3, arma::fill::value(99));
    arma::mat Prec(3, 3, arma::fill::value(99));
    // Remains NA unless the call assigns it, whatever ordinate is.
    double logpost = NA_REAL;
    const arma::vec draw = betareggen1_(XtY, n, XtX, k, s2, B0invb0, B0inv, betastar,
                                        ordinate, bhat, V, Prec, logpost);
    return Rcpp::List::create(Rcpp::Named("draw") = draw, Rcpp::Named("bhat") = bhat,
                              Rcpp::Named("V") = V, Rcpp::Named("Prec") = Prec,
                              Rcpp::Named("logpost") = logpost);
}

// [[Rcpp::export]]
double h_likreg_(arma::vec y, arma::mat X, arma::vec beta, double s2) {
    return likreg_(y, X, beta, s2);
}
