#ifndef RUVG_GAUSSIAN_H
#define RUVG_GAUSSIAN_H

#include <RcppArmadillo.h>

arma::mat makeOmega(const arma::mat& Omegaxinv, const arma::mat& gamma,
                    const arma::mat& Omegawxinv, int p1, int p2);
arma::mat makeOmega_(arma::mat Omegax, arma::mat Omegaxinv, arma::mat gamma,
                     arma::mat Omegawx, int p1, int p2);
arma::mat makecormata(arma::vec v, int d);

arma::mat BpLS(arma::mat Y, arma::mat X);
arma::mat SigmainvLS(arma::mat Y, arma::mat X, arma::mat B);
double postb(arma::mat Bp, arma::mat Bp0, arma::mat X, arma::mat Sinv);
double postSigma(arma::mat Sinv, arma::mat Y, arma::mat Bp, arma::mat X, double nu);

double loglik(arma::mat Y, arma::mat X, arma::mat B, arma::mat Sinv);

Rcpp::List ruvsimg(const arma::mat& x, const arma::mat& w, arma::mat lamx0,
                   double kappa, int nsim);
Rcpp::List ruvsimxg(const arma::mat& x, arma::mat lamx0, double kappa, int nsim);

#endif
