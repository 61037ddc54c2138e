#include "studentt.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "blas.h"
#include "gaussian.h"
#include "numeric.h"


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

// B = B U' in place, for an upper-triangular p x p matrix U and p columns of B.
void times_upper_t(arma::mat& B, const arma::mat& U) {
    const int m = B.n_rows, p = B.n_cols;
    if (m == 0 || p == 0) return;
    const double one = 1.0;
    dtrmm_("R", "U", "T", "N", &m, &p, &one, U.memptr(), &p, B.memptr(), &m, 1, 1, 1, 1);
}

// The factor rowforms() works with: U with U'U = P for a symmetric positive
// definite P of side two or more, otherwise empty.
arma::mat rowform_factor(const arma::mat& P) {
    arma::mat U;
    if (!(P.n_rows > 1 && P.is_symmetric() && arma::chol(U, P))) U.reset();
    return U;
}

// e_t P e_t' for every row e_t of e (P is p x p for the p columns of e): for a
// symmetric positive definite P, |e_t U'|^2 with U'U = P, a triangular product
// of half the multiplications of e P; otherwise from e P. Uknown, when not
// empty, is that factor of P.
arma::vec rowforms(const arma::mat& e, const arma::mat& P, const arma::mat& Uknown) {
    const bool known =
        !Uknown.is_empty() && Uknown.n_rows == P.n_rows && Uknown.n_cols == P.n_cols;
    const arma::mat U = known ? Uknown : rowform_factor(P);
    if (!U.is_empty()) {
        arma::mat T = e;
        times_upper_t(T, U);
        return arma::sum(arma::square(T), 1);
    }
    const arma::mat eP = e * P;
    return arma::sum(eP % e, 1);
}

// Sum over t of the log density of the p-variate t with nu degrees of freedom
// whose quadratic forms are q_t and whose precision has log-determinant 2 h.
double mvt_sum(const arma::vec& q, double h, double p, double nu) {
    const double pi = 3.141592653589793;
    const double b = (p + nu) * 0.5;
    const double g1 = lngamma(b);
    const double g2 = lngamma(nu * 0.5);
    const double c = std::log(pi * nu);
    const double k = ((g1 - g2) - (p * 0.5) * c) + h;
    double ll = 0.0;
    for (arma::uword t = 0; t < q.n_elem; ++t) ll += k - std::log(q(t) / nu + 1) * b;
    return ll;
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

// gamsim with the precision kron(XtX, Omegawxinv) formed and factored in full.
// It serves the shapes that the factored form does not cover, so that they
// fail, warn or succeed exactly as the full form does.
arma::mat gamsim_dense(const arma::mat& ws, const arma::mat& xs, const arma::mat& Omegawxinv,
                       int nr, int nc, const arma::vec& gamfix, int ordinate, double& pdf,
                       arma::vec& gamvec) {
    const arma::mat XtX = xs.t() * xs;
    const arma::mat K = sym(arma::kron(XtX, Omegawxinv));
    const arma::mat XtW = xs.t() * ws;
    const arma::mat Bhat = arma::inv(XtX) * XtW;  // evaluated as a solve
    const arma::vec ghat = arma::vectorise(Bhat.t());
    gamvec = rndmvn1_(ghat, K);

    arma::mat gamma(nr, nc, arma::fill::zeros);
    const arma::uword m = std::min<arma::uword>(gamma.n_elem, gamvec.n_elem);
    for (arma::uword i = 0; i < m; ++i) gamma(i) = gamvec(i);

    pdf = (ordinate == 1) ? dmvn1(gamfix, ghat, K) : 0.0;
    return gamma;
}

// out = A with row t multiplied by s[t], written into out's memory.
void scale_rows(arma::mat& out, const arma::mat& A, const arma::vec& s) {
    for (arma::uword j = 0; j < A.n_cols; ++j) out.col(j) = A.col(j) % s;
}

}  // namespace

// ---------------------------------------------------------------------------
// Latent scales and coefficients

arma::vec tausim(const arma::mat& e, const arma::mat& Omegainv, double nu, int n, int k) {
    return tausim(e, Omegainv, arma::mat(), nu, n, k);
}

namespace {

// sqrt(tau_t) for tau_t ~ Gamma((nu + k)/2, (nu + q_t)/2): n chi-square draws
// with k + nu degrees of freedom over q_t + nu.
arma::vec tauroots(const arma::vec& q, double nu, int n, int k) {
    const arma::vec c = rndc_(n, static_cast<double>(k) + nu);
    return arma::sqrt(c / (q + nu));
}

}  // namespace

arma::vec tausim(const arma::mat& e, const arma::mat& Omegainv, const arma::mat& U, double nu,
                 int n, int k) {
    require_count(n, "n");
    arma::vec q;
    if (Omegainv.n_rows == e.n_cols && Omegainv.n_cols == e.n_cols) {
        q = rowforms(e, Omegainv, U);
    } else {
        // sizes that do not fit fail as the column-wise form does
        const arma::mat M = Omegainv * e.t();
        q = arma::sum(M % e.t(), 0).t();
    }
    return tauroots(q, nu, n, k);
}

arma::vec tausim(const arma::mat& ex, const arma::mat& ew, const arma::mat& Omegaxinv,
                 const arma::mat& Omegawxinv, double nu, int n, int k) {
    return tausim(ex, ew, Omegaxinv, Omegawxinv, arma::mat(), arma::mat(), nu, n, k);
}

arma::vec tausim(const arma::mat& ex, const arma::mat& ew, const arma::mat& Omegaxinv,
                 const arma::mat& Omegawxinv, const arma::mat& Ux, const arma::mat& Uw,
                 double nu, int n, int k) {
    const bool blocks = ex.n_rows == ew.n_rows && ex.n_cols > 0 && ew.n_cols > 0 &&
                        Omegaxinv.n_rows == ex.n_cols && Omegaxinv.n_cols == ex.n_cols &&
                        Omegawxinv.n_rows == ew.n_cols && Omegawxinv.n_cols == ew.n_cols;
    if (!blocks) {
        const arma::mat e = cbind_(ex, ew);
        const arma::mat Omegainv = blockdiagsq_(Omegaxinv, Omegawxinv);
        return tausim(e, Omegainv, nu, n, k);
    }
    require_count(n, "n");
    // the form of [ex, ew] with the block-diagonal precision, block by block
    const arma::vec q = rowforms(ex, Omegaxinv, Ux) + rowforms(ew, Omegawxinv, Uw);
    return tauroots(q, nu, n, k);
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
// fixed, when given and ok, is the factor of Omegawxinv.
arma::mat gamsim_factored(const arma::mat& ws, const arma::mat& xs,
                          const arma::mat& Omegawxinv, const WxFactor* fixed,
                          const arma::mat& Uknown, int nr, int nc, const arma::vec& gamfix,
                          int ordinate, double& pdf, arma::vec& gamvec) {
    require_count(nr, "nr");
    require_count(nc, "nc");
    const arma::uword p1 = xs.n_cols, p2 = ws.n_cols;
    const bool conform = p1 > 0 && p2 > 0 && xs.n_rows == ws.n_rows &&
                         Omegawxinv.n_rows == p2 && Omegawxinv.n_cols == p2;
    if (!conform) return gamsim_dense(ws, xs, Omegawxinv, nr, nc, gamfix, ordinate, pdf, gamvec);

    const arma::mat XtX = xs.t() * xs;
    arma::mat Ux, Uown;
    const bool given = fixed != nullptr && fixed->ok;
    const bool known = !given && Uknown.n_rows == p2 && Uknown.n_cols == p2;
    // where a factor fails, or kron(Ux, Uw) is too near singular to stand for
    // the full factor, the full form decides how the draw fails, warns or ends
    if (!arma::chol(Ux, XtX) || (!given && !known && !arma::chol(Uown, sym(Omegawxinv))))
        return gamsim_dense(ws, xs, Omegawxinv, nr, nc, gamfix, ordinate, pdf, gamvec);
    const arma::mat& Uw = given ? fixed->U : known ? Uknown : Uown;
    if (!kronfactor(factorcond(Ux), given ? fixed->cond : factorcond(Uw)))
        return gamsim_dense(ws, xs, Omegawxinv, nr, nc, gamfix, ordinate, pdf, gamvec);

    const arma::mat XtW = xs.t() * ws;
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

arma::mat gamsim_factored(const arma::mat& ws, const arma::mat& xs,
                          const arma::mat& Omegawxinv, const WxFactor* fixed, int nr,
                          int nc, const arma::vec& gamfix, int ordinate, double& pdf,
                          arma::vec& gamvec) {
    return gamsim_factored(ws, xs, Omegawxinv, fixed, arma::mat(), nr, nc, gamfix, ordinate, pdf,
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
    const double c = arma::dot(tauroot, tauroot);      // sum of the latent scales
    const arma::vec xw = ((tauroot.t() * xs) / c).t();  // tau-weighted mean of x
    const arma::mat P0 = Omegaxinv / kappa;
    const arma::mat P1 = sym(P0 + Omegaxinv * c);
    const arma::vec r = P0 * lamx0;
    const arma::vec s = c * Omegaxinv * xw;
    const arma::vec m1 = arma::solve(P1, s + r);
    const arma::vec lambda = rndmvn1_(m1, P1);
    pdf = (ordinate == 1) ? dmvn1(lamfix, m1, P1) : 0.0;
    return lambda;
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
arma::mat xscale(const Variant& v, const arma::mat& xs, const arma::vec& tauroot,
                 const arma::rowvec& lamrow, const arma::vec& dlam, double kappa) {
    arma::mat S = xscatter(xs, tauroot, lamrow);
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

// A two-block chain: its state, from the least-squares start, and the draws of
// a sweep after the latent scales. The residuals rx, rw are refreshed at the end
// of each sweep; the precisions' factors Ux, Uw come with their draws.
struct TwoBlockChain {
    const arma::mat& x;
    const arma::mat& w;
    const arma::mat& lamx0;
    const double kappa;
    const Variant v;
    const int n, p1, p2;
    const arma::mat ones;
    arma::rowvec lamrow;
    arma::mat lambda, rx, Omegaxinv, gammat, rw, Omegawxinv;
    arma::vec ghat0, dlam, vechSx, vechSwx, gamvec;
    arma::mat xs, ws, Omegax, Omegawx, gamma;
    arma::mat Ux, Uw;  // factors of the current precisions, empty where not known
    double unused = 0.0;

    TwoBlockChain(const arma::mat& x_, const arma::mat& w_, const arma::mat& lamx0_,
                  double kappa_, const Variant& v_)
        : x(x_), w(w_), lamx0(lamx0_), kappa(kappa_), v(v_), n(w_.n_rows), p1(x_.n_cols),
          p2(w_.n_cols), ones(n, 1, arma::fill::ones) {
        const arma::rowvec xbar = BpLS(x, ones);
        lamrow = xbar;
        lambda = xbar.t();
        rx = x - ones * lamrow;
        Omegaxinv = arma::inv(sym(rx.t() * rx));
        const arma::mat Bhat = BpLS(w, x);
        gammat = Bhat;
        rw = w - x * Bhat;
        ghat0 = arma::vectorise(Bhat.t());
        Omegawxinv = sym(SigmainvLS(w, x, Bhat));
        if (v.lamprior) dlam = lambda - arma::vec(lamx0);
        xs.set_size(n, p1);
        ws.set_size(n, p2);
    }

    // the quadratic forms of the rows' residuals in the current precisions
    arma::vec forms() const {
        return rowforms(rx, Omegaxinv, Ux) + rowforms(rw, Omegawxinv, Uw);
    }

    void draw(const arma::vec& tauroot) {
        scale_rows(xs, x, tauroot);
        scale_rows(ws, w, tauroot);
        Omegax = iwdraw(v.dfx, xscale(v, xs, tauroot, lamrow, dlam, kappa), vechSx, Omegaxinv,
                        Ux);
        lambda = lambdasim(xs, tauroot, Omegaxinv, lamx0, kappa, lambda, 0, unused);
        lamrow = lambda.t();
        Omegawx = iwdraw(v.dfwx, wscatter(ws, xs, gammat), vechSwx, Omegawxinv, Uw);
        gamma = gamsim(ws, xs, Omegawxinv, Uw, p2, p1, ghat0, 0, unused, gamvec);
    }

    void refresh() {
        rx = x;
        rx.each_row() -= lamrow;
        gammat = gamma.t();
        rw = w - x * gammat;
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
    const arma::mat ones;
    arma::rowvec lamrow;
    arma::mat lambda, rx, Omegaxinv;
    arma::vec dlam, vechSx;
    arma::mat xs, Omegax;
    arma::mat Ux;  // factor of the current precision, empty where not known
    double unused = 0.0;

    FirstBlockChain(const arma::mat& x_, const arma::mat& lamx0_, double kappa_,
                    const Variant& v_)
        : x(x_), lamx0(lamx0_), kappa(kappa_), v(v_), n(x_.n_rows), p1(x_.n_cols),
          ones(n, 1, arma::fill::ones) {
        const arma::rowvec xbar = BpLS(x, ones);
        lamrow = xbar;
        lambda = xbar.t();
        rx = x - ones * lamrow;
        Omegaxinv = arma::inv(sym(rx.t() * rx));
        if (v.lamprior) dlam = lambda - arma::vec(lamx0);
        xs.set_size(n, p1);
    }

    arma::vec forms() const { return rowforms(rx, Omegaxinv, Ux); }

    void draw(const arma::vec& tauroot) {
        scale_rows(xs, x, tauroot);
        Omegax = iwdraw(v.dfx, xscale(v, xs, tauroot, lamrow, dlam, kappa), vechSx, Omegaxinv,
                        Ux);
        lambda = lambdasim(xs, tauroot, Omegaxinv, lamx0, kappa, lambda, 0, unused);
        lamrow = lambda.t();
    }

    void refresh() {
        rx = x;
        rx.each_row() -= lamrow;
        if (v.lamprior) dlam = lambda - lamx0;
    }

    const arma::vec* coefficients() const { return nullptr; }
};

Rcpp::List ruvsimt_run(const arma::mat& x, const arma::mat& w, const arma::mat& lamx0,
                       double kappa, double nu, double nprint, int nburn, int nsim,
                       Estimator estimator) {
    check_sampler_args(nu, nburn, nsim);
    require_finite(x, "x");
    require_finite(w, "w");
    require_finite(lamx0, "lamx0");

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
    arma::vec tauroot;

    for (std::int64_t i = -std::int64_t(nburn); i < nsim; ++i) {
        const std::int64_t s = nburn + i + 1;
        poll_interrupt(s);
        tauroot = tausim(c.rx, c.rw, c.Omegaxinv, c.Omegawxinv, c.Ux, c.Uw, nu, n, p1 + p2);
        c.draw(tauroot);

        if (report_due(s, nprint)) report_sweep(s, c.lambda, c.Omegax, &c.gamvec);

        if (i >= 0) {
            const arma::uword j = i;
            const arma::vec Ol = c.Omegaxinv * c.lambda;
            bd.col(j) = ((nu - 2) * Ol) / nu;
            omxd.col(j) = vech_(c.Omegax);
            omxinvd.col(j) = vech_(c.Omegaxinv);
            Sxd.col(j) = c.vechSx;
            lamd.col(j) = c.lambda;
            omwxd.col(j) = vech_(c.Omegawx);
            omwxinvd.col(j) = vech_(c.Omegawxinv);
            Swxd.col(j) = c.vechSwx;
            gamd.col(j) = c.gamvec;
        }

        c.refresh();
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
    // chain's last residuals
    const WxFactor omwxf = factor_wx(omwxinvm);
    const arma::mat Uxm = rowform_factor(omxinvm), Uwm = rowform_factor(omwxinvm);
    arma::rowvec pdflgrow(m);
    arma::mat& xs = c.xs;
    arma::mat& ws = c.ws;
    arma::vec& gamvec = c.gamvec;
    double pl = 0.0, pg = 0.0;
    for (arma::uword j = 0; j < m; ++j) {
        poll_interrupt(j + 1);
        tauroot = tausim(c.rx, c.rw, omxinvm, omwxinvm, Uxm, Uwm, nu, n, p1 + p2);
        scale_rows(xs, x, tauroot);
        scale_rows(ws, w, tauroot);
        c.lambda = lambdasim(xs, tauroot, omxinvm, lamx0, kappa, lamst, 1, pl);
        c.lamrow = c.lambda.t();
        c.gamma = gamsim_factored(ws, xs, omwxinvm, &omwxf, p2, p1, gamst, 1, pg, gamvec);
        pdflgrow(j) = pl + pg;

        report_reduced(std::int64_t(j) + 1, nprint);

        c.rx = x;
        c.rx.each_row() -= c.lamrow;
        c.gammat = c.gamma.t();
        c.rw = w - x * c.gammat;
    }
    arma::rowvec sclg;
    const double pdflg = pdfavg_(pdflgrow, sclg);

    const double ll = loglikt(x, lamst, omxinvm, w, gammast, omwxinvm, nu, p1, p2, n);
    const double priorlam = dmvn1(lamst, lamx0, omxinvm / kappa);
    const double prioromx =
        (double(p1) + p1 - (p1 + p2) + 1) * (-0.5) * kernel_logdet(v, omxm, omxinvm);
    const double prioromwx =
        (double(p1) + p2 + 1) * (-0.5) * kernel_logdet(v, omwxm, omwxinvm);
    const double logmarg = ((ll + priorlam) + prioromx) + prioromwx - (pdfom + pdflg);
    const double margnse = margnse_(arma::join_cols(scom, sclg), 20);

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

Rcpp::List ruvsimxt_run(const arma::mat& x, const arma::mat& lamx0, double kappa, double nu,
                        double nprint, int nburn, int nsim, Estimator estimator) {
    check_sampler_args(nu, nburn, nsim);
    require_finite(x, "x");
    require_finite(lamx0, "lamx0");

    const int n = x.n_rows, p1 = x.n_cols;
    const Variant v = firstblock_variant(estimator, n);
    const arma::uword q1 = checked_size(std::uint64_t(p1) * (std::uint64_t(p1) + 1) / 2);
    const arma::uword m = nsim;

    arma::mat lamd(p1, m, arma::fill::zeros);
    arma::mat omxd(q1, m, arma::fill::zeros), omxinvd(q1, m, arma::fill::zeros),
        Sxd(q1, m, arma::fill::zeros);
    arma::mat bd(p1, m, arma::fill::zeros);

    FirstBlockChain c(x, lamx0, kappa, v);
    arma::vec tauroot;

    for (std::int64_t i = -std::int64_t(nburn); i < nsim; ++i) {
        const std::int64_t s = nburn + i + 1;
        poll_interrupt(s);
        tauroot = tausim(c.rx, c.Omegaxinv, c.Ux, nu, n, p1);
        c.draw(tauroot);

        if (report_due(s, nprint)) report_sweep(s, c.lambda, c.Omegax, nullptr);

        if (i >= 0) {
            const arma::uword j = i;
            const arma::vec Ol = c.Omegaxinv * c.lambda;
            bd.col(j) = ((nu - 2) * Ol) / nu;
            omxd.col(j) = vech_(c.Omegax);
            omxinvd.col(j) = vech_(c.Omegaxinv);
            Sxd.col(j) = c.vechSx;
            lamd.col(j) = c.lambda;
        }

        c.refresh();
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
    const arma::mat Uxm = rowform_factor(omxinvm);
    arma::rowvec pdflrow(m);
    arma::mat& xs = c.xs;
    double pl = 0.0;
    for (arma::uword j = 0; j < m; ++j) {
        poll_interrupt(j + 1);
        tauroot = tausim(c.rx, omxinvm, Uxm, nu, n, p1);
        scale_rows(xs, x, tauroot);
        c.lambda = lambdasim(xs, tauroot, omxinvm, lamx0, kappa, lamst, 1, pl);
        c.lamrow = c.lambda.t();
        pdflrow(j) = pl;

        report_reduced(std::int64_t(j) + 1, nprint);

        c.rx = x;
        c.rx.each_row() -= c.lamrow;
    }
    arma::rowvec scl;
    const double pdfl = pdfavg_(pdflrow, scl);

    const double ll = loglikxt(x, lamst, omxinvm, nu, n, p1);
    const double priorlam = dmvn1(lamst, lamx0, omxinvm / kappa);
    const double prioromx =
        (double(p1) + p1 - p1 + 1) * (-0.5) * kernel_logdet(v, omxm, omxinvm);
    const double logmarg = ((ll + priorlam) + prioromx) - (pdfl + pdfomx);
    const double margnse = margnse_(arma::join_cols(scomx, scl), 20);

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

}  // namespace

Rcpp::List ruvsimt(const arma::mat& x, const arma::mat& w, arma::mat lamx0, double kappa,
                   double nu, double nprint, int nburn, int nsim) {
    return ruvsimt_run(x, w, lamx0, kappa, nu, nprint, nburn, nsim, Estimator::classic);
}

Rcpp::List ruvsimtc(const arma::mat& x, const arma::mat& w, arma::mat lamx0, double kappa,
                    double nu, double nprint, int nburn, int nsim) {
    return ruvsimt_run(x, w, lamx0, kappa, nu, nprint, nburn, nsim, Estimator::consistent);
}

Rcpp::List ruvsimxt(const arma::mat& x, arma::mat lamx0, double kappa, double nu,
                    double nprint, int nburn, int nsim) {
    return ruvsimxt_run(x, lamx0, kappa, nu, nprint, nburn, nsim, Estimator::classic);
}

Rcpp::List ruvsimxtc(const arma::mat& x, arma::mat lamx0, double kappa, double nu,
                     double nprint, int nburn, int nsim) {
    return ruvsimxt_run(x, lamx0, kappa, nu, nprint, nburn, nsim, Estimator::consistent);
}

// ---------------------------------------------------------------------------
// The degrees of freedom as a parameter of the sweep

NuPrior nu_prior(const arma::vec& v) {
    if (v.n_elem != 4)
        throw std::invalid_argument(
            "nuprior must hold the shape, rate, lower and upper bound of the prior of nu");
    const NuPrior f = {v(0), v(1), v(2), v(3)};
    if (!(f.shape > 0.0) || !std::isfinite(f.shape) || !(f.rate > 0.0) ||
        !std::isfinite(f.rate))
        throw std::invalid_argument("the shape and rate of the prior of nu must be positive "
                                    "finite numbers");
    if (!(f.lower >= 0.0) || !std::isfinite(f.lower) || !(f.upper > f.lower))
        throw std::invalid_argument("the prior of nu needs finite lower >= 0 and upper > lower");
    return f;
}

namespace {

const double NEG_INF = -std::numeric_limits<double>::infinity();

// sum_t log(1 + r q_t) for q_t >= 0: the logarithm of products of 16 factors at
// a time, each product from four interleaved partial products (the factors are
// at least 1, so a product can only overflow; such a block is summed term by term).
double sum_log1p(const arma::vec& q, double r) {
    const double* v = q.memptr();
    const arma::uword n = q.n_elem;
    double s = 0.0;
    arma::uword t = 0;
    for (; t + 16 <= n; t += 16) {
        double a = 1.0, b = 1.0, c = 1.0, d = 1.0;
        for (arma::uword j = t; j < t + 16; j += 4) {
            a *= 1.0 + r * v[j];
            b *= 1.0 + r * v[j + 1];
            c *= 1.0 + r * v[j + 2];
            d *= 1.0 + r * v[j + 3];
        }
        const double prod = (a * b) * (c * d);
        if (prod <= std::numeric_limits<double>::max()) {
            s += std::log(prod);
        } else {
            for (arma::uword j = t; j < t + 16; ++j) s += std::log1p(r * v[j]);
        }
    }
    for (; t < n; ++t) s += std::log1p(r * v[t]);
    return s;
}

}  // namespace

NuCond::NuCond(const arma::vec& q_, double p_, const NuPrior& prior_)
    : q(q_), p(p_), n(static_cast<double>(q_.n_elem)), prior(prior_),
      lo(std::log(prior_.lower)), hi(std::log(prior_.upper)) {}

double NuCond::h(double u) const {
    if (!(u >= lo && u <= hi)) return NEG_INF;
    const double nu = std::exp(u);
    if (!(nu >= std::numeric_limits<double>::min()) || !std::isfinite(nu)) return NEG_INF;
    // lgamma((nu + p)/2) - lgamma(nu/2) as lgamma(p/2) - lbeta(nu/2, p/2), which keeps
    // its digits for large nu
    const double c = (lngamma(p * 0.5) - R::lbeta(nu * 0.5, p * 0.5)) - (p * 0.5) * std::log(nu);
    const double s = sum_log1p(q, 1.0 / nu);
    const double v = (prior.shape * u - prior.rate * nu) + n * c - ((nu + p) * 0.5) * s;
    return std::isnan(v) ? NEG_INF : v;
}

// With g(u) = sum_t log(1 + q_t e^-u), g' = -sum_t q_t/(nu + q_t) and
// g'' = sum_t q_t nu/(nu + q_t)^2; with c as above, dc/du = (nu/2)(psi((nu + p)/2)
// - psi(nu/2)) - p/2 and d2c/du2 = dc/du + (nu^2/4)(psi'((nu + p)/2) - psi'(nu/2))
// + p/2.
void NuCond::slope(double u, double& d1, double& d2) const {
    const double nu = std::exp(u);
    const double g = sum_log1p(q, 1.0 / nu);
    double A = 0.0, B = 0.0;
    for (arma::uword t = 0; t < q.n_elem; ++t) {
        const double e = 1.0 / (nu + q(t));
        A += q(t) * e;
        B += (q(t) * nu) * (e * e);
    }
    const double a = (nu + p) * 0.5, b = nu * 0.5;
    const double dc = b * (R::digamma(a) - R::digamma(b)) - p * 0.5;
    const double d2c = dc + (b * b) * (R::trigamma(a) - R::trigamma(b)) + p * 0.5;
    d1 = (prior.shape - prior.rate * nu) + n * dc - (b * g - a * A);
    d2 = -prior.rate * nu + n * d2c - ((b * g - nu * A) + a * B);
}

// Stepping out and shrinkage as in Neal (2003, figures 3 and 5). The uniforms,
// in this order: the level h(u0) + log U, the left end u0 - w U of the first
// interval, the split J = floor(m U) of the m steps, then one per proposal
// L + U (R - L) until a proposal lies in the slice.
double slice_nu(const NuCond& f, double u0, double w, int m) {
    const double h0 = f.h(u0);
    if (!std::isfinite(h0))
        throw std::runtime_error("the conditional density of nu is not finite at the current "
                                 "draw");
    const double level = h0 + std::log(rndu_());
    double L = u0 - w * rndu_();
    double R = L + w;
    int J = static_cast<int>(std::floor(m * rndu_()));
    int K = (m - 1) - J;
    while (J > 0 && level < f.h(L)) {
        L -= w;
        --J;
    }
    while (K > 0 && level < f.h(R)) {
        R += w;
        --K;
    }
    // the interval always holds u0, so the shrinkage ends; a level that rounds to
    // h(u0) is met at u0 itself
    for (int tries = 0; tries < 100000; ++tries) {
        const double u1 = L + rndu_() * (R - L);
        if (u1 == u0 || level < f.h(u1)) return u1;
        if (u1 < u0) {
            L = u1;
        } else {
            R = u1;
        }
    }
    throw std::runtime_error("the slice sampler of nu found no point in its slice");
}

namespace {

// Gauss-Kronrod 7-15 nodes and weights on [-1, 1] (the Gauss nodes are the
// odd-numbered Kronrod nodes and the centre).
const double GK_X[8] = {0.991455371120812639206854697526329, 0.949107912342758524526189684047851,
                        0.864864423359769072789712788640926, 0.741531185599394439863864773280788,
                        0.586087235467691130294144845693013, 0.405845151377397166906606412076961,
                        0.207784955007898467600689403773245, 0.0};
const double GK_WK[8] = {0.022935322010529224963732008058970, 0.063092092629978553290700663189204,
                         0.104790010322250183839876322541518, 0.140653259715525918745189590510238,
                         0.169004726639267902826583426598550, 0.190350578064785409913256402421014,
                         0.204432940075298892414161999234649, 0.209482141084727828012999174891714};
const double GK_WG[4] = {0.129484966168869693270611432679082, 0.279705391489276667901467771423780,
                         0.381830050505118944950369775488975, 0.417959183673469387755102040816327};

struct Panel {
    double a, b, value, error;
};

Panel gk15(const std::function<double(double)>& f, double a, double b) {
    const double c = 0.5 * (a + b), r = 0.5 * (b - a);
    const double fc = f(c);
    double k = GK_WK[7] * fc, g = GK_WG[3] * fc;
    for (int i = 0; i < 7; ++i) {
        const double s = f(c - r * GK_X[i]) + f(c + r * GK_X[i]);
        k += GK_WK[i] * s;
        if (i % 2 == 1) g += GK_WG[i / 2] * s;
    }
    return {a, b, k * r, std::fabs((k - g) * r)};
}

// Adaptive Gauss-Kronrod: the panel with the largest error is halved until the
// errors sum to at most tol times the integral.
double gk_adaptive(const std::function<double(double)>& f, double a, double b, int panels,
                   double tol) {
    std::vector<Panel> work;
    const double step = (b - a) / panels;
    for (int i = 0; i < panels; ++i)
        work.push_back(gk15(f, a + i * step, i + 1 == panels ? b : a + (i + 1) * step));
    for (int round = 0; round < 400; ++round) {
        double value = 0.0, error = 0.0;
        std::size_t worst = 0;
        for (std::size_t i = 0; i < work.size(); ++i) {
            value += work[i].value;
            error += work[i].error;
            if (work[i].error > work[worst].error) worst = i;
        }
        if (error <= tol * value) return value;
        const Panel p = work[worst];
        const double mid = 0.5 * (p.a + p.b);
        work[worst] = gk15(f, p.a, mid);
        work.push_back(gk15(f, mid, p.b));
    }
    double value = 0.0;
    for (const Panel& p : work) value += p.value;
    return value;
}

// Newton's method for the mode of h on [lo, hi], steps of at most 1 in u,
// halved until h does not fall.
double nu_mode(const NuCond& f, double start, double& top) {
    double u = std::min(std::max(start, f.lo), f.hi);
    if (!std::isfinite(u)) u = std::min(std::max(0.0, f.lo), f.hi);
    top = f.h(u);
    for (int it = 0; it < 100; ++it) {
        double d1 = 0.0, d2 = 0.0;
        f.slope(u, d1, d2);
        double step = (d2 < 0.0) ? -d1 / d2 : (d1 > 0.0 ? 1.0 : -1.0);
        step = std::min(std::max(step, -1.0), 1.0);
        double next = u, hn = top;
        for (int half = 0; half < 60; ++half) {
            next = std::min(std::max(u + step, f.lo), f.hi);
            hn = f.h(next);
            if (hn >= top) break;
            step *= 0.5;
        }
        if (!(hn >= top)) break;
        const double moved = std::fabs(next - u);
        u = next;
        top = hn;
        if (moved <= 1e-10 * std::max(1.0, std::fabs(u))) break;
    }
    return u;
}

// One end of the range of u that carries the integral: first 8 standard
// deviations of the conditional from the mode, then outwards in growing steps,
// until h is 30 below its top (the mass beyond is of order e^-30 of the whole
// where h falls at least as fast as a normal log density) or the bound is met.
double nu_edge(const NuCond& f, double mode, double top, double sd, double dir, bool& cut) {
    const double bound = dir < 0 ? f.lo : f.hi;
    double u = mode, step = 8.0 * sd;
    cut = true;
    for (int k = 0; k < 200; ++k) {
        u = dir < 0 ? std::max(u - step, bound) : std::min(u + step, bound);
        if (f.h(u) < top - 30.0) {
            cut = false;
            return u;
        }
        if (u == bound) return u;
        step = (k == 0) ? sd : 2.0 * step;
    }
    return u;
}

}  // namespace

// The integrand exp(h(u) - top) is smooth and, where neither bound of the prior
// cuts it, negligible at both ends of the range, so the trapezoid rule converges
// geometrically in its step: it starts at one standard deviation of the
// conditional and halves until two results agree to 1e-8 (by then the finer one
// is far more accurate). Where a bound cuts the integrand, adaptive
// Gauss-Kronrod on the range.
double nu_lognorm(const NuCond& f, double start) {
    double top = NEG_INF;
    const double mode = nu_mode(f, start, top);
    if (!std::isfinite(top))
        throw std::runtime_error("the conditional density of nu is not finite at its mode");
    double d1 = 0.0, d2 = 0.0;
    f.slope(mode, d1, d2);
    double sd = (d2 < 0.0 && std::isfinite(d2)) ? 1.0 / std::sqrt(-d2) : 1.0;
    if (!(sd > 0.0) || !std::isfinite(sd)) sd = 1.0;
    bool cut_lo = false, cut_hi = false;
    const double a = nu_edge(f, mode, top, sd, -1.0, cut_lo);
    const double b = nu_edge(f, mode, top, sd, 1.0, cut_hi);
    auto g = [&](double u) { return std::exp(f.h(u) - top); };
    double integral = 0.0;
    if (cut_lo || cut_hi) {
        const int panels = std::max(1, std::min(64, static_cast<int>(std::ceil((b - a) / sd))));
        integral = gk_adaptive(g, a, b, panels, 1e-10);
    } else {
        int k = std::max(2, static_cast<int>(std::ceil((b - a) / sd)));
        double step = (b - a) / k;
        double sum = 0.5 * (g(a) + g(b));
        for (int i = 1; i < k; ++i) sum += g(a + i * step);
        double t = sum * step;
        for (int round = 0; round < 10; ++round) {
            double mid = 0.0;
            for (int i = 0; i < k; ++i) mid += g(a + (i + 0.5) * step);
            sum += mid;
            k *= 2;
            step *= 0.5;
            const double finer = sum * step;
            const bool agree = std::fabs(finer - t) <= 1e-8 * finer;
            t = finer;
            if (agree) break;
        }
        integral = t;
    }
    return top + std::log(integral);
}

namespace {

const int SLICE_STEPS = 20;

// The width of the slice sampler's intervals: 2.5 standard deviations of log nu
// when n rows of a p-variate t with nu0 degrees of freedom inform it, from the
// Fisher information of nu per row,
//   i(nu) = (psi'(nu/2) - psi'((nu + p)/2))/4 - p (nu + p + 4)/(2 nu (nu + p)(nu + p + 2)),
// so nu^2 i(nu) for log nu; kept within [0.01, 3].
double slice_width(int n, double p, double nu0) {
    const double info = (R::trigamma(nu0 * 0.5) - R::trigamma((nu0 + p) * 0.5)) * 0.25 -
                        p * (nu0 + p + 4) / (2 * nu0 * (nu0 + p) * (nu0 + p + 2));
    const double prec = static_cast<double>(n) * nu0 * nu0 * info;
    const double w = (prec > 0.0 && std::isfinite(prec)) ? 2.5 / std::sqrt(prec) : 3.0;
    return std::min(std::max(w, 0.01), 3.0);
}

void require_nustart(double nustart, const NuPrior& prior) {
    if (!(nustart > 0.0) || !std::isfinite(nustart) || nustart < prior.lower ||
        nustart > prior.upper)
        throw std::invalid_argument("nustart must be a positive finite number within the "
                                    "bounds of the prior of nu");
}

void require_columns(const arma::mat& A, const char* name) {
    if (A.n_cols == 0)
        throw std::invalid_argument(std::string(name) + " must have at least one column");
}

}  // namespace

namespace {

// The sweeps of a chain with nu drawn first: the quadratic forms of the rows at
// the current state, the slice update of u = log nu, the latent scales given
// that nu, then the chain's draws; store(j, nu) keeps stored sweep j.
template <class Chain, class Store>
double nu_chain(Chain& c, const NuPrior& prior, double nustart, int k, double nprint,
                int nburn, int nsim, Store store) {
    const double p = k;
    const double width = slice_width(c.n, p, nustart);
    double u = std::log(nustart);
    arma::vec q;
    for (std::int64_t i = -std::int64_t(nburn); i < nsim; ++i) {
        const std::int64_t s = nburn + i + 1;
        poll_interrupt(s);
        q = c.forms();
        u = slice_nu(NuCond(q, p, prior), u, width, SLICE_STEPS);
        const double nu = std::exp(u);
        c.draw(tauroots(q, nu, c.n, k));
        if (report_due(s, nprint)) report_sweep(s, c.lambda, c.Omegax, c.coefficients(), &nu);
        if (i >= 0) store(arma::uword(i), nu);
        c.refresh();
    }
    return width;
}

}  // namespace

// The consistent two-block sampler with nu drawn first in each sweep, from its
// conditional given lambda, Omegax, gamma, Omegawx with the latent scales
// integrated out; the latent scales are then drawn given that nu. No reduced
// run: the marginal likelihood with nu unknown is formed from these draws and a
// fixed-nu run.
Rcpp::List ruvsimtnu(const arma::mat& x, const arma::mat& w, arma::mat lamx0, double kappa,
                     arma::vec nuprior, double nustart, double nprint, int nburn, int nsim) {
    require_count(nburn, "nburn");
    require_count(nsim, "nsim");
    const NuPrior prior = nu_prior(nuprior);
    require_nustart(nustart, prior);
    require_finite(x, "x");
    require_finite(w, "w");
    require_finite(lamx0, "lamx0");
    require_columns(x, "x");
    require_columns(w, "w");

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
    const double width = nu_chain(c, prior, nustart, p1 + p2, nprint, nburn, nsim,
                                  [&](arma::uword j, double nu) {
                                      lamd.col(j) = c.lambda;
                                      omxd.col(j) = vech_(c.Omegax);
                                      omxinvd.col(j) = vech_(c.Omegaxinv);
                                      omwxd.col(j) = vech_(c.Omegawx);
                                      omwxinvd.col(j) = vech_(c.Omegawxinv);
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

Rcpp::List ruvsimxtnu(const arma::mat& x, arma::mat lamx0, double kappa, arma::vec nuprior,
                      double nustart, double nprint, int nburn, int nsim) {
    require_count(nburn, "nburn");
    require_count(nsim, "nsim");
    const NuPrior prior = nu_prior(nuprior);
    require_nustart(nustart, prior);
    require_finite(x, "x");
    require_finite(lamx0, "lamx0");
    require_columns(x, "x");

    const int n = x.n_rows, p1 = x.n_cols;
    const Variant v = firstblock_variant(Estimator::consistent, n);
    const arma::uword q1 = checked_size(std::uint64_t(p1) * (std::uint64_t(p1) + 1) / 2);
    const arma::uword m = nsim;

    arma::mat lamd(p1, m, arma::fill::zeros);
    arma::mat omxd(q1, m, arma::fill::zeros), omxinvd(q1, m, arma::fill::zeros);
    arma::rowvec nud(m, arma::fill::zeros);

    FirstBlockChain c(x, lamx0, kappa, v);
    const double width = nu_chain(c, prior, nustart, p1, nprint, nburn, nsim,
                                  [&](arma::uword j, double nu) {
                                      lamd.col(j) = c.lambda;
                                      omxd.col(j) = vech_(c.Omegax);
                                      omxinvd.col(j) = vech_(c.Omegaxinv);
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

// log p(nu | theta_g, y) at each nu of nueval for every draw theta_g (a row of
// the draw matrices; a first block alone has w, gammam and omwxinvm with no
// columns): the rows' quadratic forms at the draw, the normalising constant by
// nu_lognorm() from nustart[g], then the log density in nu.
arma::mat dnucond(const arma::mat& x, const arma::mat& w, const arma::mat& lambdam,
                  const arma::mat& omxinvm, const arma::mat& gammam,
                  const arma::mat& omwxinvm, arma::vec nuprior, arma::vec nustart,
                  arma::vec nueval) {
    const NuPrior prior = nu_prior(nuprior);
    require_finite(x, "x");
    require_finite(w, "w");
    require_columns(x, "x");
    const arma::uword n = x.n_rows, p1 = x.n_cols, p2 = w.n_cols, m = lambdam.n_rows;
    const arma::uword q1 = p1 * (p1 + 1) / 2, q2 = p2 * (p2 + 1) / 2;
    const bool two = p2 > 0;
    if (w.n_rows != n || lambdam.n_cols != p1 || omxinvm.n_rows != m || omxinvm.n_cols != q1 ||
        (two && (gammam.n_rows != m || gammam.n_cols != p1 * p2 || omwxinvm.n_rows != m ||
                 omwxinvm.n_cols != q2)) ||
        nustart.n_elem != m)
        throw std::invalid_argument("the draws do not match the data: lambdam, omxinvm, gammam "
                                    "and omwxinvm need one row per draw and nustart one value");
    if (!lambdam.is_finite() || !omxinvm.is_finite() || (two && !gammam.is_finite()) ||
        (two && !omwxinvm.is_finite()))
        throw std::invalid_argument("the draws must not contain NA, NaN or Inf");
    for (arma::uword j = 0; j < nueval.n_elem; ++j)
        if (!(nueval(j) > 0.0) || !std::isfinite(nueval(j)))
            throw std::invalid_argument("nueval must hold positive finite numbers");

    arma::mat out(m, nueval.n_elem);
    const arma::vec ueval = arma::log(nueval);
    const double p = double(p1) + p2;
    const arma::mat empty;
    for (arma::uword g = 0; g < m; ++g) {
        poll_interrupt(g + 1, 16);
        arma::mat Dx = x;
        Dx.each_row() -= lambdam.row(g);
        arma::vec q = rowforms(Dx, xpnd(omxinvm.row(g).t()), empty);
        if (two) {
            const arma::mat gamma = arma::reshape(gammam.row(g), p2, p1);
            q += rowforms(w - x * gamma.t(), xpnd(omwxinvm.row(g).t()), empty);
        }
        const NuCond f(q, p, prior);
        const double lz = nu_lognorm(f, std::log(nustart(g)));
        for (arma::uword j = 0; j < ueval.n_elem; ++j) {
            const double hj = f.h(ueval(j));
            out(g, j) = std::isfinite(hj) ? (hj - ueval(j)) - lz : NEG_INF;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Pointwise log-likelihoods over posterior draws

// With p = p1 + p2 and q_t the quadratic form in the joint precision, row t
// contributes lgamma((nu + p)/2) - lgamma(nu/2) - (p/2) log(nu pi)
// - log|Omega|/2 - ((nu + p)/2) log(1 + q_t/nu). Degrees of freedom that are
// not positive give NaN, as the densities do.
Rcpp::NumericMatrix logliktrows(const arma::mat& x, const arma::mat& w,
                                const arma::mat& lambdam, const arma::mat& gammam,
                                const arma::mat& omxm, const arma::mat& omwxm,
                                const arma::vec& nu) {
    const arma::uword S = lambdam.n_rows;
    if (nu.n_elem != 1 && nu.n_elem != S) {
        throw std::invalid_argument("nu must have length 1 or one value per draw (" +
                                    std::to_string(S) + ")");
    }
    arma::vec ldet;
    Rcpp::NumericMatrix out = blockforms(x, w, lambdam, gammam, omxm, omwxm, ldet);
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
    for (arma::uword t = 0; t < L.n_cols; ++t) L.col(t) = k - b % arma::log1p(L.col(t) / v);
    return out;
}
