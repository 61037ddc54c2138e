# Installs the R packages that building and testing ruvg need, skipping those
# already present: Debian's prebuilt r-cran-* packages when running as root on
# Debian, CRAN into the user's library otherwise.

ruvg_install_deps <- function(pkgs) {
  missing <- pkgs[!vapply(pkgs, requireNamespace, logical(1), quietly = TRUE)]
  if (length(missing) == 0) {
    return(invisible(character()))
  }
  message("installing: ", paste(missing, collapse = ", "))
  is_root <- identical(unname(Sys.info()[["effective_user"]]), "root")
  debian <- file.exists("/etc/debian_version") && nzchar(Sys.which("apt-get"))
  if (is_root && debian) {
    debs <- paste0("r-cran-", tolower(missing))
    env <- "DEBIAN_FRONTEND=noninteractive"
    if (system(paste(env, "apt-get install -y -qq", paste(debs, collapse = " "),
                     "> /dev/null 2>&1")) != 0) {
      system("apt-get update -qq > /dev/null 2>&1")
      system(paste(env, "apt-get install -y -qq", paste(debs, collapse = " ")))
    }
  }
  still <- missing[!vapply(missing, requireNamespace, logical(1), quietly = TRUE)]
  if (length(still) > 0) {
    lib <- Sys.getenv("R_LIBS_USER")
    dir.create(lib, recursive = TRUE, showWarnings = FALSE)
    .libPaths(c(lib, .libPaths()))
    utils::install.packages(still, lib = lib, repos = "https://cloud.r-project.org")
  }
  invisible(missing)
}

# Installs the package from the source tree into a library inside the tree,
# rebuilding only when a source file is newer than the installed copy.
ruvg_install_self <- function(root = ".", lib = file.path(root, ".lib")) {
  dir.create(lib, showWarnings = FALSE)
  stamp <- file.path(lib, "ruvg", "DESCRIPTION")
  files <- list.files(file.path(root, c("R", "src", "man", "inst")), recursive = TRUE,
                      full.names = TRUE)
  files <- c(files, file.path(root, c("DESCRIPTION", "NAMESPACE")))
  files <- files[!grepl("\\.(o|so|dll)$", files)]
  if (!file.exists(stamp) || any(file.mtime(files) > file.mtime(stamp))) {
    Sys.setenv(MAKEFLAGS = paste0("-j", max(1, parallel::detectCores())))
    status <- system2(file.path(R.home("bin"), "R"),
                      c("CMD", "INSTALL", "--no-multiarch", "-l", shQuote(lib), shQuote(root)))
    if (status != 0) stop("installing ruvg failed")
  }
  .libPaths(c(normalizePath(lib), .libPaths()))
  invisible(lib)
}

# The packages named in DESCRIPTION's Imports, LinkingTo and Suggests.
ruvg_declared_deps <- function(root = ".") {
  desc <- read.dcf(file.path(root, "DESCRIPTION"))
  fields <- intersect(c("Imports", "LinkingTo", "Suggests"), colnames(desc))
  pkgs <- unlist(strsplit(desc[1, fields], ","))
  pkgs <- trimws(sub("\\(.*\\)", "", pkgs))
  setdiff(pkgs[nzchar(pkgs)], c("R", rownames(installed.packages(priority = "base"))))
}
