#include "numeric.h"
#include "blas.h"

#include <Rmath.h>
#include <climits>
#include <cmath>
#include <string>

namespace {

const double LOG2PI = 1.8378770664093453;
const double HALFLOG2PI = 0.9189385332046727;
const double LOGPI = 1.1447298858494002;
const double LOG2 = 0.6931471805599453;
const double PI = 3.141592653589793;

// floor(sqrt(2^32 - 1)): the largest p for which a p x p matrix fits 32-bit indices
const double MAX_SQUARE_SIDE = 65535;

}  // namespace

// ---------------------------------------------------------------------------
// Matrix helpers

// Lower triangle of X, diagonal included, read row by row.
arma::vec vech_(arma::mat X) {
    const arma::uword n = X.n_rows;
    if (n >= 2 && X.n_cols < n) {
        // the first row that lacks its diagonal column raises the library's
        // error before the result is allocated
        X(X.n_cols, arma::span(0, X.n_cols));
    }
    arma::vec v(n * (n + 1) / 2, arma::fill::zeros);
    if (n == 1) {
        v(0) = X(0, 0);
        return v;
    }
    v(0) = X(0, 0);
    for (arma::uword i = 1; i < n; ++i) {
        const arma::uword start = i * (i + 1) / 2;
        v.subvec(start, start + i) = X(i, arma::span(0, i)).t();
    }
    return v;
}

// Symmetric matrix whose lower triangle, read row by row, is v; trailing
// elements beyond the largest triangular number are ignored.
arma::mat xpnd(arma::vec v) {
    const double m = static_cast<double>(static_cast<long long>(v.n_elem));
    const arma::uword n = static_cast<arma::uword>(std::trunc((std::sqrt(8.0 * m + 1.0) - 1.0) * 0.5));
    arma::mat S(n, n, arma::fill::zeros);
    if (n == 1) {
        S(0, 0) = v(0);
        return S;
    }
    S(0, 0) = v(0);
    for (arma::uword i = 1; i < n; ++i) {
        const arma::uword start = i * (i + 1) / 2;
        for (arma::uword j = 0; j <= i; ++j) {
            S(i, j) = v(start + j);
        }
    }
    const arma::vec d = S.diag();
    S = S + S.t();
    S.diag() = d;
    return S;
}

arma::mat cbind_(const arma::mat& A, const arma::mat& B) {
    return arma::join_rows(A, B);
}

arma::mat rbind_(arma::mat A, arma::mat B) {
    return arma::join_cols(A, B);
}

arma::mat blockdiagsq_(const arma::mat& A, const arma::mat& B) {
    const arma::uword a = A.n_rows;
    const arma::uword b = B.n_rows;
    arma::mat R(a + b, a + b, arma::fill::zeros);
    R.submat(0, 0, a - 1, a - 1) = A;
    R.submat(a, a, a + b - 1, a + b - 1) = B;
    return R;
}

arma::mat repcol_(arma::vec x, int n) {
    require_count(n, "n");
    const arma::rowvec ones(n, arma::fill::ones);
    return x * ones;
}

arma::mat ones_(int nrow, int ncol) {
    require_count(nrow, "nrow");
    require_count(ncol, "ncol");
    return arma::mat(nrow, ncol, arma::fill::ones);
}

arma::vec meanc_(arma::mat X) {
    return arma::mean(X, 0).t();
}

arma::vec medianc_(arma::mat X) {
    return arma::median(X, 0).t();
}

double lndet(arma::mat X) {
    double value;
    double sign;
    if (!arma::log_det(value, sign, X)) {
        return R_NaN;
    }
    return value;
}

double logdet(const arma::mat& A) {
    const double d = arma::det(A);
    if (std::isnormal(d) && d > 0) {
        return std::log(d);
    }
    double value;
    double sign;
    if (!arma::log_det(value, sign, A)) {
        return R_NaN;
    }
    // an exactly singular matrix keeps log(0) = -Inf, whatever sign its pivots carry
    if (value == -arma::datum::inf) {
        return value;
    }
    return sign > 0 ? value : R_NaN;
}

arma::uword checked_size(std::uint64_t count) {
    if (count > static_cast<std::uint64_t>(ARMA_MAX_UWORD)) {
        // a size the library cannot index: let it raise its own error
        const arma::mat too_large(ARMA_MAX_UWORD, 2);
        (void) too_large;
    }
    return static_cast<arma::uword>(count);
}

FactorCond factorcond(const arma::mat& U) {
    // column j of U has the norm sqrt(A(j, j)) for A = U'U
    const arma::mat Us = U.each_row() / arma::sqrt(arma::sum(arma::square(U), 0));
    return {arma::rcond(arma::trimatu(Us)), arma::rcond(arma::trimatu(U))};
}

bool nearsym(const arma::mat& A) {
    return A.is_square() &&
           arma::abs(A - A.t()).max() <= 64.0 * std::numeric_limits<double>::epsilon() *
                                             arma::abs(A).max();
}

bool kronfactor(const FactorCond& c1, const FactorCond& c2) {
    return c1.scaled * c2.scaled >= SCALED_RCOND_MIN &&
           c1.unscaled * c2.unscaled >= UNSCALED_RCOND_MIN;
}

void require_count(int value, const char* name) {
    if (value == NA_INTEGER) {
        throw std::invalid_argument(std::string(name) + " must be a non-negative integer, not NA");
    }
    if (value < 0) {
        throw std::invalid_argument(std::string(name) + " must be a non-negative integer, not " +
                                    std::to_string(value));
    }
}

// ---------------------------------------------------------------------------
// Random variates. Every draw comes from R's generator, in the order written;
// the caller's random-number scope loads and saves its state.

double rndn_() {
    return norm_rand();
}

arma::vec rndn_(int n) {
    require_count(n, "n");
    arma::vec z(n);
    for (int k = 0; k < n; ++k) {
        z(k) = norm_rand();
    }
    return z;
}

double rndu_() {
    double u = unif_rand();
    while (u <= 0.0 || u >= 1.0) {
        u = unif_rand();
    }
    return u;
}

double rndg_(double shape) {
    if (!R_finite(shape) || shape < 0) {
        return R_NaN;
    }
    if (shape == 0) {
        return 0.0;
    }
    return Rf_rgamma(shape, 1.0);
}

double rchisqs(double df) {
    if (!R_finite(df) || df < 0) {
        return R_NaN;
    }
    return Rf_rgamma(df / 2, 2.0);
}

arma::vec rndc_(int n, double df) {
    Rcpp::RNGScope scope;
    require_count(n, "n");
    arma::vec c(n);
    if (!R_finite(df) || df < 0) {
        c.fill(R_NaN);
        return c;
    }
    for (int k = 0; k < n; ++k) {
        c(k) = Rf_rgamma(df / 2, 2.0);
    }
    return c;
}

// x = U^{-1} z with U the upper triangle of R: x ~ N(0, (R'R)^{-1}).
arma::vec rmvn0_(arma::mat R, int n) {
    const arma::vec z = rndn_(n);
    return arma::solve(arma::trimatu(R), z);
}

arma::vec rmvn0(arma::mat P) {
    const arma::mat R = arma::chol(P);
    return rmvn0_(R, P.n_rows);
}

arma::vec rndmvn1_(arma::vec mu, const arma::mat& P) {
    const arma::mat R = arma::chol(P);
    const arma::vec z = rndn_(mu.n_elem);
    const arma::vec x = arma::solve(arma::trimatu(R), z);
    return mu + x;
}

// Bartlett decomposition: row i of the lower-triangular factor takes i normals
// and then a chi-square with nu - i degrees of freedom on the diagonal.
static arma::mat bartlett(double nu, arma::uword p) {
    arma::mat Z(p, p, arma::fill::zeros);
    for (arma::uword i = 0; i < p; ++i) {
        for (arma::uword j = 0; j < i; ++j) {
            Z(i, j) = rndn_();
        }
        Z(i, i) = std::sqrt(rchisqs((nu - (i + 1.0)) + 1.0));
    }
    return Z;
}

// R' Z Z' R for the upper factor R of the scale: formed as A A' with A = R'Z
// (a triangular product), which is R' T R with T = Z Z' up to rounding.
static arma::mat wishart_product(arma::mat Z, const arma::mat& R) {
    const int p = Z.n_rows;
    if (p > 0) {
        const double one = 1.0;
        dtrmm_("L", "U", "T", "N", &p, &p, &one, R.memptr(), &p, Z.memptr(), &p, 1, 1, 1, 1);
    }
    const arma::mat W = Z * Z.t();
    return (W + W.t()) / 2;
}

arma::mat rwish(double nu, arma::mat S) {
    const arma::mat Z = bartlett(nu, S.n_cols);
    const arma::mat R = arma::chol(S);
    return wishart_product(Z, R);
}

arma::mat rwishf_(double nu, const arma::mat& R) {
    return wishart_product(bartlett(nu, R.n_cols), R);
}

// riwish(nu, S) inverts W = R'ZZ'R, the Wishart draw with the scale inv(S) = R'R.
// With S = L'L for a lower-triangular L (the Cholesky factor of S with rows and
// columns in reverse order), R = L^{-T}, so that W = AA' with A = L^{-1} Z, and
// the draw is W^{-1} = B'B with B = A^{-1} = Z^{-1} L: one factorisation, one
// triangular solve and one symmetric product in place of two inversions and a
// factorisation, with the same draws. The small forms are taken only where they
// stand for the full computation up to rounding: S's factor, and its product
// with Z, far from singular by the bounds of kronfactor(). Otherwise the draw
// is the full computation, which fails and warns where it always did; so it is
// for p < 20 too, where the small forms' checks cost what they save.

namespace {

arma::mat riwish_full(double nu, const arma::mat& S) {
    const arma::mat Sinv = arma::inv(S);
    arma::mat W = rwish(nu, Sinv);
    W = arma::inv(W);
    return W;
}

}  // namespace

IWScale iwscale(const arma::mat& S) {
    IWScale f;
    const arma::uword p = S.n_rows;
    if (!S.is_square() || p < 20 || !S.is_finite() || !S.is_symmetric()) {
        return f;
    }
    arma::mat U;
    if (!arma::chol(U, arma::reverse(arma::reverse(S, 0), 1))) {
        return f;
    }
    // L has U's condition numbers: reversing rows and columns changes no norm
    f.L = arma::reverse(arma::reverse(U, 0), 1);
    f.cond = factorcond(U);
    f.ok = f.cond.scaled >= SCALED_RCOND_MIN && f.cond.unscaled >= UNSCALED_RCOND_MIN;
    return f;
}

arma::mat riwish(double nu, const arma::mat& S, const IWScale& f, arma::mat* W, arma::mat* U) {
    if (U != nullptr) U->reset();
    if (!f.ok) {
        const arma::mat Omega = riwish_full(nu, S);
        if (W != nullptr) *W = arma::inv(Omega);
        return Omega;
    }
    const arma::mat Z = bartlett(nu, S.n_cols);
    const arma::vec d = Z.diag();
    arma::mat Omega;
    if (d.is_finite() && d.min() > 0.0 &&
        f.cond.scaled * arma::rcond(arma::trimatl(Z)) >= SCALED_RCOND_MIN) {
        const arma::mat B = arma::solve(arma::trimatl(Z), f.L, arma::solve_opts::fast);
        Omega = B.t() * B;
        if (W != nullptr) {
            const arma::mat A = arma::solve(arma::trimatl(f.L), Z, arma::solve_opts::fast);
            *W = A * A.t();
            if (U != nullptr) *U = A.t();   // W = (A')'A' with a positive diagonal
        }
        return Omega;
    }
    // Z leaves the product near singular: the full computation from the same
    // draws (inv(S) cannot fail here)
    Omega = arma::inv(wishart_product(Z, arma::chol(arma::inv(S))));
    if (W != nullptr) *W = arma::inv(Omega);
    return Omega;
}

arma::mat riwish(double nu, arma::mat S) {
    return riwish(nu, S, iwscale(S), nullptr, nullptr);
}

// ---------------------------------------------------------------------------
// Log-gamma and log densities

double lngamma(double x) {
    return Rf_lgammafn(x);
}

double lngamma_(double x) {
    return lngamma(x);
}

arma::rowvec lngammar(arma::rowvec x) {
    arma::rowvec out(x.n_elem);
    for (arma::uword i = 0; i < x.n_elem; ++i) {
        out(i) = Rf_lgammafn(x(i));
    }
    return out;
}

// log Gamma_p(a) = p(p-1)/4 log(pi) + sum_{j < p} log Gamma(a - j/2). A p that is
// not finite, or larger than the side of any square matrix with 32-bit indices,
// is no dimension and gives NaN. Once the sum is infinite or NaN no later term can
// change it.
double multigamma(double a, double p) {
    if (!R_finite(p) || p > MAX_SQUARE_SIDE) {
        return R_NaN;
    }
    double result = ((p - 1) * p * 0.25) * LOGPI;
    for (double j = 0; j < p && R_finite(result); ++j) {
        result += lngamma(a - j * 0.5);
    }
    return result;
}

double dmvn0(arma::vec x, arma::mat P) {
    const arma::mat R = arma::chol(P);
    const arma::vec z = R * x;
    const double h = arma::accu(arma::log(R.diag()));
    const double q = arma::dot(z, z);
    const double p = x.n_elem;
    return (h + (p * 0.5) * (-LOG2PI)) - q * 0.5;
}

double dmvn1(arma::vec x, arma::vec mu, arma::mat P) {
    const arma::mat R = arma::chol(P);
    const arma::vec d = x - mu;
    const arma::vec z = R * d;
    const double h = arma::accu(arma::log(R.diag()));
    const double q = arma::dot(z, z);
    const double p = x.n_elem;
    return (h + (p * 0.5) * (-LOG2PI)) - q * 0.5;
}

double dmvn2(arma::vec x, arma::vec mu, arma::mat R) {
    const arma::vec z = R * (x - mu);
    const double h = arma::accu(arma::log(R.diag()));
    const double q = arma::dot(z, z);
    const double p = x.n_elem;
    return ((p * 0.5) * (-LOG2PI) + h) - q * 0.5;
}

double pdfmvt1_(arma::vec x, arma::vec mu, const arma::mat& P, double nu) {
    const double p = x.n_elem;
    const double b = (p + nu) * 0.5;
    const double g1 = lngamma(b);
    const double g2 = lngamma(nu * 0.5);
    const double c = std::log(PI * nu);
    const arma::mat R = arma::chol(P);
    const arma::vec z = R * (x - mu);
    const double h = arma::accu(arma::log(R.diag()));
    const double q = arma::dot(z, z);
    return (((g1 - g2) - (p * 0.5) * c) + h) - std::log(q / nu + 1) * b;
}

arma::vec pdfnor1_(arma::vec y, arma::vec mu, double s2) {
    const arma::vec sd = arma::vec(y.n_elem, arma::fill::ones) * std::sqrt(s2);
    const arma::vec z = (y - mu) / sd;
    return (-HALFLOG2PI - arma::log(sd)) - (0.5 * z) % z;
}

double pdfig1_(double x, double shape, double scale) {
    return ((std::log(scale) * shape - lngamma(shape)) - (shape + 1) * std::log(x)) - scale / x;
}

arma::rowvec pdfig1r_(double x, arma::rowvec shape, arma::rowvec scale) {
    const arma::rowvec t(shape.n_elem, arma::fill::value(x));
    const arma::rowvec lg = lngammar(shape);
    const arma::rowvec base = shape % arma::log(scale) - lg;
    return (base - (shape + 1) % arma::log(t)) - scale / t;
}

// Inverse-Wishart log density with nu degrees of freedom and scale S at the
// covariance whose inverse is X.
double diwish(arma::mat X, double nu, arma::mat S) {
    // A non-square S or X fails in log_det(); it fails so before the p terms
    // of the log-gamma sum, whose count p (rows of X) is then not bounded by
    // the size of X.
    if (!S.is_square()) {
        lndet(S);
    }
    if (!X.is_square()) {
        lndet(X);
    }
    const double p = X.n_rows;
    const double A = ((p * nu) * 0.5) * (-LOG2);
    const double B = (((p - 1) * p) * 0.25) * (-LOGPI);
    double G = 0;
    for (arma::uword i = 0; i < X.n_rows; ++i) {
        G -= lngamma((nu - i) * 0.5);
    }
    const double C = (nu * 0.5) * lndet(S);
    const double D = (((p + nu) + 1) * 0.5) * lndet(X);
    const arma::mat SX = S * X;
    const double T = arma::trace(SX);
    return ((((A + B) + G) + C) + D) + (-0.5 * T);
}

// ---------------------------------------------------------------------------
// Ordinate averaging

// log(mean(exp(logpdf))), shifted by the maximum so that nothing under- or
// overflows; scaled receives exp(logpdf - max).
double pdfavg_(arma::rowvec logpdf, arma::rowvec& scaled) {
    const double m = logpdf.max();
    scaled = arma::exp(logpdf - m);
    const double avg = arma::mean(scaled);
    return m + std::log(avg);
}

// Delta-method standard error of sum_r log(mean(row r)), with a Bartlett-weighted
// long-run covariance of the rows over nlag lags.
double margnse_(arma::mat draws, int nlag) {
    const arma::uword a = draws.n_rows;
    const arma::uword b = draws.n_cols;
    const double nb = b;
    const arma::vec mu = arma::mean(draws, 1);
    draws.each_col() -= mu;
    const arma::mat G0 = draws * draws.t() / nb;
    arma::mat S(a, a, arma::fill::zeros);
    for (int i = 1; i <= nlag; ++i) {
        const arma::mat A = draws.submat(0, i, a - 1, b - 1);
        const arma::mat B = draws.submat(0, 0, a - 1, b - 1 - i);
        const arma::mat P = B * A.t();
        const arma::mat Q = A * B.t();
        const double w = 1 - i / (nlag + 1.0);
        S = S + w * (Q / nb + P / nb);
    }
    const arma::mat V = (S + G0) / nb;
    const arma::vec d = 1 / mu;
    return std::sqrt(arma::as_scalar((d.t() * V) * d));
}
