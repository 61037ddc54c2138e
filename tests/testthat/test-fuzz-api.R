# A short seeded run of the user-API fuzz harness (tools/fuzz-api.R): every
# template of a user function or method, with mutated data and arguments, in
# child R processes. A crash, hang, silent non-finite result, changed caller
# state or unclear error fails the test, with the findings printed for replay.

fuzz_api_harness <- function() {
  candidates <- c(
    test_path("..", "..", "tools", "fuzz-api.R"),
    test_path("..", "..", "00_pkg_src", "ruvg", "tools", "fuzz-api.R"),
    test_path("..", "..", "ruvg", "tools", "fuzz-api.R")
  )
  found <- candidates[file.exists(candidates)]
  if (length(found) == 0) skip("tools/fuzz-api.R not available")
  env <- new.env()
  env$fuzz_api_script_file <- normalizePath(found[1])
  sys.source(found[1], envir = env)
  env
}

test_that("every exported function and method has a template of the harness", {
  fz <- fuzz_api_harness()
  path <- find.package("ruvg")
  expect_identical(fz$fuzz_api_uncovered(parseNamespaceFile("ruvg", dirname(path))),
                   character(0))
})

test_that("a seeded fuzz run of the user API finds nothing", {
  fz <- fuzz_api_harness()
  path <- find.package("ruvg")
  if (!dir.exists(file.path(path, "Meta"))) skip("ruvg is not installed")
  calls <- fz$fuzz_api_calls(330, seed = 20240612)
  expect_setequal(vapply(calls, `[[`, "", "template"), names(fz$fa_templates))
  res <- fz$fuzz_api_run(calls, dirname(path), jobs = 2, batch = 110, timeout = 20,
                         grace = 10, verbose = FALSE, script = fz$fuzz_api_script_file)
  expect_equal(nrow(res), length(calls))
  bad <- res[res$status %in% fz$fuzz_api_findings, ]
  if (nrow(bad)) {
    out <- tempfile("fuzz-api-findings-")
    fz$fuzz_api_write_findings(res, calls, out)
    fail(paste(c(sprintf("%d of %d calls are findings:", nrow(bad), nrow(res)),
                 readLines(paste0(out, ".txt"))), collapse = "\n"))
  }
  expect_true(all(c("result", "error") %in% res$status))
})
