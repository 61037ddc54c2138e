// [[Rcpp::depends(RcppArmadillo, sitmo)]]
#include "numeric.cpp"
#include "gaussian.cpp"
#include "quadrature.cpp"
#include "nu.cpp"
#include "parallel.cpp"
#include "streams.cpp"
#include "rows.cpp"
#include "progress.cpp"
#include "studentt.cpp"

// [[Rcpp::export]]
arma::vec h_tausim1(arma::mat e, arma::mat Omegainv, double nu, int n, int k) {
    return tausim(e, Omegainv, nu, n, k);
}

// [[Rcpp::export]]
arma::vec h_tausim2(arma::mat ex, arma::mat ew, arma::mat Omegaxinv, arma::mat Omegawxinv,
                    double nu, int n, int k) {
    return tausim(ex, ew, Omegaxinv, Omegawxinv, nu, n, k);
}

// [[Rcpp::export]]
Rcpp::List h_gamsim(arma::mat ws, arma::mat xs, arma::mat Omegawxinv, int nr, int nc,
                    arma::vec gamfix, int ordinate) {
    double pdf = -1.0;
    arma::vec gamvec;
    arma::mat gamma = gamsim(ws, xs, Omegawxinv, nr, nc, gamfix, ordinate, pdf, gamvec);
    return Rcpp::List::create(Rcpp::Named("gamma") = gamma, Rcpp::Named("pdf") = pdf,
                              Rcpp::Named("gamvec") = gamvec);
}

// [[Rcpp::export]]
Rcpp::List h_Omegaxsim(arma::mat xs, arma::vec tauroot, arma::rowvec lamrow, int n,
                       int dfadd, int dfsub, int adjust, arma::vec vechS) {
    arma::mat Omegax = Omegaxsim(xs, tauroot, lamrow, n, dfadd, dfsub, adjust, vechS);
    return Rcpp::List::create(Rcpp::Named("Omegax") = Omegax, Rcpp::Named("vechS") = vechS);
}

// [[Rcpp::export]]
Rcpp::List h_Omegawxsim(arma::mat ws, arma::mat xs, arma::mat gammat, int n,
                        arma::vec vechS) {
    arma::mat Omegawx = Omegawxsim(ws, xs, gammat, n, vechS);
    return Rcpp::List::create(Rcpp::Named("Omegawx") = Omegawx,
                              Rcpp::Named("vechS") = vechS);
}

// [[Rcpp::export]]
Rcpp::List h_lambdasim(arma::mat xs, arma::vec tauroot, arma::mat Omegaxinv,
                       arma::vec lamx0, double kappa, arma::vec lamfix, int ordinate) {
    double pdf = -1.0;
    arma::mat lambda = lambdasim(xs, tauroot, Omegaxinv, lamx0, kappa, lamfix, ordinate, pdf);
    return Rcpp::List::create(Rcpp::Named("lambda") = lambda, Rcpp::Named("pdf") = pdf);
}

// The two-block likelihood as a sum of per-row densities, each factoring the
// joint precision anew.
// [[Rcpp::export]]
double h_loglikt_rows(arma::mat x, arma::vec lambda, arma::mat Omegaxinv, arma::mat w,
                      arma::mat gamma, arma::mat Omegawxinv, double nu, int p1, int p2,
                      int n) {
    const arma::mat Yt = arma::join_rows(x, w).t();
    const arma::mat Omega = makeOmega(Omegaxinv, gamma, Omegawxinv, p1, p2);
    const arma::vec mu = arma::join_cols(lambda, gamma * lambda);
    const arma::mat P = arma::inv(Omega);
    double ll = 0.0;
    for (int t = 0; t < n; ++t) ll += pdfmvt1_(Yt.col(t), mu, P, nu);
    return ll;
}

// gamsim with its precision formed and factored as one (p1 p2) x (p1 p2) matrix.
// [[Rcpp::export]]
Rcpp::List h_gamsim_dense(arma::mat ws, arma::mat xs, arma::mat Omegawxinv, int nr, int nc,
                          arma::vec gamfix, int ordinate) {
    double pdf = -1.0;
    arma::vec gamvec;
    arma::mat gamma = gamsim_dense(ws, xs, Omegawxinv, nr, nc, gamfix, ordinate, pdf, gamvec);
    return Rcpp::List::create(Rcpp::Named("gamma") = gamma, Rcpp::Named("pdf") = pdf,
                              Rcpp::Named("gamvec") = gamvec);
}

// The draws of the covariances with their precisions and the precisions'
// factors, and tausim and gamsim given those factors.
// [[Rcpp::export]]
Rcpp::List h_Omegaxsim_prec(arma::mat xs, arma::vec tauroot, arma::rowvec lamrow, int n,
                            int dfadd, int dfsub, int adjust) {
    arma::vec vechS;
    arma::mat P, U;
    arma::mat Omegax = Omegaxsim(xs, tauroot, lamrow, n, dfadd, dfsub, adjust, vechS, P, U);
    return Rcpp::List::create(Rcpp::Named("Omegax") = Omegax, Rcpp::Named("vechS") = vechS,
                              Rcpp::Named("P") = P, Rcpp::Named("U") = U);
}

// [[Rcpp::export]]
Rcpp::List h_Omegawxsim_prec(arma::mat ws, arma::mat xs, arma::mat gammat, int n) {
    arma::vec vechS;
    arma::mat P, U;
    arma::mat Omegawx = Omegawxsim(ws, xs, gammat, n, vechS, P, U);
    return Rcpp::List::create(Rcpp::Named("Omegawx") = Omegawx, Rcpp::Named("vechS") = vechS,
                              Rcpp::Named("P") = P, Rcpp::Named("U") = U);
}

// [[Rcpp::export]]
arma::vec h_tausim2_factored(arma::mat ex, arma::mat ew, arma::mat Omegaxinv,
                             arma::mat Omegawxinv, arma::mat Ux, arma::mat Uw, double nu, int n,
                             int k) {
    return tausim(ex, ew, Omegaxinv, Omegawxinv, Ux, Uw, nu, n, k);
}

// [[Rcpp::export]]
Rcpp::List h_gamsim_factored(arma::mat ws, arma::mat xs, arma::mat Omegawxinv, arma::mat Uw,
                             int nr, int nc, arma::vec gamfix, int ordinate) {
    double pdf = -1.0;
    arma::vec gamvec;
    arma::mat gamma = gamsim(ws, xs, Omegawxinv, Uw, nr, nc, gamfix, ordinate, pdf, gamvec);
    return Rcpp::List::create(Rcpp::Named("gamma") = gamma, Rcpp::Named("pdf") = pdf,
                              Rcpp::Named("gamvec") = gamvec);
}

// n gamma variates of the stream of block `block` under the key (k0, k1).
// [[Rcpp::export(rng = false)]]
arma::vec h_stream_gamma(double k0, double k1, double block, double shape, int n) {
    const std::uint64_t key[2] = {static_cast<std::uint64_t>(k0), static_cast<std::uint64_t>(k1)};
    Stream s(key, static_cast<std::uint64_t>(block), 0);
    arma::vec g(n);
    for (int i = 0; i < n; ++i) g(i) = s.gamma(shape);
    return g;
}
