returns <- 100 * diff(log(EuStockMarkets))[1:300, ]
x <- returns[, c("DAX", "SMI", "CAC")]
w <- returns[, "FTSE", drop = FALSE]

quiet <- function(expr) {
  suppressWarnings(expr, classes = c("ruvg_chains_disagree", "ruvg_diagnostics"))
}

test_that("each chain is a run of the sampler in its own stream; one draw of the caller's", {
  set.seed(5)
  fit <- quiet(fit_twoblock(x, w, errors = "t", nu = 5, nsim = 30, nburn = 5, chains = 3))
  after <- stats::runif(1)
  set.seed(5)
  sample.int(.Machine$integer.max, 1)
  # the caller's stream moved by the one draw that seeds the chains
  expect_identical(stats::runif(1), after)
  expect_identical(RNGkind()[1], "Mersenne-Twister")
  expect_identical(fit$chain, rep(1:3, each = 30))
  expect_identical(dim(fit$draws), c(90L, 13L))
  expect_length(fit$raw, 3)
  expect_false(identical(fit$raw[[1]]$lambdam, fit$raw[[2]]$lambdam))
  set.seed(5)
  more <- quiet(fit_twoblock(x, w, errors = "t", nu = 5, nsim = 30, nburn = 5, chains = 4))
  # streams do not depend on the number of chains: a fourth chain keeps the first three
  expect_identical(more$raw[1:3], fit$raw)
  expect_identical(more$draws[more$chain <= 3, ], fit$draws)
  expect_identical(unname(fit$draws[fit$chain == 2, 1:3]), unname(fit$raw[[2]]$lambdam))
})

test_that("the chains' log marginal likelihoods combine by mean, NSE and Cochran's Q", {
  combine <- ruvg:::combine_logml
  cases <- list(
    # equal estimates: the within-chain variance sum(s^2) / K^2
    list(m = c(-10, -10, -10, -10), s = rep(0.2, 4), nse = 0.1, q = 0),
    # spread beyond the NSEs: var(m) / K
    list(m = c(-10, -11, -12, -13), s = rep(0.01, 4), nse = sqrt(var(c(10, 11, 12, 13)) / 4),
         q = 5 / 0.01^2),
    list(m = c(1, 3), s = c(1, 1), nse = 1, q = 2)
  )
  for (case in cases) {
    out <- combine(case$m, case$s)
    expect_equal(out$value[["logml"]], mean(case$m))
    expect_equal(out$value[["nse"]], case$nse)
    expect_equal(out$q, case$q)
    expect_equal(out$p_value, stats::pchisq(case$q, length(case$m) - 1, lower.tail = FALSE))
  }
  # unequal NSEs: Q about the precision-weighted mean
  out <- combine(c(0, 1, 3), c(1, 2, 1))
  centre <- sum(c(0, 1, 3) / c(1, 4, 1)) / sum(1 / c(1, 4, 1))
  expect_equal(out$q, sum((c(0, 1, 3) - centre)^2 / c(1, 4, 1)))
  # one chain and exact values pass through
  expect_identical(combine(-5, 0.3)$value, c(logml = -5, nse = 0.3))
  expect_identical(combine(c(-5, -5), c(NA_real_, NA_real_))$value, c(logml = -5, nse = NA_real_))
  expect_warning(ruvg:::warn_disagreement(combine(cases[[2]]$m, cases[[2]]$s), "t5"),
                 "model `t5`: the 4 chains' .*\\(-10.000, -11.000, -12.000, -13.000\\).*p < ",
                 class = "ruvg_chains_disagree")
  expect_silent(ruvg:::warn_disagreement(combine(cases[[1]]$m, cases[[1]]$s)))
})

test_that("fits report the logml over chains; Gaussian values stay exact", {
  set.seed(9)
  stud <- quiet(fit_twoblock(x, w, errors = "t", nu = 5, nsim = 100, nburn = 20))
  expect_identical(stud$chains, 4L)
  per_chain <- stud$logml_chains$chains
  expect_identical(per_chain[, "logml"], vapply(stud$raw, function(r) r$logmarg, numeric(1)))
  expect_identical(per_chain[, "nse"], vapply(stud$raw, function(r) r$margnse, numeric(1)))
  expect_identical(logml(stud), ruvg:::combine_logml(per_chain[, 1], per_chain[, 2])$value)
  expect_output(quiet(print(stud)), "4 chains of 100 draws after 20 burn-in sweeps")
  expect_output(quiet(print(stud)), "by chain: ")
  one <- fit_twoblock(x, w, nsim = 20)
  three <- fit_twoblock(x, w, nsim = 20, chains = 3)
  expect_identical(one$chains, 1L)
  expect_identical(logml(three), logml(one))
  expect_identical(unname(three$logml_chains$chains[, "logml"]), rep(logml(one)[["logml"]], 3))
  reg <- quiet(bayes_lm(mpg ~ wt, mtcars, nsim = 50, nburn = 10, chains = 3))
  expect_equal(logml(reg)[["logml"]], mean(vapply(reg$raw, function(r) r$logmarg, numeric(1))))
})

test_that("diagnostics are posterior's, and print() names the parameters that fail", {
  set.seed(3)
  fit <- quiet(fit_twoblock(x, w, errors = "t", nu = 5, nsim = 60, nburn = 10, chains = 2))
  expected <- posterior::summarise_draws(posterior::as_draws_array(fit), "rhat", "ess_bulk",
                                         "ess_tail")
  tab <- summary(fit)$table
  expect_equal(unname(tab[, c("rhat", "ess_bulk", "ess_tail")]),
               unname(as.matrix(expected[, c("rhat", "ess_bulk", "ess_tail")])))
  # 120 draws are fewer than 100 effective draws per chain
  expect_warning(capture.output(print(fit)), "bulk ESS below 100 per chain \\(200\\) for lambda\\[DAX\\]",
                 class = "ruvg_diagnostics")
  expect_warning(capture.output(print(summary(fit))), "bulk ESS below", class = "ruvg_diagnostics")

  # a chain shifted away from the others raises R-hat (and lowers the bulk ESS)
  # of that parameter only
  set.seed(4)
  gauss <- fit_twoblock(x, w, nsim = 1000, chains = 2)
  expect_silent(capture.output(print(gauss)))
  shifted <- gauss
  rows <- shifted$chain == 2
  shifted$draws[rows, "gamma[FTSE,SMI]"] <- shifted$draws[rows, "gamma[FTSE,SMI]"] + 0.05
  shifted$diagnostics <- ruvg:::chain_diagnostics(shifted$draws, shifted$chain)
  expect_warning(capture.output(print(shifted)), paste0("^R-hat above 1.01 for gamma\\[FTSE,SMI\\]; bulk ESS below 100 per chain ",
                        "\\(200\\) for gamma\\[FTSE,SMI\\]\\. Run longer"),
                 class = "ruvg_diagnostics")
})

test_that("draws convert to posterior's and coda's formats with chains and names kept", {
  set.seed(6)
  fit <- quiet(fit_twoblock(x, w, errors = "t", nu = 5, nsim = 40, nburn = 7, chains = 3))
  arr <- posterior::as_draws_array(fit)
  expect_s3_class(arr, "draws_array")
  expect_identical(dim(arr), c(40L, 3L, 13L))
  expect_identical(posterior::variables(arr), colnames(fit$draws))
  expect_identical(unname(unclass(arr)[, 2, "gamma[FTSE,CAC]"]),
                   unname(fit$draws[fit$chain == 2, "gamma[FTSE,CAC]"]))
  df <- posterior::as_draws_df(fit)
  expect_identical(df$.chain, fit$chain)
  expect_identical(df[["Omegax[SMI,DAX]"]], unname(fit$draws[, "Omegax[SMI,DAX]"]))
  expect_identical(posterior::nchains(posterior::as_draws(fit)), 3L)
  expect_identical(posterior::summarise_draws(fit)$variable, colnames(fit$draws))
  reg <- quiet(bayes_lm(mpg ~ wt, mtcars, nsim = 30, nburn = 0, chains = 2))
  expect_identical(posterior::variables(posterior::as_draws_df(reg)),
                   c("(Intercept)", "wt", "sigma2"))

  skip_if_not_installed("coda")
  chains <- coda::as.mcmc.list(fit)
  expect_s3_class(chains, "mcmc.list")
  expect_identical(coda::nchain(chains), 3L)
  expect_identical(stats::start(chains), 8)
  expect_identical(unclass(chains[[3]])[, "lambda[SMI]"],
                   unname(fit$draws[fit$chain == 3, "lambda[SMI]"]), ignore_attr = TRUE)
  expect_error(coda::as.mcmc(fit), "3 chains; coda::as.mcmc\\(\\) takes one.*as.mcmc.list")
  expect_s3_class(coda::as.mcmc(quiet(bayes_lm(mpg ~ wt, mtcars, nsim = 30, chains = 1))), "mcmc")
})

test_that("plots show the chains: bayesplot's trace from the draws and plot()", {
  set.seed(8)
  fit <- quiet(fit_twoblock(x, w, errors = "t", nu = 5, nsim = 40, nburn = 5, chains = 2))
  file <- tempfile(fileext = ".png")
  grDevices::png(file)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_invisible(plot(fit, pars = c("lambda[DAX]", "gamma")))
  skip_if_not_installed("bayesplot")
  trace <- bayesplot::mcmc_trace(posterior::as_draws_array(fit), pars = "gamma[FTSE,DAX]")
  expect_s3_class(trace, "ggplot")
  expect_identical(sort(unique(as.integer(trace$data$chain))), 1:2)
  expect_no_error(print(trace))
})

test_that("results depend on the seed, not on the plan: sequential, multisession, cluster", {
  skip_if_not_installed("future")
  run <- function() {
    set.seed(21)
    stud <- fit_twoblock(x[, 1:2], errors = "t", nu = 6, nsim = 25, nburn = 5, chains = 3)
    reg <- bayes_lm(mpg ~ wt + hp, mtcars, nsim = 25, nburn = 5, chains = 2)
    cmp <- compare_models(gaussian = candidate_model(c("DAX", "SMI"), "CAC"),
                          t5 = candidate_model(c("DAX", "SMI"), "CAC", errors = "t", nu = 5),
                          data = returns[, 1:3], nsim = 25, nburn = 5, chains = 2)
    list(stud = stud$draws, stud_logml = logml(stud), reg = reg$draws, reg_logml = logml(reg),
         cmp = unclass(cmp), fits = lapply(attr(cmp, "fits"), function(f) f$draws),
         after = stats::runif(1))
  }
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  sequential <- quiet(run())
  future::plan(future::multisession, workers = 2)
  expect_identical(quiet(run()), sequential)
  future::plan(future::cluster, workers = local_cluster(2))
  expect_identical(quiet(run()), sequential)
})

test_that("workers load the package from the library it came from, also one off .libPaths()", {
  skip_if_not_installed("callr")
  skip_if_not_installed("future")
  # a copy of the installed package in a library that no R process searches
  lib <- tempfile("lib")
  dir.create(lib)
  on.exit(unlink(lib, recursive = TRUE), add = TRUE)
  file.copy(find.package("ruvg"), lib, recursive = TRUE)
  paths <- setdiff(.libPaths(), dirname(find.package("ruvg")))
  run <- function(x) {
    set.seed(3)
    fit_twoblock(x, errors = "t", nu = 5, nsim = 25, nburn = 5, chains = 2)$draws
  }
  out <- callr::r(function(lib, x, run) {
    library(ruvg, lib.loc = lib)
    environment(run) <- globalenv()
    future::plan(future::multisession, workers = 2)
    on.exit(future::plan(future::sequential))
    # the workers' own libraries do not hold the package
    found <- future::value(future::future(requireNamespace("ruvg", quietly = TRUE)))
    parallel <- run(x)
    future::plan(future::sequential)
    list(found = found, parallel = parallel, sequential = run(x))
  }, args = list(lib = lib, x = x[, 1:2], run = run), libpath = paths)
  expect_false(out$found)
  expect_identical(out$parallel, out$sequential)
  expect_identical(out$sequential, quiet(run(x[, 1:2])))
})

test_that("progress bars report on the console and change no result", {
  run <- function(progress) {
    set.seed(12)
    list(quiet(fit_twoblock(x, w, errors = "t", nu = 5, nsim = 30, nburn = 5, chains = 2,
                            progress = progress))$draws,
         quiet(bayes_lm(mpg ~ wt, mtcars, nsim = 30, chains = 1, progress = progress))$draws)
  }
  quietly <- run(FALSE)
  old <- options(progressr.handlers = list(progressr::handler_txtprogressbar))
  on.exit(options(old))
  messages <- capture.output(shown <- run(TRUE), type = "message")
  expect_identical(shown, quietly)
  expect_match(paste(messages, collapse = "\n"), "100%")
})

test_that("bayes_lm takes subset and na.action as lm() does", {
  set.seed(2)
  sub <- quiet(bayes_lm(mpg ~ wt, mtcars, subset = cyl > 4, nsim = 30, chains = 1))
  set.seed(2)
  direct <- quiet(bayes_lm(mpg ~ wt, mtcars[mtcars$cyl > 4, ], nsim = 30, chains = 1))
  expect_identical(sub$draws, direct$draws)
  expect_identical(nobs(sub), 21L)

  set.seed(2)
  dropped <- quiet(bayes_lm(Ozone ~ Wind + Temp, airquality, nsim = 30, chains = 1))
  set.seed(2)
  complete <- quiet(bayes_lm(Ozone ~ Wind + Temp, na.omit(airquality[, c("Ozone", "Wind", "Temp")]),
                             nsim = 30, chains = 1))
  expect_identical(dropped$draws, complete$draws)
  expect_identical(nobs(dropped), 116L)
  expect_output(quiet(print(dropped)), "37 observations deleted due to missingness")
  expect_output(quiet(print(complete)), "observations; 1 chain of 30 draws")
  expect_false(any(grepl("deleted", capture.output(quiet(print(complete))))))
  excluded <- quiet(bayes_lm(Ozone ~ Wind, airquality, na.action = na.exclude, nsim = 30,
                             chains = 1))
  expect_s3_class(excluded$na.action, "exclude")
  # a subset given by a variable of the caller, as lm() finds it
  keep <- mtcars$am == 1
  expect_identical(nobs(quiet(bayes_lm(mpg ~ wt, mtcars, subset = keep, nsim = 30, chains = 1))),
                   13L)
})

test_that("fit_twoblock keeps refusing missing values: its rows are in time order", {
  expect_error(fit_twoblock(rbind(x, NA), rbind(w, 1), chains = 2),
               "`x` has missing or non-finite values in 1 row \\(301\\)")
})
