#ifndef RUVG_STUDENTT_H
#define RUVG_STUDENTT_H

#include <RcppArmadillo.h>

#include "nu.h"

arma::vec tausim(const arma::mat& e, const arma::mat& Omegainv, double nu, int n,
                 int k);
arma::vec tausim(const arma::mat& ex, const arma::mat& ew, const arma::mat& Omegaxinv,
                 const arma::mat& Omegawxinv, double nu, int n, int k);
arma::mat gamsim(const arma::mat& ws, const arma::mat& xs, const arma::mat& Omegawxinv,
                 int nr, int nc, arma::vec gamfix, int ordinate, double& pdf,
                 arma::vec& gamvec);
// The same draws given the upper Cholesky factors U'U of the precisions, where
// the caller has them from the precisions' draws (an empty U: not known).
arma::vec tausim(const arma::mat& e, const arma::mat& Omegainv, const arma::mat& U, double nu,
                 int n, int k);
arma::vec tausim(const arma::mat& ex, const arma::mat& ew, const arma::mat& Omegaxinv,
                 const arma::mat& Omegawxinv, const arma::mat& Ux, const arma::mat& Uw,
                 double nu, int n, int k);
arma::mat gamsim(const arma::mat& ws, const arma::mat& xs, const arma::mat& Omegawxinv,
                 const arma::mat& Uw, int nr, int nc, arma::vec gamfix, int ordinate,
                 double& pdf, arma::vec& gamvec);

arma::mat Omegaxsim(const arma::mat& xs, arma::vec tauroot, arma::rowvec lamrow, int n,
                    int dfadd, int dfsub, int adjust, arma::vec& vechS);
arma::mat Omegawxsim(const arma::mat& ws, const arma::mat& xs, const arma::mat& gammat,
                     int n, arma::vec& vechS);
// The same draws with the precision (the inverse of the draw), from the draw's
// factors where riwish forms them, for a caller that would invert the draw, and
// the precision's upper Cholesky factor U (U'U = precision), empty where the
// factors do not give it.
arma::mat Omegaxsim(const arma::mat& xs, arma::vec tauroot, arma::rowvec lamrow, int n,
                    int dfadd, int dfsub, int adjust, arma::vec& vechS, arma::mat& Omegaxinv,
                    arma::mat& Ux);
arma::mat Omegawxsim(const arma::mat& ws, const arma::mat& xs, const arma::mat& gammat,
                     int n, arma::vec& vechS, arma::mat& Omegawxinv, arma::mat& Uw);
arma::mat lambdasim(const arma::mat& xs, arma::vec tauroot, const arma::mat& Omegaxinv,
                    arma::vec lamx0, double kappa, arma::vec lamfix, int ordinate,
                    double& pdf);

double loglikt(arma::mat x, arma::vec lambda, arma::mat Omegaxinv, arma::mat w,
               arma::mat gamma, arma::mat Omegawxinv, double nu, int p1, int p2, int n);
double loglikxt(arma::mat x, arma::vec lambda, arma::mat Omegaxinv, double nu, int n,
                int p1);

Rcpp::List ruvsimt(const arma::mat& x, const arma::mat& w, arma::mat lamx0, double kappa,
                   double nu, double nprint, int nburn, int nsim);
Rcpp::List ruvsimxt(const arma::mat& x, arma::mat lamx0, double kappa, double nu,
                    double nprint, int nburn, int nsim);

// The same samplers with the exact full conditionals of the covariances and
// every term of the marginal-likelihood identity at one point.
Rcpp::List ruvsimtc(const arma::mat& x, const arma::mat& w, arma::mat lamx0, double kappa,
                    double nu, double nprint, int nburn, int nsim);
Rcpp::List ruvsimxtc(const arma::mat& x, arma::mat lamx0, double kappa, double nu,
                     double nprint, int nburn, int nsim);

Rcpp::List ruvsimtnu(const arma::mat& x, const arma::mat& w, arma::mat lamx0, double kappa,
                     arma::vec nuprior, double nustart, double nprint, int nburn, int nsim);
Rcpp::List ruvsimxtnu(const arma::mat& x, arma::mat lamx0, double kappa, arma::vec nuprior,
                      double nustart, double nprint, int nburn, int nsim);

// The samplers above with a progress callback: progress is NULL or an R
// function, called as Progress (progress.h) describes; the draws are those of
// the samplers without it.
Rcpp::List ruvsimt_progress(const arma::mat& x, const arma::mat& w, arma::mat lamx0,
                            double kappa, double nu, double nprint, int nburn, int nsim,
                            SEXP progress);
Rcpp::List ruvsimxt_progress(const arma::mat& x, arma::mat lamx0, double kappa, double nu,
                             double nprint, int nburn, int nsim, SEXP progress);
Rcpp::List ruvsimtc_progress(const arma::mat& x, const arma::mat& w, arma::mat lamx0,
                             double kappa, double nu, double nprint, int nburn, int nsim,
                             SEXP progress);
Rcpp::List ruvsimxtc_progress(const arma::mat& x, arma::mat lamx0, double kappa, double nu,
                              double nprint, int nburn, int nsim, SEXP progress);
Rcpp::List ruvsimtnu_progress(const arma::mat& x, const arma::mat& w, arma::mat lamx0,
                              double kappa, arma::vec nuprior, double nustart, double nprint,
                              int nburn, int nsim, SEXP progress);
Rcpp::List ruvsimxtnu_progress(const arma::mat& x, arma::mat lamx0, double kappa,
                               arma::vec nuprior, double nustart, double nprint, int nburn,
                               int nsim, SEXP progress);

// The consistent samplers with the rows in fixed blocks on `threads` threads
// (rows.h: BlockRows): the latent scales from each block's own stream, seeded
// from R's generator when the chain starts, the few draws of each sweep from
// R's generator; results do not depend on the number of threads.
Rcpp::List ruvsimtc_mt(const arma::mat& x, const arma::mat& w, arma::mat lamx0, double kappa,
                       double nu, double nprint, int nburn, int nsim, double threads,
                       SEXP progress);
Rcpp::List ruvsimxtc_mt(const arma::mat& x, arma::mat lamx0, double kappa, double nu,
                        double nprint, int nburn, int nsim, double threads, SEXP progress);
Rcpp::List ruvsimtnu_mt(const arma::mat& x, const arma::mat& w, arma::mat lamx0, double kappa,
                        arma::vec nuprior, double nustart, double nprint, int nburn, int nsim,
                        double threads, SEXP progress);
Rcpp::List ruvsimxtnu_mt(const arma::mat& x, arma::mat lamx0, double kappa, arma::vec nuprior,
                         double nustart, double nprint, int nburn, int nsim, double threads,
                         SEXP progress);
arma::mat dnucond_mt(const arma::mat& x, const arma::mat& w, const arma::mat& lambdam,
                     const arma::mat& omxinvm, const arma::mat& gammam,
                     const arma::mat& omwxinvm, arma::vec nuprior, arma::vec nustart,
                     arma::vec nueval, double threads);

// draws x rows: the joint multivariate t log density of (x_t, w_t) at draw s,
// with nu(s) degrees of freedom (nu of length one: the same for every draw);
// the draws as for loglikrows(), a w without columns for the first block alone.
Rcpp::NumericMatrix logliktrows(const arma::mat& x, const arma::mat& w,
                                const arma::mat& lambdam, const arma::mat& gammam,
                                const arma::mat& omxm, const arma::mat& omwxm,
                                const arma::vec& nu);
// The same on `threads` threads, with the same result.
Rcpp::NumericMatrix logliktrows_mt(const arma::mat& x, const arma::mat& w,
                                   const arma::mat& lambdam, const arma::mat& gammam,
                                   const arma::mat& omxm, const arma::mat& omwxm,
                                   const arma::vec& nu, double threads);

#endif
