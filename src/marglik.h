/*
 * Declares matrix routines that take their inputs by value, so a call cannot alter the caller's
 * matrices.
 */
#ifndef RUVG_MARGLIK_H
#define RUVG_MARGLIK_H

#include <RcppArmadillo.h>

double logmargc(arma::mat lambda, arma::mat x, int dfoff);
arma::mat hessianp(arma::mat lambda, arma::mat x, int dfoff);
/* The callback f takes two matrices, so logmargc, with its third int parameter, cannot be passed
   directly; results leave through H. */
void hessp_(arma::mat& H, double (*f)(arma::mat, arma::mat), arma::mat theta,
            arma::mat data);
arma::mat negHinv(arma::mat lambda, arma::mat x, int dfoff);

Rcpp::List makelamprior(arma::mat x, int dfoff, int pdim, int nobs, double kscale);
/* kappa needs a double variable, not a literal. */
arma::mat makelamprior_(arma::mat x, int dfoff, int pdim, int nobs, double kscale,
                        double& kappa);

double xmarg0(arma::mat x, int dfoff, int pdim, double tfrac);
Rcpp::List xmarg(arma::mat x, int dfoff, int pdim, double tfrac);
Rcpp::List xmarg1(arma::mat x, int dfoff, int pdim, double tfrac);
Rcpp::List wmarg(arma::mat w, arma::mat x, int pdim, double tfrac);

#endif
