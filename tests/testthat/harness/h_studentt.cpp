// [[Rcpp::depends(RcppArmadillo, sitmo, BH)]]
#include "numeric.cpp"
#include "gaussian.cpp"
#include "quadrature.cpp"
#include "nu.cpp"
#include "parallel.cpp"
#include "streams.cpp"
#include "rows.cpp"
#include "progress.cpp"
#include "studentt.cpp"

#include <cstdio>
#include <string>

#include <threefry.h>

// [[Rcpp::export]]
arma::vec h_tausim1(arma::mat e, arma::mat Omegainv, double nu, int n, int k) {
    // The argument count picks the overload: five for one block, six when a factor is added.
    return tausim(e, Omegainv, nu, n, k);
}

// [[Rcpp::export]]
arma::vec h_tausim2(arma::mat ex, arma::mat ew, arma::mat Omegaxinv, arma::mat Omegawxinv,
                    double nu, int n, int k) {
    // Seven arguments pick the two-block overload, where each block has its own residuals and
    // precision but both share nu.
    return tausim(ex, ew, Omegaxinv, Omegawxinv, nu, n, k);
}

// [[Rcpp::export]]
Rcpp::List h_gamsim(arma::mat ws, arma::mat xs, arma::mat Omegawxinv, int nr, int nc,
                    arma::vec gamfix, int ordinate) {
    // pdf goes in as -1 and gamvec empty, so the returned list shows those values whenever gamsim
    // leaves them alone.
    double pdf = -1.0;
    arma::vec gamvec;
    arma::mat gamma = gamsim(ws, xs, Omegawxinv, nr, nc, gamfix, ordinate, pdf, gamvec);
    return Rcpp::List::create(Rcpp::Named("gamma") = gamma, Rcpp::Named("pdf") = pdf,
                              Rcpp::Named("gamvec") = gamvec);
}

// [[Rcpp::export]]
Rcpp::List h_Omegaxsim(arma::mat xs, arma::vec tauroot, arma::rowvec lamrow, int n,
                       int dfadd, int dfsub, int adjust, arma::vec vechS) {
    // vechS enters with the caller's contents and is returned afterwards, which shows whether the
    // routine replaces what was there, including its length.
    arma::mat Omegax = Omegaxsim(xs, tauroot, lamrow, n, dfadd, dfsub, adjust, vechS);
    return Rcpp::List::create(Rcpp::Named("Omegax") = Omegax, Rcpp::Named("vechS") = vechS);
}

// [[Rcpp::export]]
Rcpp::List h_Omegawxsim(arma::mat ws, arma::mat xs, arma::mat gammat, int n,
                        arma::vec vechS) {
    // Unlike Omegaxsim, this takes no degrees-of-freedom adjustments, only n, and vechS is again
    // both passed in and returned.
    arma::mat Omegawx = Omegawxsim(ws, xs, gammat, n, vechS);
    return Rcpp::List::create(Rcpp::Named("Omegawx") = Omegawx,
                              Rcpp::Named("vechS") = vechS);
}

// [[Rcpp::export]]
Rcpp::List h_lambdasim(arma::mat xs, arma::vec tauroot, arma::mat Omegaxinv,
                       arma::vec lamx0, double kappa, arma::vec lamfix, int ordinate) {
    double pdf = -1.0;
    arma::mat lambda = lambdasim(xs, tauroot, Omegaxinv, lamx0, kappa, lamfix, ordinate, pdf);
    return Rcpp::List::create(Rcpp::Named("lambda") = lambda, Rcpp::Named("pdf") = pdf);
}

// The two-block likelihood as a sum of per-row densities, each factoring the
// joint precision anew.
// [[Rcpp::export]]
double h_loglikt_rows(arma::mat x, arma::vec lambda, arma::mat Omegaxinv, arma::mat w,
                      arma::mat gamma, arma::mat Omegawxinv, double nu, int p1, int p2,
                      int n) {
    // After the transpose each observation (x_t, w_t) is one column, so the loop can take it with
    // col(t).
    const arma::mat Yt = arma::join_rows(x, w).t();
    const arma::mat Omega = makeOmega(Omegaxinv, gamma, Omegawxinv, p1, p2);
    // Given x the mean of w is gamma x, so its marginal mean is gamma lambda. With lambda = 2 and
    // gamma = 0.5 in one dimension each, mu is (2, 1).
    const arma::vec mu = arma::join_cols(lambda, gamma * lambda);
    // makeOmega returns the joint covariance, whereas pdfmvt1_ is given a precision, hence the
    // inversion.
    const arma::mat P = arma::inv(Omega);
    double ll = 0.0;
    // The terms are log densities, so rows add up: -1.5 and -2 give -3.5. Each row is one (p1 +
    // p2)-variate t, because both blocks share a scale, and it cannot be split into two
    // independent t densities.
    for (int t = 0; t < n; ++t) ll += pdfmvt1_(Yt.col(t), mu, P, nu);
    return ll;
}

// gamsim with its precision formed and factored as one (p1 p2) x (p1 p2) matrix.
// [[Rcpp::export]]
Rcpp::List h_gamsim_dense(arma::mat ws, arma::mat xs, arma::mat Omegawxinv, int nr, int nc,
                          arma::vec gamfix, int ordinate) {
    double pdf = -1.0;
    arma::vec gamvec;
    // The arguments and outputs match those of gamsim, so the two lists can be compared entry by
    // entry.
    arma::mat gamma = gamsim_dense(ws, xs, Omegawxinv, nr, nc, gamfix, ordinate, pdf, gamvec);
    return Rcpp::List::create(Rcpp::Named("gamma") = gamma, Rcpp::Named("pdf") = pdf,
                              Rcpp::Named("gamvec") = gamvec);
}

// The draws of the covariances with their precisions and the precisions'
// factors, and tausim and gamsim given those factors.
// [[Rcpp::export]]
Rcpp::List h_Omegaxsim_prec(arma::mat xs, arma::vec tauroot, arma::rowvec lamrow, int n,
                            int dfadd, int dfsub, int adjust) {
    arma::vec vechS;
    // U may come back empty where the draw's factors do not give it, so check its size before
    // comparing U'U with P.
    arma::mat P, U;
    arma::mat Omegax = Omegaxsim(xs, tauroot, lamrow, n, dfadd, dfsub, adjust, vechS, P, U);
    return Rcpp::List::create(Rcpp::Named("Omegax") = Omegax, Rcpp::Named("vechS") = vechS,
                              Rcpp::Named("P") = P, Rcpp::Named("U") = U);
}

// [[Rcpp::export]]
Rcpp::List h_Omegawxsim_prec(arma::mat ws, arma::mat xs, arma::mat gammat, int n) {
    arma::vec vechS;
    arma::mat P, U;
    // The draw, its inverse and the inverse's factor come from a single call and belong together.
    // Combining P or U from separate calls would mix different draws.
    arma::mat Omegawx = Omegawxsim(ws, xs, gammat, n, vechS, P, U);
    return Rcpp::List::create(Rcpp::Named("Omegawx") = Omegawx, Rcpp::Named("vechS") = vechS,
                              Rcpp::Named("P") = P, Rcpp::Named("U") = U);
}

// [[Rcpp::export]]
arma::vec h_tausim2_factored(arma::mat ex, arma::mat ew, arma::mat Omegaxinv,
                             arma::mat Omegawxinv, arma::mat Ux, arma::mat Uw, double nu, int n,
                             int k) {
    // Ux and Uw must be upper factors of the very precisions passed beside them, or empty when not
    // known.
    return tausim(ex, ew, Omegaxinv, Omegawxinv, Ux, Uw, nu, n, k);
}

// [[Rcpp::export]]
Rcpp::List h_gamsim_factored(arma::mat ws, arma::mat xs, arma::mat Omegawxinv, arma::mat Uw,
                             int nr, int nc, arma::vec gamfix, int ordinate) {
    double pdf = -1.0;
    arma::vec gamvec;
    // Uw must satisfy U'U = Omegawxinv. For a precision with rows (4, 2) and (2, 5), it has rows
    // (2, 1) and (0, 2).
    arma::mat gamma = gamsim(ws, xs, Omegawxinv, Uw, nr, nc, gamfix, ordinate, pdf, gamvec);
    return Rcpp::List::create(Rcpp::Named("gamma") = gamma, Rcpp::Named("pdf") = pdf,
                              Rcpp::Named("gamvec") = gamvec);
}

// n gamma variates of the stream of block `block` under the key (k0, k1).
// [[Rcpp::export(rng = false)]]
arma::vec h_stream_gamma(double k0, double k1, double block, double shape, int n) {
    const std::uint64_t key[2] = {static_cast<std::uint64_t>(k0), static_cast<std::uint64_t>(k1)};
    Stream s(key, static_cast<std::uint64_t>(block), 0);
    arma::vec g(n);
    for (int i = 0; i < n; ++i) g(i) = s.gamma(shape);
    return g;
}

std::string hex_word(std::uint64_t v) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

// n words of the stream of block `block` under the key (k0, k1), tag 0, as
// hexadecimal strings; and the same from sitmo's Threefry-4x64-20 keyed with
// (k0, k1, block, 0) through a seed sequence, which sets the key's parity word.
// [[Rcpp::export(rng = false)]]
Rcpp::List h_stream_words(std::string k0, std::string k1, double block, int n) {
    const std::uint64_t key[2] = {std::stoull(k0, nullptr, 16), std::stoull(k1, nullptr, 16)};
    Stream s(key, static_cast<std::uint64_t>(block), 0);
    KeyHalves seq;
    const std::uint64_t words[4] = {key[0], key[1], static_cast<std::uint64_t>(block), 0};
    for (int i = 0; i < 4; ++i) {
        seq.d[2 * i] = static_cast<std::uint32_t>(words[i] >> 32);
        seq.d[2 * i + 1] = static_cast<std::uint32_t>(words[i] & 0xFFFFFFFFULL);
    }
    sitmo::threefry_20_64 reference;
    reference.seed(seq);
    Rcpp::CharacterVector ours(n), theirs(n);
    for (int i = 0; i < n; ++i) {
        ours[i] = hex_word(s.word());
        theirs[i] = hex_word(reference());
    }
    return Rcpp::List::create(Rcpp::Named("stream") = ours, Rcpp::Named("sitmo") = theirs);
}

// n standard normals of a block's stream.
// [[Rcpp::export(rng = false)]]
arma::vec h_stream_normal(double k0, double k1, double block, int n) {
    const std::uint64_t key[2] = {static_cast<std::uint64_t>(k0), static_cast<std::uint64_t>(k1)};
    Stream s(key, static_cast<std::uint64_t>(block), 0);
    arma::vec z(n);
    for (int i = 0; i < n; ++i) z(i) = s.normal();
    return z;
}

// block_log1p() of the forms v at the rates r.
// [[Rcpp::export(rng = false)]]
arma::vec h_block_log1p(arma::vec v, arma::vec r) {
    arma::vec out(r.n_elem);
    block_log1p(v.memptr(), v.n_elem, r.memptr(), r.n_elem, out.memptr());
    return out;
}

// One fused pass over all rows of x, w (w without columns: a first block alone)
// at the point (lambda, gamma' = gammat, precisions Px, Pw; factors = false
// leaves the factors to the pass), with df degrees of freedom and nu, the
// draws from the stream of block 0 under the key (k0, k1); the sums a sweep
// takes, the forms and the chi-square draws c of the same stream.
// [[Rcpp::export(rng = false)]]
Rcpp::List h_fused_pass(arma::mat x, arma::mat w, arma::vec lambda, arma::mat gammat,
                        arma::mat Px, arma::mat Pw, bool factors, double df, double nu,
                        double k0, double k1) {
    const bool two = w.n_cols > 0;
    RowPoint s;
    s.two = two;
    s.lamrow = lambda.t();
    s.Omegaxinv = Px;
    if (factors) s.Ux = rowform_factor(Px);
    if (two) {
        s.gammat = gammat;
        s.Omegawxinv = Pw;
        if (factors) s.Uw = rowform_factor(Pw);
    }
    const KernelPoint k = kernel_point(s, x.n_cols, w.n_cols);
    const std::uint64_t key[2] = {static_cast<std::uint64_t>(k0), static_cast<std::uint64_t>(k1)};
    Stream stream(key, 0, 0), again(key, 0, 0);
    const arma::uword p = x.n_cols + (two ? w.n_cols : 0);
    arma::vec total(1 + p + p * (p + 1) / 2), q(x.n_rows), c(x.n_rows);
    const PassRows d = {x.memptr(), two ? w.memptr() : nullptr, x.n_rows};
    fused_pass(d, 0, x.n_rows - 1, k, q.memptr(), false, true, &stream, df, nu, total.memptr());
    again.chisq(df, c.n_elem, c.memptr());
    RowSums out;
    sums_from_pass(total, k, two, true, out);
    return Rcpp::List::create(Rcpp::Named("tt") = out.tt, Rcpp::Named("tx") = out.tx,
                              Rcpp::Named("Sx") = out.Sx, Rcpp::Named("Sw") = out.Sw,
                              Rcpp::Named("XtX") = out.XtX, Rcpp::Named("XtW") = out.XtW,
                              Rcpp::Named("q") = q, Rcpp::Named("c") = c);
}
