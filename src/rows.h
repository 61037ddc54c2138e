#ifndef RUVG_ROWS_H
#define RUVG_ROWS_H

#include <RcppArmadillo.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "parallel.h"
#include "streams.h"

// The per-row work of the Student-t samplers: the quadratic forms q_t of the
// rows' residuals, the latent scales, the tau-scaled rows and the sums over
// rows that a sweep's draws take. Each routine works on the rows of one block,
// given as matrices of those rows: the samplers on R's generator take the whole
// data as one block, the threaded samplers fixed blocks of rows, so that both
// do the same arithmetic on every row.

// B = B U' in place, for an upper-triangular p x p matrix U and p columns of B.
void times_upper_t(arma::mat& B, const arma::mat& U);

// U with U'U = P for a symmetric positive definite P of side two or more,
// otherwise empty.
arma::mat rowform_factor(const arma::mat& P);

// e_t P e_t' for every row e_t of e: |e_t U'|^2 with U'U = P where P has such a
// factor (Uknown, when not empty, is it), otherwise from e P.
arma::vec rowforms(const arma::mat& e, const arma::mat& P, const arma::mat& Uknown);

// The forms of the rows [ex, ew] in the precision diag(Omegaxinv, Omegawxinv),
// block by block; sizes that do not fit are taken as one joint form, which
// fails as the column-wise form does.
arma::vec residual_forms(const arma::mat& ex, const arma::mat& ew, const arma::mat& Omegaxinv,
                         const arma::mat& Omegawxinv, const arma::mat& Ux, const arma::mat& Uw);
// The forms of the rows e in the precision Omegainv, the same for one block.
arma::vec residual_forms(const arma::mat& e, const arma::mat& Omegainv, const arma::mat& U);

// sqrt(tau_t) = sqrt(c_t / (q_t + nu)) from chi-square draws c_t with k + nu
// degrees of freedom: tau_t ~ Gamma((nu + k)/2, (nu + q_t)/2).
arma::vec tauroots(const arma::vec& c, const arma::vec& q, double nu);

// The point of a sweep that the rows see: lambda', gamma' (p1 x p2) and the
// precisions with their upper Cholesky factors (empty where not known). A
// first block alone has no gamma and second precision; `two` says which chain
// the point belongs to.
struct RowPoint {
    bool two = true;
    arma::rowvec lamrow;
    arma::mat gammat;
    arma::mat Omegaxinv, Omegawxinv, Ux, Uw;
};

// The residuals x_t - lambda and w_t - gamma x_t of a block's rows.
void residuals(const arma::mat& x, const arma::mat& w, const RowPoint& s, arma::mat& rx,
               arma::mat& rw);

// The quadratic forms of a block's residuals at the point.
arma::vec point_forms(const arma::mat& rx, const arma::mat& rw, const RowPoint& s);

// The sums over rows that a sweep's draws take, given r_t = sqrt(tau_t):
//   Sx = sum_t tau_t (x_t - lambda)(x_t - lambda)',  Sw = sum_t tau_t (w_t - gamma x_t)(...)',
//   tt = sum_t tau_t,  tx = sum_t tau_t x_t',  XtX = sum_t tau_t x_t x_t',  XtW = sum_t tau_t x_t w_t',
// at the point's lambda and gamma (those before the sweep's draws).
struct RowSums {
    arma::mat Sx, Sw, XtX, XtW;
    arma::rowvec tx;
    double tt = 0.0;
    // adds the sums of another block of rows
    void add(const RowSums& b);
};

// The sums of a block; xs and ws receive the scaled rows r_t x_t and r_t w_t.
// With covariances false, Sx and Sw are not formed.
void row_sums(const arma::mat& x, const arma::mat& w, const arma::vec& r, const RowPoint& s,
              bool covariances, arma::mat& xs, arma::mat& ws, RowSums& out);

// The sum of the t log densities, nu degrees of freedom, of a block's rows
// given their quadratic forms q and the precision's log-determinant 2 h.
double mvt_sum(const arma::vec& q, double h, double p, double nu);

// The quadratic forms of a block's rows at draw g of the draw matrices (rows:
// lambda, vech of the precisions, vec(gamma)); two: there is a second block.
arma::vec draw_forms(const arma::mat& x, const arma::mat& w, const arma::mat& lambdam,
                     const arma::mat& omxinvm, const arma::mat& gammam,
                     const arma::mat& omwxinvm, arma::uword g, bool two);

// The sums over the rows' quadratic forms q_t >= 0 that the conditional of nu
// takes (nu.h): over all rows in one pass (WholeFormSums), or the sums of
// fixed blocks of rows added in block order (BlockFormSums).
class FormSums {
public:
    virtual ~FormSums() = default;
    virtual double rows() const = 0;
    // sum_t log(1 + r q_t)
    virtual double log1p_sum(double r) const = 0;
    // sum_t q_t/(nu + q_t) and sum_t q_t nu/(nu + q_t)^2
    virtual void slope_sums(double nu, double& A, double& B) const = 0;
    // out[j] = log1p_sum(r[j]) for j < k, the same values in one pass over the rows
    virtual void log1p_sums(const double* r, std::size_t k, double* out) const {
        for (std::size_t j = 0; j < k; ++j) out[j] = log1p_sum(r[j]);
    }
    // log1p_sum(1/nu) and slope_sums(nu, A, B), the same values in one pass
    virtual void value_slope(double nu, double& s, double& A, double& B) const {
        s = log1p_sum(1.0 / nu);
        slope_sums(nu, A, B);
    }
};

// The sums above over a segment of rows, one row after the other.
double log1p_sum(const double* q, arma::uword n, double r);
void slope_sums(const double* q, arma::uword n, double nu, double& A, double& B);

class WholeFormSums : public FormSums {
public:
    explicit WholeFormSums(const arma::vec& q) : q_(q) {}
    double rows() const override { return static_cast<double>(q_.n_elem); }
    double log1p_sum(double r) const override;
    void slope_sums(double nu, double& A, double& B) const override;

private:
    const arma::vec& q_;
};

// The rows of a chain's data as its sweeps see them. Both kinds give, at a
// point s of the chain: the sums of a sweep with nu fixed (sweep()), or the
// forms first (forms(), with their sums for the conditional of nu) and then
// the sums given the nu drawn from them (scales()); and the t log-likelihood
// of the rows given the factors of the precisions (mvt_rows()).

// The whole data as one block, the latent scales from R's generator (as
// rchisq() draws them, row after row).
class WholeRows {
public:
    WholeRows(const arma::mat& x, const arma::mat& w, bool two, int threads = 1);
    const RowSums& sweep(const RowPoint& s, double nu, int k, bool covariances);
    const arma::vec& forms(const RowPoint& s);
    const FormSums& form_sums() const { return form_sums_; }
    const RowSums& scales(const RowPoint& s, double nu, int k, bool covariances);
    void interrupt(std::uint64_t pass) const;

private:
    const arma::mat& x_;
    const arma::mat& w_;
    const bool two_;
    arma::mat rx_, rw_, xs_, ws_;
    arma::vec q_;
    WholeFormSums form_sums_;
    RowSums sums_;
};

// The sums over the forms of fixed blocks of rows, on several threads: each
// block's sum of logarithms as the logarithm of the product of its factors,
// kept as a mantissa and a binary exponent (block_log1p()), the blocks' sums
// added in block order.
class BlockFormSums : public FormSums {
public:
    BlockFormSums(const arma::vec& q, const RowBlocks& blocks, int threads)
        : q_(q), blocks_(blocks), threads_(threads) {}
    double rows() const override { return static_cast<double>(q_.n_elem); }
    double log1p_sum(double r) const override;
    void slope_sums(double nu, double& A, double& B) const override;
    void log1p_sums(const double* r, std::size_t k, double* out) const override;
    void value_slope(double nu, double& s, double& A, double& B) const override;

private:
    const arma::vec& q_;
    const RowBlocks& blocks_;
    const int threads_;
    mutable arma::mat parts_;
};

// out[j] = sum_t log(1 + r[j] v_t) over a block's n <= BLOCK_ROWS forms v_t >= 0,
// j < k: the products of 16 factors (four interleaved partial products)
// multiplied into a mantissa in [1, 2) whose binary exponent is carried apart,
// one logarithm at the end; a product that would overflow is summed term by
// term. The sums of BlockFormSums.
void block_log1p(const double* v, arma::uword n, const double* r, std::size_t k, double* out);

// The point of a sweep as the fused pass over a block reads it: lambda, gamma'
// (p1 x p2) and, for each precision, its upper factor U (the form |U e|^2) or,
// where it has none, the precision itself (the form e'Pe).
struct KernelPoint {
    arma::uword p1 = 0, p2 = 0;
    arma::vec lam;
    arma::mat G, Mx, Mw;
    bool trix = false, triw = false;
};
KernelPoint kernel_point(const RowPoint& s, arma::uword p1, arma::uword p2);

// One pass over the rows [f, l] of x (n x p1) and w (n x p2): the residuals
// e_t = [x_t - lambda, w_t - gamma x_t], their forms q_t (written to q + f
// when forms_out), and, when draw is true, the latent scales tau_t = c_t/(nu + q_t)
// from chi-square draws c_t with df degrees of freedom of the stream (the forms
// read from q + f when forms_in) and the tau-weighted sums
//   sums = [sum tau_t, sum tau_t e_t, sum tau_t e_t e_t' (upper triangle by columns)]
// of length 1 + p + p(p + 1)/2, p = p1 + p2, each the sum of four partial sums.
struct PassRows {
    const double* x;
    const double* w;
    arma::uword n;
};
void fused_pass(const PassRows& d, arma::uword f, arma::uword l, const KernelPoint& k,
                double* q, bool forms_in, bool forms_out, Stream* stream, double df, double nu,
                double* sums);

// The sums a sweep's draws take (RowSums) from the totals of fused_pass().
void sums_from_pass(const arma::vec& total, const KernelPoint& k, bool two, bool covariances,
                    RowSums& out);

// Fixed blocks of BLOCK_ROWS rows on `threads` threads, the latent scales of
// each block from its own stream (block_streams(key, ...)); every row read
// once a pass (fused_pass()), the sums of the blocks added in block order.
class BlockRows {
public:
    // the streams' key is drawn from R's generator here
    BlockRows(const arma::mat& x, const arma::mat& w, bool two, int threads);
    const RowSums& sweep(const RowPoint& s, double nu, int k, bool covariances);
    const arma::vec& forms(const RowPoint& s);
    // the forms, and sum_t log(1 + r q_t) in the same pass
    const arma::vec& forms(const RowPoint& s, double r, double& log1p_sum);
    const FormSums& form_sums() const { return form_sums_; }
    const RowSums& scales(const RowPoint& s, double nu, int k, bool covariances);
    void interrupt(std::uint64_t) const { check_interrupt(); }
    // the t log-likelihood of the rows at lambda, gamma with the precisions'
    // upper factors Ux, Uw (Uw and gamma empty for a first block alone)
    double mvt_rows(const arma::vec& lambda, const arma::mat& gamma, const arma::mat& Ux,
                    const arma::mat& Uw, double nu) const;

    const RowBlocks blocks;
    const int threads;

private:
    void block_rows(arma::uword b, arma::mat& xb, arma::mat& wb) const;
    const RowSums& pass(const RowPoint& s, bool forms_in, double nu, int k, bool covariances);

    const arma::mat& x_;
    const arma::mat& w_;
    const bool two_;
    const arma::uword p1_, p2_;
    std::vector<Stream> streams_;
    arma::mat parts_;
    arma::vec q_;
    BlockFormSums form_sums_;
    RowSums sums_;
};

// The quadratic forms of the rows of x, w at a point, block by block on
// `threads` threads (fused_pass() without draws), into q.
void block_forms(const arma::mat& x, const arma::mat& w, const KernelPoint& k,
                 const RowBlocks& blocks, int threads, arma::vec& q);

#endif
