#include "marglik.h"
#include "numeric.h"
#include "gaussian.h"

#include <climits>
#include <cmath>

namespace {

// Steps of the numerical Hessian: four differences per entry.
constexpr int HESS_STEPS = 4;

// Richardson extrapolation of four differences taken with halving steps; the
// error terms are even powers of the step, hence the factors 4, 16, 64.
double richardson(double A[HESS_STEPS]) {
    double F = 1.0;
    for (int m = 1; m < HESS_STEPS; ++m) {
        F *= 4.0;
        for (int k = 0; k < HESS_STEPS - m; ++k) {
            A[k] = (A[k + 1] * F - A[k]) / (F - 1.0);
        }
    }
    return A[0];
}

// Hessian of g at z by central differences, four halving steps per entry and
// Richardson extrapolation: 1 + 8q + 4q(q-1) evaluations, in a fixed order.
// The mixed difference moves both coordinates at once and subtracts the pure
// second differences already found.
template <typename G>
arma::mat hessian(G g, const arma::mat& z) {
    const double rel_step = 0.1, abs_step = 0.0001;
    const double zero_tol = 1.7810294171190168e-05;  // sqrt(eps / 7e-7)
    const arma::uword q = z.n_rows;
    const double g0 = g(z);

    arma::vec h0(q);
    for (arma::uword i = 0; i < q; ++i) {
        const double c = (std::abs(z(i)) < zero_tol) ? 1.0 : 0.0;
        h0(i) = std::abs(z(i) * rel_step) + abs_step * c;
    }

    arma::vec D(q);
    double A[HESS_STEPS];
    for (arma::uword i = 0; i < q; ++i) {
        Rcpp::checkUserInterrupt();  // eight evaluations per entry: a long wait when q is large
        arma::vec h = h0;
        for (int k = 0; k < HESS_STEPS; ++k) {
            arma::vec v(q, arma::fill::zeros);
            v(i) = h(i);
            const double g1 = g(z + v);
            const double g2 = g(z - v);
            A[k] = ((g1 - 2.0 * g0) + g2) / (h(i) * h(i));
            h /= 2.0;
        }
        D(i) = richardson(A);
    }

    arma::mat H(q, q, arma::fill::zeros);
    for (arma::uword i = 0; i < q; ++i) {
        for (arma::uword j = 0; j < i; ++j) {
            Rcpp::checkUserInterrupt();
            arma::vec h = h0;
            for (int k = 0; k < HESS_STEPS; ++k) {
                arma::vec v(q, arma::fill::zeros);
                v(i) = h(i);
                v(j) = h(j);
                const double g1 = g(z + v);
                const double g2 = g(z - v);
                A[k] = ((((g1 - 2.0 * g0) + g2) - D(i) * h(i) * h(i)) - D(j) * h(j) * h(j)) /
                       (h(i) * 2.0 * h(j));
                h /= 2.0;
            }
            H(i, j) = richardson(A);
        }
        H(i, i) = D(i);
    }
    H = H + H.t();
    H.diag() /= 2.0;
    return H;
}

// Rows first..last of x. A range that does not lie within x is handed to
// Mat::rows() in reversed form, so that Armadillo raises its bounds error.
arma::mat rows_of(const arma::mat& x, long long first, long long last) {
    if (first < 0 || last < first || last >= (long long) x.n_rows) {
        return x.rows(1, 0);
    }
    return x.rows(first, last);
}

// Number of training rows, N * tfrac rounded half away from zero, or -1 when
// no row count results (tfrac negative or NaN, product infinite or beyond int).
long long training_rows(arma::uword N, double tfrac) {
    const double d = std::round(double(N) * tfrac);
    if (!(tfrac >= 0.0) || !(d <= INT_MAX)) {
        return -1;
    }
    return (long long) d;
}

// The split shared by the first-block estimators: the prior from rows 0..d-1,
// the least-squares point from rows d..N-1.
struct FirstBlockSplit {
    arma::mat x1, u1, lamx0, B, Bt, Sinv;
    double kappa;
    long long ne, p1;
};

FirstBlockSplit split_first_block(const arma::mat& x, int dfoff, int pdim, double tfrac) {
    FirstBlockSplit fb;
    const long long N = x.n_rows;
    const long long d = training_rows(x.n_rows, tfrac);
    fb.p1 = x.n_cols;
    fb.ne = N - d;
    const arma::mat x0 = rows_of(x, 0, d - 1);
    fb.x1 = rows_of(x, d, N - 1);
    fb.lamx0 = makelamprior_(x0, dfoff, pdim, (int) d, (1.0 - tfrac) / tfrac, fb.kappa);
    fb.u1 = arma::ones(fb.ne, 1);
    fb.B = BpLS(fb.x1, fb.u1);
    fb.Bt = fb.B.t();
    fb.Sinv = SigmainvLS(fb.x1, fb.u1, fb.B);
    return fb;
}

// log m = log f + log prior(lambda) + log prior(Omegax) - log posterior(Omegax)
// - log posterior(lambda), the prior of Omegax being ((2 pdim - dfoff + 1)/2) log|Sinv|.
double first_block_logmarg(double ll, double priorlam, double Ls, double pdfomx,
                           double pdflam, int pdim, int dfoff) {
    const double a = ((double(pdim) + double(pdim)) - double(dfoff)) + 1.0;
    return ((ll + priorlam) + a * 0.5 * Ls) - (pdfomx + pdflam);
}

}  // namespace

double logmargc(arma::mat lambda, arma::mat x, int dfoff) {
    const arma::uword n = x.n_rows, p1 = x.n_cols;
    const arma::mat lt = lambda.t();
    arma::mat S(p1, p1, arma::fill::zeros);
    for (arma::uword t = 0; t < n; ++t) {
        const arma::mat d = x.row(t) - lt;
        S += d.t() * d;
    }
    const double L = lndet(S);
    const long long m = (long long) n + (long long) p1 - (long long) dfoff;
    return double(m) * (-0.5) * L;
}

arma::mat hessianp(arma::mat lambda, arma::mat x, int dfoff) {
    return hessian([&x, dfoff](arma::mat y) { return logmargc(y, x, dfoff); }, lambda);
}

void hessp_(arma::mat& H, double (*f)(arma::mat, arma::mat), arma::mat theta,
            arma::mat data) {
    H = hessian([f, &data](arma::mat y) { return f(y, data); }, theta);
}

arma::mat negHinv(arma::mat lambda, arma::mat x, int dfoff) {
    const arma::mat H = hessianp(lambda, x, dfoff);
    const arma::mat Hinv = arma::inv(H);
    return -Hinv;
}

arma::mat makelamprior_(arma::mat x, int dfoff, int pdim, int nobs, double kscale,
                        double& kappa) {
    require_count(nobs, "nobs");
    const arma::mat u(nobs, 1, arma::fill::ones);
    const arma::mat r = (u.t() * x) / double(nobs);
    const arma::mat lamx0 = r.t();
    const arma::mat ur = u * r;
    const arma::mat D = x - ur;
    const arma::mat S = (D.t() * D) / double(nobs);
    const arma::mat V = negHinv(lamx0, x, dfoff);
    const double rho = arma::accu(V.diag() / S.diag());
    kappa = (rho * kscale) / double(pdim);
    return lamx0;
}

Rcpp::List makelamprior(arma::mat x, int dfoff, int pdim, int nobs, double kscale) {
    double kappa;
    const arma::mat lamx0 = makelamprior_(x, dfoff, pdim, nobs, kscale, kappa);
    return Rcpp::List::create(Rcpp::Named("lamx0_") = lamx0, Rcpp::Named("kappa") = kappa);
}

double xmarg0(arma::mat x, int dfoff, int pdim, double tfrac) {
    const double log2 = 0.6931471805599453, logpi = 1.1447298858494002;
    const FirstBlockSplit fb = split_first_block(x, dfoff, pdim, tfrac);
    const long long ne = fb.ne, p1 = fb.p1;
    const double c = fb.kappa * double(ne) + 1.0;
    const double L1 = std::log(c);
    const double a = double(ne + p1 - dfoff) * 0.5;
    const double G = multigamma(a, double(p1));

    const arma::mat dev = (fb.Bt - fb.lamx0) * (double(ne) / c);
    const arma::mat outer = dev * (fb.B - fb.lamx0.t());
    const arma::mat Sn = double(ne) * arma::inv(fb.Sinv) + outer;
    const double Ld = logdet(Sn);

    const double t1 = double((p1 - dfoff) * p1) * 0.5 * log2;
    const double t2 = double(-ne * p1) * 0.5 * logpi - double(p1) * 0.5 * L1;
    const double t3 = double(dfoff - ne - p1) * 0.5 * Ld;
    return ((t1 + t2) + G) + t3;
}

Rcpp::List xmarg(arma::mat x, int dfoff, int pdim, double tfrac) {
    const FirstBlockSplit fb = split_first_block(x, dfoff, pdim, tfrac);
    const double ne = double(fb.ne);
    const double c = ne * fb.kappa + 1.0;
    const double s = 1.0 / c;
    const double w = (ne * fb.kappa) / c;
    const arma::mat mpost = fb.lamx0 * s + fb.Bt * w;

    const arma::mat E = fb.x1 - fb.u1 * fb.B;
    const arma::mat delta = fb.Bt - fb.lamx0;
    const arma::mat Sp = E.t() * E + (s * ne) * delta * delta.t();

    const double nu = double(fb.ne + pdim - (long long) dfoff);
    const double pdfomx = diwish(fb.Sinv, nu, Sp);
    const double pdflam = dmvn1(fb.Bt, mpost, fb.Sinv * (1.0 / fb.kappa + ne));
    const double ll = loglik(fb.x1, fb.u1, fb.B, fb.Sinv);
    const double priorlam = dmvn1(fb.Bt, fb.lamx0, fb.Sinv / fb.kappa);
    const double Ls = logdet(fb.Sinv);
    const double logmarg = first_block_logmarg(ll, priorlam, Ls, pdfomx, pdflam, pdim, dfoff);

    return Rcpp::List::create(Rcpp::Named("loglik") = ll, Rcpp::Named("logmarg") = logmarg);
}

Rcpp::List xmarg1(arma::mat x, int dfoff, int pdim, double tfrac) {
    const FirstBlockSplit fb = split_first_block(x, dfoff, pdim, tfrac);
    const double ne = double(fb.ne);
    const double c = ne * fb.kappa + 1.0;
    const double s = 1.0 / c;
    const double w = (ne * fb.kappa) / c;
    const arma::mat mpost = fb.lamx0 * s + fb.Bt * w;

    const arma::mat Xc = fb.x1 - fb.u1 * fb.lamx0.t();
    const double c2 = 1.0 / fb.kappa + ne;
    // Xc' (I - u1 u1'/c2) Xc without the ne x ne centring matrix: with the
    // column sums s = Xc' u1 it is Xc'Xc - s s'/c2.
    const arma::vec colsum = Xc.t() * fb.u1;
    const arma::mat Sp = Xc.t() * Xc - (colsum * colsum.t()) / c2;

    const double nu = double(fb.ne + pdim - (long long) dfoff);
    const double pdfomx = diwish(fb.Sinv, nu, Sp);
    const double pdflam = dmvn1(fb.Bt, mpost, fb.Sinv * c2);
    const double ll = loglik(fb.x1, fb.u1, fb.B, fb.Sinv);
    const double priorlam = dmvn1(fb.Bt, fb.lamx0, fb.Sinv / fb.kappa);
    const double Ls = logdet(fb.Sinv);
    const double logmarg = first_block_logmarg(ll, priorlam, Ls, pdfomx, pdflam, pdim, dfoff);

    return Rcpp::List::create(Rcpp::Named("loglik") = ll, Rcpp::Named("logmarg") = logmarg,
                              Rcpp::Named("kappa") = fb.kappa, Rcpp::Named("lam0_") = fb.lamx0,
                              Rcpp::Named("pdfomx") = pdfomx, Rcpp::Named("pdflam") = pdflam,
                              Rcpp::Named("X") = fb.x1);
}

Rcpp::List wmarg(arma::mat w, arma::mat x, int pdim, double tfrac) {
    const long long N = w.n_rows;
    const long long d = training_rows(w.n_rows, tfrac);
    const long long ne = N - d;
    const arma::mat w1 = rows_of(w, d, N - 1);
    const arma::mat x1 = rows_of(x, d, N - 1);

    const arma::mat Bhat = BpLS(w1, x1);
    const arma::mat Bt = Bhat.t();
    const arma::mat Sinv = SigmainvLS(w1, x1, Bhat);
    const double Ls = logdet(Sinv);
    const double ll = loglik(w1, x1, Bhat, Sinv);
    const double pdfomwx = postSigma(Sinv, w1, Bt, x1, double(ne));
    const double pdfgam = postb(Bt, Bt, x1, Sinv);
    // the flat prior of gamma contributes 0
    const double logmarg = ((ll + 0.0) + ((double(pdim) + 1.0) * 0.5) * Ls) - (pdfomwx + pdfgam);

    return Rcpp::List::create(Rcpp::Named("loglik") = ll, Rcpp::Named("logmarg") = logmarg,
                              Rcpp::Named("pdfomwx") = pdfomwx, Rcpp::Named("pdfgam") = pdfgam,
                              Rcpp::Named("X") = x1);
}
