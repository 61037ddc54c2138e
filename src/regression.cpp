// Normal linear regression y = X beta + e, e ~ N(0, s2 I), with the
// conditionally conjugate prior beta ~ N(b0, B0), s2 ~ IG(nu0/2, delta0/2):
// the closed-form conditional steps and the Gibbs sampler with its marginal
// likelihood by the posterior-ordinate identity.

#include "regression.h"
#include "numeric.h"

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

// s2 from IG(nu1/2, delta1/2) given the residual sum of squares ss.
double s2draw(double ss, int n, double nu0, double delta0, double& nu1, double& delta1) {
    nu1 = static_cast<double>(n) + nu0;
    delta1 = ss + delta0;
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

// |y - X beta|^2, with X beta formed into t by the BLAS matrix-vector product.
// The squares are summed here, in four interleaved partial sums combined in a
// fixed order: a long dot product of the BLAS may be split over its threads,
// which costs more than it saves at the sizes of a regression.
double rss(const arma::vec& y, const arma::mat& X, const arma::vec& beta, arma::vec& t) {
    t = X * beta;
    if (t.n_elem != y.n_elem) {
        t = y - t;   // the size error of the difference
    }
    const arma::uword n = y.n_elem;
    const double* yi = y.memptr();
    const double* ti = t.memptr();
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    arma::uword i = 0;
    for (; i + 4 <= n; i += 4) {
        const double d0 = yi[i] - ti[i], d1 = yi[i + 1] - ti[i + 1];
        const double d2 = yi[i + 2] - ti[i + 2], d3 = yi[i + 3] - ti[i + 3];
        s0 += d0 * d0;
        s1 += d1 * d1;
        s2 += d2 * d2;
        s3 += d3 * d3;
    }
    for (; i < n; ++i) {
        const double d = yi[i] - ti[i];
        s0 += d * d;
    }
    return (s0 + s1) + (s2 + s3);
}

}  // namespace

// One draw from IG(nu1/2, delta1/2), the conditional posterior of s2.
double s2reggen_(arma::vec e, int n, double nu0, double delta0, double& nu1,
                 double& delta1) {
    return s2draw(arma::dot(e, e), n, nu0, delta0, nu1, delta1);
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
    arma::vec fitted(y.n_rows);
    BetaWork work;
    double nu1 = 0.0;
    double delta1 = 0.0;
    double s2 = s2mean;

    for (int i = -nburn; i < nsim; ++i) {
        const long long g = static_cast<long long>(i) + nburn + 1;
        poll_interrupt(g);

        betadraw(XtY, XtX, k, s2, B0invb0, B0inv, bhat, V, Prec, work, beta);
        s2 = s2draw(rss(y, X, beta, fitted), n, nu0, delta0, nu1, delta1);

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

// ---------------------------------------------------------------------------
// Pointwise log-likelihood over posterior draws

arma::mat likregrows(const arma::vec& y, const arma::mat& X, const arma::mat& betam,
                     const arma::vec& s2m) {
    if (X.n_rows != y.n_elem) {
        throw std::invalid_argument("X must have one row per element of y");
    }
    if (betam.n_cols != X.n_cols || s2m.n_elem != betam.n_rows) {
        throw std::invalid_argument("betam must have one column per column of X and s2m one "
                                    "element per row of betam");
    }
    checked_size(std::uint64_t(betam.n_rows) * y.n_elem);
    arma::mat E = betam * X.t();            // draws x rows: the means
    E.each_row() -= y.t();
    E.each_col() /= arma::sqrt(s2m);        // standardised residuals, up to sign
    E = -0.5 * arma::square(E);
    E.each_col() -= 0.5 * arma::log(s2m) + 0.9189385332046727;
    return E;
}
