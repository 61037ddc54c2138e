#ifndef RUVG_NUMERIC_H
#define RUVG_NUMERIC_H

#include <RcppArmadillo.h>

#include <cstdint>
#include <limits>

// Matrix helpers
arma::vec vech_(arma::mat X);
arma::mat xpnd(arma::vec v);
arma::mat cbind_(const arma::mat& A, const arma::mat& B);
arma::mat rbind_(arma::mat A, arma::mat B);
arma::mat blockdiagsq_(const arma::mat& A, const arma::mat& B);
arma::mat repcol_(arma::vec x, int n);
arma::mat ones_(int nrow, int ncol);
arma::vec meanc_(arma::mat X);
arma::vec medianc_(arma::mat X);
double lndet(arma::mat X);

// log(det(A)) as written, but from the LU log-determinant when det(A) is not a
// positive normal number (overflow, underflow, subnormal, zero or negative).
double logdet(const arma::mat& A);

// Reciprocal condition numbers (1-norm estimates) of an upper Cholesky factor
// U of A = U'U: of the factor of A scaled to unit diagonal, and of U itself.
struct FactorCond {
    double scaled;
    double unscaled;
};
FactorCond factorcond(const arma::mat& U);

// Whether the factors U1, U2 of two precisions stand for the factor
// kron(U1, U2) of their Kronecker product: 1/cond(kron(U1, U2)) is the product
// of the factors' reciprocal condition numbers.
// - The dense factorisation fails, where the small ones may not, when the
//   precision is near singular after scaling to unit diagonal (scaling does
//   not change its rounding): the product of the estimates for the factors of
//   the scaled matrices must be at least SCALED_RCOND_MIN = 1e-4, a condition
//   number of the scaled precision below about 1e8, far from where rounding in
//   the factorisation of an N x N matrix can reach its pivots (about 1/(N eps)).
// - The dense triangular solve turns to an approximate one when its own
//   estimate is below eps: the product for the unscaled factors must be at
//   least UNSCALED_RCOND_MIN = 1e4 eps.
const double SCALED_RCOND_MIN = 1e-4;
const double UNSCALED_RCOND_MIN = 1e4 * std::numeric_limits<double>::epsilon();
bool kronfactor(const FactorCond& c1, const FactorCond& c2);

// Whether A (not empty) is symmetric up to rounding: max |A - A'| <= 64 eps max |A|.
bool nearsym(const arma::mat& A);

// A count that sizes a loop or an allocation: throws std::invalid_argument
// for NA or a negative value.
void require_count(int value, const char* name);

// An element count formed from R-supplied sizes, in 64 bits: returned as a
// uword, or, beyond the 32-bit index range, the matrix library's "requested
// size is too large" error before anything is allocated.
arma::uword checked_size(std::uint64_t count);

// Lets the user interrupt a long loop: every `every`-th pass asks R whether an
// interrupt is pending (some 40 ns); if so the call ends with R's interrupt
// condition, the generator state saved as on any other exit. Draws and results
// are unchanged.
inline void poll_interrupt(std::uint64_t pass, std::uint64_t every = 256) {
    if (pass % every == 0) {
        Rcpp::checkUserInterrupt();
    }
}

// Random variates, all from R's generator
double rndn_();
arma::vec rndn_(int n);
double rndu_();
double rndg_(double shape);
double rchisqs(double df);
arma::vec rndc_(int n, double df);
arma::vec rmvn0_(arma::mat R, int n);
arma::vec rmvn0(arma::mat P);
arma::vec rndmvn1_(arma::vec mu, const arma::mat& P);
arma::mat rwish(double nu, arma::mat S);
// rwish given the upper Cholesky factor R of the scale (R'R = S), with the same draws
arma::mat rwishf_(double nu, const arma::mat& R);
arma::mat riwish(double nu, arma::mat S);
// The scale S of inverse-Wishart draws as riwish takes it: S = L'L with L lower
// triangular; ok is false where riwish does the full computation (S not exactly
// symmetric, not finite or not positive definite, far from well conditioned,
// or smaller than 20 x 20).
struct IWScale {
    arma::mat L;
    FactorCond cond = {0.0, 0.0};
    bool ok = false;
};
IWScale iwscale(const arma::mat& S);
// riwish(nu, S) given f = iwscale(S) (for a scale fixed over many draws), with
// the same draws and result; with W given, also the inverse of the draw, the
// Wishart draw itself, from the draw's factors where riwish takes them (else
// inv() of the draw), and with U given, W's upper Cholesky factor where those
// factors give it (else U is left empty).
arma::mat riwish(double nu, const arma::mat& S, const IWScale& f, arma::mat* W,
                 arma::mat* U = nullptr);

// Log-gamma and log densities
double lngamma(double x);
double lngamma_(double x);
arma::rowvec lngammar(arma::rowvec x);
double multigamma(double a, double p);
double dmvn0(arma::vec x, arma::mat P);
double dmvn1(arma::vec x, arma::vec mu, arma::mat P);
double dmvn2(arma::vec x, arma::vec mu, arma::mat R);
double pdfmvt1_(arma::vec x, arma::vec mu, const arma::mat& P, double nu);
arma::vec pdfnor1_(arma::vec y, arma::vec mu, double s2);
double pdfig1_(double x, double shape, double scale);
arma::rowvec pdfig1r_(double x, arma::rowvec shape, arma::rowvec scale);
double diwish(arma::mat X, double nu, arma::mat S);

// Ordinate averaging
double pdfavg_(arma::rowvec logpdf, arma::rowvec& scaled);
double margnse_(arma::mat draws, int nlag);

#endif
