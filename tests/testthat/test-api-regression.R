test_that("bayes_lm runs the sampler on the model matrix of the formula", {
  set.seed(4)
  fit <- bayes_lm(mpg ~ wt + factor(cyl), data = mtcars, b0 = 1, B0 = 50, s2mean = 9,
                  s2sd = 5, nsim = 60, nburn = 10, chains = 1)
  X <- stats::model.matrix(mpg ~ wt + factor(cyl), mtcars)
  set.seed(4)
  raw <- gaussreg_(mtcars$mpg, unname(X), rep(1, 4), diag(50, 4), 9, 5, 0, 10, 60)
  expect_identical(unname(fit$raw[[1]]), unname(raw))
  expect_identical(colnames(fit$draws), c(colnames(X), "sigma2"))
  expect_identical(unname(fit$draws), unname(cbind(t(raw$betam), t(raw$s2m))))
  expect_identical(logml(fit), c(logml = raw$logmarg, nse = raw$nse))
  expect_identical(names(coef(fit)), colnames(X))
  expect_identical(nobs(fit), 32L)
})

test_that("the default prior is the unit-information prior on the data's scale", {
  set.seed(1)
  fit <- bayes_lm(mpg ~ wt, data = mtcars, nsim = 2000, nburn = 200)
  X <- cbind(1, mtcars$wt)
  expect_equal(unname(fit$prior$B0), 32 * stats::var(mtcars$mpg) * solve(crossprod(X)))
  expect_identical(fit$prior$s2mean, stats::var(mtcars$mpg))
  # a weak prior leaves the posterior mean near least squares
  expect_equal(unname(coef(fit)), unname(stats::coef(stats::lm(mpg ~ wt, mtcars))),
               tolerance = 0.05)
})

test_that("bayes_lm refuses bad input in the user's terms", {
  cases <- list(
    list(quote(bayes_lm(Ozone ~ Wind, airquality, na.action = na.pass)),
         "missing values .* in 37 rows .* `na.action = na.omit`"),
    list(quote(bayes_lm(Ozone ~ Wind, airquality, na.action = na.fail)), "missing values"),
    list(quote(bayes_lm(mpg ~ wt, mtcars, subset = cyl > 100)), "no rows are left after `subset`"),
    list(quote(bayes_lm(mpg ~ wt, mtcars, chains = 0)), "`chains` must be a whole number"),
    list(quote(bayes_lm("mpg ~ wt", mtcars)), "`formula` must be a formula"),
    list(quote(bayes_lm(mpg ~ wt, as.matrix(mtcars))), "`data` must be a data frame"),
    list(quote(bayes_lm(~ wt, mtcars)), "needs a response"),
    list(quote(bayes_lm(Species ~ Sepal.Width, iris)), "response must be a numeric"),
    list(quote(bayes_lm(mpg ~ wt + I(2 * wt), mtcars)), "collinear columns \\(I\\(2 \\* wt\\)\\)"),
    list(quote(bayes_lm(mpg ~ wt, mtcars, B0 = matrix(1, 2, 2))), "positive definite"),
    list(quote(bayes_lm(mpg ~ wt, mtcars, B0 = diag(3))), "2 x 2 matrix"),
    list(quote(bayes_lm(mpg ~ wt, mtcars, b0 = 1:3)), "`b0` must be a number or a vector of 2"),
    list(quote(bayes_lm(mpg ~ wt, mtcars, s2mean = 0)), "`s2mean` must be greater than 0"),
    list(quote(bayes_lm(mpg ~ wt, mtcars, nsim = 20)), "`nsim` must be a whole number of at least 21"),
    list(quote(bayes_lm(mpg ~ wt, mtcars[1:2, ])), "2 coefficients but only 2 rows")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
  }
})
