#ifndef RUVG_NU_H
#define RUVG_NU_H

#include <RcppArmadillo.h>

#include <cstddef>

#include "rows.h"

// The degrees of freedom of the Student-t model as a parameter: its prior, its
// full conditional given the rows' quadratic forms, the slice step that draws
// it and the conditional's normalising constant.

// The prior of nu: gamma(shape, rate) truncated to [lower, upper], given as
// (shape, rate, lower, upper).
struct NuPrior {
    double shape;
    double rate;
    double lower;
    double upper;
};
NuPrior nu_prior(const arma::vec& v);

// nustart within the prior's bounds, or std::invalid_argument.
void require_nustart(double nustart, const NuPrior& prior);

// log p(u | theta, y) for u = log nu up to a constant, with the latent scales
// integrated out: the t densities of the rows enter through their quadratic
// forms q_t in the precision of a p-variate row,
//   h(u) = shape u - rate nu + n c(nu) - (nu + p)/2 sum_t log(1 + q_t/nu),
//   c(nu) = lgamma((nu + p)/2) - lgamma(nu/2) - (p/2) log nu,   nu = exp(u),
// and -Inf outside [log lower, log upper].
class NuCond {
public:
    NuCond(const arma::vec& q, double p, const NuPrior& prior);
    NuCond(const FormSums& sums, double p, const NuPrior& prior);
    NuCond(const NuCond&) = delete;
    NuCond& operator=(const NuCond&) = delete;

    double h(double u) const;
    // h(u) given s = sum_t log(1 + q_t/nu) at nu = exp(u), as h(u) forms it
    double h_given(double u, double s) const;
    // out[j] = h(u[j]) for j < k, the sums over the rows in one pass
    void h_many(const double* u, std::size_t k, double* out) const;
    // h'(u) and h''(u)
    void slope(double u, double& d1, double& d2) const;
    // h(u), h'(u) and h''(u) from one pass over the rows
    void value_slope(double u, double& v, double& d1, double& d2) const;

    const double p;
    const double n;
    const NuPrior prior;
    const double lo;
    const double hi;

private:
    // whether u is in the support with nu = exp(u) a positive normal number
    bool inside(double u, double& nu) const;
    double h_at(double u, double nu, double s) const;
    void slope_at(double nu, double g, double A, double B, double& d1, double& d2) const;
    WholeFormSums whole_;
    const FormSums& sums_;
};

// One slice-sampling update of u (Neal, 2003) with stepping out by at most m
// intervals of width w and shrinkage, on R's generator.
double slice_nu(const NuCond& f, double u0, double w, int m);
// The same given h0 = f.h(u0).
double slice_nu(const NuCond& f, double u0, double h0, double w, int m);

// The stepping-out limit of the samplers' slice steps.
const int SLICE_STEPS = 20;

// The width of the slice sampler's intervals for n rows of a p-variate t with
// nu0 degrees of freedom.
double slice_width(int n, double p, double nu0);

// log of the integral of exp(h(u)) over u: the normalising constant of the
// conditional of nu, by quadrature around its mode; start is a point near it.
double nu_lognorm(const NuCond& f, double start);

// The same constant, and h at the points ueval (heval), from fewer passes over
// the rows: Newton's method for the mode on h and its slopes from one pass each,
// then the trapezoid rule in steps of half the conditional's standard deviation
// over 8 of them on either side of the mode, at the nodes and ueval in one pass,
// taken where it agrees with the rule in whole steps to 1e-7 (its error is then
// of the order of the square of that, or less) and neither tail is cut by the
// prior's bounds; nu_lognorm() otherwise.
double nu_lognorm_nodes(const NuCond& f, double start, const arma::vec& ueval,
                        arma::vec& heval);

// The checks of dnucond()'s arguments; p1, p2, m and whether there is a second
// block are read from them.
struct NuDraws {
    arma::uword n, p1, p2, m;
    bool two;
};
NuDraws check_nu_draws(const arma::mat& x, const arma::mat& w, const arma::mat& lambdam,
                       const arma::mat& omxinvm, const arma::mat& gammam,
                       const arma::mat& omwxinvm, const arma::vec& nustart,
                       const arma::vec& nueval);

// log p(nu | theta_g, y) at nueval for the conditional f of draw g
void nu_logdens(const NuCond& f, double nustart, const arma::vec& ueval, arma::mat& out,
                arma::uword g);

arma::mat dnucond(const arma::mat& x, const arma::mat& w, const arma::mat& lambdam,
                  const arma::mat& omxinvm, const arma::mat& gammam,
                  const arma::mat& omwxinvm, arma::vec nuprior, arma::vec nustart,
                  arma::vec nueval);

#endif
