# Small simulated data sets: Gaussian and t rows of a two-block model.
sim_blocks <- function(n, df = Inf, seed = 1) {
  set.seed(seed)
  tau <- if (is.finite(df)) rgamma(n, df / 2, df / 2) else rep(1, n)
  x <- cbind(a = 0.5 + rnorm(n), b = -0.2 + 0.6 * rnorm(n)) / sqrt(tau)
  w <- matrix(x %*% c(0.4, -0.7) + 0.8 * rnorm(n) / sqrt(tau), dimnames = list(NULL, "c"))
  list(x = x, w = w)
}

expect_near <- function(actual, expected, tol) {
  expect_lt(max(abs(unname(actual) - unname(expected))), tol)
}

# Draw s of a fit as the arguments of the likelihood routines.
draw_at <- function(fit, s) {
  d <- fit$draws[s, ]
  first <- fit$first
  second <- fit$second
  out <- list(lambda = unname(d[sprintf("lambda[%s]", first)]),
              Omegax = xpnd(d[ruvg:::vech_names("Omegax", first)]))
  if (length(second) > 0) {
    out$gamma <- matrix(d[ruvg:::gamma_names(first, second)], length(second))
    out$Omegawx <- xpnd(d[ruvg:::vech_names("Omegawx", second)])
  }
  out
}

test_that("log_lik() rows sum to the package's likelihoods at a draw", {
  dat <- sim_blocks(50, df = 5)
  x <- dat$x
  w <- dat$w
  n <- nrow(x)
  prior <- lambda_prior(c(a = 0, b = 0), 10)
  set.seed(2)
  fits <- list(
    gauss2 = fit_twoblock(x, w, prior = prior, nsim = 30),
    gauss1 = fit_twoblock(x, prior = prior, nsim = 30),
    t2 = fit_twoblock(x, w, errors = "student-t", nu = 4, prior = prior, nsim = 30, nburn = 5,
                      chains = 2),
    t1 = fit_twoblock(x, errors = "student-t", nu = 4, prior = prior, nsim = 30, nburn = 5,
                      chains = 1)
  )
  # the model with nu unknown: each draw carries its own nu
  fits$unknown <- suppressWarnings(
    fit_twoblock(x, w, errors = "student-t", nu = "unknown", prior = prior, nsim = 30,
                 nburn = 5, chains = 2),
    classes = c("ruvg_diagnostics", "ruvg_chains_disagree"))
  for (name in names(fits)) {
    fit <- fits[[name]]
    ll <- log_lik(fit)
    expect_identical(dim(ll), c(nrow(fit$draws), n))
    expect_identical(attr(ll, "chain_id"), fit$chain)
    for (s in c(1, nrow(fit$draws))) {
      p <- draw_at(fit, s)
      nu <- if (name == "unknown") fit$draws[s, "nu"] else fit$nu
      ref <- switch(name,
        gauss2 = loglik(x, matrix(1, n, 1), t(p$lambda), solve(p$Omegax)) +
          loglik(w, x, t(p$gamma), solve(p$Omegawx)),
        gauss1 = loglik(x, matrix(1, n, 1), t(p$lambda), solve(p$Omegax)),
        t2 = , unknown = loglikt(x, p$lambda, solve(p$Omegax), w, p$gamma, solve(p$Omegawx),
                                 nu, 2L, 1L, n),
        t1 = loglikxt(x, p$lambda, solve(p$Omegax), nu, n, 2L))
      expect_equal(sum(ll[s, ]), ref, tolerance = 1e-10, label = paste(name, s))
    }
  }
  # new rows: the same values as the rows of the data
  expect_equal(log_lik(fits$t2, newdata = data.frame(x, w)[5:6, ]),
               log_lik(fits$t2)[, 5:6, drop = FALSE], ignore_attr = TRUE)

  set.seed(3)
  reg <- bayes_lm(mpg ~ wt + factor(cyl), data = mtcars, nsim = 30, nburn = 5, chains = 2)
  ll <- log_lik(reg)
  X <- model.matrix(~ wt + factor(cyl), mtcars)
  b <- reg$draws[7, colnames(X)]
  expect_equal(sum(ll[7, ]), sum(dnorm(mtcars$mpg, X %*% b, sqrt(reg$draws[7, "sigma2"]),
                                       log = TRUE)))
  expect_identical(attr(ll, "chain_id"), reg$chain)
  expect_equal(log_lik(reg, newdata = mtcars[3:4, ]), ll[, 3:4], ignore_attr = TRUE)
})

test_that("the compiled routines refuse draws that do not fit the data", {
  dat <- sim_blocks(10)
  lam <- matrix(0, 3, 2)
  gam <- matrix(0, 3, 2)
  omx <- matrix(c(1, 0, 1), 3, 3, byrow = TRUE)
  omw <- matrix(1, 3, 1)
  expect_error(loglikrows(dat$x, dat$w[-1, , drop = FALSE], lam, gam, omx, omw),
               "same number of rows")
  expect_error(loglikrows(dat$x, dat$w, lam, gam[, 1, drop = FALSE], omx, omw),
               "gammam must be 3 x 2")
  bad <- omx
  bad[2, ] <- c(1, 2, 1)
  expect_error(loglikrows(dat$x, dat$w, lam, gam, bad, omw),
               "Omegax of draw 2 is not a finite positive-definite covariance")
  expect_error(logliktrows(dat$x, dat$w, lam, gam, omx, omw, c(3, 4)),
               "nu must have length 1 or one value per draw")
  expect_true(all(is.nan(logliktrows(dat$x, dat$w, lam, gam, omx, omw, c(3, -1, 4))[2, ])))
  expect_error(likregrows(1:3, matrix(1, 3, 2), matrix(0, 4, 2), rep(1, 3)), "betam")
})

# Exact leave-one-out: log p(y_t | y_-t) = log m(y) - log m(y_-t), from the
# closed-form marginal likelihoods under a stated prior.
exact_loo <- function(x, w, prior) {
  logml <- function(rows) {
    ruvg:::gaussian_logml(x[rows, , drop = FALSE],
                          if (is.null(w)) NULL else w[rows, , drop = FALSE], prior)[["logml"]]
  }
  all <- logml(seq_len(nrow(x)))
  sum(vapply(seq_len(nrow(x)), function(t) all - logml(-t), numeric(1)))
}

test_that("PSIS-LOO of the Gaussian models agrees with exact leave-one-out", {
  dat <- sim_blocks(80)
  prior <- lambda_prior(c(a = 0, b = 0), 5)
  set.seed(4)
  for (w in list(NULL, dat$w)) {
    fit <- fit_twoblock(dat$x, w, prior = prior, nsim = 4000)
    result <- loo(fit)
    expect_s3_class(result, "psis_loo")
    expect_near(result$estimates["elpd_loo", "Estimate"], exact_loo(dat$x, w, prior), 0.3)
  }
})

test_that("loo() keeps its Monte Carlo error for rows whose densities leave exp()'s range", {
  # in units of 1e120 (1e-120) each row's log density is about 830 lower
  # (higher): exp() of it underflows (overflows), yet only the units changed
  set.seed(12)
  x <- matrix(rnorm(300), 100, 3, dimnames = list(NULL, c("a", "b", "c")))
  results <- lapply(c(1, 1e120, 1e-120), function(s) {
    set.seed(5)
    loo(fit_twoblock(x * s, prior = lambda_prior(c(a = 0, b = 0, c = 0) * s, 5), nsim = 2000))
  })
  shift <- 100 * 3 * log(1e120)
  for (i in 2:3) {
    r <- results[[i]]
    expect_true(all(is.finite(r$pointwise)))
    expect_equal(r$estimates["elpd_loo", "Estimate"],
                 results[[1]]$estimates["elpd_loo", "Estimate"] + c(-1, 1)[i - 1] * shift,
                 tolerance = 1e-9)
    expect_equal(r$estimates[c("p_loo", "looic"), "SE"], results[[1]]$estimates[c("p_loo", "looic"), "SE"],
                 tolerance = 1e-6)
    expect_equal(r$pointwise[, "mcse_elpd_loo"], results[[1]]$pointwise[, "mcse_elpd_loo"],
                 tolerance = 1e-6)
    expect_equal(loo::pareto_k_values(r), loo::pareto_k_values(results[[1]]), tolerance = 1e-6)
    expect_identical(unclass(r)[["elpd_loo"]], r$estimates["elpd_loo", "Estimate"])
  }
})

test_that("cross-validation and conversions of the draws refuse arguments they do not take", {
  dat <- sim_blocks(40)
  set.seed(25)
  fit <- fit_twoblock(dat$x, dat$w, errors = "student-t", nu = 5, nsim = 30, nburn = 5,
                      chains = 1)
  cases <- list(
    # refused without being evaluated
    list(quote(loo(fit, cores = 1, foo = stop("evaluated"))),
         "loo\\(\\) does not take `foo`; loo::loo\\(\\) takes `save_psis`, `cores`"),
    list(quote(loo(fit, 3)), "loo\\(\\) does not take unnamed arguments"),
    list(quote(loo(fit, draws = 10)), "`draws` \\(here `ndraws` is the number of draws"),
    list(quote(posterior::as_draws_df(fit, variable = "lambda[a]")),
         "as_draws_df\\(\\) does not take `variable`"),
    list(quote(posterior::as_draws_array(fit, 1)), "as_draws_array\\(\\) does not take further unnamed"),
    list(quote(posterior::as_draws(fit, inc_warmup = TRUE)), "as_draws\\(\\) does not take `inc_warmup`"),
    list(quote(coda::as.mcmc.list(fit, thin = 2)), "as.mcmc.list\\(\\) does not take `thin`"),
    list(quote(coda::as.mcmc(fit, start = 1)), "as.mcmc\\(\\) does not take `start`")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], class = "ruvg_error_argument",
                 label = deparse(case[[1]]))
  }
  # what loo() passes on still works
  expect_s3_class(suppressWarnings(loo(fit, save_psis = TRUE))$psis_object, "psis")
})

test_that("elpd_loo prefers Student-t errors on t data and costs nothing on Gaussian data", {
  # t rows against a t model with few degrees of freedom; Gaussian rows
  # against one with many
  for (case in list(c(df = 3, nu = 4), c(df = Inf, nu = 30))) {
    df <- case[["df"]]
    dat <- sim_blocks(300, df = df, seed = 5)
    data <- cbind(dat$x, dat$w)
    set.seed(6)
    cmp <- compare_models(gauss = candidate_model(c("a", "b"), "c"),
                          t = candidate_model(c("a", "b"), "c", errors = "student-t",
                                              nu = case[["nu"]]),
                          data = data, nsim = 400, nburn = 100, chains = 2, loo = TRUE)
    expect_true(all(c("elpd_loo", "se_elpd_loo", "n_bad_k") %in% names(cmp)))
    loos <- attr(cmp, "loo")
    expect_identical(names(loos), cmp$model)
    diff <- loo_compare(loos)
    if (is.finite(df)) {
      expect_identical(rownames(diff)[1], "t")
      expect_gt(-diff["gauss", "elpd_diff"], 2 * diff["gauss", "se_diff"])
      expect_gt(cmp$n_bad_k[cmp$model == "gauss"], 0)
    } else {
      # Gaussian data: the t model may lose, but not beyond the standard error
      expect_gt(diff["t", "elpd_diff"], -2 * max(diff[, "se_diff"]))
    }
  }
  expect_output(print(cmp), "elpd_loo")
})

test_that("posterior_predict() has the moments of the Gaussian model's closed-form predictive", {
  dat <- sim_blocks(40, seed = 7)
  x <- dat$x
  w <- dat$w
  n <- nrow(x)
  kappa <- 2
  prior <- lambda_prior(c(a = 0, b = 0), kappa)
  set.seed(8)
  # first block: mean lamn, covariance Sx / (n - p - 1) (1 + 1 / (n + 1 / kappa))
  fit1 <- fit_twoblock(x, prior = prior, nsim = 4000)
  yrep <- posterior_predict(fit1)
  expect_identical(dim(yrep), c(4000L, n, 2L))
  expect_identical(dimnames(yrep)[[3]], c("a", "b"))
  xbar <- colMeans(x)
  w0 <- 1 / (n * kappa + 1)
  lamn <- (1 - w0) * xbar
  Sx <- crossprod(sweep(x, 2, xbar)) + w0 * n * tcrossprod(xbar)
  cov1 <- Sx / (n - 2 - 1) * (1 + 1 / (n + 1 / kappa))
  pooled <- matrix(yrep, ncol = 2)
  expect_near(colMeans(pooled), lamn, 0.05)
  expect_equal(cov(pooled), cov1, tolerance = 0.05, ignore_attr = TRUE)

  # second block given new x: mean Bhat' x, variance Sw / (n - p2 - 1) (1 + x'(X'X)^-1 x)
  fit2 <- fit_twoblock(x, w, prior = prior, nsim = 4000)
  new <- data.frame(b = c(0, 3), a = c(0, -2), other = "ignored")
  pred <- posterior_predict(fit2, newdata = new)
  expect_identical(dim(pred), c(4000L, 2L, 1L))
  expect_identical(dimnames(pred)[[3]], "c")
  xn <- cbind(new$a, new$b)
  bhat <- solve(crossprod(x), crossprod(x, w))
  Sw <- crossprod(w - x %*% bhat)
  var2 <- drop(Sw) / (n - 1 - 1) * (1 + rowSums((xn %*% solve(crossprod(x))) * xn))
  expect_near(colMeans(pred[, , 1]), xn %*% bhat, 0.05)
  expect_equal(apply(pred[, , 1], 2, var), var2, tolerance = 0.06)
  epred <- posterior_epred(fit2, newdata = new)
  se <- max(apply(epred[, , 1], 2, sd)) / sqrt(4000)
  expect_near(colMeans(epred[, , 1]), xn %*% bhat, 4 * se)

  # predict() summarises posterior_predict() with the same seed
  set.seed(9)
  s <- predict(fit2, newdata = new, ndraws = 500)
  set.seed(9)
  d <- posterior_predict(fit2, newdata = new, ndraws = 500)[, , 1]
  expect_identical(colnames(s), c("Estimate", "Est.Error", "Q2.5", "Q97.5"))
  expect_equal(s[, "Estimate"], colMeans(d))
  expect_equal(s[, "Q97.5"], apply(d, 2, quantile, 0.975, names = FALSE))
  all <- predict(fit2, ndraws = 20)
  expect_identical(dim(all), c(n, 4L, 3L))
  expect_identical(dimnames(all)[[3]], c("a", "b", "c"))
  pi <- predictive_interval(fit2, newdata = new, prob = 0.8)
  expect_identical(colnames(pi), c("10%", "90%"))
  expect_true(all(pi[, 1] < pi[, 2]))
})

test_that("Student-t predictions condition the latent scale on x and use each draw's nu", {
  dat <- sim_blocks(60, df = 5, seed = 10)
  set.seed(11)
  fit <- fit_twoblock(dat$x, dat$w, errors = "student-t", nu = "unknown", nsim = 50,
                      nburn = 10, chains = 1)
  # every draw at nu = 3, whatever the fit drew
  fit$draws[, "nu"] <- 3
  p <- draw_at(fit, 1)
  ids <- rep(1L, 20000)
  # given x, w is t with 3 + p1 df and scale Omegawx (3 + q) / (3 + p1)
  for (xn in list(p$lambda, p$lambda + c(4, -3))) {
    new <- data.frame(a = xn[1], b = xn[2])
    draws <- posterior_predict(fit, newdata = new, draw_ids = ids)[, 1, 1]
    q <- drop(t(xn - p$lambda) %*% solve(p$Omegax, xn - p$lambda))
    z <- (draws - sum(p$gamma * xn)) / sqrt(drop(p$Omegawx) * (3 + q) / (3 + 2))
    expect_gt(ks.test(z, "pt", df = 3 + 2)$p.value, 1e-3)
  }
  # rows replicated jointly: (x, w) jointly t, so the quadratic form over p is F(p, nu)
  rep <- posterior_predict(fit, draw_ids = rep(1L, 400), conditional = FALSE)
  y <- matrix(aperm(rep, c(1, 2, 3)), ncol = 3)
  mu <- c(p$lambda, p$gamma %*% p$lambda)
  Omega <- rbind(cbind(p$Omegax, p$Omegax %*% t(p$gamma)),
                 cbind(p$gamma %*% p$Omegax, p$gamma %*% p$Omegax %*% t(p$gamma) + p$Omegawx))
  d <- sweep(y, 2, mu)
  f <- rowSums((d %*% solve(Omega)) * d) / 3
  expect_gt(ks.test(f, "pf", 3, 3)$p.value, 1e-3)
})

test_that("without new rows the mean of posterior_predict() estimates posterior_epred()", {
  dat <- sim_blocks(40, df = 5, seed = 20)
  set.seed(21)
  fits <- list(
    gaussian = fit_twoblock(dat$x, dat$w, nsim = 3000),
    t = fit_twoblock(dat$x, dat$w, errors = "student-t", nu = 5, nsim = 1500, nburn = 100,
                     chains = 2)
  )
  for (name in names(fits)) {
    for (conditional in c(TRUE, FALSE)) {
      label <- paste(name, "conditional =", conditional)
      set.seed(22)
      yrep <- posterior_predict(fits[[name]], conditional = conditional)
      # given its draw, each replicated value scatters about its expected
      # value independently of the other draws
      error <- yrep - posterior_epred(fits[[name]], conditional = conditional)
      z <- colMeans(error) / (apply(error, c(2, 3), sd) / sqrt(dim(error)[1]))
      expect_identical(dim(z), c(36L, 3L))
      expect_lt(max(abs(z)), 4.5, label = label)
      # the first block comes first from the generator, the same in both ways
      if (!conditional) expect_identical(yrep[, , 1:2], first, label = label)
      first <- yrep[, , 1:2]
    }
  }
})

test_that("arguments and new data are checked before any random number is drawn", {
  dat <- sim_blocks(60)
  set.seed(12)
  fit <- fit_twoblock(dat$x, dat$w, errors = "student-t", nu = 5, nsim = 30, nburn = 5,
                      chains = 1)
  first <- fit_twoblock(dat$x, nsim = 10)
  ok <- data.frame(a = 1:2, b = c(0.5, 1))
  cases <- list(
    list(quote(posterior_predict(fit, newdata = data.frame(a = 1))), "no column `b`"),
    list(quote(posterior_predict(fit, newdata = data.frame(a = 1, B = 2))), "no column `b`"),
    list(quote(posterior_predict(fit, newdata = data.frame(a = c(1, NA), b = 2))),
         "column `a` of `newdata` has missing or non-finite values in 1 row \\(2\\)"),
    list(quote(predict(fit, newdata = data.frame(a = 1, b = NA))), "column `b`"),
    list(quote(predictive_interval(fit, newdata = cbind(a = 1, b = Inf))), "column `b`"),
    list(quote(posterior_predict(fit, newdata = data.frame(a = "1", b = 2))),
         "column `a` of `newdata` must be numeric"),
    list(quote(posterior_predict(fit, newdata = list(a = 1, b = 2))), "data frame"),
    list(quote(posterior_predict(first, newdata = ok)), "first-block model"),
    list(quote(posterior_predict(fit, ndraws = 31)), "at most the number of draws \\(30\\)"),
    list(quote(posterior_predict(fit, draw_ids = 0)), "`draw_ids`"),
    list(quote(posterior_predict(fit, ndraws = 2, draw_ids = 1)), "not both"),
    list(quote(predict(fit, probs = c(0.9, 0.1))), "`probs`"),
    list(quote(predictive_interval(fit, prob = 1.5)), "`prob`"),
    list(quote(log_lik(fit, newdata = ok)), "no column `c`"),
    list(quote(posterior_predict(fit, conditional = NA)), "`conditional` must be TRUE or FALSE"),
    list(quote(posterior_epred(fit, newdata = ok, conditional = FALSE)),
         "`conditional = FALSE` replicates the first block of the evaluation rows"),
    list(quote(posterior_predict(fit, draws = 10)),
         "posterior_predict\\(\\) does not take `draws` \\(here `ndraws` is the number of draws"),
    list(quote(posterior_epred(fit, nsamples = 10)),
         "posterior_epred\\(\\) does not take `nsamples` \\(here `ndraws`"),
    list(quote(predict(fit, foo = 1)), "predict\\(\\) does not take `foo`"),
    list(quote(predict(fit, fun = mean)), "predict\\(\\) does not take `fun`"),
    list(quote(predictive_interval(fit, seed = 1)), "`seed` \\(call `set.seed\\(\\)` before it\\)"),
    list(quote(log_lik(fit, ndraws = 5)), "log_lik\\(\\) does not take `ndraws`")
  )
  for (case in cases) {
    set.seed(13)
    before <- .Random.seed
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
    expect_identical(.Random.seed, before, label = deparse(case[[1]]))
  }
  reg <- bayes_lm(mpg ~ wt + hp, data = mtcars, nsim = 30, nburn = 5, chains = 1)
  expect_error(posterior_predict(reg, newdata = data.frame(wt = 3)), "no column `hp`")
  expect_error(posterior_predict(reg, newdata = data.frame(wt = 3, hp = NA)), "column `hp`")
  for (call in list(quote(posterior_predict(reg, conditional = FALSE)),
                    quote(predict(reg, conditional = TRUE)),
                    quote(posterior_epred(reg, draws = 2)),
                    quote(predictive_interval(reg, conditional = TRUE)),
                    quote(log_lik(reg, foo = 2)))) {
    expect_error(eval(call), "does not take `(conditional|draws|foo)`", class = "ruvg_error_argument",
                 label = deparse(call))
  }
  # the same seed gives the same draws
  set.seed(14)
  a <- posterior_predict(fit, ndraws = 5)
  set.seed(14)
  expect_identical(posterior_predict(fit, ndraws = 5), a)
})

test_that("regressions predict from their draws and model matrix", {
  set.seed(15)
  reg <- bayes_lm(mpg ~ wt + factor(cyl), data = mtcars, nsim = 500, nburn = 100, chains = 2)
  new <- data.frame(wt = c(2.5, 3.5), cyl = c(4, 8))
  X <- model.matrix(~ wt + factor(cyl, levels = c(4, 6, 8)), new)
  beta <- reg$draws[, colnames(reg$draws) != "sigma2"]
  expect_equal(posterior_epred(reg, newdata = new), unname(beta %*% t(X)))
  yrep <- posterior_predict(reg, newdata = new)
  expect_identical(dim(yrep), c(1000L, 2L))
  expect_near(colMeans(yrep), colMeans(beta %*% t(X)), 0.3)
  expect_equal(apply(yrep, 2, var), apply(beta %*% t(X), 2, var) + mean(reg$draws[, "sigma2"]),
               tolerance = 0.15, ignore_attr = TRUE)
  expect_identical(dim(predict(reg)), c(32L, 4L))
  # a short run: loo may warn about its Pareto k values
  expect_s3_class(suppressWarnings(loo(reg)), "psis_loo")
})

test_that("the model with nu unknown over a grid predicts and cross-validates", {
  dat <- sim_blocks(80, df = 4, seed = 16)
  set.seed(17)
  post <- nu_posterior(dat$x, dat$w, nu = c(3, 20), nsim = 60, nburn = 10, chains = 2)
  ll <- log_lik(post)
  n <- length(post$rows)
  expect_identical(dim(ll), c(120L, n))
  expect_s3_class(suppressWarnings(loo(post)), "psis_loo")
  expect_identical(dim(posterior_predict(post, ndraws = 3)), c(3L, n, 3L))
  expect_identical(tidy(post)$term[1], "nu")
  expect_equal(glance(post)$logml, logml(post)[["logml"]])
})

test_that("tidy() and glance() summarise fits and comparisons", {
  dat <- sim_blocks(60)
  set.seed(18)
  fit <- fit_twoblock(dat$x, dat$w, errors = "student-t", nu = 5, nsim = 100, nburn = 20,
                      chains = 2)
  tab <- tidy(fit, conf.level = 0.9)
  expect_identical(names(tab), c("term", "estimate", "std.error", "conf.low", "conf.high",
                                 "rhat", "ess_bulk", "ess_tail"))
  ref <- summary(fit, probs = c(0.05, 0.95))$table
  expect_identical(tab$term, rownames(ref))
  expect_equal(tab$estimate, unname(ref[, "mean"]))
  expect_equal(tab$conf.high, unname(ref[, "95%"]))
  expect_equal(tab$rhat, unname(ref[, "rhat"]))
  expect_named(tidy(fit, conf.int = FALSE), c("term", "estimate", "std.error", "rhat",
                                              "ess_bulk", "ess_tail"))
  g <- glance(fit)
  expect_equal(unlist(g[c("logml", "nse")]), logml(fit), ignore_attr = TRUE)
  expect_identical(c(g$nobs, g$chains, g$draws), c(nobs(fit), 2L, 200L))
  cmp <- compare_models(fit, fit_twoblock(dat$x, dat$w, nsim = 50))
  plain <- tidy(cmp)
  expect_identical(class(plain), "data.frame")
  expect_null(attr(plain, "fits"))
  expect_equal(plain$logml, cmp$logml)
  expect_error(tidy(fit, conf.level = 2), "`conf.level`")
})

test_that("pp_check() draws every type it lists for one and for several variables", {
  dat <- sim_blocks(40, df = 3)
  set.seed(19)
  fit <- fit_twoblock(dat$x, dat$w, nsim = 30)
  reg <- bayes_lm(mpg ~ wt, data = mtcars, nsim = 30, nburn = 10, chains = 1)
  # there after library(ruvg), the generic that bayesplot and brms use
  expect_identical(pp_check, bayesplot::pp_check)
  pdf(NULL)
  on.exit(dev.off(), add = TRUE)
  # the types with no grouped form in bayesplot give one plot per variable
  types <- list(stat = TRUE, stat_freqpoly = TRUE, stat_2d = FALSE, dens_overlay = TRUE,
                ecdf_overlay = TRUE, pit_ecdf = TRUE, violin = TRUE, dens = FALSE, hist = FALSE,
                freqpoly = TRUE, boxplot = FALSE, intervals = TRUE, ribbon = TRUE,
                scatter = FALSE, scatter_avg = TRUE, error_hist = TRUE, error_scatter = FALSE,
                error_scatter_avg = TRUE)
  for (type in names(types)) {
    several <- suppressMessages(pp_check(fit, type = type, ndraws = 3))
    one <- suppressMessages(pp_check(reg, type = type, ndraws = 3))
    # errors of ggplot's layers come out only when drawn
    suppressMessages(print(several))
    suppressMessages(print(one))
    expect_s3_class(one, "ggplot")
    if (types[[type]]) {
      expect_s3_class(several, "ggplot")
      expect_identical(levels(several$data$group), c("a", "b", "c"), label = type)
    } else {
      expect_s3_class(several, "ruvg_ppc_panels")
      expect_identical(names(several$plots), c("a", "b", "c"), label = type)
    }
  }
  # rows are numbered as in the data, after the training rows
  rows <- suppressMessages(pp_check(fit, type = "intervals", ndraws = 3))
  expect_identical(unique(rows$data$x), fit$rows)
  expect_identical(rows$labels$x, "row")
  # two statistics for stat_2d, named on the axes
  two <- pp_check(fit, type = "stat_2d", stat = c("sd", "tail_ratio"), ndraws = 5)
  expect_identical(unlist(two$plots$c$labels[c("x", "y")]), c(x = "sd", y = "tail_ratio"))
  two <- pp_check(reg, type = "stat_2d", stat = list(spread = sd, "max"), ndraws = 5)
  expect_identical(unlist(two$labels[c("x", "y")]), c(x = "spread", y = "max"))
  # the default statistic shows the tails, one panel per variable
  p <- pp_check(fit)
  expect_identical(levels(p$data$group), c("a", "b", "c"))
  expect_s3_class(pp_check(fit, stat = "kurtosis"), "ggplot")
  expect_s3_class(pp_check(reg, stat = function(y) max(y)), "ggplot")
  # further arguments reach bayesplot
  expect_identical(pp_check(reg, type = "intervals", prob = 0.2, ndraws = 5)$data$inner_width[1],
                   0.2)
})

test_that("pp_check() refuses what it cannot draw before any random number is drawn", {
  dat <- sim_blocks(40)
  set.seed(23)
  fit <- fit_twoblock(dat$x, dat$w, nsim = 30)
  cases <- list(
    list(quote(pp_check(fit, type = "nonsense")),
         "`type` must be one of \"stat\", .*\"error_scatter_avg\", not \"nonsense\""),
    list(quote(pp_check(fit, type = "bars")), "not \"bars\"; bayesplot's other plots are for discrete"),
    list(quote(pp_check(fit, type = c("stat", "hist"))), "`type` must be the name of a plot"),
    list(quote(pp_check(fit, type = "dens_overlay", stat = "sd")),
         "`stat` applies to the types \"stat\", \"stat_freqpoly\" and \"stat_2d\""),
    list(quote(pp_check(fit, type = "stat_2d", stat = "sd")), "`stat` of \"stat_2d\" must be two"),
    list(quote(pp_check(fit, type = "stat_2d", stat = c("sd", "no_such"))), "names no function: \"no_such\""),
    list(quote(pp_check(fit, stat = "no_such_function")), "names no function"),
    list(quote(pp_check(fit, foo = 1)),
         "pp_check\\(\\) does not take `foo` for `type = \"stat\"`; bayesplot::ppc_stat_grouped\\(\\) takes `facet_args`"),
    list(quote(pp_check(fit, type = "hist", nsamples = 5)),
         "does not take `nsamples` \\(here `ndraws` is the number of draws.*ppc_hist\\(\\) takes `binwidth`"),
    list(quote(pp_check(fit, "stat", "sd", NULL, 4)), "does not take unnamed arguments"),
    list(quote(pp_check(fit, ndraws = 31)), "`ndraws` must be at most the number of draws")
  )
  for (case in cases) {
    set.seed(24)
    before <- .Random.seed
    expect_error(eval(case[[1]]), case[[2]], class = "ruvg_error_argument",
                 label = deparse(case[[1]]))
    expect_identical(.Random.seed, before, label = deparse(case[[1]]))
  }
  panels <- pp_check(fit, type = "boxplot", ndraws = 2)
  expect_error(print(panels, foo = 1), "print\\(\\) does not take `foo`",
               class = "ruvg_error_argument")
})
