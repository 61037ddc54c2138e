# The data interface: blocks named by a formula in the columns of a data set,
# vectors named from the call, and the errors that nu implies.

returns <- 100 * diff(log(EuStockMarkets))[1:200, ]
frame <- as.data.frame(returns)
quiet <- function(expr) {
  suppressWarnings(expr, classes = c("ruvg_chains_disagree", "ruvg_diagnostics"))
}
same_draws <- function(a, b, seed = 1, env = parent.frame()) {
  set.seed(seed)
  one <- quiet(eval(a, env))
  set.seed(seed)
  two <- quiet(eval(b, env))
  expect_identical(one$draws, two$draws, label = deparse(a, nlines = 1))
  expect_identical(one$logml, two$logml)
  one
}

test_that("a formula names the blocks' columns and gives the matrices' draws", {
  x3 <- returns[, c("DAX", "SMI", "CAC")]
  ftse <- returns[, "FTSE", drop = FALSE]
  cases <- list(
    list(quote(fit_twoblock(FTSE ~ DAX + SMI + CAC, data = frame, nsim = 20)),
         quote(fit_twoblock(x3, ftse, nsim = 20))),
    # a numeric matrix or time series as data; the data second, as for lm()
    list(quote(fit_twoblock(FTSE ~ DAX + SMI + CAC, returns, nsim = 20)),
         quote(fit_twoblock(x3, ftse, nsim = 20))),
    list(quote(fit_twoblock(FTSE ~ DAX + SMI + CAC, data = stats::ts(returns), nsim = 20)),
         quote(fit_twoblock(x3, ftse, nsim = 20))),
    list(quote(fit_twoblock(FTSE ~ ., data = frame, nsim = 20)),
         quote(fit_twoblock(x3, ftse, nsim = 20))),
    list(quote(fit_twoblock(cbind(FTSE, SMI) ~ DAX + CAC, data = frame, nsim = 20)),
         quote(fit_twoblock(returns[, c("DAX", "CAC")], returns[, c("FTSE", "SMI")], nsim = 20))),
    list(quote(fit_twoblock(~ DAX + SMI, data = frame, nsim = 20)),
         quote(fit_twoblock(returns[, c("DAX", "SMI")], nsim = 20))),
    list(quote(fit_twoblock(FTSE ~ DAX + SMI, data = frame, nu = 5, nsim = 21, nburn = 3,
                            chains = 2)),
         quote(fit_twoblock(returns[, c("DAX", "SMI")], ftse, errors = "student-t", nu = 5,
                            nsim = 21, nburn = 3, chains = 2))),
    list(quote(nu_posterior(FTSE ~ DAX, data = frame, nu = c(4, 10), nsim = 21, nburn = 3,
                            chains = 1)),
         quote(nu_posterior(returns[, "DAX", drop = FALSE], ftse, nu = c(4, 10), nsim = 21,
                            nburn = 3, chains = 1)))
  )
  for (case in cases) same_draws(case[[1]], case[[2]])
  fit <- fit_twoblock(cbind(FTSE, SMI) ~ CAC + DAX, data = frame, nsim = 5)
  expect_identical(fit$first, c("CAC", "DAX"))
  expect_identical(fit$second, c("FTSE", "SMI"))
  expect_null(fit$na.action)
})

test_that("subset and na.action choose the rows as in lm(), and the fit records the dropped rows", {
  holes <- frame
  holes$DAX[c(3, 50)] <- NA
  holes$CAC[7] <- NA  # not a column of the model
  keep <- -c(3, 50)
  fit <- same_draws(quote(fit_twoblock(FTSE ~ DAX + SMI, data = holes, nsim = 20)),
                    quote(fit_twoblock(returns[keep, c("DAX", "SMI")],
                                       returns[keep, "FTSE", drop = FALSE], nsim = 20)))
  expect_s3_class(fit$na.action, "omit")
  expect_identical(unname(c(fit$na.action)), c(3L, 50L))
  # the training sample is the first tfrac of the rows left
  expect_identical(fit$prior$ntrain, 20)
  expect_identical(fit$rows, 21:198)
  expect_output(quiet(print(fit)), "178 evaluation rows after 20 training rows \\(2 observations deleted")
  excluded <- fit_twoblock(FTSE ~ DAX + SMI, data = holes, na.action = na.exclude, nsim = 5)
  expect_s3_class(excluded$na.action, "exclude")
  post <- quiet(nu_posterior(FTSE ~ DAX, data = holes, nu = c(4, 10), nsim = 21, nburn = 2,
                             chains = 1))
  expect_identical(post$na.action, fit$na.action)
  expect_output(quiet(print(post)), "2 observations deleted due to missingness")
  # subset: a condition in the columns of data, a variable of the caller, indices
  calm <- frame$DAX > -1
  for (subset in list(quote(DAX > -1), quote(calm), quote(which(calm)))) {
    same_draws(bquote(fit_twoblock(FTSE ~ DAX + SMI, data = frame, subset = .(subset),
                                   nsim = 20)),
               quote(fit_twoblock(returns[calm, c("DAX", "SMI")],
                                  returns[calm, "FTSE", drop = FALSE], nsim = 20)))
  }
  expect_identical(nobs(fit_twoblock(FTSE ~ SMI, frame, subset = 1:100, tfrac = 0.2,
                                     nsim = 5)), 80L)
})

test_that("the data interface refuses what does not name the blocks' columns", {
  dated <- transform(frame, day = seq_len(nrow(frame)) > 100)
  holes <- frame
  holes$DAX[4] <- NA
  holes$SMI[9] <- Inf
  cases <- list(
    list(quote(fit_twoblock(FTSE ~ log(DAX), frame)),
         "right side of the formula lists the first block's columns.*a transformation \\(`log\\(DAX\\)`\\): transform"),
    list(quote(fit_twoblock(FTSE ~ 1 + DAX, frame)), "it has an intercept \\(`1`\\)"),
    list(quote(fit_twoblock(FTSE ~ 0 + DAX, frame)), "it has an intercept \\(`0`\\)"),
    list(quote(fit_twoblock(FTSE ~ DAX - 1, frame)), "it has an intercept \\(`- 1`\\)"),
    list(quote(fit_twoblock(FTSE ~ . - CAC, frame)), "a removed term \\(`. - CAC`\\)"),
    list(quote(fit_twoblock(FTSE ~ DAX:SMI, frame)), "an interaction \\(`DAX:SMI`\\)"),
    list(quote(fit_twoblock(FTSE ~ DAX * SMI, frame)), "an interaction \\(`DAX \\* SMI`\\)"),
    list(quote(fit_twoblock(FTSE ~ I(DAX^2), frame)), "a transformation \\(`I\\(DAX\\^2\\)`\\)"),
    list(quote(fit_twoblock(FTSE ~ "DAX", frame)), "`\"DAX\"`, which is not a column name"),
    list(quote(fit_twoblock(log(FTSE) ~ DAX, frame)),
         "left side of the formula names the second block's columns.*not `log\\(FTSE\\)`"),
    list(quote(fit_twoblock(. ~ DAX, frame)), "left side of the formula .* not `.`"),
    list(quote(fit_twoblock(cbind(FTSE, 2) ~ DAX, frame)), "not `cbind\\(FTSE, 2\\)`"),
    list(quote(fit_twoblock(FTSE ~ DAX + FTSE, frame)), "names `FTSE` in both blocks"),
    list(quote(fit_twoblock(FTSE ~ DAX + DAX, frame)), "names `DAX` more than once"),
    list(quote(fit_twoblock(FTSE ~ XYZ + DAX, frame)), "`data` has no column `XYZ` of the formula"),
    list(quote(fit_twoblock(cbind(DAX, SMI, CAC, FTSE) ~ ., frame)),
         "leaves no column of `data` for the first block"),
    list(quote(fit_twoblock(FTSE ~ DAX)), "`data` is needed with a formula"),
    list(quote(fit_twoblock(FTSE ~ DAX, data = list(FTSE = 1, DAX = 2))),
         "`data` must be a data frame, or a numeric matrix .* not an object of class <list>"),
    list(quote(fit_twoblock(FTSE ~ DAX, data = unname(returns))), "a name for every column"),
    list(quote(fit_twoblock(FTSE ~ DAX, data = as.matrix(transform(frame, d = "a")))),
         "not a character matrix"),
    list(quote(fit_twoblock(FTSE ~ DAX, data = cbind(frame, DAX = 1))),
         "more than one column named `DAX`"),
    list(quote(fit_twoblock(FTSE ~ ., data = dated)),
         "must be numeric; `day` of `data` is not \\(`.` takes every other column"),
    list(quote(fit_twoblock(FTSE ~ DAX, frame, data = frame)), "give the data once, as `data`"),
    list(quote(fit_twoblock(FTSE ~ DAX + SMI, holes, na.action = na.pass)),
         "missing or non-finite values in the columns of the formula in 2 rows \\(4, 9\\)"),
    list(quote(fit_twoblock(FTSE ~ DAX + SMI, holes)), "in 1 row \\(9\\)"),
    list(quote(fit_twoblock(FTSE ~ DAX, holes, na.action = na.fail)),
         "model frame of the formula could not be built from `data`: missing values"),
    list(quote(fit_twoblock(FTSE ~ DAX, frame, na.action = "nope")), "`na.action` must be a function"),
    list(quote(fit_twoblock(FTSE ~ DAX, frame, subset = DAX > 100)),
         "no rows of `data` are left after `subset`"),
    list(quote(fit_twoblock(FTSE ~ DAX, frame, subset = nope > 1)),
         "could not be built from `data` and `subset`: object 'nope' not found"),
    list(quote(fit_twoblock(returns[, 1:2], subset = 1:10)),
         "`subset` goes with a formula in `x`.*select their rows before the call"),
    list(quote(fit_twoblock(returns[, 1:2], data = frame, na.action = na.omit)),
         "`data`, `na.action` go with a formula"),
    list(quote(nu_posterior(FTSE ~ DAX:SMI, frame, nu = c(3, 5))), "an interaction"),
    list(quote(fit_twoblock(FTSE ~ DAX, transform(frame, DAX = DAX * 1e300))),
         "column `DAX` of `data` has values of order 1e30[01]: their squares")
  )
  set.seed(1)
  seed <- .Random.seed
  for (case in cases) {
    err <- tryCatch(eval(case[[1]]), error = identity)
    expect_s3_class(err, "ruvg_error_argument")
    expect_match(conditionMessage(err), case[[2]], label = deparse(case[[1]], nlines = 1))
  }
  expect_identical(.Random.seed, seed)
})

test_that("a vector takes its column's name from the call, or the message says how to name it", {
  FTSE <- returns[, "FTSE"]
  sub <- frame
  cases <- list(
    list(quote(fit_twoblock(returns[, 1:2], returns[, "FTSE"], nsim = 5)), "FTSE"),
    list(quote(fit_twoblock(returns[, 1:2], sub$FTSE, nsim = 5)), "FTSE"),
    list(quote(fit_twoblock(returns[, 1:2], sub[["FTSE"]], nsim = 5)), "FTSE"),
    list(quote(fit_twoblock(returns[, 1:2], FTSE, nsim = 5)), "FTSE"),
    list(quote(fit_twoblock(returns[, 1:2], FTSE[1:200], nsim = 5)), "FTSE")
  )
  for (case in cases) {
    expect_identical(eval(case[[1]])$second, case[[2]], label = deparse(case[[1]], nlines = 1))
  }
  set.seed(2)
  named <- fit_twoblock(returns[, "DAX"], nsim = 5)
  set.seed(2)
  expect_identical(named$draws, fit_twoblock(returns[, "DAX", drop = FALSE], nsim = 5)$draws)
  expect_identical(colnames(named$draws), c("lambda[DAX]", "Omegax[DAX,DAX]"))
  prior <- training_prior(returns[, 1:2], returns[, "FTSE"])
  expect_identical(prior$second, "FTSE")
  expect_silent(fit_twoblock(returns[, 1:2], returns[, "FTSE"], prior = prior, nsim = 5))
  refused <- list(quote(fit_twoblock(returns[, 1:2], returns[, 4])),
                  quote(fit_twoblock(returns[, 1:2], FTSE * 2)),
                  quote(do.call(fit_twoblock, list(returns[, 1:2], FTSE))),
                  quote(nu_posterior(returns[, 4], nu = c(3, 5))))
  for (call in refused) {
    expect_error(eval(call), "is a vector without a column name.*`r\\[, \"FTSE\", drop = FALSE\\]`",
                 class = "ruvg_error_argument", label = deparse(call, nlines = 1))
  }
})

test_that("nu given without errors means Student-t errors; with errors = \"gaussian\" it is refused", {
  x <- returns[, c("DAX", "SMI")]
  w <- returns[, "FTSE", drop = FALSE]
  same_draws(quote(fit_twoblock(x, w, nu = 5, nsim = 21, nburn = 2, chains = 1)),
             quote(fit_twoblock(x, w, errors = "student-t", nu = 5, nsim = 21, nburn = 2,
                                chains = 1)))
  expect_identical(suppressWarnings(fit_twoblock(x, w, nu = "unknown", nsim = 21, nburn = 2,
                                                 chains = 1))$nu, "unknown")
  expect_identical(fit_twoblock(x, w, nsim = 5)$errors, "gaussian")
  models <- list(
    list(candidate_model(c("DAX", "SMI"), nu = 5), "student-t", 5),
    list(candidate_model(c("DAX", "SMI"), nu = "unknown"), "student-t", "unknown"),
    list(candidate_model(c("DAX", "SMI")), "gaussian", NULL),
    list(candidate_model(c("DAX", "SMI"), errors = "t", nu = 3), "student-t", 3)
  )
  for (m in models) {
    expect_identical(m[[1]]$errors, m[[2]])
    expect_identical(m[[1]]$nu, m[[3]])
  }
  refused <- list(
    quote(fit_twoblock(x, w, errors = "gaussian", nu = 5)),
    quote(fit_twoblock(x, w, errors = "normal", nu = "unknown")),
    quote(candidate_model("DAX", errors = "gaussian", nu = 5)),
    quote(compare_models(structure(list(first = "DAX", second = NULL, errors = "gaussian",
                                        nu = 5), class = "ruvg_candidate"), data = returns))
  )
  for (call in refused) {
    expect_error(eval(call), "is for Student-t errors, and `errors = \"gaussian\"` has no degrees|`nu` of model 1 must be NULL for Gaussian",
                 class = "ruvg_error_argument", label = deparse(call, nlines = 1))
  }
})

test_that("candidate models take a formula and refuse empty or repeated column names", {
  cases <- list(
    list(candidate_model(FTSE ~ DAX + SMI), c("DAX", "SMI"), "FTSE"),
    list(candidate_model(cbind(FTSE, CAC) ~ DAX), "DAX", c("FTSE", "CAC")),
    list(candidate_model(~ DAX + SMI), c("DAX", "SMI"), character()),
    list(candidate_model(FTSE ~ .), NULL, "FTSE"),
    list(candidate_model(NULL, "FTSE"), NULL, "FTSE")
  )
  for (case in cases) {
    expect_identical(case[[1]]$first, case[[2]])
    expect_identical(case[[1]]$second, case[[3]])
  }
  expect_output(print(candidate_model(FTSE ~ .)), "first block: every other column")
  # the formula's candidates fit as the named columns do
  set.seed(3)
  by_formula <- quiet(compare_models(a = candidate_model(FTSE ~ ., nu = 5),
                                     b = candidate_model(~ .), data = frame, nsim = 21,
                                     nburn = 2, chains = 1))
  set.seed(3)
  by_names <- quiet(compare_models(a = candidate_model(c("DAX", "SMI", "CAC"), "FTSE", nu = 5),
                                   b = candidate_model(colnames(frame), character()),
                                   data = returns, nsim = 21, nburn = 2, chains = 1))
  expect_identical(by_formula, by_names, ignore_attr = "fits")
  expect_identical(lapply(attr(by_formula, "fits"), `[[`, "draws"),
                   lapply(attr(by_names, "fits"), `[[`, "draws"))
  refused <- list(
    list(quote(candidate_model("")), "`first` has an empty column name"),
    list(quote(candidate_model(c("DAX", ""), "FTSE")), "`first` has an empty column name"),
    list(quote(candidate_model("DAX", c("FTSE", ""))), "`second` has an empty column name"),
    list(quote(candidate_model(c("DAX", "DAX"))), "`DAX` appears twice"),
    list(quote(candidate_model("DAX", c("SMI", "DAX"))), "`DAX` appears twice"),
    list(quote(candidate_model(NULL)), "`first` must name the first block's columns when"),
    list(quote(candidate_model(FTSE ~ DAX, "SMI")), "leave `second` out"),
    list(quote(candidate_model(FTSE ~ log(DAX))), "a transformation"),
    list(quote(candidate_model(cbind(DAX, SMI, CAC, FTSE) ~ .)), NA),
    list(quote(compare_models(candidate_model(cbind(DAX, SMI, CAC, FTSE) ~ .), data = frame)),
         "the candidate model with the second block `DAX`, .* leaves no column of `data`"),
    list(quote(compare_models(candidate_model(FTSE ~ .), data = transform(frame, g = "a"))),
         "`data` has non-numeric columns: g"),
    list(quote(candidate_model("DAX", nsim = 100)), "candidate_model\\(\\) does not take `nsim`")
  )
  for (case in refused) {
    if (is.na(case[[2]])) {
      expect_no_error(eval(case[[1]]))
    } else {
      expect_error(eval(case[[1]]), case[[2]], class = "ruvg_error_argument",
                   label = deparse(case[[1]], nlines = 1))
    }
  }
  # unused columns of the data need not be numeric
  expect_no_error(compare_models(candidate_model(FTSE ~ DAX), data = transform(frame, g = "a"),
                                 nsim = 5))
})
