# Thin wrappers over the registered entry points: arguments are passed
# through unchanged, so the compiled routines raise their own messages.

# Matrix helpers -------------------------------------------------------------

#' Half-vectorisation of a symmetric matrix
#'
#' `vech_()` stacks the lower triangle of a square matrix, diagonal included,
#' read row by row: `X[1, 1]`, `X[2, 1]`, `X[2, 2]`, `X[3, 1]`, ... The
#' samplers store every covariance-type draw in this form. `xpnd()` is its
#' inverse and rebuilds the symmetric matrix.
#'
#' @param X A numeric matrix with n rows and at least n columns. Only the
#'   lower triangle of its first n columns is read.
#' @param v A numeric vector of length n(n + 1)/2. When the length is not a
#'   triangular number, the largest n with n(n + 1)/2 not above the length is
#'   used and the trailing elements are ignored.
#' @returns `vech_()`: an n(n + 1)/2 x 1 matrix. `xpnd()`: a symmetric n x n
#'   matrix whose lower triangle, read row by row, is `v`.
#' @family low-level routines
#' @export
#' @examples
#' S <- matrix(c(4, 2, 1, 2, 5, 3, 1, 3, 6), 3, 3)
#' v <- vech_(S)
#' v
#' xpnd(v)
#' all.equal(xpnd(v), S)
vech_ <- function(X) {
  .Call(`_ruvg_vech_`, X)
}

#' @rdname vech_
#' @export
xpnd <- function(v) {
  .Call(`_ruvg_xpnd`, v)
}

# Random variates and densities ---------------------------------------------

#' Inverse-Wishart draw and log density
#'
#' `riwish()` draws a p x p matrix from the inverse-Wishart distribution with
#' `nu` degrees of freedom and scale matrix `S` (density proportional to
#' \eqn{|X|^{-(\nu + p + 1)/2} \exp(-tr(S X^{-1})/2)}{|X|^-(nu + p + 1)/2
#' exp(-tr(S X^-1)/2)}, mean
#' \eqn{S/(\nu - p - 1)}), through a Bartlett decomposition on R's random
#' number generator. `diwish()` is the log of that density.
#'
#' `diwish()` takes the *inverse* of the point of evaluation: `diwish(X, nu, S)`
#' is the inverse-Wishart log density at \eqn{X^{-1}}{X^-1}, so no inverse is
#' formed.
#' Invalid degrees of freedom give `NaN`, never an error.
#'
#' @param nu Degrees of freedom, a number.
#' @param S The p x p scale matrix, symmetric positive definite.
#' @param X The p x p precision form of the point: the inverse of the
#'   covariance matrix at which the density is evaluated.
#' @returns `riwish()`: a symmetric p x p matrix. `diwish()`: a number, the
#'   log density.
#' @family low-level routines
#' @export
#' @examples
#' set.seed(1)
#' S <- diag(2)
#' Sigma <- riwish(10, S)
#' Sigma
#' diwish(solve(Sigma), 10, S)
riwish <- function(nu, S) {
  .Call(`_ruvg_riwish`, nu, S)
}

#' @rdname riwish
#' @export
diwish <- function(X, nu, S) {
  .Call(`_ruvg_diwish`, X, nu, S)
}

#' Multivariate normal draw and log densities in precision form
#'
#' All four routines take the *precision* (inverse covariance) matrix, or its
#' upper-triangular Cholesky factor, never the covariance.
#'
#' * `rmvn0(P)` draws one vector from \eqn{N(0, P^{-1})}{N(0, P^-1)}, using
#'   `nrow(P)` standard normals from R's generator.
#' * `dmvn0(x, P)` is \eqn{\log N(x \mid 0, P^{-1})}{log N(x | 0, P^-1)}.
#' * `dmvn1(x, mu, P)` is \eqn{\log N(x \mid \mu, P^{-1})}{log N(x | mu, P^-1)}.
#' * `dmvn2(x, mu, R)` is \eqn{\log N(x \mid \mu, (R'R)^{-1})}{log N(x | mu,
#'   (R'R)^-1)} with `R` given
#'   directly (no factorisation is made; the formula is applied even when `R`
#'   is not triangular).
#'
#' @param P A p x p symmetric positive-definite precision matrix.
#' @param x,mu Numeric vectors of length p (a matrix is read column by column).
#' @param R A p x p upper-triangular matrix with positive diagonal, the
#'   Cholesky factor of the precision.
#' @returns `rmvn0()`: a p x 1 matrix. The others: a number, the log density.
#' @family low-level routines
#' @export
#' @examples
#' set.seed(1)
#' P <- matrix(c(2, 0.5, 0.5, 1), 2, 2)
#' rmvn0(P)
#' dmvn1(c(0.1, -0.2), c(0, 0), P)
#' dmvn0(c(0.1, -0.2), P)
#' dmvn2(c(0.1, -0.2), c(0, 0), chol(P))
rmvn0 <- function(P) {
  .Call(`_ruvg_rmvn0`, P)
}

#' @rdname rmvn0
#' @export
dmvn0 <- function(x, P) {
  .Call(`_ruvg_dmvn0`, x, P)
}

#' @rdname rmvn0
#' @export
dmvn1 <- function(x, mu, P) {
  .Call(`_ruvg_dmvn1`, x, mu, P)
}

#' @rdname rmvn0
#' @export
dmvn2 <- function(x, mu, R) {
  .Call(`_ruvg_dmvn2`, x, mu, R)
}

#' Log multivariate gamma function
#'
#' \eqn{\log \Gamma_p(a) = p(p - 1)/4 \log\pi + \sum_{j=0}^{p-1}
#' \log\Gamma(a - j/2)}. For a non-integer `p` the sum runs over the integers
#' j below `p`; for `p` not above 0 it is empty, while the first term stays.
#'
#' @param a A number.
#' @param p The dimension, a number.
#' @returns A number.
#' @family low-level routines
#' @export
#' @examples
#' multigamma(3, 2)
#' 0.5 * log(pi) + lgamma(3) + lgamma(2.5)
multigamma <- function(a, p) {
  .Call(`_ruvg_multigamma`, a, p)
}

# Covariance parameterisation -------------------------------------------------

#' Joint covariance of the two blocks
#'
#' Builds the (p1 + p2) x (p1 + p2) covariance of an observation (x, w) of the
#' two-block model from the precisions of its blocks:
#' \deqn{\Omega = \left(\begin{array}{cc} \Omega_x & \Omega_x \gamma' \\
#' \gamma \Omega_x & \Omega_{w|x} + \gamma \Omega_x \gamma'\end{array}\right)}
#' with \eqn{\Omega_x} = `solve(Omegaxinv)` and \eqn{\Omega_{w|x}} =
#' `solve(Omegawxinv)`. The arguments are read and never modified.
#'
#' @param Omegaxinv The p1 x p1 precision of the first block.
#' @param gamma The p2 x p1 coefficients of the second block on the first.
#' @param Omegawxinv The p2 x p2 precision of the second block given the first.
#' @param p1,p2 The block sizes, integers.
#' @returns The (p1 + p2) x (p1 + p2) matrix \eqn{\Omega}.
#' @family low-level routines
#' @export
#' @examples
#' makeOmega(matrix(2), matrix(3), matrix(4), 1, 1)
makeOmega <- function(Omegaxinv, gamma, Omegawxinv, p1, p2) {
  .Call(`_ruvg_makeOmega`, Omegaxinv, gamma, Omegawxinv, p1, p2)
}

#' Correlation matrix from unconstrained values
#'
#' Maps d(d - 1)/2 real numbers to a d x d correlation matrix: their
#' hyperbolic tangents are the canonical partial correlations, filled into the
#' strictly lower triangle row by row (entry (2, 1), then (3, 1), (3, 2), ...),
#' and the rows of the resulting lower-triangular factor are scaled to unit
#' length.
#'
#' @param v A numeric vector with at least d(d - 1)/2 elements; later ones
#'   are ignored.
#' @param d The dimension, an integer of at least 2.
#' @returns A d x d symmetric matrix with unit diagonal.
#' @family low-level routines
#' @export
#' @examples
#' makecormata(c(0.5, -0.2, 0.3), 3)
makecormata <- function(v, d) {
  .Call(`_ruvg_makecormata`, v, d)
}

# Least-squares blocks and Gaussian likelihood ----------------------------------

#' Least-squares blocks of a multivariate regression
#'
#' For the regression \eqn{Y = XB + E} with n observations, m responses and k
#' regressors, `BpLS()` returns the least-squares coefficients
#' \eqn{(X'X)^{-1}X'Y}{(X'X)^-1X'Y}, and `SigmainvLS()` the inverse of the
#' maximum-likelihood residual covariance \eqn{(Y - XB)'(Y - XB)/n} (divisor
#' n), exactly symmetric. With `X` a column of ones, `BpLS()` gives the row of
#' column means of `Y`.
#'
#' @param Y The n x m response matrix.
#' @param X The n x k regressor matrix.
#' @param B The k x m coefficient matrix.
#' @returns `BpLS()`: a k x m matrix. `SigmainvLS()`: an m x m matrix.
#' @family low-level routines
#' @export
#' @examples
#' set.seed(1)
#' X <- cbind(1, rnorm(20))
#' Y <- X %*% matrix(c(1, 2, -1, 0.5), 2, 2) + matrix(rnorm(40), 20, 2)
#' B <- BpLS(Y, X)
#' B
#' SigmainvLS(Y, X, B)
BpLS <- function(Y, X) {
  .Call(`_ruvg_BpLS`, Y, X)
}

#' @rdname BpLS
#' @export
SigmainvLS <- function(Y, X, B) {
  .Call(`_ruvg_SigmainvLS`, Y, X, B)
}

#' Conditional posterior ordinates of a multivariate regression
#'
#' Log ordinates of the conditional posteriors of \eqn{Y = XB + E} under a
#' flat prior on the coefficients, used by [wmarg()]:
#'
#' * `postb()` is the log density of the normal with mean `vec(Bp0)` and
#'   precision `kronecker(crossprod(X), Sinv)` at `vec(Bp)`, the conditional
#'   posterior of the coefficients given \eqn{\Sigma} = `solve(Sinv)`;
#' * `postSigma()` is the log inverse-Wishart density with `nu` degrees of
#'   freedom and scale \eqn{(Y - X Bp')'(Y - X Bp')} at \eqn{\Sigma} =
#'   `solve(Sinv)`.
#'
#' @param Bp,Bp0 m x k coefficient matrices in transposed form (`t(B)`).
#' @param X The n x k regressor matrix.
#' @param Sinv The m x m precision of the residuals.
#' @param Y The n x m response matrix.
#' @param nu Degrees of freedom, a number.
#' @returns A number, the log ordinate.
#' @family low-level routines
#' @export
#' @examples
#' set.seed(1)
#' X <- cbind(1, rnorm(20))
#' Y <- X %*% matrix(c(1, 2, -1, 0.5), 2, 2) + matrix(rnorm(40), 20, 2)
#' B <- BpLS(Y, X)
#' Sinv <- SigmainvLS(Y, X, B)
#' postb(t(B), t(B), X, Sinv)
#' postSigma(Sinv, Y, t(B), X, 20)
postb <- function(Bp, Bp0, X, Sinv) {
  .Call(`_ruvg_postb`, Bp, Bp0, X, Sinv)
}

#' @rdname postb
#' @export
postSigma <- function(Sinv, Y, Bp, X, nu) {
  .Call(`_ruvg_postSigma`, Sinv, Y, Bp, X, nu)
}

#' Gaussian log-likelihood of a multivariate regression
#'
#' \deqn{\frac{n}{2}\log|S^{-1}| - \frac{nm}{2}\log(2\pi) - \frac12 \sum_t
#' e_t' S^{-1} e_t,\quad e_t = y_t - B'x_t,}
#' the log-likelihood of n independent rows of `Y` with means `X %*% B` and
#' common precision `Sinv`. With `X` a column of ones and `B` the transposed
#' mean it is the log-likelihood of a normal sample.
#'
#' @param Y The n x m response matrix.
#' @param X The n x k regressor matrix.
#' @param B The k x m coefficient matrix.
#' @param Sinv The m x m precision matrix.
#' @returns A number. A singular `Sinv` gives `-Inf`.
#' @family low-level routines
#' @export
#' @examples
#' y <- matrix(c(0.3, -1.2, 0.8), 3, 1)
#' loglik(y, matrix(1, 3, 1), matrix(0), matrix(1))
#' sum(dnorm(y, log = TRUE))
loglik <- function(Y, X, B, Sinv) {
  .Call(`_ruvg_loglik`, Y, X, B, Sinv)
}

# Marginal likelihood of the Gaussian model -------------------------------------

#' Concentrated log-density of the first-block mean and its curvature
#'
#' `logmargc()` is the log kernel of the density of the mean \eqn{\lambda} of
#' the rows of `x` once their covariance has been integrated out,
#' \deqn{-\frac{n + p_1 - dfoff}{2}\log\left|\sum_t (x_t - \lambda)(x_t -
#' \lambda)'\right|.}
#' `hessianp()` is its Hessian in \eqn{\lambda} by central differences with
#' Richardson extrapolation (exactly symmetric), and `negHinv()` minus the
#' inverse of that Hessian: at the column means of `x` the covariance of the
#' Laplace approximation to the density of \eqn{\lambda}, close to
#' \eqn{S/(n (n + p_1 - dfoff))} with S the centred cross-product. None of
#' them draws random numbers.
#'
#' @param lambda The point, a p1 x 1 matrix.
#' @param x The n x p1 data matrix.
#' @param dfoff An integer that lowers the exponent's multiplier
#'   n + p1 - `dfoff`.
#' @returns `logmargc()`: a number. `hessianp()`, `negHinv()`: p1 x p1
#'   matrices.
#' @family low-level routines
#' @export
#' @examples
#' set.seed(1)
#' x <- matrix(rnorm(60), 30, 2)
#' xbar <- matrix(colMeans(x))
#' logmargc(xbar, x, 2)
#' hessianp(xbar, x, 2)
#' negHinv(xbar, x, 2)
logmargc <- function(lambda, x, dfoff) {
  .Call(`_ruvg_logmargc`, lambda, x, dfoff)
}

#' @rdname logmargc
#' @export
hessianp <- function(lambda, x, dfoff) {
  .Call(`_ruvg_hessianp`, lambda, x, dfoff)
}

#' @rdname logmargc
#' @export
negHinv <- function(lambda, x, dfoff) {
  .Call(`_ruvg_negHinv`, lambda, x, dfoff)
}

#' Data-based prior of the first-block mean
#'
#' Builds the prior \eqn{\lambda \mid \Omega_x \sim N(lamx0,
#' \kappa\,\Omega_x)}{lambda | Omegax ~ N(lamx0, kappa Omegax)}
#' of the Gaussian and Student-t samplers from a data matrix: `lamx0` is the
#' vector of column means of `x`, and \eqn{\kappa} is `kscale / pdim` times the
#' sum over the variables of the ratio of the Laplace variance of the mean
#' ([negHinv()] at the column means) to the sample variance (divisor `nobs`).
#' It is close to `kscale * p1 / (pdim * (n + p1 - dfoff))`.
#'
#' The marginal-likelihood estimators [xmarg()] build their prior this way from
#' the first rows of the data with `kscale = (1 - tfrac) / tfrac`;
#' [training_prior()] does the same for the model-fitting functions.
#'
#' @param x The n x p1 data matrix.
#' @param dfoff Integer, passed to [negHinv()].
#' @param pdim Integer, the divisor of \eqn{\kappa}.
#' @param nobs Integer, the number of rows of `x`.
#' @param kscale The multiplier of \eqn{\kappa}, a number.
#' @returns A list with elements
#'   \describe{
#'     \item{`lamx0_`}{the p1 x 1 matrix of column means of `x`;}
#'     \item{`kappa`}{the prior scale, a number.}
#'   }
#'   The pair is in the form in which [ruvsimg()], [ruvsimxg()], [ruvsimt()]
#'   and [ruvsimxt()] take their prior.
#' @family low-level routines
#' @export
#' @examples
#' set.seed(1)
#' x <- matrix(rnorm(60), 30, 2)
#' makelamprior(x, 2, 2, 30, 1)
makelamprior <- function(x, dfoff, pdim, nobs, kscale) {
  .Call(`_ruvg_makelamprior`, x, dfoff, pdim, nobs, kscale)
}

#' Marginal likelihood of the first block on a training-sample split
#'
#' Three estimators of the log marginal likelihood of the rows of `x` under the
#' Gaussian first-block model: rows independent \eqn{N(\lambda, \Omega_x)},
#' prior \eqn{\lambda \mid \Omega_x \sim N(lamx0, \kappa\,\Omega_x)}{lambda |
#' Omegax ~ N(lamx0, kappa Omegax)} and the
#' improper prior \eqn{|\Omega_x|^{-(2 pdim - dfoff + 1)/2}}{|Omegax|^-(2 pdim -
#' dfoff + 1)/2}. The first d rows,
#' d the integer nearest to `nrow(x) * tfrac` (halves away from zero), are the
#' training sample: [makelamprior()] builds `lamx0` and \eqn{\kappa} from them
#' with `kscale = (1 - tfrac) / tfrac`; the marginal likelihood is that of the
#' remaining rows.
#'
#' * `xmarg0()` evaluates the closed form.
#' * `xmarg()` evaluates the marginal-likelihood identity at the sample mean
#'   and maximum-likelihood covariance of the evaluated rows.
#' * `xmarg1()` evaluates the same identity through an ne x ne centring
#'   matrix (memory grows with the square of the evaluated rows) and returns
#'   its ingredients.
#'
#' @section Choosing `pdim` and `dfoff`:
#' The prior term and the posterior degrees of freedom describe one prior only
#' when `pdim` = p1; then `xmarg()` and `xmarg1()` agree with the exact
#' `xmarg0()`, and the covariance prior is
#' \eqn{|\Omega_x|^{-(2 p_1 - dfoff + 1)/2}}{|Omegax|^-(2 p1 - dfoff + 1)/2}.
#' With `pdim` = p1 the kernel
#' equals that of the Student-t samplers for `dfoff` = p1 + p2 (first block of
#' a two-block model, [ruvsimt()]) and for `dfoff` = p1 (first block alone,
#' [ruvsimxt()]). [compare_models()] uses these settings.
#'
#' @param x The N x p1 data matrix; rows in order.
#' @param dfoff Integer that lowers the prior degrees of freedom of
#'   \eqn{\Omega_x}.
#' @param pdim Integer, the divisor of \eqn{\kappa} and the base of the prior
#'   degrees of freedom.
#' @param tfrac The fraction of rows that forms the training sample; d must
#'   lie in 1, ..., N - 1.
#' @returns `xmarg0()`: a number, the log marginal likelihood. `xmarg()`: a
#'   list with
#'   \describe{
#'     \item{`loglik`}{the log-likelihood of the evaluated rows at their
#'       sample mean and maximum-likelihood covariance;}
#'     \item{`logmarg`}{the log marginal likelihood.}
#'   }
#'   `xmarg1()`: a list with `loglik` and `logmarg` as above, then
#'   \describe{
#'     \item{`kappa`}{the prior scale built from the training rows;}
#'     \item{`lam0_`}{the prior mean, a p1 x 1 matrix;}
#'     \item{`pdfomx`}{the log posterior ordinate of \eqn{\Omega_x};}
#'     \item{`pdflam`}{the log posterior ordinate of \eqn{\lambda} given
#'       \eqn{\Omega_x};}
#'     \item{`X`}{the ne x p1 evaluated rows.}
#'   }
#' @family low-level routines
#' @export
#' @examples
#' set.seed(1)
#' x <- matrix(rnorm(200), 100, 2)
#' xmarg0(x, 2, 2, 0.25)
#' xmarg(x, 2, 2, 0.25)
#' str(xmarg1(x, 2, 2, 0.25))
xmarg0 <- function(x, dfoff, pdim, tfrac) {
  .Call(`_ruvg_xmarg0`, x, dfoff, pdim, tfrac)
}

#' @rdname xmarg0
#' @export
xmarg <- function(x, dfoff, pdim, tfrac) {
  .Call(`_ruvg_xmarg`, x, dfoff, pdim, tfrac)
}

#' @rdname xmarg0
#' @export
xmarg1 <- function(x, dfoff, pdim, tfrac) {
  .Call(`_ruvg_xmarg1`, x, dfoff, pdim, tfrac)
}

#' Marginal likelihood of the second block given the first
#'
#' The log marginal likelihood of the rows of `w` given those of `x` under
#' \eqn{w_t = \gamma x_t + e_t}, \eqn{e_t \sim N(0, \Omega_{w|x})}{et ~ N(0,
#' Omegawx)}, no
#' intercept, a flat prior on \eqn{\gamma} and the improper prior
#' \eqn{|\Omega_{w|x}|^{-(pdim + 1)/2}}{|Omegawx|^-(pdim + 1)/2}, by the
#' marginal-likelihood identity at
#' the least-squares point. Rows from d on are evaluated, d the integer nearest
#' to `nrow(w) * tfrac` (halves away from zero; d = 0 is allowed); earlier rows
#' are not used.
#'
#' With `pdim` = p1 + p2 the result is the exact log marginal likelihood, and
#' the covariance prior is that of the Student-t sampler [ruvsimt()].
#'
#' @param w The N x p2 second-block data.
#' @param x The first-block data, p1 columns and at least N rows (extra rows
#'   are ignored).
#' @param pdim Integer, the exponent of the covariance prior.
#' @param tfrac The fraction of leading rows left out.
#' @returns A list with
#'   \describe{
#'     \item{`loglik`}{the log-likelihood at the least-squares point;}
#'     \item{`logmarg`}{the log marginal likelihood;}
#'     \item{`pdfomwx`}{the log posterior ordinate of \eqn{\Omega_{w|x}};}
#'     \item{`pdfgam`}{the log posterior ordinate of \eqn{\gamma};}
#'     \item{`X`}{the ne x p1 rows of `x` used.}
#'   }
#' @family low-level routines
#' @export
#' @examples
#' set.seed(1)
#' x <- matrix(rnorm(200), 100, 2)
#' w <- x %*% c(0.5, -0.3) + rnorm(100)
#' str(wmarg(w, x, 3, 0.25))
wmarg <- function(w, x, pdim, tfrac) {
  .Call(`_ruvg_wmarg`, w, x, pdim, tfrac)
}

# Student-t log-likelihoods ---------------------------------------------------

#' Student-t log-likelihoods of the two-block model
#'
#' Sums of multivariate t log densities with `nu` degrees of freedom, the
#' latent scales integrated out. `loglikt()` treats row t of `cbind(x, w)` as
#' t with location \eqn{(\lambda, \gamma\lambda)} and scale matrix
#' [makeOmega()]`(Omegaxinv, gamma, Omegawxinv, p1, p2)`; `loglikxt()` treats
#' row t of `x` as t with location \eqn{\lambda} and scale `solve(Omegaxinv)`.
#'
#' The integer arguments are trusted: `n` bounds the sum (`loglikt()` uses the
#' first `n` rows; `loglikxt()` needs `n = nrow(x)`).
#'
#' @param x The n x p1 first-block data.
#' @param lambda The location of the first block, length p1.
#' @param Omegaxinv The p1 x p1 precision (inverse scale) of the first block.
#' @param w The n x p2 second-block data.
#' @param gamma The p2 x p1 coefficients.
#' @param Omegawxinv The p2 x p2 precision of the second block given the first.
#' @param nu Degrees of freedom, a positive number.
#' @param p1,p2,n The block sizes and the number of rows, integers.
#' @returns A number, the log-likelihood.
#' @family low-level routines
#' @export
#' @examples
#' set.seed(1)
#' x <- matrix(rnorm(40), 20, 2)
#' w <- matrix(rnorm(20), 20, 1)
#' loglikxt(x, c(0, 0), diag(2), 5, 20, 2)
#' loglikt(x, c(0, 0), diag(2), w, matrix(0, 1, 2), diag(1), 5, 2, 1, 20)
loglikt <- function(x, lambda, Omegaxinv, w, gamma, Omegawxinv, nu, p1, p2, n) {
  .Call(`_ruvg_loglikt`, x, lambda, Omegaxinv, w, gamma, Omegawxinv, nu, p1, p2, n)
}

#' @rdname loglikt
#' @export
loglikxt <- function(x, lambda, Omegaxinv, nu, n, p1) {
  .Call(`_ruvg_loglikxt`, x, lambda, Omegaxinv, nu, n, p1)
}

# Samplers ------------------------------------------------------------------------

#' Posterior draws of the Gaussian two-block model
#'
#' Draws independently from the conjugate posterior of the two-block model:
#' \eqn{x_t \sim N(\lambda, \Omega_x)}{xt ~ N(lambda, Omegax)}, \eqn{w_t \mid
#' x_t \sim N(\gamma x_t,
#' \Omega_{w|x})}{wt | xt ~ N(gamma xt,
#' Omegawx)} (no intercept), prior \eqn{\lambda \mid \Omega_x \sim
#' N(lamx0, \kappa\,\Omega_x)}{lambda | Omegax ~
#' N(lamx0, kappa Omegax)} and no informative prior on the covariances
#' (\eqn{\Omega_x} is drawn with n - p2 degrees of freedom, \eqn{\Omega_{w|x}}
#' with n). There is no Markov chain: `nsim` draws are `nsim` independent
#' draws. Nothing is printed. [fit_twoblock()] is the interface with named
#' parameters.
#'
#' @param x The n x p1 first-block data.
#' @param w The n x p2 second-block data, rows aligned with `x`.
#' @param lamx0 The prior mean of \eqn{\lambda}, a p1 x 1 *matrix* (a plain
#'   vector fails with "Not a matrix.").
#' @param kappa The prior scale, a positive number.
#' @param nsim The number of draws, at least 1.
#' @returns A list with, in this order (one row per draw in every matrix):
#'   \describe{
#'     \item{`modelname`}{`"gaussian"`;}
#'     \item{`lambdam`}{nsim x p1 draws of \eqn{\lambda};}
#'     \item{`bm`}{nsim x p1 draws of
#'     \eqn{\Omega_x^{-1}\lambda}{Omegax^-1 lambda};}
#'     \item{`gammam`}{nsim x (p1 p2) draws of `vec(gamma)` (for each
#'       first-block variable its p2 coefficients);}
#'     \item{`omxm`, `omwxm`}{draws of the half-vectorised (see [vech_()])
#'       \eqn{\Omega_x} and \eqn{\Omega_{w|x}};}
#'     \item{`omxinvm`, `omwxinvm`}{draws of their half-vectorised inverses;}
#'     \item{`omm`}{draws of the half-vectorised joint covariance
#'       ([makeOmega()]);}
#'     \item{`lamst`}{the p1 x 1 mean of the \eqn{\lambda} draws;}
#'     \item{`Omxinvst`}{the p1 x p1 mean of the \eqn{\Omega_x^{-1}}{Omegax^-1}
#'     draws;}
#'     \item{`loglik`}{the Gaussian log-likelihood of both blocks at the
#'       posterior means of \eqn{\lambda}, \eqn{\gamma} and the precisions.}
#'   }
#' @family low-level routines
#' @export
#' @examples
#' set.seed(1)
#' x <- matrix(rnorm(100), 50, 2)
#' w <- x %*% c(0.5, -0.3) + rnorm(50)
#' prior <- makelamprior(x, 3, 2, 50, 1)
#' draws <- ruvsimg(x, w, prior$lamx0_, prior$kappa, 100)
#' colMeans(draws$gammam)
ruvsimg <- function(x, w, lamx0, kappa, nsim) {
  .Call(`_ruvg_ruvsimg`, x, w, lamx0, kappa, nsim)
}

#' Posterior draws of the Gaussian first-block model
#'
#' Draws independently from the conjugate posterior of the first block alone:
#' \eqn{x_t \sim N(\lambda, \Omega_x)}{xt ~ N(lambda, Omegax)}, prior
#' \eqn{\lambda \mid \Omega_x \sim
#' N(lamx0, \kappa\,\Omega_x)}{lambda | Omegax ~
#' N(lamx0, kappa Omegax)}, \eqn{\Omega_x} drawn with n degrees of
#' freedom. No chain, no burn-in; nothing is printed. [fit_twoblock()] with
#' `w = NULL` is the interface with named parameters.
#'
#' @inheritParams ruvsimg
#' @param x The n x p data matrix.
#' @param lamx0 The prior mean of \eqn{\lambda}, a p x 1 matrix.
#' @param nsim The number of draws; 0 gives zero-row matrices.
#' @returns A list with, in this order:
#'   \describe{
#'     \item{`modelname`}{`"gaussian"`;}
#'     \item{`lambda`}{nsim x p draws of \eqn{\lambda};}
#'     \item{`ox`}{nsim x p(p + 1)/2 draws of the half-vectorised
#'       \eqn{\Omega_x};}
#'     \item{`oxinv`}{the same for \eqn{\Omega_x^{-1}}{Omegax^-1};}
#'     \item{`bm`}{nsim x p draws of
#'     \eqn{\Omega_x^{-1}\lambda}{Omegax^-1 lambda}.}
#'   }
#' @family low-level routines
#' @export
#' @examples
#' set.seed(1)
#' x <- matrix(rnorm(100), 50, 2)
#' prior <- makelamprior(x, 2, 2, 50, 1)
#' draws <- ruvsimxg(x, prior$lamx0_, prior$kappa, 100)
#' colMeans(draws$lambda)
ruvsimxg <- function(x, lamx0, kappa, nsim) {
  .Call(`_ruvg_ruvsimxg`, x, lamx0, kappa, nsim)
}

#' Gibbs sampler and marginal likelihood of the Student-t two-block model
#'
#' Gibbs sampling of the two-block model with multivariate t errors: given a
#' latent scale \eqn{\tau_t \sim Gamma(\nu/2, \nu/2)}{taut ~ Gamma(nu/2, nu/2)},
#' \eqn{x_t \sim
#' N(\lambda, \Omega_x/\tau_t)}{xt ~
#' N(lambda, Omegax/taut)} and \eqn{w_t \mid x_t \sim N(\gamma x_t,
#' \Omega_{w|x}/\tau_t)}{wt | xt ~ N(gamma xt,
#' Omegawx/taut)}; prior \eqn{\lambda \mid \Omega_x \sim N(lamx0,
#' \kappa\,\Omega_x)}{lambda | Omegax ~ N(lamx0,
#' kappa Omegax)}, covariance priors \eqn{|\Omega_x|^{-(p_1 - p_2 +
#' 1)/2}}{|Omegax|^-(p1 - p2 + 1)/2}
#' and \eqn{|\Omega_{w|x}|^{-(p_1 + p_2 + 1)/2}}{|Omegawx|^-(p1 + p2 + 1)/2},
#' flat prior on \eqn{\gamma};
#' `nu` is fixed. After the chain, the log marginal likelihood is estimated by
#' the ordinate method (a reduced run with the precisions fixed at their
#' posterior means), with its numerical standard error.
#'
#' @section Accuracy of the marginal likelihood:
#' The \eqn{\Omega_x} step draws from \eqn{IW(n - p_2, S)}{IW(n - p2, S)},
#' without the prior's term and its degree of freedom, the
#' \eqn{\Omega_{w|x}} step from \eqn{IW(n, S_w)}{IW(n, Sw)} rather than
#' \eqn{IW(n + p_1, S_w)}{IW(n + p1, Sw)}, and the covariance priors are
#' taken at the mean of the covariance draws while the likelihood and the
#' ordinates use the inverse of the mean precision draws. The estimate
#' therefore does not converge to the model's log marginal likelihood, and
#' `margnse` does not describe its error: against exact values it was off by
#' -0.04 to -0.06 (6 to 7 times `margnse`) for two blocks with `nu` from 3 to
#' 5, and by -0.003 to -0.018 (85 to 120 times `margnse`) with `nu` = 1e6,
#' where the exact value is the Gaussian one (5,000 stored sweeps after 500
#' discarded). Read log Bayes factors from it closer than about 0.1 as ties.
#' [ruvsimtc()] is the same sampler with a consistent estimate; the user
#' functions [fit_twoblock()] and [compare_models()] use it by default.
#'
#' @section Progress:
#' When `nprint` is positive, a report is written to the process's standard
#' output (not R's console) after every sweep whose number is a multiple of
#' `nprint`; `nprint = 0` prints nothing.
#'
#' @inheritParams ruvsimg
#' @param nu Degrees of freedom of the t errors, a positive number.
#' @param nprint The progress interval (0 for none).
#' @param nburn The number of discarded sweeps, at least 0.
#' @param nsim The number of stored sweeps and the length of the reduced run;
#'   at least 21 (the standard error uses 20 lags).
#' @returns A list with, in this order (one row per stored sweep in every
#'   matrix):
#'   \describe{
#'     \item{`modelname`}{`"student-t"`;}
#'     \item{`lambdam`}{nsim x p1 draws of \eqn{\lambda};}
#'     \item{`bm`}{nsim x p1 draws of \eqn{(\nu -
#'     2)\Omega_x^{-1}\lambda/\nu}{(nu - 2)Omegax^-1 lambda/nu};}
#'     \item{`gammam`}{nsim x (p1 p2) draws of `vec(gamma)`;}
#'     \item{`omxm`, `omwxm`}{draws of the half-vectorised (see [vech_()])
#'       \eqn{\Omega_x} and \eqn{\Omega_{w|x}};}
#'     \item{`omxinvm`, `omwxinvm`}{draws of their half-vectorised inverses;}
#'     \item{`logmarg`}{the log marginal likelihood estimate, equal to
#'       `loglik + priorlam + prioromx + prioromwx - (pdfom + pdflg)`;}
#'     \item{`loglik`}{the t log-likelihood at the posterior-mean point;}
#'     \item{`priorlam`}{the log prior density of \eqn{\lambda} there;}
#'     \item{`prioromx`, `prioromwx`}{the log prior kernels of the
#'       covariances;}
#'     \item{`pdfom`}{the log posterior ordinate of the two covariances;}
#'     \item{`pdflg`}{the log posterior ordinate of \eqn{\lambda} and
#'       \eqn{\gamma} given the covariances;}
#'     \item{`margnse`}{the numerical standard error of `pdfom + pdflg`;}
#'     \item{`lamst`}{the p1 x 1 mean of the \eqn{\lambda} draws;}
#'     \item{`Omxinvst`}{the p1 x p1 mean of the \eqn{\Omega_x^{-1}}{Omegax^-1}
#'     draws.}
#'   }
#' @family low-level routines
#' @export
#' @examples
#' set.seed(1)
#' x <- matrix(rt(100, 5), 50, 2)
#' w <- x %*% c(0.5, -0.3) + rt(50, 5)
#' prior <- makelamprior(x, 3, 2, 50, 1)
#' fit <- ruvsimt(x, w, prior$lamx0_, prior$kappa, 5, 0, 50, 200)
#' fit$logmarg
#' fit$margnse
ruvsimt <- function(x, w, lamx0, kappa, nu, nprint, nburn, nsim) {
  .Call(`_ruvg_ruvsimt`, x, w, lamx0, kappa, nu, nprint, nburn, nsim)
}

#' Gibbs sampler and marginal likelihood of the Student-t first-block model
#'
#' The first-block form of [ruvsimt()]: given \eqn{\tau_t \sim Gamma(\nu/2,
#' \nu/2)}{taut ~ Gamma(nu/2,
#' nu/2)}, \eqn{x_t \sim N(\lambda, \Omega_x/\tau_t)}{xt ~ N(lambda,
#' Omegax/taut)}; prior \eqn{\lambda
#' \mid \Omega_x \sim N(lamx0, \kappa\,\Omega_x)}{lambda
#' | Omegax ~ N(lamx0, kappa Omegax)} and
#' \eqn{|\Omega_x|^{-(p_1 + 1)/2}}{|Omegax|^-(p1 + 1)/2}. Returns the draws, the
#' log marginal
#' likelihood by the ordinate method and its numerical standard error.
#'
#' @section Accuracy of the marginal likelihood:
#' As for [ruvsimt()], the estimate does not converge to the model's log
#' marginal likelihood: the \eqn{\Omega_x} step draws from \eqn{IW(n, S)},
#' without the prior's term and its degree of freedom, and the prior kernel is
#' taken at the mean of the covariance draws while the likelihood and the
#' ordinates use the inverse of the mean precision draws. Against exact values
#' it was off by -0.12 (23 times `margnse`) on simulated t data with `nu` = 5
#' (5,000 stored sweeps after 500 discarded). Read log Bayes factors from it
#' closer than about 0.1 as ties; [ruvsimxtc()] gives a consistent estimate.
#'
#' @inheritParams ruvsimt
#' @param x The n x p1 data matrix.
#' @returns A list with, in this order:
#'   \describe{
#'     \item{`modelname`}{`"student-t"`;}
#'     \item{`lambdam`}{nsim x p1 draws of \eqn{\lambda};}
#'     \item{`bm`}{nsim x p1 draws of \eqn{(\nu -
#'     2)\Omega_x^{-1}\lambda/\nu}{(nu - 2)Omegax^-1 lambda/nu};}
#'     \item{`omxm`}{draws of the half-vectorised \eqn{\Omega_x};}
#'     \item{`logmarg`}{the log marginal likelihood estimate, equal to
#'       `loglik + priorlam + prioromx - (pdfl + pdfomx)`;}
#'     \item{`loglik`}{the t log-likelihood at the posterior-mean point;}
#'     \item{`priorlam`}{the log prior density of \eqn{\lambda} there;}
#'     \item{`prioromx`}{the log prior kernel of \eqn{\Omega_x};}
#'     \item{`pdfomx`}{the log posterior ordinate of \eqn{\Omega_x};}
#'     \item{`pdfl`}{the log posterior ordinate of \eqn{\lambda} given
#'       \eqn{\Omega_x};}
#'     \item{`margnse`}{the numerical standard error of `pdfomx + pdfl`.}
#'   }
#' @family low-level routines
#' @export
#' @examples
#' set.seed(1)
#' x <- matrix(rt(100, 5), 50, 2)
#' prior <- makelamprior(x, 2, 2, 50, 1)
#' fit <- ruvsimxt(x, prior$lamx0_, prior$kappa, 5, 0, 50, 200)
#' fit$logmarg
ruvsimxt <- function(x, lamx0, kappa, nu, nprint, nburn, nsim) {
  .Call(`_ruvg_ruvsimxt`, x, lamx0, kappa, nu, nprint, nburn, nsim)
}

#' Student-t samplers with a consistent marginal-likelihood estimate
#'
#' The samplers of [ruvsimt()] (two blocks) and [ruvsimxt()] (first block
#' alone) with the exact full conditionals of the covariances and every term
#' of the marginal-likelihood identity taken at one point, so that the log
#' marginal likelihood converges to the model's as the run grows and its
#' numerical standard error describes its error. Arguments, random-number
#' use (the same draws per sweep, in the same order), progress reports and
#' result lists are those of [ruvsimt()] and [ruvsimxt()].
#'
#' @section Model and full conditionals:
#' Given \eqn{\tau_t \sim Gamma(\nu/2, \nu/2)}{taut ~ Gamma(nu/2, nu/2)},
#' \eqn{x_t \sim N(\lambda, \Omega_x/\tau_t)}{xt ~ N(lambda, Omegax/taut)}
#' and \eqn{w_t \mid x_t \sim N(\gamma x_t, \Omega_{w|x}/\tau_t)}{wt | xt ~
#' N(gamma xt, Omegawx/taut)}, with the priors \eqn{\lambda \mid \Omega_x
#' \sim N(lamx0, \kappa\,\Omega_x)}{lambda | Omegax ~ N(lamx0, kappa Omegax)},
#' \eqn{p(\Omega_x) \propto |\Omega_x|^{-(p_1 - p_2 + 1)/2}}{p(Omegax) ~
#' |Omegax|^-(p1 - p2 + 1)/2} (first block alone: \eqn{|\Omega_x|^{-(p_1 +
#' 1)/2}}{|Omegax|^-(p1 + 1)/2}), \eqn{p(\Omega_{w|x}) \propto
#' |\Omega_{w|x}|^{-(p_1 + p_2 + 1)/2}}{p(Omegawx) ~ |Omegawx|^-(p1 + p2 +
#' 1)/2} and a flat prior on \eqn{\gamma}. With \eqn{S = \sum_t \tau_t (x_t
#' - \lambda)(x_t - \lambda)'}{S = sum_t taut (xt - lambda)(xt - lambda)'} and
#' \eqn{S_w = \sum_t \tau_t (w_t - \gamma x_t)(w_t - \gamma x_t)'}{Sw =
#' sum_t taut (wt - gamma xt)(wt - gamma xt)'}, the covariance steps draw
#' \deqn{\Omega_x \mid \lambda, \tau \sim IW(n - p_2 + 1, S + (\lambda -
#' lamx0)(\lambda - lamx0)'/\kappa)}{Omegax | lambda, tau ~ IW(n - p2 + 1, S +
#' (lambda - lamx0)(lambda - lamx0)'/kappa)}
#' (first block alone: \eqn{n + 1}{n + 1} degrees of freedom) and
#' \deqn{\Omega_{w|x} \mid \gamma, \tau \sim IW(n + p_1, S_w),}{Omegawx |
#' gamma, tau ~ IW(n + p1, Sw),}
#' in the parameterisation of [riwish()]; the latent scales, \eqn{\lambda}
#' and \eqn{\gamma} are drawn as in [ruvsimt()]. [ruvsimt()] and
#' [ruvsimxt()] draw \eqn{\Omega_x} from \eqn{IW(n - p_2, S)}{IW(n - p2, S)}
#' (\eqn{IW(n, S)} for the first block) and \eqn{\Omega_{w|x}} from
#' \eqn{IW(n, S_w)}{IW(n, Sw)}.
#'
#' @section Evaluation point:
#' The identity \eqn{\log m(y) = \log f(y \mid \theta^*) + \log
#' p(\theta^*) - \log p(\theta^* \mid y)}{log m(y) = log f(y | theta*) + log
#' p(theta*) - log p(theta* | y)} is taken at \eqn{\theta^*}{theta*} =
#' (`lamst`, the inverse of the mean \eqn{\Omega_x^{-1}}{Omegax^-1} draw, the
#' mean \eqn{\gamma} draw, the inverse of the mean
#' \eqn{\Omega_{w|x}^{-1}}{Omegawx^-1} draw) in every term: the t
#' likelihood, the prior of \eqn{\lambda}, the prior kernels `prioromx` and
#' `prioromwx`, the covariance ordinate (the average of the stored
#' inverse-Wishart full conditionals, with the degrees of freedom and scales
#' above) and the ordinate of \eqn{\lambda} and \eqn{\gamma} from the reduced
#' run. The prior kernels are unnormalised, as in the closed forms of the
#' Gaussian model ([xmarg()], [wmarg()]), so the two families' figures are on
#' one scale.
#'
#' @inheritParams ruvsimt
#' @returns The list of [ruvsimt()] (`ruvsimtc`) or [ruvsimxt()]
#'   (`ruvsimxtc`), with the same keys in the same order.
#' @family low-level routines
#' @export
#' @examples
#' set.seed(1)
#' x <- matrix(rt(100, 5), 50, 2)
#' w <- x %*% c(0.5, -0.3) + rt(50, 5)
#' prior <- makelamprior(x, 3, 2, 50, 1)
#' fit <- ruvsimtc(x, w, prior$lamx0_, prior$kappa, 5, 0, 50, 200)
#' c(fit$logmarg, fit$margnse)
#' fit1 <- ruvsimxtc(x, prior$lamx0_, prior$kappa, 5, 0, 50, 200)
#' c(fit1$logmarg, fit1$margnse)
ruvsimtc <- function(x, w, lamx0, kappa, nu, nprint, nburn, nsim) {
  .Call(`_ruvg_ruvsimtc`, x, w, lamx0, kappa, nu, nprint, nburn, nsim)
}

#' @rdname ruvsimtc
#' @param x The n x p1 first-block data.
#' @export
ruvsimxtc <- function(x, lamx0, kappa, nu, nprint, nburn, nsim) {
  .Call(`_ruvg_ruvsimxtc`, x, lamx0, kappa, nu, nprint, nburn, nsim)
}

#' Gibbs sampler and marginal likelihood of the Bayesian linear regression
#'
#' Gibbs sampling of \eqn{y = X\beta + \epsilon}, \eqn{\epsilon \sim N(0,
#' \sigma^2 I)}{e ~ N(0,
#' sigma^2 I)}, under \eqn{\beta \sim N(b0, B0)}{beta ~ N(b0, B0)} and an
#' inverse-gamma prior
#' on \eqn{\sigma^2} with mean `s2mean` and standard deviation `s2sd`; the
#' chain starts at \eqn{\sigma^2} = `s2mean`. The log marginal likelihood is
#' estimated by the marginal-likelihood identity at the posterior means, with
#' the ordinate of \eqn{\sigma^2} averaged over the draws. [bayes_lm()] is the
#' formula interface.
#'
#' When `nprint` is positive, a progress report is written to the process's
#' standard output every `nprint` iterations.
#'
#' @param y The response, a vector of length n.
#' @param X The n x k regressor matrix.
#' @param b0 The prior mean of \eqn{\beta}, length k.
#' @param B0 The k x k prior covariance of \eqn{\beta}.
#' @param s2mean,s2sd The prior mean and standard deviation of
#'   \eqn{\sigma^2}, positive numbers.
#' @param nprint The progress interval (0 for none).
#' @param nburn The number of discarded iterations.
#' @param nsim The number of kept iterations, at least 21.
#' @returns A list with, in this order:
#'   \describe{
#'     \item{`betam`}{k x nsim matrix: column j is the \eqn{\beta} of draw j;}
#'     \item{`s2m`}{1 x nsim matrix of the \eqn{\sigma^2} draws;}
#'     \item{`loglik`}{the log-likelihood at the posterior means;}
#'     \item{`priorbeta`, `priors2`}{the log prior densities there;}
#'     \item{`postbeta`}{the log posterior ordinate of \eqn{\beta} given
#'       \eqn{\sigma^2};}
#'     \item{`posts2`}{the estimated log posterior ordinate of \eqn{\sigma^2};}
#'     \item{`logmarg`}{the log marginal likelihood,
#'       `priorbeta + priors2 + loglik - (posts2 + postbeta)`;}
#'     \item{`nse`}{the numerical standard error of `posts2`.}
#'   }
#' @family low-level routines
#' @export
#' @examples
#' set.seed(1)
#' X <- cbind(1, mtcars$wt)
#' fit <- gaussreg_(mtcars$mpg, X, c(0, 0), diag(100, 2), 10, 10, 0, 100, 500)
#' rowMeans(fit$betam)
#' fit$logmarg
gaussreg_ <- function(y, X, b0, B0, s2mean, s2sd, nprint, nburn, nsim) {
  .Call(`_ruvg_gaussreg_`, y, X, b0, B0, s2mean, s2sd, nprint, nburn, nsim)
}

#' Student-t samplers with the degrees of freedom drawn
#'
#' The consistent Student-t samplers of [ruvsimtc()] (two blocks) and
#' [ruvsimxtc()] (first block alone) with \eqn{\nu}{nu} a parameter: each
#' sweep first draws \eqn{\nu}{nu} from its full conditional given
#' \eqn{\lambda}{lambda}, \eqn{\Omega_x}{Omegax}, \eqn{\gamma}{gamma} and
#' \eqn{\Omega_{w|x}}{Omegawx} with the latent scales integrated out, then
#' the latent scales given that \eqn{\nu}{nu}, then the covariances, the mean
#' and the coefficients as [ruvsimtc()] does. There is no reduced run and no
#' marginal likelihood: [fit_twoblock()] with `nu = "unknown"` forms it from
#' these draws, [dnucond()] and a fixed-\eqn{\nu}{nu} run.
#'
#' @section The draw of nu:
#' With \eqn{q_t}{q_t} the quadratic form of row t's residuals in the
#' precision of a \eqn{p}-variate row (\eqn{p = p_1 + p_2}{p = p1 + p2}, or
#' \eqn{p_1}{p1} for the first block alone), the full conditional of
#' \eqn{\nu}{nu} is proportional to \eqn{p(\nu) \prod_t t_\nu(q_t)}{p(nu)
#' prod_t t_nu(q_t)} with
#' \deqn{\log t_\nu(q_t) = \log\Gamma((\nu + p)/2) - \log\Gamma(\nu/2) -
#' (p/2)\log\nu - ((\nu + p)/2)\log(1 + q_t/\nu) + c,}{log t_nu(q_t) =
#' lgamma((nu + p)/2) - lgamma(nu/2) - (p/2) log nu - ((nu + p)/2) log(1 +
#' q_t/nu) + c,}
#' and \eqn{p(\nu)}{p(nu)} the gamma density with shape and rate `nuprior[1:2]`
#' truncated to `[nuprior[3], nuprior[4]]`. It is drawn by slice sampling
#' (Neal, 2003) on \eqn{u = \log\nu}{u = log nu}, whose density carries the
#' Jacobian \eqn{e^u}{exp(u)}, with stepping out by at most 20 intervals of a
#' width fixed for the run (2.5 standard deviations of \eqn{\log\nu}{log nu}
#' by the Fisher information of `nustart` degrees of freedom in n rows, kept
#' within \[0.01, 3\]; returned as `width`) and shrinkage. The update leaves the
#' conditional exactly invariant.
#'
#' @section Random numbers:
#' Each sweep draws, in this order: for \eqn{\nu}{nu}, three uniforms (the
#' slice's level \eqn{h(u_0) + \log U}{h(u0) + log U}, the left end
#' \eqn{u_0 - wU}{u0 - w U} of the first interval, and the split
#' \eqn{\lfloor 20 U \rfloor}{floor(20 U)} of the 20 steps between the two
#' sides) and one uniform per proposal of the shrinkage until one is accepted;
#' then the n gamma variates of the latent scales, and the draws of
#' [ruvsimtc()]'s sweep after them. The uniforms are R's `unif_rand()`, as
#' `runif(1)` draws them.
#'
#' @param nuprior The prior of \eqn{\nu}{nu}: `c(shape, rate, lower, upper)`,
#'   a gamma distribution truncated to `[lower, upper]` (`upper` may be
#'   `Inf`).
#' @param nustart The starting value of \eqn{\nu}{nu}, within the bounds.
#' @inheritParams ruvsimt
#' @returns A list with `modelname` ("student-t"), the draws `lambdam`,
#'   `gammam`, `omxm`, `omwxm`, `omxinvm`, `omwxinvm` as in [ruvsimt()] (two
#'   blocks; the first block alone has `lambdam`, `omxm` and `omxinvm`), `num`
#'   (the `nsim` draws of \eqn{\nu}{nu}, a one-column matrix) and `width`.
#' @references Neal, R. M. (2003). Slice sampling. *The Annals of Statistics*
#'   31(3), 705--767.
#' @family low-level routines
#' @export
#' @examples
#' set.seed(1)
#' x <- matrix(rt(200, 5), 100, 2)
#' w <- x %*% c(0.5, -0.3) + rt(100, 5)
#' prior <- makelamprior(x, 3, 2, 100, 1)
#' draws <- ruvsimtnu(x, w, prior$lamx0_, prior$kappa, c(2, 0.1, 1, Inf), 10, 0,
#'                    100, 400)
#' summary(draws$num[, 1])
ruvsimtnu <- function(x, w, lamx0, kappa, nuprior, nustart, nprint, nburn, nsim) {
  .Call(`_ruvg_ruvsimtnu`, x, w, lamx0, kappa, nuprior, nustart, nprint, nburn, nsim)
}

#' @rdname ruvsimtnu
#' @param x The n x p1 first-block data.
#' @export
ruvsimxtnu <- function(x, lamx0, kappa, nuprior, nustart, nprint, nburn, nsim) {
  .Call(`_ruvg_ruvsimxtnu`, x, lamx0, kappa, nuprior, nustart, nprint, nburn, nsim)
}

#' The full conditional density of nu at posterior draws
#'
#' For each draw \eqn{\theta_g}{theta_g} of \eqn{\lambda}{lambda},
#' \eqn{\Omega_x^{-1}}{Omegax^-1}, \eqn{\gamma}{gamma} and
#' \eqn{\Omega_{w|x}^{-1}}{Omegawx^-1} (rows of the draw matrices, as
#' [ruvsimtnu()] returns them), the log of the normalised full conditional
#' density \eqn{p(\nu \mid \theta_g, y)}{p(nu | theta_g, y)} of [ruvsimtnu()]
#' at each value of `nueval`. The normalising constant is an integral over
#' \eqn{u = \log\nu}{u = log nu}: its range runs from the conditional's mode
#' (found by Newton's method from `nustart`) outwards until the log density is
#' 30 below its top or a bound of the prior is reached; over it, the
#' trapezoid rule from a step of one standard deviation (from the curvature at
#' the mode), halved until two results agree to a relative 1e-8, or, where a
#' bound of the prior cuts the density, adaptive Gauss-Kronrod (7, 15) to a
#' relative 1e-10.
#'
#' @param x,w The data of the draws (`w` with no columns for the first block
#'   alone).
#' @param lambdam,omxinvm,gammam,omwxinvm The draws, one row per draw
#'   (`gammam` and `omwxinvm` with no columns for the first block alone).
#' @param nustart A value of \eqn{\nu}{nu} near each conditional's mode, one
#'   per draw (the draws of \eqn{\nu}{nu} serve).
#' @param nueval The values of \eqn{\nu}{nu} at which to evaluate the
#'   densities, positive numbers.
#' @inheritParams ruvsimtnu
#' @returns A matrix with one row per draw and one column per value of
#'   `nueval`: log densities of \eqn{\nu}{nu} (`-Inf` outside the prior's
#'   bounds).
#' @family low-level routines
#' @export
#' @examples
#' set.seed(1)
#' x <- matrix(rt(200, 5), 100, 2)
#' prior <- makelamprior(x, 2, 2, 100, 1)
#' draws <- ruvsimxtnu(x, prior$lamx0_, prior$kappa, c(2, 0.1, 1, Inf), 10, 0,
#'                     100, 50)
#' d <- dnucond(x, matrix(0, 100, 0), draws$lambdam, draws$omxinvm,
#'              matrix(0, 50, 0), matrix(0, 50, 0), c(2, 0.1, 1, Inf),
#'              draws$num[, 1], c(3, 5, 8))
#' colMeans(exp(d))
dnucond <- function(x, w, lambdam, omxinvm, gammam, omwxinvm, nuprior, nustart, nueval) {
  .Call(`_ruvg_dnucond`, x, w, lambdam, omxinvm, gammam, omwxinvm, nuprior, nustart, nueval)
}

# Pointwise log-likelihoods ---------------------------------------------------

#' Pointwise log-likelihoods over posterior draws
#'
#' The log-likelihood of every row of the data at every posterior draw, the
#' matrix that [log_lik()] and [loo()] work with. `loglikrows()` and
#' `logliktrows()` take the two-block model's draws in the samplers' layout,
#' one row per draw: \eqn{\lambda}{lambda}, vec(\eqn{\gamma}{gamma}) (for each
#' first-block variable its p2 coefficients), vech(\eqn{\Omega_x}{Omegax}) and
#' vech(\eqn{\Omega_{w|x}}{Omegawx}) (see [vech_()]); element (s, t) is
#' \eqn{\log f(x_t \mid \theta_s) + \log f(w_t \mid x_t, \theta_s)}{log f(xt |
#' theta_s) + log f(wt | xt, theta_s)}, for Student-t errors the joint
#' multivariate t log density of \eqn{(x_t, w_t)}{(xt, wt)} (the latent scale
#' is shared by the blocks, so this is not a sum of two t densities). A `w`
#' without columns (with `gammam` and `omwxm` also empty) gives the first
#' block alone. Summed over the rows, a draw's values are [loglik()] of both
#' blocks, or [loglikt()] and [loglikxt()], at that draw.
#'
#' `likregrows()` is the same for the normal linear regression: element (s, t)
#' is the normal log density of \eqn{y_t}{yt} with mean \eqn{x_t'\beta_s}{xt'
#' beta_s} and variance `s2m[s]`.
#'
#' No random numbers are drawn. A covariance draw that is not positive
#' definite is an error naming the draw; degrees of freedom that are not
#' positive give `NaN` for their draws.
#'
#' @param x The n x p1 first-block rows.
#' @param w The n x p2 second-block rows, or a matrix without columns.
#' @param lambdam The S x p1 draws of \eqn{\lambda}{lambda}.
#' @param gammam The S x (p1 p2) draws of vec(\eqn{\gamma}{gamma}).
#' @param omxm,omwxm The S x p1(p1 + 1)/2 and S x p2(p2 + 1)/2 half-vectorised
#'   covariance draws.
#' @param nu The degrees of freedom: one number, or one per draw.
#' @param y The response, a vector of length n.
#' @param X The n x k regressors.
#' @param betam The S x k coefficient draws.
#' @param s2m The S variance draws.
#' @returns An S x n matrix.
#' @family low-level routines
#' @export
#' @examples
#' set.seed(1)
#' x <- matrix(rnorm(40), 20, 2)
#' w <- x %*% c(0.5, -0.3) + rnorm(20)
#' fit <- ruvsimg(x, w, matrix(0, 2, 1), 10, 100)
#' ll <- loglikrows(x, w, fit$lambdam, fit$gammam, fit$omxm, fit$omwxm)
#' dim(ll)
#' sum(ll[1, ])
#' lt <- logliktrows(x, w, fit$lambdam, fit$gammam, fit$omxm, fit$omwxm, 5)
#' sum(lt[1, ])
loglikrows <- function(x, w, lambdam, gammam, omxm, omwxm) {
  .Call(`_ruvg_loglikrows`, x, w, lambdam, gammam, omxm, omwxm)
}

#' @rdname loglikrows
#' @export
logliktrows <- function(x, w, lambdam, gammam, omxm, omwxm, nu) {
  .Call(`_ruvg_logliktrows`, x, w, lambdam, gammam, omxm, omwxm, nu)
}

#' @rdname loglikrows
#' @export
likregrows <- function(y, X, betam, s2m) {
  .Call(`_ruvg_likregrows`, y, X, betam, s2m)
}

# One-step-ahead predictive densities ----------------------------------------

#' One-step-ahead log predictive densities of the Gaussian model
#'
#' The exact log predictive density of each row given the rows before it,
#' under the conjugate Gaussian model of [fit_twoblock()]: \eqn{\lambda \mid
#' \Omega_x \sim N(lamx0, \kappa\,\Omega_x)}{lambda | Omegax ~ N(lamx0, kappa
#' Omegax)}, the prior \eqn{|\Omega_x|^{-(p_1 - p_2 + 1)/2}}{|Omegax|^-(p1 -
#' p2 + 1)/2} (\eqn{|\Omega_x|^{-(p_1 + 1)/2}}{|Omegax|^-(p1 + 1)/2} for the
#' first block alone), a flat prior on \eqn{\gamma} and
#' \eqn{|\Omega_{w|x}|^{-(p_1 + p_2 + 1)/2}}{|Omegawx|^-(p1 + p2 + 1)/2}.
#' Given rows \eqn{1, \dots, n}{1, ..., n}, the next first-block row is
#' multivariate t with \eqn{n - p_1 - p_2 + 1}{n - p1 - p2 + 1} degrees of
#' freedom, and the next second-block row given its first-block row is
#' multivariate t with \eqn{n - p_2 + 1}{n - p2 + 1} degrees of freedom around
#' the least-squares prediction. The posterior is carried from row to row by
#' rank-one updates of Cholesky factors, \eqn{O(p^2)}{O(p^2)} per row; no
#' random numbers are drawn. Summed over rows `start + 1` to n, the values are
#' the log marginal likelihood of the n rows less that of the first `start`
#' rows under the same prior.
#'
#' @param x The n x p1 first-block rows, in time order.
#' @param w The n x p2 second-block rows, or a matrix without columns for the
#'   first block alone.
#' @param lamx0 The prior mean of \eqn{\lambda}, p1 values.
#' @param kappa The prior scale, a positive number.
#' @param start The number of leading rows conditioned on before the first
#'   prediction, at least p1 + p2.
#' @returns An (n - start) x 2 matrix: the log predictive density of each
#'   first-block row and of each second-block row given its first-block row
#'   (0 for the first block alone); the row's joint log predictive density is
#'   their sum.
#' @family low-level routines
#' @export
#' @examples
#' set.seed(1)
#' x <- matrix(rnorm(60), 30, 2)
#' w <- x %*% c(0.5, -0.3) + rnorm(30)
#' lp <- logpredg(x, w, c(0, 0), 1, 10)
#' colSums(lp)
logpredg <- function(x, w, lamx0, kappa, start) {
  .Call(`_ruvg_logpredg`, x, w, lamx0, kappa, start)
}

# Progress callbacks and threaded Student-t samplers ----------------------------

#' Samplers with a progress callback
#'
#' The samplers [ruvsimt()], [ruvsimxt()], [ruvsimtc()], [ruvsimxtc()],
#' [ruvsimtnu()], [ruvsimxtnu()] and [gaussreg_()] with one more argument,
#' `progress`: their draws, random-number use and results are exactly those of
#' the sampler without it for the same seed.
#'
#' `progress` is `NULL` (no calls) or a function of one argument that the
#' sampler calls on R's main thread with the number of sweeps done since its
#' previous call: when at least 2% of the run's sweeps or one second have
#' passed since that call, never within 0.2 seconds of it, and once at the end
#' with the rest, so that the calls' arguments add up to the run's sweeps. A
#' run's sweeps are `nburn + 2 * nsim` for the samplers with a reduced run
#' (`ruvsimt_progress()`, `ruvsimxt_progress()`, `ruvsimtc_progress()`,
#' `ruvsimxtc_progress()`) and `nburn + nsim` for the others. The state of R's
#' generator is saved before each call and put back after it, so a callback
#' that draws random numbers changes no draw of the sampler; an error in the
#' callback ends the run with that error. The clock is read about every 50 ms
#' of sweeps, a cost far below 1% of the sweeps (see `bench/threads.R`).
#'
#' @inheritParams ruvsimt
#' @inheritParams ruvsimtnu
#' @inheritParams gaussreg_
#' @param progress `NULL` or a function of the number of sweeps done since its
#'   previous call.
#' @returns The list of the sampler without `progress`.
#' @family low-level routines
#' @export
#' @examples
#' set.seed(1)
#' x <- matrix(rt(100, 5), 50, 2)
#' w <- x %*% c(0.5, -0.3) + rt(50, 5)
#' prior <- makelamprior(x, 3, 2, 50, 1)
#' done <- 0
#' fit <- ruvsimtc_progress(x, w, prior$lamx0_, prior$kappa, 5, 0, 50, 200,
#'                          function(k) done <<- done + k)
#' done
#' set.seed(1)
#' identical(fit, ruvsimtc(x, w, prior$lamx0_, prior$kappa, 5, 0, 50, 200))
ruvsimt_progress <- function(x, w, lamx0, kappa, nu, nprint, nburn, nsim, progress = NULL) {
  .Call(`_ruvg_ruvsimt_progress`, x, w, lamx0, kappa, nu, nprint, nburn, nsim, progress)
}

#' @rdname ruvsimt_progress
#' @param x The data: n x p1 first-block rows (`x` of the sampler).
#' @export
ruvsimxt_progress <- function(x, lamx0, kappa, nu, nprint, nburn, nsim, progress = NULL) {
  .Call(`_ruvg_ruvsimxt_progress`, x, lamx0, kappa, nu, nprint, nburn, nsim, progress)
}

#' @rdname ruvsimt_progress
#' @export
ruvsimtc_progress <- function(x, w, lamx0, kappa, nu, nprint, nburn, nsim, progress = NULL) {
  .Call(`_ruvg_ruvsimtc_progress`, x, w, lamx0, kappa, nu, nprint, nburn, nsim, progress)
}

#' @rdname ruvsimt_progress
#' @export
ruvsimxtc_progress <- function(x, lamx0, kappa, nu, nprint, nburn, nsim, progress = NULL) {
  .Call(`_ruvg_ruvsimxtc_progress`, x, lamx0, kappa, nu, nprint, nburn, nsim, progress)
}

#' @rdname ruvsimt_progress
#' @export
ruvsimtnu_progress <- function(x, w, lamx0, kappa, nuprior, nustart, nprint, nburn, nsim,
                               progress = NULL) {
  .Call(`_ruvg_ruvsimtnu_progress`, x, w, lamx0, kappa, nuprior, nustart, nprint, nburn,
        nsim, progress)
}

#' @rdname ruvsimt_progress
#' @export
ruvsimxtnu_progress <- function(x, lamx0, kappa, nuprior, nustart, nprint, nburn, nsim,
                                progress = NULL) {
  .Call(`_ruvg_ruvsimxtnu_progress`, x, lamx0, kappa, nuprior, nustart, nprint, nburn, nsim,
        progress)
}

#' @rdname ruvsimt_progress
#' @export
gaussreg_progress <- function(y, X, b0, B0, s2mean, s2sd, nprint, nburn, nsim,
                              progress = NULL) {
  .Call(`_ruvg_gaussreg_progress`, y, X, b0, B0, s2mean, s2sd, nprint, nburn, nsim, progress)
}

#' Threaded Student-t samplers and row densities
#'
#' The consistent Student-t samplers of [ruvsimtc()], [ruvsimxtc()],
#' [ruvsimtnu()] and [ruvsimxtnu()], the conditional density of
#' \eqn{\nu}{nu} of [dnucond()] and the row densities of [logliktrows()], with
#' the work over the rows (the quadratic forms, the latent scales, the
#' tau-weighted rows and the sums over rows of each sweep, and the sums over
#' rows of the conditional of \eqn{\nu}{nu}) on `threads` threads. The model,
#' the full conditionals, the order of the draws within a sweep, the reduced
#' run, the arguments (with `threads` and `progress` last) and the result
#' lists are those of the samplers without `_mt`.
#'
#' @section Threads and results:
#' The rows are split into fixed blocks of 2048 rows (the last one shorter)
#' whatever the number of threads; the threads share out the blocks, and every
#' sum over rows is the sum of the blocks' sums added in block order. So the
#' result is the same, bit for bit, for any number of threads and whatever
#' `future::plan()` the call runs under. `threads` is a whole number from 1 to
#' 1024; it is not capped at the machine's cores. On one thread the samplers
#' are still the blocked ones: their draws differ from those of [ruvsimtc()]
#' and the others, which draw the latent scales from R's generator.
#'
#' @section Random numbers:
#' The latent scales, the n draws of each sweep, come from one stream per block
#' of rows: Threefry-4x64 with 20 rounds (Salmon et al. 2011), a counter-based
#' generator whose 256-bit key is two 64-bit words drawn from R's generator
#' when the chain starts (four uniforms, 32 bits each), the block's index and a
#' tag: the engine `threefry_20_64` of the 'sitmo' package, whose output is
#' that of the reference Threefry-4x64-20 of Random123. Where the processor has
#' AVX2, the package enciphers four counters at a time, side by side in 256-bit
#' registers, which gives the engine's words (the tests compare them word for
#' word). Counter-based streams
#' need no seeding sequence or jumps: the stream of a block is its key,
#' distinct keys give streams that never overlap, and every output bit passes
#' the BigCrush tests. A chi-square variate is twice a gamma variate by
#' Marsaglia and Tsang (2000), with normals by the ziggurat of
#' `boost::random::normal_distribution` (the 'BH' package; header-only code,
#' the same on every platform, unlike the distributions of the C++ library,
#' whose algorithms differ between implementations) and uniforms from the top
#' 53 bits of the generator's output. The few draws of each sweep (the slice step of
#' \eqn{\nu}{nu}, the covariances, \eqn{\lambda}{lambda} and
#' \eqn{\gamma}{gamma}, and those of the reduced run) come from R's generator
#' on the main thread, in the order of the samplers without `_mt`. So
#' `set.seed()` fixes every result. `dnucond_mt()` and `logliktrows_mt()`
#' draw no random numbers.
#'
#' @section One pass over the rows:
#' A sweep reads each row once (twice with \eqn{\nu}{nu} unknown: for the
#' quadratic forms that the slice step of \eqn{\nu}{nu} takes, then for the
#' latent scales): the residuals, their quadratic forms, the latent scale and
#' the tau-weighted sums of the residuals and of their cross products, from
#' which the sums of the sweep's draws follow. The passes are also built for
#' processors with AVX2, chosen when the package loads; AVX2 has no fused
#' multiply-add, so both builds give the same bits.
#'
#' @section Row densities:
#' `logliktrows_mt()` gives exactly the matrix of [logliktrows()]: each of its
#' elements is computed alone. `dnucond_mt()` adds the sums over the rows of
#' each draw block by block (each block's sum of logarithms as the logarithm
#' of the product of its terms), finds the mode of the conditional by Newton's
#' method with the density and its slopes from one pass over the rows a step,
#' and integrates it by the trapezoid rule on nodes half a standard deviation
#' apart over eight standard deviations on either side of the mode, the
#' density at `nueval` in the same pass; where that rule does not agree with
#' the rule on every other node to 1e-7, or a bound of the prior cuts the
#' range, it takes the adaptive rule of [dnucond()]. Its values agree with
#' those of [dnucond()] to rounding: within 1e-9 at 20,000 rows (the tests),
#' where the sums over the rows behind each log density reach 10^5; the sums
#' over more rows add rounding of their own.
#'
#' @section Interrupts and memory:
#' An interrupt is taken between the parallel loops, once per sweep (and per
#' draw of `dnucond_mt()`), on the main thread, when no other thread runs; the
#' next call starts afresh. Code on the other threads never calls R. The
#' memory beyond the data and the draws is O(n) for the rows' quadratic forms
#' and O(blocks x parameters) for the blocks' sums.
#'
#' @inheritParams ruvsimt
#' @inheritParams ruvsimtnu
#' @inheritParams dnucond
#' @inheritParams loglikrows
#' @inheritParams ruvsimt_progress
#' @param threads The number of threads, a whole number of at least 1.
#' @returns The lists of [ruvsimtc()], [ruvsimxtc()], [ruvsimtnu()] and
#'   [ruvsimxtnu()], the matrix of [dnucond()] and that of [logliktrows()].
#' @references Marsaglia, G. and Tsang, W. W. (2000). A simple method for
#'   generating gamma variables. *ACM Transactions on Mathematical Software*
#'   26(3), 363--372.
#'
#'   Marsaglia, G. and Tsang, W. W. (2000). The ziggurat method for generating
#'   random variables. *Journal of Statistical Software* 5(8).
#'
#'   Salmon, J. K., Moraes, M. A., Dror, R. O. and Shaw, D. E. (2011).
#'   Parallel random numbers: as easy as 1, 2, 3. *Proceedings of the
#'   International Conference for High Performance Computing, Networking,
#'   Storage and Analysis*.
#' @family low-level routines
#' @export
#' @examples
#' set.seed(1)
#' x <- matrix(rt(6000, 5), 3000, 2)
#' w <- x %*% c(0.5, -0.3) + rt(3000, 5)
#' prior <- makelamprior(x, 3, 2, 3000, 1)
#' set.seed(2)
#' one <- ruvsimtc_mt(x, w, prior$lamx0_, prior$kappa, 5, 0, 20, 100, threads = 1)
#' set.seed(2)
#' two <- ruvsimtc_mt(x, w, prior$lamx0_, prior$kappa, 5, 0, 20, 100, threads = 2)
#' identical(one, two)
#' c(one$logmarg, one$margnse)
ruvsimtc_mt <- function(x, w, lamx0, kappa, nu, nprint, nburn, nsim, threads = 1,
                        progress = NULL) {
  .Call(`_ruvg_ruvsimtc_mt`, x, w, lamx0, kappa, nu, nprint, nburn, nsim, threads, progress)
}

#' @rdname ruvsimtc_mt
#' @export
ruvsimxtc_mt <- function(x, lamx0, kappa, nu, nprint, nburn, nsim, threads = 1,
                         progress = NULL) {
  .Call(`_ruvg_ruvsimxtc_mt`, x, lamx0, kappa, nu, nprint, nburn, nsim, threads, progress)
}

#' @rdname ruvsimtc_mt
#' @export
ruvsimtnu_mt <- function(x, w, lamx0, kappa, nuprior, nustart, nprint, nburn, nsim,
                         threads = 1, progress = NULL) {
  .Call(`_ruvg_ruvsimtnu_mt`, x, w, lamx0, kappa, nuprior, nustart, nprint, nburn, nsim,
        threads, progress)
}

#' @rdname ruvsimtc_mt
#' @export
ruvsimxtnu_mt <- function(x, lamx0, kappa, nuprior, nustart, nprint, nburn, nsim,
                          threads = 1, progress = NULL) {
  .Call(`_ruvg_ruvsimxtnu_mt`, x, lamx0, kappa, nuprior, nustart, nprint, nburn, nsim,
        threads, progress)
}

#' @rdname ruvsimtc_mt
#' @export
dnucond_mt <- function(x, w, lambdam, omxinvm, gammam, omwxinvm, nuprior, nustart, nueval,
                       threads = 1) {
  .Call(`_ruvg_dnucond_mt`, x, w, lambdam, omxinvm, gammam, omwxinvm, nuprior, nustart,
        nueval, threads)
}

#' @rdname ruvsimtc_mt
#' @export
logliktrows_mt <- function(x, w, lambdam, gammam, omxm, omwxm, nu, threads = 1) {
  .Call(`_ruvg_logliktrows_mt`, x, w, lambdam, gammam, omxm, omwxm, nu, threads)
}
