#include "studentt.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "gaussian.h"
#include "numeric.h"
#include "progress.h"
#include "rows.h"


namespace {

// (A + A')/2 from the unsymmetrised values.
arma::mat sym(const arma::mat& A) {
    return (A + A.t()) / 2.0;
}

// The samplers report after sweep s when s / nprint is a whole number; an
// infinite or NaN quotient never passes (nprint = 0 prints nothing).
bool report_due(std::int64_t s, double nprint) {
    const double y = static_cast<double>(s) / nprint;
    return y - std::round(y) == 0.0;
}

// The matrix library's standard print of M, one flushed line per row, and an
// empty line after it.
void print_matrix(const arma::mat& M) {
    std::ostringstream text;
    text << M;
    std::istringstream lines(text.str());
    std::string line;
    while (std::getline(lines, line)) std::cout << line << std::endl;
    std::cout << std::endl;
}

void require_dof(double nu) {
    if (!(nu > 0.0) || !std::isfinite(nu))
        throw std::invalid_argument("nu must be a positive finite number");
}

void require_finite(const arma::mat& A, const char* name) {
    if (!A.is_finite())
        throw std::invalid_argument(std::string(name) + " must not contain NA, NaN or Inf");
}

// Sum over the rows d_t of D of the multivariate t log density at d_t with
// location 0, precision P and nu degrees of freedom: the factor of P, its
// log-determinant and the constants are computed once. D is overwritten.
double mvt_logsum(arma::mat& D, const arma::mat& P, double nu) {
    const arma::mat R = arma::chol(P);
    const double h = arma::accu(arma::log(R.diag()));
    times_upper_t(D, R);  // row t is now (R d_t)'
    return mvt_sum(arma::sum(arma::square(D), 1), h, D.n_cols, nu);
}

// Upper Cholesky factor of sym(P) for a P symmetric to rounding and positive
// definite, far enough from singular (by the bounds of kronfactor() for one
// factor) that a computation through it agrees to rounding with one through
// inv(P); false otherwise.
bool sound_factor(const arma::mat& P, arma::mat& U) {
    if (P.is_empty() || !P.is_finite() || !nearsym(P) || !arma::chol(U, sym(P)))
        return false;
    const FactorCond c = factorcond(U);
    return c.scaled >= SCALED_RCOND_MIN && c.unscaled >= UNSCALED_RCOND_MIN;
}

// The draw of gamvec from the precision kron(XtX, Omegawxinv) formed and
// factored in full, given XtX = xs'xs and XtW = xs'ws. It serves the shapes
// that the factored form does not cover, so that they fail, warn or succeed
// exactly as the full form does.
arma::mat gamma_dense(const arma::mat& XtX, const arma::mat& XtW, const arma::mat& Omegawxinv,
                      int nr, int nc, const arma::vec& gamfix, int ordinate, double& pdf,
                      arma::vec& gamvec) {
    const arma::mat K = sym(arma::kron(XtX, Omegawxinv));
    const arma::mat Bhat = arma::inv(XtX) * XtW;  // evaluated as a solve
    const arma::vec ghat = arma::vectorise(Bhat.t());
    gamvec = rndmvn1_(ghat, K);

    arma::mat gamma(nr, nc, arma::fill::zeros);
    const arma::uword m = std::min<arma::uword>(gamma.n_elem, gamvec.n_elem);
    for (arma::uword i = 0; i < m; ++i) gamma(i) = gamvec(i);

    pdf = (ordinate == 1) ? dmvn1(gamfix, ghat, K) : 0.0;
    return gamma;
}

arma::mat gamsim_dense(const arma::mat& ws, const arma::mat& xs, const arma::mat& Omegawxinv,
                       int nr, int nc, const arma::vec& gamfix, int ordinate, double& pdf,
                       arma::vec& gamvec) {
    const arma::mat XtX = xs.t() * xs;
    const arma::mat XtW = xs.t() * ws;
    return gamma_dense(XtX, XtW, Omegawxinv, nr, nc, gamfix, ordinate, pdf, gamvec);
}

}  // namespace

// ---------------------------------------------------------------------------
// Latent scales and coefficients

arma::vec tausim(const arma::mat& e, const arma::mat& Omegainv, double nu, int n, int k) {
    return tausim(e, Omegainv, arma::mat(), nu, n, k);
}

arma::vec tausim(const arma::mat& e, const arma::mat& Omegainv, const arma::mat& U, double nu,
                 int n, int k) {
    require_count(n, "n");
    const arma::vec q = residual_forms(e, Omegainv, U);
    return tauroots(rndc_(n, static_cast<double>(k) + nu), q, nu);
}

arma::vec tausim(const arma::mat& ex, const arma::mat& ew, const arma::mat& Omegaxinv,
                 const arma::mat& Omegawxinv, double nu, int n, int k) {
    return tausim(ex, ew, Omegaxinv, Omegawxinv, arma::mat(), arma::mat(), nu, n, k);
}

arma::vec tausim(const arma::mat& ex, const arma::mat& ew, const arma::mat& Omegaxinv,
                 const arma::mat& Omegawxinv, const arma::mat& Ux, const arma::mat& Uw,
                 double nu, int n, int k) {
    require_count(n, "n");
    const arma::vec q = residual_forms(ex, ew, Omegaxinv, Omegawxinv, Ux, Uw);
    return tauroots(rndc_(n, static_cast<double>(k) + nu), q, nu);
}

namespace {

// Upper Cholesky factor of sym(Omegawxinv) and its condition numbers, for a
// precision that stays fixed over many draws; ok is false when the
// factorisation fails, and the draw then is gamsim's own.
struct WxFactor {
    arma::mat U;
    FactorCond cond = {0.0, 0.0};
    bool ok = false;
};

WxFactor factor_wx(const arma::mat& Omegawxinv) {
    WxFactor f;
    if (Omegawxinv.is_square() && Omegawxinv.n_rows > 0) {
        f.ok = arma::chol(f.U, sym(Omegawxinv));
        if (f.ok) f.cond = factorcond(f.U);
    }
    return f;
}

// The precision of gamvec = vec(gamma) is K = kron(XtX, Omegawxinv), whose upper
// Cholesky factor is kron(Ux, Uw) for the factors Ux of XtX and Uw of Omegawxinv.
// With (A kron B) vec(Z) = vec(B Z A') for a p2 x p1 matrix Z, the draw
// ghat + solve(kron(Ux, Uw), z) is ghat + vec(Uw^{-1} Z Ux^{-T}), and the
// ordinate's log-determinant and quadratic form are
//   log|kron(Ux, Uw)| = p2 log|Ux| + p1 log|Uw|,   |kron(Ux, Uw) d|^2 = |Uw D Ux'|_F^2.
// fixed, when given and ok, is the factor of Omegawxinv. The rows enter
// through XtX = xs'xs and XtW = xs'ws of a p1-column xs and a p2-column ws.
arma::mat gamma_draw(const arma::mat& XtX, const arma::mat& XtW, const arma::mat& Omegawxinv,
                     const WxFactor* fixed, const arma::mat& Uknown, int nr, int nc,
                     const arma::vec& gamfix, int ordinate, double& pdf, arma::vec& gamvec) {
    const arma::uword p1 = XtX.n_cols, p2 = XtW.n_cols;
    arma::mat Ux, Uown;
    const bool given = fixed != nullptr && fixed->ok;
    const bool known = !given && Uknown.n_rows == p2 && Uknown.n_cols == p2;
    // where a factor fails, or kron(Ux, Uw) is too near singular to stand for
    // the full factor, the full form decides how the draw fails, warns or ends
    if (!arma::chol(Ux, XtX) || (!given && !known && !arma::chol(Uown, sym(Omegawxinv))))
        return gamma_dense(XtX, XtW, Omegawxinv, nr, nc, gamfix, ordinate, pdf, gamvec);
    const arma::mat& Uw = given ? fixed->U : known ? Uknown : Uown;
    if (!kronfactor(factorcond(Ux), given ? fixed->cond : factorcond(Uw)))
        return gamma_dense(XtX, XtW, Omegawxinv, nr, nc, gamfix, ordinate, pdf, gamvec);

    const arma::mat Bhat = arma::inv(XtX) * XtW;  // evaluated as a solve
    const arma::vec ghat = arma::vectorise(Bhat.t());
    const arma::mat Z = arma::reshape(rndn_(p1 * p2), p2, p1);
    const arma::mat Y = arma::solve(arma::trimatu(Uw), Z, arma::solve_opts::fast);
    const arma::mat Xt = arma::solve(arma::trimatu(Ux), Y.t(), arma::solve_opts::fast);
    gamvec = ghat + arma::vectorise(Xt.t());

    arma::mat gamma(nr, nc, arma::fill::zeros);
    const arma::uword m = std::min<arma::uword>(gamma.n_elem, gamvec.n_elem);
    for (arma::uword i = 0; i < m; ++i) gamma(i) = gamvec(i);

    pdf = 0.0;
    if (ordinate == 1) {
        const double log2pi = 1.8378770664093453;
        const arma::vec d = gamfix - ghat;
        const arma::mat T = (Uw * arma::reshape(d, p2, p1)) * Ux.t();
        const double h = p2 * arma::accu(arma::log(Ux.diag())) +
                         p1 * arma::accu(arma::log(Uw.diag()));
        const double q = arma::accu(arma::square(T));
        const double p = d.n_elem;
        pdf = (h + (p * 0.5) * (-log2pi)) - q * 0.5;
    }
    return gamma;
}

// Whether the sums of a p1-column xs and a p2-column ws fit the factored draw
// with precision Omegawxinv (p2 x p2).
bool gamma_fits(arma::uword p1, arma::uword p2, const arma::mat& Omegawxinv) {
    return p1 > 0 && p2 > 0 && Omegawxinv.n_rows == p2 && Omegawxinv.n_cols == p2;
}

// The draw given the sums; shapes that do not fit take the full form.
arma::mat gamma_draw_sums(const RowSums& s, const arma::mat& Omegawxinv, const WxFactor* fixed,
                          const arma::mat& Uknown, int nr, int nc, const arma::vec& gamfix,
                          int ordinate, double& pdf, arma::vec& gamvec) {
    require_count(nr, "nr");
    require_count(nc, "nc");
    if (!gamma_fits(s.XtX.n_cols, s.XtW.n_cols, Omegawxinv))
        return gamma_dense(s.XtX, s.XtW, Omegawxinv, nr, nc, gamfix, ordinate, pdf, gamvec);
    return gamma_draw(s.XtX, s.XtW, Omegawxinv, fixed, Uknown, nr, nc, gamfix, ordinate, pdf,
                      gamvec);
}

arma::mat gamsim_factored(const arma::mat& ws, const arma::mat& xs,
                          const arma::mat& Omegawxinv, const WxFactor* fixed,
                          const arma::mat& Uknown, int nr, int nc, const arma::vec& gamfix,
                          int ordinate, double& pdf, arma::vec& gamvec) {
    require_count(nr, "nr");
    require_count(nc, "nc");
    const bool conform = xs.n_rows == ws.n_rows && gamma_fits(xs.n_cols, ws.n_cols, Omegawxinv);
    if (!conform) return gamsim_dense(ws, xs, Omegawxinv, nr, nc, gamfix, ordinate, pdf, gamvec);
    const arma::mat XtX = xs.t() * xs;
    const arma::mat XtW = xs.t() * ws;
    return gamma_draw(XtX, XtW, Omegawxinv, fixed, Uknown, nr, nc, gamfix, ordinate, pdf,
                      gamvec);
}

}  // namespace

arma::mat gamsim(const arma::mat& ws, const arma::mat& xs, const arma::mat& Omegawxinv,
                 int nr, int nc, arma::vec gamfix, int ordinate, double& pdf,
                 arma::vec& gamvec) {
    return gamsim_factored(ws, xs, Omegawxinv, nullptr, arma::mat(), nr, nc, gamfix, ordinate,
                           pdf, gamvec);
}

arma::mat gamsim(const arma::mat& ws, const arma::mat& xs, const arma::mat& Omegawxinv,
                 const arma::mat& Uw, int nr, int nc, arma::vec gamfix, int ordinate,
                 double& pdf, arma::vec& gamvec) {
    return gamsim_factored(ws, xs, Omegawxinv, nullptr, Uw, nr, nc, gamfix, ordinate, pdf,
                           gamvec);
}

// ---------------------------------------------------------------------------
// Covariances and the mean

namespace {

// tau-weighted cross-product of the first block around lamrow
arma::mat xscatter(const arma::mat& xs, const arma::vec& tauroot, const arma::rowvec& lamrow) {
    const arma::mat E = xs - tauroot * lamrow;
    return sym(E.t() * E);
}

// tau-weighted cross-product of the second block around gamma x_t
arma::mat wscatter(const arma::mat& ws, const arma::mat& xs, const arma::mat& gammat) {
    const arma::mat E = ws - xs * gammat;
    return sym(E.t() * E);
}

// An inverse-Wishart draw with scale S; vechS receives the scale.
arma::mat iwdraw(double df, const arma::mat& S, arma::vec& vechS) {
    vechS = vech_(S);
    return riwish(df, S);
}

// The same draw with its inverse P, the precision, and P's upper Cholesky
// factor U: from the draw's factors where riwish forms them, else inv() of the
// draw (as a caller inverting the draw has it) and an empty U.
arma::mat iwdraw(double df, const arma::mat& S, arma::vec& vechS, arma::mat& P, arma::mat& U) {
    vechS = vech_(S);
    return riwish(df, S, iwscale(S), &P, &U);
}

// The draw of lambda given tt = sum_t tau_t and tx = sum_t tau_t x_t'.
arma::mat lambda_draw(double tt, const arma::rowvec& tx, const arma::mat& Omegaxinv,
                      arma::vec lamx0, double kappa, arma::vec lamfix, int ordinate,
                      double& pdf) {
    const double c = tt;                // sum of the latent scales
    const arma::vec xw = (tx / c).t();  // tau-weighted mean of x
    const arma::mat P0 = Omegaxinv / kappa;
    const arma::mat P1 = sym(P0 + Omegaxinv * c);
    const arma::vec r = P0 * lamx0;
    const arma::vec s = c * Omegaxinv * xw;
    const arma::vec m1 = arma::solve(P1, s + r);
    const arma::vec lambda = rndmvn1_(m1, P1);
    pdf = (ordinate == 1) ? dmvn1(lamfix, m1, P1) : 0.0;
    return lambda;
}

}  // namespace

arma::mat Omegaxsim(const arma::mat& xs, arma::vec tauroot, arma::rowvec lamrow, int n,
                    int dfadd, int dfsub, int adjust, arma::vec& vechS) {
    const arma::mat S = xscatter(xs, tauroot, lamrow);
    const std::int64_t df = (adjust == 1)
        ? static_cast<std::int64_t>(n) + dfadd - dfsub
        : static_cast<std::int64_t>(n);
    return iwdraw(static_cast<double>(df), S, vechS);
}

arma::mat Omegawxsim(const arma::mat& ws, const arma::mat& xs, const arma::mat& gammat,
                     int n, arma::vec& vechS) {
    return iwdraw(static_cast<double>(n), wscatter(ws, xs, gammat), vechS);
}

// The draws above with the precision and its factor, as iwdraw() gives them.
arma::mat Omegaxsim(const arma::mat& xs, arma::vec tauroot, arma::rowvec lamrow, int n,
                    int dfadd, int dfsub, int adjust, arma::vec& vechS, arma::mat& Omegaxinv,
                    arma::mat& Ux) {
    const arma::mat S = xscatter(xs, tauroot, lamrow);
    const std::int64_t df = (adjust == 1)
        ? static_cast<std::int64_t>(n) + dfadd - dfsub
        : static_cast<std::int64_t>(n);
    return iwdraw(static_cast<double>(df), S, vechS, Omegaxinv, Ux);
}

arma::mat Omegawxsim(const arma::mat& ws, const arma::mat& xs, const arma::mat& gammat,
                     int n, arma::vec& vechS, arma::mat& Omegawxinv, arma::mat& Uw) {
    return iwdraw(static_cast<double>(n), wscatter(ws, xs, gammat), vechS, Omegawxinv, Uw);
}

arma::mat lambdasim(const arma::mat& xs, arma::vec tauroot, const arma::mat& Omegaxinv,
                    arma::vec lamx0, double kappa, arma::vec lamfix, int ordinate,
                    double& pdf) {
    const double c = arma::dot(tauroot, tauroot);
    const arma::rowvec tx = tauroot.t() * xs;
    return lambda_draw(c, tx, Omegaxinv, lamx0, kappa, lamfix, ordinate, pdf);
}

// ---------------------------------------------------------------------------
// Log-likelihoods with the latent scales integrated out

// The joint precision of (x_t, w_t) is [I, -gamma'; 0, I] diag(Omegaxinv,
// Omegawxinv) [I, 0; -gamma, I], so that with Ux'Ux = Omegaxinv and
// Uw'Uw = Omegawxinv the quadratic form at row t is
// |Ux (x_t - lambda)|^2 + |Uw (w_t - gamma x_t)|^2 and half the log-determinant
// log|Ux| + log|Uw|: no joint covariance to form and invert. Taken where both
// precisions have sound factors and the sizes fit; otherwise the joint form,
// which fails where it always did.
double loglikt(arma::mat x, arma::vec lambda, arma::mat Omegaxinv, arma::mat w,
               arma::mat gamma, arma::mat Omegawxinv, double nu, int p1, int p2, int n) {
    require_count(p1, "p1");
    require_count(p2, "p2");
    require_count(n, "n");
    arma::mat Ux, Uw;
    const arma::uword q1 = p1, q2 = p2;
    if (x.n_rows == w.n_rows && arma::uword(n) <= x.n_rows && x.n_cols == q1 &&
        w.n_cols == q2 && lambda.n_elem == q1 && gamma.n_rows == q2 && gamma.n_cols == q1 &&
        lambda.is_finite() && gamma.is_finite() && Omegaxinv.n_rows == q1 &&
        Omegawxinv.n_rows == q2 && sound_factor(Omegaxinv, Ux) &&
        sound_factor(Omegawxinv, Uw)) {
        if (n == 0) return 0.0;
        arma::mat Dx = x.head_rows(n);
        arma::mat Dw = w.head_rows(n) - Dx * gamma.t();
        Dx.each_row() -= lambda.t();
        times_upper_t(Dx, Ux);
        times_upper_t(Dw, Uw);
        const arma::vec q = arma::sum(arma::square(Dx), 1) + arma::sum(arma::square(Dw), 1);
        const double h = arma::accu(arma::log(Ux.diag())) + arma::accu(arma::log(Uw.diag()));
        return mvt_sum(q, h, double(q1 + q2), nu);
    }
    arma::mat D = cbind_(x, w);
    const arma::mat Omega = makeOmega(Omegaxinv, gamma, Omegawxinv, p1, p2);
    const arma::vec mu = arma::join_cols(lambda, gamma * lambda);
    const arma::mat P = arma::inv(Omega);
    if (n == 0) return 0.0;
    if (mu.n_elem != D.n_cols || P.n_rows != D.n_cols || arma::uword(n) > D.n_rows) {
        // sizes that do not fit fail at the row where the density fails
        const arma::mat Yt = D.t();
        double ll = 0.0;
        for (int t = 0; t < n; ++t) ll += pdfmvt1_(Yt.col(t), mu, P, nu);
        return ll;
    }
    if (arma::uword(n) < D.n_rows) D.shed_rows(n, D.n_rows - 1);
    D.each_row() -= mu.t();
    return mvt_logsum(D, P, nu);
}

double loglikxt(arma::mat x, arma::vec lambda, arma::mat Omegaxinv, double nu, int n,
                int p1) {
    require_count(n, "n");
    require_count(p1, "p1");
    arma::mat E = x - arma::ones<arma::vec>(n) * lambda.t();
    if (n == 0) return 0.0;
    if (E.n_cols != arma::uword(p1) || Omegaxinv.n_rows != E.n_cols ||
        Omegaxinv.n_cols != E.n_cols) {
        // sizes that do not fit fail at the first row, as the density does
        const arma::mat Et = E.t();
        const arma::vec z(p1, arma::fill::zeros);
        double ll = 0.0;
        for (int t = 0; t < n; ++t) ll += pdfmvt1_(Et.col(t), z, Omegaxinv, nu);
        return ll;
    }
    return mvt_logsum(E, Omegaxinv, nu);
}

// Gibbs samplers with the marginal likelihood by the ordinate method

namespace {

enum class Estimator { classic, consistent };

// The two estimators share the chain, the ordinates and the reduced run; they
// differ in the covariance steps and in the point at which the prior kernels
// are taken.
//
// classic: Omegax ~ IW(n - p2, S) (first block alone IW(n, S)) and
// Omegawx ~ IW(n, Sw); the kernels at the means of the covariance draws.
//
// consistent: the full conditionals under lambda | Omegax ~ N(lamx0, kappa
// Omegax), the kernels |Omegax|^-(p1 - p2 + 1)/2 (first block alone
// |Omegax|^-(p1 + 1)/2) and |Omegawx|^-(p1 + p2 + 1)/2 and a flat prior on
// gamma:
//   Omegax | lambda, tau ~ IW(n - p2 + 1, S + (lambda - lamx0)(lambda - lamx0)'/kappa)
//   (first block alone IW(n + 1, ...)),   Omegawx | gamma, tau ~ IW(n + p1, Sw);
// likelihood, priors and ordinates all at the one point (lamst, inv(omxinvm),
// gammast, inv(omwxinvm)), as the marginal-likelihood identity needs.
struct Variant {
    double dfx;                 // degrees of freedom of the Omegax step and ordinate
    double dfwx;                // likewise for Omegawx
    bool lamprior;              // the Omegax scale carries the prior of lambda
    bool kernels_at_precision;  // prior kernels at the inverse mean precisions
};

Variant twoblock_variant(Estimator e, int n, int p1, int p2) {
    const double n_ = n, p1_ = p1, p2_ = p2;
    if (e == Estimator::classic) return {n_ - p2_, n_, false, false};
    return {n_ - p2_ + 1, n_ + p1_, true, true};
}

Variant firstblock_variant(Estimator e, int n) {
    const double n_ = n;
    if (e == Estimator::classic) return {n_, 0.0, false, false};
    return {n_ + 1, 0.0, true, true};
}

// The Omegax scale of the variant; dlam = lambda - lamx0.
arma::mat xscale(const Variant& v, const arma::mat& Sx, const arma::vec& dlam, double kappa) {
    arma::mat S = sym(Sx);
    if (v.lamprior) S += (dlam * dlam.t()) / kappa;
    return S;
}

// log|Omega| of a covariance block at the point where its prior kernel is taken:
// the mean covariance draw, or the inverse of the mean precision draw.
double kernel_logdet(const Variant& v, const arma::mat& covmean, const arma::mat& precmean) {
    return v.kernels_at_precision ? -logdet(precmean) : logdet(covmean);
}

void check_sampler_args(double nu, int nburn, int nsim) {
    require_count(nburn, "nburn");
    require_count(nsim, "nsim");
    require_dof(nu);
}

void report_sweep(std::int64_t s, const arma::mat& lambda, const arma::mat& Omegax,
                  const arma::vec* gamvec, const double* nu = nullptr) {
    std::cout << "this is g" << s << std::endl;
    std::cout << "this is lambda" << std::endl;
    print_matrix(lambda.t());
    std::cout << "this is Omegax" << std::endl;
    print_matrix(vech_(Omegax));
    if (gamvec != nullptr) {
        std::cout << "this is gam" << std::endl;
        print_matrix(gamvec->t());
    }
    if (nu != nullptr) {
        std::cout << "this is nu" << std::endl;
        std::cout << *nu << std::endl;
    }
    std::cout << "****************" << std::endl;
}

void report_reduced(std::int64_t j, double nprint) {
    if (!report_due(j, nprint)) return;
    std::cout << "this is g in the reduced run " << j << std::endl;
    std::cout << "****************" << std::endl;
}

// The rows' side of a run: one block on R's generator, or fixed blocks on
// `threads` threads with their own streams.
struct Threading {
    int threads = 0;
};

// A two-block chain: its state, from the least-squares start, and the draws of
// a sweep given the sums over its rows. The point holds lambda', gamma' and
// the precisions with their factors (those of the draws, empty where not
// known), as the rows see them.
struct TwoBlockChain {
    const arma::mat& x;
    const arma::mat& w;
    const arma::mat& lamx0;
    const double kappa;
    const Variant v;
    const int n, p1, p2;
    RowPoint point;
    arma::mat lambda, Omegax, Omegawx, gamma;
    arma::vec ghat0, dlam, vechSx, vechSwx, gamvec;
    double unused = 0.0;

    TwoBlockChain(const arma::mat& x_, const arma::mat& w_, const arma::mat& lamx0_,
                  double kappa_, const Variant& v_)
        : x(x_), w(w_), lamx0(lamx0_), kappa(kappa_), v(v_), n(w_.n_rows), p1(x_.n_cols),
          p2(w_.n_cols) {
        const arma::mat ones(n, 1, arma::fill::ones);
        const arma::rowvec xbar = BpLS(x, ones);
        point.two = true;
        point.lamrow = xbar;
        lambda = xbar.t();
        const arma::mat rx = x - ones * point.lamrow;
        point.Omegaxinv = arma::inv(sym(rx.t() * rx));
        const arma::mat Bhat = BpLS(w, x);
        point.gammat = Bhat;
        ghat0 = arma::vectorise(Bhat.t());
        point.Omegawxinv = sym(SigmainvLS(w, x, Bhat));
        if (v.lamprior) dlam = lambda - arma::vec(lamx0);
    }

    void draw(const RowSums& s) {
        Omegax = iwdraw(v.dfx, xscale(v, s.Sx, dlam, kappa), vechSx, point.Omegaxinv, point.Ux);
        lambda = lambda_draw(s.tt, s.tx, point.Omegaxinv, lamx0, kappa, lambda, 0, unused);
        point.lamrow = lambda.t();
        Omegawx = iwdraw(v.dfwx, sym(s.Sw), vechSwx, point.Omegawxinv, point.Uw);
        gamma = gamma_draw_sums(s, point.Omegawxinv, nullptr, point.Uw, p2, p1, ghat0, 0,
                                unused, gamvec);
    }

    void refresh() {
        point.gammat = gamma.t();
        if (v.lamprior) dlam = lambda - lamx0;
    }

    const arma::vec* coefficients() const { return &gamvec; }
};

// The first-block chain in the same form.
struct FirstBlockChain {
    const arma::mat& x;
    const arma::mat& lamx0;
    const double kappa;
    const Variant v;
    const int n, p1;
    RowPoint point;
    arma::mat lambda, Omegax;
    arma::vec dlam, vechSx;
    double unused = 0.0;

    FirstBlockChain(const arma::mat& x_, const arma::mat& lamx0_, double kappa_,
                    const Variant& v_)
        : x(x_), lamx0(lamx0_), kappa(kappa_), v(v_), n(x_.n_rows), p1(x_.n_cols) {
        const arma::mat ones(n, 1, arma::fill::ones);
        const arma::rowvec xbar = BpLS(x, ones);
        point.two = false;
        point.lamrow = xbar;
        lambda = xbar.t();
        const arma::mat rx = x - ones * point.lamrow;
        point.Omegaxinv = arma::inv(sym(rx.t() * rx));
        if (v.lamprior) dlam = lambda - arma::vec(lamx0);
    }

    void draw(const RowSums& s) {
        Omegax = iwdraw(v.dfx, xscale(v, s.Sx, dlam, kappa), vechSx, point.Omegaxinv, point.Ux);
        lambda = lambda_draw(s.tt, s.tx, point.Omegaxinv, lamx0, kappa, lambda, 0, unused);
        point.lamrow = lambda.t();
    }

    void refresh() {
        if (v.lamprior) dlam = lambda - lamx0;
    }

    const arma::vec* coefficients() const { return nullptr; }
};

// The t log-likelihood of the rows at the evaluation point: loglikt(), or on
// the blocks where both precisions have sound factors.
double twoblock_loglik(WholeRows&, const arma::mat& x, const arma::vec& lamst,
                       const arma::mat& omxinvm, const arma::mat& w, const arma::mat& gammast,
                       const arma::mat& omwxinvm, double nu, int p1, int p2, int n) {
    return loglikt(x, lamst, omxinvm, w, gammast, omwxinvm, nu, p1, p2, n);
}

double twoblock_loglik(BlockRows& rows, const arma::mat& x, const arma::vec& lamst,
                       const arma::mat& omxinvm, const arma::mat& w, const arma::mat& gammast,
                       const arma::mat& omwxinvm, double nu, int p1, int p2, int n) {
    arma::mat Ux, Uw;
    if (lamst.is_finite() && gammast.is_finite() && sound_factor(omxinvm, Ux) &&
        sound_factor(omwxinvm, Uw))
        return rows.mvt_rows(lamst, gammast, Ux, Uw, nu);
    return loglikt(x, lamst, omxinvm, w, gammast, omwxinvm, nu, p1, p2, n);
}

double firstblock_loglik(WholeRows&, const arma::mat& x, const arma::vec& lamst,
                         const arma::mat& omxinvm, double nu, int n, int p1) {
    return loglikxt(x, lamst, omxinvm, nu, n, p1);
}

double firstblock_loglik(BlockRows& rows, const arma::mat&, const arma::vec& lamst,
                         const arma::mat& omxinvm, double nu, int, int) {
    const arma::mat R = arma::chol(omxinvm);
    return rows.mvt_rows(lamst, arma::mat(), R, arma::mat(), nu);
}

template <class Rows>
Rcpp::List ruvsimt_run(const arma::mat& x, const arma::mat& w, const arma::mat& lamx0,
                       double kappa, double nu, double nprint, int nburn, int nsim,
                       Estimator estimator, const Threading& threading, Progress& progress) {
    const int n = w.n_rows, p1 = x.n_cols, p2 = w.n_cols;
    const Variant v = twoblock_variant(estimator, n, p1, p2);
    const std::uint64_t r1 = p1, r2 = p2;
    const arma::uword q1 = checked_size(r1 * (r1 + 1) / 2);
    const arma::uword q2 = checked_size(r2 * (r2 + 1) / 2);
    const arma::uword m = nsim;

    arma::mat lamd(p1, m, arma::fill::zeros);
    arma::mat omxd(q1, m, arma::fill::zeros), omxinvd(q1, m, arma::fill::zeros),
        Sxd(q1, m, arma::fill::zeros);
    arma::mat omwxd(q2, m, arma::fill::zeros), omwxinvd(q2, m, arma::fill::zeros),
        Swxd(q2, m, arma::fill::zeros);
    arma::mat gamd(checked_size(r1 * r2), m, arma::fill::zeros);
    arma::mat bd(p1, m, arma::fill::zeros);

    TwoBlockChain c(x, w, lamx0, kappa, v);
    Rows rows(x, w, true, threading.threads);

    for (std::int64_t i = -std::int64_t(nburn); i < nsim; ++i) {
        const std::int64_t s = nburn + i + 1;
        rows.interrupt(s);
        c.draw(rows.sweep(c.point, nu, p1 + p2, true));

        if (report_due(s, nprint)) report_sweep(s, c.lambda, c.Omegax, &c.gamvec);

        if (i >= 0) {
            const arma::uword j = i;
            const arma::vec Ol = c.point.Omegaxinv * c.lambda;
            bd.col(j) = ((nu - 2) * Ol) / nu;
            omxd.col(j) = vech_(c.Omegax);
            omxinvd.col(j) = vech_(c.point.Omegaxinv);
            Sxd.col(j) = c.vechSx;
            lamd.col(j) = c.lambda;
            omwxd.col(j) = vech_(c.Omegawx);
            omwxinvd.col(j) = vech_(c.point.Omegawxinv);
            Swxd.col(j) = c.vechSwx;
            gamd.col(j) = c.gamvec;
        }

        c.refresh();
        progress.step();
    }

    const arma::mat lamT = lamd.t(), bT = bd.t(), gamT = gamd.t();
    const arma::mat omxT = omxd.t(), omwxT = omwxd.t();
    const arma::mat omxinvT = omxinvd.t(), omwxinvT = omwxinvd.t();

    // posterior means; the precision means serve as precisions
    const arma::vec lamst = meanc_(lamT);
    const arma::mat omxm = xpnd(meanc_(omxT));
    const arma::mat omxinvm = xpnd(meanc_(omxinvT));
    const arma::mat omwxm = xpnd(meanc_(omwxT));
    const arma::mat omwxinvm = xpnd(meanc_(omwxinvT));
    const arma::vec gamst = meanc_(gamT);
    const arma::mat gammast = arma::reshape(gamst, p2, p1);

    // ordinate of the two covariances
    arma::rowvec pdfx(m), pdfwx(m);
    for (arma::uword j = 0; j < m; ++j) {
        poll_interrupt(j + 1);
        pdfx(j) = diwish(omxinvm, v.dfx, xpnd(Sxd.col(j)));
        pdfwx(j) = diwish(omwxinvm, v.dfwx, xpnd(Swxd.col(j)));
    }
    arma::rowvec scom;
    const double pdfom = pdfavg_(pdfx + pdfwx, scom);

    // reduced run with both precisions fixed at their posterior means, from the
    // chain's last lambda and gamma
    const WxFactor omwxf = factor_wx(omwxinvm);
    RowPoint fixed;
    fixed.two = true;
    fixed.Omegaxinv = omxinvm;
    fixed.Omegawxinv = omwxinvm;
    fixed.Ux = rowform_factor(omxinvm);
    fixed.Uw = rowform_factor(omwxinvm);
    arma::rowvec pdflgrow(m);
    double pl = 0.0, pg = 0.0;
    for (arma::uword j = 0; j < m; ++j) {
        rows.interrupt(j + 1);
        fixed.lamrow = c.point.lamrow;
        fixed.gammat = c.point.gammat;
        const RowSums& sums = rows.sweep(fixed, nu, p1 + p2, false);
        c.lambda = lambda_draw(sums.tt, sums.tx, omxinvm, lamx0, kappa, lamst, 1, pl);
        c.point.lamrow = c.lambda.t();
        c.gamma = gamma_draw_sums(sums, omwxinvm, &omwxf, arma::mat(), p2, p1, gamst, 1, pg,
                                  c.gamvec);
        pdflgrow(j) = pl + pg;

        report_reduced(std::int64_t(j) + 1, nprint);

        c.point.gammat = c.gamma.t();
        progress.step();
    }
    arma::rowvec sclg;
    const double pdflg = pdfavg_(pdflgrow, sclg);

    const double ll = twoblock_loglik(rows, x, lamst, omxinvm, w, gammast, omwxinvm, nu, p1, p2, n);
    const double priorlam = dmvn1(lamst, lamx0, omxinvm / kappa);
    const double prioromx =
        (double(p1) + p1 - (p1 + p2) + 1) * (-0.5) * kernel_logdet(v, omxm, omxinvm);
    const double prioromwx =
        (double(p1) + p2 + 1) * (-0.5) * kernel_logdet(v, omwxm, omwxinvm);
    const double logmarg = ((ll + priorlam) + prioromx) + prioromwx - (pdfom + pdflg);
    const double margnse = margnse_(arma::join_cols(scom, sclg), 20);
    progress.finish();

    return Rcpp::List::create(
        Rcpp::Named("modelname") = "student-t",
        Rcpp::Named("lambdam") = lamT,
        Rcpp::Named("bm") = bT,
        Rcpp::Named("gammam") = gamT,
        Rcpp::Named("omxm") = omxT,
        Rcpp::Named("omwxm") = omwxT,
        Rcpp::Named("omxinvm") = omxinvT,
        Rcpp::Named("omwxinvm") = omwxinvT,
        Rcpp::Named("logmarg") = logmarg,
        Rcpp::Named("loglik") = ll,
        Rcpp::Named("priorlam") = priorlam,
        Rcpp::Named("prioromx") = prioromx,
        Rcpp::Named("prioromwx") = prioromwx,
        Rcpp::Named("pdfom") = pdfom,
        Rcpp::Named("pdflg") = pdflg,
        Rcpp::Named("margnse") = margnse,
        Rcpp::Named("lamst") = lamst,
        Rcpp::Named("Omxinvst") = omxinvm);
}

template <class Rows>
Rcpp::List ruvsimxt_run(const arma::mat& x, const arma::mat& lamx0, double kappa, double nu,
                        double nprint, int nburn, int nsim, Estimator estimator,
                        const Threading& threading, Progress& progress) {
    const int n = x.n_rows, p1 = x.n_cols;
    const Variant v = firstblock_variant(estimator, n);
    const arma::uword q1 = checked_size(std::uint64_t(p1) * (std::uint64_t(p1) + 1) / 2);
    const arma::uword m = nsim;

    arma::mat lamd(p1, m, arma::fill::zeros);
    arma::mat omxd(q1, m, arma::fill::zeros), omxinvd(q1, m, arma::fill::zeros),
        Sxd(q1, m, arma::fill::zeros);
    arma::mat bd(p1, m, arma::fill::zeros);

    FirstBlockChain c(x, lamx0, kappa, v);
    const arma::mat none(x.n_rows, 0);
    Rows rows(x, none, false, threading.threads);

    for (std::int64_t i = -std::int64_t(nburn); i < nsim; ++i) {
        const std::int64_t s = nburn + i + 1;
        rows.interrupt(s);
        c.draw(rows.sweep(c.point, nu, p1, true));

        if (report_due(s, nprint)) report_sweep(s, c.lambda, c.Omegax, nullptr);

        if (i >= 0) {
            const arma::uword j = i;
            const arma::vec Ol = c.point.Omegaxinv * c.lambda;
            bd.col(j) = ((nu - 2) * Ol) / nu;
            omxd.col(j) = vech_(c.Omegax);
            omxinvd.col(j) = vech_(c.point.Omegaxinv);
            Sxd.col(j) = c.vechSx;
            lamd.col(j) = c.lambda;
        }

        c.refresh();
        progress.step();
    }

    const arma::mat lamT = lamd.t(), bT = bd.t(), omxT = omxd.t();
    const arma::mat omxm = xpnd(meanc_(omxT));
    const arma::mat omxinvm = xpnd(meanc_(omxinvd.t()));
    const arma::vec lamst = meanc_(lamT);

    arma::rowvec pdfx(m);
    for (arma::uword j = 0; j < m; ++j) {
        poll_interrupt(j + 1);
        pdfx(j) = diwish(omxinvm, v.dfx, xpnd(Sxd.col(j)));
    }
    arma::rowvec scomx;
    const double pdfomx = pdfavg_(pdfx, scomx);

    // reduced run with the precision fixed at its posterior mean
    RowPoint fixed;
    fixed.two = false;
    fixed.Omegaxinv = omxinvm;
    fixed.Ux = rowform_factor(omxinvm);
    arma::rowvec pdflrow(m);
    double pl = 0.0;
    for (arma::uword j = 0; j < m; ++j) {
        rows.interrupt(j + 1);
        fixed.lamrow = c.point.lamrow;
        const RowSums& sums = rows.sweep(fixed, nu, p1, false);
        c.lambda = lambda_draw(sums.tt, sums.tx, omxinvm, lamx0, kappa, lamst, 1, pl);
        c.point.lamrow = c.lambda.t();
        pdflrow(j) = pl;

        report_reduced(std::int64_t(j) + 1, nprint);
        progress.step();
    }
    arma::rowvec scl;
    const double pdfl = pdfavg_(pdflrow, scl);

    const double ll = firstblock_loglik(rows, x, lamst, omxinvm, nu, n, p1);
    const double priorlam = dmvn1(lamst, lamx0, omxinvm / kappa);
    const double prioromx =
        (double(p1) + p1 - p1 + 1) * (-0.5) * kernel_logdet(v, omxm, omxinvm);
    const double logmarg = ((ll + priorlam) + prioromx) - (pdfl + pdfomx);
    const double margnse = margnse_(arma::join_cols(scomx, scl), 20);
    progress.finish();

    return Rcpp::List::create(
        Rcpp::Named("modelname") = "student-t",
        Rcpp::Named("lambdam") = lamT,
        Rcpp::Named("bm") = bT,
        Rcpp::Named("omxm") = omxT,
        Rcpp::Named("logmarg") = logmarg,
        Rcpp::Named("loglik") = ll,
        Rcpp::Named("priorlam") = priorlam,
        Rcpp::Named("prioromx") = prioromx,
        Rcpp::Named("pdfomx") = pdfomx,
        Rcpp::Named("pdfl") = pdfl,
        Rcpp::Named("margnse") = margnse);
}

void check_twoblock(const arma::mat& x, const arma::mat& w, const arma::mat& lamx0, double nu,
                    int nburn, int nsim) {
    check_sampler_args(nu, nburn, nsim);
    require_finite(x, "x");
    require_finite(w, "w");
    require_finite(lamx0, "lamx0");
}

void check_firstblock(const arma::mat& x, const arma::mat& lamx0, double nu, int nburn,
                      int nsim) {
    check_sampler_args(nu, nburn, nsim);
    require_finite(x, "x");
    require_finite(lamx0, "lamx0");
}

Rcpp::List twoblock_t(const arma::mat& x, const arma::mat& w, const arma::mat& lamx0,
                      double kappa, double nu, double nprint, int nburn, int nsim,
                      Estimator estimator, SEXP callback) {
    check_twoblock(x, w, lamx0, nu, nburn, nsim);
    Progress progress(require_callback(callback), double(nburn) + 2.0 * nsim);
    return ruvsimt_run<WholeRows>(x, w, lamx0, kappa, nu, nprint, nburn, nsim, estimator,
                                  Threading(), progress);
}

Rcpp::List firstblock_t(const arma::mat& x, const arma::mat& lamx0, double kappa, double nu,
                        double nprint, int nburn, int nsim, Estimator estimator,
                        SEXP callback) {
    check_firstblock(x, lamx0, nu, nburn, nsim);
    Progress progress(require_callback(callback), double(nburn) + 2.0 * nsim);
    return ruvsimxt_run<WholeRows>(x, lamx0, kappa, nu, nprint, nburn, nsim, estimator,
                                   Threading(), progress);
}

}  // namespace

Rcpp::List ruvsimt(const arma::mat& x, const arma::mat& w, arma::mat lamx0, double kappa,
                   double nu, double nprint, int nburn, int nsim) {
    return twoblock_t(x, w, lamx0, kappa, nu, nprint, nburn, nsim, Estimator::classic,
                      R_NilValue);
}

Rcpp::List ruvsimtc(const arma::mat& x, const arma::mat& w, arma::mat lamx0, double kappa,
                    double nu, double nprint, int nburn, int nsim) {
    return twoblock_t(x, w, lamx0, kappa, nu, nprint, nburn, nsim, Estimator::consistent,
                      R_NilValue);
}

Rcpp::List ruvsimxt(const arma::mat& x, arma::mat lamx0, double kappa, double nu,
                    double nprint, int nburn, int nsim) {
    return firstblock_t(x, lamx0, kappa, nu, nprint, nburn, nsim, Estimator::classic,
                        R_NilValue);
}

Rcpp::List ruvsimxtc(const arma::mat& x, arma::mat lamx0, double kappa, double nu,
                     double nprint, int nburn, int nsim) {
    return firstblock_t(x, lamx0, kappa, nu, nprint, nburn, nsim, Estimator::consistent,
                        R_NilValue);
}

Rcpp::List ruvsimt_progress(const arma::mat& x, const arma::mat& w, arma::mat lamx0,
                            double kappa, double nu, double nprint, int nburn, int nsim,
                            SEXP progress) {
    return twoblock_t(x, w, lamx0, kappa, nu, nprint, nburn, nsim, Estimator::classic,
                      progress);
}

Rcpp::List ruvsimtc_progress(const arma::mat& x, const arma::mat& w, arma::mat lamx0,
                             double kappa, double nu, double nprint, int nburn, int nsim,
                             SEXP progress) {
    return twoblock_t(x, w, lamx0, kappa, nu, nprint, nburn, nsim, Estimator::consistent,
                      progress);
}

Rcpp::List ruvsimxt_progress(const arma::mat& x, arma::mat lamx0, double kappa, double nu,
                             double nprint, int nburn, int nsim, SEXP progress) {
    return firstblock_t(x, lamx0, kappa, nu, nprint, nburn, nsim, Estimator::classic,
                        progress);
}

Rcpp::List ruvsimxtc_progress(const arma::mat& x, arma::mat lamx0, double kappa, double nu,
                              double nprint, int nburn, int nsim, SEXP progress) {
    return firstblock_t(x, lamx0, kappa, nu, nprint, nburn, nsim, Estimator::consistent,
                        progress);
}

Rcpp::List ruvsimtc_mt(const arma::mat& x, const arma::mat& w, arma::mat lamx0, double kappa,
                       double nu, double nprint, int nburn, int nsim, double threads,
                       SEXP progress) {
    check_twoblock(x, w, lamx0, nu, nburn, nsim);
    Threading threading;
    threading.threads = require_threads(threads);
    Progress pr(require_callback(progress), double(nburn) + 2.0 * nsim);
    return ruvsimt_run<BlockRows>(x, w, lamx0, kappa, nu, nprint, nburn, nsim,
                                  Estimator::consistent, threading, pr);
}

Rcpp::List ruvsimxtc_mt(const arma::mat& x, arma::mat lamx0, double kappa, double nu,
                        double nprint, int nburn, int nsim, double threads, SEXP progress) {
    check_firstblock(x, lamx0, nu, nburn, nsim);
    Threading threading;
    threading.threads = require_threads(threads);
    Progress pr(require_callback(progress), double(nburn) + 2.0 * nsim);
    return ruvsimxt_run<BlockRows>(x, lamx0, kappa, nu, nprint, nburn, nsim,
                                   Estimator::consistent, threading, pr);
}

// ---------------------------------------------------------------------------
// The degrees of freedom as a parameter of the sweep

namespace {

void require_columns(const arma::mat& A, const char* name) {
    if (A.n_cols == 0)
        throw std::invalid_argument(std::string(name) + " must have at least one column");
}

// The slice update of u = log nu given the forms of the rows at the point; on
// fixed blocks the forms and the sum of h(u) come from one pass.
double slice_step(WholeRows& rows, const RowPoint& point, double p, const NuPrior& prior,
                  double u, double width) {
    rows.forms(point);
    return slice_nu(NuCond(rows.form_sums(), p, prior), u, width, SLICE_STEPS);
}

double slice_step(BlockRows& rows, const RowPoint& point, double p, const NuPrior& prior,
                  double u, double width) {
    double s = 0.0;
    rows.forms(point, 1.0 / std::exp(u), s);
    const NuCond f(rows.form_sums(), p, prior);
    return slice_nu(f, u, f.h_given(u, s), width, SLICE_STEPS);
}

// The sweeps of a chain with nu drawn first: the quadratic forms of the rows at
// the current state, the slice update of u = log nu, the latent scales given
// that nu, then the chain's draws; store(j, nu) keeps stored sweep j.
template <class Chain, class Rows, class Store>
double nu_chain(Chain& c, Rows& rows, const NuPrior& prior, double nustart, int k,
                double nprint, int nburn, int nsim, Progress& progress, Store store) {
    const double p = k;
    const double width = slice_width(c.n, p, nustart);
    double u = std::log(nustart);
    for (std::int64_t i = -std::int64_t(nburn); i < nsim; ++i) {
        const std::int64_t s = nburn + i + 1;
        rows.interrupt(s);
        u = slice_step(rows, c.point, p, prior, u, width);
        const double nu = std::exp(u);
        c.draw(rows.scales(c.point, nu, k, true));
        if (report_due(s, nprint)) report_sweep(s, c.lambda, c.Omegax, c.coefficients(), &nu);
        if (i >= 0) store(arma::uword(i), nu);
        c.refresh();
        progress.step();
    }
    progress.finish();
    return width;
}

NuPrior check_nu_run(const arma::vec& nuprior, double nustart, int nburn, int nsim) {
    require_count(nburn, "nburn");
    require_count(nsim, "nsim");
    const NuPrior prior = nu_prior(nuprior);
    require_nustart(nustart, prior);
    return prior;
}

NuPrior check_nu_twoblock(const arma::mat& x, const arma::mat& w, const arma::mat& lamx0,
                          const arma::vec& nuprior, double nustart, int nburn, int nsim) {
    const NuPrior prior = check_nu_run(nuprior, nustart, nburn, nsim);
    require_finite(x, "x");
    require_finite(w, "w");
    require_finite(lamx0, "lamx0");
    require_columns(x, "x");
    require_columns(w, "w");
    return prior;
}

NuPrior check_nu_firstblock(const arma::mat& x, const arma::mat& lamx0,
                            const arma::vec& nuprior, double nustart, int nburn, int nsim) {
    const NuPrior prior = check_nu_run(nuprior, nustart, nburn, nsim);
    require_finite(x, "x");
    require_finite(lamx0, "lamx0");
    require_columns(x, "x");
    return prior;
}

// The consistent two-block sampler with nu drawn first in each sweep, from its
// conditional given lambda, Omegax, gamma, Omegawx with the latent scales
// integrated out; the latent scales are then drawn given that nu. No reduced
// run: the marginal likelihood with nu unknown is formed from these draws and a
// fixed-nu run.
template <class Rows>
Rcpp::List ruvsimtnu_run(const arma::mat& x, const arma::mat& w, const arma::mat& lamx0,
                         double kappa, const NuPrior& prior, double nustart, double nprint,
                         int nburn, int nsim, const Threading& threading, Progress& progress) {
    const int n = w.n_rows, p1 = x.n_cols, p2 = w.n_cols;
    const Variant v = twoblock_variant(Estimator::consistent, n, p1, p2);
    const std::uint64_t r1 = p1, r2 = p2;
    const arma::uword q1 = checked_size(r1 * (r1 + 1) / 2);
    const arma::uword q2 = checked_size(r2 * (r2 + 1) / 2);
    const arma::uword m = nsim;

    arma::mat lamd(p1, m, arma::fill::zeros);
    arma::mat omxd(q1, m, arma::fill::zeros), omxinvd(q1, m, arma::fill::zeros);
    arma::mat omwxd(q2, m, arma::fill::zeros), omwxinvd(q2, m, arma::fill::zeros);
    arma::mat gamd(checked_size(r1 * r2), m, arma::fill::zeros);
    arma::rowvec nud(m, arma::fill::zeros);

    TwoBlockChain c(x, w, lamx0, kappa, v);
    Rows rows(x, w, true, threading.threads);
    const double width = nu_chain(c, rows, prior, nustart, p1 + p2, nprint, nburn, nsim,
                                  progress, [&](arma::uword j, double nu) {
                                      lamd.col(j) = c.lambda;
                                      omxd.col(j) = vech_(c.Omegax);
                                      omxinvd.col(j) = vech_(c.point.Omegaxinv);
                                      omwxd.col(j) = vech_(c.Omegawx);
                                      omwxinvd.col(j) = vech_(c.point.Omegawxinv);
                                      gamd.col(j) = c.gamvec;
                                      nud(j) = nu;
                                  });

    return Rcpp::List::create(
        Rcpp::Named("modelname") = "student-t",
        Rcpp::Named("lambdam") = lamd.t(),
        Rcpp::Named("gammam") = gamd.t(),
        Rcpp::Named("omxm") = omxd.t(),
        Rcpp::Named("omwxm") = omwxd.t(),
        Rcpp::Named("omxinvm") = omxinvd.t(),
        Rcpp::Named("omwxinvm") = omwxinvd.t(),
        Rcpp::Named("num") = nud.t(),
        Rcpp::Named("width") = width);
}

template <class Rows>
Rcpp::List ruvsimxtnu_run(const arma::mat& x, const arma::mat& lamx0, double kappa,
                          const NuPrior& prior, double nustart, double nprint, int nburn,
                          int nsim, const Threading& threading, Progress& progress) {
    const int n = x.n_rows, p1 = x.n_cols;
    const Variant v = firstblock_variant(Estimator::consistent, n);
    const arma::uword q1 = checked_size(std::uint64_t(p1) * (std::uint64_t(p1) + 1) / 2);
    const arma::uword m = nsim;

    arma::mat lamd(p1, m, arma::fill::zeros);
    arma::mat omxd(q1, m, arma::fill::zeros), omxinvd(q1, m, arma::fill::zeros);
    arma::rowvec nud(m, arma::fill::zeros);

    FirstBlockChain c(x, lamx0, kappa, v);
    const arma::mat none(x.n_rows, 0);
    Rows rows(x, none, false, threading.threads);
    const double width = nu_chain(c, rows, prior, nustart, p1, nprint, nburn, nsim, progress,
                                  [&](arma::uword j, double nu) {
                                      lamd.col(j) = c.lambda;
                                      omxd.col(j) = vech_(c.Omegax);
                                      omxinvd.col(j) = vech_(c.point.Omegaxinv);
                                      nud(j) = nu;
                                  });

    return Rcpp::List::create(
        Rcpp::Named("modelname") = "student-t",
        Rcpp::Named("lambdam") = lamd.t(),
        Rcpp::Named("omxm") = omxd.t(),
        Rcpp::Named("omxinvm") = omxinvd.t(),
        Rcpp::Named("num") = nud.t(),
        Rcpp::Named("width") = width);
}

}  // namespace

Rcpp::List ruvsimtnu(const arma::mat& x, const arma::mat& w, arma::mat lamx0, double kappa,
                     arma::vec nuprior, double nustart, double nprint, int nburn, int nsim) {
    return ruvsimtnu_progress(x, w, lamx0, kappa, nuprior, nustart, nprint, nburn, nsim,
                              R_NilValue);
}

Rcpp::List ruvsimxtnu(const arma::mat& x, arma::mat lamx0, double kappa, arma::vec nuprior,
                      double nustart, double nprint, int nburn, int nsim) {
    return ruvsimxtnu_progress(x, lamx0, kappa, nuprior, nustart, nprint, nburn, nsim,
                               R_NilValue);
}

Rcpp::List ruvsimtnu_progress(const arma::mat& x, const arma::mat& w, arma::mat lamx0,
                              double kappa, arma::vec nuprior, double nustart, double nprint,
                              int nburn, int nsim, SEXP progress) {
    const NuPrior prior = check_nu_twoblock(x, w, lamx0, nuprior, nustart, nburn, nsim);
    Progress pr(require_callback(progress), double(nburn) + nsim);
    return ruvsimtnu_run<WholeRows>(x, w, lamx0, kappa, prior, nustart, nprint, nburn, nsim,
                                    Threading(), pr);
}

Rcpp::List ruvsimxtnu_progress(const arma::mat& x, arma::mat lamx0, double kappa,
                               arma::vec nuprior, double nustart, double nprint, int nburn,
                               int nsim, SEXP progress) {
    const NuPrior prior = check_nu_firstblock(x, lamx0, nuprior, nustart, nburn, nsim);
    Progress pr(require_callback(progress), double(nburn) + nsim);
    return ruvsimxtnu_run<WholeRows>(x, lamx0, kappa, prior, nustart, nprint, nburn, nsim,
                                     Threading(), pr);
}

Rcpp::List ruvsimtnu_mt(const arma::mat& x, const arma::mat& w, arma::mat lamx0, double kappa,
                        arma::vec nuprior, double nustart, double nprint, int nburn, int nsim,
                        double threads, SEXP progress) {
    const NuPrior prior = check_nu_twoblock(x, w, lamx0, nuprior, nustart, nburn, nsim);
    Threading threading;
    threading.threads = require_threads(threads);
    Progress pr(require_callback(progress), double(nburn) + nsim);
    return ruvsimtnu_run<BlockRows>(x, w, lamx0, kappa, prior, nustart, nprint, nburn, nsim,
                                    threading, pr);
}

Rcpp::List ruvsimxtnu_mt(const arma::mat& x, arma::mat lamx0, double kappa, arma::vec nuprior,
                         double nustart, double nprint, int nburn, int nsim, double threads,
                         SEXP progress) {
    const NuPrior prior = check_nu_firstblock(x, lamx0, nuprior, nustart, nburn, nsim);
    Threading threading;
    threading.threads = require_threads(threads);
    Progress pr(require_callback(progress), double(nburn) + nsim);
    return ruvsimxtnu_run<BlockRows>(x, lamx0, kappa, prior, nustart, nprint, nburn, nsim,
                                     threading, pr);
}

// The conditional density of nu of dnucond() with the rows in fixed blocks on
// `threads` threads: the forms of a draw block by block in one pass, the sums
// over them block by block in block order, the normalising constant by
// nu_lognorm_nodes() with h at nueval in the pass of its nodes.
arma::mat dnucond_mt(const arma::mat& x, const arma::mat& w, const arma::mat& lambdam,
                     const arma::mat& omxinvm, const arma::mat& gammam,
                     const arma::mat& omwxinvm, arma::vec nuprior, arma::vec nustart,
                     arma::vec nueval, double threads) {
    const NuPrior prior = nu_prior(nuprior);
    const NuDraws d = check_nu_draws(x, w, lambdam, omxinvm, gammam, omwxinvm, nustart, nueval);
    const int nthreads = require_threads(threads);
    arma::mat out(d.m, nueval.n_elem);
    const arma::vec ueval = arma::log(nueval);
    const double p = double(d.p1) + d.p2;
    const RowBlocks blocks(d.n);
    arma::vec q(d.n), heval;
    const BlockFormSums sums(q, blocks, nthreads);
    for (arma::uword g = 0; g < d.m; ++g) {
        check_interrupt();
        RowPoint point;
        point.two = d.two;
        point.lamrow = lambdam.row(g);
        point.Omegaxinv = xpnd(omxinvm.row(g).t());
        if (d.two) {
            point.gammat = arma::reshape(gammam.row(g), d.p2, d.p1).t();
            point.Omegawxinv = xpnd(omwxinvm.row(g).t());
        }
        block_forms(x, w, kernel_point(point, d.p1, d.p2), blocks, nthreads, q);
        const NuCond f(sums, p, prior);
        const double lz = nu_lognorm_nodes(f, std::log(nustart(g)), ueval, heval);
        for (arma::uword j = 0; j < ueval.n_elem; ++j)
            out(g, j) = std::isfinite(heval(j)) ? (heval(j) - ueval(j)) - lz
                                                : -std::numeric_limits<double>::infinity();
    }
    return out;
}
// With p = p1 + p2 and q_t the quadratic form in the joint precision, row t
// contributes lgamma((nu + p)/2) - lgamma(nu/2) - (p/2) log(nu pi)
// - log|Omega|/2 - ((nu + p)/2) log(1 + q_t/nu). Degrees of freedom that are
// not positive give NaN, as the densities do.
namespace {

Rcpp::NumericMatrix tdensity_rows(const arma::mat& x, const arma::mat& w,
                                  const arma::mat& lambdam, const arma::mat& gammam,
                                  const arma::mat& omxm, const arma::mat& omwxm,
                                  const arma::vec& nu, int threads) {
    const arma::uword S = lambdam.n_rows;
    if (nu.n_elem != 1 && nu.n_elem != S) {
        throw std::invalid_argument("nu must have length 1 or one value per draw (" +
                                    std::to_string(S) + ")");
    }
    arma::vec ldet;
    Rcpp::NumericMatrix out = blockforms(x, w, lambdam, gammam, omxm, omwxm, ldet, threads);
    arma::mat L(out.begin(), out.nrow(), out.ncol(), false, true);
    const double p = x.n_cols + w.n_cols;
    arma::vec v(S), b(S), k(S);
    for (arma::uword s = 0; s < S; ++s) {
        v(s) = nu.n_elem == 1 ? nu(0) : nu(s);
        b(s) = (v(s) + p) * 0.5;
        k(s) = (v(s) > 0.0)
            ? ((lngamma(b(s)) - lngamma(v(s) * 0.5)) -
               (p * 0.5) * std::log(v(s) * 3.141592653589793)) - 0.5 * ldet(s)
            : arma::datum::nan;
    }
    const RowBlocks rows(L.n_cols);
    for_blocks(rows.count, threads, [&](arma::uword blk) {
        for (arma::uword t = rows.first(blk); t <= rows.last(blk); ++t)
            L.col(t) = k - b % arma::log1p(L.col(t) / v);
    });
    return out;
}

}  // namespace

Rcpp::NumericMatrix logliktrows(const arma::mat& x, const arma::mat& w,
                                const arma::mat& lambdam, const arma::mat& gammam,
                                const arma::mat& omxm, const arma::mat& omwxm,
                                const arma::vec& nu) {
    return tdensity_rows(x, w, lambdam, gammam, omxm, omwxm, nu, 1);
}

Rcpp::NumericMatrix logliktrows_mt(const arma::mat& x, const arma::mat& w,
                                   const arma::mat& lambdam, const arma::mat& gammam,
                                   const arma::mat& omxm, const arma::mat& omwxm,
                                   const arma::vec& nu, double threads) {
    const int nthreads = require_threads(threads);
    return tdensity_rows(x, w, lambdam, gammam, omxm, omwxm, nu, nthreads);
}
