// Normal linear regression y = X beta + e, e ~ N(0, s2 I), with the
// conditionally conjugate prior beta ~ N(b0, B0), s2 ~ IG(nu0/2, delta0/2):
// the closed-form conditional steps and the Gibbs sampler with its marginal
// likelihood by the posterior-ordinate identity.

#include "regression.h"
#include "progress.h"
#include "numeric.h"
#include "blas.h"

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

// In place, U' x = b (trans 'T') or U x = b (trans 'N') for the upper triangle U.
void trisolve(const arma::mat& U, char trans, arma::vec& b) {
    const char uplo = 'U';
    const char diag = 'N';
    const int n = static_cast<int>(U.n_rows);
    const int inc = 1;
    dtrsv_(&uplo, &trans, &diag, &n, U.memptr(), &n, b.memptr(), &inc, 1, 1, 1);
}

// In place, the upper Cholesky factor U'U = A from the upper triangle of A
// (the strict lower triangle is left as it was); false where A has none.
bool cholupper(arma::mat& A) {
    char uplo = 'U';
    arma::blas_int n = static_cast<arma::blas_int>(A.n_rows);
    arma::blas_int info = 0;
    arma::lapack::potrf(&uplo, &n, A.memptr(), &n, &info);
    return info == 0;
}

// A least-squares solution to rounding, for X of any rank: the normal
// equations scaled to unit diagonal, with a ridge of 1e-10 that leaves out
// only directions in which X has no more than 1e-5 of its scale; zero where
// even those cannot be factored.
arma::vec lsguess(const arma::mat& XtX, const arma::vec& XtY) {
    arma::vec s = arma::sqrt(XtX.diag());
    for (double& v : s) {
        v = (v > 0.0 && std::isfinite(v)) ? 1.0 / v : 1.0;
    }
    arma::mat U = XtX % (s * s.t());
    U.diag() += 1e-10;
    arma::vec b = s % XtY;
    if (U.n_rows == 0 || !U.is_finite() || !b.is_finite() || !cholupper(U)) {
        return arma::zeros(XtY.n_elem);
    }
    trisolve(U, 'T', b);
    trisolve(U, 'N', b);
    return s % b;
}

// |y - X beta|^2 as a function of beta. With any bhat and the QR decomposition
// [X, y - X bhat] = Q [R q; 0 rho] (Q with orthonormal columns),
//   |y - X beta|^2 = rho^2 + |q - R (beta - bhat)|^2
// for every beta and any rank of X: two sums of squares formed without the
// rows. With bhat a least-squares solution, q is near zero and the
// decomposition sees the residuals, not y, so that a y large against its
// residuals loses nothing to cancellation.
struct ResidualForm {
    arma::vec bhat;
    arma::mat R;
    arma::vec q;
    double rss0 = 0.0;

    // d = q - R (beta - bhat) over the upper triangle of R, a column at a time
    double operator()(const arma::vec& beta, arma::vec& d) const {
        d = q;
        for (arma::uword j = 0; j < R.n_cols; ++j) {
            const double b = beta[j] - bhat[j];
            for (arma::uword i = 0; i <= j; ++i) {
                d[i] -= R.at(i, j) * b;
            }
        }
        return rss0 + arma::dot(d, d);
    }
};

// The factor of [X, y - X bhat], accumulated over blocks of rows: each block
// is stacked under the factor of the rows before it and the stack decomposed.
ResidualForm residualform(const arma::mat& X, const arma::vec& y, const arma::mat& XtX,
                          const arma::vec& XtY) {
    ResidualForm f;
    f.bhat = lsguess(XtX, XtY);
    const arma::vec e = y - X * f.bhat;
    const arma::uword k = X.n_cols;
    const arma::uword p = k + 1;
    const arma::uword block = std::max<arma::uword>(2048, 4 * p);
    arma::mat A(p + block, p, arma::fill::zeros);
    arma::vec tau(p);
    arma::blas_int cols = static_cast<arma::blas_int>(p);
    arma::blas_int lda = static_cast<arma::blas_int>(A.n_rows);
    arma::blas_int lwork = -1;
    arma::blas_int info = 0;
    double query = 0.0;
    arma::lapack::geqrf(&lda, &cols, A.memptr(), &lda, tau.memptr(), &query, &lwork, &info);
    lwork = std::max(static_cast<arma::blas_int>(query), cols);
    arma::vec work(static_cast<arma::uword>(lwork));
    for (arma::uword first = 0; first < X.n_rows; first += block) {
        const arma::uword m = std::min(block, X.n_rows - first);
        A.submat(p, 0, arma::size(m, k)) = X.rows(first, first + m - 1);
        A.submat(p, k, arma::size(m, 1)) = e.subvec(first, first + m - 1);
        arma::blas_int rows = static_cast<arma::blas_int>(p + m);
        arma::lapack::geqrf(&rows, &cols, A.memptr(), &lda, tau.memptr(), work.memptr(), &lwork,
                            &info);
        for (arma::uword j = 0; j + 1 < p; ++j) {
            A(arma::span(j + 1, p - 1), j).zeros();
        }
    }
    f.R = A.submat(0, 0, arma::size(k, k));
    f.q = A.submat(0, k, arma::size(k, 1));
    f.rss0 = A(k, k) * A(k, k);
    return f;
}

// The precision of beta given s2 and its linear term in reverse order of the
// coefficients, J Prec J and J c with J the reversal, from the data and prior
// reversed once; U and w hold the factor and the solve of one sweep.
struct ReversedConditional {
    arma::mat XtX;
    arma::mat B0inv;
    arma::vec XtY;
    arma::vec B0invb0;
    bool symmetric;
    arma::mat U;
    arma::vec w;
};

ReversedConditional reversed(const arma::vec& XtY, const arma::mat& XtX,
                             const arma::vec& B0invb0, const arma::mat& B0inv) {
    ReversedConditional d{arma::reverse(arma::reverse(XtX, 0), 1),
                          arma::reverse(arma::reverse(B0inv, 0), 1), arma::reverse(XtY),
                          arma::reverse(B0invb0), false, arma::mat(), arma::vec()};
    d.symmetric = d.XtX.is_symmetric() && d.B0inv.is_symmetric();
    return d;
}

// U'U = J Prec J for Prec formed and symmetrised as in betaupdate (its upper
// triangle only), and w = U^-T Jc; false where there is no such factor.
bool factor(ReversedConditional& d, double s2) {
    const double r = 1.0 / s2;
    const arma::uword k = d.XtX.n_rows;
    if (arma::size(d.B0inv) != arma::size(d.XtX)) {
        d.U = d.B0inv + d.XtX * r;   // the size error of the sum
    }
    if (k == 0) {
        return false;
    }
    d.U.set_size(k, k);
    for (arma::uword j = 0; j < k; ++j) {
        for (arma::uword i = 0; i <= j; ++i) {
            const double pij = d.B0inv.at(i, j) + d.XtX.at(i, j) * r;
            // exactly symmetric XtX and B0inv give P(j, i) = P(i, j), the same number
            const double pji = d.symmetric ? pij : d.B0inv.at(j, i) + d.XtX.at(j, i) * r;
            d.U.at(i, j) = (pij + pji) / 2.0;
        }
    }
    if (!cholupper(d.U) || !d.U.diag().is_finite()) {
        return false;
    }
    d.w = d.B0invb0 + d.XtY * r;
    trisolve(d.U, 'T', d.w);
    return true;
}

// beta ~ N(bhat, V), V = inv(Prec), after factor(): J Prec J = U'U gives
// Prec = L'L with the lower triangular L = J U J, so V = L^-1 L^-T has the
// upper Cholesky factor R_V = L^-T, and bhat + R_V' z = L^-1 (L^-T c + z); in
// reversed order J beta = U^-1 (U^-T Jc + Jz). The k normals z are drawn in
// order, z(0) first, as in betadraw.
void betadraw(ReversedConditional& d, arma::vec& beta) {
    const arma::uword k = d.w.n_elem;
    for (arma::uword i = 0; i < k; ++i) {
        d.w[k - 1 - i] += rndn_();
    }
    trisolve(d.U, 'N', d.w);
    beta.set_size(k);
    for (arma::uword i = 0; i < k; ++i) {
        beta[i] = d.w[k - 1 - i];
    }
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
    return gaussreg_progress(y, X, b0, B0, s2mean, s2sd, nprint, nburn, nsim, R_NilValue);
}

Rcpp::List gaussreg_progress(arma::vec y, arma::mat X, arma::vec b0, arma::mat B0,
                             double s2mean, double s2sd, double nprint, int nburn, int nsim,
                             SEXP callback) {
    require_count(nburn, "nburn");
    require_count(nsim, "nsim");
    Progress progress(require_callback(callback), double(nburn) + nsim);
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
    arma::vec scratch;
    BetaWork work;
    double nu1 = 0.0;
    double delta1 = 0.0;
    double s2 = s2mean;

    // Per sweep one factorisation of the k x k precision and O(k^2) for the
    // residual; the inverse and its factor only where that factorisation fails,
    // and the residual over the rows only for data that are not all finite.
    ReversedConditional rev = reversed(XtY, XtX, B0invb0, B0inv);
    const bool rowsfree = X.is_finite() && y.is_finite();
    const ResidualForm form = rowsfree ? residualform(X, y, XtX, XtY) : ResidualForm();

    for (int i = -nburn; i < nsim; ++i) {
        const long long g = static_cast<long long>(i) + nburn + 1;
        poll_interrupt(g);

        if (factor(rev, s2)) {
            betadraw(rev, beta);
        } else {
            betadraw(XtY, XtX, k, s2, B0invb0, B0inv, bhat, V, Prec, work, beta);
        }
        const double ss = rowsfree ? form(beta, scratch) : rss(y, X, beta, scratch);
        s2 = s2draw(ss, n, nu0, delta0, nu1, delta1);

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
        progress.step();
    }

    const arma::vec betastar = arma::mean(betam, 1);
    const double s2star = arma::mean(arma::vectorise(s2m));

    // ordinate of s2 at s2star, averaged over the retained conditionals
    arma::rowvec scaled;
    const arma::rowvec l = pdfig1r_(s2star, nu1s / 2.0, delta1s / 2.0);
    const double posts2 = pdfavg_(l, scaled);

    // ordinate of beta given s2star; the accompanying draw is discarded
    double postbeta = 0.0;
    if (factor(rev, s2star)) {
        // J bhat = U^-1 U^-T Jc, and U is the factor of the precision of J beta
        trisolve(rev.U, 'N', rev.w);
        rndn_(k);
        postbeta = dmvn2(arma::reverse(betastar), rev.w, arma::trimatu(rev.U));
    } else {
        betareggen1_(XtY, n, XtX, k, s2star, B0invb0, B0inv, betastar, 1, bhat, V, Prec,
                     postbeta);
    }

    const double loglik = likreg_(y, X, betastar, s2star);
    const double priorbeta = dmvn1(betastar, b0, B0inv);
    const double h = nu0 * 0.5;
    const double s = delta0 * 0.5;
    const double priors2 =
        ((std::log(s) * h - lngamma(h)) - (h + 1.0) * std::log(s2star)) - s / s2star;
    const double logmarg = ((priorbeta + priors2) + loglik) - (posts2 + postbeta);
    const double nse = margnse_(arma::mat(scaled), 20);
    progress.finish();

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
