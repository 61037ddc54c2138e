# The threaded Student-t samplers against the number of threads and against
# the samplers on R's generator, with the peak memory of a chain of 10^6 rows
# and the cost of a progress callback. One command, from the root of the tree:
#
#   Rscript bench/threads.R [--blas=both|reference|openblas1] [--quick] [--lib=DIR]
#
# It installs ruvg from this tree into a temporary library (unless --lib),
# measures under Debian's reference BLAS and under OpenBLAS with one thread
# (tools/openblas.sh), each in a process of its own, and writes
# bench/threads-results.md and bench/threads.png. A sweep's time is the slope
# between two run lengths (the burn-in differs, the rest of the run is the
# same), the least of three repetitions; whatever the samplers print goes to
# sink(nullfile()). About 15 minutes on 15 cores (--quick: a smoke test).

args <- commandArgs(trailingOnly = TRUE)
file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
script <- normalizePath(sub("^--file=", "", file_arg))
bench_dir <- dirname(script)
root <- dirname(bench_dir)
rscript <- file.path(R.home("bin"), "Rscript")
quick <- "--quick" %in% args
source(file.path(bench_dir, "helpers.R"))
say <- function(...) message("[threads] ", ...)

THREADS <- c(1, 2, 4, 8, 14)
CONFIGS <- c(reference = "Reference BLAS", openblas1 = "OpenBLAS, 1 thread")

# ---------------------------------------------------------------------------
# Child: the measurements of one BLAS configuration

NUPRIOR <- c(2, 0.1, 1, Inf)

# The samplers, each run(k) with k burn-in sweeps before the same rest.
samplers <- function(d, threads) {
  list(
    fixed = function(k) ruvg::ruvsimtc_mt(d$x, d$w, d$lamx0, d$kappa, 5, 0, k, 21L, threads),
    unknown = function(k) ruvg::ruvsimtnu_mt(d$x, d$w, d$lamx0, d$kappa, NUPRIOR, 5, 0, k, 1L,
                                             threads)
  )
}
today <- function(d) {
  list(
    fixed = function(k) ruvg::ruvsimtc(d$x, d$w, d$lamx0, d$kappa, 5, 0, k, 21L),
    unknown = function(k) ruvg::ruvsimtnu(d$x, d$w, d$lamx0, d$kappa, NUPRIOR, 5, 0, k, 1L)
  )
}

# Seconds per sweep: (t(b) - t(a)) / (b - a), each t the least of `reps` runs;
# NA where the load of the machine made the longer run the faster.
sweep_time <- function(run, a, b, reps = 3) {
  timed <- function(k) {
    set.seed(1)
    t0 <- now()
    quietly(run(k))
    now() - t0
  }
  ta <- min(vapply(seq_len(reps), function(i) timed(a), 0))
  tb <- min(vapply(seq_len(reps), function(i) timed(b), 0))
  if (tb > ta) (tb - ta) / (b - a) else NA_real_
}

# The burn-in lengths of a slope at n rows: runs of some seconds, from a guess
# of the seconds a sweep takes (per row and thread, or those of today's
# samplers).
lengths_for <- function(n, threads = NULL) {
  per <- if (is.null(threads)) n * 1.2e-7 else n * 2.5e-8 / min(threads, 10)
  a <- max(2L, as.integer(ceiling(0.3 / per)))
  span <- if (quick) max(4L, as.integer(ceiling(0.5 / per))) else max(20L, as.integer(ceiling(2 / per)))
  c(a, a + min(span, 4000L))
}

status_kb <- function(key) {
  l <- grep(paste0("^", key, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(sub("^[^:]+:\\s*([0-9]+).*$", "\\1", l))
}

# The peak resident memory of one call, above the memory before it (kB); the
# high-water mark is reset first (Linux).
peak_kb <- function(f) {
  invisible(gc())
  before <- status_kb("VmRSS")
  writeLines("5", "/proc/self/clear_refs")
  quietly(f())
  c(peak = status_kb("VmHWM") - before, before = before)
}

child <- function(cfg, part) {
  .libPaths(c(bench_arg("lib", ""), .libPaths()))
  suppressMessages(library(ruvg))
  out <- list(config = cfg, uptime_start = system("uptime", intern = TRUE),
              blas = extSoftVersion()[["BLAS"]], openblas_threads = Sys.getenv("OPENBLAS_NUM_THREADS"))
  n_big <- if (quick) 1e5 else 1e6
  d <- t5_data(n_big)
  ab_today <- lengths_for(n_big)
  say(cfg, ": sweep time against threads at n = ", format(n_big, scientific = FALSE))
  sweeps <- expand.grid(threads = THREADS, nu = c("fixed", "unknown"), stringsAsFactors = FALSE)
  sweeps$sec <- NA_real_
  for (i in seq_len(nrow(sweeps))) {
    run <- samplers(d, sweeps$threads[i])[[sweeps$nu[i]]]
    ab <- lengths_for(n_big, sweeps$threads[i])
    sweeps$sec[i] <- sweep_time(run, ab[1], ab[2])
  }
  out$sweeps <- sweeps
  say(cfg, ": the samplers on R's generator at n = ", n_big)
  out$today <- vapply(today(d), function(run) sweep_time(run, ab_today[1], ab_today[2]), 0)

  say(cfg, ": the row count from which the threaded path pays")
  ns <- if (quick) c(1e3, 1e4) else c(1e3, 1e4, 1e5)
  pays <- expand.grid(n = ns, nu = c("fixed", "unknown"), stringsAsFactors = FALSE)
  pays$threaded <- pays$today <- NA_real_
  for (i in seq_len(nrow(pays))) {
    dn <- t5_data(pays$n[i])
    abn <- lengths_for(pays$n[i])
    pays$threaded[i] <- sweep_time(samplers(dn, max(THREADS))[[pays$nu[i]]], abn[1], abn[2])
    pays$today[i] <- sweep_time(today(dn)[[pays$nu[i]]], abn[1], abn[2])
  }
  big <- data.frame(n = n_big, nu = c("fixed", "unknown"),
                    today = unname(out$today[c("fixed", "unknown")]),
                    threaded = sweeps$sec[sweeps$threads == max(THREADS)])
  out$pays <- rbind(pays, big[, names(pays)])

  say(cfg, ": peak memory of a chain of ", n_big, " rows")
  nsim <- if (quick) 50L else 1000L
  nburn <- if (quick) 10L else 200L
  out$memory <- rbind(
    fixed = peak_kb(function() ruvsimtc_mt(d$x, d$w, d$lamx0, d$kappa, 5, 0, nburn, nsim,
                                          max(THREADS))),
    unknown = peak_kb(function() ruvsimtnu_mt(d$x, d$w, d$lamx0, d$kappa, NUPRIOR, 5, 0, nburn,
                                             nsim, max(THREADS))))
  out$memory_sweeps <- c(nburn = nburn, nsim = nsim)
  out$data_kb <- (object.size(d$x) + object.size(d$w)) / 1024

  say(cfg, ": the cost of the progress callback")
  small <- t5_data(50)
  one <- function(k) NULL
  tiny <- race(list(
    none = function() ruvsimxtc_progress(small$x, small$lamx0, small$kappa, 5, 0, 0L, 5000L, NULL),
    callback = function() ruvsimxtc_progress(small$x, small$lamx0, small$kappa, 5, 0, 0L, 5000L, one)
  ), units = 10000, reps = if (quick) 2 else 7, batch = 0.5)
  mid <- t5_data(if (quick) 2e4 else 1e5)
  threaded <- race(list(
    none = function() ruvsimtnu_mt(mid$x, mid$w, mid$lamx0, mid$kappa, NUPRIOR, 5, 0, 0L, 200L, 4),
    callback = function() ruvsimtnu_mt(mid$x, mid$w, mid$lamx0, mid$kappa, NUPRIOR, 5, 0, 0L, 200L, 4,
                                       progress = one)
  ), units = 200, reps = if (quick) 2 else 5, batch = 1)
  out$progress <- rbind(first_block_50_rows = tiny$sec, threaded_nu_unknown = threaded$sec)
  out$progress_rows <- c(50, nrow(mid$x))
  out$uptime_end <- system("uptime", intern = TRUE)
  saveRDS(out, part)
}

if (nzchar(bench_arg("child", ""))) {
  child(bench_arg("child", ""), bench_arg("part", ""))
  quit(save = "no")
}

# ---------------------------------------------------------------------------
# Parent: install, run each configuration, write the report and the figure

lib <- bench_install_ruvg(root, say)
blas <- bench_arg("blas", "both")
configs <- if (blas == "both") names(CONFIGS) else blas
if (!all(configs %in% names(CONFIGS))) stop("--blas must be both, reference or openblas1")

config_command <- function(cfg, part) {
  run <- c(shQuote(rscript), shQuote(script), paste0("--child=", cfg), paste0("--lib=", lib),
           paste0("--part=", part), if (quick) "--quick")
  unset <- c("-u", "OPENBLAS_NUM_THREADS", "-u", "OMP_NUM_THREADS")
  if (cfg == "reference") {
    pkgs <- c("libblas3", "liblapack3")
    dirs <- vapply(seq_along(pkgs), function(i) {
      f <- grep(c("/libblas\\.so\\.3$", "/liblapack\\.so\\.3$")[i],
                suppressWarnings(system2("dpkg", c("-L", pkgs[i]), stdout = TRUE,
                                         stderr = FALSE)), value = TRUE)
      if (length(f)) dirname(f[1]) else ""
    }, "")
    env <- if (all(nzchar(dirs))) {
      paste0("R_LD_LIBRARY_PATH=", paste(c(dirs, file.path(R.home(), "lib")), collapse = ":"))
    }
    return(c("env", unset, env, run))
  }
  root_debian <- identical(unname(Sys.info()[["effective_user"]]), "root") &&
    file.exists("/etc/debian_version")
  c("env", unset, "sh", shQuote(file.path(root, "tools", "openblas.sh")),
    if (root_debian) "--install", "--threads", "1", run)
}

parts <- list()
for (cfg in configs) {
  part <- tempfile(fileext = ".rds")
  say("running under ", CONFIGS[[cfg]])
  status <- system(paste(config_command(cfg, part), collapse = " "))
  if (status != 0 || !file.exists(part)) stop("the run under ", CONFIGS[[cfg]], " failed")
  parts[[cfg]] <- readRDS(part)
}

fmt_ms <- function(s) formatC(1000 * s, format = "f", digits = 1)
fmt_ratio <- function(r) formatC(r, format = "f", digits = 3)

report <- c("# Threaded Student-t samplers", "",
            sprintf("Rscript bench/threads.R%s, %s; %s, %d cores, R %s.",
                    if (quick) " --quick" else "", format(Sys.Date()),
                    utils::sessionInfo()$running, parallel::detectCores(),
                    getRversion()), "",
            paste("Simulated t5 data: p1 = 4 first-block variables, p2 = 1; a sweep's time is",
                  "the slope between two run lengths (least of three runs each), whatever the",
                  "samplers print sent to `sink(nullfile())`. The threaded samplers",
                  "(`ruvsimtc_mt()`, `ruvsimtnu_mt()`) against the samplers on R's generator",
                  "(`ruvsimtc()`, `ruvsimtnu()`) that the user functions call today."), "")
for (cfg in names(parts)) {
  p <- parts[[cfg]]
  s <- p$sweeps
  one <- function(nu) s$sec[s$nu == nu & s$threads == 1]
  n_big <- max(p$pays$n)
  report <- c(report, sprintf("## %s", CONFIGS[[cfg]]), "",
              sprintf("Load: `%s` at the start, `%s` at the end.", trimws(p$uptime_start),
                      trimws(p$uptime_end)), "",
              sprintf("### Sweep time against threads, n = %s", format(n_big, big.mark = ",", scientific = FALSE)), "",
              "| threads | nu fixed (ms) | speed-up | nu unknown (ms) | speed-up |",
              "| ---: | ---: | ---: | ---: | ---: |")
  for (th in THREADS) {
    f <- s$sec[s$nu == "fixed" & s$threads == th]
    u <- s$sec[s$nu == "unknown" & s$threads == th]
    report <- c(report, sprintf("| %d | %s | %s | %s | %s |", th, fmt_ms(f),
                                formatC(one("fixed") / f, format = "f", digits = 2), fmt_ms(u),
                                formatC(one("unknown") / u, format = "f", digits = 2)))
  }
  top <- max(THREADS)
  report <- c(report, "", "### Targets", "",
              "| target | goal | nu fixed | nu unknown |", "| --- | --- | ---: | ---: |",
              sprintf("| one thread / today's sampler | <= 1.1 | %s | %s |",
                      fmt_ratio(one("fixed") / p$today[["fixed"]]),
                      fmt_ratio(one("unknown") / p$today[["unknown"]])),
              sprintf("| %d threads / one thread | <= 0.125 (aim 0.1) | %s | %s |", top,
                      fmt_ratio(s$sec[s$nu == "fixed" & s$threads == top] / one("fixed")),
                      fmt_ratio(s$sec[s$nu == "unknown" & s$threads == top] / one("unknown"))),
              "", sprintf("Today's samplers: %s ms (nu fixed), %s ms (nu unknown) a sweep.",
                          fmt_ms(p$today[["fixed"]]), fmt_ms(p$today[["unknown"]])), "",
              sprintf("### Where the threaded path pays (%d threads against today's sampler)", top),
              "", "| rows | nu | today (ms) | threaded (ms) | ratio |",
              "| ---: | --- | ---: | ---: | ---: |")
  pays <- p$pays[order(p$pays$nu, p$pays$n), ]
  for (i in seq_len(nrow(pays))) {
    report <- c(report, sprintf("| %s | %s | %s | %s | %s |", format(pays$n[i], big.mark = ",", scientific = FALSE),
                                pays$nu[i], formatC(1000 * pays$today[i], format = "g", digits = 3),
                                formatC(1000 * pays$threaded[i], format = "g", digits = 3),
                                fmt_ratio(pays$threaded[i] / pays$today[i])))
  }
  m <- p$memory
  report <- c(report, "", sprintf("### Peak memory of a chain of %s rows (%d threads)",
                                  format(n_big, big.mark = ",", scientific = FALSE), top), "",
              sprintf(paste("The data x and w take %.0f MB. A chain of %d burn-in and %d kept",
                            "sweeps, above the memory before the call:"), p$data_kb / 1024,
                      p$memory_sweeps[["nburn"]], p$memory_sweeps[["nsim"]]), "",
              "| chain | peak above the start (MB) |", "| --- | ---: |",
              sprintf("| nu fixed, with its reduced run | %.1f |", m["fixed", "peak"] / 1024),
              sprintf("| nu unknown | %.1f |", m["unknown", "peak"] / 1024), "",
              "### The cost of a progress callback", "",
              "| run | without (us a sweep) | with `function(k) NULL` | extra |",
              "| --- | ---: | ---: | ---: |")
  pr <- p$progress
  labels <- c(sprintf("`ruvsimxtc_progress()`, %d rows", p$progress_rows[1]),
              sprintf("`ruvsimtnu_mt()`, %s rows, 4 threads", format(p$progress_rows[2],
                                                                    big.mark = ",",
                                                                    scientific = FALSE)))
  for (i in 1:2) {
    report <- c(report, sprintf("| %s | %s | %s | %+.2f%% |", labels[i],
                                formatC(1e6 * pr[i, "none"], format = "g", digits = 4),
                                formatC(1e6 * pr[i, "callback"], format = "g", digits = 4),
                                100 * (pr[i, "callback"] / pr[i, "none"] - 1)))
  }
  report <- c(report, "")
}
out_md <- file.path(bench_dir, "threads-results.md")
writeLines(report, out_md)
say("wrote ", out_md)

png(file.path(bench_dir, "threads.png"), width = 1400, height = 700, res = 150)
op <- par(mfrow = c(1, 2), mar = c(4, 4, 2.5, 1))
for (nu in c("fixed", "unknown")) {
  secs <- lapply(parts, function(p) p$sweeps$sec[p$sweeps$nu == nu])
  ylim <- range(unlist(secs)) * 1000 * c(0.5, 1.3)
  plot(THREADS, secs[[1]] * 1000, log = "xy", type = "n", ylim = ylim, xaxt = "n",
       xlab = "threads", ylab = "ms a sweep", main = paste("nu", nu))
  axis(1, at = THREADS)
  ideal <- secs[[1]][1] * 1000 / THREADS
  lines(THREADS, ideal, lty = 3, col = "grey40")
  for (i in seq_along(secs)) {
    lines(THREADS, secs[[i]] * 1000, type = "b", pch = 19 + i - 1, col = i)
  }
  legend("topright", c(CONFIGS[names(parts)], "1/threads"), col = c(seq_along(parts), "grey40"),
         lty = c(rep(1, length(parts)), 3), pch = c(19 + seq_along(parts) - 1, NA), bty = "n",
         cex = 0.8)
}
par(op)
invisible(dev.off())
say("wrote ", file.path(bench_dir, "threads.png"))
