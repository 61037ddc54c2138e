/*
 * Computes, for rows x_t and w_t, the quadratic forms q_t of their residuals, draws a scale tau_t
 * for each row given q_t, and accumulates the tau-weighted sums of a sweep. WholeRows does this
 * with matrix operations on all rows at once; BlockRows does it in fixed blocks spread over
 * threads, with one random stream per block and partial sums added in block order. In both,
 * forms() stores q_ and scales() reads it, so scales() needs a preceding forms() at the same
 * point, whereas sweep() does both steps itself. The remaining functions evaluate sums over q_t
 * that depend on nu, and multivariate t log densities.
 */
#include "rows.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "blas.h"
#include "numeric.h"

// B becomes B U' in place. Only the upper triangle of U is read, and U must be p x p for the p
// columns of B. Empty input returns early because BLAS requires leading dimensions of at least 1.
void times_upper_t(arma::mat& B, const arma::mat& U) {
    const int m = B.n_rows, p = B.n_cols;
    if (m == 0 || p == 0) return;
    const double one = 1.0;
    dtrmm_("R", "U", "T", "N", &m, &p, &one, U.memptr(), &p, B.memptr(), &m, 1, 1, 1, 1);
}

// An empty result means that no factor is to be used and the form is taken with P itself. That is
// the case for a 1 x 1 matrix, for one that is not symmetric, and for one that is not positive
// definite, where this form of chol() returns false instead of throwing.
arma::mat rowform_factor(const arma::mat& P) {
    arma::mat U;
    if (!(P.n_rows > 1 && P.is_symmetric() && arma::chol(U, P))) U.reset();
    return U;
}

// |e_t U'|^2 is a triangular product of half the multiplications of e P.
arma::vec rowforms(const arma::mat& e, const arma::mat& P, const arma::mat& Uknown) {
    // A supplied factor is accepted on its size alone, so the caller must make sure that it
    // belongs to this P; a stale factor would give the forms of another matrix.
    const bool known =
        !Uknown.is_empty() && Uknown.n_rows == P.n_rows && Uknown.n_cols == P.n_cols;
    const arma::mat U = known ? Uknown : rowform_factor(P);
    if (!U.is_empty()) {
        arma::mat T = e;
        times_upper_t(T, U);
        return arma::sum(arma::square(T), 1);
    }
    // Row t of the elementwise product sums to e_t P e_t', which needs neither symmetry nor a
    // factor.
    const arma::mat eP = e * P;
    return arma::sum(eP % e, 1);
}

arma::vec residual_forms(const arma::mat& e, const arma::mat& Omegainv, const arma::mat& U) {
    if (Omegainv.n_rows == e.n_cols && Omegainv.n_cols == e.n_cols)
        return rowforms(e, Omegainv, U);
    // sizes that do not fit fail as the column-wise form does
    const arma::mat M = Omegainv * e.t();
    return arma::sum(M % e.t(), 0).t();
}

// The form under the block diagonal matrix of the two precisions splits into one form per block,
// which are computed apart and added. Sizes that do not fit go through the joined matrices
// instead.
arma::vec residual_forms(const arma::mat& ex, const arma::mat& ew, const arma::mat& Omegaxinv,
                         const arma::mat& Omegawxinv, const arma::mat& Ux, const arma::mat& Uw) {
    const bool blocks = ex.n_rows == ew.n_rows && ex.n_cols > 0 && ew.n_cols > 0 &&
                        Omegaxinv.n_rows == ex.n_cols && Omegaxinv.n_cols == ex.n_cols &&
                        Omegawxinv.n_rows == ew.n_cols && Omegawxinv.n_cols == ew.n_cols;
    if (!blocks)
        return residual_forms(cbind_(ex, ew), blockdiagsq_(Omegaxinv, Omegawxinv), arma::mat());
    return rowforms(ex, Omegaxinv, Ux) + rowforms(ew, Omegawxinv, Uw);
}

// Square roots of tau_t = c_t / (q_t + nu): a row multiplied by its root enters a cross product
// with weight tau_t. For example c = 18, q = 3 and nu = 5 give tau = 2.25 and a root of 1.5.
arma::vec tauroots(const arma::vec& c, const arma::vec& q, double nu) {
    return arma::sqrt(c / (q + nu));
}

// rx is x_t - lambda and rw is w_t - gamma x_t, with x_t itself and not its residual in the
// second. With one block rw is left as it was.
void residuals(const arma::mat& x, const arma::mat& w, const RowPoint& s, arma::mat& rx,
               arma::mat& rw) {
    rx = x;
    rx.each_row() -= s.lamrow;
    if (s.two) rw = w - x * s.gammat;
}

arma::vec point_forms(const arma::mat& rx, const arma::mat& rw, const RowPoint& s) {
    if (s.two) return residual_forms(rx, rw, s.Omegaxinv, s.Omegawxinv, s.Ux, s.Uw);
    return residual_forms(rx, s.Omegaxinv, s.Ux);
}

namespace {

// out = A with row t multiplied by s[t], written into out's memory.
void scale_rows(arma::mat& out, const arma::mat& A, const arma::vec& s) {
    out.set_size(A.n_rows, A.n_cols);
    for (arma::uword j = 0; j < A.n_cols; ++j) out.col(j) = A.col(j) % s;
}

// An empty matrix counts as zero on either side, so a sum that was not requested stays empty.
void add_to(arma::mat& A, const arma::mat& B) {
    if (A.is_empty()) {
        A = B;
    } else if (!B.is_empty()) {
        A += B;
    }
}

}  // namespace

// A default RowSums can be the start of an accumulation, because the first non-empty term is
// copied and later ones are added to it.
void RowSums::add(const RowSums& b) {
    add_to(Sx, b.Sx);
    add_to(Sw, b.Sw);
    add_to(XtX, b.XtX);
    add_to(XtW, b.XtW);
    if (tx.is_empty()) {
        tx = b.tx;
    } else if (!b.tx.is_empty()) {
        tx += b.tx;
    }
    tt += b.tt;
}

// r holds the roots of tau_t. Once the rows are scaled by r, plain cross products give the
// weighted sums: xs'xs is the sum of tau_t x_t x_t'.
void row_sums(const arma::mat& x, const arma::mat& w, const arma::vec& r, const RowPoint& s,
              bool covariances, arma::mat& xs, arma::mat& ws, RowSums& out) {
    scale_rows(xs, x, r);
    if (s.two) scale_rows(ws, w, r);
    if (covariances) {
        // r * lamrow is an outer product, so row t of E is r_t (x_t - lambda) and E'E weights each
        // residual product by tau_t.
        const arma::mat E = xs - r * s.lamrow;
        out.Sx = E.t() * E;
    } else {
        out.Sx.reset();
        out.Sw.reset();
    }
    out.tt = arma::dot(r, r);
    // One root comes from r and the other from xs, which makes this the sum of tau_t x_t'.
    out.tx = r.t() * xs;
    // With one block, XtX and XtW keep whatever out held before.
    if (!s.two) return;
    if (covariances) {
        // Scaling the rows first and multiplying by gamma' afterwards gives the same as scaling w
        // - x gamma', so the scaled matrices can be reused.
        const arma::mat E = ws - xs * s.gammat;
        out.Sw = E.t() * E;
    }
    out.XtX = xs.t() * xs;
    out.XtW = xs.t() * ws;
}

// Sum over rows of the p-variate t log density with nu degrees of freedom, where q holds the
// quadratic forms in the precision and h is half the log determinant of that precision. The part
// that does not depend on the row is collected in k, so a row with q = 0 contributes exactly k.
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

// Quadratic forms of all rows at stored draw g, which is row g of each matrix of draws. The empty
// factor passed on makes rowforms() look for one itself.
arma::vec draw_forms(const arma::mat& x, const arma::mat& w, const arma::mat& lambdam,
                     const arma::mat& omxinvm, const arma::mat& gammam,
                     const arma::mat& omwxinvm, arma::uword g, bool two) {
    const arma::mat empty;
    arma::mat Dx = x;
    Dx.each_row() -= lambdam.row(g);
    arma::vec q = rowforms(Dx, xpnd(omxinvm.row(g).t()), empty);
    if (two) {
        const arma::uword p1 = x.n_cols, p2 = w.n_cols;
        // The stored row is gamma column by column: with p2 = 2, gamma(1, 2) is element 1 + 2 * 2
        // = 5.
        const arma::mat gamma = arma::reshape(gammam.row(g), p2, p1);
        q += rowforms(w - x * gamma.t(), xpnd(omwxinvm.row(g).t()), empty);
    }
    return q;
}

// sum_t log(1 + r q_t) for q_t >= 0: the logarithm of products of 16 factors at
// a time, each product from four interleaved partial products (the factors are
// at least 1, so a product can only overflow; such a block is summed term by term).
double log1p_sum(const double* v, arma::uword n, double r) {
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
        // Sixteen factors of 1e20 already overflow to infinity. A NaN product fails the comparison
        // too and reaches the result through the terms.
        if (prod <= std::numeric_limits<double>::max()) {
            s += std::log(prod);
        } else {
            for (arma::uword j = t; j < t + 16; ++j) s += std::log1p(r * v[j]);
        }
    }
    for (; t < n; ++t) s += std::log1p(r * v[t]);
    return s;
}

// With L(nu) = sum log(1 + q_t/nu), A is minus the derivative of L in log nu, and B is minus the
// derivative of A in log nu. A single q = 1 at nu = 3 gives A = 0.25 and B = 0.1875.
void slope_sums(const double* q, arma::uword n, double nu, double& A, double& B) {
    A = 0.0;
    B = 0.0;
    for (arma::uword t = 0; t < n; ++t) {
        const double e = 1.0 / (nu + q[t]);
        A += q[t] * e;
        B += (q[t] * nu) * (e * e);
    }
}

double WholeFormSums::log1p_sum(double r) const {
    // The leading :: is needed, since the member of the same name hides the free function inside
    // the class.
    return ::log1p_sum(q_.memptr(), q_.n_elem, r);
}

void WholeFormSums::slope_sums(double nu, double& A, double& B) const {
    ::slope_sums(q_.memptr(), q_.n_elem, nu, A, B);
}

// ---------------------------------------------------------------------------
// The whole data as one block

WholeRows::WholeRows(const arma::mat& x, const arma::mat& w, bool two, int)
    : x_(x), w_(w), two_(two), form_sums_(q_) {}

const RowSums& WholeRows::sweep(const RowPoint& s, double nu, int k, bool covariances) {
    forms(s);
    return scales(s, nu, k, covariances);
}

// Stores the forms in q_, where scales() finds them.
const arma::vec& WholeRows::forms(const RowPoint& s) {
    residuals(x_, w_, s, rx_, rw_);
    q_ = point_forms(rx_, rw_, s);
    return q_;
}

// Uses q_ as the last forms() left it and does not check that it was computed at s. One draw with
// k + nu degrees of freedom is taken per row.
const RowSums& WholeRows::scales(const RowPoint& s, double nu, int k, bool covariances) {
    const int n = two_ ? w_.n_rows : x_.n_rows;
    const arma::vec c = rndc_(n, static_cast<double>(k) + nu);
    row_sums(x_, w_, tauroots(c, q_, nu), s, covariances, xs_, ws_, sums_);
    return sums_;
}

void WholeRows::interrupt(std::uint64_t pass) const {
    poll_interrupt(pass);
}

// ---------------------------------------------------------------------------
// Fixed blocks on several threads

// The loops marked RUVG_SIMD run over distinct buffers, each step the same
// arithmetic whether vectorised or not.
#ifdef _OPENMP
#define RUVG_SIMD _Pragma("omp simd")
#else
#define RUVG_SIMD
#endif

// The passes over the rows are also built for processors with AVX2, chosen
// when the library loads. AVX2 alone has no fused multiply-add: the clones do
// the same operations on wider registers, and give the same bits.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__)
#define RUVG_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define RUVG_CLONES
#endif

namespace {

const double LN2 = 0.693147180559945309417232121458;

// m = 2^e' f with f in [1, 2) for a positive normal m: e += e', m = f (exact)
inline void split_exponent(double& m, std::int64_t& e) {
    std::uint64_t bits;
    std::memcpy(&bits, &m, sizeof bits);
    // For a positive number the sign bit is zero, so the shift leaves just the exponent field,
    // which is stored with an offset of 1023.
    e += static_cast<std::int64_t>(bits >> 52) - 1023;
    // The mantissa is kept and the exponent field replaced by that of 1.0. For example m = 12
    // becomes 1.5 and e grows by 3.
    bits = (bits & 0x000FFFFFFFFFFFFFULL) | 0x3FF0000000000000ULL;
    std::memcpy(&m, &bits, sizeof bits);
}

// Rates handled in one pass over the values; it also fixes the size of the local arrays in
// log1p_rates().
const std::size_t POINTS = 48;

// slope_sums() over a block, each sum from four partial sums
RUVG_CLONES void block_slope(const double* q, arma::uword n, double nu, double& A, double& B) {
    double a[4] = {0.0, 0.0, 0.0, 0.0}, b[4] = {0.0, 0.0, 0.0, 0.0};
    arma::uword t = 0;
    for (; t + 4 <= n; t += 4) {
        for (int l = 0; l < 4; ++l) {
            const double e = 1.0 / (nu + q[t + l]);
            a[l] += q[t + l] * e;
            b[l] += (q[t + l] * nu) * (e * e);
        }
    }
    // At most three values remain, and each goes to its own partial sum, so l stays below 4.
    for (int l = 0; t < n; ++t, ++l) {
        const double e = 1.0 / (nu + q[t]);
        a[l] += q[t] * e;
        b[l] += (q[t] * nu) * (e * e);
    }
    // The order of these additions is part of the result: another grouping may change the last
    // bits.
    A = (a[0] + a[1]) + (a[2] + a[3]);
    B = (b[0] + b[1]) + (b[2] + b[3]);
}

}  // namespace

namespace {

// block_log1p() for kk <= KB rates at a time (KB = 1: a single rate without
// the loops over rates).
template <std::size_t KB>
RUVG_CLONES void log1p_rates(const double* v, arma::uword n, const double* rr, std::size_t kk, double* out) {
    // For each rate the product so far is m 2^e with m in [1, 2), and s collects the logarithms of
    // groups that could not enter that product.
    double m[KB], s[KB];
    std::int64_t e[KB];
    for (std::size_t j = 0; j < kk; ++j) {
        m[j] = 1.0;
        s[j] = 0.0;
        e[j] = 0;
    }
    arma::uword t = 0;
    for (; t + 16 <= n; t += 16) {
        double a[KB], b[KB], c[KB], d[KB];
        for (std::size_t j = 0; j < kk; ++j) a[j] = b[j] = c[j] = d[j] = 1.0;
        for (arma::uword u = t; u < t + 16; u += 4) {
            RUVG_SIMD
            for (std::size_t j = 0; j < kk; ++j) {
                a[j] *= 1.0 + rr[j] * v[u];
                b[j] *= 1.0 + rr[j] * v[u + 1];
                c[j] *= 1.0 + rr[j] * v[u + 2];
                d[j] *= 1.0 + rr[j] * v[u + 3];
            }
        }
        for (std::size_t j = 0; j < kk; ++j) {
            const double mp = m[j] * ((a[j] * b[j]) * (c[j] * d[j]));
            // split_exponent() holds only for positive normal numbers. If the product overflows or
            // is NaN, m and e keep their previous values and the group goes into s term by term.
            if (mp >= std::numeric_limits<double>::min() &&
                mp <= std::numeric_limits<double>::max()) {
                m[j] = mp;
                // Taking the exponent out after each group brings m back below 2, so the running
                // product cannot build up to an overflow and one logarithm per rate suffices at
                // the end.
                split_exponent(m[j], e[j]);
            } else {
                for (arma::uword u = t; u < t + 16; ++u) s[j] += std::log1p(rr[j] * v[u]);
            }
        }
    }
    for (; t < n; ++t)
        for (std::size_t j = 0; j < kk; ++j) s[j] += std::log1p(rr[j] * v[t]);
    // The logarithm of m 2^e is log(m) + e log(2): m = 1.5 and e = 3 stand for a product of 12.
    for (std::size_t j = 0; j < kk; ++j)
        out[j] = s[j] + (std::log(m[j]) + static_cast<double>(e[j]) * LN2);
}

}  // namespace

void block_log1p(const double* v, arma::uword n, const double* r, std::size_t k, double* out) {
    if (k == 1) {
        log1p_rates<1>(v, n, r, 1, out);
        return;
    }
    // For example 100 rates are taken as 48, 48 and 4; each pass writes its own stretch of out.
    for (std::size_t j0 = 0; j0 < k; j0 += POINTS)
        log1p_rates<POINTS>(v, n, r + j0, std::min(POINTS, k - j0), out + j0);
}

double BlockFormSums::log1p_sum(double r) const {
    double s = 0.0;
    log1p_sums(&r, 1, &s);
    return s;
}

void BlockFormSums::log1p_sums(const double* r, std::size_t k, double* out) const {
    // One column per block, so no two threads write the same element. parts_ is a member that
    // these const methods overwrite, so an object can serve only one call at a time.
    parts_.set_size(k, blocks_.count);
    for_blocks(blocks_.count, threads_, [&](arma::uword b) {
        const arma::uword f = blocks_.first(b);
        block_log1p(q_.memptr() + f, blocks_.last(b) - f + 1, r, k, parts_.colptr(b));
    });
    // Adding the blocks in index order after the loop keeps the result independent of which thread
    // finished first.
    for (std::size_t j = 0; j < k; ++j) out[j] = 0.0;
    for (arma::uword b = 0; b < blocks_.count; ++b)
        for (std::size_t j = 0; j < k; ++j) out[j] += parts_(j, b);
}

// The two partial sums of a block share its column: A in row 0 and B in row 1.
void BlockFormSums::slope_sums(double nu, double& A, double& B) const {
    parts_.set_size(2, blocks_.count);
    for_blocks(blocks_.count, threads_, [&](arma::uword b) {
        const arma::uword f = blocks_.first(b);
        double* o = parts_.colptr(b);
        block_slope(q_.memptr() + f, blocks_.last(b) - f + 1, nu, o[0], o[1]);
    });
    A = 0.0;
    B = 0.0;
    for (arma::uword b = 0; b < blocks_.count; ++b) {
        A += parts_(0, b);
        B += parts_(1, b);
    }
}

// Gives the sum of log(1 + q_t/nu) together with both slope sums, visiting each block once for all
// three instead of starting the threads twice.
void BlockFormSums::value_slope(double nu, double& s, double& A, double& B) const {
    const double r = 1.0 / nu;
    parts_.set_size(3, blocks_.count);
    for_blocks(blocks_.count, threads_, [&](arma::uword b) {
        const arma::uword f = blocks_.first(b), len = blocks_.last(b) - f + 1;
        double* o = parts_.colptr(b);
        block_log1p(q_.memptr() + f, len, &r, 1, o);
        block_slope(q_.memptr() + f, len, nu, o[1], o[2]);
    });
    s = A = B = 0.0;
    for (arma::uword b = 0; b < blocks_.count; ++b) {
        s += parts_(0, b);
        A += parts_(1, b);
        B += parts_(2, b);
    }
}

namespace {

// The form's matrix of a precision P of side p: its upper factor where known
// (Uknown) or where P has one, P itself otherwise.
void form_matrix(const arma::mat& P, const arma::mat& Uknown, arma::uword p, arma::mat& M,
                 bool& tri) {
    if (P.n_rows != p || P.n_cols != p)
        throw std::invalid_argument("the precisions do not match the columns of the data");
    // As in rowforms(), a known factor is recognised by its size only and must belong to P.
    if (Uknown.n_rows == p && Uknown.n_cols == p) {
        M = Uknown;
        tri = true;
        return;
    }
    // Without a factor M is P itself, and tri tells add_forms() which of the two it has been
    // given.
    M = rowform_factor(P);
    tri = !M.is_empty();
    if (!tri) M = P;
}

// The rows of a pass are taken CHUNK at a time, their residuals in columns of
// CHUNK values (a multiple of 4, so that four partial sums run over them).
const arma::uword CHUNK = 256;

// q[i] += the form of the residual columns e[0..p) (stride CHUNK) in M.
RUVG_CLONES void add_forms(const double* e, arma::uword p, const arma::mat& M, bool tri, arma::uword m,
               double* q, double* z) {
    // With a factor, z is component a of e U' and its square is added; otherwise z is component a
    // of P e and is multiplied by residual a. Summed over a, both give the same quadratic form.
    for (arma::uword a = 0; a < p; ++a) {
        // A triangular M has zeros left of its diagonal, so row a starts at column a. For p = 2, z
        // is u00 e0 + u01 e1 and then u11 e1.
        const arma::uword from = tri ? a : 0;
        const double* ea = e + from * CHUNK;
        const double c0 = M(a, from);
        RUVG_SIMD
        for (arma::uword i = 0; i < m; ++i) z[i] = c0 * ea[i];
        for (arma::uword b = from + 1; b < p; ++b) {
            const double* eb = e + b * CHUNK;
            const double c = M(a, b);
            RUVG_SIMD
            for (arma::uword i = 0; i < m; ++i) z[i] += c * eb[i];
        }
        if (tri) {
            RUVG_SIMD
            for (arma::uword i = 0; i < m; ++i) q[i] += z[i] * z[i];
        } else {
            const double* own = e + a * CHUNK;
            RUVG_SIMD
            for (arma::uword i = 0; i < m; ++i) q[i] += own[i] * z[i];
        }
    }
}

}  // namespace

// Checks the sizes and prepares the matrices once per pass. fused_pass() works on raw pointers
// without checks, and its callers build the point before the threads start, so a mismatch throws
// outside the parallel loop.
KernelPoint kernel_point(const RowPoint& s, arma::uword p1, arma::uword p2) {
    KernelPoint k;
    k.p1 = p1;
    // A second block of zero columns stands for a single block, which makes the loops over w in
    // fused_pass() empty.
    k.p2 = s.two ? p2 : 0;
    if (s.lamrow.n_elem != p1)
        throw std::invalid_argument("lambda does not match the columns of the data");
    k.lam = s.lamrow.t();
    form_matrix(s.Omegaxinv, s.Ux, p1, k.Mx, k.trix);
    if (k.p2 > 0) {
        if (s.gammat.n_rows != p1 || s.gammat.n_cols != p2)
            throw std::invalid_argument("gamma does not match the columns of the data");
        k.G = s.gammat;
        form_matrix(s.Omegawxinv, s.Uw, p2, k.Mw, k.triw);
    }
    return k;
}

// One pass over rows f to l, both included. The forms are read from q when forms_in is set and
// computed otherwise, in which case forms_out stores them. With a stream the scales are drawn and
// the weighted sums written to sums; without one the pass ends with the forms, and df, nu and sums
// are unused.
RUVG_CLONES void fused_pass(const PassRows& d, arma::uword f, arma::uword l,
                            const KernelPoint& k, double* q, bool forms_in, bool forms_out,
                            Stream* stream, double df, double nu, double* sums) {
    const arma::uword p1 = k.p1, p2 = k.p2, p = p1 + p2;
    // Layout of the sums: tau, then tau e_a for each of the p residual columns, then tau e_a e_b
    // for each pair a <= b. For p = 3 that is 1 + 3 + 6 = 10.
    const arma::uword nsum = 1 + p + p * (p + 1) / 2;
    std::vector<double> E(p * CHUNK), T(p * CHUNK), qq(CHUNK), tau(CHUNK), z(CHUNK);
    // Four partial sums per entry, kept next to each other; row i of a chunk goes to partial sum i
    // mod 4.
    std::vector<double> acc(stream ? 4 * nsum : 0, 0.0);
    for (arma::uword t0 = f; t0 <= l; t0 += CHUNK) {
        // mp rounds m up to a multiple of 4, so m = 5 gives 8. It never exceeds CHUNK, which is
        // itself such a multiple.
        const arma::uword m = std::min(CHUNK, l - t0 + 1), mp = (m + 3) & ~arma::uword(3);
        // e_t = [x_t - lambda, w_t - gamma x_t], zero in the rows past m
        for (arma::uword j = 0; j < p1; ++j) {
            const double* xc = d.x + j * d.n + t0;
            double* e = &E[j * CHUNK];
            const double lj = k.lam(j);
            RUVG_SIMD
            for (arma::uword i = 0; i < m; ++i) e[i] = xc[i] - lj;
            for (arma::uword i = m; i < mp; ++i) e[i] = 0.0;
        }
        for (arma::uword c = 0; c < p2; ++c) {
            double* e = &E[(p1 + c) * CHUNK];
            const double* x0 = d.x + t0;
            // The first column of x sets e and the others add to it, so e needs no clearing; this
            // relies on x having at least one column.
            const double g0 = k.G(0, c);
            RUVG_SIMD
            for (arma::uword i = 0; i < m; ++i) e[i] = x0[i] * g0;
            for (arma::uword j = 1; j < p1; ++j) {
                const double* xj = d.x + j * d.n + t0;
                const double g = k.G(j, c);
                RUVG_SIMD
                for (arma::uword i = 0; i < m; ++i) e[i] += xj[i] * g;
            }
            const double* wc = d.w + c * d.n + t0;
            RUVG_SIMD
            for (arma::uword i = 0; i < m; ++i) e[i] = wc[i] - e[i];
            // Rows from m to mp must be zero, since the four-wide sums below run over them and the
            // buffer still holds the previous chunk.
            for (arma::uword i = m; i < mp; ++i) e[i] = 0.0;
        }
        if (forms_in) {
            RUVG_SIMD
            for (arma::uword i = 0; i < m; ++i) qq[i] = q[t0 + i];
        } else {
            RUVG_SIMD
            for (arma::uword i = 0; i < m; ++i) qq[i] = 0.0;
            add_forms(&E[0], p1, k.Mx, k.trix, m, &qq[0], &z[0]);
            if (p2 > 0) add_forms(&E[p1 * CHUNK], p2, k.Mw, k.triw, m, &qq[0], &z[0]);
            if (forms_out)
                RUVG_SIMD
                for (arma::uword i = 0; i < m; ++i) q[t0 + i] = qq[i];
        }
        // Without a stream nothing is drawn, so computing forms does not advance any generator.
        if (stream == nullptr) continue;
        // tau_t = c_t/(nu + q_t)
        stream->chisq(df, m, &tau[0]);
        RUVG_SIMD
        for (arma::uword i = 0; i < m; ++i) tau[i] = tau[i] / (qq[i] + nu);
        // Zero weights in the padding keep it out of the sum of tau and of the weighted residuals.
        for (arma::uword i = m; i < mp; ++i) tau[i] = 0.0;
        for (arma::uword a = 0; a < p; ++a)
            RUVG_SIMD
            for (arma::uword i = 0; i < mp; ++i) T[a * CHUNK + i] = tau[i] * E[a * CHUNK + i];
        double* s = &acc[0];
        for (arma::uword i = 0; i < mp; i += 4)
            for (int lane = 0; lane < 4; ++lane) s[lane] += tau[i + lane];
        for (arma::uword a = 0; a < p; ++a) {
            double* sa = &acc[4 * (1 + a)];
            const double* ta = &T[a * CHUNK];
            for (arma::uword i = 0; i < mp; i += 4)
                for (int lane = 0; lane < 4; ++lane) sa[lane] += ta[i + lane];
        }
        // Pairs run down the columns of the upper triangle: (0,0), (0,1), (1,1), (0,2) and so on.
        // sums_from_pass() unpacks them in the same order, so the two loops must change together.
        arma::uword pair = 1 + p;
        for (arma::uword b = 0; b < p; ++b) {
            const double* eb = &E[b * CHUNK];
            for (arma::uword a = 0; a <= b; ++a, ++pair) {
                double* sp = &acc[4 * pair];
                const double* ta = &T[a * CHUNK];
                for (arma::uword i = 0; i < mp; i += 4)
                    for (int lane = 0; lane < 4; ++lane) sp[lane] += ta[i + lane] * eb[i + lane];
            }
        }
    }
    if (stream == nullptr) return;
    // The four partial sums are combined in a fixed order, which keeps the result the same whether
    // or not the loops were vectorised.
    for (arma::uword j = 0; j < nsum; ++j)
        sums[j] = (acc[4 * j] + acc[4 * j + 1]) + (acc[4 * j + 2] + acc[4 * j + 3]);
}

// With r_t = x_t - lambda and v_t = w_t - gamma x_t, s = sum tau_t r_t and
// u = sum tau_t v_t:
//   sum tau_t x_t = s + tt lambda,
//   sum tau_t x_t x_t' = sum tau_t r_t r_t' + s lambda' + lambda s' + tt lambda lambda',
//   sum tau_t x_t w_t' = sum tau_t r_t v_t' + lambda u' + (sum tau_t x_t x_t') gamma'.
void sums_from_pass(const arma::vec& total, const KernelPoint& k, bool two, bool covariances,
                    RowSums& out) {
    const arma::uword p1 = k.p1, p2 = k.p2, p = p1 + p2;
    const double tt = total(0);
    // The first p1 elements are s and the remaining p2 are u.
    const arma::vec se = total.subvec(1, p);
    arma::mat Gm(p, p);
    arma::uword pair = 1 + p;
    // Only pairs with a <= b were accumulated; the other triangle is filled by symmetry.
    for (arma::uword b = 0; b < p; ++b)
        for (arma::uword a = 0; a <= b; ++a, ++pair) Gm(a, b) = Gm(b, a) = total(pair);
    const arma::vec& lam = k.lam;
    out.tt = tt;
    out.tx.set_size(p1);
    for (arma::uword j = 0; j < p1; ++j) out.tx(j) = se(j) + tt * lam(j);
    if (covariances) {
        out.Sx = Gm.submat(0, 0, p1 - 1, p1 - 1);
        out.Sw = two ? arma::mat(Gm.submat(p1, p1, p - 1, p - 1)) : arma::mat();
    } else {
        out.Sx.reset();
        out.Sw.reset();
    }
    if (!two) {
        out.XtX.reset();
        out.XtW.reset();
        return;
    }
    // The residual sums are shifted back to sums of x itself. In one dimension with tau = 1, r = 2
    // and lambda = 3, this is 4 + (6 + 6) + 9 = 25, the square of x = 5.
    out.XtX.set_size(p1, p1);
    for (arma::uword b = 0; b < p1; ++b)
        for (arma::uword a = 0; a <= b; ++a)
            out.XtX(a, b) = out.XtX(b, a) =
                (Gm(a, b) + (se(a) * lam(b) + lam(a) * se(b))) + tt * (lam(a) * lam(b));
    arma::mat A(p1, p2);
    for (arma::uword c = 0; c < p2; ++c)
        for (arma::uword a = 0; a < p1; ++a) A(a, c) = Gm(a, p1 + c) + lam(a) * se(p1 + c);
    // A is the sum of tau_t x_t v_t'. As w_t = v_t + gamma x_t, the rest is XtX gamma', so XtX
    // must be complete by now.
    out.XtW = A + out.XtX * k.G;
}

BlockRows::BlockRows(const arma::mat& x, const arma::mat& w, bool two, int threads_)
    : blocks(two ? w.n_rows : x.n_rows), threads(threads_), x_(x), w_(w), two_(two),
      p1_(x.n_cols), p2_(two ? w.n_cols : 0),
      streams_(block_streams(stream_key(), blocks.count, 0)),
      q_(blocks.n, arma::fill::zeros), form_sums_(q_, blocks, threads_) {}

// Copies the rows of block b; wb is left alone when there is one block of variables.
void BlockRows::block_rows(arma::uword b, arma::mat& xb, arma::mat& wb) const {
    const arma::uword f = blocks.first(b), l = blocks.last(b);
    xb = x_.rows(f, l);
    if (two_) wb = w_.rows(f, l);
}

// Shared body of sweep() and scales(), which differ only in whether the forms are computed on the
// way or taken from q_.
const RowSums& BlockRows::pass(const RowPoint& s, bool forms_in, double nu, int k,
                               bool covariances) {
    const KernelPoint kp = kernel_point(s, p1_, p2_);
    const double df = static_cast<double>(k) + nu;
    const arma::uword p = p1_ + p2_, nsum = 1 + p + p * (p + 1) / 2;
    // The w pointer is null with one block; fused_pass() does not touch it then, because p2 is 0.
    const PassRows d = {x_.memptr(), two_ ? w_.memptr() : nullptr, blocks.n};
    parts_.set_size(nsum, blocks.count);
    for_blocks(blocks.count, threads, [&](arma::uword b) {
        // the stream on the thread's own stack: the streams of neighbouring
        // blocks share cache lines
        Stream stream = streams_[b];
        // Forms computed here are not stored, so after sweep() q_ still holds those of the last
        // call to forms().
        fused_pass(d, blocks.first(b), blocks.last(b), kp, q_.memptr(), forms_in, false,
                   &stream, df, nu, parts_.colptr(b));
        // The advanced state must go back, or the next pass would repeat the same draws for this
        // block.
        streams_[b] = stream;
    });
    // The block totals are added in index order. Since each block also has its own stream, the
    // number of threads changes neither the draws nor the rounding.
    arma::vec total(nsum, arma::fill::zeros);
    for (arma::uword b = 0; b < blocks.count; ++b) total += parts_.col(b);
    sums_from_pass(total, kp, two_, covariances, sums_);
    return sums_;
}

const RowSums& BlockRows::sweep(const RowPoint& s, double nu, int k, bool covariances) {
    return pass(s, false, nu, k, covariances);
}

// Requires forms() at the same s beforehand: the residuals are recomputed from s, but the weights
// use the stored q_.
const RowSums& BlockRows::scales(const RowPoint& s, double nu, int k, bool covariances) {
    return pass(s, true, nu, k, covariances);
}

const arma::vec& BlockRows::forms(const RowPoint& s) {
    block_forms(x_, w_, kernel_point(s, p1_, p2_), blocks, threads, q_);
    return q_;
}

// Stores the forms and also returns the sum of log(1 + r q_t), taken block by block right after
// the forms of that block are written.
const arma::vec& BlockRows::forms(const RowPoint& s, double r, double& log1p_sum) {
    const KernelPoint kp = kernel_point(s, p1_, p2_);
    const PassRows d = {x_.memptr(), two_ ? w_.memptr() : nullptr, blocks.n};
    parts_.set_size(1, blocks.count);
    for_blocks(blocks.count, threads, [&](arma::uword b) {
        const arma::uword f = blocks.first(b), l = blocks.last(b);
        fused_pass(d, f, l, kp, q_.memptr(), false, true, nullptr, 0.0, 0.0, nullptr);
        block_log1p(q_.memptr() + f, l - f + 1, &r, 1, parts_.colptr(b));
    });
    log1p_sum = 0.0;
    for (arma::uword b = 0; b < blocks.count; ++b) log1p_sum += parts_(0, b);
    return q_;
}

// Writes the forms of all rows into q without drawing scales. Whether w is read depends on the
// point's p2, not on w.
void block_forms(const arma::mat& x, const arma::mat& w, const KernelPoint& k,
                 const RowBlocks& blocks, int threads, arma::vec& q) {
    q.set_size(blocks.n);
    const PassRows d = {x.memptr(), k.p2 > 0 ? w.memptr() : nullptr, blocks.n};
    for_blocks(blocks.count, threads, [&](arma::uword b) {
        fused_pass(d, blocks.first(b), blocks.last(b), k, q.memptr(), false, true, nullptr, 0.0,
                   0.0, nullptr);
    });
}

// Log density of all rows under the multivariate t, given the upper factors of the precisions;
// unlike the passes above it has no fallback for a precision without a factor.
double BlockRows::mvt_rows(const arma::vec& lambda, const arma::mat& gamma, const arma::mat& Ux,
                           const arma::mat& Uw, double nu) const {
    // For P = U'U the determinant is the squared product of the diagonal of U, so the sum of its
    // logarithms is half the log determinant, as mvt_sum() expects.
    double h = arma::accu(arma::log(Ux.diag()));
    if (two_) h += arma::accu(arma::log(Uw.diag()));
    const double p = static_cast<double>(x_.n_cols + (two_ ? w_.n_cols : 0));
    std::vector<double> parts(blocks.count);
    for_blocks(blocks.count, threads, [&](arma::uword b) {
        arma::mat Dx, Dw;
        block_rows(b, Dx, Dw);
        // This must come before lambda is subtracted, because the regression of w is on x itself
        // and Dx is overwritten by the next step.
        if (two_) Dw -= Dx * gamma.t();
        Dx.each_row() -= lambda.t();
        times_upper_t(Dx, Ux);
        arma::vec q = arma::sum(arma::square(Dx), 1);
        if (two_) {
            times_upper_t(Dw, Uw);
            q += arma::sum(arma::square(Dw), 1);
        }
        // h is the same for each row, so a block needs only its own forms; the block results are
        // then added in index order.
        parts[b] = mvt_sum(q, h, p, nu);
    });
    double ll = 0.0;
    for (double v : parts) ll += v;
    return ll;
}
