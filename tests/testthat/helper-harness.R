# Routines that R cannot reach through an entry point are called through small
# Rcpp files in harness/, compiled against the package's own sources. They add
# nothing to the installed package. Harness files are named h_<subsystem>.cpp,
# so that a quoted #include of a package source never finds the harness itself.

harness_cache <- new.env(parent = emptyenv())

ruvg_src_dir <- function() {
  candidates <- c(
    test_path("..", "..", "src"),
    test_path("..", "..", "00_pkg_src", "ruvg", "src"),
    test_path("..", "..", "ruvg", "src")
  )
  found <- candidates[file.exists(file.path(candidates, "numeric.cpp"))]
  if (length(found) == 0) NULL else normalizePath(found[1])
}

load_harness <- function(name) {
  if (!is.null(harness_cache[[name]])) {
    return(harness_cache[[name]])
  }
  src <- ruvg_src_dir()
  if (is.null(src)) {
    skip("package sources not available for the compiled harness")
  }
  old <- Sys.getenv("PKG_CPPFLAGS", unset = NA)
  Sys.setenv(PKG_CPPFLAGS = paste0("-I", src))
  on.exit(if (is.na(old)) Sys.unsetenv("PKG_CPPFLAGS") else Sys.setenv(PKG_CPPFLAGS = old))
  env <- new.env()
  Rcpp::sourceCpp(test_path("harness", paste0(name, ".cpp")), env = env,
                  cacheDir = file.path(tempdir(), "ruvg-harness"))
  harness_cache[[name]] <- env
  env
}

# The .Call entry point of a routine, for tests of the conversion layer.
entry <- function(name) get(paste0("_ruvg_", name), envir = asNamespace("ruvg"))
