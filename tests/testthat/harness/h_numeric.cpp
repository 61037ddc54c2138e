// [[Rcpp::depends(RcppArmadillo)]]
#include "numeric.cpp"

// Wrappers for the foundation routines that have no .Call entry point.

// [[Rcpp::export]]
arma::mat h_cbind_(const arma::mat& A, const arma::mat& B) { return cbind_(A, B); }

// [[Rcpp::export]]
arma::mat h_rbind_(arma::mat A, arma::mat B) { return rbind_(A, B); }

// [[Rcpp::export]]
arma::mat h_blockdiagsq_(const arma::mat& A, const arma::mat& B) { return blockdiagsq_(A, B); }

// [[Rcpp::export]]
arma::mat h_repcol_(arma::vec x, int n) { return repcol_(x, n); }

// [[Rcpp::export]]
arma::mat h_ones_(int nrow, int ncol) { return ones_(nrow, ncol); }

// [[Rcpp::export]]
arma::vec h_meanc_(arma::mat X) { return meanc_(X); }

// [[Rcpp::export]]
arma::vec h_medianc_(arma::mat X) { return medianc_(X); }

// [[Rcpp::export]]
double h_lndet(arma::mat X) { return lndet(X); }

// [[Rcpp::export]]
double h_logdet(const arma::mat& A) { return logdet(A); }

// [[Rcpp::export]]
double h_rndn_scalar() { return rndn_(); }

// [[Rcpp::export]]
arma::vec h_rndn_(int n) { return rndn_(n); }

// [[Rcpp::export]]
double h_rndu_() { return rndu_(); }

// [[Rcpp::export]]
double h_rndg_(double shape) { return rndg_(shape); }

// [[Rcpp::export]]
double h_rchisqs(double df) { return rchisqs(df); }

// [[Rcpp::export]]
arma::vec h_rndc_(int n, double df) { return rndc_(n, df); }

// Without the wrapper's own random-number scope: the generator state is
// loaded and saved only if rndc_ opens a scope itself.
// [[Rcpp::export(rng = false)]]
arma::vec h_rndc_unscoped(int n, double df) { return rndc_(n, df); }

// [[Rcpp::export]]
arma::vec h_rmvn0_(arma::mat R, int n) { return rmvn0_(R, n); }

// [[Rcpp::export]]
arma::vec h_rndmvn1_(arma::vec mu, const arma::mat& P) { return rndmvn1_(mu, P); }

// [[Rcpp::export]]
arma::mat h_rwish(double nu, arma::mat S) { return rwish(nu, S); }

// [[Rcpp::export]]
double h_lngamma(double x) { return lngamma(x); }

// [[Rcpp::export]]
double h_lngamma_(double x) { return lngamma_(x); }

// [[Rcpp::export]]
arma::rowvec h_lngammar(arma::rowvec x) { return lngammar(x); }

// [[Rcpp::export]]
double h_pdfmvt1_(arma::vec x, arma::vec mu, const arma::mat& P, double nu) {
    return pdfmvt1_(x, mu, P, nu);
}

// [[Rcpp::export]]
arma::vec h_pdfnor1_(arma::vec y, arma::vec mu, double s2) { return pdfnor1_(y, mu, s2); }

// [[Rcpp::export]]
double h_pdfig1_(double x, double shape, double scale) { return pdfig1_(x, shape, scale); }

// [[Rcpp::export]]
arma::rowvec h_pdfig1r_(double x, arma::rowvec shape, arma::rowvec scale) {
    return pdfig1r_(x, shape, scale);
}

// scaled starts with contents of another length, which pdfavg_ must discard.
// [[Rcpp::export]]
Rcpp::List h_pdfavg_(arma::rowvec logpdf) {
    arma::rowvec scaled(7, arma::fill::value(99.0));
    double value = pdfavg_(logpdf, scaled);
    return Rcpp::List::create(Rcpp::Named("value") = value, Rcpp::Named("scaled") = scaled);
}

// [[Rcpp::export]]
double h_margnse_(arma::mat draws, int nlag) { return margnse_(draws, nlag); }

// A scripted uniform generator for RNGkind("user-supplied"): returns the
// values given to h_script_unif in turn, then 0.5.
static std::vector<double> unif_script;
static std::size_t unif_next = 0;
static double unif_value = 0.5;

extern "C" double* user_unif_rand() {
    unif_value = unif_next < unif_script.size() ? unif_script[unif_next++] : 0.5;
    return &unif_value;
}

// [[Rcpp::export(rng = false)]]
void h_script_unif(Rcpp::NumericVector values) {
    unif_script.assign(values.begin(), values.end());
    unif_next = 0;
}
