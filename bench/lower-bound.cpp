// Lower bounds of one sweep of the samplers: the arithmetic that a sweep
// cannot avoid, in plain BLAS and LAPACK calls on the sizes of the model, with
// the same random draws. Buffers are allocated once per call.
//
// Student-t samplers, per sweep: residuals; the n quadratic forms through the
// triangular factors of the current precisions (left over from the previous
// sweep); n gamma variates; the scaled cross-products; per block one Bartlett
// factor Z, the Cholesky factor C of the scale S = C'C, the precision draw
// W = AA' with A = C^-1 Z and the covariance draw W^-1 = B'B with B = Z^-1 C;
// the small solves of lambda; and for gamma the Cholesky factors of the two
// Kronecker factors of its precision, the least-squares solve and the two
// triangular solves of the draw.
//
// Regression sampler, per sweep: the precision XtX/s2 + B0inv (upper
// triangle) and its Cholesky factor U; beta = U^-1 (U^-T c + z) with
// c = XtY/s2 + B0invb0 and k normals z; the residual sum of squares
// rho^2 + |qy - R beta|^2 from the triangular factor of [X y]; one gamma
// variate for s2.

#define USE_FC_LEN_T
#include <Rcpp.h>
#include <R_ext/BLAS.h>
#include <R_ext/Lapack.h>
#include <algorithm>
#include <cmath>
#include <vector>
#ifndef FCONE
#define FCONE
#endif

namespace {

typedef std::vector<double> buf;

void gemm(char ta, char tb, int m, int n, int k, double alpha, const double* A, int lda,
          const double* B, int ldb, double beta, double* C, int ldc) {
    F77_CALL(dgemm)(&ta, &tb, &m, &n, &k, &alpha, A, &lda, B, &ldb, &beta, C, &ldc FCONE FCONE);
}

// Upper triangle of C = A'A (trans = 'T', A is k x n) or C = AA' (trans = 'N', A is n x k).
void syrk(char trans, int n, int k, const double* A, int lda, double* C) {
    const char uplo = 'U';
    const double one = 1.0, zero = 0.0;
    F77_CALL(dsyrk)(&uplo, &trans, &n, &k, &one, A, &lda, &zero, C, &n FCONE FCONE);
}

// In place: the upper Cholesky factor of the upper triangle of A; the strict
// lower triangle is set to zero.
void chol(int n, double* A) {
    const char uplo = 'U';
    int info = 0;
    F77_CALL(dpotrf)(&uplo, &n, A, &n, &info FCONE);
    if (info != 0) Rcpp::stop("chol(): not positive definite");
    for (int j = 0; j < n; ++j)
        for (int i = j + 1; i < n; ++i) A[i + j * n] = 0.0;
}

void trsm(char side, char uplo, char trans, int m, int n, const double* A, int lda,
          double* B, int ldb) {
    const char diag = 'N';
    const double one = 1.0;
    F77_CALL(dtrsm)(&side, &uplo, &trans, &diag, &m, &n, &one, A, &lda, B, &ldb
                    FCONE FCONE FCONE FCONE);
}

void trmm(char side, char uplo, char trans, int m, int n, const double* A, int lda,
          double* B, int ldb) {
    const char diag = 'N';
    const double one = 1.0;
    F77_CALL(dtrmm)(&side, &uplo, &trans, &diag, &m, &n, &one, A, &lda, B, &ldb
                    FCONE FCONE FCONE FCONE);
}

void trsv(char trans, int n, const double* R, double* x) {
    const char uplo = 'U', diag = 'N';
    const int inc = 1;
    F77_CALL(dtrsv)(&uplo, &trans, &diag, &n, R, &n, x, &inc FCONE FCONE FCONE);
}


// q[t] += |row t of E times R'|^2 for the n x p matrix E and upper factor R.
void add_quadforms(int n, int p, const double* E, const double* R, buf& T, double* q) {
    std::copy(E, E + static_cast<std::size_t>(n) * p, T.begin());
    trmm('R', 'U', 'T', n, p, R, p, T.data(), n);
    for (int j = 0; j < p; ++j)
        for (int t = 0; t < n; ++t) q[t] += T[t + j * n] * T[t + j * n];
}

// One inverse-Wishart step of dimension p from the scale S (upper triangle):
// W (upper triangle) is the precision draw, X (upper triangle) the covariance.
struct Bartlett {
    int p;
    buf Z, C, A, B;
    explicit Bartlett(int p) : p(p), Z(p * p), C(p * p), A(p * p), B(p * p) {}
    void draw(double df, const double* S, double* W, double* X) {
        std::fill(Z.begin(), Z.end(), 0.0);
        for (int i = 0; i < p; ++i) {
            for (int j = 0; j < i; ++j) Z[i + j * p] = R::norm_rand();
            Z[i + i * p] = std::sqrt(R::rgamma((df - i) / 2.0, 2.0));
        }
        std::copy(S, S + p * p, C.begin());
        chol(p, C.data());
        A = Z;
        trsm('L', 'U', 'N', p, p, C.data(), p, A.data(), p);
        syrk('N', p, p, A.data(), p, W);
        B = C;
        trsm('L', 'L', 'N', p, p, Z.data(), p, B.data(), p);
        syrk('T', p, p, B.data(), p, X);
    }
};

// lambda from its full conditional: precision (c + 1/kappa) W, mean solving
// that precision against W (lamx0/kappa + xs' tauroot); R1 receives the
// factor of W, which is also the factor of the next sweep's quadratic forms.
void draw_lambda(int n, int p1, const double* xs, const double* tr, const double* W,
                 const double* lamx0, double kappa, double c, buf& R1, buf& v, buf& b,
                 double* lambda) {
    gemm('T', 'N', p1, 1, n, 1.0, xs, n, tr, n, 0.0, v.data(), p1);
    for (int i = 0; i < p1; ++i) v[i] += lamx0[i] / kappa;
    const char uplo = 'U';
    const double one = 1.0, zero = 0.0;
    const int inc = 1;
    F77_CALL(dsymv)(&uplo, &p1, &one, W, &p1, v.data(), &inc, &zero, b.data(), &inc FCONE);
    std::copy(W, W + p1 * p1, R1.begin());
    chol(p1, R1.data());
    const double s = std::sqrt(c + 1.0 / kappa);
    for (double& r : R1) r *= s;
    trsv('T', p1, R1.data(), b.data());
    for (int i = 0; i < p1; ++i) b[i] += R::norm_rand();
    trsv('N', p1, R1.data(), b.data());
    std::copy(b.begin(), b.end(), lambda);
}

}  // namespace

// [[Rcpp::export]]
double lower_bound_t(Rcpp::NumericMatrix x, Rcpp::NumericMatrix w, Rcpp::NumericVector lambda,
                     Rcpp::NumericMatrix Rox, Rcpp::NumericMatrix Rowx, Rcpp::NumericMatrix gt,
                     Rcpp::NumericVector lamx0, double kappa, double nu, int sweeps) {
    const int n = x.nrow(), p1 = x.ncol(), p2 = w.ncol();
    const double* X = x.begin();
    const double* Wd = w.begin();
    buf rx(n * p1), rw(n * p2), T(n * std::max(p1, p2)), q(n), tr(n);
    buf xs(n * p1), xt(n * p1), ex(n * p1), ew(n * p2);
    buf Sx(p1 * p1), Sw(p2 * p2), Wx(p1 * p1), Xx(p1 * p1), Ww(p2 * p2), Xw(p2 * p2);
    buf R1(p1 * p1), v(p1), b(p1), lam(p1), XtX(p1 * p1), XtW(p1 * p2), Rw(p2 * p2), V(p1 * p2);
    Bartlett bx(p1), bw(p2);
    double check = 0.0;
    for (int s = 0; s < sweeps; ++s) {
        for (int j = 0; j < p1; ++j)
            for (int t = 0; t < n; ++t) rx[t + j * n] = X[t + j * n] - lambda[j];
        std::copy(Wd, Wd + n * p2, rw.begin());
        gemm('N', 'N', n, p2, p1, -1.0, X, n, gt.begin(), p1, 1.0, rw.data(), n);
        std::fill(q.begin(), q.end(), 0.0);
        add_quadforms(n, p1, rx.data(), Rox.begin(), T, q.data());
        add_quadforms(n, p2, rw.data(), Rowx.begin(), T, q.data());
        double c = 0.0;
        for (int t = 0; t < n; ++t) {
            tr[t] = std::sqrt(R::rgamma((p1 + p2 + nu) / 2.0, 2.0) / (q[t] + nu));
            c += tr[t] * tr[t];
        }
        for (int j = 0; j < p1; ++j)
            for (int t = 0; t < n; ++t) {
                xs[t + j * n] = X[t + j * n] * tr[t];
                xt[t + j * n] = xs[t + j * n] * tr[t];
                ex[t + j * n] = rx[t + j * n] * tr[t];
            }
        for (int j = 0; j < p2; ++j)
            for (int t = 0; t < n; ++t) ew[t + j * n] = rw[t + j * n] * tr[t];
        syrk('T', p1, n, ex.data(), n, Sx.data());
        bx.draw(n - p2, Sx.data(), Wx.data(), Xx.data());
        draw_lambda(n, p1, xs.data(), tr.data(), Wx.data(), lamx0.begin(), kappa, c, R1, v, b,
                    lam.data());
        syrk('T', p2, n, ew.data(), n, Sw.data());
        bw.draw(n, Sw.data(), Ww.data(), Xw.data());
        syrk('T', p1, n, xs.data(), n, XtX.data());
        chol(p1, XtX.data());
        gemm('T', 'N', p1, p2, n, 1.0, xt.data(), n, Wd, n, 0.0, XtW.data(), p1);
        trsm('L', 'U', 'T', p1, p2, XtX.data(), p1, XtW.data(), p1);
        trsm('L', 'U', 'N', p1, p2, XtX.data(), p1, XtW.data(), p1);
        Rw = Ww;
        chol(p2, Rw.data());
        for (double& z : V) z = R::norm_rand();
        trsm('L', 'U', 'N', p1, p2, XtX.data(), p1, V.data(), p1);
        trsm('R', 'U', 'T', p1, p2, Rw.data(), p2, V.data(), p1);
        check += lam[0] + XtW[0] + V[0] + Xx[0] + Xw[0];
    }
    return check;
}

// [[Rcpp::export]]
double lower_bound_xt(Rcpp::NumericMatrix x, Rcpp::NumericVector lambda, Rcpp::NumericMatrix Rox,
                      Rcpp::NumericVector lamx0, double kappa, double nu, int sweeps) {
    const int n = x.nrow(), p1 = x.ncol();
    const double* X = x.begin();
    buf rx(n * p1), T(n * p1), q(n), tr(n), xs(n * p1), ex(n * p1);
    buf Sx(p1 * p1), Wx(p1 * p1), Xx(p1 * p1), R1(p1 * p1), v(p1), b(p1), lam(p1);
    Bartlett bx(p1);
    double check = 0.0;
    for (int s = 0; s < sweeps; ++s) {
        for (int j = 0; j < p1; ++j)
            for (int t = 0; t < n; ++t) rx[t + j * n] = X[t + j * n] - lambda[j];
        std::fill(q.begin(), q.end(), 0.0);
        add_quadforms(n, p1, rx.data(), Rox.begin(), T, q.data());
        double c = 0.0;
        for (int t = 0; t < n; ++t) {
            tr[t] = std::sqrt(R::rgamma((p1 + nu) / 2.0, 2.0) / (q[t] + nu));
            c += tr[t] * tr[t];
        }
        for (int j = 0; j < p1; ++j)
            for (int t = 0; t < n; ++t) {
                xs[t + j * n] = X[t + j * n] * tr[t];
                ex[t + j * n] = rx[t + j * n] * tr[t];
            }
        syrk('T', p1, n, ex.data(), n, Sx.data());
        bx.draw(n, Sx.data(), Wx.data(), Xx.data());
        draw_lambda(n, p1, xs.data(), tr.data(), Wx.data(), lamx0.begin(), kappa, c, R1, v, b,
                    lam.data());
        check += lam[0] + Xx[0];
    }
    return check;
}

// [[Rcpp::export]]
double lower_bound_reg(Rcpp::NumericMatrix XtX, Rcpp::NumericVector XtY, Rcpp::NumericMatrix B0inv,
                       Rcpp::NumericVector B0invb0, Rcpp::NumericMatrix R, Rcpp::NumericVector qy,
                       double rss0, double nu1, double delta0, double s2, int sweeps) {
    const int k = XtX.nrow();
    const double* Rk = R.begin();
    buf U(k * k), beta(k), d(k);
    const char uplo = 'U';
    int info = 0;
    double check = 0.0;
    for (int s = 0; s < sweeps; ++s) {
        const double r = 1.0 / s2;
        for (int j = 0; j < k; ++j)
            for (int i = 0; i <= j; ++i) U[i + j * k] = B0inv[i + j * k] + XtX[i + j * k] * r;
        F77_CALL(dpotrf)(&uplo, &k, U.data(), &k, &info FCONE);
        if (info != 0) Rcpp::stop("chol(): not positive definite");
        for (int i = 0; i < k; ++i) beta[i] = B0invb0[i] + XtY[i] * r;
        trsv('T', k, U.data(), beta.data());
        for (int i = 0; i < k; ++i) beta[i] += R::norm_rand();
        trsv('N', k, U.data(), beta.data());
        // d = qy - R beta over the upper triangle of R
        std::copy(qy.begin(), qy.end(), d.begin());
        for (int j = 0; j < k; ++j)
            for (int i = 0; i <= j; ++i) d[i] -= Rk[i + j * k] * beta[j];
        double ss = rss0;
        for (int i = 0; i < k; ++i) ss += d[i] * d[i];
        s2 = (0.5 * (ss + delta0)) / R::rgamma(nu1 * 0.5, 1.0);
        check += beta[0];
    }
    return check + s2;
}
