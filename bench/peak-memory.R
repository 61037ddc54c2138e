# Child process of run.R: peak resident memory of one marginal-likelihood call.
#   Rscript bench/peak-memory.R <lib> <routine> <N> <p1> <tfrac>
# Prints "<peak kB during the call> <resident kB before it>", or "ERR <message>".
args <- commandArgs(trailingOnly = TRUE)
lib <- args[1]
routine <- args[2]
N <- as.integer(args[3])
p1 <- as.integer(args[4])
tfrac <- as.numeric(args[5])

if (nzchar(lib)) .libPaths(c(lib, .libPaths()))
f <- get(routine, envir = asNamespace("ruvg"))

status_kb <- function(key) {
  l <- grep(paste0("^", key, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(sub("^[^:]+:\\s*([0-9]+).*$", "\\1", l))
}

set.seed(1)
x <- matrix(rnorm(N * p1), N, p1) %*% diag(seq_len(p1), p1) + 1
invisible(gc())
before <- status_kb("VmRSS")
# Writing 5 resets the high-water mark to the current resident size, so that
# VmHWM afterwards is the peak of the call itself.
reset <- tryCatch({ writeLines("5", "/proc/self/clear_refs"); TRUE }, error = function(e) FALSE,
                  warning = function(w) FALSE)
res <- tryCatch(f(x, 0L, p1, tfrac), error = function(e) e)
if (inherits(res, "condition")) {
  cat("ERR", conditionMessage(res), "\n")
} else {
  peak <- status_kb("VmHWM")
  cat(peak, before, if (reset) "reset" else "noreset", "\n")
}
