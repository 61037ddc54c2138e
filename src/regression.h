#ifndef RUVG_REGRESSION_H
#define RUVG_REGRESSION_H

#include <RcppArmadillo.h>

double paramig_(double s2mean, double s2sd, double& nu0);
double s2regupdate_(arma::vec e, int n, double nu0, double delta0, double& nu1);
double s2reggen_(arma::vec e, int n, double nu0, double delta0, double& nu1,
                 double& delta1);
arma::mat betaregupdate1_(arma::vec XtY, int n, arma::mat XtX, int k, double s2,
                          arma::vec B0invb0, arma::mat B0inv, arma::vec& bhat,
                          arma::mat& V);
arma::vec betareggen1_(arma::vec XtY, int n, arma::mat XtX, int k, double s2,
                       arma::vec B0invb0, arma::mat B0inv, arma::vec betastar,
                       int ordinate, arma::vec& bhat, arma::mat& V, arma::mat& Prec,
                       double& logpost);
double likreg_(arma::vec y, arma::mat X, arma::vec beta, double s2);

Rcpp::List gaussreg_(arma::vec y, arma::mat X, arma::vec b0, arma::mat B0, double s2mean,
                     double s2sd, double nprint, int nburn, int nsim);
// The same with a progress callback (NULL or an R function, see progress.h),
// with the same draws.
Rcpp::List gaussreg_progress(arma::vec y, arma::mat X, arma::vec b0, arma::mat B0,
                             double s2mean, double s2sd, double nprint, int nburn, int nsim,
                             SEXP progress);


// draws x rows: the normal log density of y_t with mean x_t' beta_s and
// variance s2(s); row s of betam is the coefficient draw s.
arma::mat likregrows(const arma::vec& y, const arma::mat& X, const arma::mat& betam,
                     const arma::vec& s2m);

#endif
