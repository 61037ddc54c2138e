#include "gaussian.h"
#include "numeric.h"
#include "parallel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

// The library's symmetry check before a Cholesky factorisation compares the
// corner pairs (N-2, 0), (N-1, 0) and (0, N-2), (0, N-1) of an N x N matrix
// and warns when they differ by more than 1e4 eps, absolutely or relatively.
// These tell beforehand whether it would warn, for A and for kron(G, S).
bool samecorner(double a, double b) {
    const double tol = 10000.0 * std::numeric_limits<double>::epsilon();
    const double d = std::abs(a - b);
    return d <= tol || d <= std::max(std::abs(a), std::abs(b)) * tol;
}

bool cornersym(const arma::mat& A) {
    const arma::uword N = A.n_rows;
    if (N <= 1) {
        return true;
    }
    return samecorner(A(N - 2, 0), A(0, N - 2)) && samecorner(A(N - 1, 0), A(0, N - 1));
}

bool kroncorners(const arma::mat& G, const arma::mat& S) {
    const arma::uword m = S.n_rows;
    const arma::uword N = G.n_rows * m;
    if (N <= 1) {
        return true;
    }
    const auto K = [&](arma::uword r, arma::uword c) { return G(r / m, c / m) * S(r % m, c % m); };
    return samecorner(K(N - 2, 0), K(0, N - 2)) && samecorner(K(N - 1, 0), K(0, N - 1));
}

// Joint covariance from the two covariances (see makeOmega_).
arma::mat jointcov(const arma::mat& Omegax, const arma::mat& Omegaxinv, const arma::mat& gamma,
                   const arma::mat& Omegawx) {
    const arma::mat G = gamma * Omegax;
    const arma::mat GO = G * Omegaxinv;
    const arma::mat T = GO * G.t();
    arma::mat V = Omegawx + T;
    V = (V + V.t()) / 2.0;
    return arma::join_cols(arma::join_rows(Omegax, G.t()), arma::join_rows(G, V));
}

}  // namespace

// Joint covariance of (x_t, w_t) from the two precisions:
// [Omegax, Omegax gamma'; gamma Omegax, Omegawx + gamma Omegax gamma'].
arma::mat makeOmega(const arma::mat& Omegaxinv, const arma::mat& gamma,
                    const arma::mat& Omegawxinv, int p1, int p2) {
    require_count(p1, "p1");
    require_count(p2, "p2");
    const arma::uword q1 = static_cast<arma::uword>(p1);
    const arma::uword q2 = static_cast<arma::uword>(p2);
    const arma::uword q = q1 + q2;   // at most 2 * INT_MAX, fits a uword

    arma::mat O(q, q, arma::fill::zeros);
    const arma::mat Sx = arma::inv(Omegaxinv);
    const arma::mat Sw = arma::inv(Omegawxinv);
    const arma::mat P = gamma * Sx;
    // gamma Omegax gamma', formed left to right
    const arma::mat PO = P * Omegaxinv;
    const arma::mat T = PO * P.t();
    const arma::mat S22 = Sw + T;

    O.submat(0, 0, q1 - 1, q1 - 1) = Sx;
    O.submat(q1, 0, q - 1, q1 - 1) = P;
    O.submat(0, q1, q1 - 1, q - 1) = P.t();
    O.submat(q1, q1, q - 1, q - 1) = S22;
    return O;
}

// The same joint covariance from the two covariances, with an exactly
// symmetric lower-right block. The result takes its size from the blocks.
arma::mat makeOmega_(arma::mat Omegax, arma::mat Omegaxinv, arma::mat gamma,
                     arma::mat Omegawx, int p1, int p2) {
    (void) p1;
    (void) p2;
    return jointcov(Omegax, Omegaxinv, gamma, Omegawx);
}

// Correlation matrix W W' from canonical partial correlations tanh(v): W is
// lower triangular with rows of unit length.
arma::mat makecormata(arma::vec v, int d) {
    require_count(d, "d");
    const arma::uword nd = static_cast<arma::uword>(d);
    const std::uint64_t needed = static_cast<std::uint64_t>(nd) * (nd > 0 ? nd - 1 : 0) / 2;
    const arma::vec z = arma::tanh(v);
    if (needed > z.n_elem) {
        // too few partial correlations: fail on the first missing one before
        // the d x d matrices are allocated
        const double missing = z(z.n_elem);
        (void) missing;
    }

    arma::mat Z(nd, nd, arma::fill::zeros);
    arma::uword k = 0;
    for (arma::uword i = 1; i < nd; ++i) {
        for (arma::uword j = 0; j < i; ++j) {
            Z(i, j) = z(k++);
        }
    }

    arma::mat W = Z;
    W(0, 0) = 1.0;
    W(1, 1) = std::sqrt(1.0 - W(1, 0) * W(1, 0));
    for (arma::uword i = 2; i < nd; ++i) {
        poll_interrupt(i, 64);
        for (arma::uword j = 1; j <= i; ++j) {
            double f = 0.0;
            for (arma::uword l = 0; l < j; ++l) {
                f += W(i, l) * W(i, l);
            }
            W(i, j) = (j < i) ? Z(i, j) * std::sqrt(1.0 - f) : std::sqrt(1.0 - f);
        }
    }
    return W * W.t();
}

// Least-squares coefficients (X'X)^{-1} X'Y; the library solves the normal
// equations rather than forming the inverse.
arma::mat BpLS(arma::mat Y, arma::mat X) {
    const arma::mat A = X.t() * X;
    const arma::mat R = X.t() * Y;
    return arma::inv(A) * R;
}

// Inverse of the maximum-likelihood residual covariance (divisor n).
arma::mat SigmainvLS(arma::mat Y, arma::mat X, arma::mat B) {
    const arma::mat M = X * B;
    const arma::mat E = Y - M;
    const arma::mat C = E.t() * E;
    arma::mat S = C / static_cast<double>(E.n_rows);
    S = (S + S.t()) / 2.0;
    const arma::mat Si = arma::inv(S);
    return (Si + Si.t()) * 0.5;
}

// log N(vec(Bp) | vec(Bp0), precision K = kron(X'X, Sinv)), without forming K.
// With Ug'Ug = X'X and Us'Us = Sinv the upper factor of K is kron(Ug, Us), so
// log|K|/2 = m sum(log diag Ug) + k sum(log diag Us), and with D the m x k
// matrix of vec(Bp) - vec(Bp0) the form is |kron(Ug, Us) vec(D)|^2 = |Us D Ug'|^2.
// Input for which the factors cannot stand for the factorisation of K (sizes
// that do not match, values that are not finite or not symmetric up to
// rounding, a factor that fails or is near singular, a K the dense
// factorisation would warn about) takes the dense computation, with its
// results, warnings and errors.
double postb(arma::mat Bp, arma::mat Bp0, arma::mat X, arma::mat Sinv) {
    const arma::mat G = X.t() * X;
    const arma::uword k = G.n_rows;
    const arma::uword m = Sinv.n_rows;
    const std::uint64_t km = static_cast<std::uint64_t>(k) * m;
    arma::mat Ug;
    arma::mat Us;
    const bool factored = km > 0 && Bp.n_elem == km && Bp0.n_elem == km && G.is_finite() &&
                          Sinv.is_finite() && nearsym(G) && nearsym(Sinv) &&
                          kroncorners(G, Sinv) && arma::chol(Ug, (G + G.t()) / 2.0) &&
                          arma::chol(Us, (Sinv + Sinv.t()) / 2.0) &&
                          factorcond(Ug).scaled * factorcond(Us).scaled >= SCALED_RCOND_MIN;
    if (!factored) {
        return dmvn1(arma::vectorise(Bp), arma::vectorise(Bp0), arma::kron(G, Sinv));
    }
    const arma::vec d = arma::vectorise(Bp) - arma::vectorise(Bp0);
    const arma::mat D(d.memptr(), m, k);
    const arma::mat Z = (Us * D) * Ug.t();
    const double h = static_cast<double>(m) * arma::accu(arma::log(Ug.diag())) +
                     static_cast<double>(k) * arma::accu(arma::log(Us.diag()));
    const double q = arma::dot(Z, Z);
    const double p = static_cast<double>(km);
    return (h + (p * 0.5) * (-1.8378770664093453)) - q * 0.5;   // log(2 pi)
}

// Inverse-Wishart log ordinate of Sinv^{-1} with scale the residual
// cross-product of Y on X at Bp'.
double postSigma(arma::mat Sinv, arma::mat Y, arma::mat Bp, arma::mat X, double nu) {
    const arma::mat F = Bp * X.t();
    const arma::mat E = Y.t() - F;
    const arma::mat S = E * E.t();
    return diwish(Sinv, nu, S);
}

double loglik(arma::mat Y, arma::mat X, arma::mat B, arma::mat Sinv) {
    const arma::mat M = X * B;
    const arma::mat E = Y - M;
    const arma::mat Et = E.t();

    double q = 0.0;
    for (arma::uword t = 0; t < Et.n_cols; ++t) {
        const arma::rowvec u = Et.col(t).t() * Sinv;
        q += arma::as_scalar(u * Et.col(t));
    }

    const double l = logdet(Sinv);
    const double n = static_cast<double>(Y.n_rows);
    const arma::uword nm = Y.n_rows * Y.n_cols;
    return (0.5 * n) * l + (0.5 * nm) * (-1.8378770664093453) - 0.5 * q;
}

// Prior mean and scale of lambda combined with the data of the first block:
// the posterior mean lamn and the scale Sx of the inverse-Wishart draw.
struct FirstBlock {
    arma::mat ones;
    arma::vec lamn;
    arma::mat Sx;
};

static FirstBlock firstblock(const arma::mat& x, const arma::mat& lamx0, double kappa, arma::uword n) {
    FirstBlock fb;
    fb.ones = arma::ones<arma::mat>(n, 1);
    const arma::vec xbar = BpLS(x, fb.ones).t();
    const double t = static_cast<double>(n) * kappa;
    const double w1 = t / (t + 1.0);
    const double w0 = 1.0 / (t + 1.0);
    fb.lamn = w0 * lamx0 + w1 * xbar;
    const arma::mat Xc = x - fb.ones * xbar.t();
    const arma::vec d = xbar - lamx0;
    fb.Sx = Xc.t() * Xc + (w0 * static_cast<double>(n)) * d * d.t();
    return fb;
}

namespace {

// Draws from IW(nu, S) for a scale S that stays fixed over a run, each with the
// generator calls and the arithmetic of riwish(nu, S), so that it returns the
// same matrix: riwish's factor of S, or else inv(S) and its upper factor, are
// formed once. If neither can be formed, or the factorisation would warn,
// every draw is riwish's own, which warns and fails where and as it always does.
class IWishartDraws {
public:
    IWishartDraws(double nu, const arma::mat& S) : nu_(nu), S_(S), scale_(iwscale(S)) {
        if (!scale_.ok) {
            arma::mat Sinv;
            ready_ = S.is_square() && arma::inv(Sinv, S) && cornersym(Sinv) &&
                     arma::chol(R_, Sinv);
        }
    }

    void draw(arma::mat& out) {
        if (scale_.ok) {
            out = riwish(nu_, S_, scale_, nullptr, nullptr);
        } else if (!ready_) {
            out = riwish(nu_, S_);
        } else {
            out = arma::inv(rwishf_(nu_, R_));
        }
    }

    // The same draw with its inverse W, from the draw's factors where riwish
    // forms them (with W's upper Cholesky factor U), else inv() of the draw
    // (U empty).
    void draw(arma::mat& out, arma::mat& W, arma::mat& U) {
        if (scale_.ok) {
            out = riwish(nu_, S_, scale_, &W, &U);
            return;
        }
        draw(out);
        W = arma::inv(out);
        U.reset();
    }

private:
    double nu_;
    const arma::mat S_;
    const IWScale scale_;
    bool ready_ = false;
    arma::mat R_;
};

// The coefficient block of ruvsimg: vec(B) ~ N(vec(Bhat), inv(K)) with
// precision K = kron(Omegawxinv, XtX), drawn as vec(Bhat) + inv(U) e from the
// upper factor U of K and p1 p2 normals e, and returned as gamma = B'.
//
// With Uw'Uw = Omegawxinv and Ux'Ux = XtX, U = kron(Uw, Ux), and
// kron(Uw, Ux) vec(Z) = vec(Ux Z Uw') for a p1 x p2 matrix Z. So with E the
// normals laid out p1 x p2 column by column, inv(U) e = vec(Z) for
// Z = inv(Ux) E inv(Uw)', and gamma = Z' + Bhat' = inv(Uw) (inv(Ux) E)' + Bhat'.
// Ux is formed once per run, Uw once per draw.
//
// Where the small factors may not stand for the dense factorisation -- a
// factor fails, a value is not finite, or U is near singular (kronfactor) --
// the draw is the dense computation, with its results, warnings and errors.
class CoefDraws {
public:
    CoefDraws(const arma::mat& XtX, const arma::mat& Bhat)
        : XtX_(XtX), vecBhat_(arma::vectorise(Bhat)), Bhatt_(Bhat.t()),
          E_(Bhat.n_rows, Bhat.n_cols) {
        const arma::mat Xs = (XtX + XtX.t()) / 2.0;
        ready_ = E_.n_elem > 0 && Xs.is_finite() && arma::chol(Ux_, Xs);
        if (ready_) {
            condx_ = factorcond(Ux_);
        }
    }

    // Factors Uw of Omegawxinv (or takes Uknown, that factor, when not empty),
    // and tells whether kron(Uw, Ux) stands for the factor of the precision.
    bool factored(const arma::mat& Omegawxinv, const arma::mat& Uknown = arma::mat()) {
        if (!ready_) {
            return false;
        }
        if (!Uknown.is_empty()) {
            Uw_ = Uknown;
            return kronfactor(factorcond(Uw_), condx_);
        }
        const arma::mat Ow = (Omegawxinv + Omegawxinv.t()) / 2.0;
        return Ow.is_finite() && arma::chol(Uw_, Ow) && kronfactor(factorcond(Uw_), condx_);
    }

    arma::mat draw(const arma::mat& Omegawxinv, const arma::mat& Uknown = arma::mat()) {
        if (factored(Omegawxinv, Uknown)) {
            for (arma::uword i = 0; i < E_.n_elem; ++i) {
                E_(i) = rndn_();
            }
            const arma::mat Y = arma::solve(arma::trimatu(Ux_), E_, arma::solve_opts::fast);
            return arma::solve(arma::trimatu(Uw_), Y.t(), arma::solve_opts::fast) + Bhatt_;
        }
        arma::mat K = arma::kron(Omegawxinv, XtX_);
        K = (K + K.t()) / 2.0;
        const arma::vec vecB = rmvn0(K) + vecBhat_;
        return arma::reshape(vecB, Bhatt_.n_cols, Bhatt_.n_rows).t();
    }

private:
    const arma::mat XtX_;
    const arma::vec vecBhat_;
    const arma::mat Bhatt_;
    arma::mat E_;
    arma::mat Ux_;
    arma::mat Uw_;
    FactorCond condx_ = {0.0, 0.0};
    bool ready_;
};

}  // namespace

Rcpp::List ruvsimg(const arma::mat& x, const arma::mat& w, arma::mat lamx0, double kappa, int nsim) {
    require_count(nsim, "nsim");
    const arma::uword n = w.n_rows;
    const arma::uword p1 = x.n_cols;
    const arma::uword p2 = w.n_cols;
    const arma::uword ns = static_cast<arma::uword>(nsim);

    const FirstBlock fb = firstblock(x, lamx0, kappa, n);
    const arma::mat XtX = x.t() * x;
    const arma::mat Bhat = BpLS(w, x);
    const arma::mat Ew = w - x * Bhat;
    const arma::mat Sw = Ew.t() * Ew;

    const std::uint64_t r1 = p1, r2 = p2;
    const arma::uword qg = checked_size(r1 * r2);
    const arma::uword q1 = checked_size(r1 * (r1 + 1) / 2);
    const arma::uword q2 = checked_size(r2 * (r2 + 1) / 2);
    const arma::uword q = checked_size((r1 + r2) * (r1 + r2 + 1) / 2);
    arma::mat lambdas(p1, ns, arma::fill::zeros);
    arma::mat bs(p1, ns, arma::fill::zeros);
    arma::mat gammas(qg, ns, arma::fill::zeros);
    arma::mat omxs(q1, ns, arma::fill::zeros);
    arma::mat omxinvs(q1, ns, arma::fill::zeros);
    arma::mat omwxs(q2, ns, arma::fill::zeros);
    arma::mat omwxinvs(q2, ns, arma::fill::zeros);
    arma::mat omms(q, ns, arma::fill::zeros);

    const double dfx = static_cast<double>(n) - static_cast<double>(p2);
    const double dfw = static_cast<double>(n);
    const double prec = (1.0 / kappa) + static_cast<double>(n);
    IWishartDraws omegaxdraws(dfx, fb.Sx);
    IWishartDraws omegawxdraws(dfw, Sw);
    CoefDraws gammadraws(XtX, Bhat);
    arma::mat Omegax;
    arma::mat Omegawx;
    arma::mat Omegawxinv;
    arma::mat Uw;

    for (arma::uword j = 0; j < ns; ++j) {
        poll_interrupt(j + 1);
        // Omegax, then lambda | Omegax ~ N(lamn, Omegax / (n + 1/kappa))
        omegaxdraws.draw(Omegax);
        const arma::mat Omegaxinv = arma::inv(Omegax);
        arma::mat P = prec * Omegaxinv;
        P = (P + P.t()) / 2.0;
        const arma::vec lambda = rmvn0(P) + fb.lamn;

        // Omegawx, then vec(B) | Omegawx ~ N(vec(Bhat), Omegawx (x) (x'x)^{-1})
        omegawxdraws.draw(Omegawx, Omegawxinv, Uw);
        const arma::mat gamma = gammadraws.draw(Omegawxinv, Uw);

        const arma::mat Omega = jointcov(Omegax, Omegaxinv, gamma, Omegawx);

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
    const arma::mat omxinvm = omxinvs.t();
    const arma::mat omwxinvm = omwxinvs.t();

    // posterior means of the draws (of the precisions themselves)
    const arma::vec lamst = arma::mean(lambdam, 0).t();
    const arma::mat Omxinvst = xpnd(arma::mean(omxinvm, 0).t());
    const arma::mat Omwxinvst = xpnd(arma::mean(omwxinvm, 0).t());
    const arma::mat gammast = arma::reshape(arma::mean(gammam, 0).t(), p2, p1);

    const double ll = loglik(x, fb.ones, lamst.t(), Omxinvst) + loglik(w, x, gammast.t(), Omwxinvst);

    return Rcpp::List::create(
        Rcpp::Named("modelname") = "gaussian",
        Rcpp::Named("lambdam") = lambdam,
        Rcpp::Named("bm") = arma::mat(bs.t()),
        Rcpp::Named("gammam") = gammam,
        Rcpp::Named("omxm") = arma::mat(omxs.t()),
        Rcpp::Named("omwxm") = arma::mat(omwxs.t()),
        Rcpp::Named("omxinvm") = omxinvm,
        Rcpp::Named("omwxinvm") = omwxinvm,
        Rcpp::Named("omm") = arma::mat(omms.t()),
        Rcpp::Named("lamst") = lamst,
        Rcpp::Named("Omxinvst") = Omxinvst,
        Rcpp::Named("loglik") = ll);
}

Rcpp::List ruvsimxg(const arma::mat& x, arma::mat lamx0, double kappa, int nsim) {
    require_count(nsim, "nsim");
    const arma::uword n = x.n_rows;
    const arma::uword p = x.n_cols;
    const arma::uword ns = static_cast<arma::uword>(nsim);

    const FirstBlock fb = firstblock(x, lamx0, kappa, n);

    const arma::uword q = checked_size(std::uint64_t(p) * (std::uint64_t(p) + 1) / 2);
    arma::mat lambdas(p, ns, arma::fill::zeros);
    arma::mat oxs(q, ns, arma::fill::zeros);
    arma::mat oxinvs(q, ns, arma::fill::zeros);
    arma::mat bs(p, ns, arma::fill::zeros);

    const double df = static_cast<double>(n);
    const double prec = (1.0 / kappa) + static_cast<double>(n);
    IWishartDraws omegaxdraws(df, fb.Sx);
    arma::mat Omegax;

    for (arma::uword j = 0; j < ns; ++j) {
        poll_interrupt(j + 1);
        omegaxdraws.draw(Omegax);
        const arma::mat Omegaxinv = arma::inv(Omegax);
        arma::mat P = prec * Omegaxinv;
        P = (P + P.t()) / 2.0;
        const arma::vec lambda = rmvn0(P) + fb.lamn;
        // a further N(0, Omegax) draw, discarded: it only advances the generator
        (void) rmvn0(Omegaxinv);

        lambdas.col(j) = lambda;
        oxs.col(j) = vech_(Omegax);
        oxinvs.col(j) = vech_(Omegaxinv);
        bs.col(j) = Omegaxinv * lambda;
    }

    return Rcpp::List::create(
        Rcpp::Named("modelname") = "gaussian",
        Rcpp::Named("lambda") = arma::mat(lambdas.t()),
        Rcpp::Named("ox") = arma::mat(oxs.t()),
        Rcpp::Named("oxinv") = arma::mat(oxinvs.t()),
        Rcpp::Named("bm") = arma::mat(bs.t()));
}

// ---------------------------------------------------------------------------
// Pointwise log-likelihoods over posterior draws

namespace {

void require_shape(bool ok, const std::string& what) {
    if (!ok) throw std::invalid_argument(what);
}

std::string draws_shape(const char* name, std::uint64_t rows, std::uint64_t cols) {
    return std::string(name) + " must be " + std::to_string(rows) + " x " +
           std::to_string(cols) + " (draws x parameters)";
}

// Row s of F receives the lower triangle of A, row by row.
void pack_lower(const arma::mat& A, arma::mat& F, arma::uword s) {
    arma::uword k = 0;
    for (arma::uword i = 0; i < A.n_rows; ++i)
        for (arma::uword j = 0; j <= i; ++j) F(s, k++) = A(i, j);
}

// q += |A_s d_s|^2 at the draws s of the span, for the packed
// lower-triangular A_s (rows of F) and the rows d_s of D (from the first);
// z is workspace.
void add_lowerforms(const arma::mat& F, const arma::span& draws, const arma::mat& D,
                    arma::vec& z, arma::vec& q) {
    const arma::span part(0, draws.b - draws.a);
    arma::uword k = 0;
    for (arma::uword i = 0; i < D.n_cols; ++i) {
        z.zeros();
        for (arma::uword j = 0; j <= i; ++j) z(part) += F(draws, k++) % D(part, j);
        q(part) += arma::square(z(part));
    }
}

// The lower Cholesky factor of the covariance whose half-vectorisation is v.
arma::mat covfactor(const arma::rowvec& v, const char* name, arma::uword s) {
    arma::mat L;
    if (!v.is_finite() || !arma::chol(L, xpnd(v.t()), "lower")) {
        throw std::runtime_error(std::string(name) + " of draw " + std::to_string(s + 1) +
                                 " is not a finite positive-definite covariance");
    }
    return L;
}

}  // namespace

Rcpp::NumericMatrix blockforms(const arma::mat& x, const arma::mat& w,
                               const arma::mat& lambdam, const arma::mat& gammam,
                               const arma::mat& omxm, const arma::mat& omwxm, arma::vec& ldet,
                               int threads) {
    const arma::uword n = x.n_rows, S = lambdam.n_rows;
    const std::uint64_t p1 = x.n_cols, p2 = w.n_cols;
    const std::uint64_t ng = p1 * p2, nx = p1 * (p1 + 1) / 2, nw = p2 * (p2 + 1) / 2;
    require_shape(p1 > 0, "x must have at least one column");
    require_shape(p2 == 0 || w.n_rows == n, "x and w must have the same number of rows");
    require_shape(lambdam.n_cols == p1, draws_shape("lambdam", S, p1));
    require_shape(p2 == 0 ? gammam.n_elem == 0 : gammam.n_rows == S && gammam.n_cols == ng,
                  draws_shape("gammam", S, ng));
    require_shape(omxm.n_rows == S && omxm.n_cols == nx, draws_shape("omxm", S, nx));
    require_shape(p2 == 0 ? omwxm.n_elem == 0 : omwxm.n_rows == S && omwxm.n_cols == nw,
                  draws_shape("omwxm", S, nw));
    checked_size(std::uint64_t(S) * n);

    // The inverse factors of every draw, packed: column k holds element k of
    // the lower triangle (row by row) at every draw, so that the passes over
    // the rows below run over the draws in contiguous memory.
    arma::mat Fx(S, nx), Fw(S, nw);
    ldet.set_size(S);
    for (arma::uword s = 0; s < S; ++s) {
        poll_interrupt(s);
        const arma::mat Lx = covfactor(omxm.row(s), "Omegax", s);
        pack_lower(arma::inv(arma::trimatl(Lx)), Fx, s);
        ldet(s) = 2.0 * arma::accu(arma::log(Lx.diag()));
        if (p2 > 0) {
            const arma::mat Lw = covfactor(omwxm.row(s), "Omegawx", s);
            pack_lower(arma::inv(arma::trimatl(Lw)), Fw, s);
            ldet(s) += 2.0 * arma::accu(arma::log(Lw.diag()));
        }
    }

    Rcpp::NumericMatrix out(Rcpp::no_init(S, n));
    arma::mat Q(out.begin(), S, n, false, true);
    // the draws in blocks whose working vectors stay in the cache; the rows in
    // chunks, each element of Q computed alone, so that the threads do not
    // change it
    const arma::uword block = 256, chunk = 256 * 64;
    for (arma::uword s0 = 0; s0 < S; s0 += block) {
        const arma::uword m = std::min(block, S - s0);
        const arma::span draws(s0, s0 + m - 1), part(0, m - 1);
        for (arma::uword t0 = 0; t0 < n; t0 += chunk) {
            poll_interrupt(0);
            const arma::uword t1 = std::min(n, t0 + chunk);
            const RowBlocks rows(t1 - t0);
            for_blocks(rows.count, threads, [&](arma::uword b) {
                arma::mat Dx(block, p1), Dw(block, p2);
                arma::vec z(block), q(block);
                for (arma::uword t = t0 + rows.first(b); t <= t0 + rows.last(b); ++t) {
                    // d = x_t - lambda at every draw, then |Lx^-1 d|^2
                    for (arma::uword j = 0; j < p1; ++j) Dx(part, j) = x(t, j) - lambdam(draws, j);
                    q.zeros();
                    add_lowerforms(Fx, draws, Dx, z, q);
                    if (p2 > 0) {
                        // d = w_t - gamma x_t, gamma(i, j) being column j p2 + i of gammam
                        for (arma::uword i = 0; i < p2; ++i) {
                            Dw.col(i).fill(w(t, i));
                            for (arma::uword j = 0; j < p1; ++j) {
                                Dw(part, i) -= x(t, j) * gammam(draws, j * p2 + i);
                            }
                        }
                        add_lowerforms(Fw, draws, Dw, z, q);
                    }
                    Q(draws, t) = q.head(m);
                }
            });
        }
    }
    return out;
}

Rcpp::NumericMatrix loglikrows(const arma::mat& x, const arma::mat& w,
                               const arma::mat& lambdam, const arma::mat& gammam,
                               const arma::mat& omxm, const arma::mat& omwxm) {
    arma::vec ldet;
    Rcpp::NumericMatrix out = blockforms(x, w, lambdam, gammam, omxm, omwxm, ldet, 1);
    arma::mat L(out.begin(), out.nrow(), out.ncol(), false, true);
    const double p = x.n_cols + w.n_cols;
    // -(p log 2 pi + log|Omega| + q_t) / 2
    const arma::vec c = -0.5 * (ldet + p * 1.8378770664093453);
    for (arma::uword t = 0; t < L.n_cols; ++t) L.col(t) = c - 0.5 * L.col(t);
    return out;
}
