# Builds the documentation website into docs/ with pkgdown: the reference
# grouped by task (every example run), the articles and the changelog. The
# build is offline (pkgdown looks up no CRAN or Bioconductor links) and the
# site is self-contained: the scripts, styles and fonts that pkgdown's pages
# take from CDNs are copied in from npm packages pinned in tools/site/
# (tools/site/localise.mjs), so it works without a network and sends no
# requests elsewhere.
#
#   Rscript tools/site.R           build docs/
#   Rscript tools/site.R --check   build, then open every page in headless
#                                  Chromium (tools/site/check.mjs), failing on
#                                  a broken internal link, a missing image or
#                                  a JavaScript error; screenshots go to
#                                  docs/screenshots/
#
# Needs Node.js and npm; installation and pkgdown's output go to
# .lib/install.log.

source(file.path("tools", "deps.R"))
check <- "--check" %in% commandArgs(trailingOnly = TRUE)

# The site's Node packages, pinned by tools/site/package-lock.json.
ruvg_site_node_deps <- function(log = ruvg_log_file()) {
  if (!nzchar(Sys.which("npm"))) stop("building the site needs Node.js and npm")
  if (!ruvg_run_logged("npm ci --prefix tools/site --no-audit --no-fund", log)) {
    stop("npm could not install tools/site's packages")
  }
  "done"
}

# Chromium for the check: Debian's package when running as root on Debian.
ruvg_chromium <- function(log = ruvg_log_file()) {
  found <- function() any(nzchar(Sys.which(c("chromium", "chromium-browser", "google-chrome"))))
  if (!nzchar(Sys.getenv("RUVG_CHROMIUM")) && !found()) {
    is_root <- identical(unname(Sys.info()[["effective_user"]]), "root")
    if (is_root && nzchar(Sys.which("apt-get"))) {
      apt <- "DEBIAN_FRONTEND=noninteractive apt-get install -y -q chromium"
      if (!ruvg_run_logged(apt, log)) {
        ruvg_run_logged("apt-get update -q", log)
        ruvg_run_logged(apt, log)
      }
    }
    if (!found()) stop("no Chromium: install it, or set RUVG_CHROMIUM to its path")
  }
  "done"
}

ruvg_new_log()
ruvg_step("installing dependencies",
          ruvg_install_deps(c(ruvg_declared_deps(), "pkgdown")))
ruvg_step("installing the site's Node packages", ruvg_site_node_deps())
ruvg_step("building ruvg into .lib", ruvg_install_self())

rscript <- shQuote(file.path(R.home("bin"), "Rscript"))
libs <- paste(.libPaths(), collapse = .Platform$path.sep)
ruvg_step("building the site into docs/", {
  build <- paste0("options(pkgdown.internet = FALSE); ",
                  "pkgdown::build_site('.', install = FALSE, preview = FALSE)")
  command <- paste0("R_LIBS=", shQuote(libs), " ", rscript, " -e ", shQuote(build))
  if (!ruvg_run_logged(command, ruvg_log_file())) stop("pkgdown failed")
  # an example that fails is shown on its page; fail the build instead
  pages <- list.files("docs/reference", "\\.html$", full.names = TRUE)
  failed <- pages[vapply(pages, function(p) {
    any(grepl("<span class=\"r-err", readLines(p, warn = FALSE), fixed = TRUE))
  }, logical(1))]
  if (length(failed) > 0) stop("examples failed on ", paste(basename(failed), collapse = ", "))
  sprintf("%d pages", length(list.files("docs", "\\.html$", recursive = TRUE)))
})
ruvg_step("copying CDN assets into the site", {
  if (system("node tools/site/localise.mjs docs") != 0) stop("localising the assets failed")
  "done"
})

if (check) {
  ruvg_step("finding Chromium", ruvg_chromium())
  ruvg_step("checking every page in headless Chromium", {
    command <- paste("node tools/site/check.mjs docs docs/screenshots")
    status <- system(command)
    if (status != 0) stop("the site check failed")
    "no broken link, missing image or script error"
  })
}
