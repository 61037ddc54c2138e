# Thin wrappers over the registered entry points: arguments are passed
# through unchanged, so the compiled routines raise their own messages.

BpLS <- function(Y, X) {
  .Call(`_ruvg_BpLS`, Y, X)
}

SigmainvLS <- function(Y, X, B) {
  .Call(`_ruvg_SigmainvLS`, Y, X, B)
}

postb <- function(Bp, Bp0, X, Sinv) {
  .Call(`_ruvg_postb`, Bp, Bp0, X, Sinv)
}

postSigma <- function(Sinv, Y, Bp, X, nu) {
  .Call(`_ruvg_postSigma`, Sinv, Y, Bp, X, nu)
}

loglik <- function(Y, X, B, Sinv) {
  .Call(`_ruvg_loglik`, Y, X, B, Sinv)
}

logmargc <- function(lambda, x, dfoff) {
  .Call(`_ruvg_logmargc`, lambda, x, dfoff)
}

hessianp <- function(lambda, x, dfoff) {
  .Call(`_ruvg_hessianp`, lambda, x, dfoff)
}

negHinv <- function(lambda, x, dfoff) {
  .Call(`_ruvg_negHinv`, lambda, x, dfoff)
}

makelamprior <- function(x, dfoff, pdim, nobs, kscale) {
  .Call(`_ruvg_makelamprior`, x, dfoff, pdim, nobs, kscale)
}

xmarg0 <- function(x, dfoff, pdim, tfrac) {
  .Call(`_ruvg_xmarg0`, x, dfoff, pdim, tfrac)
}

xmarg <- function(x, dfoff, pdim, tfrac) {
  .Call(`_ruvg_xmarg`, x, dfoff, pdim, tfrac)
}

xmarg1 <- function(x, dfoff, pdim, tfrac) {
  .Call(`_ruvg_xmarg1`, x, dfoff, pdim, tfrac)
}

wmarg <- function(w, x, pdim, tfrac) {
  .Call(`_ruvg_wmarg`, w, x, pdim, tfrac)
}

makeOmega <- function(Omegaxinv, gamma, Omegawxinv, p1, p2) {
  .Call(`_ruvg_makeOmega`, Omegaxinv, gamma, Omegawxinv, p1, p2)
}

loglikt <- function(x, lambda, Omegaxinv, w, gamma, Omegawxinv, nu, p1, p2, n) {
  .Call(`_ruvg_loglikt`, x, lambda, Omegaxinv, w, gamma, Omegawxinv, nu, p1, p2, n)
}

loglikxt <- function(x, lambda, Omegaxinv, nu, n, p1) {
  .Call(`_ruvg_loglikxt`, x, lambda, Omegaxinv, nu, n, p1)
}

ruvsimg <- function(x, w, lamx0, kappa, nsim) {
  .Call(`_ruvg_ruvsimg`, x, w, lamx0, kappa, nsim)
}

ruvsimxg <- function(x, lamx0, kappa, nsim) {
  .Call(`_ruvg_ruvsimxg`, x, lamx0, kappa, nsim)
}

gaussreg_ <- function(y, X, b0, B0, s2mean, s2sd, nprint, nburn, nsim) {
  .Call(`_ruvg_gaussreg_`, y, X, b0, B0, s2mean, s2sd, nprint, nburn, nsim)
}

ruvsimt <- function(x, w, lamx0, kappa, nu, nprint, nburn, nsim) {
  .Call(`_ruvg_ruvsimt`, x, w, lamx0, kappa, nu, nprint, nburn, nsim)
}

ruvsimxt <- function(x, lamx0, kappa, nu, nprint, nburn, nsim) {
  .Call(`_ruvg_ruvsimxt`, x, lamx0, kappa, nu, nprint, nburn, nsim)
}

vech_ <- function(X) {
  .Call(`_ruvg_vech_`, X)
}

xpnd <- function(v) {
  .Call(`_ruvg_xpnd`, v)
}

riwish <- function(nu, S) {
  .Call(`_ruvg_riwish`, nu, S)
}

diwish <- function(X, nu, S) {
  .Call(`_ruvg_diwish`, X, nu, S)
}

rmvn0 <- function(P) {
  .Call(`_ruvg_rmvn0`, P)
}

dmvn0 <- function(x, P) {
  .Call(`_ruvg_dmvn0`, x, P)
}

dmvn1 <- function(x, mu, P) {
  .Call(`_ruvg_dmvn1`, x, mu, P)
}

dmvn2 <- function(x, mu, R) {
  .Call(`_ruvg_dmvn2`, x, mu, R)
}

multigamma <- function(a, p) {
  .Call(`_ruvg_multigamma`, a, p)
}

makecormata <- function(v, d) {
  .Call(`_ruvg_makecormata`, v, d)
}
