#ifndef RUVG_PREDICTIVE_H
#define RUVG_PREDICTIVE_H

#include <RcppArmadillo.h>

// One-step-ahead log predictive densities of the conjugate Gaussian model:
// lambda | Omegax ~ N(lamx0, kappa Omegax), the prior |Omegax|^-(p1 - p2 + 1)/2
// (|Omegax|^-(p1 + 1)/2 for the first block alone), a flat prior on gamma and
// |Omegawx|^-(p1 + p2 + 1)/2. Rows 0..start-1 of x (and w) are conditioned on;
// row t of the result (t = 0..n-start-1) holds log p(x_r | x_0..x_{r-1}) and
// log p(w_r | x_r, rows 0..r-1), r = start + t. A w without columns is the
// first block alone, whose second column is 0.
arma::mat logpredg(const arma::mat& x, const arma::mat& w, const arma::vec& lamx0,
                   double kappa, int start);

#endif
