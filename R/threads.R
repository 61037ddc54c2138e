# Threads of the Student-t chains. Which sampler a chain runs depends on the
# number of its evaluation rows alone, so that no result depends on the number
# of threads, the machine or the plan: below `ruvg.threaded_rows` rows the
# samplers on R's generator (today's draws), from there on the threaded ones,
# whose draws are the same for any number of threads. How many threads a chain
# gets is decided in the main process from its cores and the chains that run
# at once, and capped in the worker by the cores of the worker's host.

# The number of evaluation rows from which the consistent Student-t chains run
# on the threaded samplers: at 10^4 rows a sweep on 14 threads takes a tenth of
# the time of the sampler on R's generator, at 10^3 a third
# (bench/threads-results.md); below it fits keep the draws they had.
threaded_rows_default <- 10000

threaded_rows <- function() {
  value <- getOption("ruvg.threaded_rows", threaded_rows_default)
  if (!is_number(value) || !is.finite(value) || value < 1 || value != round(value)) {
    stop_arg("the option `ruvg.threaded_rows` must be a whole number of at least 1 (the ",
             "evaluation rows from which the Student-t chains run on threads), not ",
             describe_value(value), ".")
  }
  value
}

# Whether the chains of a job run on the threaded samplers: the consistent
# Student-t chains (nu fixed or drawn) and the conditional densities of nu, on
# at least threaded_rows() rows. The Gaussian samplers, the classic estimator
# and the regression have no threaded form.
threaded_job <- function(job) {
  s <- job$setup
  student <- switch(job$kind,
                    twoblock = identical(s$errors, "student-t") &&
                      identical(s$estimator, "consistent"),
                    twoblock_nu = TRUE,
                    nu_ordinate = TRUE,
                    FALSE)
  student && nrow(s$x) >= threaded_rows()
}

# `threads` as the user gave it: NULL (the cores each chain gets) or a whole
# number of at least 1, the most threads a chain uses; more than the cores
# available is a warning, then the cores.
check_threads <- function(threads) {
  if (is.null(threads)) {
    return(NULL)
  }
  if (!is.numeric(threads) || length(threads) != 1 || is.na(threads) || !is.finite(threads) ||
      threads < 1 || threads != round(threads)) {
    stop_arg("`threads` must be NULL (the cores available to each chain) or a whole number ",
             "of at least 1, not ", describe_value(threads), ".")
  }
  cores <- available_cores()
  if (threads > cores) {
    warning(ruvg_condition(paste0("`threads = ", format(threads), "` is more than the ",
                                  plural(cores, "core"), " available; each chain uses at most ",
                                  plural(cores, "thread"), "."),
                           "ruvg_warning_threads", type = "warning"))
    threads <- cores
  }
  as.integer(threads)
}

# The cores of this session as future sees them (parallelly::availableCores():
# the system's, cgroups' and schedulers' limits and the option mc.cores).
available_cores <- function() {
  as.integer(max(1, parallelly::availableCores()))
}

# The cores of the host a worker runs on. future sets mc.cores to 1 in
# multisession and multicore workers, so that nested plans run sequentially;
# threads of the compiled samplers are no nested plan, so the host's limits
# count here without mc.cores.
host_cores <- function() {
  cores <- parallelly::availableCores(methods = c(
    "system", "/proc/self/status", "cgroups.cpuset", "cgroups.cpuquota", "cgroups2.cpu.max",
    "nproc", "_R_CHECK_LIMIT_CORES_", "LSF", "PJM", "PBS", "SGE", "Slurm"))
  as.integer(max(1, cores))
}

# The threads of each threaded chain of a round of `tasks` tasks: the cores
# divided by the tasks that run at once (at most the plan's workers), at least
# one, and no more than `threads` when the user gave it.
chain_threads <- function(threads, tasks) {
  at_once <- max(1, min(tasks, future::nbrOfWorkers()))
  share <- max(1L, available_cores() %/% as.integer(at_once))
  if (is.null(threads)) share else min(threads, share)
}

# The results of a job's chains without the record of their threads.
plain_chains <- function(raws) {
  raws[seq_along(raws)]
}

# What print() adds to the line of a fit's chains: the threads each chain
# used, ", 3 threads each (threaded sampler)"; "" for fits that did not record
# them.
threads_note <- function(object) {
  threads <- object$threads
  if (!is.numeric(threads) || length(threads) == 0 || anyNA(threads)) {
    return("")
  }
  counts <- if (length(unique(threads)) == 1) {
    paste0(plural(threads[1], "thread"), if (length(threads) > 1) " each")
  } else {
    paste(paste(threads, collapse = ", "), "threads by chain")
  }
  paste0(", ", counts, if (isTRUE(object$threaded)) " (threaded sampler)")
}

# Reports work through `progress`, a function of the units done since its
# previous call, at most every `interval` seconds; finish() reports the rest.
throttled_progress <- function(progress, interval) {
  pending <- 0
  last <- proc.time()[["elapsed"]]
  list(
    add = function(k) {
      pending <<- pending + k
      now <- proc.time()[["elapsed"]]
      if (now - last >= interval) {
        progress(pending)
        pending <<- 0
        last <<- now
      }
    },
    finish = function() {
      if (pending > 0) progress(pending)
      pending <<- 0
    }
  )
}
