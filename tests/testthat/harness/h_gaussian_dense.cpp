// [[Rcpp::depends(RcppArmadillo)]]
#include "numeric.cpp"
#include "gaussian.cpp"

// The coefficient block of ruvsimg and postb from the factors of the two
// precisions, next to the dense computations they stand for, which factor the
// Kronecker product itself.

// [[Rcpp::export]]
arma::mat h_coefdraw(const arma::mat& Omegawxinv, const arma::mat& XtX, const arma::mat& Bhat) {
    // The data terms go to the constructor and the precision only to draw(), so nothing tied to
    // Omegawxinv is fixed before the draw.
    CoefDraws draws(XtX, Bhat);
    return draws.draw(Omegawxinv);
}

// Whether the draw goes through the two factors
// [[Rcpp::export]]
bool h_coeffactored(const arma::mat& Omegawxinv, const arma::mat& XtX, const arma::mat& Bhat) {
    CoefDraws draws(XtX, Bhat);
    return draws.factored(Omegawxinv);
}

// [[Rcpp::export]]
arma::mat h_coefdense(const arma::mat& Omegawxinv, const arma::mat& XtX, const arma::mat& Bhat) {
    // XtX is the inner factor, so K is ordered like the stacked columns of the p1 x p2 Bhat. With
    // p1 = 2 and p2 = 3, K is 6 x 6 and zero-based position 3 is x column 1 in w column 1.
    arma::mat K = arma::kron(Omegawxinv, XtX);
    // Averaging with the transpose removes rounding asymmetry before K is factored.
    K = (K + K.t()) / 2.0;
    // rmvn0 takes a precision and draws around zero, so the mean is added afterwards in the same
    // stacked order.
    const arma::vec vecB = rmvn0(K) + arma::vectorise(Bhat);
    // The reshape undoes vectorise, and the transpose then gives the p2 x p1 layout that gamma has
    // elsewhere.
    return arma::reshape(vecB, Bhat.n_rows, Bhat.n_cols).t();
}

// [[Rcpp::export]]
double h_postb_dense(arma::mat Bp, arma::mat Bp0, arma::mat X, arma::mat Sinv) {
    const arma::mat G = X.t() * X;
    // The Kronecker order is the reverse of h_coefdense because Bp is p2 x p1 here, with the w
    // index running fastest when stacked.
    return dmvn1(arma::vectorise(Bp), arma::vectorise(Bp0), arma::kron(G, Sinv));
}

// ruvsimg drawing with riwish and the dense coefficient draw, its list
// assembled as the sampler does.
// [[Rcpp::export]]
Rcpp::List h_ruvsimg_dense(const arma::mat& x, const arma::mat& w, arma::mat lamx0, double kappa,
                           int nsim) {
    const arma::uword n = w.n_rows;
    const arma::uword p1 = x.n_cols;
    const arma::uword p2 = w.n_cols;
    const arma::uword ns = static_cast<arma::uword>(nsim);

    const FirstBlock fb = firstblock(x, lamx0, kappa, n);
    const arma::mat XtX = x.t() * x;
    const arma::mat Bhat = BpLS(w, x);
    const arma::mat Ew = w - x * Bhat;
    const arma::mat Sw = Ew.t() * Ew;

    // Each draw fills one column, and symmetric matrices keep only their distinct entries, 6 for
    // p1 = 3.
    arma::mat lambdas(p1, ns), bs(p1, ns), gammas(p1 * p2, ns);
    arma::mat omxs(p1 * (p1 + 1) / 2, ns), omxinvs(p1 * (p1 + 1) / 2, ns);
    arma::mat omwxs(p2 * (p2 + 1) / 2, ns), omwxinvs(p2 * (p2 + 1) / 2, ns);
    arma::mat omms((p1 + p2) * (p1 + p2 + 1) / 2, ns);
    const double prec = (1.0 / kappa) + static_cast<double>(n);

    // No draw depends on the previous iteration, so there is no burn-in. The order Omegax, lambda,
    // Omegawx, gamma matters, since swapping draws changes what a given seed yields.
    for (arma::uword j = 0; j < ns; ++j) {
        const arma::mat Omegax = riwish(static_cast<double>(n) - static_cast<double>(p2), fb.Sx);
        const arma::mat Omegaxinv = arma::inv(Omegax);
        arma::mat P = prec * Omegaxinv;
        P = (P + P.t()) / 2.0;
        const arma::vec lambda = rmvn0(P) + fb.lamn;
        const arma::mat Omegawx = riwish(static_cast<double>(n), Sw);
        const arma::mat Omegawxinv = arma::inv(Omegawx);
        const arma::mat gamma = h_coefdense(Omegawxinv, XtX, Bhat);
        const arma::mat Omega = makeOmega_(Omegax, Omegaxinv, gamma, Omegawx, p1, p2);
        lambdas.col(j) = lambda;
        bs.col(j) = Omegaxinv * lambda;
        gammas.col(j) = arma::vectorise(gamma);
        omxs.col(j) = vech_(Omegax);
        omxinvs.col(j) = vech_(Omegaxinv);
        omwxs.col(j) = vech_(Omegawx);
        omwxinvs.col(j) = vech_(Omegawxinv);
        omms.col(j) = vech_(Omega);
    }

    const arma::mat lambdam = lambdas.t();
    const arma::mat gammam = gammas.t();
    const arma::vec lamst = arma::mean(lambdam, 0).t();
    // This averages the precision draws themselves, which differs from inverting the average
    // covariance.
    const arma::mat Omxinvst = xpnd(arma::mean(arma::mat(omxinvs.t()), 0).t());
    const arma::mat Omwxinvst = xpnd(arma::mean(arma::mat(omwxinvs.t()), 0).t());
    const arma::mat gammast = arma::reshape(arma::mean(gammam, 0).t(), p2, p1);
    // The joint likelihood splits into x on a constant and w given x, hence the sum. Both
    // coefficient arguments are transposed to put regressors in rows.
    const double ll = loglik(x, fb.ones, lamst.t(), Omxinvst) + loglik(w, x, gammast.t(), Omwxinvst);
    return Rcpp::List::create(
        Rcpp::Named("modelname") = "gaussian", Rcpp::Named("lambdam") = lambdam,
        Rcpp::Named("bm") = arma::mat(bs.t()), Rcpp::Named("gammam") = gammam,
        Rcpp::Named("omxm") = arma::mat(omxs.t()), Rcpp::Named("omwxm") = arma::mat(omwxs.t()),
        Rcpp::Named("omxinvm") = arma::mat(omxinvs.t()),
        Rcpp::Named("omwxinvm") = arma::mat(omwxinvs.t()), Rcpp::Named("omm") = arma::mat(omms.t()),
        Rcpp::Named("lamst") = lamst, Rcpp::Named("Omxinvst") = Omxinvst,
        Rcpp::Named("loglik") = ll);
}
