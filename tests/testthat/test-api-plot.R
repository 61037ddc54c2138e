# Plot methods in the user's arrays of figures: which figure or page each one
# takes, the coordinates it leaves, the graphical state it leaves alone, and
# the arguments it takes.

returns <- 100 * diff(log(EuStockMarkets))
x <- returns[1:80, c("DAX", "SMI")]
w <- returns[1:80, "FTSE", drop = FALSE]
quietly <- function(expr) {
  suppressWarnings(expr, classes = c("ruvg_chains_disagree", "ruvg_diagnostics"))
}
set.seed(2)
fit <- quietly(fit_twoblock(x, w, errors = "t", nu = 5, nsim = 25, nburn = 5, chains = 2))
lm_fit <- quietly(bayes_lm(mpg ~ wt, mtcars, nsim = 25, nburn = 5, chains = 1))
nup <- quietly(nu_posterior(x, nu = c(4, 12), nsim = 25, nburn = 5, chains = 1))
cmp <- compare_models(fit_twoblock(x, w, nsim = 20), fit)
free <- quietly(fit_twoblock(x, errors = "t", nu = "unknown", nsim = 25, nburn = 5,
                             chains = 1))
scores <- lfo(fit_twoblock(x, w, nsim = 20), time = time(returns)[1:80])
scores_t <- quietly(lfo(fit))
lfo_cmp <- compare_lfo(gaussian = scores, t = scores_t)
lfo_gain <- cumsum(scores_t$pointwise$elpd - scores$pointwise$elpd)

# Every plot method: the call, and for one that draws a single figure, the
# ranges of its data.
single <- list(
  list(quote(plot(cmp)), range(cmp$logml), c(1, nrow(cmp))),
  list(quote(plot(cmp, xlim = c(-300, -100), main = "t")), c(-300, -100), c(1, nrow(cmp))),
  list(quote(plot(free, "nu")), range(free$nu_density$nu), c(0, max(free$nu_density$density))),
  list(quote(plot(nup, which = "logml")), range(nup$table$nu), range(nup$table$logml)),
  list(quote(plot(nup, which = "posterior")), range(nup$table$nu), c(0, max(nup$table$post_prob))),
  list(quote(plot(scores)), range(scores$pointwise$time), range(scores$pointwise$elpd)),
  list(quote(plot(lfo_cmp)), range(scores$pointwise$time), range(0, lfo_gain))
)
multi <- list(quote(plot(fit)), quote(plot(lm_fit)), quote(plot(nup)),
              quote(plot(free, pars = c("nu", "lambda"))),
              quote(plot(fit, pars = "Omegax")))

# Parameters that belong to the figure being drawn rather than to the caller.
figure_state <- c("fig", "fin", "mfg", "new", "pin", "plt", "usr", "xaxp", "yaxp", "xlog",
                  "ylog")
caller_state <- function() {
  op <- par(no.readonly = TRUE)
  op[setdiff(names(op), figure_state)]
}

# The data's ranges lie in the coordinates left by the plot, and map into the
# figure it took: a line added at the data lands on the plot.
expect_coordinates <- function(xr, yr, label) {
  usr <- par("usr")
  if (par("xlog")) usr[1:2] <- 10^usr[1:2]
  if (par("ylog")) usr[3:4] <- 10^usr[3:4]
  expect_true(usr[1] <= xr[1] && xr[2] <= usr[2] && usr[3] <= yr[1] && yr[2] <= usr[4],
              label = label)
  at <- c(grconvertX(mean(xr), "user", "ndc"), grconvertY(mean(yr), "user", "ndc"))
  fig <- par("fig")
  expect_true(at[1] > fig[1] && at[1] < fig[2] && at[2] > fig[3] && at[2] < fig[4],
              label = label)
}

# Draws base, the method, base, base in an array set up by `arrange` on a
# device that writes one file per page; `check` runs after the method.
# Returns the number of pages.
count_pages <- function(call, arrange, check = function() NULL, env = parent.frame()) {
  dir <- tempfile("pages")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  if (capabilities("png")) {
    png(file.path(dir, "%02d.png"), width = 700, height = 700)
  } else {
    pdf(file.path(dir, "%02d.pdf"), onefile = FALSE)
  }
  tryCatch({
    arrange()
    plot(1:3)
    before <- caller_state()
    eval(call, env)
    check()
    expect_identical(caller_state(), before, label = deparse(call))
    plot(1:3)
    plot(1:3)
  }, finally = dev.off())
  length(list.files(dir))
}

arrays <- list(mfrow = function() par(mfrow = c(2, 2)),
               layout = function() layout(matrix(1:4, 2), widths = c(2, 1)))

test_that("a single-figure plot takes the next figure of the array and leaves its coordinates", {
  for (arrange in names(arrays)) {
    for (case in single) {
      label <- paste(arrange, deparse(case[[1]]))
      n <- count_pages(case[[1]], arrays[[arrange]], function() {
        expect_identical(par("mfg")[1:2], if (arrange == "mfrow") c(1L, 2L) else c(2L, 1L),
                         label = label)
        expect_coordinates(case[[2]], case[[3]], label)
      })
      expect_identical(n, 1L, label = label)
    }
  }
})

test_that("a multi-panel plot takes a page of its own and gives the array back for the next", {
  for (arrange in names(arrays)) {
    for (call in multi) {
      label <- paste(arrange, deparse(call))
      n <- count_pages(call, arrays[[arrange]], function() {
        expect_identical(par("mfrow"), c(2L, 2L), label = label)
      })
      # the first base plot, the panels, the last two base plots
      expect_identical(n, 3L, label = label)
    }
  }
  # pp_check()'s panels of one bayesplot plot per variable, drawn by grid
  panels <- pp_check(fit, type = "boxplot", ndraws = 2)
  for (call in list(quote(print(panels)), quote(plot(panels)))) {
    for (arrange in names(arrays)) {
      expect_identical(count_pages(call, arrays[[arrange]], function() {
        expect_identical(par("mfrow"), c(2L, 2L))
      }), 3L, label = paste(arrange, deparse(call)))
    }
  }
  # more than four parameters go on to further pages
  expect_identical(count_pages(quote(plot(fit, pars = c("lambda", "Omegax", "gamma"))),
                               arrays$mfrow), 4L)
})

test_that("plot methods leave the caller's graphical parameters as they were, whatever ran before", {
  pdf(NULL)
  on.exit(dev.off(), add = TRUE)
  plots <- c(lapply(single, `[[`, 1), multi)
  settings <- list(list(), list(cex = 1.4, mex = 1.2, mai = c(1, 1, 0.5, 0.5)),
                   list(oma = c(1, 1, 1, 1), las = 1, pty = "s"),
                   list(mfrow = c(3, 2), cex = 1, mar = c(2, 2, 1, 1)))
  for (setting in settings) {
    do.call(par, setting)
    before <- caller_state()
    # every order: each plot after every other
    for (first in plots) {
      for (second in plots) {
        eval(first)
        eval(second)
        expect_identical(caller_state(), before,
                         label = paste(deparse(first), "then", deparse(second)))
      }
    }
  }
})

test_that("plot methods take the usual graphical arguments over their defaults, and no others", {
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
  expect_true("my nu" %in% drawn(plot(free, "nu", xlab = "my nu", ylim = c(0, 1))))
  expect_refusal <- function(expr, pattern, label) {
    err <- tryCatch({
      expr
      NULL
    }, error = identity)
    expect_s3_class(err, "ruvg_error_argument")
    expect_match(conditionMessage(err), pattern, label = label)
  }
  cases <- list(
    list(quote(plot(free, "nu", xlim = "a")), "graphical arguments were refused: .*\\(given: `xlim`\\)"),
    list(quote(plot(free, "nu", 3)), "must be named graphical parameters"),
    list(quote(plot(cmp, xlim = "a")), "graphical arguments were refused: .*'xlim'.* \\(given: `xlim`\\)"),
    list(quote(plot(fit, 0)), "`pars` must index the"),
    list(quote(plot(fit, "lambda", 3)), "must be named graphical parameters"),
    list(quote(plot(nup, "logml", 3)), "must be named graphical parameters"),
    list(quote(plot(fit, pars = NA_character_)), "`pars` must be parameter names or indices, without NA"),
    list(quote(plot(fit, ndraws = 10)), "plot\\(\\) does not take `ndraws`: the arguments in `...` are graphical"),
    list(quote(plot(cmp, mar = c(1, 1, 1, 1), foo = 2)),
         "does not take `mar` \\(set it with par\\(\\) before the plot\\), nor `foo`"),
    list(quote(plot(nup, seed = 1)), "`seed` \\(call `set.seed\\(\\)` before it\\)"),
    list(quote(plot(free, "nu", which = "logml")), "does not take `which`"),
    list(quote(plot(lm_fit, mfrow = c(1, 2))), "`mfrow` \\(set it with par")
  )
  for (case in cases) {
    label <- deparse(case[[1]])
    before <- caller_state()
    expect_refusal(eval(case[[1]]), case[[2]], label)
    # nothing of the caller's is left changed
    expect_identical(caller_state(), before, label = label)
  }
})
