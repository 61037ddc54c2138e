# A PSOCK cluster of `n` local workers, standing in for hosts, that find the
# package in the libraries of this session; stopped when the caller's frame
# `env` exits (after what it set to happen before).
local_cluster <- function(n = 2, env = parent.frame()) {
  libs <- Sys.getenv("R_LIBS", unset = NA)
  Sys.setenv(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep))
  cluster <- parallel::makePSOCKcluster(n)
  if (is.na(libs)) Sys.unsetenv("R_LIBS") else Sys.setenv(R_LIBS = libs)
  do.call(on.exit, list(substitute(parallel::stopCluster(cl), list(cl = cluster)), add = TRUE),
          envir = env)
  cluster
}
