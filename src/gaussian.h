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


// Pointwise log-likelihoods over posterior draws. Row s of the draws holds
// lambda, vec(gamma) (p2 x p1, column by column), vech(Omegax) and
// vech(Omegawx); a w without columns is the first block alone. blockforms()
// returns the draws x rows matrix of the quadratic forms in the joint
// precision, |Lx^-1 (x_t - lambda)|^2 + |Lw^-1 (w_t - gamma x_t)|^2 with LL'
// the covariances, and sets ldet(s) = log|Omegax| + log|Omegawx|; the rows are
// shared out among `threads` threads, which does not change the result.
Rcpp::NumericMatrix blockforms(const arma::mat& x, const arma::mat& w,
                               const arma::mat& lambdam, const arma::mat& gammam,
                               const arma::mat& omxm, const arma::mat& omwxm, arma::vec& ldet,
                               int threads);
// draws x rows: log f(x_t | theta_s) + log f(w_t | x_t, theta_s), Gaussian
Rcpp::NumericMatrix loglikrows(const arma::mat& x, const arma::mat& w,
                               const arma::mat& lambdam, const arma::mat& gammam,
                               const arma::mat& omxm, const arma::mat& omwxm);

#endif
