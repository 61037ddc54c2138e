# A short seeded run of the fuzz harness (tools/fuzz.R): malformed arguments
# for every entry point, each batch in a child R process. Any crash, hang,
# changed argument or stack-imbalance report fails the test; the failing calls
# are printed as R code for replay.

fuzz_harness <- function() {
  candidates <- c(
    test_path("..", "..", "tools", "fuzz.R"),
    test_path("..", "..", "00_pkg_src", "ruvg", "tools", "fuzz.R"),
    test_path("..", "..", "ruvg", "tools", "fuzz.R")
  )
  found <- candidates[file.exists(candidates)]
  if (length(found) == 0) skip("tools/fuzz.R not available")
  env <- new.env()
  sys.source(found[1], envir = env)
  env$fuzz_script_file <- normalizePath(found[1])
  env
}

installed_lib <- function() {
  path <- find.package("ruvg")
  if (!dir.exists(file.path(path, "Meta"))) skip("ruvg is not installed")
  dirname(path)
}

test_that("a seeded fuzz run neither crashes nor hangs R", {
  fz <- fuzz_harness()
  lib <- installed_lib()
  calls <- fz$fuzz_calls(465, seed = 20240611)
  expect_setequal(vapply(calls, `[[`, "", "entry"), names(fz$fuzz_entries))
  res <- fz$fuzz_run(calls, lib, jobs = 2, batch = 80, timeout = 30, grace = 10,
                     script = fz$fuzz_script_file, verbose = FALSE)
  expect_equal(nrow(res), length(calls))
  bad <- res[res$status %in% fz$fuzz_failures, ]
  if (nrow(bad)) {
    out <- tempfile("fuzz-failures-")
    fz$fuzz_write_failures(res, calls, out)
    fail(paste(c(sprintf("%d of %d calls failed:", nrow(bad), nrow(res)),
                 readLines(paste0(out, ".txt"))), collapse = "\n"))
  }
  expect_true(any(res$status == "result") && any(res$status == "error"))
})

test_that("a huge row count of a non-square matrix fails at once, not after 2^31 terms", {
  fz <- fuzz_harness()
  lib <- installed_lib()
  huge <- structure(numeric(0), dim = c(.Machine$integer.max, 0L))
  calls <- list(
    list(id = 1L, entry = "diwish", args = list(huge, 5, diag(2)), seed = 1L, desc = "X"),
    list(id = 2L, entry = "postSigma", seed = 1L, desc = "Sinv",
         args = list(huge, matrix(0, 3, 2), matrix(0, 2, 1), matrix(0, 3, 1), 5))
  )
  res <- fz$fuzz_run(calls, lib, jobs = 1, batch = 2, timeout = 30, grace = 10,
                     script = fz$fuzz_script_file, verbose = FALSE)
  expect_equal(res$status, c("error", "error"))
  expect_equal(res$msg, rep("log_det(): given matrix must be square sized", 2))
})
