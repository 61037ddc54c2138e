returns <- 100 * diff(log(EuStockMarkets))[1:300, ]

quiet <- function(expr) {
  suppressWarnings(expr, classes = c("ruvg_chains_disagree", "ruvg_diagnostics"))
}

log_sum_exp <- function(v) max(v) + log(sum(exp(v - max(v))))

test_that("posterior probabilities are prior times exp(logml), normalised; logml integrates nu", {
  set.seed(4)
  # an unsorted grid: the masses and the fits must follow their nu
  post <- quiet(nu_posterior(returns[, 1:2], nu = c(12, 3, 6), nu_prior = c(2, 5, 3),
                             nsim = 100, nburn = 20, chains = 2))
  expect_s3_class(post, "ruvg_nu")
  tab <- as.data.frame(post)
  expect_identical(names(tab), c("nu", "logml", "nse", "prior", "post_prob"))
  expect_identical(tab$nu, c(3, 6, 12))
  expect_equal(tab$prior, c(0.5, 0.3, 0.2))
  expect_identical(vapply(post$fits, function(f) f$nu, numeric(1)), c("3" = 3, "6" = 6, "12" = 12))
  expect_identical(unname(t(vapply(post$fits, logml, numeric(2)))),
                   unname(as.matrix(tab[, c("logml", "nse")])))
  weight <- tab$prior * exp(tab$logml - max(tab$logml))
  expect_equal(tab$post_prob, weight / sum(weight))
  expect_equal(logml(post)[["logml"]], log_sum_exp(log(tab$prior) + tab$logml))
  expect_equal(logml(post)[["nse"]], sqrt(sum(tab$post_prob^2 * tab$nse^2)))
  expect_equal(post$nu_summary[["mean"]], sum(tab$post_prob * tab$nu))
  # every fit, and the Gaussian reference, on the same rows with the same prior
  for (fit in c(post$fits, list(post$gaussian))) {
    expect_identical(fit$rows, post$rows)
    expect_identical(fit$prior, post$prior)
    expect_identical(fit$estimator, if (fit$errors == "gaussian") "exact" else "consistent")
  }
  expect_identical(logml(post$gaussian),
                   logml(fit_twoblock(returns[, 1:2], nsim = 5)))
  expect_identical(nobs(post), 270L)
  # a zero mass gives a zero posterior probability, and the values of logml
  # that would overflow exp() still combine
  set.seed(4)
  zero <- quiet(nu_posterior(returns[, 1:2], nu = c(12, 3, 6), nu_prior = c(2, 0, 3),
                             nsim = 100, nburn = 20, chains = 2))
  expect_identical(zero$table$post_prob[1], 0)
  combined <- ruvg:::nu_combine(c(-1e4, -1e4 + log(3)), c(0.1, 0.2), c(0.5, 0.5))
  expect_equal(combined$post_prob, c(0.25, 0.75))
  expect_equal(combined$logml[["logml"]], -1e4 + log(2))
  expect_equal(combined$logml[["nse"]], sqrt(0.25^2 * 0.01 + 0.75^2 * 0.04))
})

test_that("the median and the 90% interval are quantiles of the distribution on the grid", {
  nu <- c(2, 4, 8, 16)
  cases <- list(
    list(p = c(0.25, 0.25, 0.25, 0.25), median = 4, lower = 2, upper = 16),
    # cumulative sums that reach a level exactly take that grid point
    list(p = c(0.05, 0.45, 0.4, 0.1), median = 4, lower = 2, upper = 16),
    list(p = c(0.01, 0.03, 0.91, 0.05), median = 8, lower = 8, upper = 8),
    list(p = c(0, 0, 0, 1), median = 16, lower = 16, upper = 16)
  )
  for (case in cases) {
    s <- ruvg:::nu_summary(nu, case$p)
    expect_identical(s[c("median", "lower", "upper")],
                     c(median = case$median, lower = case$lower, upper = case$upper))
    expect_equal(s[["mean"]], sum(nu * case$p))
  }
})

test_that("the default prior is gamma(2, 0.1) on [1, Inf) over cells bounded at geometric midpoints", {
  grid <- c(20, 2.1, 5, 100)
  cells <- list(c(0, sqrt(2.1 * 5)), c(sqrt(2.1 * 5), sqrt(5 * 20)),
                c(sqrt(5 * 20), sqrt(20 * 100)), c(sqrt(20 * 100), Inf))
  by_integral <- function(lower) {
    vapply(cells, function(cell) {
      stats::integrate(function(v) v * exp(-v / 10) / 100, max(cell[1], lower), cell[2])$value
    }, numeric(1))
  }
  untruncated <- by_integral(0)
  expect_equal(nu_gamma_prior(grid), untruncated[c(3, 1, 2, 4)], tolerance = 1e-6)
  expect_equal(sum(nu_gamma_prior(grid, shape = 3, rate = 1)), 1)
  set.seed(1)
  post <- quiet(nu_posterior(returns[, 1:2], nu = grid, nsim = 30, nburn = 5, chains = 1))
  truncated <- by_integral(1)
  expect_equal(post$nu_prior, truncated / sum(truncated), tolerance = 1e-6)
  expect_identical(post$nu_prior_source, "gamma(2, 0.1) truncated to [1, Inf)")
  # the default grid covers the default prior's support but for a mass of 1e-7
  default <- eval(formals(nu_posterior)$nu)
  expect_gte(length(default), 12)
  expect_identical(range(default), c(1, 200))
  expect_lt(1 - stats::pgamma(200, 2, 0.1) / stats::pgamma(1, 2, 0.1, lower.tail = FALSE),
            1e-7)
  expect_lt(max(diff(log(default))), 0.45)
})

test_that("against exact values by quadrature, the posterior agrees within the NSEs", {
  set.seed(1)
  x <- 1 + 2 * rt(15, 4)
  grid <- c(8, 2, 16, 4)
  set.seed(2)
  post <- quiet(nu_posterior(x, nu = grid, prior = lambda_prior(4, 0.2), nsim = 5000,
                             nburn = 500, chains = 2))
  tab <- as.data.frame(post)
  exact <- vapply(tab$nu, function(v) exact_first_block(x, 4, 0.2, v), numeric(1))
  expect_true(all(abs(tab$logml - exact) < 4 * tab$nse))
  exact_terms <- log(tab$prior) + exact
  exact_post <- exp(exact_terms - log_sum_exp(exact_terms))
  # delta method: d p_k / d logml_j = p_k (1{k = j} - p_j)
  p <- tab$post_prob
  jacobian <- diag(p) - outer(p, p)
  post_nse <- sqrt(drop(jacobian^2 %*% tab$nse^2))
  expect_true(all(abs(p - exact_post) < 4 * post_nse))
  value <- post$logml_grid
  expect_lt(abs(value[["logml"]] - log_sum_exp(exact_terms)), 4 * value[["nse"]])
  # the posterior differs from the prior by more than those errors
  expect_true(any(abs(p - tab$prior) > 20 * post_nse))
})

test_that("on t data the posterior of nu concentrates around the true value as n grows", {
  set.seed(3)
  n <- 1200
  tau <- stats::rgamma(n, 2, 2)
  x <- 1 + stats::rnorm(n) / sqrt(tau)
  w <- 0.5 * x + stats::rnorm(n) / sqrt(tau)
  fit <- function(m) {
    set.seed(30)
    quiet(nu_posterior(x[1:m], w[1:m], nsim = 300, nburn = 100, chains = 1))
  }
  small <- fit(100)
  large <- fit(n)
  near <- function(post) sum(post$table$post_prob[post$nu >= 3.2 & post$nu <= 5])
  spread <- function(post) {
    p <- post$table$post_prob
    sqrt(sum(p * (log(post$nu) - sum(p * log(post$nu)))^2))
  }
  expect_lt(near(small), 0.7)
  expect_gt(near(large), 0.95)
  expect_lt(spread(large), spread(small) / 2)
  s <- large$nu_summary
  expect_true(s[["lower"]] <= 4 && s[["upper"]] >= 4)
  expect_true(s[["lower"]] >= 3.2 && s[["upper"]] <= 6.3)
  expect_lt(abs(s[["mean"]] - 4), abs(small$nu_summary[["mean"]] - 4))
})

test_that("bad grids and prior masses are refused before anything is fitted", {
  x <- returns[, 1:2]
  cases <- list(
    list(nu = c(3, 0), prior = NULL, "`nu` must be positive; element 2 is 0"),
    list(nu = c(-1, 3), prior = NULL, "`nu` must be positive; element 1 is -1"),
    list(nu = c(3, 5, 3), prior = NULL, "`nu` repeats 3"),
    list(nu = c(3, Inf), prior = NULL, "`nu` must be finite; element 2 is Inf"),
    list(nu = c(3, NA), prior = NULL, "`nu` must be finite; element 2 is NA"),
    list(nu = numeric(), prior = NULL, "`nu` must be a numeric vector .* an empty one"),
    list(nu = "5", prior = NULL, "`nu` must be a numeric vector"),
    list(nu = c(3, 5), prior = c(1, -1), "`nu_prior` must not be negative; element 2 is -1"),
    list(nu = c(3, 5), prior = c(0, 0), "`nu_prior` puts no mass on any value"),
    list(nu = c(3, 5), prior = c(1, 2, 3), "2 prior masses, one per value of `nu`, not 3"),
    list(nu = c(3, 5), prior = c(1, NaN), "`nu_prior` must be finite; element 2 is NaN"),
    list(nu = c(3, 5), prior = c(1, Inf), "`nu_prior` must be finite"),
    list(nu = c(3, 5), prior = "a",
         "`nu_prior` must be a prior from nu_prior_gamma\\(\\) or a numeric vector")
  )
  set.seed(1)
  seed <- .Random.seed
  for (case in cases) {
    args <- list(x, nu = case$nu, nsim = 30, nburn = 5, chains = 1)
    if (!is.null(case$prior)) args$nu_prior <- case$prior
    expect_error(do.call(nu_posterior, args), case[[3]])
  }
  expect_error(nu_posterior(x, nu = c(3, 5), nsim = 20), "`nsim` must be a whole number")
  expect_error(nu_posterior(x, nu = c(3, 5), tfrac = 0.001), "training rows")
  expect_error(nu_gamma_prior(c(2, 4), rate = 0), "`rate` must be greater than 0")
  # no random number was drawn: no fit started
  expect_identical(.Random.seed, seed)
})

test_that("compare_models() takes the model with nu unknown, fitted or as a candidate", {
  x <- returns[, 1:2]
  w <- returns[, 3, drop = FALSE]
  grid <- eval(formals(nu_posterior)$nu)
  set.seed(11)
  post <- quiet(nu_posterior(x, w, nsim = 30, nburn = 5, chains = 2))
  cmp <- compare_models(post, post$gaussian, t5 = post$fits[["5.6"]])
  expect_setequal(cmp$model, c("Student-t, nu unknown", "gaussian DAX,SMI | CAC", "t5"))
  row <- cmp[cmp$model == "Student-t, nu unknown", ]
  expect_identical(c(row$logml, row$nse), unname(logml(post)))
  expect_identical(row$chains, 2)
  # the diagnostics of the fits that carry the posterior
  carrying <- post$fits[ruvg:::nu_carrying(post)]
  rhat <- unlist(lapply(carrying, function(f) f$diagnostics[, "rhat"]))
  ess <- unlist(lapply(carrying, function(f) f$diagnostics[, "ess_bulk"]))
  expect_identical(row$rhat, max(rhat, na.rm = TRUE))
  expect_identical(row$ess_bulk, min(ess, na.rm = TRUE))
  expect_output(print(cmp), "Comparison of 3 models on 270 evaluation rows \\(prior from")
  expect_identical(compare_models(unknown = post)$model, "unknown")
  # a fit on other rows is refused
  other <- fit_twoblock(x, w, tfrac = 0.2, nsim = 5)
  expect_error(compare_models(post, other), "training samples differ")
  # as a candidate model: the fit of fit_twoblock() with nu sampled, from the
  # same seed, in one list of tasks with the other candidates
  unknown <- candidate_model(c("DAX", "SMI"), "CAC", errors = "t", nu = "unknown")
  expect_output(print(unknown), paste0("Student-t \\(nu unknown, prior gamma\\(2, 0.1\\) ",
                                       "truncated to \\[1, Inf\\)\\) candidate model"))
  set.seed(11)
  alone <- quiet(compare_models(unknown, data = returns[, 1:3], nsim = 30, nburn = 5,
                                chains = 2))
  set.seed(11)
  sampled <- quiet(fit_twoblock(x, w, errors = "t", nu = "unknown", nsim = 30, nburn = 5,
                                chains = 2))
  expect_identical(alone$logml, logml(sampled)[["logml"]])
  expect_identical(attr(alone, "fits")[[1]]$draws, sampled$draws)
  set.seed(12)
  narrow <- candidate_model(c("DAX", "SMI"), "CAC", errors = "t", nu = "unknown",
                            nu_prior = nu_prior_gamma(lower = 3, upper = 8))
  both <- quiet(compare_models(narrow, candidate_model(c("DAX", "SMI"), "CAC"),
                               data = returns[, 1:3], nsim = 30, nburn = 5, chains = 1))
  expect_identical(nrow(both), 2L)
  fit <- attr(both, "fits")[["Student-t, nu unknown"]]
  expect_identical(fit$nu, "unknown")
  expect_true(all(fit$draws[, "nu"] >= 3 & fit$draws[, "nu"] <= 8))
  expect_error(candidate_model("DAX", errors = "t", nu = "many"),
               "`nu` must be a positive number or \"unknown\"")
})

test_that("model-averaged draws mix the fits by posterior probability without random numbers", {
  set.seed(6)
  post <- quiet(nu_posterior(returns[, 1:2], returns[, 3, drop = FALSE], nu = c(2.5, 5, 10, 40),
                             nsim = 50, nburn = 10, chains = 2))
  set.seed(99)
  seed <- .Random.seed
  draws <- posterior::as_draws_df(post)
  expect_identical(.Random.seed, seed)
  expect_identical(posterior::as_draws_df(post), draws)
  expect_identical(posterior::variables(draws), c("nu", colnames(post$fits[[1]]$draws)))
  expect_identical(posterior::nchains(draws), 2L)
  expect_identical(posterior::niterations(draws), 50L)
  # per chain, the counts are the largest-remainder split of 50 draws
  counts <- table(factor(draws$nu[draws$.chain == 1], levels = post$nu))
  share <- 50 * post$table$post_prob
  expect_true(all(abs(as.numeric(counts) - share) < 1))
  expect_identical(sum(counts), 50L)
  # every draw is a draw of the fit at its nu, chain for chain
  values <- as.matrix(as.data.frame(draws)[, -1])[, seq_len(ncol(post$fits[[1]]$draws))]
  for (i in seq_len(nrow(values))) {
    fit <- post$fits[[format(draws$nu[i])]]
    own <- fit$draws[fit$chain == draws$.chain[i], , drop = FALSE]
    expect_true(any(colSums(abs(t(own) - values[i, ])) == 0))
  }
  expect_identical(dim(posterior::as_draws_array(post)), c(50L, 2L, 9L))
  # the allocation of draws by largest remainders
  expect_identical(ruvg:::allocate_draws(c(0.5, 0.3, 0.2), 10), c(5, 3, 2))
  expect_identical(ruvg:::allocate_draws(c(0.34, 0.33, 0.33), 10), c(4, 3, 3))
  expect_identical(ruvg:::allocate_draws(c(0.999, 0.001, 0), 5), c(5, 0, 0))
})

test_that("print and plot show the posterior of nu; results follow the seed, not the plan", {
  skip_if_not_installed("future")
  run <- function() {
    set.seed(21)
    quiet(nu_posterior(returns[, 1:2], nu = c(3, 8, 30), nsim = 30, nburn = 5, chains = 2))
  }
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  post <- run()
  future::plan(future::multisession, workers = 2)
  expect_identical(run()$table, post$table)
  future::plan(future::sequential)
  out <- capture.output(quiet(print(post)))
  expect_match(out[1], "Student-t first-block model, nu unknown")
  expect_true(any(grepl("at each of 3 values of nu, 2 chains of 30 draws", out)))
  expect_true(any(grepl("posterior of nu on the grid: mean .*, median .*, 90% interval .* to",
                        out)))
  expect_true(any(grepl("interpolated in log nu, under the prior's density: mean .*, median", out)))
  expect_true(any(grepl("outside the grid \\(3 to 30\\): prior mass .*, posterior mass", out)))
  expect_true(any(grepl("Gaussian model: .* \\(exact\\)", out)))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_invisible(plot(post))
  expect_invisible(plot(post, which = "posterior"))
  expect_error(plot(post, which = "trace"), "`which` must be")
})

test_that("tidy(), coef() and summary() give the interpolated posterior of nu, the grid's by an argument", {
  set.seed(7)
  post <- quiet(nu_posterior(returns[, 1:2], returns[, 3, drop = FALSE],
                             nu = c(2, 2.8, 4, 5.6, 8, 11, 16, 22, 32, 45), nsim = 40,
                             nburn = 10, chains = 1))
  # by the trapezoid over the interpolated density, which holds all but a
  # negligible part of the posterior
  curve <- post$interpolated$curve
  expect_lt(post$interpolated$outside[["posterior"]], 1e-6)
  trapezoid <- function(f) sum(diff(curve$nu) * (f[-1] + f[-nrow(curve)]) / 2)
  mean <- trapezoid(curve$nu * curve$density)
  sd <- sqrt(trapezoid((curve$nu - mean)^2 * curve$density))
  cdf <- c(0, cumsum(diff(curve$nu) * (curve$density[-1] + curve$density[-nrow(curve)]) / 2))
  quantile <- function(p) stats::approx(cdf, curve$nu, p, ties = "ordered")$y
  interpolated <- post$interpolated$nu_summary
  tab <- tidy(post, conf.level = 0.9)
  nu_row <- tab[tab$term == "nu", ]
  expect_equal(nu_row$estimate, mean, tolerance = 1e-4)
  expect_equal(nu_row$std.error, sd, tolerance = 1e-3)
  expect_equal(c(nu_row$conf.low, nu_row$conf.high), c(quantile(0.05), quantile(0.95)),
               tolerance = 1e-3)
  expect_equal(c(nu_row$estimate, nu_row$conf.low, nu_row$conf.high),
               unname(interpolated[c("mean", "lower", "upper")]))
  expect_true(all(is.na(nu_row[c("rhat", "ess_bulk", "ess_tail")])))
  expect_gt(nu_row$conf.high - nu_row$conf.low, 0.5)
  s <- summary(post)
  expect_identical(s$source, "interpolated")
  expect_equal(s$nu, interpolated)
  expect_equal(unname(s$table["nu", c("mean", "sd", "50%")]), c(mean, sd, quantile(0.5)),
               tolerance = 1e-3)
  expect_identical(s$logml, logml(post))
  expect_equal(coef(post)[["nu"]], interpolated[["mean"]])
  expect_identical(names(coef(post)), rownames(s$table))
  out <- capture.output(print(s))
  expect_true(any(grepl("posterior of nu interpolated in log nu, under the prior's density: mean",
                        out)))
  # the other parameters from the fits' draws mixed by the posterior of nu
  mixed <- posterior::as_draws_df(post)
  expect_equal(tab$estimate[-1], unname(colMeans(as.matrix(mixed)[, tab$term[-1]])))
  # the grid's figures, which sit on grid points
  grid <- tidy(post, conf.level = 0.9, grid = TRUE)[1, ]
  expect_equal(c(grid$estimate, grid$conf.low, grid$conf.high),
               unname(post$nu_summary[c("mean", "lower", "upper")]))
  expect_equal(grid$std.error, sqrt(sum(post$table$post_prob * (post$nu - grid$estimate)^2)))
  on_grid <- summary(post, grid = TRUE)
  expect_identical(on_grid$source, "grid")
  expect_equal(on_grid$nu, post$nu_summary)
  expect_identical(on_grid$logml, post$logml_grid)
  expect_equal(coef(post, grid = TRUE)[["nu"]], post$nu_summary[["mean"]])
  # given masses have no density to interpolate under: the grid's figures
  set.seed(7)
  masses <- quiet(nu_posterior(returns[, 1:2], nu = c(4, 8, 16), nu_prior = c(1, 1, 1),
                               nsim = 25, nburn = 5, chains = 1))
  expect_identical(summary(masses)$source, "grid")
  expect_equal(tidy(masses, conf.level = 0.9)$estimate[1], masses$nu_summary[["mean"]])
  expect_error(tidy(post, grid = NA), "`grid` must be TRUE or FALSE")
  expect_error(summary(post, probs = 2), "`probs` must be")
})
