// [[Rcpp::depends(RcppArmadillo)]]
#include "numeric.cpp"
#include "gaussian.cpp"
#include "marglik.cpp"

// hessp_ takes a plain function pointer, so the test functions record their
// evaluation points here.
static std::vector<arma::vec> visited;

static double quadratic(arma::mat y, arma::mat Q) {
    visited.push_back(arma::vectorise(y));
    return 0.5 * arma::as_scalar(y.t() * Q * y);
}

// exp(a'y) with a = the first column of the data
static double exponential(arma::mat y, arma::mat a) {
    visited.push_back(arma::vectorise(y));
    return std::exp(arma::dot(a.col(0), y));
}

// [[Rcpp::export]]
Rcpp::List h_hessp_(std::string fun, arma::mat theta, arma::mat data) {
    visited.clear();
    arma::mat H(7, 3, arma::fill::value(99.0));
    hessp_(H, fun == "quadratic" ? quadratic : exponential, theta, data);
    arma::mat points(theta.n_rows, visited.size());
    for (std::size_t k = 0; k < visited.size(); ++k) points.col(k) = visited[k];
    return Rcpp::List::create(Rcpp::Named("H") = H, Rcpp::Named("points") = points);
}

// [[Rcpp::export]]
Rcpp::List h_makelamprior_(arma::mat x, int dfoff, int pdim, int nobs, double kscale) {
    double kappa = -1.0;
    arma::mat lamx0 = makelamprior_(x, dfoff, pdim, nobs, kscale, kappa);
    return Rcpp::List::create(Rcpp::Named("lamx0_") = lamx0, Rcpp::Named("kappa") = kappa);
}
