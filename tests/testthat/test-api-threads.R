# Threads and progress of the user functions: the sampler chosen by the rows,
# results that do not depend on the threads or the plan, the threads recorded
# and printed, and progress reported while each chain runs.

quiet <- function(expr) {
  suppressWarnings(expr, classes = c("ruvg_chains_disagree", "ruvg_diagnostics"))
}

# 5000 rows: three blocks of rows for the threaded samplers
set.seed(11)
big <- local({
  n <- 5000
  x <- matrix(stats::rt(3 * n, 5), n, dimnames = list(NULL, c("a", "b", "c")))
  w <- matrix(x %*% c(0.5, -0.3, 0.2) + stats::rt(n, 5), dimnames = list(NULL, "y"))
  list(x = x, w = w, data = cbind(x, w))
})

# Runs `code` with the threaded samplers from `rows` rows on and at most
# `cores` cores seen by this session (future's mc.cores).
with_threaded <- function(code, rows = 1000, cores = 4) {
  old <- options(ruvg.threaded_rows = rows, mc.cores = cores)
  on.exit(options(old))
  code
}

# The calls of the user functions that run threaded chains, as functions of
# `threads`; each returns what must not depend on the threads or the plan.
threaded_calls <- list(
  fixed = function(threads) {
    fit <- fit_twoblock(big$x, big$w, nu = 5, nsim = 25, nburn = 5, chains = 2,
                        threads = threads)
    list(fit$draws, logml(fit))
  },
  first_block = function(threads) {
    fit <- fit_twoblock(big$x, nu = 5, nsim = 25, nburn = 5, chains = 1, threads = threads)
    list(fit$draws, logml(fit))
  },
  unknown = function(threads) {
    fit <- fit_twoblock(big$x, big$w, nu = "unknown", nsim = 25, nburn = 5, chains = 2,
                        threads = threads)
    list(fit$draws, logml(fit), fit$nu_density)
  },
  grid = function(threads) {
    post <- nu_posterior(big$x, big$w, nu = c(4, 8), nsim = 25, nburn = 5, chains = 2,
                         threads = threads)
    post$table
  },
  compare = function(threads) {
    cmp <- compare_models(t5 = candidate_model(c("a", "b", "c"), "y", nu = 5),
                          free = candidate_model(c("a", "b"), c("c", "y"), nu = "unknown"),
                          data = big$data, nsim = 25, nburn = 5, chains = 2, threads = threads)
    list(unclass(cmp)[c("model", "logml", "nse")],
         lapply(attr(cmp, "fits"), function(f) f$draws))
  },
  lfo = function(threads) {
    fit <- fit_twoblock(big$x[1:2300, ], big$w[1:2300, , drop = FALSE], nu = 5, nsim = 30,
                        nburn = 5, chains = 2, tfrac = 0.05, threads = threads)
    lfo(fit, start = 2150, k_threshold = 0.2, threads = threads)$pointwise
  }
)

test_that("the threaded path gives the same results for 1, 2 and 7 threads", {
  with_threaded({
    for (name in names(threaded_calls)) {
      runs <- lapply(c(1, 2, 7), function(threads) {
        set.seed(4)
        quiet(threaded_calls[[name]](threads))
      })
      expect_identical(runs[[2]], runs[[1]], label = paste(name, "with 2 threads"))
      expect_identical(runs[[3]], runs[[1]], label = paste(name, "with 7 threads"))
    }
  }, cores = 7)
})

test_that("the threaded path gives the same results under every plan", {
  skip_if_not_installed("future")
  calls <- threaded_calls[c("fixed", "unknown", "compare")]
  run <- function() {
    lapply(calls, function(f) {
      set.seed(9)
      quiet(f(NULL))
    })
  }
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  with_threaded({
    sequential <- run()
    future::plan(future::multisession, workers = 2)
    expect_identical(run(), sequential)
    future::plan(future::cluster, workers = local_cluster(2))
    expect_identical(run(), sequential)
  })
})

test_that("the sampler follows the rows; the threads follow the cores and the chains at once", {
  skip_if_not_installed("future")
  old <- future::plan(future::sequential)
  on.exit(future::plan(old), add = TRUE)
  fit <- function(rows, nu = 5, chains = 2, threads = NULL, ...) {
    quiet(fit_twoblock(big$x[seq_len(rows), ], big$w[seq_len(rows), , drop = FALSE],
                       nu = nu, nsim = 21, nburn = 0, chains = chains, threads = threads, ...))
  }
  cases <- list(
    # the evaluation rows, the fit, the threads of each chain and the path
    list(899L, function() fit(999), c(1L, 1L), FALSE),
    list(900L, function() fit(1000), c(4L, 4L), TRUE),
    list(900L, function() fit(1000, threads = 3), c(3L, 3L), TRUE),
    list(900L, function() fit(1000, nu = "unknown", chains = 1), 4L, TRUE),
    # the classic estimator and the Gaussian model have no threaded form
    list(900L, function() fit(1000, estimator = "classic"), c(1L, 1L), FALSE),
    list(900L, function() fit(1000, nu = NULL, chains = 1), 1L, FALSE),
    list(32L, function() bayes_lm(mpg ~ wt, mtcars, nsim = 21, nburn = 0, chains = 2),
         c(1L, 1L), FALSE)
  )
  with_threaded({
    for (case in cases) {
      got <- case[[2]]()
      expect_identical(nobs(got), case[[1]])
      expect_identical(got$threads, case[[3]])
      expect_identical(got$threaded, case[[4]])
    }
    # two workers share the four cores; threads beyond the share are capped
    future::plan(future::multisession, workers = 2)
    expect_identical(fit(1000)$threads, c(2L, 2L))
    expect_identical(fit(1000, threads = 3)$threads, c(2L, 2L))
    # one chain runs in this session, on every core
    expect_identical(fit(1000, chains = 1)$threads, 4L)
  }, rows = 900)
  # below the threshold the fit is a run of today's sampler
  set.seed(2)
  small <- fit(500, chains = 1)
  set.seed(2)
  prior <- small$prior
  direct <- ruvsimtc(unname(big$x[small$rows, ]), unname(big$w[small$rows, , drop = FALSE]),
                     matrix(unname(prior$lamx0)), prior$kappa, 5, 0, 0L, 21L)
  expect_identical(small$raw[[1]], direct)
})

test_that("threads are refused before any draw, and capped at the cores with a warning", {
  x <- big$x[1:200, ]
  w <- big$w[1:200, , drop = FALSE]
  fit <- quiet(fit_twoblock(x, w, nu = 5, nsim = 21, nburn = 0, chains = 1))
  set.seed(1)
  seed <- .Random.seed
  message <- "`threads` must be NULL \\(the cores available to each chain\\) or a whole number of at least 1, not"
  calls <- list(
    quote(fit_twoblock(x, w, nu = 5, threads = 0)),
    quote(fit_twoblock(x, w, nu = 5, threads = 1.5)),
    quote(fit_twoblock(x, w, nu = 5, threads = NA)),
    quote(fit_twoblock(x, w, nu = 5, threads = "4")),
    quote(fit_twoblock(x, w, nu = 5, threads = c(2, 2))),
    quote(fit_twoblock(x, w, nu = 5, threads = Inf)),
    quote(nu_posterior(x, w, nu = c(4, 8), threads = -1)),
    quote(compare_models(candidate_model("a", "y", nu = 5), data = big$data, threads = 0)),
    quote(lfo(fit, threads = TRUE))
  )
  for (call in calls) {
    expect_error(eval(call), message, class = "ruvg_error_argument")
    expect_identical(.Random.seed, seed)
  }
  expect_error(compare_models(fit, fit, threads = 2), "`threads` applies to candidate models only",
               class = "ruvg_error_argument")
  with_threaded({
    expect_warning(more <- quiet(fit_twoblock(x, w, nu = 5, nsim = 21, nburn = 0, chains = 1,
                                              threads = 5)),
                   "`threads = 5` is more than the 3 cores available; each chain uses at most 3 threads",
                   class = "ruvg_warning_threads")
    expect_identical(more$threads, 3L)
  }, rows = 100, cores = 3)
  with_threaded(
    expect_error(fit_twoblock(x, w, nu = 5), "option `ruvg.threaded_rows` must be a whole number",
                 class = "ruvg_error_argument"),
    rows = 0.5)
})

test_that("print() says how many threads each chain used", {
  x <- big$x[1:1200, ]
  w <- big$w[1:1200, , drop = FALSE]
  cases <- list(
    list(function() fit_twoblock(x, w, nu = 5, nsim = 21, nburn = 0, chains = 2),
         "2 chains of 21 draws after 0 burn-in sweeps, 3 threads each \\(threaded sampler\\)"),
    list(function() fit_twoblock(x[1:900, ], w[1:900, , drop = FALSE], nu = 5, nsim = 21,
                                 nburn = 0, chains = 1),
         "1 chain of 21 draws after 0 burn-in sweeps, 1 thread\n"),
    list(function() nu_posterior(x, w, nu = c(4, 8), nsim = 21, nburn = 0, chains = 2),
         "2 chains of 21 draws after 0 burn-in sweeps, 3 threads each \\(threaded sampler\\)"),
    list(function() bayes_lm(mpg ~ wt, mtcars, nsim = 21, nburn = 0, chains = 2),
         "2 chains of 21 draws after 0 burn-in, 1 thread each\n")
  )
  with_threaded({
    for (case in cases) {
      expect_output(quiet(print(quiet(case[[1]]()))), case[[2]])
    }
  }, cores = 3)
  fit <- quiet(fit_twoblock(x, w, nsim = 21))
  fit$threads <- NULL
  expect_false(any(grepl("thread", capture.output(quiet(print(fit))))))
})

# A progressr handler that records each update as it arrives: its time, amount,
# message and the session that signalled it.
recording_handler <- function(log) {
  function(...) {
    progressr::make_progression_handler("record", ..., reporter = list(
      update = function(config, state, progression, ...) {
        log$events[[length(log$events) + 1]] <- list(
          at = proc.time()[["elapsed"]], amount = progression$amount,
          message = paste(progression$message, collapse = ""),
          session = progression$session_uuid, type = progression$type,
          steps = config$max_steps)
      }))
  }
}

test_that("the bar advances during each chain under the sequential and multisession plans", {
  skip_if_not_installed("future")
  set.seed(3)
  x <- big$x[1:4000, ]
  w <- big$w[1:4000, , drop = FALSE]
  log <- new.env()
  old <- options(progressr.handlers = list(recording_handler(log)))
  on.exit(options(old), add = TRUE)
  old_plan <- future::plan(future::sequential)
  on.exit(future::plan(old_plan), add = TRUE)
  for (plan in c("sequential", "multisession")) {
    if (plan == "multisession") future::plan(future::multisession, workers = 2)
    log$events <- list()
    # chains of some seconds: the bar takes a report at most once a second
    fit <- quiet(fit_twoblock(x, w, nu = 5, nsim = 5000, nburn = 1000, chains = 2,
                              progress = TRUE))
    events <- do.call(rbind, lapply(log$events, as.data.frame))
    # the updates take the bar to its end, to within a step (the sweeps are counted
    # in steps of some sweeps each)
    events <- events[events$type == "update", ]
    expect_lte(abs(sum(events$amount) - events$steps[1]), 1)
    events <- events[-1, ]
    # each session's updates, split at the ends of its chains
    done <- grepl("chain [0-9] of 2 done", events$message)
    chain <- paste(events$session, stats::ave(done, events$session, FUN = function(d) {
      cumsum(c(FALSE, utils::head(d, -1)))
    }))
    per_chain <- split(events, chain)
    expect_length(per_chain, 2)
    for (updates in per_chain) {
      # more than one update arrives a tenth of a second or more before the chain ends
      early <- updates$amount > 0 & updates$at < max(updates$at) - 0.1
      expect_gt(sum(early), 1, label = paste("early updates under", plan))
    }
  }
})

test_that("the sweeps reported add up to each job's, chunk by chunk for the ordinates of nu", {
  old <- options(progressr.enable = TRUE)
  on.exit(options(old))
  amounts <- function(code) {
    got <- numeric()
    withCallingHandlers(code, progression = function(condition) {
      if (identical(condition$type, "update")) got <<- c(got, condition$amount)
    })
    got
  }
  x <- big$x[1:300, ]
  w <- big$w[1:300, , drop = FALSE]
  # round one: 2 chains of 5 + 40 sweeps; round two: 2 chains of 5 + 80 sweeps at nu*,
  # and 2 x (40 + 40) draws whose ordinates and curve of nu are computed
  expect_identical(sum(amounts(quiet(fit_twoblock(x, w, nu = "unknown", nsim = 40, nburn = 5,
                                                  chains = 2)))),
                   2 * 45 + 2 * 85 + 2 * 80)
  expect_identical(sum(amounts(quiet(bayes_lm(mpg ~ wt, mtcars, nsim = 40, nburn = 5,
                                              chains = 2)))), 90)
})

test_that("the ordinates of nu in chunks of draws are those of one call", {
  set.seed(7)
  x <- big$x[1:2500, ]
  w <- big$w[1:2500, , drop = FALSE]
  raw <- ruvsimtnu(x, w, matrix(colMeans(x)), 1, c(2, 0.1, 1, Inf), 5, 0, 0L, 120L)
  setup <- list(x = x, w = w, nu_prior = nu_prior_gamma(), nu_star = 6, grid = c(3, 6, 12),
                curve_rows = c(1, 40, 80, 120), draws = raw[c("lambdam", "omxinvm", "gammam",
                                                              "omwxinvm", "num")])
  whole <- function(f, ...) {
    f(x, w, raw$lambdam, raw$omxinvm, raw$gammam, raw$omwxinvm, c(2, 0.1, 1, Inf), raw$num[, 1],
      ...)
  }
  for (threaded in c(FALSE, TRUE)) {
    setup$threaded <- threaded
    ticks <- numeric()
    got <- ruvg:::run_nu_ordinate(setup, 2L, function(k) ticks <<- c(ticks, k))
    expect_identical(sum(ticks), 124)
    at_star <- if (threaded) whole(dnucond_mt, 6, 2L) else whole(dnucond, 6)
    expect_identical(got$log_ordinates, at_star[, 1])
  }
})

test_that("log_lik() of a Student-t fit on many rows is that of logliktrows()", {
  fit <- quiet(fit_twoblock(big$x, big$w, nu = 5, nsim = 21, nburn = 0, chains = 1))
  parts <- ruvg:::model_parts(fit)
  direct <- logliktrows(parts$data$x, parts$data$w, parts$lambda, parts$gamma, parts$omx,
                        parts$omwx, parts$nu)
  expect_identical(with_threaded(log_lik(fit)), structure(direct, chain_id = parts$chain))
})
