// Normal linear regression y = X beta + e, e ~ N(0, s2 I), with the
// conditionally conjugate prior beta ~ N(b0, B0), s2 ~ IG(nu0/2, delta0/2):
// the closed-form conditional steps and the Gibbs sampler with its marginal
// likelihood by the posterior-ordinate identity.

#include "regression.h"
#include "numeric.h"

#include <algorithm>
#include <cmath>
#include <iostream>

// Moment matching: IG(nu0/2, delta0/2) with mean s2mean and sd s2sd.
double paramig_(double s2mean, double s2sd, double& nu0) {
    const double alpha = (s2mean * s2mean) / (s2sd * s2sd) + 2.0;
    nu0 = alpha + alpha;
    return ((alpha - 1.0) * s2mean) * 2.0;
}

double s2regupdate_(arma::vec e, int n, double nu0, double delta0, double& nu1) {
    nu1 = static_cast<double>(n) + nu0;
    return delta0 + arma::dot(e, e);
}

namespace {

// Work space of the beta step, sized by its first use and reused after.
struct BetaWork {
    arma::mat P;
    arma::vec c;
    arma::mat R;
    arma::vec z;
};

double s2draw(const arma::vec& e, int n, double nu0, double delta0, double& nu1,
              double& delta1) {
    nu1 = static_cast<double>(n) + nu0;
    delta1 = arma::dot(e, e) + delta0;
    const double G = rndg_(nu1 * 0.5);
    return (0.5 * delta1) / G;
}

void betaupdate(const arma::vec& XtY, const arma::mat& XtX, double s2, const arma::vec& B0invb0,
                const arma::mat& B0inv, arma::vec& bhat, arma::mat& V, arma::mat& Prec,
                BetaWork& w) {
    const double r = 1.0 / s2;
    w.P = B0inv + XtX * r;
    Prec = (w.P + w.P.t()) / 2.0;
    w.c = B0invb0 + XtY * r;
    V = arma::inv(Prec);
    bhat = V * w.c;
}

// beta = bhat + R'z with R'R = V and k normals z
void betadraw(const arma::vec& XtY, const arma::mat& XtX, int k, double s2,
              const arma::vec& B0invb0, const arma::mat& B0inv, arma::vec& bhat, arma::mat& V,
              arma::mat& Prec, BetaWork& w, arma::vec& beta) {
    betaupdate(XtY, XtX, s2, B0invb0, B0inv, bhat, V, Prec, w);
    w.R = arma::chol(V);
    w.z = rndn_(k);
    beta = bhat + w.R.t() * w.z;
}

// e = y - X beta, with each element of X beta summed over the columns in
// their order, as the BLAS matrix-vector product does, so that e is the same
// to the last bit. X is read once, a block of rows at a time with the partial
// sums held in cache, four columns to a pass.
void regresid(const arma::vec& y, const arma::mat& X, const arma::vec& beta, arma::vec& e) {
    if (y.n_rows != X.n_rows || X.n_cols != beta.n_rows) {
        e = y - X * beta;   // the size error of the product or of the difference
        return;
    }
    const arma::uword n = X.n_rows;
    const arma::uword k = X.n_cols;
    const double* b = beta.memptr();
    const arma::uword block = 512;
    double t[block];
    e.set_size(n);
    for (arma::uword i0 = 0; i0 < n; i0 += block) {
        const arma::uword m = std::min(block, n - i0);
        for (arma::uword i = 0; i < m; ++i) {
            t[i] = 0.0;
        }
        arma::uword j = 0;
        for (; j + 4 <= k; j += 4) {
            const double* x0 = X.colptr(j) + i0;
            const double* x1 = X.colptr(j + 1) + i0;
            const double* x2 = X.colptr(j + 2) + i0;
            const double* x3 = X.colptr(j + 3) + i0;
            const double b0 = b[j], b1 = b[j + 1], b2 = b[j + 2], b3 = b[j + 3];
#pragma omp simd
            for (arma::uword i = 0; i < m; ++i) {
                t[i] = (((t[i] + b0 * x0[i]) + b1 * x1[i]) + b2 * x2[i]) + b3 * x3[i];
            }
        }
        for (; j < k; ++j) {
            const double* x0 = X.colptr(j) + i0;
            const double b0 = b[j];
#pragma omp simd
            for (arma::uword i = 0; i < m; ++i) {
                t[i] += b0 * x0[i];
            }
        }
        const double* yi = y.memptr() + i0;
        double* ei = e.memptr() + i0;
#pragma omp simd
        for (arma::uword i = 0; i < m; ++i) {
            ei[i] = yi[i] - t[i];
        }
    }
}

}  // namespace

// One draw from IG(nu1/2, delta1/2), the conditional posterior of s2.
double s2reggen_(arma::vec e, int n, double nu0, double delta0, double& nu1,
                 double& delta1) {
    return s2draw(e, n, nu0, delta0, nu1, delta1);
}

// Conditional posterior of beta given s2: precision Prec (returned),
// covariance V = inv(Prec) and mean bhat = V (XtY/s2 + B0inv b0).
arma::mat betaregupdate1_(arma::vec XtY, int /* n */, arma::mat XtX, int /* k */,
                          double s2, arma::vec B0invb0, arma::mat B0inv,
                          arma::vec& bhat, arma::mat& V) {
    BetaWork w;
    arma::mat Prec;
    betaupdate(XtY, XtX, s2, B0invb0, B0inv, bhat, V, Prec, w);
    return Prec;
}

// A draw of beta from its conditional posterior, always k normals; with
// ordinate = 1 also the log density of that posterior at betastar.
arma::vec betareggen1_(arma::vec XtY, int /* n */, arma::mat XtX, int k, double s2,
                       arma::vec B0invb0, arma::mat B0inv, arma::vec betastar,
                       int ordinate, arma::vec& bhat, arma::mat& V, arma::mat& Prec,
                       double& logpost) {
    BetaWork w;
    arma::vec draw;
    betadraw(XtY, XtX, k, s2, B0invb0, B0inv, bhat, V, Prec, w, draw);
    logpost = (ordinate == 1) ? dmvn1(betastar, bhat, Prec) : 0.0;
    return draw;
}

double likreg_(arma::vec y, arma::mat X, arma::vec beta, double s2) {
    const arma::vec mu = X * beta;
    return arma::accu(pdfnor1_(y, mu, s2));
}

Rcpp::List gaussreg_(arma::vec y, arma::mat X, arma::vec b0, arma::mat B0, double s2mean,
                     double s2sd, double nprint, int nburn, int nsim) {
    require_count(nburn, "nburn");
    require_count(nsim, "nsim");
    const int n = static_cast<int>(y.n_rows);
    const int k = static_cast<int>(X.n_cols);

    const arma::vec XtY = X.t() * y;
    const arma::mat XtX = X.t() * X;
    const arma::mat B0inv = arma::inv(B0);
    const arma::vec B0invb0 = B0inv * b0;

    // prior of s2 by moment matching
    const double alpha = (s2mean * s2mean) / (s2sd * s2sd) + 2.0;
    const double nu0 = alpha + alpha;
    const double delta0 = ((alpha - 1.0) * s2mean) * 2.0;

    arma::mat betam(k, nsim, arma::fill::zeros);
    arma::mat s2m(1, nsim, arma::fill::zeros);
    arma::rowvec nu1s(nsim, arma::fill::zeros);
    arma::rowvec delta1s(nsim, arma::fill::zeros);
    arma::mat V(k, k, arma::fill::zeros);
    arma::mat Prec(k, k, arma::fill::zeros);
    arma::vec bhat(k, arma::fill::zeros);
    arma::vec beta(k, arma::fill::zeros);
    arma::vec e(y.n_rows);
    BetaWork work;
    double nu1 = 0.0;
    double delta1 = 0.0;
    double s2 = s2mean;

    for (int i = -nburn; i < nsim; ++i) {
        const long long g = static_cast<long long>(i) + nburn + 1;
        poll_interrupt(g);

        betadraw(XtY, XtX, k, s2, B0invb0, B0inv, bhat, V, Prec, work, beta);
        regresid(y, X, beta, e);
        s2 = s2draw(e, n, nu0, delta0, nu1, delta1);

        const double x = static_cast<double>(g) / nprint;
        if (x - std::round(x) == 0.0) {
            std::cout << "this is g" << g << std::endl;
            std::cout << "this is beta" << std::endl;
            std::cout << beta.t() << std::endl;
            std::cout << "this is s2" << std::endl;
            std::cout << s2 << std::endl;
            std::cout << "****************" << std::endl;
        }

        if (i >= 0) {
            betam.col(i) = beta;
            s2m(0, i) = s2;
            nu1s(i) = nu1;
            delta1s(i) = delta1;
        }
    }

    const arma::vec betastar = arma::mean(betam, 1);
    const double s2star = arma::mean(arma::vectorise(s2m));

    // ordinate of s2 at s2star, averaged over the retained conditionals
    arma::rowvec scaled;
    const arma::rowvec l = pdfig1r_(s2star, nu1s / 2.0, delta1s / 2.0);
    const double posts2 = pdfavg_(l, scaled);

    // ordinate of beta given s2star; the accompanying draw is discarded
    double postbeta = 0.0;
    betareggen1_(XtY, n, XtX, k, s2star, B0invb0, B0inv, betastar, 1, bhat, V, Prec,
                 postbeta);

    const double loglik = likreg_(y, X, betastar, s2star);
    const double priorbeta = dmvn1(betastar, b0, B0inv);
    const double h = nu0 * 0.5;
    const double s = delta0 * 0.5;
    const double priors2 =
        ((std::log(s) * h - lngamma(h)) - (h + 1.0) * std::log(s2star)) - s / s2star;
    const double logmarg = ((priorbeta + priors2) + loglik) - (posts2 + postbeta);
    const double nse = margnse_(arma::mat(scaled), 20);

    return Rcpp::List::create(Rcpp::Named("betam") = betam,
                              Rcpp::Named("s2m") = s2m,
                              Rcpp::Named("loglik") = loglik,
                              Rcpp::Named("priorbeta") = priorbeta,
                              Rcpp::Named("priors2") = priors2,
                              Rcpp::Named("postbeta") = postbeta,
                              Rcpp::Named("posts2") = posts2,
                              Rcpp::Named("logmarg") = logmarg,
                              Rcpp::Named("nse") = nse);
}
