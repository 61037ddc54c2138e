# Exact marginal likelihoods by quadrature, for the accuracy tests.

# log m(x) of x_t ~ t_nu(lambda, omega), lambda | omega ~ N(lamx0, kappa omega),
# p(omega) proportional to 1/omega, by the trapezoid rule over (lambda, log omega)
# on a box of +-12 posterior standard deviations around the mode, the grid's
# log densities summed over the rows at once.
exact_first_block <- function(x, lamx0, kappa, nu, size = 301) {
  logpost <- function(lam, om) {
    ll <- stats::dnorm(lam, lamx0, sqrt(kappa * om), log = TRUE) +
      length(x) * (lgamma((nu + 1) / 2) - lgamma(nu / 2) - 0.5 * log(nu * pi * om))
    for (xi in x) ll <- ll - (nu + 1) / 2 * log1p((xi - lam)^2 / (nu * om))
    ll
  }
  mode <- stats::optim(c(mean(x), log(stats::var(x))),
                       function(p) -logpost(p[1], exp(p[2])), hessian = TRUE)
  sd <- sqrt(diag(solve(mode$hessian)))
  g1 <- seq(mode$par[1] - 12 * sd[1], mode$par[1] + 12 * sd[1], length.out = size)
  g2 <- seq(mode$par[2] - 12 * sd[2], mode$par[2] + 12 * sd[2], length.out = size)
  L <- logpost(rep(g1, times = size), exp(rep(g2, each = size)))
  top <- max(L)
  top + log(sum(exp(L - top)) * diff(g1[1:2]) * diff(g2[1:2]))
}

# log m(x) with nu unknown under the prior nu_prior_gamma(shape, rate, lower,
# upper): Simpson's rule over u = log nu on `points` points of the prior's
# support (cut at `top` when it is unbounded), each m(x | nu) from
# exact_first_block(); also the posterior mean of nu.
exact_nu_unknown <- function(x, lamx0, kappa, prior, points = 121, top = 300, size = 201) {
  u <- seq(log(max(prior$lower, 1e-3)), log(min(prior$upper, top)), length.out = points)
  lm <- vapply(exp(u), function(v) exact_first_block(x, lamx0, kappa, v, size), numeric(1))
  lp <- stats::dgamma(exp(u), prior$shape, prior$rate, log = TRUE) - prior$log_mass + u
  f <- lm + lp
  h <- diff(u[1:2])
  w <- rep(c(2, 4), length.out = points)
  w[c(1, points)] <- 1
  w <- w * h / 3
  top_f <- max(f)
  logml <- top_f + log(sum(w * exp(f - top_f)))
  c(logml = logml, mean = sum(w * exp(f - top_f + u)) / sum(w * exp(f - top_f)))
}
