#' The degrees of freedom: posterior of nu and the Student-t model with nu unknown
#'
#' Fits the Student-t two-block model (or its first block) at every value of
#' a grid of degrees of freedom \eqn{\nu}{nu}, with the consistent estimator
#' of the log marginal likelihood (see [fit_twoblock()]), and combines the
#' fits with prior masses over the grid: the posterior of \eqn{\nu}{nu}, and
#' the marginal likelihood of the Student-t model with \eqn{\nu}{nu} unknown,
#' to set against the Gaussian model and models with a fixed \eqn{\nu}{nu}.
#' The Gaussian model is fitted on the same rows with the same prior as a
#' reference; its value is exact.
#'
#' @section The posterior of nu:
#' With prior masses \eqn{\pi_k}{pi_k} on the grid points \eqn{\nu_k}{nu_k} and
#' log marginal likelihoods \eqn{\ell_k}{l_k}, the model with \eqn{\nu}{nu}
#' unknown has the marginal likelihood \eqn{m = \sum_k \pi_k
#' e^{\ell_k}}{m = sum_k pi_k exp(l_k)}, and \eqn{\nu}{nu} the posterior
#' probabilities \eqn{\pi_k e^{\ell_k} / m}{pi_k exp(l_k) / m}, computed
#' with the largest \eqn{\ell_k}{l_k} factored out. The fits' estimates are
#' independent, so the numerical standard error (NSE) of \eqn{\log m}{log m}
#' is, by the delta method, \eqn{(\sum_k p_k^2 s_k^2)^{1/2}}{sqrt(sum_k p_k^2
#' s_k^2)}, \eqn{p_k} the posterior probabilities and \eqn{s_k} the fits'
#' NSEs.
#'
#' The posterior lives on the grid. Its mean is \eqn{\sum_k p_k
#' \nu_k}{sum_k p_k nu_k}; a quantile at level \eqn{q} is the smallest grid
#' point whose cumulative posterior probability reaches \eqn{q}; the median
#' is the quantile at 0.5 and the 90% interval runs from the quantile at 0.05
#' to the quantile at 0.95, so that it holds at least 90% of the posterior
#' probability.
#'
#' The prior masses make a discrete prior. With many rows the posterior of
#' \eqn{\nu}{nu} is narrower than a grid cell and sits on one or two grid
#' points, so that its summaries on the grid are artefacts of the grid.
#'
#' @section Interpolated between the grid points:
#' When `nu_prior` is a density ([nu_prior_gamma()], the default), the log
#' marginal likelihoods are also interpolated between the grid points by a
#' natural cubic spline in \eqn{\log\nu}{log nu} and integrated against the
#' prior's density (Simpson's rule on 2001 points): the posterior density of
#' \eqn{\nu}{nu}, its mean, median and 90% interval, and the log marginal
#' likelihood with \eqn{\nu}{nu} unknown under the continuous prior, which
#' `logml()` returns. Beyond the grid's ends the log marginal likelihood is
#' taken as at the nearest end; `print()` gives the prior mass outside the
#' grid and the posterior mass there under that assumption. The NSE is by the
#' delta method, the spline being linear in the grid's values. Grid points a
#' ratio of about 1.4 apart in the region of the posterior suffice for the
#' interpolation; the default grid, 16 points from 1 to 200, covers the
#' default prior's support but for a mass of 4e-8. This is the check on the
#' sampled \eqn{\nu}{nu} of [fit_twoblock()] with `nu = "unknown"`, which
#' estimates the same quantities without a grid.
#'
#' @section Draws averaged over nu:
#' `posterior::as_draws_df()` (and `as_draws_array()`, `as_draws()`) gives
#' draws of the model with \eqn{\nu}{nu} unknown: the fits' draws mixed by the
#' posterior probabilities, with `nu` as a variable. The mixture is built
#' without random numbers, so it is reproducible and leaves R's random-number
#' stream alone: each chain of the result has as many draws as each chain of
#' a fit (`nsim`); they are split among the fits in proportion to the
#' posterior probabilities by largest remainders (ties to the smaller
#' \eqn{\nu}{nu}), each fit's share taken evenly spaced over its chain of the
#' same number (the draws at iterations \eqn{\lfloor (j - 1/2)\,nsim / n_k
#' \rfloor + 1}{floor((j - 1/2) nsim / n_k) + 1}, \eqn{j = 1, \ldots, n_k}{j
#' = 1, ..., n_k}), and the shares merged in the order of those iterations.
#' A fit with a share below one draw per chain contributes none. The R-hat
#' and effective sample sizes of these draws (and of `nu`, whose values are
#' laid out, not drawn) say little; judge the chains by the fits'
#' diagnostics.
#'
#' @section Chains and parallel work:
#' Every fit of the grid runs `chains` chains, and the Gaussian reference one
#' (its draws are independent). All of them, every chain of every fit, run
#' as one flat list of tasks through `future.apply::future_lapply()`, each
#' with its own L'Ecuyer-CMRG stream seeded from one draw of R's generator,
#' as in [compare_models()]: the results depend on the seed and not on the
#' plan chosen with `future::plan()`. Each fit's chains are combined as
#' [fit_twoblock()] describes, with a warning naming the value of
#' \eqn{\nu}{nu} whose chains disagree. From 10,000 evaluation rows on the
#' chains run on the threaded samplers, with `threads` threads each (by
#' default the cores divided by the chains that run at once), as the section
#' "Threads and large data" of [fit_twoblock()] describes.
#'
#' @param x,w,tfrac,prior The data and the prior, as for [fit_twoblock()]:
#'   matrices, or a formula in `x` (`FTSE ~ DAX + SMI`) with `data`.
#' @param nu The grid of degrees of freedom: distinct positive finite
#'   numbers, in any order (the results are in increasing order). By default
#'   16 values from 1 to 200, about evenly spread in \eqn{\log \nu}{log nu}
#'   (ratio \eqn{\sqrt 2}{sqrt(2)}, rounded, to 90, then 130 and 200).
#' @param nu_prior The prior of \eqn{\nu}{nu}: a density from
#'   [nu_prior_gamma()] (by default gamma(2, 0.1) truncated to \eqn{[1,
#'   \infty)}{[1, Inf)}, the prior of Juárez and Steel, 2010), whose masses
#'   over the grid's cells (bounded at the geometric midpoints of neighbouring
#'   points, as in [nu_gamma_prior()]) make the grid's prior and whose density
#'   the interpolation uses; or the prior masses of the grid points, in the
#'   order of `nu`: non-negative finite numbers, not all zero, normalised to
#'   sum to one and otherwise taken as given (no interpolation then).
#' @param nsim,nburn The run lengths of each chain, as for [fit_twoblock()].
#' @param chains The number of chains of each fit of the grid; `NULL` for
#'   four.
#' @param progress `TRUE` for a progress bar over the chains of all fits,
#'   `FALSE` (the default) for none.
#' @param threads The most threads of each chain on the threaded samplers:
#'   `NULL` for the cores available to each chain, or a whole number of at
#'   least 1 (see [fit_twoblock()]).
#' @param data,subset,na.action With a formula in `x`: the data and the rows
#'   to use, as for [fit_twoblock()] (see its section Data); dropped rows move
#'   the training rows, and the result records them in `na.action`.
#' @param ... Not used: arguments of other names are refused.
#' @returns An object of class `"ruvg_nu"` with methods for [print()],
#'   [summary()][summary.ruvg_nu()], [coef()][summary.ruvg_nu()], [tidy()],
#'   [plot()], [as.data.frame()], [logml()], `posterior::as_draws_df()`,
#'   `posterior::as_draws_array()` and `posterior::as_draws()`; it can be
#'   given to [compare_models()]. It is a list with
#'   \describe{
#'     \item{`table`}{a data frame with one row per grid point, in increasing
#'       order of \eqn{\nu}{nu}: `nu`, `logml` and `nse` (the fit's log
#'       marginal likelihood and its NSE), `prior` (the normalised prior mass)
#'       and `post_prob` (the posterior probability); `as.data.frame()`
#'       returns it;}
#'     \item{`logml`}{the log marginal likelihood of the model with
#'       \eqn{\nu}{nu} unknown and its NSE: interpolated under the prior's
#'       density when there is one, else on the grid;}
#'     \item{`logml_grid`}{the same under the grid's discrete prior;}
#'     \item{`nu_summary`}{the posterior `mean`, `median`, and `lower` and
#'       `upper` ends of the 90% interval of \eqn{\nu}{nu} on the grid;}
#'     \item{`interpolated`}{`NULL` for given masses, else a list with
#'       `logml`, `nu_summary` (as above, interpolated), `outside` (the
#'       `prior` and `posterior` mass outside the grid) and `curve` (a data
#'       frame of `nu`, the interpolated `logml` and the posterior `density`
#'       on the points of the integration);}
#'     \item{`fits`}{the fits, one per grid point in the order of `table`, of
#'       class `"ruvg_fit"`, named by their \eqn{\nu}{nu} (`as.character(nu)`,
#'       so that `fits[["6.3"]]` is the fit at 6.3);}
#'     \item{`gaussian`}{the Gaussian model's fit on the same rows with the
#'       same prior;}
#'     \item{`nu`, `nu_prior`}{the grid and the normalised masses, in
#'       increasing order of \eqn{\nu}{nu};}
#'     \item{`nu_prior_source`}{the prior's description, such as
#'       `"gamma(2, 0.1) truncated to [1, Inf)"`, or `"given"` for masses;}
#'     \item{`nu_prior_density`}{the prior from [nu_prior_gamma()], or
#'       `NULL`;}
#'     \item{`errors`, `estimator`}{`"student-t"` and `"consistent"`;}
#'     \item{`first`, `second`, `prior`, `rows`, `data`}{as for
#'       [fit_twoblock()];}
#'     \item{`chains`, `nsim`, `nburn`}{the run lengths of each fit;}
#'     \item{`call`}{the call.}
#'   }
#' @references Juárez, M. A. and Steel, M. F. J. (2010). Model-based
#'   clustering of non-Gaussian panel data based on skew-t distributions.
#'   *Journal of Business & Economic Statistics* 28(1), 52--66.
#' @seealso [fit_twoblock()] for one value of \eqn{\nu}{nu}, or for
#'   \eqn{\nu}{nu} sampled, [compare_models()], [nu_prior_gamma()],
#'   [nu_gamma_prior()].
#' @export
#' @examples
#' returns <- 100 * diff(log(EuStockMarkets))
#' set.seed(1)
#' post <- nu_posterior(returns[1:400, c("DAX", "SMI")],
#'                      returns[1:400, "FTSE", drop = FALSE],
#'                      nu = c(3, 5, 8, 15, 30), nsim = 200, nburn = 50,
#'                      chains = 2)
#' post
#' as.data.frame(post)
#' logml(post)
#' summary(post)
#' plot(post)
#' # the data as the columns of a data set
#' set.seed(1)
#' same <- nu_posterior(FTSE ~ DAX + SMI, data = returns[1:400, ],
#'                      nu = c(3, 5, 8, 15, 30), nsim = 200, nburn = 50, chains = 2)
#' identical(same$table, post$table)
#' draws <- posterior::as_draws_df(post)
#' posterior::summarise_draws(posterior::subset_draws(draws, c("nu", "gamma")))
#' compare_models(post, post$gaussian, post$fits[["5"]])
nu_posterior <- function(x, w = NULL,
                         nu = c(1, 1.4, 2, 2.8, 4, 5.6, 8, 11, 16, 22, 32, 45, 64, 90, 130,
                                200),
                         nu_prior = nu_prior_gamma(), tfrac = 0.1, prior = NULL,
                         nsim = 2000, nburn = 500, chains = NULL, progress = FALSE,
                         data = NULL, subset, na.action, threads = NULL, ...) {
  call <- match.call()
  check_dots(..., .fun = "nu_posterior()")
  blocks <- data_blocks(x, w, data, call, parent.frame(),
                        if (!missing(na.action)) na_action_value(na.action))
  progress <- check_progress(progress)
  threads <- check_threads(threads)
  grid <- nu_grid(nu, nu_prior)
  batch <- nu_jobs(blocks$x, blocks$w, grid, tfrac, prior, nsim, nburn, chains)
  raws <- run_jobs(batch$jobs, progress = progress, streams = TRUE, threads = threads)
  result <- nu_result(batch, raws, call)
  result$fits <- lapply(result$fits, with_dropped_rows, blocks = blocks)
  result$gaussian <- with_dropped_rows(result$gaussian, blocks)
  with_dropped_rows(result, blocks)
}

#' The gamma prior of nu over a grid
#'
#' Discretises the gamma distribution with shape `shape` and rate `rate`
#' (by default the gamma(2, 0.1) prior of the degrees of freedom of Juárez
#' and Steel, 2010, with mean 20) over the cells of a grid: the cells are
#' bounded at the geometric midpoints \eqn{\sqrt{\nu_k \nu_{k+1}}}{sqrt(nu_k
#' nu_(k+1))} of neighbouring grid points, the first cell from 0 and the last
#' to infinity, and each grid point gets its cell's probability. The masses
#' sum to one; on a grid that spans part of the distribution, its end points
#' take the mass of the tails.
#'
#' @param nu The grid: distinct positive finite numbers, in any order.
#' @param shape,rate The gamma distribution, positive numbers.
#' @returns The prior masses, in the order of `nu`.
#' @seealso [nu_posterior()]
#' @export
#' @examples
#' grid <- c(2.1, 3, 5, 10, 30, 100)
#' round(nu_gamma_prior(grid), 4)
#' # points added around a posterior mode near 6, the rest of the grid kept
#' finer <- sort(c(grid, seq(5.5, 7, by = 0.5)))
#' round(nu_gamma_prior(finer), 4)
nu_gamma_prior <- function(nu, shape = 2, rate = 0.1) {
  nu <- check_nu_values(nu)
  shape <- check_number(shape, "shape", lower = 0)
  rate <- check_number(rate, "rate", lower = 0)
  if (!is.finite(shape) || !is.finite(rate)) {
    stop_arg("`shape` and `rate` must be finite.")
  }
  order <- order(nu)
  sorted <- nu[order]
  k <- length(sorted)
  edges <- c(0, sqrt(sorted[-k] * sorted[-1]), Inf)
  cdf <- stats::pgamma(edges, shape = shape, rate = rate)
  masses <- numeric(k)
  masses[order] <- diff(cdf)
  masses
}

# The checked grid and its normalised masses, both in increasing order of nu;
# `continuous` is the prior when it is a density (else NULL).
nu_grid <- function(nu, nu_prior) {
  nu <- check_nu_values(nu)
  order <- order(nu)
  if (inherits(nu_prior, "ruvg_nu_prior")) {
    prior <- check_nu_prior(nu_prior)
    # the first cell reaches down to 0 and the last up to infinity, so the
    # cells hold all of the prior's mass
    masses <- nu_cell_masses(nu[order], prior)
    return(list(nu = nu[order], prior = masses / sum(masses), source = nu_prior_label(prior),
                continuous = prior))
  }
  if (!is.numeric(nu_prior) || length(nu_prior) != length(nu)) {
    stop_arg("`nu_prior` must be a prior from nu_prior_gamma() or a numeric vector of ",
             length(nu), " prior masses, one per value of `nu`", if (is.numeric(nu_prior)) {
               paste0(", not ", length(nu_prior))
             }, ".")
  }
  bad <- which(!is.finite(nu_prior))
  if (length(bad) > 0) {
    stop_arg("`nu_prior` must be finite; element ", bad[1], " is ", nu_prior[bad[1]], ".")
  }
  bad <- which(nu_prior < 0)
  if (length(bad) > 0) {
    stop_arg("`nu_prior` must not be negative; element ", bad[1], " is ", nu_prior[bad[1]],
             ".")
  }
  if (!(max(nu_prior) > 0)) {
    stop_arg("`nu_prior` puts no mass on any value of `nu`; give at least one positive ",
             "mass.")
  }
  # scaled by the largest mass first, so that huge masses do not overflow the sum
  masses <- as.double(nu_prior[order]) / max(nu_prior)
  list(nu = nu[order], prior = masses / sum(masses), source = "given", continuous = NULL)
}

# The masses of the cells of a sorted grid under a truncated prior: the cells
# are bounded at the geometric midpoints of neighbouring points, the first from
# 0 and the last to infinity, as in nu_gamma_prior().
nu_cell_masses <- function(nu, prior) {
  k <- length(nu)
  edges <- c(0, sqrt(nu[-k] * nu[-1]), Inf)
  diff(nu_prior_cdf(prior, edges))
}

check_nu_values <- function(nu) {
  if (!is.numeric(nu) || length(nu) == 0) {
    stop_arg("`nu` must be a numeric vector of degrees of freedom, not ",
             if (is.numeric(nu)) "an empty one" else describe(nu), ".")
  }
  bad <- which(!is.finite(nu))
  if (length(bad) > 0) {
    stop_arg("`nu` must be finite; element ", bad[1], " is ", nu[bad[1]], ". The Gaussian ",
             "model, the limit, is fitted as the reference.")
  }
  bad <- which(nu <= 0)
  if (length(bad) > 0) {
    stop_arg("`nu` must be positive; element ", bad[1], " is ", nu[bad[1]], ".")
  }
  if (anyDuplicated(nu)) {
    stop_arg("`nu` repeats ", nu[anyDuplicated(nu)], "; every grid point must differ.")
  }
  for (i in seq_along(nu)) check_nu_range(nu[i], paste0("element ", i, " of `nu`"))
  as.double(nu)
}

# The jobs of the grid's fits, then the Gaussian reference's, with the grid.
# The prior is resolved once, by the first job, and given to the others.
nu_jobs <- function(x, w, grid, tfrac, prior, nsim, nburn, chains, label = NULL) {
  prefix <- if (is.null(label)) "" else paste0(label, ": ")
  nu_labels <- paste0(prefix, "nu = ", format_nu(grid$nu))
  jobs <- vector("list", length(grid$nu) + 1)
  for (k in seq_along(grid$nu)) {
    jobs[[k]] <- twoblock_job(x, w, "student-t", grid$nu[k], tfrac, prior, nsim, nburn,
                              chains, "consistent", label = nu_labels[k])
    if (k == 1) {
      prior <- jobs[[1]]$info$prior
    }
  }
  jobs[[length(jobs)]] <- twoblock_job(x, w, "gaussian", NULL, tfrac, prior, nsim, 0, 1,
                                       "consistent", label = paste0(prefix, "gaussian"))
  list(jobs = jobs, grid = grid, label = label, nu_labels = nu_labels)
}

# The "ruvg_nu" object from the samplers' results of nu_jobs(), one list of
# chains per job.
nu_result <- function(batch, raws, call) {
  grid <- batch$grid
  k <- length(grid$nu)
  fits <- lapply(seq_len(k), function(i) {
    fit <- twoblock_fit(batch$jobs[[i]], raws[[i]], call)
    warn_disagreement(fit$logml_chains, batch$nu_labels[i])
    fit
  })
  names(fits) <- as.character(grid$nu)
  gaussian <- twoblock_fit(batch$jobs[[k + 1]], raws[[k + 1]], call)
  values <- t(vapply(fits, logml, numeric(2)))
  combined <- nu_combine(values[, "logml"], values[, "nse"], grid$prior)
  table <- data.frame(nu = grid$nu, logml = unname(values[, "logml"]),
                      nse = unname(values[, "nse"]), prior = grid$prior,
                      post_prob = combined$post_prob)
  interpolated <- if (is.null(grid$continuous)) {
    NULL
  } else {
    nu_interpolate(table$nu, table$logml, table$nse, grid$continuous)
  }
  first <- fits[[1]]
  structure(list(table = table,
                 logml = if (is.null(interpolated)) combined$logml else interpolated$logml,
                 logml_grid = combined$logml,
                 nu_summary = nu_summary(grid$nu, combined$post_prob),
                 interpolated = interpolated,
                 fits = fits, gaussian = gaussian, nu = grid$nu, nu_prior = grid$prior,
                 nu_prior_source = grid$source, nu_prior_density = grid$continuous,
                 errors = "student-t",
                 estimator = "consistent", first = first$first, second = first$second,
                 prior = first$prior, rows = first$rows, data = first$data,
                 chains = first$chains, nsim = first$nsim, nburn = first$nburn,
                 call = call),
            class = "ruvg_nu")
}

# Posterior probabilities proportional to prior x exp(logml), the log of
# sum(prior x exp(logml)) and its delta-method NSE; the largest term is
# factored out so that nothing overflows.
nu_combine <- function(logml, nse, prior) {
  terms <- log(prior) + logml
  top <- max(terms)
  scaled <- exp(terms - top)
  total <- sum(scaled)
  post <- scaled / total
  list(post_prob = post,
       logml = c(logml = top + log(total), nse = sqrt(sum(post^2 * nse^2))))
}

# The posterior of nu and the marginal likelihood with nu unknown under the
# continuous prior, from the grid's log marginal likelihoods interpolated by a
# natural cubic spline in log nu and integrated against the prior by Simpson's
# rule on `points` points. Beyond the grid's ends the log marginal likelihood is
# taken as at the nearest end, so the prior's mass outside enters with that
# value. The spline is linear in the grid's values, so the delta-method NSE has
# the weights d log m / d logml_k: the posterior means of the spline's basis
# functions (and of the ends' indicators outside the grid).
nu_interpolate <- function(nu, logml, nse, prior, points = 2001) {
  post <- nu_interpolated_posterior(nu, logml, prior, points)
  if (is.null(post)) {
    return(NULL)
  }
  k <- length(nu)
  ends <- numeric(k)
  ends[1] <- post$below
  ends[k] <- ends[k] + post$above
  slopes <- (colSums(post$weights * post$dens * post$basis) + ends) / post$total
  value <- c(logml = post$top + log(post$total), nse = sqrt(sum(slopes^2 * nse^2)))
  list(logml = value,
       nu_summary = c(mean = nu_posterior_moment(post, 1),
                      median = nu_posterior_quantile(post, 0.5),
                      lower = nu_posterior_quantile(post, 0.05),
                      upper = nu_posterior_quantile(post, 0.95)),
       outside = c(prior = 1 - (nu_prior_cdf(prior, nu[k]) - nu_prior_cdf(prior, nu[1])),
                   posterior = (post$below + post$above) / post$total),
       curve = data.frame(nu = exp(post$u), logml = post$spline,
                          density = post$dens / (post$total * exp(post$u))))
}

# The interpolated posterior of nu: on `points` points of u = log nu between
# the grid's ends the spline, its basis and the posterior density of u over
# exp(top) with its Simpson weights; the posterior masses below, inside and
# above the grid (over exp(top)) and the cumulative mass inside. NULL when the
# grid and the prior's bounds leave no interval.
nu_interpolated_posterior <- function(nu, logml, prior, points = 2001) {
  k <- length(nu)
  lo <- max(log(nu[1]), log(prior$lower))
  hi <- min(log(nu[k]), log(prior$upper))
  if (k < 2 || !(hi > lo) || any(!is.finite(logml))) {
    return(NULL)
  }
  u <- seq(lo, hi, length.out = points)
  basis <- vapply(seq_len(k), function(j) {
    stats::splinefun(log(nu), as.numeric(seq_len(k) == j), method = "natural")(u)
  }, numeric(points))
  spline <- drop(basis %*% logml)
  top <- max(spline, logml[c(1, k)])
  # prior density of u = log nu times m(y | nu), over exp(top)
  dens <- exp(spline - top + nu_prior_logpdf(prior, exp(u)) + u)
  weights <- simpson_weights(u)
  inside <- sum(weights * dens)
  below <- exp(logml[1] - top) * nu_prior_cdf(prior, nu[1])
  above <- exp(logml[k] - top) * (1 - nu_prior_cdf(prior, nu[k]))
  # distribution function: the cumulative trapezoid inside (fine enough on
  # `points` points), the prior's shape outside
  cum <- c(0, cumsum(diff(u) * (dens[-1] + dens[-points]) / 2))
  cum <- cum * inside / cum[points]
  list(nu = nu, logml = logml, prior = prior, u = u, basis = basis, spline = spline,
       top = top, dens = dens, weights = weights, inside = inside, below = below,
       above = above, total = inside + below + above, cum = cum)
}

nu_posterior_quantile <- function(post, level) {
  prior <- post$prior
  k <- length(post$nu)
  mass <- level * post$total
  if (mass <= post$below) {
    return(nu_prior_quantile(prior, mass / exp(post$logml[1] - post$top)))
  }
  if (mass <= post$below + post$inside) {
    return(exp(stats::approx(post$below + post$cum, post$u, mass, ties = "ordered")$y))
  }
  prior_mass <- (mass - post$below - post$inside) / exp(post$logml[k] - post$top)
  nu_prior_quantile(prior, min(1, nu_prior_cdf(prior, post$nu[k]) + prior_mass))
}

# E(nu^order) under the interpolated posterior; outside the grid the prior's
# moments over the tails, by the gamma distribution of shape + order.
nu_posterior_moment <- function(post, order) {
  prior <- post$prior
  k <- length(post$nu)
  outside <- function(a, b) {
    if (!(b > a)) return(0)
    prod(prior$shape + seq_len(order) - 1) / prior$rate^order *
      exp(gamma_log_mass(a, b, prior$shape + order, prior$rate) - prior$log_mass)
  }
  (sum(post$weights * post$dens * exp(order * post$u)) +
     exp(post$logml[1] - post$top) * outside(prior$lower, max(prior$lower, post$nu[1])) +
     exp(post$logml[k] - post$top) * outside(min(prior$upper, post$nu[k]), prior$upper)) /
    post$total
}

# The posterior of nu of a nu_posterior() result: its mean, standard deviation
# and quantiles at `probs`, interpolated under the prior's density unless
# `grid` is TRUE or the prior is given as masses, then on the grid.
nu_result_figures <- function(x, probs, grid = FALSE) {
  post <- if (!grid && !is.null(x$nu_prior_density)) {
    nu_interpolated_posterior(x$table$nu, x$table$logml, x$nu_prior_density)
  }
  if (is.null(post)) {
    nu <- x$table$nu
    p <- x$table$post_prob
    mean <- sum(p * nu)
    return(list(mean = mean, sd = sqrt(sum(p * (nu - mean)^2)),
                quantiles = vapply(probs, nu_grid_quantile, numeric(1), nu = nu, prob = p),
                source = "grid"))
  }
  mean <- nu_posterior_moment(post, 1)
  list(mean = mean, sd = sqrt(max(0, nu_posterior_moment(post, 2) - mean^2)),
       quantiles = vapply(probs, nu_posterior_quantile, numeric(1), post = post),
       source = "interpolated")
}

# Simpson's weights for an odd number of evenly spaced points
simpson_weights <- function(u) {
  n <- length(u)
  h <- (u[n] - u[1]) / (n - 1)
  w <- rep(c(2, 4), length.out = n)
  w[c(1, n)] <- 1
  w * h / 3
}

# Mean, median and the ends of the 90% interval of a distribution on the
# grid; a quantile is the smallest grid point whose cumulative probability
# reaches its level (up to rounding of the cumulative sums).
nu_summary <- function(nu, prob) {
  quantile <- function(level) nu_grid_quantile(nu, prob, level)
  c(mean = sum(prob * nu), median = quantile(0.5), lower = quantile(0.05),
    upper = quantile(0.95))
}

nu_grid_quantile <- function(nu, prob, level) {
  nu[min(which(cumsum(prob) >= level - 1e-9), length(nu))]
}

format_percent <- function(p) {
  paste0(formatC(100 * p, format = "f", digits = if (p > 0.999) 2 else 1), "%")
}

format_nu <- function(nu) {
  vapply(nu, function(v) format(v, digits = 4), character(1))
}

# The fits that hold 99% of the posterior probability, the most probable
# first: those that the model with nu unknown rests on.
nu_carrying <- function(object) {
  post <- object$table$post_prob
  order <- order(post, decreasing = TRUE)
  cum <- cumsum(post[order])
  order[seq_len(min(which(cum >= 0.99 - 1e-9), length(post)))]
}

# The diagnostics of the carrying fits, their rows named after nu.
nu_diagnostics <- function(object) {
  keep <- nu_carrying(object)
  parts <- lapply(keep, function(i) {
    d <- object$fits[[i]]$diagnostics
    rownames(d) <- paste0(rownames(d), " (nu = ", format_nu(object$nu[i]), ")")
    d
  })
  do.call(rbind, parts)
}

#' @export
as.data.frame.ruvg_nu <- function(x, row.names = NULL, optional = FALSE,
                                  stringsAsFactors = FALSE, ...) {
  # data.frame() passes `stringsAsFactors`, which a table of numbers has no use for
  check_dots(..., .fun = "as.data.frame()")
  check_nu_result(x)
  table <- x$table
  if (!is.null(row.names)) {
    if (!is.atomic(row.names) || length(row.names) != nrow(table) || anyNA(row.names) ||
        anyDuplicated(row.names)) {
      stop_arg("`row.names` must be NULL or ", nrow(table), " distinct names.")
    }
    rownames(table) <- row.names
  }
  table
}

#' @export
logml.ruvg_nu <- function(object, ...) {
  check_dots(..., .fun = "logml()")
  check_nu_result(object, "object")
  object$logml
}

#' @export
nobs.ruvg_nu <- function(object, ...) {
  check_dots(..., .fun = "nobs()")
  check_nu_result(object, "object")
  length(object$rows)
}

#' @export
print.ruvg_nu <- function(x, digits = 4, ...) {
  check_dots(..., .fun = "print()")
  check_nu_result(x)
  check_digits(digits)
  print_nu_run(x)
  prior_text <- if (identical(x$nu_prior_source, "given")) {
    "the given masses"
  } else {
    paste(x$nu_prior_source, "(its masses over the grid's cells on the grid)")
  }
  cat("  prior of nu: ", prior_text, "\n", sep = "")
  s <- x$nu_summary
  cat(sprintf("  posterior of nu on the grid: mean %s, median %s, 90%% interval %s to %s\n",
              format(s[["mean"]], digits = 3), format_nu(s[["median"]]),
              format_nu(s[["lower"]]), format_nu(s[["upper"]])))
  cat("  log marginal likelihood on the grid (consistent estimator): ",
      format_logml(x$logml_grid), "\n", sep = "")
  interpolated <- x$interpolated
  if (!is.null(interpolated)) {
    s <- interpolated$nu_summary
    cat(sprintf("  interpolated in log nu, under the prior's density: mean %s, median %s, %s\n",
                format(s[["mean"]], digits = 3), format(s[["median"]], digits = 3),
                sprintf("90%% interval %s to %s", format(s[["lower"]], digits = 3),
                        format(s[["upper"]], digits = 3))))
    cat("    log marginal likelihood: ", format_logml(interpolated$logml), "\n", sep = "")
    out <- interpolated$outside
    cat(sprintf(paste0("    outside the grid (%s to %s): prior mass %s, posterior mass %s ",
                       "(log marginal likelihood as at the nearest end)\n"),
                format_nu(min(x$nu)), format_nu(max(x$nu)), format_percent(out[["prior"]]),
                format_percent(out[["posterior"]])))
    if (out[["posterior"]] > 0.01) {
      cat("    the posterior reaches past the grid: extend it to cover the posterior\n")
    }
  }
  cat("  Gaussian model: ", format_logml(logml(x$gaussian)), "\n", sep = "")
  top <- which.max(x$table$post_prob)
  if (x$table$post_prob[top] >= 0.9 && length(x$nu) > 1) {
    hint <- if (is.null(interpolated)) {
      "a finer grid around it resolves the posterior"
    } else {
      "the interpolated posterior resolves it"
    }
    cat(sprintf("  %s of the posterior probability on the grid is at nu = %s: %s\n",
                format_percent(x$table$post_prob[top]), format_nu(x$nu[top]), hint))
  }
  cat("\n")
  shown <- data.frame(
    nu = format_nu(x$table$nu),
    logml = formatC(x$table$logml, format = "f", digits = 3),
    nse = formatC(x$table$nse, format = "g", digits = 2, flag = "#"),
    prior = format(signif(x$table$prior, digits)),
    post_prob = format(signif(x$table$post_prob, digits)),
    stringsAsFactors = FALSE
  )
  print(shown, row.names = FALSE, right = TRUE)
  warn_nu_diagnostics(x)
  invisible(x)
}

# The model, its blocks, rows and runs of a nu_posterior() result.
print_nu_run <- function(x) {
  blocks <- if (length(x$second) > 0) "two-block model" else "first-block model"
  cat("Student-t ", blocks, ", nu unknown\n", sep = "")
  rows <- print_blocks(x)
  at <- if (length(x$nu) == 1) "at one value" else sprintf("at each of %d values", length(x$nu))
  cat("  ", rows, "; ", at, " of nu, ",
      sprintf("%s of %d draws after %d burn-in sweeps", plural(x$chains, "chain"), x$nsim,
              x$nburn), threads_note(x$fits[[1]]), "\n", sep = "")
}

#' Summaries of the posterior of nu over a grid
#'
#' The summaries of a [nu_posterior()] result: the posterior of
#' \eqn{\nu}{nu} interpolated between the grid points under the prior's
#' density (see the section "Interpolated between the grid points" of
#' [nu_posterior()]), or with `grid = TRUE` the grid's discrete posterior, and
#' the other parameters of the model with \eqn{\nu}{nu} unknown from the
#' fits' draws mixed by the posterior probabilities of their \eqn{\nu}{nu}
#' (its section "Draws averaged over nu"). With many rows the posterior of
#' \eqn{\nu}{nu} is narrower than a cell of the grid, and the grid's figures
#' are artefacts of the grid: a median at a grid point and an interval of
#' zero width. A prior given as masses has only the grid's figures.
#'
#' In `summary()`, the row of `nu` gives the posterior mean, standard
#' deviation and quantiles of \eqn{\nu}{nu} (no diagnostics: they are
#' figures of a distribution, not of chains); its print adds the median and
#' the 90% interval and the log marginal likelihood with \eqn{\nu}{nu}
#' unknown (on the grid with `grid = TRUE`). `coef()` gives the posterior
#' means, `nu` first. [tidy()] takes `grid` too.
#'
#' @param object The result of [nu_posterior()].
#' @param probs The quantiles to show.
#' @param grid `FALSE` (the default) for the interpolated posterior of
#'   \eqn{\nu}{nu}, `TRUE` for the grid's.
#' @param ... Not used: arguments of other names are refused.
#' @returns `summary()`: an object of class `"summary.ruvg_nu"`, a list with
#'   `table` (one row per parameter: `mean`, `sd`, the quantiles, `rhat`,
#'   `ess_bulk` and `ess_tail`), `nu` (the posterior `mean`, `median`,
#'   `lower` and `upper` end of the 90% interval of \eqn{\nu}{nu}), `source`
#'   (`"interpolated"` or `"grid"`), `logml` and the result `object`.
#'   `coef()`: a named vector.
#' @seealso [nu_posterior()], [tidy.ruvg_fit()]
#' @export
#' @examples
#' returns <- 100 * diff(log(EuStockMarkets))
#' set.seed(1)
#' post <- nu_posterior(returns[1:400, c("DAX", "SMI")],
#'                      returns[1:400, "FTSE", drop = FALSE],
#'                      nu = c(3, 5, 8, 15, 30), nsim = 200, nburn = 50,
#'                      chains = 2)
#' summary(post)
#' summary(post, grid = TRUE)$nu
#' coef(post)[1:3]
summary.ruvg_nu <- function(object, probs = c(0.025, 0.5, 0.975), grid = FALSE, ...) {
  check_dots(..., .fun = "summary()")
  check_nu_result(object, "object")
  check_probs(probs)
  grid <- check_flag(grid, "grid")
  mixed <- nu_mixed_draws(object)
  table <- draws_table(mixed, probs)
  nu <- nu_result_figures(object, probs, grid)
  table["nu", ] <- c(nu$mean, nu$sd, nu$quantiles, NA, NA, NA)
  interval <- nu_result_figures(object, c(0.5, 0.05, 0.95), grid)$quantiles
  structure(list(table = table,
                 nu = c(mean = nu$mean, median = interval[1], lower = interval[2],
                        upper = interval[3]),
                 source = nu$source,
                 logml = if (nu$source == "grid") object$logml_grid else object$logml,
                 object = object),
            class = "summary.ruvg_nu")
}

#' @export
print.summary.ruvg_nu <- function(x, digits = 4, ...) {
  check_dots(..., .fun = "print()")
  check_nu_result(x$object, "x$object")
  check_digits(digits)
  if (!is.numeric(x$nu) || !is.matrix(x$table) ||
      !isTRUE(x$source %in% c("interpolated", "grid")) ||
      !is.numeric(x$logml) || length(x$logml) != 2 || !is.finite(x$logml[1])) {
    stop_arg("`x` is not a summary of summary.ruvg_nu(); it may have been edited.")
  }
  print_nu_run(x$object)
  how <- if (x$source == "grid") "on the grid" else
    "interpolated in log nu, under the prior's density"
  cat(sprintf("  posterior of nu %s: mean %s, median %s, 90%% interval %s to %s\n", how,
              format(x$nu[["mean"]], digits = 3), format(x$nu[["median"]], digits = 3),
              format(x$nu[["lower"]], digits = 3), format(x$nu[["upper"]], digits = 3)))
  cat("  log marginal likelihood with nu unknown (consistent estimator): ",
      format_logml(x$logml), "\n\n", sep = "")
  print(x$table, digits = digits)
  cat("The parameters other than nu are the fits' draws mixed by the posterior ",
      "probabilities\nof their nu; judge their chains by summary() of the fits.\n", sep = "")
  invisible(x)
}

#' @rdname summary.ruvg_nu
#' @export
coef.ruvg_nu <- function(object, grid = FALSE, ...) {
  check_dots(..., .fun = "coef()")
  check_nu_result(object, "object")
  grid <- check_flag(grid, "grid")
  draws <- nu_stacked_draws(object, "object")$draws
  c(nu = nu_result_figures(object, 0.5, grid)$mean,
    colMeans(draws[, colnames(draws) != "nu", drop = FALSE]))
}

# One warning for the carrying fits whose parameters fail the diagnostics.
warn_nu_diagnostics <- function(object) {
  keep <- nu_carrying(object)
  failing <- keep[vapply(keep, function(i) {
    !is.null(diagnostics_warning(object$fits[[i]]$diagnostics, object$chains))
  }, logical(1))]
  if (length(failing) == 0) {
    return(invisible(FALSE))
  }
  failing <- sort(failing)
  message <- paste0("R-hat above 1.01 or bulk ESS below 100 per chain in the fits at nu = ",
                    paste(format_nu(object$nu[failing]), collapse = ", "),
                    "; see summary(x$fits[[\"", object$nu[failing[1]], "\"]]). ",
                    "Run longer chains before relying on these draws.")
  warning(warning_condition(message, "ruvg_diagnostics"))
  invisible(TRUE)
}

#' Plot the posterior of nu
#'
#' Against \eqn{\nu}{nu} on a log axis: the log marginal likelihood of each
#' fit of the grid with bars of plus and minus two numerical standard
#' errors, the Gaussian model's exact value (dashed) and the log marginal
#' likelihood of the model with \eqn{\nu}{nu} unknown (dotted) as reference
#' lines; and the posterior probabilities of the grid points (bars) with
#' their prior masses (open circles), under a title with the posterior mean
#' and 90% interval of \eqn{\nu}{nu} (of the interpolated posterior where
#' there is one).
#'
#' A single panel takes the next figure of the current array ([par()]'s
#' `mfrow` or `mfcol`, or [layout()]) as [plot()] does, and leaves its
#' coordinates in place, so that [lines()], [abline()], [points()] or
#' [legend()] add to it. Both panels take a page of their own; afterwards the
#' array of figures is back and the next plot starts on a new page (an array
#' set by `mfcol` or [layout()] comes back as an `mfrow` array of as many rows
#' and columns: R keeps no record of them that could be read back).
#'
#' @param x The result of [nu_posterior()].
#' @param which The panels: `"logml"`, `"posterior"` or both (the default,
#'   one above the other).
#' @param ... Graphical arguments of [plot()] (`main`, `xlab`, `ylim`, `pch`,
#'   `col`, ...), each replacing the default of that name in every panel;
#'   other arguments are refused.
#' @returns `x`, invisibly. Of the graphical parameters ([par()]), the
#'   panels' page sets the array of figures and the margins while it is
#'   drawn and puts them back; a single panel sets none.
#' @export
#' @examples
#' set.seed(1)
#' post <- nu_posterior(100 * diff(log(EuStockMarkets))[1:300, 1:2],
#'                      nu = c(3, 6, 12, 24), nsim = 100, nburn = 20, chains = 1)
#' plot(post)
#' plot(post, which = "posterior")
plot.ruvg_nu <- function(x, which = c("logml", "posterior"), ...) {
  if (!is.character(which) || length(which) == 0 || anyNA(which) ||
      !all(which %in% c("logml", "posterior"))) {
    stop_arg("`which` must be \"logml\", \"posterior\" or both.")
  }
  check_nu_result(x)
  dots <- graphical_args(...)
  which <- unique(which)
  if (length(which) > 1) {
    # room at the right for the axis of the interpolated density
    op <- panel_page(length(which), 1, mar = c(4, 4, 2, if (is.null(x$interpolated)) 1 else 3))
    on.exit(graphics::par(op), add = TRUE)
  }
  table <- x$table
  xlim <- range(table$nu) * c(0.9, 1.1)
  # the posterior of the interpolated curve where there is one, not the grid's
  summary <- if (is.null(x$interpolated)) x$nu_summary else x$interpolated$nu_summary
  mean <- format(summary[["mean"]], digits = 3)
  lower <- format_nu(summary[["lower"]])
  upper <- format_nu(summary[["upper"]])
  xlab <- expression(nu ~ "(log scale)")
  for (panel in which) {
    if (panel == "logml") {
      half <- ifelse(is.na(table$nse), 0, 2 * table$nse)
      gauss <- logml(x$gaussian)[["logml"]]
      unknown <- x$logml[["logml"]]
      draw_graphics(graphics::plot, list(
        x = table$nu, y = table$logml, log = "x", xlim = xlim,
        ylim = range(table$logml - half, table$logml + half, gauss, unknown),
        pch = 19, xlab = xlab, ylab = "log marginal likelihood",
        main = expression("Log marginal likelihood by" ~ nu)), dots)
      bars <- half > 0
      graphics::segments(table$nu[bars], (table$logml - half)[bars], table$nu[bars],
                         (table$logml + half)[bars])
      # the reference lines are labelled at the left, where small nu scores low
      middle <- mean(graphics::par("usr")[3:4])
      graphics::abline(h = gauss, lty = 2)
      graphics::text(xlim[1], gauss, "Gaussian", adj = c(0, if (gauss < middle) -0.5 else 1.5),
                     cex = 0.8)
      graphics::abline(h = unknown, lty = 3)
      graphics::text(xlim[1], unknown, expression(nu ~ "unknown"),
                     adj = c(0, if (unknown < middle) -0.5 else 1.5), cex = 0.8)
      if (!is.null(x$interpolated)) {
        curve <- x$interpolated$curve
        graphics::lines(curve$nu, curve$logml, col = "grey40")
      }
    } else {
      draw_graphics(graphics::plot, list(
        x = table$nu, y = table$post_prob, log = "x", xlim = xlim,
        ylim = c(0, max(table$post_prob, table$prior)), type = "h", lwd = 3,
        xlab = xlab, ylab = "probability",
        main = bquote("Posterior of" ~ nu * ": mean" ~ .(mean) * ", 90% interval" ~
                        .(lower) ~ "to" ~ .(upper))), dots)
      graphics::points(table$nu, table$prior, pch = 1)
      labels <- c("posterior", "prior")
      if (!is.null(x$interpolated)) {
        # the interpolated posterior density, on its own scale at the right
        curve <- x$interpolated$curve
        scale <- max(table$post_prob, table$prior) / max(curve$density)
        graphics::lines(curve$nu, curve$density * scale, col = "grey40")
        ticks <- pretty(c(0, max(curve$density)))
        graphics::axis(4, at = ticks * scale, labels = ticks, col.axis = "grey40")
        labels <- c(labels, "interpolated density (right axis)")
      }
      graphics::legend("topright", labels, lty = c(1, NA, 1)[seq_along(labels)],
                       lwd = c(3, NA, 1)[seq_along(labels)], pch = c(NA, 1, NA)[seq_along(labels)],
                       col = c("black", "black", "grey40")[seq_along(labels)], bty = "n",
                       cex = 0.8)
    }
  }
  invisible(x)
}

# The draws of the model with nu unknown: iterations x chains x variables,
# `nu` first; see the section "Draws averaged over nu" of nu_posterior().
nu_draws_array <- function(x, arg = "x") {
  check_nu_result(x, arg)
  n <- x$nsim
  counts <- allocate_draws(x$table$post_prob, n)
  used <- which(counts > 0)
  iteration <- unlist(lapply(used, function(i) {
    floor((seq_len(counts[i]) - 0.5) * n / counts[i]) + 1
  }))
  source <- rep(used, counts[used])
  order <- order(iteration, source)
  iteration <- iteration[order]
  source <- source[order]
  names <- colnames(x$fits[[1]]$draws)
  values <- array(NA_real_, c(n, x$chains, length(names) + 1),
                  dimnames = list(NULL, NULL, c("nu", names)))
  for (k in seq_len(x$chains)) {
    values[, k, 1] <- x$nu[source]
    for (i in used) {
      at <- source == i
      draws <- x$fits[[i]]$draws[x$fits[[i]]$chain == k, , drop = FALSE]
      values[at, k, -1] <- draws[iteration[at], , drop = FALSE]
    }
  }
  posterior::as_draws_array(values)
}

# n draws split in proportion to the probabilities by largest remainders,
# ties to the earlier element.
allocate_draws <- function(prob, n) {
  share <- prob * n
  counts <- floor(share)
  left <- n - sum(counts)
  if (left > 0) {
    extra <- order(-(share - counts), seq_along(share))[seq_len(left)]
    counts[extra] <- counts[extra] + 1
  }
  counts
}

#' @rdname ruvg_draws
#' @exportS3Method posterior::as_draws_df
as_draws_df.ruvg_nu <- function(x, ...) {
  # posterior's conversions of a draws_array take no further arguments
  check_dots(..., .fun = "as_draws_df()")
  posterior::as_draws_df(nu_draws_array(x))
}

#' @rdname ruvg_draws
#' @exportS3Method posterior::as_draws_array
as_draws_array.ruvg_nu <- function(x, ...) {
  # posterior's conversions of a draws_array take no further arguments
  check_dots(..., .fun = "as_draws_array()")
  posterior::as_draws_array(nu_draws_array(x))
}

#' @rdname ruvg_draws
#' @exportS3Method posterior::as_draws
as_draws.ruvg_nu <- function(x, ...) {
  # posterior's conversions of a draws_array take no further arguments
  check_dots(..., .fun = "as_draws()")
  posterior::as_draws_array(nu_draws_array(x))
}

# The label of the Student-t model with nu unknown in comparisons.
nu_unknown_label <- "Student-t, nu unknown"

# A "ruvg_nu" result or a candidate model with nu = "unknown".
nu_unknown <- function(object) {
  inherits(object, "ruvg_nu") || identical(object$nu, "unknown")
}
