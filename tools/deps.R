# Installs the R packages that building and testing ruvg need, skipping those
# already present: Debian's prebuilt r-cran-* packages when running as root on
# Debian, CRAN into the user's library otherwise. Installation and compiler
# output go to a log file inside the clone (.lib/install.log); the console
# gets one line per step, and on failure the log's path and its last lines.

ruvg_log_file <- function(root = ".") {
  dir <- file.path(normalizePath(root), ".lib")
  dir.create(dir, showWarnings = FALSE)
  file.path(dir, "install.log")
}

# Starts the log of this run afresh.
ruvg_new_log <- function(root = ".") {
  log <- ruvg_log_file(root)
  cat("ruvg installation log, ", format(Sys.time()), "\n", file = log, sep = "")
  invisible(log)
}

# Runs `expr` as one step: "label ... done", or on error the log's tail and
# exit status 1.
ruvg_step <- function(label, expr, log = ruvg_log_file()) {
  cat(label, "... ")
  utils::flush.console()
  result <- tryCatch(expr, error = function(e) e)
  if (inherits(result, "error")) {
    cat("failed\n", conditionMessage(result), "\n", sep = "")
    ruvg_show_log(log)
    quit(save = "no", status = 1)
  }
  cat(if (is.character(result) && length(result) == 1) result else "done", "\n", sep = "")
  invisible(result)
}

# The log's error lines (a parallel build interleaves them with warnings),
# then its last lines.
ruvg_show_log <- function(log, n = 12) {
  if (!file.exists(log)) {
    return(invisible())
  }
  lines <- readLines(log, warn = FALSE)
  errors <- utils::head(grep("error:|^ERROR|^Error", lines, value = TRUE), n)
  if (length(errors) > 0) {
    cat("Errors in ", log, ":\n", sep = "")
    cat(paste0("  ", errors), sep = "\n")
  }
  cat("The last lines of ", log, ":\n", sep = "")
  cat(paste0("  ", utils::tail(lines, n)), sep = "\n")
}

# Sends the output of later compilations in this session (the test suite's
# harness files, built by R CMD SHLIB through make) to the log as well.
ruvg_quiet_make <- function(log = ruvg_log_file()) {
  if (.Platform$OS.type != "unix") {
    return(invisible())
  }
  wrapper <- file.path(dirname(log), "make-to-log")
  writeLines(c("#!/bin/sh", sprintf("exec %s \"$@\" >> %s 2>&1", Sys.getenv("MAKE", "make"),
                                    shQuote(log))), wrapper)
  Sys.chmod(wrapper, "755")
  Sys.setenv(MAKE = wrapper)
}

# Runs a shell command with its output appended to the log; TRUE on success.
ruvg_run_logged <- function(command, log) {
  cat("$ ", command, "\n", file = log, append = TRUE, sep = "")
  system(paste(command, ">>", shQuote(log), "2>&1")) == 0
}

ruvg_install_deps <- function(pkgs, log = ruvg_log_file()) {
  installed <- function(p) length(find.package(p, quiet = TRUE)) > 0
  missing <- pkgs[!vapply(pkgs, installed, logical(1))]
  if (length(missing) == 0) {
    return("all present")
  }
  is_root <- identical(unname(Sys.info()[["effective_user"]]), "root")
  debian <- file.exists("/etc/debian_version") && nzchar(Sys.which("apt-get"))
  if (is_root && debian) {
    debs <- paste(paste0("r-cran-", tolower(missing)), collapse = " ")
    apt <- paste("DEBIAN_FRONTEND=noninteractive apt-get install -y -q", debs)
    if (!ruvg_run_logged(apt, log)) {
      ruvg_run_logged("apt-get update -q", log)
      ruvg_run_logged(apt, log)
    }
  }
  still <- missing[!vapply(missing, installed, logical(1))]
  if (length(still) > 0) {
    lib <- Sys.getenv("R_LIBS_USER")
    dir.create(lib, recursive = TRUE, showWarnings = FALSE)
    .libPaths(c(lib, .libPaths()))
    expr <- sprintf("utils::install.packages(c(%s), lib = '%s', repos = 'https://cloud.r-project.org')",
                    paste0("'", still, "'", collapse = ", "), lib)
    ruvg_run_logged(paste(shQuote(file.path(R.home("bin"), "Rscript")), "-e", shQuote(expr)), log)
    failed <- still[!vapply(still, installed, logical(1))]
    if (length(failed) > 0) {
      stop("could not install ", paste(failed, collapse = ", "))
    }
  }
  paste("installed", paste(missing, collapse = ", "))
}

# Installs the package from the source tree into a library inside the tree,
# rebuilding only when a source file is newer than the installed copy. Object
# files in src/ are rebuilt every time: those left by other builds (pkgload's
# debug compile, which roxygenise() runs, drops -DNDEBUG, and Rcpp then aborts
# the process on a failed conversion instead of raising an R error) must not
# end up in the installed library.
ruvg_install_self <- function(root = ".", lib = file.path(root, ".lib"), log = ruvg_log_file(root)) {
  dir.create(lib, showWarnings = FALSE)
  stamp <- file.path(lib, "ruvg", "DESCRIPTION")
  files <- list.files(file.path(root, c("R", "src", "man", "inst")), recursive = TRUE,
                      full.names = TRUE)
  files <- c(files, file.path(root, c("DESCRIPTION", "NAMESPACE")))
  files <- files[!grepl("\\.(o|so|dll)$", files)]
  status <- "up to date"
  if (!file.exists(stamp) || any(file.mtime(files) > file.mtime(stamp))) {
    Sys.setenv(MAKEFLAGS = paste0("-j", max(1, parallel::detectCores())))
    command <- paste(shQuote(file.path(R.home("bin"), "R")), "CMD INSTALL --preclean --no-multiarch -l",
                     shQuote(lib), shQuote(root))
    if (!ruvg_run_logged(command, log)) stop("installing ruvg failed")
    status <- "done"
  }
  .libPaths(c(normalizePath(lib), .libPaths()))
  status
}

# The packages named in DESCRIPTION's Imports, LinkingTo and Suggests.
ruvg_declared_deps <- function(root = ".") {
  desc <- read.dcf(file.path(root, "DESCRIPTION"))
  fields <- intersect(c("Imports", "LinkingTo", "Suggests"), colnames(desc))
  pkgs <- unlist(strsplit(desc[1, fields], ","))
  pkgs <- trimws(sub("\\(.*\\)", "", pkgs))
  setdiff(pkgs[nzchar(pkgs)], c("R", rownames(installed.packages(priority = "base"))))
}
