# Timing, comparison and formatting helpers of the benchmark suite.

now <- function() as.numeric(Sys.time())

# A routine whose compiled body is still a placeholder.
is_unimplemented <- function(e) grepl("not implemented", conditionMessage(e), fixed = TRUE)

# Runs f() once; returns its elapsed seconds, or the condition it raised.
probe <- function(f) {
  tryCatch({
    t0 <- now()
    f()
    now() - t0
  }, error = function(e) e)
}

# Evaluates expr with R's standard output sent to the null device, as a user
# discards a package's unwanted printing; the output is restored on exit.
quietly <- function(expr) {
  sink(nullfile())
  on.exit(sink())
  expr
}

# Times the functions of the named list `fs` side by side. Each call of fs[[i]]
# does units[i] units of work (draws, sweeps, iterations). A first call warms
# up (it may start threads or touch memory first); calls faster than
# `batch` seconds are repeated in a batch of that length; the repetitions of
# the different functions are interleaved, so that a drift of the machine's
# speed touches all of them alike. Whatever the functions print goes to the
# null device. Returns a list: `sec`, the least seconds per unit of each
# function over the repetitions (NA where the function failed) -- on a shared
# machine other jobs only ever add time -- and `status`, "ok", "not
# implemented" or the error message.
race <- function(fs, units = 1, reps = OPT$reps, batch = OPT$batch) {
  quietly(race_timed(fs, units, reps, batch))
}

race_timed <- function(fs, units, reps, batch) {
  nm <- names(fs)
  units <- setNames(rep_len(units, length(fs)), nm)
  status <- setNames(rep("ok", length(fs)), nm)
  sec <- setNames(rep(NA_real_, length(fs)), nm)
  calls <- setNames(rep(1L, length(fs)), nm)
  for (k in nm) {
    t <- probe(fs[[k]])
    if (inherits(t, "condition")) {
      status[[k]] <- failure_status(t)
      next
    }
    if (t < 2) t <- probe(fs[[k]])
    calls[[k]] <- max(1L, as.integer(ceiling(batch / max(t, 1e-7))))
  }
  ok <- nm[status == "ok"]
  if (!length(ok)) return(list(sec = sec, status = status))
  times <- matrix(NA_real_, reps, length(ok), dimnames = list(NULL, ok))
  for (r in seq_len(reps)) {
    for (k in ok) {
      f <- fs[[k]]
      m <- calls[[k]]
      t0 <- now()
      for (i in seq_len(m)) f()
      times[r, k] <- (now() - t0) / (m * units[[k]])
    }
  }
  sec[ok] <- apply(times, 2, min)
  list(sec = sec, status = status)
}

# Chooses how many units (draws, sweeps) one call should do so that it lasts
# about `target` seconds, from the seconds `per` that one unit took.
units_for <- function(per, target, lo, hi) {
  if (!is.finite(per) || per <= 0) return(lo)
  as.integer(min(hi, max(lo, ceiling(target / per))))
}

# The status of a function that failed when called.
failure_status <- function(e) {
  if (is_unimplemented(e)) "not implemented" else paste("error:", conditionMessage(e))
}

# Seconds per sweep (draw, iteration) of the functions fs[[i]](len), each of
# which does len sweeps on top of its fixed work (setup, storage, marginal
# likelihood): the slope between two run lengths, the least time of a call
# with len = 0 subtracted from the least time of a call with len = L and
# divided by L, so that fixed costs are not counted per sweep. L is chosen
# for each function so that its L sweeps take at least twice as long as the
# rest of the call and about four batches, at most `most`. The functions of
# `per_call` are timed per call in the same race. Returns `sec` and `status`
# for all of them, and the lengths L.
slope_race <- function(fs, per_call = list(), most = 1e7) {
  quietly({
    nm <- names(fs)
    status <- setNames(rep("ok", length(fs)), nm)
    len <- setNames(rep(NA_integer_, length(fs)), nm)
    for (k in nm) {
      f <- fs[[k]]
      # the first call warms up
      t0 <- probe(function() f(0L))
      if (!inherits(t0, "condition")) t0 <- probe(function() f(0L))
      if (inherits(t0, "condition")) {
        status[[k]] <- failure_status(t0)
        next
      }
      # the least of two probes at each length, which grows until the sweeps
      # outlast the rest of the call: a collection of R's garbage in one
      # probe does not decide the length
      L <- 8L
      repeat {
        tL <- probe(function() f(L))
        if (is.numeric(tL)) tL <- min(tL, probe(function() f(L)))
        if (!is.numeric(tL) || tL - t0 > max(t0, OPT$batch) || L >= most) break
        L <- as.integer(min(most, if (tL - t0 < t0 / 8) 16 * L else 4 * L))
      }
      est <- if (is.numeric(tL) && tL > t0) (tL - t0) / L else t0 / L
      len[[k]] <- units_for(est, max(4 * OPT$batch, 2 * t0), 8L, most)
    }
    ok <- nm[status == "ok"]
    calls <- unlist(lapply(ok, function(k) {
      f <- fs[[k]]
      L <- len[[k]]
      setNames(list(function() f(L), function() f(0L)), paste(k, c("long", "short")))
    }), recursive = FALSE)
    r <- race_timed(c(calls, per_call), 1, OPT$reps, OPT$batch)
  })
  sec <- setNames(rep(NA_real_, length(fs)), nm)
  for (k in ok) {
    long <- paste(k, "long")
    status[[k]] <- r$status[[long]]
    sec[[k]] <- (r$sec[[long]] - r$sec[[paste(k, "short")]]) / len[[k]]
  }
  extra <- names(per_call)
  list(sec = c(sec, r$sec[extra]), status = c(status, r$status[extra]), len = len)
}

# Largest relative difference of a from the reference b.
reldiff <- function(a, b) {
  a <- as.numeric(a)
  b <- as.numeric(b)
  max(abs(a - b)) / max(abs(b), .Machine$double.xmin)
}

# Formatting -----------------------------------------------------------------

fmt_time <- function(s, status = "ok") {
  if (!identical(status, "ok")) return(if (startsWith(status, "error")) "error" else status)
  if (is.na(s)) return("—")
  if (s < 1e-3) sprintf("%.1f µs", s * 1e6)
  else if (s < 1) sprintf("%.2f ms", s * 1e3)
  else sprintf("%.2f s", s)
}

fmt_ratio <- function(r) if (is.na(r)) "—" else formatC(r, digits = 3, format = "g")

fmt_mb <- function(kb) if (is.na(kb)) "—" else sprintf("%.1f", kb / 1024)

fmt_diff <- function(d) if (is.na(d)) "—" else formatC(d, digits = 2, format = "e")

md_table <- function(header, rows) {
  line <- function(v) paste0("| ", paste(v, collapse = " | "), " |")
  c(line(header), line(rep("---", length(header))),
    vapply(rows, line, ""))
}

# Errors in the tables are shortened to "error"; their messages are listed.
error_notes <- function(section, status) {
  bad <- status[startsWith(status, "error")]
  if (!length(bad)) return(character())
  paste0("- ", section, ", ", names(bad), ": ", sub("^error: ", "", bad))
}

# Machine ----------------------------------------------------------------------

# The machine and the installed packages (`common`), and the BLAS, LAPACK and
# thread settings of this process (`blas`).
machine_info <- function(root, lib = NULL) {
  cpu <- tryCatch({
    l <- grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)
    if (length(l)) sub("^model name\\s*:\\s*", "", l[1]) else NA_character_
  }, error = function(e) NA_character_)
  if (is.na(cpu)) cpu <- Sys.info()[["machine"]]
  si <- utils::sessionInfo()
  blas <- if (!is.null(si$BLAS) && nzchar(si$BLAS)) si$BLAS else extSoftVersion()[["BLAS"]]
  lapack <- if (!is.null(si$LAPACK) && nzchar(si$LAPACK)) si$LAPACK else La_library()
  resolve <- function(p) if (nzchar(p) && file.exists(p)) normalizePath(p) else p
  rev <- tryCatch({
    h <- system2("git", c("-C", shQuote(root), "rev-parse", "--short", "HEAD"),
                 stdout = TRUE, stderr = FALSE)
    d <- system2("git", c("-C", shQuote(root), "status", "--porcelain", "--untracked-files=no"),
                 stdout = TRUE, stderr = FALSE)
    paste0(h, if (length(d)) " plus uncommitted changes" else "")
  }, error = function(e) "unknown", warning = function(w) "unknown")
  peers <- vapply(c("MCMCpack", "bayesm", "mvtnorm", "numDeriv"), function(p)
    if (requireNamespace(p, quietly = TRUE)) paste(p, as.character(utils::packageVersion(p)))
    else paste(p, "(not installed)"), "")
  setting <- function(v) {
    x <- Sys.getenv(v)
    if (nzchar(x)) paste0(v, "=", x) else paste(v, "unset")
  }
  list(
    common = c(sprintf("- CPU: %s, %d logical cores", cpu, parallel::detectCores()),
               sprintf("- %s", R.version.string),
               sprintf("- Peers: %s", paste(peers, collapse = ", ")),
               if (is.null(lib)) sprintf("- ruvg: installed from the source tree at revision %s", rev)
               else sprintf("- ruvg: the build installed in %s (source tree at revision %s)", lib, rev)),
    blas = c(sprintf("- BLAS: %s", resolve(blas)),
             sprintf("- LAPACK: %s", resolve(lapack)),
             sprintf("- Threads: %s, %s (ruvg starts no threads of its own)",
                     setting("OPENBLAS_NUM_THREADS"), setting("OMP_NUM_THREADS"))))
}

# The 1-minute load average of the machine.
load_average <- function() {
  tryCatch(as.numeric(strsplit(readLines("/proc/loadavg", n = 1), " ")[[1]][1]),
           error = function(e) NA_real_, warning = function(w) NA_real_)
}

# The larger of two values of which either may be NA.
larger <- function(a, b) if (is.na(a)) b else if (is.na(b)) a else max(a, b)

# Report ---------------------------------------------------------------------

load_line <- function(start, end) {
  sprintf("- Load average (1 minute) of the machine: %s at the start, %s at the end",
          format(round(start, 1)), format(round(end, 1)))
}

method_line <- function(reps) {
  paste("Times are the least of", reps, "repetitions, the packages' calls interleaved in the",
        "same run. A ratio is ruvg's time divided by the other's: below 1, ruvg is faster.",
        "Agreement: largest relative difference of the results.")
}

# One report from the part files of the configurations: the targets of all of
# them side by side, then each configuration's tables.
combined_report <- function(parts, started, args, root, lib) {
  machine <- machine_info(root, lib)
  minutes <- as.numeric(difftime(Sys.time(), started, units = "mins"))
  ok <- Filter(function(p) is.null(p$failed), parts)
  whats <- unique(unlist(lapply(ok, function(p) vapply(p$targets, `[[`, "", 1))))
  rows <- lapply(whats, function(w) {
    cells <- vapply(parts, function(p) {
      if (!is.null(p$failed)) return("—")
      t <- Filter(function(t) t[[1]] == w, p$targets)
      if (length(t)) t[[1]][[2]] else "—"
    }, "")
    status <- unlist(lapply(ok, function(p) {
      t <- Filter(function(t) t[[1]] == w, p$targets)
      if (length(t)) t[[1]][[4]] else character()
    }))
    goal <- unlist(lapply(ok, function(p) {
      t <- Filter(function(t) t[[1]] == w, p$targets)
      if (length(t)) t[[1]][[3]] else character()
    }))[1]
    judged <- status != "reference BLAS only"
    overall <- if (length(status) < length(parts)) "not measured everywhere" else
      if (all(status[judged] == "met")) "met" else
        paste("missed:", paste(unname(CONFIGS[names(parts)[judged & status != "met"]]),
                               collapse = ", "))
    c(w, goal, cells, overall)
  })
  header <- c("target", "goal", unname(CONFIGS[names(parts)]), "status")
  body <- unlist(lapply(names(parts), function(cfg) {
    p <- parts[[cfg]]
    if (!is.null(p$failed)) return(c(paste("##", CONFIGS[[cfg]]), "", p$failed, ""))
    c(paste("##", CONFIGS[[cfg]]), "",
      p$machine$blas, load_line(p$load[1], p$load[2]),
      sprintf("- This configuration's run took %.1f minutes.", p$minutes), "",
      sub("^## ", "### ", p$sections),
      if (length(p$notes)) c("### Errors", "", p$notes, ""))
  }), use.names = FALSE)
  reps <- if (length(ok)) ok[[1]]$reps else NA
  c("# ruvg benchmarks", "",
    sprintf("Produced by `Rscript bench/run.R%s` on %s; the run took %.1f minutes.",
            paste0(c("", grep("^--(lib|out)=", args, value = TRUE, invert = TRUE)), collapse = " "),
            format(started, "%Y-%m-%d %H:%M %Z"), minutes), "",
    paste("The whole suite once per BLAS configuration, each in a process of its own with that",
          "configuration's BLAS and LAPACK loaded (R_LD_LIBRARY_PATH), the same build of ruvg;",
          "ratios compare calls in the same configuration."), "",
    machine$common, "",
    method_line(reps), "",
    "## Targets", "",
    md_table(header, rows), "",
    body)
}

# Simulated t5 data of n rows, four first-block variables and one second-block
# variable, with the prior of lambda.
t5_data <- function(n, seed = 1) {
  set.seed(seed)
  tau <- stats::rgamma(n, 2.5, 2.5)
  x <- matrix(stats::rnorm(n * 4), n) / sqrt(tau) + rep(1:4, each = n)
  w <- x %*% c(0.5, -0.3, 0.2, 0.1) + stats::rnorm(n) / sqrt(tau)
  # the data-based prior of lambda, as the user functions form it (in closed form)
  list(x = x, w = w, lamx0 = matrix(colMeans(x)), kappa = 4 / (5 * n))
}

# The value of the command-line option --name=value of a benchmark script, or
# `default`.
bench_arg <- function(name, default, args = commandArgs(trailingOnly = TRUE)) {
  hit <- grep(paste0("^--", name, "="), args, value = TRUE)
  if (length(hit)) sub(paste0("^--", name, "="), "", hit[length(hit)]) else default
}

# The library of --lib=DIR, or a temporary one that the tree at `root` is
# installed into first (its log printed if that fails); a full path.
bench_install_ruvg <- function(root, say) {
  lib <- bench_arg("lib", "")
  if (!nzchar(lib)) {
    lib <- file.path(tempdir(), "lib")
    dir.create(lib, showWarnings = FALSE)
    say("installing ruvg from ", root)
    log <- system2(file.path(R.home("bin"), "R"),
                   c("CMD", "INSTALL", "--no-docs", "--no-multiarch", "-l", shQuote(lib),
                     shQuote(root)), stdout = TRUE, stderr = TRUE, env = "MAKEFLAGS=-j4")
    if (!is.null(attr(log, "status"))) {
      writeLines(log)
      stop("installing ruvg failed")
    }
  }
  normalizePath(lib)
}

# Loads ruvg for a benchmark from bench_install_ruvg()'s library, and puts that
# library first for worker processes too; returns the library.
bench_load_ruvg <- function(root, say) {
  lib <- bench_install_ruvg(root, say)
  .libPaths(c(lib, .libPaths()))
  Sys.setenv(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
  suppressPackageStartupMessages(library(ruvg, lib.loc = lib))
  lib
}
