#include "predictive.h"
#include "numeric.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace {

const double LOG_PI = 1.1447298858494002;

// R'R + v v' for the upper Cholesky factor R, in place (v is overwritten).
void chol_update(arma::mat& R, arma::vec v) {
    const arma::uword p = R.n_rows;
    for (arma::uword k = 0; k < p; ++k) {
        const double r = std::hypot(R(k, k), v(k));
        const double c = r / R(k, k);
        const double s = v(k) / R(k, k);
        R(k, k) = r;
        for (arma::uword j = k + 1; j < p; ++j) {
            R(k, j) = (R(k, j) + s * v(j)) / c;
            v(j) = c * v(j) - s * R(k, j);
        }
    }
}

// |R'^-1 v|^2 for the upper Cholesky factor R of A: v' A^-1 v.
double quad_form(const arma::mat& R, const arma::vec& v) {
    const arma::vec z = arma::solve(arma::trimatl(R.t()), v);
    return arma::dot(z, z);
}

double log_det_factor(const arma::mat& R) {
    return 2.0 * arma::accu(arma::log(R.diag()));
}

arma::mat upper_factor(const arma::mat& A, const char* what) {
    arma::mat R;
    if (!arma::chol(R, arma::symmatu(A))) {
        throw std::invalid_argument(std::string(what) + " of the first rows is not positive "
                                    "definite");
    }
    return R;
}

// log density of a p-variate t with `dof` degrees of freedom at a point whose
// quadratic form in the scale S * f / dof is q * dof / f (`ldet` = log|S|).
double log_t(double q, double f, double ldet, double dof, double p) {
    return (lngamma((dof + p) * 0.5) - lngamma(dof * 0.5)) - p * 0.5 * LOG_PI -
           p * 0.5 * std::log(f) - 0.5 * ldet - (dof + p) * 0.5 * std::log1p(q / f);
}

}  // namespace

arma::mat logpredg(const arma::mat& x, const arma::mat& w, const arma::vec& lamx0,
                   double kappa, int start) {
    require_count(start, "start");
    const arma::uword N = x.n_rows, p1 = x.n_cols, p2 = w.n_cols;
    const bool two = p2 > 0;
    if (p1 == 0) {
        throw std::invalid_argument("x must have at least one column");
    }
    if (lamx0.n_elem != p1) {
        throw std::invalid_argument("lamx0 must have one element per column of x");
    }
    if (two && w.n_rows != N) {
        throw std::invalid_argument("x and w must have the same rows");
    }
    if (!(kappa > 0.0) || !std::isfinite(kappa)) {
        throw std::invalid_argument("kappa must be a positive finite number");
    }
    const arma::uword s = start;
    if (s < p1 + p2 || s > N) {
        throw std::invalid_argument("start must lie between the number of columns (" +
                                    std::to_string(p1 + p2) + ") and the number of rows (" +
                                    std::to_string(N) + ")");
    }

    // First block after s rows: lambda | Omegax ~ N(m, Omegax / k), Omegax ~
    // IW(n - p2, Psi), Psi = scatter + (n / (kappa n + 1)) (xbar - lamx0)(xbar - lamx0)'.
    const arma::mat x0 = x.rows(0, s - 1);
    const arma::rowvec xbar = arma::mean(x0, 0);
    const arma::mat xc = x0.each_row() - xbar;
    const arma::vec dev = xbar.t() - lamx0;
    double k = 1.0 / kappa + double(s);
    arma::vec m = (lamx0 / kappa + arma::sum(x0, 0).t()) / k;
    arma::mat Rx = upper_factor(xc.t() * xc + (double(s) / (kappa * double(s) + 1.0)) *
                                dev * dev.t(), "the first block's posterior scale");

    // Second block: gamma' = B (p1 x p2) from least squares, Omegawx ~ IW(n, Se).
    arma::mat Ra, B, Re;
    if (two) {
        const arma::mat w0 = w.rows(0, s - 1);
        Ra = upper_factor(x0.t() * x0, "the cross-product of the first block");
        B = arma::solve(arma::trimatu(Ra), arma::solve(arma::trimatl(Ra.t()), x0.t() * w0));
        const arma::mat E = w0 - x0 * B;
        Re = upper_factor(E.t() * E, "the second block's residual scatter");
    }

    arma::mat out(N - s, 2, arma::fill::zeros);
    for (arma::uword r = s; r < N; ++r) {
        poll_interrupt(r);
        const double n = double(r);
        const arma::vec xr = x.row(r).t();
        const arma::vec d = xr - m;
        const double c = (k + 1.0) / k;
        out(r - s, 0) = log_t(quad_form(Rx, d), c, log_det_factor(Rx), n - double(p2) -
                              double(p1) + 1.0, double(p1));
        chol_update(Rx, d / std::sqrt(c));
        m += d / (k + 1.0);
        k += 1.0;
        if (two) {
            const arma::vec u = arma::solve(arma::trimatl(Ra.t()), xr);
            const double h = 1.0 + arma::dot(u, u);
            const arma::vec e = w.row(r).t() - B.t() * xr;
            out(r - s, 1) = log_t(quad_form(Re, e), h, log_det_factor(Re),
                                  n - double(p2) + 1.0, double(p2));
            B += arma::solve(arma::trimatu(Ra), u) * (e.t() / h);
            chol_update(Re, e / std::sqrt(h));
            chol_update(Ra, xr);
        }
    }
    return out;
}
