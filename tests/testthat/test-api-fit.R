# Two-block data with known parameters; the covariances are far from the
# identity so that a mismatch of the covariance priors shows in the marginal
# likelihoods.
sim_blocks <- function(n, df = Inf, seed = 1) {
  set.seed(seed)
  lambda <- c(1, -2)
  Omegax <- matrix(c(4, 1.5, 1.5, 9), 2)
  gamma <- matrix(c(0.5, -0.3, 1.0, 0.2), 2, 2, dimnames = list(c("u", "v"), c("a", "b")))
  Omegawx <- diag(c(2, 5))
  scale <- if (is.finite(df)) sqrt(stats::rgamma(n, df / 2, df / 2)) else rep(1, n)
  x <- sweep(matrix(stats::rnorm(2 * n), n) %*% chol(Omegax), 2, lambda, "+")
  w <- x %*% t(gamma) + matrix(stats::rnorm(2 * n), n) %*% chol(Omegawx)
  x <- sweep(sweep(x, 2, lambda) / scale, 2, lambda, "+")
  w <- w / scale
  list(x = matrix(x, n, dimnames = list(NULL, c("a", "b"))),
       w = matrix(w, n, dimnames = list(NULL, c("u", "v"))), gamma = gamma)
}

test_that("training_prior splits the rows as the estimators do and builds their prior", {
  d <- sim_blocks(50)
  prior <- training_prior(d$x, d$w, tfrac = 0.25)
  # 50 * 0.25 = 12.5 rounds away from zero
  expect_identical(prior$ntrain, 13)
  expect_identical(prior$rows, 14:50)
  reference <- xmarg1(d$x, 4, 2, 0.25)
  expect_identical(unname(d$x[prior$rows, ]), reference$X)
  expect_equal(unname(prior$lamx0), drop(reference$lam0_))
  expect_equal(prior$kappa, reference$kappa)
  first <- training_prior(d$x, tfrac = 0.25)
  expect_equal(first$kappa, xmarg1(d$x, 2, 2, 0.25)$kappa)
  expect_identical(names(prior$lamx0), c("a", "b"))
})

test_that("fits carry column names into every parameter", {
  d <- sim_blocks(2000)
  fit <- fit_twoblock(d$x, d$w, nsim = 400)
  expect_identical(colnames(fit$draws), c(
    "lambda[a]", "lambda[b]", "gamma[u,a]", "gamma[v,a]", "gamma[u,b]", "gamma[v,b]",
    "Omegax[a,a]", "Omegax[b,a]", "Omegax[b,b]", "Omegawx[u,u]", "Omegawx[v,u]",
    "Omegawx[v,v]"))
  # names mean what they say: gamma[w, x] is the coefficient of x in w's equation
  est <- coef(fit)
  for (i in c("u", "v")) {
    for (j in c("a", "b")) {
      expect_lt(abs(est[[sprintf("gamma[%s,%s]", i, j)]] - d$gamma[i, j]), 0.1)
    }
  }
  expect_lt(abs(est[["Omegax[b,a]"]] - 1.5), 0.5)
  unnamed <- fit_twoblock(unname(d$x), as.data.frame(unname(d$w)), nsim = 10)
  expect_identical(colnames(unnamed$draws)[1:4],
                   c("lambda[x1]", "lambda[x2]", "gamma[V1,x1]", "gamma[V2,x1]"))
})

test_that("a fit runs the sampler on the evaluation rows with the training prior", {
  d <- sim_blocks(120, df = 5)
  prior <- training_prior(d$x, d$w)
  lamx0 <- matrix(unname(prior$lamx0))
  x1 <- unname(d$x[prior$rows, ])
  w1 <- unname(d$w[prior$rows, ])
  student <- list(d$x, d$w, errors = "student-t", nu = 5, nsim = 30, nburn = 5, chains = 1)
  cases <- list(
    list(args = student,
         raw = function() ruvsimtc(x1, w1, lamx0, prior$kappa, 5, 0, 5, 30)),
    list(args = c(student, estimator = "consistent"),
         raw = function() ruvsimtc(x1, w1, lamx0, prior$kappa, 5, 0, 5, 30)),
    list(args = c(student, estimator = "classic"),
         raw = function() ruvsimt(x1, w1, lamx0, prior$kappa, 5, 0, 5, 30)),
    list(args = list(d$x, d$w, nsim = 30),
         raw = function() ruvsimg(x1, w1, lamx0, prior$kappa, 30))
  )
  for (case in cases) {
    set.seed(7)
    fit <- do.call(fit_twoblock, case$args)
    set.seed(7)
    expect_identical(unname(fit$raw[[1]]), unname(case$raw()))
    expect_identical(unname(fit$draws[, 1:2]), unname(fit$raw[[1]]$lambdam))
  }
  first <- training_prior(d$x)
  x1 <- unname(d$x[first$rows, ])
  lamx0 <- matrix(unname(first$lamx0))
  samplers <- list(consistent = ruvsimxtc, classic = ruvsimxt)
  for (estimator in names(samplers)) {
    set.seed(3)
    fit <- fit_twoblock(d$x, errors = "t", nu = 5, nsim = 30, nburn = 0, chains = 1,
                        estimator = estimator)
    set.seed(3)
    raw <- samplers[[estimator]](x1, lamx0, first$kappa, 5, 0, 0, 30)
    expect_identical(unname(fit$draws), unname(cbind(raw$lambdam, raw$omxm)))
    expect_identical(logml(fit), c(logml = raw$logmarg, nse = raw$margnse))
    expect_identical(fit$estimator, estimator)
    expect_output(suppressWarnings(print(fit), classes = "ruvg_diagnostics"),
                  sprintf("log marginal likelihood (%s estimator)", estimator), fixed = TRUE)
  }
  expect_error(fit_twoblock(d$x, errors = "t", nu = 5, estimator = "exact"),
               "`estimator` must be \"consistent\" or \"classic\".", fixed = TRUE)
})

test_that("the Gaussian logml is the same exact value by both of its routes", {
  # training prior: xmarg + wmarg on the split; stated prior: the closed form
  # on the rows given. The same prior on the same rows must agree.
  d <- sim_blocks(200)
  for (w in list(d$w, NULL)) {
    prior <- training_prior(d$x, w)
    split <- fit_twoblock(d$x, w, nsim = 5)
    stated <- fit_twoblock(d$x[prior$rows, ], if (!is.null(w)) w[prior$rows, ],
                           prior = lambda_prior(prior$lamx0, prior$kappa), nsim = 5)
    expect_equal(logml(split), logml(stated), tolerance = 1e-9)
    expect_true(is.na(logml(split)[["nse"]]))
  }
  p2 <- ncol(d$w)
  prior <- training_prior(d$x, d$w, tfrac = 0.3)
  expect_equal(
    ruvg:::gaussian_first_logml(d$x[prior$rows, ], prior$lamx0, prior$kappa, nu0 = -p2),
    xmarg0(d$x, 2 + p2, 2, 0.3), tolerance = 1e-9)
})

test_that("a Student-t model with a very large nu scores within its NSE of the Gaussian model", {
  d <- sim_blocks(450)
  for (w in list(d$w, NULL)) {
    gauss <- logml(fit_twoblock(d$x, w, nsim = 10))[["logml"]]
    set.seed(1)
    stud <- logml(fit_twoblock(d$x, w, errors = "student-t", nu = 1e6, nsim = 500,
                               nburn = 200))
    expect_lt(abs(stud[["logml"]] - gauss), 4 * stud[["nse"]])
    # the classic estimator sits many of its NSEs away; its chains' spread
    # exceeds their NSEs, since the estimate moves with the posterior means
    set.seed(1)
    classic <- logml(suppressWarnings(
      fit_twoblock(d$x, w, errors = "student-t", nu = 1e6, nsim = 500, nburn = 200,
                   estimator = "classic"),
      classes = "ruvg_chains_disagree"))
    expect_gt(abs(classic[["logml"]] - gauss), 10 * classic[["nse"]])
    expect_lt(abs(classic[["logml"]] - gauss), 0.05)
  }
})

test_that("bad input is refused in the user's terms before compiled code", {
  d <- sim_blocks(60)
  chr <- data.frame(a = d$x[, 1], b = letters[rep(1:3, 20)])
  cases <- list(
    list(quote(fit_twoblock(d$x, d$w[1:50, ])), "same number of rows"),
    list(quote(fit_twoblock(rbind(d$x, NA), rbind(d$w, 0))), "missing or non-finite values in 1 row \\(61\\)"),
    list(quote(fit_twoblock(chr)), "non-numeric columns: b"),
    list(quote(fit_twoblock("a")), "numeric matrix or data frame"),
    list(quote(fit_twoblock(d$x, d$w, errors = "student-t")), "`nu` is required"),
    list(quote(fit_twoblock(d$x, d$w, errors = "student-t", nu = 0)), "`nu` must be greater than 0"),
    list(quote(fit_twoblock(d$x, d$w, errors = "student-t", nu = Inf)), "`nu` must be finite"),
    list(quote(fit_twoblock(d$x, d$w, errors = "cauchy")), "`errors` must be"),
    list(quote(fit_twoblock(d$x, d$w, tfrac = 0.05)), "leaves 3 training rows of 60"),
    list(quote(fit_twoblock(d$x, d$w, tfrac = 0.95)), "leaves 3 evaluation rows of 60"),
    list(quote(fit_twoblock(d$x, d$w, tfrac = 1)), "`tfrac` must be in \\(0, 1\\)"),
    list(quote(fit_twoblock(d$x, d$w, errors = "t", nu = 5, nsim = 20)), "`nsim` must be a whole number of at least 21"),
    list(quote(fit_twoblock(d$x, d$w, nsim = NA)), "`nsim`"),
    list(quote(fit_twoblock(d$x, d$w, errors = "t", nu = 5, nburn = -1)), "`nburn`"),
    list(quote(fit_twoblock(cbind(d$x, c = 1), d$w)), "column c is constant"),
    list(quote(fit_twoblock(cbind(d$x, c = d$x[, 1] - d$x[, 2]), d$w)), "collinear"),
    list(quote(fit_twoblock(d$x, d$w, prior = training_prior(d$x[, 2:1], d$w))), "built from other data"),
    list(quote(fit_twoblock(d$x, d$w, prior = list(lamx0 = 0))), "training_prior\\(\\) or lambda_prior\\(\\)"),
    list(quote(fit_twoblock(d$x, d$w, prior = lambda_prior(0, 1))), "1 means but `x` has 2 columns"),
    list(quote(lambda_prior(c(0, 0), -1)), "`kappa` must be greater than 0"),
    list(quote(fit_twoblock(d$x, cbind(a = d$w[, 1]))), "share column names"),
    list(quote(fit_twoblock(d$x, d$w, errors = "t", nu = 5, progress = "yes")),
         "`progress` must be TRUE \\(a progress bar\\) or FALSE, not \"yes\""),
    list(quote(fit_twoblock(d$x, d$w, chains = 0)), "`chains` must be a whole number of at least 1"),
    list(quote(fit_twoblock(d$x, d$w, chains = 2.5)), "`chains` must be a whole number")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
  }
})

test_that("fit methods summarise, convert and plot the draws", {
  d <- sim_blocks(100, df = 4)
  set.seed(2)
  fit <- fit_twoblock(d$x, d$w, errors = "student-t", nu = 4, nsim = 50, nburn = 10, chains = 1)
  expect_identical(coef(fit), colMeans(fit$draws))
  expect_identical(nobs(fit), 90L)
  tab <- summary(fit)$table
  expect_identical(rownames(tab), colnames(fit$draws))
  expect_identical(colnames(tab), c("mean", "sd", "2.5%", "50%", "97.5%", "rhat", "ess_bulk",
                                    "ess_tail"))
  expect_output(suppressWarnings(print(fit)), "Student-t \\(nu = 4\\) two-block model")
  expect_output(suppressWarnings(print(fit)),
                "log marginal likelihood \\(consistent estimator\\): .* \\(NSE ")
  skip_if_not_installed("coda")
  chain <- coda::as.mcmc(fit)
  expect_s3_class(chain, "mcmc")
  expect_identical(stats::start(chain), 11)
  expect_identical(unclass(chain)[, "gamma[u,b]"], fit$draws[, "gamma[u,b]"],
                   ignore_attr = TRUE)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(fit, pars = c("gamma", "lambda[a]")))
  expect_error(plot(fit, pars = "delta"), "unknown parameter `delta`")
})
