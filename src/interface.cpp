// The .Call entry points: each opens the random-number scope, converts its
// arguments with the Rcpp/RcppArmadillo converters, calls one routine and
// wraps the result; any C++ exception becomes an R condition (BEGIN_RCPP /
// END_RCPP). Matrices viewed in place (const arma::mat&, arma::mat&) are
// converted when declared, the others when the routine is called.

#include "interface.h"
#include "numeric.h"
#include "gaussian.h"
#include "marglik.h"
#include "studentt.h"
#include "regression.h"
#include "predictive.h"

// The ## operator pastes SEXP onto the name, so RUVG_ARG(double, nu) becomes input_parameter<
// double >::type nu(nuSEXP). The entry point's parameter must therefore be spelled as the
// routine's argument plus SEXP, upper and lower case included, or the line does not compile. What
// gets declared is a converter object, which yields a T when the routine's parameter asks for one.
// The macro carries no semicolon, so the line that uses it supplies one.
#define RUVG_ARG(T, name) Rcpp::traits::input_parameter< T >::type name(name##SEXP)

// Rcpp's RNGScope reloads and saves R's seed every time it is opened and
// closed. Suspending synchronisation inside the entry point makes scopes opened
// further down (rndc_) change nothing, so only the outermost one loads and
// saves the generator state.
#define RUVG_ENTRY_BEGIN \
    BEGIN_RCPP \
    Rcpp::RObject rcpp_result_gen; \
    Rcpp::RNGScope rcpp_rngScope_gen; \
    Rcpp::SuspendRNGSynchronizationScope rcpp_rngSuspend_gen;

// The macro argument is a complete call such as BpLS(Y, X). Its commas sit inside parentheses, so
// the preprocessor still sees a single argument. By-value conversions, the computation and wrap()
// all run inside the try block that BEGIN_RCPP opened and END_RCPP closes, so the two entry macros
// must be used as a pair in one function body. Storing the result in rcpp_result_gen keeps it
// protected from the garbage collector until the function has left its scopes.
#define RUVG_ENTRY_END(call) \
    rcpp_result_gen = Rcpp::wrap(call); \
    return rcpp_result_gen; \
    END_RCPP

// Y and X are taken by value, so the routine works on its own copies and R's matrices stay
// unchanged. C++ leaves the order in which call arguments are evaluated open, so if neither object
// converts, which of the two errors reaches R is not fixed. The arma::mat result comes back as a
// numeric matrix with its dim attribute.
extern "C" SEXP _ruvg_BpLS(SEXP YSEXP, SEXP XSEXP) {
    // The order of declarations in this macro matters. The result object comes first, so it is
    // destroyed last and still protects the value while the closing RNGScope writes the seed back,
    // which can allocate. The RNGScope must open before the suspension: the other way round it
    // would count as a nested scope and neither load nor save the generator state.
    RUVG_ENTRY_BEGIN
    RUVG_ARG(arma::mat, Y);
    RUVG_ARG(arma::mat, X);
    RUVG_ENTRY_END(BpLS(Y, X));
}

// An arma::mat parameter needs an object with a two-element dim attribute. A plain numeric vector
// raises a C++ exception during conversion, so a single column has to be passed from R as an n x 1
// matrix, for Y and B as much as for X.
extern "C" SEXP _ruvg_SigmainvLS(SEXP YSEXP, SEXP XSEXP, SEXP BSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(arma::mat, Y);
    RUVG_ARG(arma::mat, X);
    RUVG_ARG(arma::mat, B);
    RUVG_ENTRY_END(SigmainvLS(Y, X, B));
}

// The four arguments share one type, so the compiler cannot notice a swap. Sinv comes last here
// but first in _ruvg_postSigma, and the order in the final line has to follow the declaration in
// gaussian.h. The double result becomes a numeric vector of length one.
extern "C" SEXP _ruvg_postb(SEXP BpSEXP, SEXP Bp0SEXP, SEXP XSEXP, SEXP SinvSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(arma::mat, Bp);
    RUVG_ARG(arma::mat, Bp0);
    RUVG_ARG(arma::mat, X);
    RUVG_ARG(arma::mat, Sinv);
    RUVG_ENTRY_END(postb(Bp, Bp0, X, Sinv));
}

// Sinv leads and nu closes the list, unlike _ruvg_postb. nu is converted as a scalar: an integer
// such as 5L is accepted and becomes 5.0, while a vector whose length is not one raises an
// exception.
extern "C" SEXP _ruvg_postSigma(SEXP SinvSEXP, SEXP YSEXP, SEXP BpSEXP, SEXP XSEXP, SEXP nuSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(arma::mat, Sinv);
    RUVG_ARG(arma::mat, Y);
    RUVG_ARG(arma::mat, Bp);
    RUVG_ARG(arma::mat, X);
    RUVG_ARG(double, nu);
    RUVG_ENTRY_END(postSigma(Sinv, Y, Bp, X, nu));
}

// Y, X, B and Sinv are forwarded in the order of the declaration in gaussian.h. Whether their
// dimensions fit together is not examined at this level; the wrapper requires only that each
// converts to a numeric matrix.
extern "C" SEXP _ruvg_loglik(SEXP YSEXP, SEXP XSEXP, SEXP BSEXP, SEXP SinvSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(arma::mat, Y);
    RUVG_ARG(arma::mat, X);
    RUVG_ARG(arma::mat, B);
    RUVG_ARG(arma::mat, Sinv);
    RUVG_ENTRY_END(loglik(Y, X, B, Sinv));
}

// lambda is a matrix here, so it needs a dim attribute, whereas _ruvg_loglikt and _ruvg_loglikxt
// take lambda as a vector. dfoff is converted to int, and a double from R is truncated towards
// zero on the way: 2.7 arrives as 2.
extern "C" SEXP _ruvg_logmargc(SEXP lambdaSEXP, SEXP xSEXP, SEXP dfoffSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(arma::mat, lambda);
    RUVG_ARG(arma::mat, x);
    RUVG_ARG(int, dfoff);
    RUVG_ENTRY_END(logmargc(lambda, x, dfoff));
}

// The argument list is the same as for _ruvg_logmargc and _ruvg_negHinv, so calling the wrong one
// of the three from here would compile as long as the result can be wrapped. The routine name in
// the last line is what sets them apart.
extern "C" SEXP _ruvg_hessianp(SEXP lambdaSEXP, SEXP xSEXP, SEXP dfoffSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(arma::mat, lambda);
    RUVG_ARG(arma::mat, x);
    RUVG_ARG(int, dfoff);
    RUVG_ENTRY_END(hessianp(lambda, x, dfoff));
}

extern "C" SEXP _ruvg_negHinv(SEXP lambdaSEXP, SEXP xSEXP, SEXP dfoffSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(arma::mat, lambda);
    RUVG_ARG(arma::mat, x);
    RUVG_ARG(int, dfoff);
    RUVG_ENTRY_END(negHinv(lambda, x, dfoff));
}

// dfoff, pdim and nobs are three neighbouring ints, so exchanging two of them compiles without
// complaint. The positions must stay aligned in the R call, in this parameter list and in the call
// to makelamprior.
extern "C" SEXP _ruvg_makelamprior(SEXP xSEXP, SEXP dfoffSEXP, SEXP pdimSEXP, SEXP nobsSEXP, SEXP kscaleSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(arma::mat, x);
    RUVG_ARG(int, dfoff);
    RUVG_ARG(int, pdim);
    RUVG_ARG(int, nobs);
    RUVG_ARG(double, kscale);
    RUVG_ENTRY_END(makelamprior(x, dfoff, pdim, nobs, kscale));
}

// Shares its argument list (x, dfoff, pdim, tfrac) with _ruvg_xmarg and _ruvg_xmarg1. tfrac is a
// double and is passed on with its fraction, while dfoff and pdim lose theirs in the conversion to
// int.
extern "C" SEXP _ruvg_xmarg0(SEXP xSEXP, SEXP dfoffSEXP, SEXP pdimSEXP, SEXP tfracSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(arma::mat, x);
    RUVG_ARG(int, dfoff);
    RUVG_ARG(int, pdim);
    RUVG_ARG(double, tfrac);
    RUVG_ENTRY_END(xmarg0(x, dfoff, pdim, tfrac));
}

extern "C" SEXP _ruvg_xmarg(SEXP xSEXP, SEXP dfoffSEXP, SEXP pdimSEXP, SEXP tfracSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(arma::mat, x);
    RUVG_ARG(int, dfoff);
    RUVG_ARG(int, pdim);
    RUVG_ARG(double, tfrac);
    RUVG_ENTRY_END(xmarg(x, dfoff, pdim, tfrac));
}

extern "C" SEXP _ruvg_xmarg1(SEXP xSEXP, SEXP dfoffSEXP, SEXP pdimSEXP, SEXP tfracSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(arma::mat, x);
    RUVG_ARG(int, dfoff);
    RUVG_ARG(int, pdim);
    RUVG_ARG(double, tfrac);
    RUVG_ENTRY_END(xmarg1(x, dfoff, pdim, tfrac));
}

// w precedes x here, the reverse of the samplers and the row densities, which take x first. Both
// are matrices, so a call written in the other order would still convert and compile. There is
// also no dfoff, so pdim is the third argument, as in _ruvg_xmarg.
extern "C" SEXP _ruvg_wmarg(SEXP wSEXP, SEXP xSEXP, SEXP pdimSEXP, SEXP tfracSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(arma::mat, w);
    RUVG_ARG(arma::mat, x);
    RUVG_ARG(int, pdim);
    RUVG_ARG(double, tfrac);
    RUVG_ENTRY_END(wmarg(w, x, pdim, tfrac));
}

// The three matrices are viewed through arma::mat& and not copied. makeOmega declares them const
// arma::mat&, so it reads R's memory but does not write to it through these parameters. If that
// signature lost its const, assignments inside the routine could change the caller's R objects, so
// a change there has to be matched by copies here.
extern "C" SEXP _ruvg_makeOmega(SEXP OmegaxinvSEXP, SEXP gammaSEXP, SEXP OmegawxinvSEXP, SEXP p1SEXP, SEXP p2SEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(arma::mat&, Omegaxinv);
    RUVG_ARG(arma::mat&, gamma);
    RUVG_ARG(arma::mat&, Omegawxinv);
    // p1 and p2 are forwarded as given and are not compared here with the dimensions of the
    // matrices. By the layout described in gaussian.h, gamma is p2 x p1, so a 3 x 2 gamma goes
    // with p1 = 2 and p2 = 3.
    RUVG_ARG(int, p1);
    RUVG_ARG(int, p2);
    RUVG_ENTRY_END(makeOmega(Omegaxinv, gamma, Omegawxinv, p1, p2));
}

// The trailing integers run p1, p2, n, while _ruvg_loglikxt expects n before p1. All are ints, so
// mixing up the two conventions produces no compiler message and hands the routine wrong sizes.
extern "C" SEXP _ruvg_loglikt(SEXP xSEXP, SEXP lambdaSEXP, SEXP OmegaxinvSEXP, SEXP wSEXP, SEXP gammaSEXP, SEXP OmegawxinvSEXP, SEXP nuSEXP, SEXP p1SEXP, SEXP p2SEXP, SEXP nSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(arma::mat, x);
    // An arma::vec parameter is filled from the length of the R object, so a plain vector and a
    // one-column matrix both work. The matrix parameters around it are stricter and insist on a
    // dim attribute.
    RUVG_ARG(arma::vec, lambda);
    RUVG_ARG(arma::mat, Omegaxinv);
    RUVG_ARG(arma::mat, w);
    RUVG_ARG(arma::mat, gamma);
    RUVG_ARG(arma::mat, Omegawxinv);
    RUVG_ARG(double, nu);
    RUVG_ARG(int, p1);
    RUVG_ARG(int, p2);
    RUVG_ARG(int, n);
    RUVG_ENTRY_END(loglikt(x, lambda, Omegaxinv, w, gamma, Omegawxinv, nu, p1, p2, n));
}

// With p1 = 2 and n = 100 the last two arguments are 100, 2. The order is n then p1, the opposite
// of _ruvg_loglikt.
extern "C" SEXP _ruvg_loglikxt(SEXP xSEXP, SEXP lambdaSEXP, SEXP OmegaxinvSEXP, SEXP nuSEXP, SEXP nSEXP, SEXP p1SEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(arma::mat, x);
    RUVG_ARG(arma::vec, lambda);
    RUVG_ARG(arma::mat, Omegaxinv);
    RUVG_ARG(double, nu);
    RUVG_ARG(int, n);
    RUVG_ARG(int, p1);
    RUVG_ENTRY_END(loglikxt(x, lambda, Omegaxinv, nu, n, p1));
}

// x and w are views, so large data matrices are not duplicated for the call. An integer matrix
// cannot be viewed as double; Rcpp first coerces it to a temporary double matrix, which the
// converter keeps alive until the entry point returns.
extern "C" SEXP _ruvg_ruvsimg(SEXP xSEXP, SEXP wSEXP, SEXP lamx0SEXP, SEXP kappaSEXP, SEXP nsimSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(const arma::mat&, x);
    RUVG_ARG(const arma::mat&, w);
    // lamx0 is an arma::mat, so c(0, 0) fails to convert while matrix(c(0, 0)) is accepted. It is
    // also copied, unlike x and w, so the routine may alter it freely.
    RUVG_ARG(arma::mat, lamx0);
    RUVG_ARG(double, kappa);
    RUVG_ARG(int, nsim);
    RUVG_ENTRY_END(ruvsimg(x, w, lamx0, kappa, nsim));
}

// The counterpart of _ruvg_ruvsimg without w, so each later argument moves up one place. The
// registration count falls with it, from 5 to 4. The Rcpp::List that ruvsimxg returns is handed to
// R as a list.
extern "C" SEXP _ruvg_ruvsimxg(SEXP xSEXP, SEXP lamx0SEXP, SEXP kappaSEXP, SEXP nsimSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(const arma::mat&, x);
    RUVG_ARG(arma::mat, lamx0);
    RUVG_ARG(double, kappa);
    RUVG_ARG(int, nsim);
    RUVG_ENTRY_END(ruvsimxg(x, lamx0, kappa, nsim));
}

// b0 is a vector and B0 a matrix, and their names differ only in case. The macro pastes b0SEXP and
// B0SEXP, which C++ keeps apart, but exchanging the two in the R call would send a vector to a
// parameter that needs a dim attribute.
extern "C" SEXP _ruvg_gaussreg_(SEXP ySEXP, SEXP XSEXP, SEXP b0SEXP, SEXP B0SEXP, SEXP s2meanSEXP, SEXP s2sdSEXP, SEXP nprintSEXP, SEXP nburnSEXP, SEXP nsimSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(arma::vec, y);
    RUVG_ARG(arma::mat, X);
    RUVG_ARG(arma::vec, b0);
    RUVG_ARG(arma::mat, B0);
    RUVG_ARG(double, s2mean);
    RUVG_ARG(double, s2sd);
    // nprint is converted as double although its neighbours nburn and nsim are ints, so a
    // fractional or very large value reaches the routine without integer conversion.
    RUVG_ARG(double, nprint);
    RUVG_ARG(int, nburn);
    RUVG_ARG(int, nsim);
    RUVG_ENTRY_END(gaussreg_(y, X, b0, B0, s2mean, s2sd, nprint, nburn, nsim));
}

// This list matches _ruvg_ruvsimtc argument for argument. nu is one fixed double here, whereas the
// entry points whose names contain tnu take nuprior and nustart in its place.
extern "C" SEXP _ruvg_ruvsimt(SEXP xSEXP, SEXP wSEXP, SEXP lamx0SEXP, SEXP kappaSEXP, SEXP nuSEXP, SEXP nprintSEXP, SEXP nburnSEXP, SEXP nsimSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(const arma::mat&, x);
    RUVG_ARG(const arma::mat&, w);
    RUVG_ARG(arma::mat, lamx0);
    RUVG_ARG(double, kappa);
    RUVG_ARG(double, nu);
    RUVG_ARG(double, nprint);
    RUVG_ARG(int, nburn);
    RUVG_ARG(int, nsim);
    RUVG_ENTRY_END(ruvsimt(x, w, lamx0, kappa, nu, nprint, nburn, nsim));
}

extern "C" SEXP _ruvg_ruvsimxt(SEXP xSEXP, SEXP lamx0SEXP, SEXP kappaSEXP, SEXP nuSEXP, SEXP nprintSEXP, SEXP nburnSEXP, SEXP nsimSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(const arma::mat&, x);
    RUVG_ARG(arma::mat, lamx0);
    RUVG_ARG(double, kappa);
    RUVG_ARG(double, nu);
    RUVG_ARG(double, nprint);
    RUVG_ARG(int, nburn);
    RUVG_ARG(int, nsim);
    RUVG_ENTRY_END(ruvsimxt(x, lamx0, kappa, nu, nprint, nburn, nsim));
}

// The random-number scope is opened here as in the other entry points, whether or not the routine
// draws anything. R's .Random.seed is therefore written back on each call, and it is created if
// the session had none.
extern "C" SEXP _ruvg_vech_(SEXP XSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(arma::mat, X);
    RUVG_ENTRY_END(vech_(X));
}

extern "C" SEXP _ruvg_xpnd(SEXP vSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(arma::vec, v);
    RUVG_ENTRY_END(xpnd(v));
}

// nu comes before the matrix here, while _ruvg_diwish places it between its two matrices. The
// types differ, so passing a matrix of more than one element where nu belongs fails in the scalar
// conversion.
extern "C" SEXP _ruvg_riwish(SEXP nuSEXP, SEXP SSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(double, nu);
    RUVG_ARG(arma::mat, S);
    RUVG_ENTRY_END(riwish(nu, S));
}

extern "C" SEXP _ruvg_diwish(SEXP XSEXP, SEXP nuSEXP, SEXP SSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(arma::mat, X);
    RUVG_ARG(double, nu);
    RUVG_ARG(arma::mat, S);
    RUVG_ENTRY_END(diwish(X, nu, S));
}

extern "C" SEXP _ruvg_rmvn0(SEXP PSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(arma::mat, P);
    RUVG_ENTRY_END(rmvn0(P));
}

// x is converted by length and P by its dim attribute. For a one-dimensional case x may be the
// plain number 0, but P still has to be a 1 x 1 matrix.
extern "C" SEXP _ruvg_dmvn0(SEXP xSEXP, SEXP PSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(arma::vec, x);
    RUVG_ARG(arma::mat, P);
    RUVG_ENTRY_END(dmvn0(x, P));
}

extern "C" SEXP _ruvg_dmvn1(SEXP xSEXP, SEXP muSEXP, SEXP PSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(arma::vec, x);
    RUVG_ARG(arma::vec, mu);
    RUVG_ARG(arma::mat, P);
    RUVG_ENTRY_END(dmvn1(x, mu, P));
}

// The same shape of arguments as _ruvg_dmvn1, two vectors and a matrix, so nothing in the
// conversion tells the two apart. The caller has to choose the entry point that suits the matrix
// it holds.
extern "C" SEXP _ruvg_dmvn2(SEXP xSEXP, SEXP muSEXP, SEXP RSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(arma::vec, x);
    RUVG_ARG(arma::vec, mu);
    RUVG_ARG(arma::mat, R);
    RUVG_ENTRY_END(dmvn2(x, mu, R));
}

// Both arguments are doubles, p included, so p is not truncated on its way to the routine.
extern "C" SEXP _ruvg_multigamma(SEXP aSEXP, SEXP pSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(double, a);
    RUVG_ARG(double, p);
    RUVG_ENTRY_END(multigamma(a, p));
}

extern "C" SEXP _ruvg_makecormata(SEXP vSEXP, SEXP dSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(arma::vec, v);
    RUVG_ARG(int, d);
    RUVG_ENTRY_END(makecormata(v, d));
}

// Entry points added after the first 31, which keep their order.

extern "C" SEXP _ruvg_ruvsimtc(SEXP xSEXP, SEXP wSEXP, SEXP lamx0SEXP, SEXP kappaSEXP, SEXP nuSEXP, SEXP nprintSEXP, SEXP nburnSEXP, SEXP nsimSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(const arma::mat&, x);
    RUVG_ARG(const arma::mat&, w);
    RUVG_ARG(arma::mat, lamx0);
    RUVG_ARG(double, kappa);
    RUVG_ARG(double, nu);
    RUVG_ARG(double, nprint);
    RUVG_ARG(int, nburn);
    RUVG_ARG(int, nsim);
    RUVG_ENTRY_END(ruvsimtc(x, w, lamx0, kappa, nu, nprint, nburn, nsim));
}

extern "C" SEXP _ruvg_ruvsimxtc(SEXP xSEXP, SEXP lamx0SEXP, SEXP kappaSEXP, SEXP nuSEXP, SEXP nprintSEXP, SEXP nburnSEXP, SEXP nsimSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(const arma::mat&, x);
    RUVG_ARG(arma::mat, lamx0);
    RUVG_ARG(double, kappa);
    RUVG_ARG(double, nu);
    RUVG_ARG(double, nprint);
    RUVG_ARG(int, nburn);
    RUVG_ARG(int, nsim);
    RUVG_ENTRY_END(ruvsimxtc(x, lamx0, kappa, nu, nprint, nburn, nsim));
}

// nuprior is a vector and nustart a single double. The length of nuprior is not checked here; a
// scalar from R is accepted as a vector of length one.
extern "C" SEXP _ruvg_ruvsimtnu(SEXP xSEXP, SEXP wSEXP, SEXP lamx0SEXP, SEXP kappaSEXP, SEXP nupriorSEXP, SEXP nustartSEXP, SEXP nprintSEXP, SEXP nburnSEXP, SEXP nsimSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(const arma::mat&, x);
    RUVG_ARG(const arma::mat&, w);
    RUVG_ARG(arma::mat, lamx0);
    RUVG_ARG(double, kappa);
    RUVG_ARG(arma::vec, nuprior);
    RUVG_ARG(double, nustart);
    RUVG_ARG(double, nprint);
    RUVG_ARG(int, nburn);
    RUVG_ARG(int, nsim);
    RUVG_ENTRY_END(ruvsimtnu(x, w, lamx0, kappa, nuprior, nustart, nprint, nburn, nsim));
}

extern "C" SEXP _ruvg_ruvsimxtnu(SEXP xSEXP, SEXP lamx0SEXP, SEXP kappaSEXP, SEXP nupriorSEXP, SEXP nustartSEXP, SEXP nprintSEXP, SEXP nburnSEXP, SEXP nsimSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(const arma::mat&, x);
    RUVG_ARG(arma::mat, lamx0);
    RUVG_ARG(double, kappa);
    RUVG_ARG(arma::vec, nuprior);
    RUVG_ARG(double, nustart);
    RUVG_ARG(double, nprint);
    RUVG_ARG(int, nburn);
    RUVG_ARG(int, nsim);
    RUVG_ENTRY_END(ruvsimxtnu(x, lamx0, kappa, nuprior, nustart, nprint, nburn, nsim));
}

// The parameter order lambdam, omxinvm, gammam, omwxinvm differs from _ruvg_loglikrows, where
// gammam comes straight after lambdam. All are const arma::mat&, so only careful ordering keeps
// them apart. nustart is a vector here, although the samplers take a single double under the same
// name.
extern "C" SEXP _ruvg_dnucond(SEXP xSEXP, SEXP wSEXP, SEXP lambdamSEXP, SEXP omxinvmSEXP, SEXP gammamSEXP, SEXP omwxinvmSEXP, SEXP nupriorSEXP, SEXP nustartSEXP, SEXP nuevalSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(const arma::mat&, x);
    RUVG_ARG(const arma::mat&, w);
    RUVG_ARG(const arma::mat&, lambdam);
    RUVG_ARG(const arma::mat&, omxinvm);
    RUVG_ARG(const arma::mat&, gammam);
    RUVG_ARG(const arma::mat&, omwxinvm);
    RUVG_ARG(arma::vec, nuprior);
    RUVG_ARG(arma::vec, nustart);
    RUVG_ARG(arma::vec, nueval);
    RUVG_ENTRY_END(dnucond(x, w, lambdam, omxinvm, gammam, omwxinvm, nuprior, nustart, nueval));
}

// Pointwise log-likelihoods over posterior draws.

extern "C" SEXP _ruvg_loglikrows(SEXP xSEXP, SEXP wSEXP, SEXP lambdamSEXP, SEXP gammamSEXP, SEXP omxmSEXP, SEXP omwxmSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(const arma::mat&, x);
    RUVG_ARG(const arma::mat&, w);
    RUVG_ARG(const arma::mat&, lambdam);
    RUVG_ARG(const arma::mat&, gammam);
    RUVG_ARG(const arma::mat&, omxm);
    RUVG_ARG(const arma::mat&, omwxm);
    RUVG_ENTRY_END(loglikrows(x, w, lambdam, gammam, omxm, omwxm));
}

// nu is a vector here, unlike the double taken by _ruvg_loglikt. It is copied by length, so a
// single number from R arrives as a vector of length one.
extern "C" SEXP _ruvg_logliktrows(SEXP xSEXP, SEXP wSEXP, SEXP lambdamSEXP, SEXP gammamSEXP, SEXP omxmSEXP, SEXP omwxmSEXP, SEXP nuSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(const arma::mat&, x);
    RUVG_ARG(const arma::mat&, w);
    RUVG_ARG(const arma::mat&, lambdam);
    RUVG_ARG(const arma::mat&, gammam);
    RUVG_ARG(const arma::mat&, omxm);
    RUVG_ARG(const arma::mat&, omwxm);
    RUVG_ARG(arma::vec, nu);
    RUVG_ENTRY_END(logliktrows(x, w, lambdam, gammam, omxm, omwxm, nu));
}

extern "C" SEXP _ruvg_likregrows(SEXP ySEXP, SEXP XSEXP, SEXP betamSEXP, SEXP s2mSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(arma::vec, y);
    RUVG_ARG(const arma::mat&, X);
    RUVG_ARG(const arma::mat&, betam);
    RUVG_ARG(arma::vec, s2m);
    RUVG_ENTRY_END(likregrows(y, X, betam, s2m));
}

// One-step-ahead predictive densities.

extern "C" SEXP _ruvg_logpredg(SEXP xSEXP, SEXP wSEXP, SEXP lamx0SEXP, SEXP kappaSEXP, SEXP startSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(const arma::mat&, x);
    RUVG_ARG(const arma::mat&, w);
    RUVG_ARG(arma::vec, lamx0);
    RUVG_ARG(double, kappa);
    RUVG_ARG(int, start);
    RUVG_ENTRY_END(logpredg(x, w, lamx0, kappa, start));
}

// The samplers with a progress
// callback (the draws of those without it), and the threaded Student-t
// samplers and row densities.

extern "C" SEXP _ruvg_ruvsimt_progress(SEXP xSEXP, SEXP wSEXP, SEXP lamx0SEXP, SEXP kappaSEXP, SEXP nuSEXP, SEXP nprintSEXP, SEXP nburnSEXP, SEXP nsimSEXP, SEXP progressSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(const arma::mat&, x);
    RUVG_ARG(const arma::mat&, w);
    RUVG_ARG(arma::mat, lamx0);
    RUVG_ARG(double, kappa);
    RUVG_ARG(double, nu);
    RUVG_ARG(double, nprint);
    RUVG_ARG(int, nburn);
    RUVG_ARG(int, nsim);
    RUVG_ENTRY_END(ruvsimt_progress(x, w, lamx0, kappa, nu, nprint, nburn, nsim, progressSEXP));
}

extern "C" SEXP _ruvg_ruvsimxt_progress(SEXP xSEXP, SEXP lamx0SEXP, SEXP kappaSEXP, SEXP nuSEXP, SEXP nprintSEXP, SEXP nburnSEXP, SEXP nsimSEXP, SEXP progressSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(const arma::mat&, x);
    RUVG_ARG(arma::mat, lamx0);
    RUVG_ARG(double, kappa);
    RUVG_ARG(double, nu);
    RUVG_ARG(double, nprint);
    RUVG_ARG(int, nburn);
    RUVG_ARG(int, nsim);
    RUVG_ENTRY_END(ruvsimxt_progress(x, lamx0, kappa, nu, nprint, nburn, nsim, progressSEXP));
}

extern "C" SEXP _ruvg_ruvsimtc_progress(SEXP xSEXP, SEXP wSEXP, SEXP lamx0SEXP, SEXP kappaSEXP, SEXP nuSEXP, SEXP nprintSEXP, SEXP nburnSEXP, SEXP nsimSEXP, SEXP progressSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(const arma::mat&, x);
    RUVG_ARG(const arma::mat&, w);
    RUVG_ARG(arma::mat, lamx0);
    RUVG_ARG(double, kappa);
    RUVG_ARG(double, nu);
    RUVG_ARG(double, nprint);
    RUVG_ARG(int, nburn);
    RUVG_ARG(int, nsim);
    RUVG_ENTRY_END(ruvsimtc_progress(x, w, lamx0, kappa, nu, nprint, nburn, nsim, progressSEXP));
}

extern "C" SEXP _ruvg_ruvsimxtc_progress(SEXP xSEXP, SEXP lamx0SEXP, SEXP kappaSEXP, SEXP nuSEXP, SEXP nprintSEXP, SEXP nburnSEXP, SEXP nsimSEXP, SEXP progressSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(const arma::mat&, x);
    RUVG_ARG(arma::mat, lamx0);
    RUVG_ARG(double, kappa);
    RUVG_ARG(double, nu);
    RUVG_ARG(double, nprint);
    RUVG_ARG(int, nburn);
    RUVG_ARG(int, nsim);
    RUVG_ENTRY_END(ruvsimxtc_progress(x, lamx0, kappa, nu, nprint, nburn, nsim, progressSEXP));
}

// The callback makes this list one longer than that of _ruvg_ruvsimtnu, ten instead of nine, and
// it takes the last position. The arguments before it keep their order, so the two can be called
// alike apart from that final value.
extern "C" SEXP _ruvg_ruvsimtnu_progress(SEXP xSEXP, SEXP wSEXP, SEXP lamx0SEXP, SEXP kappaSEXP, SEXP nupriorSEXP, SEXP nustartSEXP, SEXP nprintSEXP, SEXP nburnSEXP, SEXP nsimSEXP, SEXP progressSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(const arma::mat&, x);
    RUVG_ARG(const arma::mat&, w);
    RUVG_ARG(arma::mat, lamx0);
    RUVG_ARG(double, kappa);
    RUVG_ARG(arma::vec, nuprior);
    RUVG_ARG(double, nustart);
    RUVG_ARG(double, nprint);
    RUVG_ARG(int, nburn);
    RUVG_ARG(int, nsim);
    RUVG_ENTRY_END(ruvsimtnu_progress(x, w, lamx0, kappa, nuprior, nustart, nprint, nburn, nsim, progressSEXP));
}

extern "C" SEXP _ruvg_ruvsimxtnu_progress(SEXP xSEXP, SEXP lamx0SEXP, SEXP kappaSEXP, SEXP nupriorSEXP, SEXP nustartSEXP, SEXP nprintSEXP, SEXP nburnSEXP, SEXP nsimSEXP, SEXP progressSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(const arma::mat&, x);
    RUVG_ARG(arma::mat, lamx0);
    RUVG_ARG(double, kappa);
    RUVG_ARG(arma::vec, nuprior);
    RUVG_ARG(double, nustart);
    RUVG_ARG(double, nprint);
    RUVG_ARG(int, nburn);
    RUVG_ARG(int, nsim);
    RUVG_ENTRY_END(ruvsimxtnu_progress(x, lamx0, kappa, nuprior, nustart, nprint, nburn, nsim, progressSEXP));
}

extern "C" SEXP _ruvg_gaussreg_progress(SEXP ySEXP, SEXP XSEXP, SEXP b0SEXP, SEXP B0SEXP, SEXP s2meanSEXP, SEXP s2sdSEXP, SEXP nprintSEXP, SEXP nburnSEXP, SEXP nsimSEXP, SEXP progressSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(arma::vec, y);
    RUVG_ARG(arma::mat, X);
    RUVG_ARG(arma::vec, b0);
    RUVG_ARG(arma::mat, B0);
    RUVG_ARG(double, s2mean);
    RUVG_ARG(double, s2sd);
    RUVG_ARG(double, nprint);
    RUVG_ARG(int, nburn);
    RUVG_ARG(int, nsim);
    RUVG_ENTRY_END(gaussreg_progress(y, X, b0, B0, s2mean, s2sd, nprint, nburn, nsim, progressSEXP));
}

// threads sits between nsim and the callback, so a call to _ruvg_ruvsimtc_progress cannot be
// redirected here just by appending a value. It is converted as double, which means that no
// truncation happens at this point.
extern "C" SEXP _ruvg_ruvsimtc_mt(SEXP xSEXP, SEXP wSEXP, SEXP lamx0SEXP, SEXP kappaSEXP, SEXP nuSEXP, SEXP nprintSEXP, SEXP nburnSEXP, SEXP nsimSEXP, SEXP threadsSEXP, SEXP progressSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(const arma::mat&, x);
    RUVG_ARG(const arma::mat&, w);
    RUVG_ARG(arma::mat, lamx0);
    RUVG_ARG(double, kappa);
    RUVG_ARG(double, nu);
    RUVG_ARG(double, nprint);
    RUVG_ARG(int, nburn);
    RUVG_ARG(int, nsim);
    RUVG_ARG(double, threads);
    RUVG_ENTRY_END(ruvsimtc_mt(x, w, lamx0, kappa, nu, nprint, nburn, nsim, threads, progressSEXP));
}

extern "C" SEXP _ruvg_ruvsimxtc_mt(SEXP xSEXP, SEXP lamx0SEXP, SEXP kappaSEXP, SEXP nuSEXP, SEXP nprintSEXP, SEXP nburnSEXP, SEXP nsimSEXP, SEXP threadsSEXP, SEXP progressSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(const arma::mat&, x);
    RUVG_ARG(arma::mat, lamx0);
    RUVG_ARG(double, kappa);
    RUVG_ARG(double, nu);
    RUVG_ARG(double, nprint);
    RUVG_ARG(int, nburn);
    RUVG_ARG(int, nsim);
    RUVG_ARG(double, threads);
    RUVG_ENTRY_END(ruvsimxtc_mt(x, lamx0, kappa, nu, nprint, nburn, nsim, threads, progressSEXP));
}

extern "C" SEXP _ruvg_ruvsimtnu_mt(SEXP xSEXP, SEXP wSEXP, SEXP lamx0SEXP, SEXP kappaSEXP, SEXP nupriorSEXP, SEXP nustartSEXP, SEXP nprintSEXP, SEXP nburnSEXP, SEXP nsimSEXP, SEXP threadsSEXP, SEXP progressSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(const arma::mat&, x);
    RUVG_ARG(const arma::mat&, w);
    RUVG_ARG(arma::mat, lamx0);
    RUVG_ARG(double, kappa);
    RUVG_ARG(arma::vec, nuprior);
    RUVG_ARG(double, nustart);
    RUVG_ARG(double, nprint);
    RUVG_ARG(int, nburn);
    RUVG_ARG(int, nsim);
    RUVG_ARG(double, threads);
    RUVG_ENTRY_END(ruvsimtnu_mt(x, w, lamx0, kappa, nuprior, nustart, nprint, nburn, nsim, threads, progressSEXP));
}

extern "C" SEXP _ruvg_ruvsimxtnu_mt(SEXP xSEXP, SEXP lamx0SEXP, SEXP kappaSEXP, SEXP nupriorSEXP, SEXP nustartSEXP, SEXP nprintSEXP, SEXP nburnSEXP, SEXP nsimSEXP, SEXP threadsSEXP, SEXP progressSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(const arma::mat&, x);
    RUVG_ARG(arma::mat, lamx0);
    RUVG_ARG(double, kappa);
    RUVG_ARG(arma::vec, nuprior);
    RUVG_ARG(double, nustart);
    RUVG_ARG(double, nprint);
    RUVG_ARG(int, nburn);
    RUVG_ARG(int, nsim);
    RUVG_ARG(double, threads);
    RUVG_ENTRY_END(ruvsimxtnu_mt(x, lamx0, kappa, nuprior, nustart, nprint, nburn, nsim, threads, progressSEXP));
}

// Takes the arguments of _ruvg_dnucond with threads added at the end. There is no progress
// argument, unlike the threaded samplers, which close with one.
extern "C" SEXP _ruvg_dnucond_mt(SEXP xSEXP, SEXP wSEXP, SEXP lambdamSEXP, SEXP omxinvmSEXP, SEXP gammamSEXP, SEXP omwxinvmSEXP, SEXP nupriorSEXP, SEXP nustartSEXP, SEXP nuevalSEXP, SEXP threadsSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(const arma::mat&, x);
    RUVG_ARG(const arma::mat&, w);
    RUVG_ARG(const arma::mat&, lambdam);
    RUVG_ARG(const arma::mat&, omxinvm);
    RUVG_ARG(const arma::mat&, gammam);
    RUVG_ARG(const arma::mat&, omwxinvm);
    RUVG_ARG(arma::vec, nuprior);
    RUVG_ARG(arma::vec, nustart);
    RUVG_ARG(arma::vec, nueval);
    RUVG_ARG(double, threads);
    RUVG_ENTRY_END(dnucond_mt(x, w, lambdam, omxinvm, gammam, omwxinvm, nuprior, nustart, nueval, threads));
}

extern "C" SEXP _ruvg_logliktrows_mt(SEXP xSEXP, SEXP wSEXP, SEXP lambdamSEXP, SEXP gammamSEXP, SEXP omxmSEXP, SEXP omwxmSEXP, SEXP nuSEXP, SEXP threadsSEXP) {
    RUVG_ENTRY_BEGIN
    RUVG_ARG(const arma::mat&, x);
    RUVG_ARG(const arma::mat&, w);
    RUVG_ARG(const arma::mat&, lambdam);
    RUVG_ARG(const arma::mat&, gammam);
    RUVG_ARG(const arma::mat&, omxm);
    RUVG_ARG(const arma::mat&, omwxm);
    RUVG_ARG(arma::vec, nu);
    RUVG_ARG(double, threads);
    RUVG_ENTRY_END(logliktrows_mt(x, w, lambdam, gammam, omxm, omwxm, nu, threads));
}

// The cast to DL_FUNC erases the signature, so the compiler cannot compare the number with the
// function. R uses it to reject a .Call with a different number of arguments. It counts the SEXP
// parameters: _ruvg_ruvsimtnu_mt has x, w, lamx0, kappa, nuprior, nustart, nprint, nburn, nsim,
// threads and progress, hence 11. The row of NULLs marks the end of the table and must stay last,
// because R reads entries until it meets it.
static const R_CallMethodDef CallEntries[] = {
    {"_ruvg_BpLS", (DL_FUNC) &_ruvg_BpLS, 2},
    {"_ruvg_SigmainvLS", (DL_FUNC) &_ruvg_SigmainvLS, 3},
    {"_ruvg_postb", (DL_FUNC) &_ruvg_postb, 4},
    {"_ruvg_postSigma", (DL_FUNC) &_ruvg_postSigma, 5},
    {"_ruvg_loglik", (DL_FUNC) &_ruvg_loglik, 4},
    {"_ruvg_logmargc", (DL_FUNC) &_ruvg_logmargc, 3},
    {"_ruvg_hessianp", (DL_FUNC) &_ruvg_hessianp, 3},
    {"_ruvg_negHinv", (DL_FUNC) &_ruvg_negHinv, 3},
    {"_ruvg_makelamprior", (DL_FUNC) &_ruvg_makelamprior, 5},
    {"_ruvg_xmarg0", (DL_FUNC) &_ruvg_xmarg0, 4},
    {"_ruvg_xmarg", (DL_FUNC) &_ruvg_xmarg, 4},
    {"_ruvg_xmarg1", (DL_FUNC) &_ruvg_xmarg1, 4},
    {"_ruvg_wmarg", (DL_FUNC) &_ruvg_wmarg, 4},
    {"_ruvg_makeOmega", (DL_FUNC) &_ruvg_makeOmega, 5},
    {"_ruvg_loglikt", (DL_FUNC) &_ruvg_loglikt, 10},
    {"_ruvg_loglikxt", (DL_FUNC) &_ruvg_loglikxt, 6},
    {"_ruvg_ruvsimg", (DL_FUNC) &_ruvg_ruvsimg, 5},
    {"_ruvg_ruvsimxg", (DL_FUNC) &_ruvg_ruvsimxg, 4},
    {"_ruvg_gaussreg_", (DL_FUNC) &_ruvg_gaussreg_, 9},
    {"_ruvg_ruvsimt", (DL_FUNC) &_ruvg_ruvsimt, 8},
    {"_ruvg_ruvsimxt", (DL_FUNC) &_ruvg_ruvsimxt, 7},
    {"_ruvg_vech_", (DL_FUNC) &_ruvg_vech_, 1},
    {"_ruvg_xpnd", (DL_FUNC) &_ruvg_xpnd, 1},
    {"_ruvg_riwish", (DL_FUNC) &_ruvg_riwish, 2},
    {"_ruvg_diwish", (DL_FUNC) &_ruvg_diwish, 3},
    {"_ruvg_rmvn0", (DL_FUNC) &_ruvg_rmvn0, 1},
    {"_ruvg_dmvn0", (DL_FUNC) &_ruvg_dmvn0, 2},
    {"_ruvg_dmvn1", (DL_FUNC) &_ruvg_dmvn1, 3},
    {"_ruvg_dmvn2", (DL_FUNC) &_ruvg_dmvn2, 3},
    {"_ruvg_multigamma", (DL_FUNC) &_ruvg_multigamma, 2},
    {"_ruvg_makecormata", (DL_FUNC) &_ruvg_makecormata, 2},
    {"_ruvg_ruvsimtc", (DL_FUNC) &_ruvg_ruvsimtc, 8},
    {"_ruvg_ruvsimxtc", (DL_FUNC) &_ruvg_ruvsimxtc, 7},
    {"_ruvg_ruvsimtnu", (DL_FUNC) &_ruvg_ruvsimtnu, 9},
    {"_ruvg_ruvsimxtnu", (DL_FUNC) &_ruvg_ruvsimxtnu, 8},
    {"_ruvg_dnucond", (DL_FUNC) &_ruvg_dnucond, 9},
    {"_ruvg_loglikrows", (DL_FUNC) &_ruvg_loglikrows, 6},
    {"_ruvg_logliktrows", (DL_FUNC) &_ruvg_logliktrows, 7},
    {"_ruvg_likregrows", (DL_FUNC) &_ruvg_likregrows, 4},
    {"_ruvg_logpredg", (DL_FUNC) &_ruvg_logpredg, 5},
    {"_ruvg_ruvsimt_progress", (DL_FUNC) &_ruvg_ruvsimt_progress, 9},
    {"_ruvg_ruvsimxt_progress", (DL_FUNC) &_ruvg_ruvsimxt_progress, 8},
    {"_ruvg_ruvsimtc_progress", (DL_FUNC) &_ruvg_ruvsimtc_progress, 9},
    {"_ruvg_ruvsimxtc_progress", (DL_FUNC) &_ruvg_ruvsimxtc_progress, 8},
    {"_ruvg_ruvsimtnu_progress", (DL_FUNC) &_ruvg_ruvsimtnu_progress, 10},
    {"_ruvg_ruvsimxtnu_progress", (DL_FUNC) &_ruvg_ruvsimxtnu_progress, 9},
    {"_ruvg_gaussreg_progress", (DL_FUNC) &_ruvg_gaussreg_progress, 10},
    {"_ruvg_ruvsimtc_mt", (DL_FUNC) &_ruvg_ruvsimtc_mt, 10},
    {"_ruvg_ruvsimxtc_mt", (DL_FUNC) &_ruvg_ruvsimxtc_mt, 9},
    {"_ruvg_ruvsimtnu_mt", (DL_FUNC) &_ruvg_ruvsimtnu_mt, 11},
    {"_ruvg_ruvsimxtnu_mt", (DL_FUNC) &_ruvg_ruvsimxtnu_mt, 10},
    {"_ruvg_dnucond_mt", (DL_FUNC) &_ruvg_dnucond_mt, 10},
    {"_ruvg_logliktrows_mt", (DL_FUNC) &_ruvg_logliktrows_mt, 8},
    {NULL, NULL, 0}
};

// R looks up a function named R_init_ plus the library name when it loads the library, so this
// name must follow the package name and needs C linkage to be found.
extern "C" void R_init_ruvg(DllInfo* dll) {
    // The NULLs stand for the .C, .Fortran and .External tables, in that order around CallEntries,
    // so routines are registered for .Call alone.
    R_registerRoutines(dll, NULL, CallEntries, NULL, NULL);
    // FALSE limits symbol lookup in this library to the registered table. An entry point that is
    // defined and declared but has no row in CallEntries is then not found when R looks it up by
    // name.
    R_useDynamicSymbols(dll, FALSE);
}
