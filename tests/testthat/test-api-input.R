# Bad input to the user functions: what each cause must give, as tables of
# inputs and messages.

returns <- 100 * diff(log(EuStockMarkets))
x <- returns[1:80, c("DAX", "SMI")]
w <- returns[1:80, "FTSE", drop = FALSE]
quietly <- function(expr) {
  suppressWarnings(expr, classes = c("ruvg_chains_disagree", "ruvg_diagnostics"))
}

expect_refusal <- function(expr, pattern, class = "ruvg_error_argument", label = NULL) {
  err <- tryCatch({
    quietly(expr)
    NULL
  }, error = identity)
  if (is.null(err)) {
    return(fail(paste(label, "gave no error")))
  }
  expect_s3_class(err, c(class, "ruvg_error", "error"))
  expect_match(conditionMessage(err), pattern, label = label)
  invisible(err)
}

check_table <- function(cases, env = parent.frame()) {
  for (case in cases) {
    expect_refusal(eval(case[[1]], env), case[[2]], if (length(case) > 2) case[[3]] else
      "ruvg_error_argument", label = deparse(case[[1]], nlines = 1))
  }
}

test_that("huge prior masses of nu give the posterior of the normalised masses", {
  set.seed(5)
  huge <- quietly(nu_posterior(x, w, nu = c(3, 5, 8), nu_prior = rep(1e308, 3), nsim = 25,
                               nburn = 5, chains = 1))
  set.seed(5)
  equal <- quietly(nu_posterior(x, w, nu = c(3, 5, 8), nu_prior = c(1, 1, 1), nsim = 25,
                                nburn = 5, chains = 1))
  expect_identical(huge$table, equal$table)
  expect_identical(logml(huge), logml(equal))
  expect_true(all(is.finite(logml(huge))))
})

test_that("a log marginal likelihood whose terms cancel is refused, not reported", {
  dax <- EuStockMarkets[1:60, "DAX", drop = FALSE]
  cases <- list(
    list(quote(fit_twoblock(dax, errors = "student-t", nu = 10, nsim = 25, nburn = 5,
                            prior = lambda_prior(0, 1e-100), chains = 2)),
         "chain 1 is lost to cancellation: its terms priorlam .*pdfl .*choose a `kappa`",
         "ruvg_error_precision"),
    list(quote(fit_twoblock(dax, errors = "student-t", nu = 10, nsim = 25, nburn = 5,
                            prior = lambda_prior(0, 1e-100), chains = 1)),
         "the log marginal likelihood is lost to cancellation", "ruvg_error_precision")
  )
  check_table(cases)
  # the precision error is a numeric error of the package
  err <- expect_refusal(eval(cases[[1]][[1]]), "cancellation", "ruvg_error_numeric")
  expect_null(err$parent)
})

test_that("edited fields of the package's objects are refused before any draw", {
  set.seed(1)
  fit <- fit_twoblock(x, w, nsim = 30)
  t_fit <- quietly(fit_twoblock(x, w, errors = "t", nu = 5, nsim = 25, nburn = 5, chains = 2))
  cmp <- compare_models(fit, fit_twoblock(x, w, nsim = 30))
  prior <- lambda_prior(c(0, 0), 1)
  edit <- function(object, field, value) {
    if (is.null(value)) object[field] <- list(NULL) else object[[field]] <- value
    object
  }
  priors <- list(
    list("kappa", Inf, "`prior\\$kappa` must be a single finite number .* not Inf"),
    list("kappa", "a", "`prior\\$kappa` must be a single finite number .* not \"a\""),
    list("kappa", 0, "`prior\\$kappa` must be .* not 0"),
    list("kappa", c(1, 2), "`prior\\$kappa` .* not a double vector of length 2"),
    list("kappa", NULL, "`prior\\$kappa` .* not NULL"),
    list("lamx0", c(NA, 0), "`prior\\$lamx0` must be a numeric vector of finite"),
    list("lamx0", "a", "`prior\\$lamx0` must be a numeric vector"),
    list("type", "flat", "`prior\\$type` must be \"training\" or \"stated\"")
  )
  for (case in priors) {
    bad <- edit(prior, case[[1]], case[[2]])
    expect_refusal(fit_twoblock(x, w, prior = bad, nsim = 10), case[[3]])
    expect_refusal(fit_twoblock(x, w, prior = bad, errors = "t", nu = 5, nsim = 21), case[[3]])
  }
  expect_refusal(print(edit(prior, "kappa", -1)), "`x\\$kappa`")
  fits <- list(
    list(quote(print(edit(fit, "draws", fit$draws * NaN))), "`x\\$draws` must be a numeric matrix of finite"),
    list(quote(logml(edit(fit, "logml", "a"))), "`object\\$logml` must be c\\(logml = , nse = \\)"),
    list(quote(logml(edit(t_fit, "logml", c(logml = NaN, nse = 1)))), "`object\\$logml`"),
    list(quote(plot(edit(t_fit, "chain", NULL))), "`x\\$chain` must give the chain of each row"),
    list(quote(summary(edit(fit, "diagnostics", NULL))), "`object\\$diagnostics`"),
    list(quote(coef(edit(t_fit, "nu", -1))), "`object\\$nu` must be a single finite number greater than 0"),
    list(quote(print(edit(fit, "errors", "cauchy"))), "`x\\$errors` must be \"gaussian\" or \"student-t\""),
    list(quote(posterior::as_draws_df(edit(t_fit, "chains", 3))), "`x\\$nsim` must be the number of draws"),
    list(quote(compare_models(fit, edit(fit, "prior", edit(fit$prior, "kappa", Inf)))),
         "`kappa` of model 2\\$prior"),
    list(quote(print(edit(cmp, "logml", c(NaN, 1)))), "`x\\$logml` must be finite numbers"),
    list(quote(plot(edit(cmp, "model", 1:2))), "`x\\$model` must be the models' labels"),
    list(quote(print(edit(candidate_model("DAX", "FTSE"), "errors", "t"))), "`x\\$errors`")
  )
  check_table(fits)
})

test_that("every plot method leaves par() exactly as it was, whatever ran before", {
  set.seed(2)
  fit <- quietly(fit_twoblock(x, w, errors = "t", nu = 5, nsim = 25, nburn = 5, chains = 2))
  lm_fit <- quietly(bayes_lm(mpg ~ wt, mtcars, nsim = 25, nburn = 5, chains = 1))
  nup <- quietly(nu_posterior(x, nu = c(4, 12), nsim = 25, nburn = 5, chains = 1))
  cmp <- compare_models(fit_twoblock(x, w, nsim = 20), fit)
  pdf(NULL)
  on.exit(dev.off(), add = TRUE)
  plots <- list(function() plot(cmp), function() plot(fit), function() plot(lm_fit),
                function() plot(nup), function() plot(nup, which = "posterior"),
                function() plot(cmp, main = "t", xlim = c(-300, -100)))
  settings <- list(list(), list(cex = 1.4, mex = 1.2, mai = c(1, 1, 0.5, 0.5)),
                   list(oma = c(1, 1, 1, 1), las = 1, pty = "s"))
  for (setting in settings) {
    do.call(par, setting)
    before <- par(no.readonly = TRUE)
    # every order: each plot after every other
    for (first in plots) {
      for (second in plots) {
        first()
        second()
        expect_identical(par(no.readonly = TRUE), before)
      }
    }
  }
  # in an array of figures the page-filling plots put back the layout too
  par(mfrow = c(2, 2))
  plot(1)
  before <- par(no.readonly = TRUE)
  plot(fit)
  plot(nup)
  expect_identical(par(no.readonly = TRUE), before)
})

test_that("plot methods take the usual graphical arguments over their defaults", {
  set.seed(3)
  fit <- fit_twoblock(x, w, nsim = 30)
  nup <- quietly(nu_posterior(x, nu = c(4, 12), nsim = 25, nburn = 5, chains = 1))
  cmp <- compare_models(fit, fit_twoblock(x, w, nsim = 30))
  pdf(NULL)
  on.exit(dev.off(), add = TRUE)
  dev.control("enable")
  drawn <- function(expr) {
    force(expr)
    unlist(lapply(recordPlot()[[1]], function(op) Filter(is.character, as.list(op[[2]]))))
  }
  expect_true("my title" %in% drawn(plot(cmp, main = "my title", pch = 1, xlim = c(-500, 0))))
  expect_true("my x" %in% drawn(plot(fit, xlab = "my x", ylim = c(-1, 1), col = "red")))
  expect_true("my y" %in% drawn(plot(nup, ylab = "my y", pch = 19, main = "t")))
  check_table(list(
    list(quote(plot(cmp, xlim = "a")), "graphical arguments were refused: .*'xlim'.* \\(given: `xlim`\\)"),
    list(quote(plot(fit, 0)), "`pars` must index the"),
    list(quote(plot(fit, "lambda", 3)), "must be named graphical parameters"),
    list(quote(plot(nup, "logml", 3)), "must be named graphical parameters"),
    list(quote(plot(fit, pars = NA_character_)), "`pars` must be parameter names or indices, without NA")
  ))
})

test_that("failures of the compiled core are raised in the user's terms with the original kept", {
  cases <- list(
    list(quote(bayes_lm(mpg ~ wt, mtcars, s2mean = 1e140, s2sd = 1e-140, nsim = 21,
                        nburn = 2, chains = 1)),
         "model `mpg ~ wt`: the regression sampler failed: .*the prior \\(`b0`, `B0`, `s2mean`, `s2sd`\\)"),
    list(quote(bayes_lm(mpg ~ wt, mtcars, s2mean = 1e140, s2sd = 1e-140, nsim = 21,
                        nburn = 2, chains = 2)),
         "the regression sampler failed")
  )
  for (case in cases) {
    err <- expect_refusal(eval(case[[1]]), case[[2]], "ruvg_error_numeric")
    if (!inherits(err, "error")) next
    expect_s3_class(err$parent, "error")
    expect_false(inherits(err$parent, "ruvg_error"))
    expect_true(endsWith(conditionMessage(err), paste0("(", conditionMessage(err$parent), ").")))
  }
})

test_that("data on scales that double precision cannot square are refused by column", {
  check_table(list(
    list(quote(fit_twoblock(x, w * 1e300, nsim = 10)),
         "column `FTSE` of `w` has values of order 1e300: their squares overflow"),
    list(quote(fit_twoblock(x, w * 1e-300)), "column `FTSE` of `w` varies by only about 1e-299"),
    list(quote(fit_twoblock(x * 1e-300, w * 1e-300)), "column `DAX` of `x` varies by only"),
    list(quote(bayes_lm(mpg ~ wt, transform(mtcars, wt = wt * 1e300))),
         "column `wt` of the model matrix has values of order 1e301"),
    list(quote(training_prior(x * 1e300)), "column `DAX` of `x` has values of order"),
    list(quote(training_prior(x * 1e-50)),
         "no usable prior scale .*vary by about 1e-50, 1e-50, too little for the steps"),
    list(quote(lambda_prior(c(1e200, 0), 1)), "`lamx0` must lie within 1e150 of 0"),
    list(quote(bayes_lm(mpg ~ wt, mtcars, s2mean = 1e-300)), "`s2mean` must lie between")
  ))
})

test_that("bayes_lm builds its default prior and model frame without R's internal messages", {
  tiny <- transform(mtcars, wt = wt * 1e-100)
  # the default B0 from the QR factor: the unit-information prior where X'X is
  # too ill-conditioned for solve()
  wide <- transform(mtcars, wt = wt * 1e50)
  X <- model.matrix(mpg ~ wt, wide)
  fit <- quietly(bayes_lm(mpg ~ wt, wide, nsim = 25, nburn = 5, chains = 1))
  expect_equal(diag(fit$prior$B0), 32 * var(wide$mpg) * diag(chol2inv(qr.R(qr(X)))))
  check_table(list(
    list(quote(bayes_lm(mpg ~ wt, tiny)), "the default `B0`, n var\\(y\\) \\(X'X\\)\\^-1, leaves double precision: `wt` varies by about 1e-100"),
    list(quote(bayes_lm(mpg ~ wt, transform(mtcars, mpg = mpg * 1e75))),
         "the default `B0`.* the response varies by about 1e76"),
    list(quote(bayes_lm(mpg ~ wt + factor(cyl), mtcars, subset = cyl > 100)),
         "no rows are left after `subset` and `na.action`"),
    list(quote(bayes_lm(mpg ~ factor(cyl), mtcars, subset = cyl == 4)),
         "the factor `factor\\(cyl\\)` has only one level in the rows used"),
    list(quote(bayes_lm(mpg ~ wt, mtcars, na.action = 1)), "`na.action` must be a function"),
    list(quote(bayes_lm(mpg ~ wt, mtcars, na.action = "nope")), "`na.action` must be a function"),
    list(quote(bayes_lm(mpg ~ nope, mtcars)),
         "the model frame of `formula` could not be built from `data`: object 'nope' not found"),
    list(quote(bayes_lm(mpg ~ wt, mtcars, subset = list(1))),
         "could not be built from `data` and `subset`"),
    list(quote(compare_models(mpg ~ poly(wt, 40), data = mtcars)),
         "the model frame of `mpg ~ poly\\(wt, 40\\)` could not be built")
  ))
})

test_that("method arguments are checked and one-draw fits say what they lack", {
  set.seed(4)
  fit <- fit_twoblock(x, w, nsim = 30)
  one <- fit_twoblock(x, w, nsim = 1)
  cmp <- compare_models(fit, fit_twoblock(x, w, nsim = 30))
  nup <- quietly(nu_posterior(x, nu = c(4, 12), nsim = 25, nburn = 5, chains = 1))
  check_table(list(
    list(quote(summary(fit, probs = numeric(0))), "`probs` must be a non-empty vector of probabilities"),
    list(quote(summary(fit, probs = c(0.5, NA))), "`probs` must be"),
    list(quote(print(cmp, digits = NULL)), "`digits` must be a whole number from 1 to 22"),
    list(quote(print(fit, digits = 0)), "`digits` must be"),
    list(quote(print(nup, digits = 2.5)), "`digits` must be"),
    list(quote(as.data.frame(nup, row.names = "a")), "`row.names` must be NULL or 2 distinct names"),
    list(quote(plot(one)), "needs at least 2 draws per chain; this fit has 1. Refit with a larger `nsim`")
  ))
  expect_warning(s <- summary(one), "one draw", class = "ruvg_warning_numeric")
  expect_true(all(is.na(s$table[, "sd"])))
})
