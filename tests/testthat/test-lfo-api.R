# lfo() and compare_lfo() as users call them: refusals before any draw,
# reproducibility under every plan, the methods and the plots.

full <- 100 * diff(log(EuStockMarkets))
returns <- window(full, end = time(full)[240])
x <- returns[, c("DAX", "SMI")]
w <- returns[, "FTSE", drop = FALSE]
gauss <- fit_twoblock(x, w, nsim = 5)
set.seed(1)
stud <- fit_twoblock(x, w, errors = "student-t", nu = 5, nsim = 60, nburn = 20, chains = 2)

test_that("bad arguments are refused in the user's terms before any draw", {
  n <- length(stud$rows)
  short <- fit_twoblock(x[1:10, ], w[1:10, , drop = FALSE], nsim = 5, tfrac = 0.6)
  first_only <- lfo(fit_twoblock(x, nsim = 5))
  cases <- list(
    list(quote(lfo(stud, start = 3)), "`start` must be a whole number of evaluation rows from 4"),
    list(quote(lfo(stud, start = n)), paste("to", n - 1)),
    list(quote(lfo(stud, start = 10.5)), "`start` must be"),
    list(quote(lfo(stud, k_threshold = 0)), "`k_threshold` must be a number in \\(0, 1\\]"),
    list(quote(lfo(stud, k_threshold = 1.2)), "`k_threshold`"),
    list(quote(lfo(stud, k_threshold = NA)), "`k_threshold`"),
    list(quote(lfo(stud, method = "loo")), "`method` must be"),
    list(quote(lfo(stud, time = 1:3)), "one per row of the data \\(240\\)"),
    list(quote(lfo(stud, seed = 1)), "does not take `seed` \\(call `set.seed\\(\\)`"),
    list(quote(lfo(stud$draws)), "must be a model fitted by"),
    list(quote(lfo(short)),
         "has 4 evaluation rows; leave-future-out cross-validation needs at least 5"),
    list(quote(compare_lfo(lfo(gauss))), "at least two"),
    list(quote(compare_lfo(lfo(gauss), lfo(gauss, start = 40))), "score different rows"),
    list(quote(compare_lfo(lfo(gauss), first_only)), "variables differ"),
    list(quote(compare_lfo(lfo(gauss), 1)), "argument 2 is not an lfo\\(\\) result")
  )
  for (case in cases) {
    set.seed(4)
    before <- .Random.seed
    expect_error(eval(case[[1]]), case[[2]], class = "ruvg_error_argument",
                 info = deparse(case[[1]]))
    expect_identical(.Random.seed, before, info = deparse(case[[1]]))
  }
  flat <- x
  flat[25:60, "SMI"] <- 1
  expect_error(lfo(fit_twoblock(flat, nsim = 5), start = 30),
               "column SMI is constant in the first 30 evaluation rows",
               class = "ruvg_error_argument")
  edited <- gauss
  edited$data$x[5, 1] <- edited$data$x[5, 1] + 1
  g2 <- fit_twoblock(edited$data$x, edited$data$w, nsim = 5)
  expect_error(compare_lfo(lfo(gauss), lfo(g2)), "their data differ")
})

test_that("the same seed gives the same scores under every plan", {
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  set.seed(5)
  sequential <- lfo(stud, start = 40)
  future::plan(future::multisession, workers = 2)
  set.seed(5)
  parallel <- lfo(stud, start = 40)
  expect_identical(parallel, sequential)
  set.seed(5)
  expect_identical(lfo(stud, start = 40, progress = TRUE), sequential)
})

test_that("the result's methods give the scores, the estimates and the times", {
  scores <- lfo(gauss, time = returns)
  n <- length(gauss$rows) - scores$start
  expect_identical(scores$start, as.integer(ceiling(length(gauss$rows) / 10)))
  expect_equal(scores$pointwise$time, as.numeric(time(returns))[scores$pointwise$row])
  expect_identical(tidy(scores), scores$pointwise)
  expect_identical(as.data.frame(scores), scores$pointwise)
  g <- glance(scores)
  expect_identical(g$n_rows, n)
  expect_equal(g$se_elpd_lfo, sqrt(n * var(scores$pointwise$elpd)))
  expect_output(print(scores), "elpd_lfo")
  expect_output(print(summary(scores)), "worst-predicted rows")
  # the fit's own times: a time series' time(), or row names that read as dates
  expect_equal(lfo(gauss), scores)
  dates <- seq(as.Date("2000-01-03"), by = "day", length.out = nrow(x))
  expect_s3_class(lfo(gauss, time = dates)$pointwise$time, "Date")
  frame <- data.frame(DAX = c(x[, "DAX"]), SMI = c(x[, "SMI"]), FTSE = c(w),
                      row.names = format(dates))
  by_date <- fit_twoblock(FTSE ~ DAX + SMI, data = frame, subset = -(1:3), nsim = 5)
  expect_identical(by_date$time, dates[-(1:3)])
  expect_identical(lfo(by_date)$pointwise$time, dates[-(1:3)][lfo(by_date)$pointwise$row])
  expect_null(fit_twoblock(unclass(x), nsim = 5)$time)
  set.seed(2)
  cmp <- compare_lfo(gaussian = scores, t5 = lfo(stud, time = returns))
  expect_identical(cmp$model, c("gaussian", "t5"))
  expect_identical(cmp$elpd_diff[1], 0)
  expect_equal(cmp$elpd_diff[2], cmp$elpd_lfo[2] - cmp$elpd_lfo[1])
  expect_output(print(cmp), "log Bayes factor")
  expect_s3_class(tidy(cmp), "data.frame")
  expect_null(attr(tidy(cmp), "lfo"))
  # the columns that compare_models(..., lfo = TRUE) adds
  table <- ruvg:::add_lfo_columns(compare_models(gauss, stud), start = 100)
  expect_equal(table$elpd_lfo[startsWith(table$model, "gaussian")],
               lfo(gauss, start = 100)$estimates$elpd_lfo)
  expect_true(all(is.finite(table$se_elpd_lfo)))
  expect_named(attr(table, "lfo"), table$model)
})

test_that("the plots draw into the user's cell, change no parameter and refuse odd arguments", {
  scores <- lfo(gauss, time = returns)
  set.seed(2)
  cmp <- compare_lfo(scores, lfo(stud, time = returns))
  file <- tempfile(fileext = ".pdf")
  grDevices::pdf(file)
  on.exit({
    grDevices::dev.off()
    unlink(file)
  }, add = TRUE)
  # the parameters a plot changes, drawn into the first cell of two
  changed <- function(draw) {
    par(mfrow = c(1, 2))
    before <- par(no.readonly = TRUE)
    draw()
    after <- par(no.readonly = TRUE)
    names(before)[!mapply(identical, before, after)]
  }
  expected <- changed(function() plot(1:10))
  expect_true(all(changed(function() plot(scores, main = "scores", col = "red")) %in% expected))
  expect_true(all(changed(function() plot(cmp, col = "blue", lwd = 2)) %in% expected))
  par(mfrow = c(1, 2))
  plot(scores)
  abline(h = 0)
  plot(cmp)
  expect_identical(par("mfg")[1:2], c(1L, 2L))
  lines(range(scores$pointwise$time), c(0, 0))
  expect_error(plot(scores, nonsense = 1), "`nonsense`", class = "ruvg_error_argument")
  expect_error(plot(cmp, 3), "must be named", class = "ruvg_error_argument")
})

test_that("compare_models(lfo = TRUE) adds each model's lfo() figures", {
  set.seed(8)
  cmp <- compare_models(gaussian = gauss, t5 = stud, lfo = TRUE)
  set.seed(8)
  alone <- list(gaussian = lfo(gauss), t5 = lfo(stud))
  results <- attr(cmp, "lfo")
  expect_identical(results[cmp$model], alone[cmp$model])
  expect_identical(cmp$elpd_lfo, vapply(alone[cmp$model], function(r) r$estimates$elpd_lfo, 1,
                                        USE.NAMES = FALSE))
  expect_output(print(cmp), "elpd_lfo")
  expect_null(attr(tidy(cmp), "lfo"))
  expect_identical(compare_lfo(results)$model, cmp$model)
  expect_error(compare_models(gaussian = gauss, lfo = NA), "`lfo` must be TRUE or FALSE")
})
