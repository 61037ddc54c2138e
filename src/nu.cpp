#include "nu.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "numeric.h"
#include "quadrature.h"

namespace {

const double NEG_INF = -std::numeric_limits<double>::infinity();

const arma::vec& no_forms() {
    static const arma::vec empty;
    return empty;
}

}  // namespace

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

void require_nustart(double nustart, const NuPrior& prior) {
    if (!(nustart > 0.0) || !std::isfinite(nustart) || nustart < prior.lower ||
        nustart > prior.upper)
        throw std::invalid_argument("nustart must be a positive finite number within the "
                                    "bounds of the prior of nu");
}

NuCond::NuCond(const arma::vec& q, double p_, const NuPrior& prior_)
    : p(p_), n(static_cast<double>(q.n_elem)), prior(prior_), lo(std::log(prior_.lower)),
      hi(std::log(prior_.upper)), whole_(q), sums_(whole_) {}

NuCond::NuCond(const FormSums& sums, double p_, const NuPrior& prior_)
    : p(p_), n(sums.rows()), prior(prior_), lo(std::log(prior_.lower)),
      hi(std::log(prior_.upper)), whole_(no_forms()), sums_(sums) {}

bool NuCond::inside(double u, double& nu) const {
    if (!(u >= lo && u <= hi)) return false;
    nu = std::exp(u);
    return nu >= std::numeric_limits<double>::min() && std::isfinite(nu);
}

double NuCond::h_at(double u, double nu, double s) const {
    // lgamma((nu + p)/2) - lgamma(nu/2) as lgamma(p/2) - lbeta(nu/2, p/2), which keeps
    // its digits for large nu
    const double c = (lngamma(p * 0.5) - R::lbeta(nu * 0.5, p * 0.5)) - (p * 0.5) * std::log(nu);
    const double v = (prior.shape * u - prior.rate * nu) + n * c - ((nu + p) * 0.5) * s;
    return std::isnan(v) ? NEG_INF : v;
}

double NuCond::h(double u) const {
    double nu = 0.0;
    if (!inside(u, nu)) return NEG_INF;
    return h_at(u, nu, sums_.log1p_sum(1.0 / nu));
}

double NuCond::h_given(double u, double s) const {
    double nu = 0.0;
    if (!inside(u, nu)) return NEG_INF;
    return h_at(u, nu, s);
}

void NuCond::h_many(const double* u, std::size_t k, double* out) const {
    std::vector<double> r, s;
    std::vector<std::size_t> at;
    for (std::size_t j = 0; j < k; ++j) {
        double nu = 0.0;
        if (inside(u[j], nu)) {
            r.push_back(1.0 / nu);
            at.push_back(j);
        } else {
            out[j] = NEG_INF;
        }
    }
    s.resize(r.size());
    sums_.log1p_sums(r.data(), r.size(), s.data());
    for (std::size_t i = 0; i < at.size(); ++i)
        out[at[i]] = h_at(u[at[i]], std::exp(u[at[i]]), s[i]);
}

// With g(u) = sum_t log(1 + q_t e^-u), g' = -sum_t q_t/(nu + q_t) and
// g'' = sum_t q_t nu/(nu + q_t)^2; with c as above, dc/du = (nu/2)(psi((nu + p)/2)
// - psi(nu/2)) - p/2 and d2c/du2 = dc/du + (nu^2/4)(psi'((nu + p)/2) - psi'(nu/2))
// + p/2.
void NuCond::slope_at(double nu, double g, double A, double B, double& d1, double& d2) const {
    const double a = (nu + p) * 0.5, b = nu * 0.5;
    const double dc = b * (R::digamma(a) - R::digamma(b)) - p * 0.5;
    const double d2c = dc + (b * b) * (R::trigamma(a) - R::trigamma(b)) + p * 0.5;
    d1 = (prior.shape - prior.rate * nu) + n * dc - (b * g - a * A);
    d2 = -prior.rate * nu + n * d2c - ((b * g - nu * A) + a * B);
}

void NuCond::slope(double u, double& d1, double& d2) const {
    const double nu = std::exp(u);
    const double g = sums_.log1p_sum(1.0 / nu);
    double A = 0.0, B = 0.0;
    sums_.slope_sums(nu, A, B);
    slope_at(nu, g, A, B, d1, d2);
}

void NuCond::value_slope(double u, double& v, double& d1, double& d2) const {
    double nu = 0.0;
    if (!inside(u, nu)) {
        v = NEG_INF;
        d1 = d2 = std::numeric_limits<double>::quiet_NaN();
        return;
    }
    double g = 0.0, A = 0.0, B = 0.0;
    sums_.value_slope(nu, g, A, B);
    v = h_at(u, nu, g);
    slope_at(nu, g, A, B, d1, d2);
}

// Stepping out and shrinkage as in Neal (2003, figures 3 and 5). The uniforms,
// in this order: the level h(u0) + log U, the left end u0 - w U of the first
// interval, the split J = floor(m U) of the m steps, then one per proposal
// L + U (R - L) until a proposal lies in the slice.
double slice_nu(const NuCond& f, double u0, double w, int m) {
    return slice_nu(f, u0, f.h(u0), w, m);
}

// The stepping out on both sides evaluates h at the next end of each side that
// goes on in one pass over the rows.
double slice_nu(const NuCond& f, double u0, double h0, double w, int m) {
    if (!std::isfinite(h0))
        throw std::runtime_error("the conditional density of nu is not finite at the current "
                                 "draw");
    const double level = h0 + std::log(rndu_());
    double L = u0 - w * rndu_();
    double R = L + w;
    int J = static_cast<int>(std::floor(m * rndu_()));
    int K = (m - 1) - J;
    bool left = J > 0, right = K > 0;
    while (left || right) {
        double ends[2], h[2];
        std::size_t k = 0;
        if (left) ends[k++] = L;
        if (right) ends[k++] = R;
        f.h_many(ends, k, h);
        k = 0;
        if (left) {
            left = level < h[k++];
            if (left) {
                L -= w;
                left = --J > 0;
            }
        }
        if (right) {
            right = level < h[k];
            if (right) {
                R += w;
                right = --K > 0;
            }
        }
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

namespace {

std::string unresolved_prior(const NuCond& f) {
    std::ostringstream m;
    m << "the conditional density of nu cannot be normalised in double precision under the "
         "prior of nu with shape " << f.prior.shape << " and rate " << f.prior.rate
      << ": its mass lies beyond the degrees of freedom it resolves";
    return m.str();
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
    // 2^200 standard deviations from the mode h has not fallen by 30: the
    // curvature at the "mode" does not describe the density
    throw std::runtime_error(unresolved_prior(f));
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
    // a range of more than 4096 standard deviations: the curvature at the mode
    // does not describe the density (in the samplers' range of nu it is some
    // tens); the counts below are taken in floating point all the same
    if (!((b - a) / sd <= 4096.0)) throw std::runtime_error(unresolved_prior(f));
    auto g = [&](double u) { return std::exp(f.h(u) - top); };
    double integral = 0.0;
    if (cut_lo || cut_hi) {
        integral = gk_adaptive(g, a, b, panel_count(b - a, sd, 1, 64), 1e-10);
    } else {
        integral = trapezoid_halving(g, a, b, panel_count(b - a, sd, 2, 4096), 1e-8, 10);
    }
    const double lz = top + std::log(integral);
    if (!std::isfinite(lz)) throw std::runtime_error(unresolved_prior(f));
    return lz;
}

namespace {

// Newton's method for the mode as nu_mode(), h and its slopes at each trial
// point from one pass; top and d2 are h and h'' at the mode.
double nu_mode_slopes(const NuCond& f, double start, double& top, double& d2) {
    double u = std::min(std::max(start, f.lo), f.hi);
    if (!std::isfinite(u)) u = std::min(std::max(0.0, f.lo), f.hi);
    double d1 = 0.0;
    f.value_slope(u, top, d1, d2);
    for (int it = 0; it < 100; ++it) {
        double step = (d2 < 0.0) ? -d1 / d2 : (d1 > 0.0 ? 1.0 : -1.0);
        if (!std::isfinite(step)) break;
        step = std::min(std::max(step, -1.0), 1.0);
        double next = u, hn = top, e1 = 0.0, e2 = 0.0;
        for (int half = 0; half < 60; ++half) {
            next = std::min(std::max(u + step, f.lo), f.hi);
            f.value_slope(next, hn, e1, e2);
            if (hn >= top) break;
            step *= 0.5;
        }
        if (!(hn >= top)) break;
        const double moved = std::fabs(next - u);
        u = next;
        top = hn;
        d1 = e1;
        d2 = e2;
        if (moved <= 1e-10 * std::max(1.0, std::fabs(u))) break;
    }
    return u;
}

// Half-steps of the trapezoid rule on either side of the mode.
const int HALF_STEPS = 16;

}  // namespace

double nu_lognorm_nodes(const NuCond& f, double start, const arma::vec& ueval,
                        arma::vec& heval) {
    double top = NEG_INF, d2 = 0.0;
    const double mode = nu_mode_slopes(f, start, top, d2);
    const double sd = 1.0 / std::sqrt(-d2);
    const double reach = HALF_STEPS * 0.5 * sd;
    const bool inner = std::isfinite(top) && d2 < 0.0 && std::isfinite(sd) && sd > 0.0 &&
                       mode - reach > f.lo && mode + reach < f.hi;
    const int nodes = inner ? 2 * HALF_STEPS + 1 : 0;
    std::vector<double> u(nodes + ueval.n_elem), h(u.size());
    for (int i = 0; i < nodes; ++i) u[i] = mode + (i - HALF_STEPS) * (0.5 * sd);
    for (arma::uword j = 0; j < ueval.n_elem; ++j) u[nodes + j] = ueval(j);
    f.h_many(u.data(), u.size(), h.data());
    heval = arma::vec(h.data() + nodes, ueval.n_elem);
    if (!inner) return nu_lognorm(f, start);
    // the ends 30 below the top, no node above it
    bool fits = h[0] < top - 30.0 && h[nodes - 1] < top - 30.0;
    double fine = 0.0, coarse = 0.0;
    for (int i = 0; i < nodes && fits; ++i) {
        fits = h[i] <= top;
        const double g = std::exp(h[i] - top) * ((i == 0 || i == nodes - 1) ? 0.5 : 1.0);
        fine += g;
        if (i % 2 == 0) coarse += g;
    }
    fine *= 0.5 * sd;
    coarse *= sd;
    if (!fits || !(std::fabs(fine - coarse) <= 1e-7 * fine)) return nu_lognorm(f, start);
    const double lz = top + std::log(fine);
    if (!std::isfinite(lz)) return nu_lognorm(f, start);
    return lz;
}

NuDraws check_nu_draws(const arma::mat& x, const arma::mat& w, const arma::mat& lambdam,
                       const arma::mat& omxinvm, const arma::mat& gammam,
                       const arma::mat& omwxinvm, const arma::vec& nustart,
                       const arma::vec& nueval) {
    if (!x.is_finite())
        throw std::invalid_argument("x must not contain NA, NaN or Inf");
    if (!w.is_finite())
        throw std::invalid_argument("w must not contain NA, NaN or Inf");
    if (x.n_cols == 0) throw std::invalid_argument("x must have at least one column");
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
    return {n, p1, p2, m, two};
}

void nu_logdens(const NuCond& f, double nustart, const arma::vec& ueval, arma::mat& out,
                arma::uword g) {
    const double lz = nu_lognorm(f, std::log(nustart));
    for (arma::uword j = 0; j < ueval.n_elem; ++j) {
        const double hj = f.h(ueval(j));
        out(g, j) = std::isfinite(hj) ? (hj - ueval(j)) - lz : NEG_INF;
    }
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
    const NuDraws d = check_nu_draws(x, w, lambdam, omxinvm, gammam, omwxinvm, nustart, nueval);
    arma::mat out(d.m, nueval.n_elem);
    const arma::vec ueval = arma::log(nueval);
    const double p = double(d.p1) + d.p2;
    for (arma::uword g = 0; g < d.m; ++g) {
        poll_interrupt(g + 1, 16);
        const arma::vec q = draw_forms(x, w, lambdam, omxinvm, gammam, omwxinvm, g, d.two);
        const NuCond f(q, p, prior);
        nu_logdens(f, nustart(g), ueval, out, g);
    }
    return out;
}
