# Guards that keep malformed sizes and long runs from taking R down: element
# counts beyond the 32-bit index range fail with the matrix library's size
# error before anything is allocated, and every sampler and long loop answers
# an interrupt.

too_large <- "Mat::init(): requested size is too large; suggest to enable ARMA_64BIT_WORD"

test_that("store sizes beyond the 32-bit index range fail before allocation", {
  # a 0 x (2^31 - 1) matrix is a valid R object of length 0; its half-vectorised
  # stores would need 2^61 rows
  wide <- structure(numeric(0), dim = c(0L, .Machine$integer.max))
  one <- matrix(0, 0, 1)
  cases <- list(
    ruvsimt_x = list("ruvsimt", list(wide, one, matrix(0, 1, 1), 1, 5, 0, 0L, 30L)),
    ruvsimt_w = list("ruvsimt", list(one, wide, matrix(0, 1, 1), 1, 5, 0, 0L, 30L)),
    ruvsimxt = list("ruvsimxt", list(wide, matrix(0, 1, 1), 1, 5, 0, 0L, 30L)),
    makeOmega = list("makeOmega", list(diag(1), matrix(1), diag(1), .Machine$integer.max,
                                       .Machine$integer.max)),
    loglikt = list("loglikt", list(matrix(0, 2, 1), 0, diag(1), matrix(0, 2, 1), matrix(0, 1, 1),
                                   diag(1), 5, .Machine$integer.max, 1L, 2L))
  )
  for (nm in names(cases)) {
    cl <- cases[[nm]]
    expect_error(do.call(.Call, c(list(entry(cl[[1]])), cl[[2]])), too_large, fixed = TRUE,
                 label = nm)
  }
})

test_that("a too short vector fails before a d x d matrix is allocated", {
  expect_error(.Call(entry("makecormata"), c(0.1, 0.2, 0.3), .Machine$integer.max),
               "Mat::operator(): index out of bounds", fixed = TRUE)
})

# Runs `calls` (a named list of quoted .Call expressions) one after another in
# a child R process, interrupts each with SIGINT once it is under way, and
# returns what the child saw: whether the interrupt condition arrived, whether
# R's seed changed, and whether a draw and a further call worked afterwards.
interrupt_in_child <- function(calls, lib, wait = 0.3) {
  dir <- tempfile("ruvg-interrupt-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  saveRDS(calls, file.path(dir, "calls.rds"))
  script <- file.path(dir, "child.R")
  writeLines(c(
    sprintf(".libPaths(c(%s, .libPaths()))", deparse(lib)),
    sprintf("dir <- %s", deparse(dir)),
    "calls <- readRDS(file.path(dir, 'calls.rds'))",
    "ns <- asNamespace('ruvg')",
    "writeLines(as.character(Sys.getpid()), file.path(dir, 'pid'))",
    "for (nm in names(calls)) {",
    "  set.seed(1); before <- .Random.seed",
    "  cat(nm, '\\n', file = file.path(dir, 'started'), append = TRUE)",
    "  got <- tryCatch({ eval(calls[[nm]], ns); 'returned' },",
    "                  interrupt = function(e) 'interrupt', error = function(e) conditionMessage(e))",
    "  seed_saved <- exists('.Random.seed', globalenv()) && !identical(.Random.seed, before)",
    "  u <- runif(1)",
    "  after <- .Call(ns$`_ruvg_xpnd`, c(1, 2, 3))[2, 1]",
    "  cat(nm, got, seed_saved, is.finite(u), after, '\\n', file = file.path(dir, 'done'), append = TRUE)",
    "}"
  ), script)
  rscript <- file.path(R.home("bin"), "Rscript")
  system2(rscript, c("--vanilla", shQuote(script)), wait = FALSE, stdout = FALSE, stderr = FALSE,
          env = paste0("R_LIBS=", shQuote(paste(c(lib, .libPaths()), collapse = ":"))))
  lines_of <- function(f) if (file.exists(f)) readLines(f, warn = FALSE) else character()
  deadline <- function(secs) Sys.time() + secs
  pid <- NA
  until <- deadline(60)
  while (is.na(pid) && Sys.time() < until) {
    Sys.sleep(0.1)
    if (file.exists(file.path(dir, "pid"))) pid <- as.integer(lines_of(file.path(dir, "pid")))
  }
  if (is.na(pid)) stop("child R did not start")
  for (i in seq_along(calls)) {
    until <- deadline(60)
    while (length(lines_of(file.path(dir, "started"))) < i && Sys.time() < until) Sys.sleep(0.05)
    Sys.sleep(wait)
    tools::pskill(pid, tools::SIGINT)
    until <- deadline(30)
    while (length(lines_of(file.path(dir, "done"))) < i && Sys.time() < until) Sys.sleep(0.05)
    if (length(lines_of(file.path(dir, "done"))) < i) {
      tools::pskill(pid, tools::SIGKILL)
      break
    }
  }
  done <- strsplit(trimws(lines_of(file.path(dir, "done"))), " +")
  out <- data.frame(call = names(calls), outcome = NA_character_, seed_saved = NA,
                    usable = NA, stringsAsFactors = FALSE)
  for (d in done) {
    k <- match(d[1], out$call)
    out$outcome[k] <- d[2]
    out$seed_saved[k] <- d[3] == "TRUE"
    out$usable[k] <- d[4] == "TRUE" && d[5] == "2"
  }
  out
}

test_that("long runs of every sampler and long loops end at an interrupt, R intact", {
  path <- find.package("ruvg")
  if (!dir.exists(file.path(path, "Meta"))) skip("ruvg is not installed")
  set.seed(3)
  x <- matrix(rnorm(40), 20, 2)
  w <- x %*% matrix(c(1, -1), 2, 1) + rnorm(20)
  lam <- matrix(colMeans(x), 2, 1)
  y <- as.vector(x %*% c(1, 2) + rnorm(20))
  big <- 1e9L
  calls <- list(
    ruvsimt = bquote(.Call(`_ruvg_ruvsimt`, .(x), .(w), .(lam), 1, 5, 0, .(big), 30L)),
    ruvsimxt = bquote(.Call(`_ruvg_ruvsimxt`, .(x), .(lam), 1, 5, 0, .(big), 30L)),
    gaussreg_ = bquote(.Call(`_ruvg_gaussreg_`, .(y), .(x), c(0, 0), diag(10, 2), 1, 0.5, 0,
                             .(big), 30L)),
    # a single column keeps the stores of a few million draws near 200 MB
    ruvsimg = bquote(.Call(`_ruvg_ruvsimg`, .(x[, 1, drop = FALSE]), .(w), .(lam[1, , drop = FALSE]),
                           1, 3000000L)),
    ruvsimxg = bquote(.Call(`_ruvg_ruvsimxg`, .(x[, 1, drop = FALSE]), .(lam[1, , drop = FALSE]),
                            1, 5000000L)),
    # the numerical Hessian of a 120-variable kernel: some 57000 evaluations
    negHinv = bquote(.Call(`_ruvg_negHinv`, matrix(0, 120, 1),
                           matrix(rnorm(200 * 120), 200, 120), 0L))
  )
  res <- interrupt_in_child(calls, dirname(path))
  expect_equal(res$outcome, rep("interrupt", length(calls)), label = paste(res$call, collapse = ","))
  drawing <- res$call != "negHinv"
  expect_true(all(res$seed_saved[drawing]), label = "seed saved after the interrupt")
  expect_true(all(res$usable), label = "draws and calls work after the interrupt")
})

test_that("results agree with one and with several threads", {
  path <- find.package("ruvg")
  if (!dir.exists(file.path(path, "Meta"))) skip("ruvg is not installed")
  lib <- dirname(path)
  # OMP_NUM_THREADS sets the threads of an OpenMP-built library and of
  # OpenBLAS: ordinate rows of 400 retained draws, 435 partial correlations
  # and a 400 x 400 precision are large enough for either to use them.
  script <- tempfile(fileext = ".R")
  writeLines(c(
    sprintf(".libPaths(c(%s, .libPaths()))", deparse(lib)),
    "ns <- asNamespace('ruvg'); E <- function(n) get(paste0('_ruvg_', n), ns)",
    "set.seed(5)",
    "X <- matrix(rnorm(100), 50, 2); y <- as.vector(X %*% c(1, -1) + rnorm(50))",
    "x <- matrix(rnorm(80), 40, 2); lam <- matrix(colMeans(x), 2, 1)",
    "P <- crossprod(matrix(rnorm(500 * 400), 500, 400)) / 500",
    "out <- list(",
    "  gaussreg = .Call(E('gaussreg_'), y, X, c(0, 0), diag(10, 2), 1, 0.5, 0, 10L, 400L),",
    "  ruvsimxt = .Call(E('ruvsimxt'), x, lam, 1, 5, 0, 10L, 400L),",
    "  cormat = .Call(E('makecormata'), rnorm(435) / 3, 30L),",
    "  dmvn = .Call(E('dmvn1'), rnorm(400), rnorm(400), P))",
    "saveRDS(out, commandArgs(TRUE)[1])"
  ), script)
  run <- function(threads) {
    out <- tempfile(fileext = ".rds")
    status <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script), shQuote(out)),
                      env = c(paste0("OMP_NUM_THREADS=", threads),
                              paste0("R_LIBS=", shQuote(paste(c(lib, .libPaths()), collapse = ":")))),
                      stdout = FALSE, stderr = FALSE)
    expect_equal(status, 0L)
    readRDS(out)
  }
  one <- run(1)
  several <- run(4)
  expect_identical(one$gaussreg$betam, several$gaussreg$betam)
  expect_identical(one$ruvsimxt$lambdam, several$ruvsimxt$lambdam)
  expect_equal(several, one, tolerance = 1e-12)
})
