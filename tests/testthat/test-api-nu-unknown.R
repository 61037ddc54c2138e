returns <- 100 * diff(log(EuStockMarkets))[1:300, ]

quiet <- function(expr) {
  suppressWarnings(expr, classes = c("ruvg_chains_disagree", "ruvg_diagnostics"))
}

test_that("the truncated gamma prior is normalised on its bounds and refuses bad settings", {
  cases <- list(nu_prior_gamma(), nu_prior_gamma(lower = 0), nu_prior_gamma(lower = 3, upper = 6),
                nu_prior_gamma(shape = 3, rate = 2, lower = 40, upper = Inf))
  for (p in cases) {
    total <- stats::integrate(function(v) exp(ruvg:::nu_prior_logpdf(p, v)), p$lower, p$upper,
                              rel.tol = 1e-10)$value
    expect_equal(total, 1, tolerance = 1e-8)
    med <- ruvg:::nu_prior_quantile(p, 0.5)
    expect_equal(ruvg:::nu_prior_cdf(p, med), 0.5, tolerance = 1e-8)
    mean <- stats::integrate(function(v) v * exp(ruvg:::nu_prior_logpdf(p, v)), p$lower, p$upper,
                             rel.tol = 1e-10)$value
    expect_equal(ruvg:::nu_prior_mean(p), mean, tolerance = 1e-8)
  }
  # far in the upper tail the mass keeps its digits
  expect_equal(cases[[4]]$log_mass, stats::pgamma(40, 3, 2, lower.tail = FALSE, log.p = TRUE))
  expect_output(print(nu_prior_gamma(lower = 3, upper = 6)),
                "Prior of nu: gamma\\(2, 0.1\\) truncated to \\[3, 6\\]")
  expect_output(print(nu_prior_gamma(lower = 0)), "Prior of nu: gamma\\(2, 0.1\\)\n")
  bad <- list(
    list(shape = 0, "`shape` must be greater than 0"),
    list(rate = -1, "`rate` must be greater than 0"),
    list(rate = Inf, "`rate` must be finite"),
    list(shape = "2", "`shape` must be a single number"),
    list(lower = -1, "`lower` must be at least 0"),
    list(lower = Inf, upper = Inf, "`lower` must be finite"),
    list(lower = 5, upper = 5, "`upper` must be greater than `lower` \\(5\\), not 5"),
    list(upper = NA, "`upper` must be a single number")
  )
  for (case in bad) {
    expect_error(do.call(nu_prior_gamma, case[-length(case)]), case[[length(case)]])
  }
})

test_that("a fit with nu unknown carries nu beside the other parameters", {
  x <- returns[, 1:2]
  w <- returns[, 3, drop = FALSE]
  set.seed(1)
  fit <- quiet(fit_twoblock(x, w, errors = "t", nu = "unknown", nsim = 150, nburn = 30,
                            chains = 2))
  expect_s3_class(fit, "ruvg_fit")
  expect_identical(fit$nu, "unknown")
  expect_identical(colnames(fit$draws)[1], "nu")
  expect_identical(dim(fit$draws), c(300L, 9L))
  expect_true(all(fit$draws[, "nu"] >= 1))
  expect_identical(fit$nu_star, stats::median(fit$draws[, "nu"]))
  expect_identical(logml(fit), fit$logml)
  expect_identical(fit$fit_nu_star$nu, fit$nu_star)
  expect_identical(fit$fit_nu_star$rows, fit$rows)
  expect_true(all(c("rhat", "ess_bulk", "ess_tail") %in% colnames(summary(fit)$table)))
  expect_true(is.finite(summary(fit)$table["nu", "ess_bulk"]))
  expect_true("nu" %in% posterior::variables(posterior::as_draws_df(fit)))
  expect_true("nu" %in% coda::varnames(coda::as.mcmc.list(fit)))
  # the density of nu averages normalised conditionals: it integrates to about
  # one over a grid that spans the draws
  d <- fit$nu_density
  expect_gt(sum(diff(d$nu) * (d$density[-1] + d$density[-nrow(d)]) / 2), 0.95)
  expect_equal(d$prior, exp(ruvg:::nu_prior_logpdf(nu_prior_gamma(), d$nu)))
  out <- capture.output(quiet(print(fit)))
  expect_identical(out[1], "Student-t (nu unknown) two-block model")
  lines <- c("prior of nu: gamma\\(2, 0.1\\) truncated to \\[1, Inf\\)",
             "posterior of nu: mean .* \\(MCSE .*\\), median .*, 90% interval .* to",
             "log marginal likelihood \\(consistent estimator, nu unknown\\): -[0-9.]+ \\(NSE",
             "= log m\\(y \\| nu\\*\\) .* \\+ log p\\(nu\\*\\) .* - log p\\(nu\\* \\| y\\) .*, nu\\* =")
  for (line in lines) expect_true(any(grepl(line, out)), label = line)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(fit, "nu"))
  expect_invisible(plot(fit, pars = c("nu", "lambda[DAX]")))
})

test_that("with one chain the fit is the samplers and the ordinates called in turn", {
  x <- returns[, 1:2]
  set.seed(3)
  fit <- quiet(fit_twoblock(x, errors = "t", nu = "unknown", nsim = 60, nburn = 10, chains = 1,
                            nu_prior = nu_prior_gamma(lower = 2)))
  rows <- fit$rows
  lamx0 <- matrix(fit$prior$lamx0)
  prior <- c(2, 0.1, 2, Inf)
  start <- ruvg:::nu_prior_quantile(nu_prior_gamma(lower = 2), 0.5)
  set.seed(3)
  direct <- ruvsimxtnu(x[rows, ], lamx0, fit$prior$kappa, prior, start, 0, 10L, 60L)
  nu_star <- stats::median(direct$num[, 1])
  fixed <- ruvsimxtc(x[rows, ], lamx0, fit$prior$kappa, nu_star, 0, 10L, 60L)
  expect_identical(unname(fit$draws[, "nu"]), direct$num[, 1])
  expect_identical(unname(fit$draws[, -1]), unname(cbind(direct$lambdam, direct$omxm)))
  expect_identical(fit$logml_parts[["at_nu_star"]], fixed$logmarg)
  ordinates <- dnucond(x[rows, ], matrix(0, length(rows), 0), direct$lambdam, direct$omxinvm,
                       matrix(0, 60, 0), matrix(0, 60, 0), prior, direct$num[, 1], nu_star)
  top <- max(ordinates)
  expect_equal(fit$logml_parts[["log_posterior"]], top + log(mean(exp(ordinates - top))))
})

test_that("a fit with nu unknown follows the seed, not the plan", {
  skip_if_not_installed("future")
  run <- function() {
    set.seed(21)
    quiet(fit_twoblock(returns[, 1:2], errors = "t", nu = "unknown", nsim = 40, nburn = 5,
                       chains = 2))
  }
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  fit <- run()
  future::plan(future::multisession, workers = 2)
  again <- run()
  expect_identical(again$draws, fit$draws)
  expect_identical(again$logml, fit$logml)
  expect_identical(again$nu_density, fit$nu_density)
})

test_that("nu unknown is refused before any draw where it cannot be fitted", {
  x <- returns[, 1:2]
  edited <- nu_prior_gamma()
  edited$rate <- -1
  cases <- list(
    list(errors = "gaussian", "`nu = \"unknown\"` is for Student-t errors"),
    list(estimator = "classic", "`nu = \"unknown\"` needs the consistent estimator"),
    list(nu_prior = 3, "`nu_prior` must be a prior from nu_prior_gamma\\(\\), not"),
    list(nu_prior = nu_gamma_prior(c(3, 5)), "`nu_prior` must be a prior from nu_prior_gamma"),
    list(nu_prior = edited, "`nu_prior\\$rate` must be a single finite number greater than 0"),
    list(nu = "many", "`nu` must be a positive number or \"unknown\", not \"many\""),
    list(nsim = 20, "`nsim` must be a whole number of at least 21")
  )
  set.seed(1)
  seed <- .Random.seed
  for (case in cases) {
    args <- utils::modifyList(list(x = x, errors = "t", nu = "unknown", nsim = 30, nburn = 5,
                                   chains = 1), case[-length(case)])
    expect_error(do.call(fit_twoblock, args), case[[length(case)]])
  }
  expect_error(candidate_model("DAX", errors = "t", nu = "unknown", nu_prior = 2),
               "`nu_prior` must be a prior from nu_prior_gamma")
  expect_identical(.Random.seed, seed)
})

test_that("the grid's interpolation integrates a smooth log marginal likelihood exactly", {
  prior <- nu_prior_gamma()
  truth <- function(nu) -40 * (log(nu) - log(6))^2 + 3 * log(nu)
  nu <- exp(seq(log(1.5), log(60), by = log(1.25)))
  got <- ruvg:::nu_interpolate(nu, truth(nu), rep(0.01, length(nu)), prior)
  f <- function(v) exp(truth(v) + ruvg:::nu_prior_logpdf(prior, v))
  total <- stats::integrate(f, 1, 200, rel.tol = 1e-12)$value
  expect_equal(got$logml[["logml"]], log(total), tolerance = 1e-4)
  mean <- stats::integrate(function(v) v * f(v), 1, 200, rel.tol = 1e-12)$value / total
  expect_equal(got$nu_summary[["mean"]], mean, tolerance = 1e-3)
  median <- stats::uniroot(function(m) stats::integrate(f, 1, m)$value / total - 0.5,
                           c(2, 20), tol = 1e-10)$root
  expect_equal(got$nu_summary[["median"]], median, tolerance = 1e-3)
  expect_lt(got$outside[["posterior"]], 1e-6)
  # the delta-method slopes are the derivatives of the interpolated value
  k <- 7
  bumped <- truth(nu)
  bumped[k] <- bumped[k] + 1e-6
  slope <- (ruvg:::nu_interpolate(nu, bumped, rep(0, length(nu)), prior)$logml[["logml"]] -
              got$logml[["logml"]]) / 1e-6
  one <- replace(rep(0, length(nu)), k, 1)
  expect_equal(ruvg:::nu_interpolate(nu, truth(nu), one, prior)$logml[["nse"]], abs(slope),
               tolerance = 1e-4)
  # beyond the grid the value at the nearest end: a grid that stops short of
  # the posterior says so
  short <- nu[nu < 4]
  cut <- ruvg:::nu_interpolate(short, truth(short), rep(0.01, length(short)), prior)
  expect_gt(cut$outside[["posterior"]], 0.5)
})
