# Runs the test suite against the package installed from this source tree and
# ends with the line "N passed, N failed". Installation and compiler output go
# to .lib/install.log.
source(file.path("tools", "deps.R"))
ruvg_new_log()
ruvg_step("installing dependencies", ruvg_install_deps(ruvg_declared_deps()))
ruvg_step("building ruvg into .lib", ruvg_install_self())
# worker processes of the parallel tests find the package in the same libraries
Sys.setenv(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))

# the harness files that some tests compile write their compiler output there too
ruvg_quiet_make()

cat("running the tests\n")
library(testthat)
library(ruvg)
results <- as.data.frame(test_dir("tests/testthat", package = "ruvg",
                                  load_package = "installed",
                                  reporter = ProgressReporter$new(show_praise = FALSE),
                                  stop_on_failure = FALSE))
passed <- sum(results$passed)
failed <- sum(results$failed) + sum(results$error)
if (failed > 0) {
  cat("Compiler output of the test harness is in ", ruvg_log_file(), "\n", sep = "")
}
cat(sprintf("%d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0) 1 else 0)
