# Argument checks and small helpers shared by the high-level functions. Every
# check runs before anything reaches compiled code and names the argument as
# the user wrote it.

stop_arg <- function(...) {
  stop(ruvg_condition(paste0(...), "ruvg_error_argument"))
}

# A numeric matrix with column names from a matrix, data frame, time series
# or vector; `prefix` names unnamed columns (x1, x2, ...).
as_data_matrix <- function(x, arg, prefix) {
  if (is.data.frame(x)) {
    bad <- names(x)[!vapply(x, is_plain_numeric, logical(1))]
    if (length(bad) > 0) {
      stop_arg("`", arg, "` has non-numeric columns: ", paste(bad, collapse = ", "), ".")
    }
    x <- as.matrix(x)
  } else if (is.null(dim(x)) && is_plain_numeric(x)) {
    x <- matrix(x, ncol = 1)
  } else if (!(is.matrix(x) && is_plain_numeric(x))) {
    stop_arg("`", arg, "` must be a numeric matrix or data frame, not ", describe(x), ".")
  }
  if (nrow(x) == 0 || ncol(x) == 0) {
    stop_arg("`", arg, "` must have at least one row and one column.")
  }
  bad_rows <- which(rowSums(!is.finite(x)) > 0)
  if (length(bad_rows) > 0) {
    stop_arg("`", arg, "` has missing or non-finite values in ",
             plural(length(bad_rows), "row"), " (", show_some(bad_rows), ").")
  }
  nms <- colnames(x)
  if (is.null(nms)) {
    nms <- paste0(prefix, seq_len(ncol(x)))
  }
  nms[is.na(nms) | nms == ""] <- paste0(prefix, which(is.na(nms) | nms == ""))
  matrix(as.double(x), nrow(x), ncol(x), dimnames = list(NULL, nms))
}

is_plain_numeric <- function(x) {
  is.numeric(x) && (!is.object(x) || inherits(x, "ts"))
}

describe <- function(x) {
  if (is.null(x)) {
    return("NULL")
  }
  if (is.atomic(x) && !is.object(x)) {
    shape <- if (is.matrix(x)) "matrix" else if (is.array(x)) "array" else "vector"
    article <- if (grepl("^[aeiou]", typeof(x))) "an" else "a"
    return(paste(article, typeof(x), shape))
  }
  paste0("an object of class <", class(x)[1], ">")
}

plural <- function(n, word) {
  paste(n, if (n == 1) word else paste0(word, "s"))
}

# Names in backticks, the first `max` of them.
name_list <- function(names, max = 8) {
  show_some(paste0("`", names, "`"), max)
}

show_some <- function(i, max = 5) {
  shown <- paste(utils::head(i, max), collapse = ", ")
  if (length(i) > max) paste0(shown, ", ...") else shown
}

check_number <- function(x, arg, lower = -Inf, upper = Inf, open = TRUE) {
  if (!is.numeric(x) || length(x) != 1 || is.na(x)) {
    stop_arg("`", arg, "` must be a single number.")
  }
  below <- is.finite(lower) && (if (open) x <= lower else x < lower)
  above <- is.finite(upper) && (if (open) x >= upper else x > upper)
  if (below || above) {
    stop_arg("`", arg, "` must be ", describe_range(lower, upper, open), ", not ", x, ".")
  }
  x
}

describe_range <- function(lower, upper, open) {
  if (is.finite(lower) && is.finite(upper)) {
    brackets <- if (open) c("(", ")") else c("[", "]")
    paste0("in ", brackets[1], lower, ", ", upper, brackets[2])
  } else if (is.finite(lower)) {
    paste(if (open) "greater than" else "at least", lower)
  } else {
    paste(if (open) "less than" else "at most", upper)
  }
}

check_count <- function(x, arg, min = 0) {
  if (!is.numeric(x) || length(x) != 1 || is.na(x) || x != round(x) || x < min ||
      x > .Machine$integer.max) {
    stop_arg("`", arg, "` must be a whole number of at least ", min, ".")
  }
  as.integer(x)
}

# "gaussian" or "student-t", also from "normal", "student" or "t".
check_errors <- function(errors) {
  if (identical(errors, c("gaussian", "student-t"))) {
    return("gaussian")
  }
  if (!is.character(errors) || length(errors) != 1 || is.na(errors)) {
    stop_arg("`errors` must be \"gaussian\" or \"student-t\".")
  }
  aliases <- c(gaussian = "gaussian", normal = "gaussian", "student-t" = "student-t",
               student = "student-t", t = "student-t")
  value <- aliases[tolower(errors)]
  if (is.na(value)) {
    stop_arg("`errors` must be \"gaussian\" or \"student-t\", not \"", errors, "\".")
  }
  unname(value)
}

check_flag <- function(x, arg) {
  if (!is.logical(x) || length(x) != 1 || is.na(x)) {
    stop_arg("`", arg, "` must be TRUE or FALSE.")
  }
  x
}

# `progress` of the user functions: TRUE for a progressr bar, FALSE for none.
# The samplers' own report every so many sweeps (`nprint`) belongs to the
# low-level functions; a number points there.
check_progress <- function(progress) {
  if (is.logical(progress) && length(progress) == 1 && !is.na(progress)) {
    return(progress)
  }
  if (is.numeric(progress) && length(progress) == 1) {
    stop_arg("`progress` must be TRUE (a progress bar) or FALSE, not ", format(progress),
             ". For the sampler's own report every so many sweeps, call the low-level ",
             "samplers (ruvsimtc(), ruvsimxtc(), ruvsimtnu(), gaussreg_(), ...) with `nprint`.")
  }
  stop_arg("`progress` must be TRUE (a progress bar) or FALSE, not ", describe_value(progress),
           ".")
}

# Standard deviations of the columns, each scaled by its largest value first so
# that squared deviations of values near the top of double precision do not
# overflow.
column_sd <- function(m) {
  top <- apply(abs(m), 2, max)
  top[!(top > 0 & is.finite(top))] <- 1
  apply(sweep(m, 2, top, `/`), 2, stats::sd) * top
}

# The integer nearest to x, halves away from zero, as the compiled
# estimators split the rows.
round_half_away <- function(x) {
  r <- trunc(x)
  if (abs(x - r) >= 0.5) r + sign(x) else r
}

# Names of the half-vectorised lower triangle, row by row.
vech_names <- function(symbol, nms) {
  i <- rep(seq_along(nms), seq_along(nms))
  j <- sequence(seq_along(nms))
  sprintf("%s[%s,%s]", symbol, nms[i], nms[j])
}

# Names of the diagonal of the half-vectorised lower triangle.
vech_diagonal <- function(symbol, nms) {
  sprintf("%s[%s,%s]", symbol, nms, nms)
}

# Names of vec(gamma), gamma being second block x first block.
gamma_names <- function(first, second) {
  sprintf("gamma[%s,%s]", rep(second, times = length(first)),
          rep(first, each = length(second)))
}

format_logml <- function(value) {
  ml <- value[["logml"]]
  nse <- value[["nse"]]
  if (is.na(nse)) {
    sprintf("%.3f (exact)", ml)
  } else {
    sprintf("%.3f (NSE %.3g)", ml, nse)
  }
}

# Names that users bring from rstanarm, brms and rstan, and what this package
# takes instead.
dots_instead <- c(
  draws = "here `ndraws` is the number of draws and `draw_ids` chooses them",
  nsamples = "here `ndraws` is the number of draws and `draw_ids` chooses them",
  subset = "here `draw_ids` chooses the draws",
  seed = "call `set.seed()` before it",
  iter = "here `nsim` counts the stored draws of each chain and `nburn` the burn-in sweeps",
  warmup = "here `nburn` counts the burn-in sweeps",
  cores = "chains run in parallel under `future::plan()`; `threads` sets each chain's threads",
  refresh = "`progress = TRUE` shows a progress bar",
  effects = "every parameter is reported",
  thin = "every draw is kept; `posterior::thin_draws()` thins them",
  burnin = "here `nburn` counts the burn-in sweeps",
  mcmc = "here `nsim` counts the stored draws of each chain",
  verbose = "`progress = TRUE` shows a progress bar",
  silent = "no output is shown unless `progress = TRUE`",
  family = "here `errors` chooses Gaussian or Student-t errors and `nu` their degrees of freedom",
  df = "here `nu` gives the degrees of freedom",
  formula = "a formula is the first argument",
  init = "every chain starts from the least-squares values",
  inits = "every chain starts from the least-squares values",
  control = "the samplers take no tuning settings",
  backend = "the samplers are the package's own compiled code"
)

# Refuses every argument in `...` of the function `.fun` (a name such as
# "posterior_predict()"), naming each one and, for names that users bring from
# other packages, what to use instead. Called as check_dots(..., .fun = ...) by
# a method that takes `...` only because its generic does; the arguments are
# not evaluated. The dot keeps a user's argument `fun` among the refused ones.
check_dots <- function(..., .fun) {
  if (...length() == 0) {
    return(invisible())
  }
  names <- names(substitute(list(...)))[-1]
  if (is.null(names)) names <- rep("", ...length())
  stop_unknown_args(names, .fun)
}

# The refusal of check_dots() for arguments of the given names ("" for an
# unnamed one); `hints` says what to use instead for some of them.
stop_unknown_args <- function(names, fun, hints = dots_instead) {
  unnamed <- sum(names == "")
  named <- unique(names[names != ""])
  parts <- vapply(named, function(name) {
    hint <- hints[name]
    if (is.na(hint)) paste0("`", name, "`") else paste0("`", name, "` (", hint, ")")
  }, character(1))
  if (unnamed > 0) {
    parts <- c(parts, paste("further unnamed arguments (", unnamed, ")", sep = ""))
  }
  stop_arg(fun, " does not take ", paste(parts, collapse = ", nor "), ".")
}
