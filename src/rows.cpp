#include "rows.h"

#include <cmath>
#include <limits>

#include "blas.h"
#include "numeric.h"

void times_upper_t(arma::mat& B, const arma::mat& U) {
    const int m = B.n_rows, p = B.n_cols;
    if (m == 0 || p == 0) return;
    const double one = 1.0;
    dtrmm_("R", "U", "T", "N", &m, &p, &one, U.memptr(), &p, B.memptr(), &m, 1, 1, 1, 1);
}

arma::mat rowform_factor(const arma::mat& P) {
    arma::mat U;
    if (!(P.n_rows > 1 && P.is_symmetric() && arma::chol(U, P))) U.reset();
    return U;
}

// |e_t U'|^2 is a triangular product of half the multiplications of e P.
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

arma::vec residual_forms(const arma::mat& e, const arma::mat& Omegainv, const arma::mat& U) {
    if (Omegainv.n_rows == e.n_cols && Omegainv.n_cols == e.n_cols)
        return rowforms(e, Omegainv, U);
    // sizes that do not fit fail as the column-wise form does
    const arma::mat M = Omegainv * e.t();
    return arma::sum(M % e.t(), 0).t();
}

arma::vec residual_forms(const arma::mat& ex, const arma::mat& ew, const arma::mat& Omegaxinv,
                         const arma::mat& Omegawxinv, const arma::mat& Ux, const arma::mat& Uw) {
    const bool blocks = ex.n_rows == ew.n_rows && ex.n_cols > 0 && ew.n_cols > 0 &&
                        Omegaxinv.n_rows == ex.n_cols && Omegaxinv.n_cols == ex.n_cols &&
                        Omegawxinv.n_rows == ew.n_cols && Omegawxinv.n_cols == ew.n_cols;
    if (!blocks)
        return residual_forms(cbind_(ex, ew), blockdiagsq_(Omegaxinv, Omegawxinv), arma::mat());
    return rowforms(ex, Omegaxinv, Ux) + rowforms(ew, Omegawxinv, Uw);
}

arma::vec tauroots(const arma::vec& c, const arma::vec& q, double nu) {
    return arma::sqrt(c / (q + nu));
}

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

void add_to(arma::mat& A, const arma::mat& B) {
    if (A.is_empty()) {
        A = B;
    } else if (!B.is_empty()) {
        A += B;
    }
}

}  // namespace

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

void row_sums(const arma::mat& x, const arma::mat& w, const arma::vec& r, const RowPoint& s,
              bool covariances, arma::mat& xs, arma::mat& ws, RowSums& out) {
    scale_rows(xs, x, r);
    if (s.two) scale_rows(ws, w, r);
    if (covariances) {
        const arma::mat E = xs - r * s.lamrow;
        out.Sx = E.t() * E;
    } else {
        out.Sx.reset();
        out.Sw.reset();
    }
    out.tt = arma::dot(r, r);
    out.tx = r.t() * xs;
    if (!s.two) return;
    if (covariances) {
        const arma::mat E = ws - xs * s.gammat;
        out.Sw = E.t() * E;
    }
    out.XtX = xs.t() * xs;
    out.XtW = xs.t() * ws;
}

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

arma::vec draw_forms(const arma::mat& x, const arma::mat& w, const arma::mat& lambdam,
                     const arma::mat& omxinvm, const arma::mat& gammam,
                     const arma::mat& omwxinvm, arma::uword g, bool two) {
    const arma::mat empty;
    arma::mat Dx = x;
    Dx.each_row() -= lambdam.row(g);
    arma::vec q = rowforms(Dx, xpnd(omxinvm.row(g).t()), empty);
    if (two) {
        const arma::uword p1 = x.n_cols, p2 = w.n_cols;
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
        if (prod <= std::numeric_limits<double>::max()) {
            s += std::log(prod);
        } else {
            for (arma::uword j = t; j < t + 16; ++j) s += std::log1p(r * v[j]);
        }
    }
    for (; t < n; ++t) s += std::log1p(r * v[t]);
    return s;
}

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

const arma::vec& WholeRows::forms(const RowPoint& s) {
    residuals(x_, w_, s, rx_, rw_);
    q_ = point_forms(rx_, rw_, s);
    return q_;
}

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

double BlockFormSums::log1p_sum(double r) const {
    for_blocks(blocks_.count, threads_, [&](arma::uword b) {
        const arma::uword f = blocks_.first(b);
        parts_[b] = ::log1p_sum(q_.memptr() + f, blocks_.last(b) - f + 1, r);
    });
    double s = 0.0;
    for (double v : parts_) s += v;
    return s;
}

void BlockFormSums::slope_sums(double nu, double& A, double& B) const {
    for_blocks(blocks_.count, threads_, [&](arma::uword b) {
        const arma::uword f = blocks_.first(b);
        ::slope_sums(q_.memptr() + f, blocks_.last(b) - f + 1, nu, parts_[b], more_[b]);
    });
    A = 0.0;
    B = 0.0;
    for (arma::uword b = 0; b < blocks_.count; ++b) {
        A += parts_[b];
        B += more_[b];
    }
}

BlockRows::BlockRows(const arma::mat& x, const arma::mat& w, bool two, int threads_)
    : blocks(two ? w.n_rows : x.n_rows), threads(threads_), x_(x), w_(w), two_(two),
      streams_(block_streams(stream_key(), blocks.count, 0)), parts_(blocks.count),
      q_(blocks.n, arma::fill::zeros), form_sums_(q_, blocks, threads_) {}

void BlockRows::block_rows(arma::uword b, arma::mat& xb, arma::mat& wb) const {
    const arma::uword f = blocks.first(b), l = blocks.last(b);
    xb = x_.rows(f, l);
    if (two_) wb = w_.rows(f, l);
}

void BlockRows::total(const RowPoint& s, bool covariances) {
    if (parts_.empty()) {
        // no rows: the sums of an empty block, of the sizes of the point
        arma::mat xs, ws;
        row_sums(x_, w_, arma::vec(), s, covariances, xs, ws, sums_);
        return;
    }
    sums_ = parts_[0];
    for (arma::uword b = 1; b < blocks.count; ++b) sums_.add(parts_[b]);
}

const RowSums& BlockRows::sweep(const RowPoint& s, double nu, int k, bool covariances) {
    const double df = static_cast<double>(k) + nu;
    for_blocks(blocks.count, threads, [&](arma::uword b) {
        arma::mat xb, wb, rx, rw, xs, ws;
        block_rows(b, xb, wb);
        residuals(xb, wb, s, rx, rw);
        const arma::vec q = point_forms(rx, rw, s);
        arma::vec c(q.n_elem);
        for (arma::uword t = 0; t < c.n_elem; ++t) c(t) = streams_[b].chisq(df);
        row_sums(xb, wb, tauroots(c, q, nu), s, covariances, xs, ws, parts_[b]);
    });
    total(s, covariances);
    return sums_;
}

const arma::vec& BlockRows::forms(const RowPoint& s) {
    for_blocks(blocks.count, threads, [&](arma::uword b) {
        arma::mat xb, wb, rx, rw;
        block_rows(b, xb, wb);
        residuals(xb, wb, s, rx, rw);
        q_.subvec(blocks.first(b), blocks.last(b)) = point_forms(rx, rw, s);
    });
    return q_;
}

const RowSums& BlockRows::scales(const RowPoint& s, double nu, int k, bool covariances) {
    const double df = static_cast<double>(k) + nu;
    for_blocks(blocks.count, threads, [&](arma::uword b) {
        arma::mat xb, wb, xs, ws;
        block_rows(b, xb, wb);
        const arma::vec q = q_.subvec(blocks.first(b), blocks.last(b));
        arma::vec c(q.n_elem);
        for (arma::uword t = 0; t < c.n_elem; ++t) c(t) = streams_[b].chisq(df);
        row_sums(xb, wb, tauroots(c, q, nu), s, covariances, xs, ws, parts_[b]);
    });
    total(s, covariances);
    return sums_;
}

double BlockRows::mvt_rows(const arma::vec& lambda, const arma::mat& gamma, const arma::mat& Ux,
                           const arma::mat& Uw, double nu) const {
    double h = arma::accu(arma::log(Ux.diag()));
    if (two_) h += arma::accu(arma::log(Uw.diag()));
    const double p = static_cast<double>(x_.n_cols + (two_ ? w_.n_cols : 0));
    std::vector<double> parts(blocks.count);
    for_blocks(blocks.count, threads, [&](arma::uword b) {
        arma::mat Dx, Dw;
        block_rows(b, Dx, Dw);
        if (two_) Dw -= Dx * gamma.t();
        Dx.each_row() -= lambda.t();
        times_upper_t(Dx, Ux);
        arma::vec q = arma::sum(arma::square(Dx), 1);
        if (two_) {
            times_upper_t(Dw, Uw);
            q += arma::sum(arma::square(Dw), 1);
        }
        parts[b] = mvt_sum(q, h, p, nu);
    });
    double ll = 0.0;
    for (double v : parts) ll += v;
    return ll;
}
