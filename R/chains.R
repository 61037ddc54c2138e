# Chains as tasks. A fit is prepared as a job: the arguments of one chain of
# its sampler (`setup`), the number of chains, and the work of one chain in
# sweeps. run_jobs() runs every (job, chain) pair as one flat list of tasks and
# returns each job's chains, so that a comparison of many models with many
# chains each keeps one level of parallelism.

# A job that draws no random numbers (`random = FALSE`) does not count towards
# the tasks that need streams of their own.
new_job <- function(kind, setup, chains, sweeps, label, random = TRUE) {
  list(kind = kind, setup = setup, chains = chains, sweeps = sweeps, label = label,
       random = random)
}

# One chain of one job: the list that the sampler returns. A failure of the
# compiled sampler is raised in the model's terms (with_core()). `threads` are
# those of a threaded chain, `progress` NULL or a function of the sweeps done
# since its previous call.
run_chain <- function(kind, setup, label = NULL, threads = 1L, progress = NULL) {
  model <- if (is.null(label)) "" else paste0("model `", label, "`: ")
  switch(kind,
         twoblock = with_core(run_sampler(setup, threads, progress),
                              paste0(model, "the ", sampler_name(setup)),
                              list("`x`" = setup$x, "`w`" = setup$w),
                              if (is.null(setup$nu)) "`lamx0`, `kappa`" else
                                "`lamx0`, `kappa`, `nu`"),
         twoblock_nu = with_core(run_nu_sampler(setup, threads, progress),
                                 paste0(model, "the ", sampler_name(setup), " with nu drawn"),
                                 list("`x`" = setup$x, "`w`" = setup$w),
                                 "`lamx0`, `kappa`, `nu_prior`"),
         nu_ordinate = with_core(run_nu_ordinate(setup, threads, progress),
                                 paste0(model, "the conditional density of nu"),
                                 list("`x`" = setup$x, "`w`" = setup$w), "`nu_prior`"),
         regression = with_core(run_regression(setup, progress),
                                paste0(model, "the regression sampler"),
                                list("the model matrix" = setup$X,
                                     "the response" = matrix(setup$y)),
                                "`b0`, `B0`, `s2mean`, `s2sd`"))
}

# Whether a job's sampler reports its sweeps while it runs: all but the
# Gaussian samplers, whose independent draws take about a second even for 10^6
# rows (one pass over the rows, then draws whose cost does not grow with them).
ticks_during_chain <- function(job) {
  !(job$kind == "twoblock" && identical(job$setup$errors, "gaussian"))
}

sampler_name <- function(setup) {
  paste(if (setup$errors == "gaussian") "Gaussian" else "Student-t",
        if (is.null(setup$w)) "first-block sampler" else "two-block sampler")
}

# A fit that takes more than one round of tasks is a plan: its jobs and a
# function that turns their chains into the fit, or into the plan of the next
# round.
new_plan <- function(jobs, finish) {
  structure(list(jobs = jobs, finish = finish), class = "ruvg_plan")
}

# Runs plans round by round, each round the jobs of every unfinished plan as one
# flat list of tasks (run_jobs()), and returns what the plans finish with.
run_plans <- function(plans, progress = FALSE, streams = NULL, threads = NULL) {
  done <- vector("list", length(plans))
  pending <- seq_along(plans)
  while (length(pending) > 0) {
    sizes <- vapply(plans[pending], function(p) length(p$jobs), integer(1))
    jobs <- unlist(lapply(plans[pending], function(p) p$jobs), recursive = FALSE)
    raws <- run_jobs(jobs, progress = progress, streams = streams, threads = threads)
    owner <- rep(pending, sizes)
    next_round <- integer()
    for (i in pending) {
      out <- plans[[i]]$finish(raws[owner == i])
      if (inherits(out, "ruvg_plan")) {
        plans[[i]] <- out
        next_round <- c(next_round, i)
      } else {
        done[[i]] <- out
      }
    }
    pending <- next_round
  }
  done
}

# Runs the chains of every job and returns, per job, the list of the
# samplers' results in chain order, with the threads of each chain (attribute
# "threads") and whether they ran on the threaded samplers ("threaded"). When a
# single chain draws random numbers (the others, if any, draw none), the tasks
# run in R's current random-number stream, exactly as the sampler called
# directly. Otherwise every task gets its own L'Ecuyer-CMRG stream from one
# draw of the caller's generator (future_lapply_seeded()), so that results
# depend on the seed and not on the plan. Each task signals its sweeps to
# progressr while it runs and its end with a message; `progress = TRUE` shows a
# bar for the call. `threads` is NULL or the most threads of a chain.
run_jobs <- function(jobs, progress = FALSE, streams = NULL, threads = NULL) {
  chains <- vapply(jobs, function(j) j$chains, integer(1))
  if (is.null(streams)) {
    random <- vapply(jobs, function(j) !isFALSE(j$random), logical(1))
    streams <- sum(chains[random]) > 1
  }
  total <- sum(chains * vapply(jobs, function(j) j$sweeps, numeric(1)))
  # progressr's handlers keep a record as long as the steps, and each update
  # costs time in proportion to it (some 12 ms at 10^6 steps, 0.1 ms at 10^3):
  # a long run counts its sweeps in blocks, at most 10^4 of them
  unit <- max(1, ceiling(total / 1e4))
  # without streams the tasks run one after the other in this process
  per_chain <- chain_threads(threads, if (streams) sum(chains) else 1L)
  # the workers get what their chain needs and nothing else: each task carries
  # its own job, so that a worker receives the data of its model only
  jobs <- lapply(jobs, function(j) {
    threaded <- threaded_job(j)
    j$setup$threaded <- threaded
    c(j[c("kind", "setup", "chains", "sweeps", "label")],
      list(threads = if (threaded) per_chain else 1L, ticks = ticks_during_chain(j)))
  })
  tasks <- list()
  for (i in seq_along(jobs)) {
    for (k in seq_len(chains[i])) {
      tasks[[length(tasks) + 1]] <- list(job = jobs[[i]], chain = k)
    }
  }
  # a bar's line is short: a fit's messages leave out its label
  single <- length(jobs) == 1
  # a disabled progressor takes no reports, and the samplers then make none
  enabled <- progress || isTRUE(getOption("progressr.enable", TRUE))
  run <- function() {
    tick <- progressr::progressor(steps = ceiling(total / unit), enable = enabled)
    tick(amount = 0, message = start_message(jobs))
    worker <- chain_worker(tick, unit, single, enabled)
    if (streams) future_lapply_seeded(tasks, worker) else lapply(tasks, worker)
  }
  raws <- if (progress) {
    progressr::with_progress(run(), handlers = progress_handlers(), enable = TRUE)
  } else {
    run()
  }
  owner <- rep(seq_along(jobs), chains)
  lapply(seq_along(jobs), function(i) {
    done <- raws[owner == i]
    structure(lapply(done, function(d) d$raw),
              threads = vapply(done, function(d) d$threads, integer(1)),
              threaded = jobs[[i]]$setup$threaded)
  })
}

# The function that runs one task. It lives outside the package's namespace,
# so that future does not have the workers load the package from their own
# libraries, which need not hold it (after library(ruvg, lib.loc = ...)): it
# loads the package from the library this session loaded it from, ahead of
# the worker's libraries, and runs the chain there. A threaded chain uses at
# most the cores of the worker's host. The sampler's reports of its sweeps go
# to the bar at most once a second (a bar's redraw costs some milliseconds);
# the tick at the end of the chain carries its message.
chain_worker <- function(tick, unit, single, enabled = TRUE) {
  lib <- dirname(getNamespaceInfo("ruvg", "path"))
  worker <- function(task) {
    ns <- loadNamespace("ruvg", lib.loc = c(lib, .libPaths()))
    job <- task$job
    threads <- if (job$setup$threaded) min(job$threads, get("host_cores", envir = ns)()) else 1L
    report <- if (job$ticks && enabled) {
      get("throttled_progress", envir = ns)(function(k) tick(amount = k / unit), 1)
    }
    raw <- get("run_chain", envir = ns)(job$kind, job$setup, job$label, threads, report$add)
    if (!is.null(report)) report$finish()
    done <- sprintf("chain %d of %d done", task$chain, job$chains)
    tick(amount = if (job$ticks) 0 else job$sweeps / unit,
         message = if (single) done else paste0(job$label, ": ", done))
    list(raw = raw, threads = as.integer(threads))
  }
  environment(worker) <- list2env(list(tick = tick, unit = unit, single = single, lib = lib,
                                       enabled = enabled), parent = baseenv())
  worker
}

start_message <- function(jobs) {
  if (length(jobs) == 1) {
    sprintf("%s: %s", jobs[[1]]$label, plural(jobs[[1]]$chains, "chain"))
  } else {
    sprintf("%s, %s", plural(length(jobs), "model"),
            plural(sum(vapply(jobs, function(j) j$chains, integer(1))), "chain"))
  }
}

# The user's progressr handlers when they chose some, otherwise a bar that
# shows the message and the estimated time to completion. Handlers are given
# uninstantiated, so that with_progress(enable = TRUE) enables them also in a
# batch session.
progress_handlers <- function() {
  if (!is.null(getOption("progressr.handlers"))) {
    return(progressr::handlers())
  }
  if (requireNamespace("cli", quietly = TRUE)) {
    list(progressr::handler_cli)
  } else {
    list(progressr::handler_txtprogressbar)
  }
}

# future_lapply() with parallel-safe streams derived from one draw of the
# caller's generator; the caller's generator kind and the state after that draw
# are restored, so later draws in the session are not switched to L'Ecuyer-CMRG.
# One future per task balances chains of different lengths over the workers.
future_lapply_seeded <- function(x, fun) {
  seed <- sample.int(.Machine$integer.max, 1L)
  saved <- get(".Random.seed", envir = globalenv())
  on.exit(assign(".Random.seed", saved, envir = globalenv()), add = TRUE)
  # future sets some of its options while it evaluates and may not put them
  # back when the evaluation is interrupted
  loadNamespace("future.apply")
  future_options <- function() {
    opts <- options()
    opts[startsWith(names(opts), "future.")]
  }
  before <- future_options()
  on.exit({
    after <- future_options()
    added <- setdiff(names(after), names(before))
    changed <- names(before)[!mapply(identical, before, after[names(before)])]
    options(c(before[changed], stats::setNames(vector("list", length(added)), added)))
  }, add = TRUE)
  future.apply::future_lapply(x, fun, future.seed = seed, future.scheduling = Inf)
}

check_chains <- function(chains) {
  check_count(chains, "chains", min = 1)
}

# The chain index of each row of the stacked draws.
chain_index <- function(nsim, chains) {
  rep(seq_len(chains), each = nsim)
}

# The log marginal likelihood over K chains with estimates m_k and numerical
# standard errors s_k. The model's figure is the mean of the m_k. Its variance
# has two estimates: sum(s_k^2) / K^2 from within the chains, and var(m_k) / K
# from their spread; the NSE is the square root of the larger, so it never
# claims more precision than the spread between the chains shows. The chains
# disagree beyond chance when Cochran's Q = sum((m_k - m)^2 / s_k^2), m the
# precision-weighted mean, exceeds the 99.9% point of the chi-squared
# distribution with K - 1 degrees of freedom. The lag-window NSE of a chain
# understates its variance by some 15% for chains of a few thousand sweeps
# and more for shorter ones, which inflates Q; the strict level keeps false
# alarms rare. Exact values (s_k NA) are equal across chains and pass through.
combine_logml <- function(values, nses) {
  k <- length(values)
  per_chain <- cbind(logml = values, nse = nses)
  if (k == 1 || anyNA(nses)) {
    return(list(value = c(logml = values[1], nse = nses[1]), chains = per_chain,
                q = NA_real_, p_value = NA_real_))
  }
  mean <- sum(values) / k
  within <- sum(nses^2) / k^2
  between <- stats::var(values) / k
  weights <- 1 / nses^2
  centre <- sum(weights * values) / sum(weights)
  q <- sum(weights * (values - centre)^2)
  list(value = c(logml = mean, nse = sqrt(max(within, between))), chains = per_chain,
       q = q, p_value = stats::pchisq(q, df = k - 1, lower.tail = FALSE))
}

chains_disagree <- function(combined, level = 0.001) {
  isTRUE(combined$p_value < level)
}

warn_disagreement <- function(combined, label = NULL) {
  if (!chains_disagree(combined)) {
    return(invisible(FALSE))
  }
  est <- combined$chains
  p_text <- format.pval(combined$p_value, digits = 2)
  p_text <- if (startsWith(p_text, "<")) sub("<", "< ", p_text) else paste("=", p_text)
  message <- paste0(
    if (!is.null(label)) paste0("model `", label, "`: "),
    "the ", nrow(est), " chains' log marginal likelihood estimates (",
    paste(formatC(est[, "logml"], format = "f", digits = 3), collapse = ", "),
    ") differ by more than their NSEs allow (Cochran's Q = ",
    formatC(combined$q, format = "g", digits = 3), ", p ", p_text,
    "): a chain may not have mixed, or each chain's NSE misses part of the ",
    "error; the model's NSE follows the spread. Run longer chains to tell.")
  warning(warning_condition(message, "ruvg_chains_disagree"))
  invisible(TRUE)
}

# Rank-normalised split R-hat and bulk and tail ESS of every parameter, as
# posterior::summarise_draws() computes them; one row per parameter.
chain_diagnostics <- function(draws, chain) {
  array <- draws_as_array(draws, chain)
  # posterior caps the ESS of short chains at S log10(S) and says so each time
  table <- withCallingHandlers(
    posterior::summarise_draws(array, "rhat", "ess_bulk", "ess_tail"),
    warning = function(w) {
      if (grepl("ESS has been capped", conditionMessage(w))) invokeRestart("muffleWarning")
    }
  )
  out <- as.matrix(as.data.frame(table)[, c("rhat", "ess_bulk", "ess_tail")])
  rownames(out) <- table$variable
  out
}

# iterations x chains x parameters
draws_as_array <- function(draws, chain) {
  chains <- max(chain)
  n <- nrow(draws) / chains
  values <- array(NA_real_, c(n, chains, ncol(draws)),
                  dimnames = list(NULL, NULL, colnames(draws)))
  for (k in seq_len(chains)) {
    values[, k, ] <- draws[chain == k, , drop = FALSE]
  }
  posterior::as_draws_array(values)
}

# Parameters whose R-hat exceeds 1.01 or whose bulk ESS falls below 100 per
# chain; NULL when every parameter passes.
diagnostics_warning <- function(diagnostics, chains) {
  rhat <- diagnostics[, "rhat"]
  ess <- diagnostics[, "ess_bulk"]
  high <- rownames(diagnostics)[!is.na(rhat) & rhat > 1.01]
  low <- rownames(diagnostics)[!is.na(ess) & ess < 100 * chains]
  parts <- c(
    if (length(high) > 0) paste0("R-hat above 1.01 for ", show_some(high, 6)),
    if (length(low) > 0) {
      paste0("bulk ESS below 100 per chain (", 100 * chains, ") for ", show_some(low, 6))
    }
  )
  if (length(parts) == 0) {
    return(NULL)
  }
  paste0(paste(parts, collapse = "; "), ". Run longer chains before relying on these draws.")
}

warn_diagnostics <- function(object) {
  message <- diagnostics_warning(object$diagnostics, object$chains)
  if (!is.null(message)) {
    warning(warning_condition(message, "ruvg_diagnostics"))
  }
}

warning_condition <- function(message, class) {
  structure(class = c(class, "warning", "condition"),
            list(message = message, call = NULL))
}
