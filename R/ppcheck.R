#' Posterior predictive checks with bayesplot
#'
#' Compares the observed evaluation rows with data sets replicated from the
#' posterior predictive distribution by one of bayesplot's `ppc_*` plots. The
#' replicated data sets are those of [posterior_predict()] without `newdata`:
#' each row's first block replicated from its model and its second block
#' given the row's observed first block, the factors by which [log_lik()] and
#' [loo()] score the row.
#'
#' The default shows the tails: a histogram of a tail statistic of each
#' variable over the replicated data sets, against the observed value (a
#' vertical line), one panel per variable. The statistic `"tail_ratio"` is the
#' width of the central 98% of the values over that of the central 50%,
#' \eqn{(q_{0.99} - q_{0.01}) / (q_{0.75} - q_{0.25})}{(q99 - q01) / (q75 -
#' q25)}: 3.45 for the normal distribution, 4.6 for the t distribution with 5
#' degrees of freedom, 5.9 with 3. A Gaussian model of returns replicates
#' values near 3.45 and misses the observed heavy tails; a Student-t model
#' with a small \eqn{\nu}{nu} covers them. `"kurtosis"`,
#' \eqn{m_4/m_2^2}{m4/m2^2} (3 for the normal distribution), shows the same,
#' but its sampling distribution under heavy tails is itself so skewed that
#' the histogram is hard to read.
#'
#' @section Types:
#' Each type is bayesplot's plot of that name (`ppc_<type>()`):
#' * statistics of the replicated data sets: `"stat"`, `"stat_freqpoly"` and
#'   `"stat_2d"` (two statistics against each other);
#' * distributions: `"dens_overlay"`, `"ecdf_overlay"`, `"pit_ecdf"`,
#'   `"violin"`, and, one panel per replicated data set, `"dens"`, `"hist"`,
#'   `"freqpoly"`, `"boxplot"`;
#' * rows: `"intervals"` and `"ribbon"`, the predictive intervals of each
#'   evaluation row against its number among the rows of the data (for a
#'   regression, among the rows it was fitted to);
#' * observed against replicated values: `"scatter"`, `"scatter_avg"`,
#'   `"error_hist"`, `"error_scatter"`, `"error_scatter_avg"`.
#'
#' Several variables are plotted with bayesplot's grouped form of the plot
#' (`ppc_stat_grouped()`, `ppc_dens_overlay_grouped()`, ...), one group per
#' variable. The types without a grouped form (`"stat_2d"`, `"dens"`,
#' `"hist"`, `"boxplot"`, `"scatter"`, `"error_scatter"`) give one bayesplot
#' plot per variable, drawn side by side on a page of their own by `print()`
#' or `plot()`; afterwards the array of figures of base graphics is back and
#' the next base plot starts on a new page, as after [plot()] of a fit. Other
#' bayesplot plots are for discrete, censored or binary data, or need the
#' importance weights of leave-one-out cross-validation, and are refused.
#'
#' @param object A model fitted by [fit_twoblock()] or [bayes_lm()], or the
#'   result of [nu_posterior()].
#' @param type The plot, one of the types above; `"stat"` by default.
#' @param stat For the statistics' plots, the statistic: `"tail_ratio"` (the
#'   default), `"kurtosis"`, the name of another function such as `"sd"` or
#'   `"max"`, or a function of a numeric vector. For `"stat_2d"` two of them,
#'   as a character vector or a list, by default `c("mean", "sd")`.
#' @param ndraws The number of replicated data sets, evenly spaced over the
#'   draws; `NULL` for up to 1000 for the statistics, the intervals and the
#'   averages, up to 50 for the overlaid distributions and the violins, and up
#'   to 8 for the plots with one panel per replicated data set.
#' @param ... Further arguments of the bayesplot function (`binwidth`,
#'   `prob`, `size`, ...); others are refused.
#' @returns A ggplot object; for several variables and a type without a
#'   grouped form, an object of class `"ruvg_ppc_panels"`, a list whose
#'   element `plots` holds the ggplot of each variable, named after it.
#' @seealso [posterior_predict()]
#' @name pp_check.ruvg_fit
#' @export
#' @examples
#' returns <- 100 * diff(log(EuStockMarkets))
#' x <- returns[, c("DAX", "SMI")]
#' set.seed(1)
#' gauss <- fit_twoblock(x, nsim = 200)
#' stud <- fit_twoblock(x, errors = "student-t", nu = 4, nsim = 200,
#'                      nburn = 50, chains = 1)
#' pp_check(gauss)
#' pp_check(stud)
#' pp_check(stud, type = "dens_overlay", ndraws = 20)
#' pp_check(stud, type = "stat_2d", stat = c("sd", "tail_ratio"))
pp_check.ruvg_fit <- function(object, type = "stat", stat = NULL, ndraws = NULL, ...) {
  check_model_object(object, "object")
  kind <- ppc_type(type)
  stats <- ppc_stats(stat, kind, substitute(stat), parent.frame())
  observed <- observed_rows(object)
  for (f in stats) check_stat(f, observed[, 1])
  grouped <- ncol(observed) > 1 && kind$grouped || kind$group_only
  fun <- paste0("ppc_", type, if (grouped) "_grouped")
  dots <- ppc_dots(fun, ...)
  S <- if (inherits(object, "ruvg_nu")) object$nsim * object$chains else nrow(object$draws)
  if (is.null(ndraws)) ndraws <- min(S, kind$ndraws)
  yrep <- posterior_predict(object, ndraws = ndraws)
  if (length(dim(yrep)) == 2) yrep <- array(yrep, c(dim(yrep), 1))
  for (label in names(stats)) check_stat_replicated(stats[[label]], label, yrep)
  rows <- observed_row_numbers(object)
  variables <- colnames(observed)
  if (grouped || length(variables) == 1) {
    data <- list(y = as.vector(observed), yrep = matrix(yrep, dim(yrep)[1]),
                 x = rep(rows, length(variables)),
                 group = factor(rep(variables, each = nrow(observed)), levels = variables))
    return(draw_ppc(fun, type, data, grouped, kind, stats, dots))
  }
  plots <- lapply(seq_along(variables), function(j) {
    data <- list(y = observed[, j], yrep = matrix(yrep[, , j], dim(yrep)[1]), x = rows)
    p <- draw_ppc(fun, type, data, FALSE, kind, stats, dots)
    p + ggplot2::ggtitle(variables[j])
  })
  names(plots) <- variables
  structure(list(plots = plots), class = "ruvg_ppc_panels")
}

#' @rdname pp_check.ruvg_fit
#' @export
pp_check.ruvg_nu <- pp_check.ruvg_fit

#' @rdname pp_check.ruvg_fit
#' @export
pp_check.ruvg_lm <- pp_check.ruvg_fit

# The plots pp_check() draws: whether bayesplot has a grouped form (or only
# that), whether the plot takes one or two statistics or the rows as x, and
# the default number of replicated data sets.
ppc_types <- data.frame(
  type = c("stat", "stat_freqpoly", "stat_2d", "dens_overlay", "ecdf_overlay", "pit_ecdf",
           "violin", "dens", "hist", "freqpoly", "boxplot", "intervals", "ribbon", "scatter",
           "scatter_avg", "error_hist", "error_scatter", "error_scatter_avg"),
  grouped = c(TRUE, TRUE, FALSE, TRUE, TRUE, TRUE, TRUE, FALSE, FALSE, TRUE, FALSE, TRUE, TRUE,
              FALSE, TRUE, TRUE, FALSE, TRUE),
  group_only = c(rep(FALSE, 6), TRUE, rep(FALSE, 11)),
  stats = c(1, 1, 2, rep(0, 15)),
  rows = c(rep(FALSE, 11), TRUE, TRUE, rep(FALSE, 5)),
  ndraws = c(1000, 1000, 1000, 50, 50, 1000, 50, 8, 8, 8, 8, 1000, 1000, 8, 1000, 8, 8, 1000),
  stringsAsFactors = FALSE
)

ppc_type <- function(type) {
  listed <- paste0("\"", ppc_types$type, "\"", collapse = ", ")
  if (!is.character(type) || length(type) != 1 || is.na(type)) {
    stop_arg("`type` must be the name of a plot, one of ", listed, ".")
  }
  if (endsWith(type, "_grouped")) {
    stop_arg("`type` names the plot without `_grouped`: pp_check() groups the variables ",
             "itself, so use \"", sub("_grouped$", "", type), "\".")
  }
  kind <- ppc_types[ppc_types$type == type, ]
  if (nrow(kind) == 0) {
    stop_arg("`type` must be one of ", listed, ", not \"", type, "\"; bayesplot's other ",
             "plots are for discrete, censored or binary data or need leave-one-out weights.")
  }
  as.list(kind)
}

# The statistics of the plot as a list of functions named by their labels
# (which bayesplot shows); none for a plot of another kind.
ppc_stats <- function(stat, kind, expr, env) {
  if (kind$stats == 0) {
    if (!is.null(stat)) {
      stop_arg("`stat` applies to the types \"stat\", \"stat_freqpoly\" and \"stat_2d\", ",
               "not to \"", kind$type, "\".")
    }
    return(list())
  }
  if (is.null(stat)) {
    stat <- if (kind$stats == 1) "tail_ratio" else c("mean", "sd")
    expr <- stat
  }
  if (kind$stats == 1) {
    label <- if (is.character(stat)) stat[1] else deparse1(expr)
    return(stats::setNames(list(resolve_stat(stat, label, env)), label))
  }
  if (!(is.character(stat) || is.list(stat)) || length(stat) != 2) {
    stop_arg("`stat` of \"stat_2d\" must be two statistics: two names such as ",
             "c(\"mean\", \"sd\") or a list of two functions.")
  }
  # a name given, a function's name, the expression of a function, or T1, T2
  elements <- if (is.call(expr) && length(expr) == 3) as.list(expr)[-1]
  labels <- vapply(1:2, function(i) {
    given <- names(stat)[i]
    if (!is.null(given) && !is.na(given) && given != "") {
      given
    } else if (is.character(stat[[i]])) {
      stat[[i]][1]
    } else if (!is.null(elements)) {
      deparse1(elements[[i]])
    } else {
      paste0("T", i)
    }
  }, character(1))
  if (identical(labels[1], labels[2])) labels <- paste(labels, 1:2)
  stats::setNames(lapply(1:2, function(i) resolve_stat(stat[[i]], labels[i], env)), labels)
}

# The arguments in `...` for the bayesplot function `fun`: those it takes
# besides the data, which pp_check() gives.
ppc_dots <- function(fun, ...) {
  taken <- setdiff(names(formals(getExportedValue("bayesplot", fun))),
                   c("y", "yrep", "x", "group", "stat", "..."))
  check_passed_dots(dots_names(...), taken, "pp_check()",
                    paste0(" for `type = \"", sub("^ppc_(.*?)(_grouped)?$", "\\1", fun),
                           "\"`; bayesplot::", fun, "() takes ",
                           paste0("`", taken, "`", collapse = ", "), "."))
  list(...)
}

# Calls the bayesplot function on `data` (y, yrep, x, group); the statistics
# are bound to their labels in the environment of the call, so that bayesplot
# shows the labels in the legend or on the axes.
draw_ppc <- function(fun, type, data, grouped, kind, stats, dots) {
  env <- new.env(parent = environment())
  args <- data[c("y", "yrep", if (kind$rows) "x", if (grouped) "group")]
  for (label in names(stats)) assign(label, stats[[label]], envir = env)
  if (kind$stats == 1) args$stat <- as.name(names(stats))
  if (kind$stats == 2) args$stat <- names(stats)
  p <- tryCatch(eval(as.call(c(list(getExportedValue("bayesplot", fun)), args, dots)), env),
                error = function(e) {
                  stop(ruvg_condition(paste0("bayesplot::", fun, "() refused the arguments of ",
                                             "`type = \"", type, "\"`: ", conditionMessage(e)),
                                      "ruvg_error_argument", parent = e))
                })
  if (kind$rows) p <- p + ggplot2::labs(x = "row")
  p
}

#' @export
print.ruvg_ppc_panels <- function(x, ...) {
  check_dots(..., .fun = "print()")
  plots <- x$plots
  if (!is.list(plots) || length(plots) == 0 ||
      !all(vapply(plots, function(p) inherits(p, "ggplot"), logical(1)))) {
    stop_arg("`x$plots` must be the list of ggplot objects of pp_check(), one per variable.")
  }
  cols <- ceiling(sqrt(length(plots)))
  rows <- ceiling(length(plots) / cols)
  grid::grid.newpage()
  grid::pushViewport(grid::viewport(layout = grid::grid.layout(rows, cols)))
  for (i in seq_along(plots)) {
    print(plots[[i]], vp = grid::viewport(layout.pos.row = (i - 1) %/% cols + 1,
                                          layout.pos.col = (i - 1) %% cols + 1))
  }
  grid::upViewport()
  # base graphics start their next plot on a new page, not over the panels:
  # the array of figures set again (which resets the character size and the
  # margin expansion, put back after it)
  graphics::par(graphics::par(c("mfrow", "cex", "mex")))
  invisible(x)
}

#' @export
plot.ruvg_ppc_panels <- function(x, ...) {
  check_dots(..., .fun = "plot()")
  print(x)
}

# The statistic of every replicated data set of every variable must be finite
# for its histogram.
check_stat_replicated <- function(stat, label, yrep) {
  values <- unlist(apply(yrep, c(1, 3), function(v) list(stat(v))))
  bad <- length(values) != dim(yrep)[1] * dim(yrep)[3] || !is.numeric(values) ||
    any(!is.finite(values))
  if (bad) {
    stop_numeric("the statistic `", label, "` is not a finite number for every replicated ",
                 "data set: the replicated values may be too close together for their size ",
                 "in double precision, or `stat` does not give one number for every set.")
  }
}

# A statistic must give one number for the observed values of a variable.
check_stat <- function(stat, values) {
  value <- tryCatch(stat(values), error = function(e) {
    stop(ruvg_condition(paste0("`stat` failed on the observed values: ", conditionMessage(e)),
                        "ruvg_error_argument", parent = e))
  })
  if (!is.numeric(value) || length(value) != 1 || !is.finite(value)) {
    stop_arg("`stat` must give a single finite number for a vector of values; for the ",
             "observed values of the first variable it gives ", describe_value(value), ".")
  }
  invisible(stat)
}

# The sample kurtosis m4 / m2^2, 3 for the normal distribution.
kurtosis <- function(x) {
  d <- x - mean(x)
  mean(d^4) / mean(d^2)^2
}

# (q99 - q01) / (q75 - q25), 3.45 for the normal distribution.
tail_ratio <- function(x) {
  q <- stats::quantile(x, c(0.01, 0.25, 0.75, 0.99), names = FALSE)
  (q[4] - q[1]) / (q[3] - q[2])
}

resolve_stat <- function(stat, label, env) {
  if (identical(stat, "tail_ratio")) {
    return(tail_ratio)
  }
  if (identical(stat, "kurtosis")) {
    return(kurtosis)
  }
  if (is.function(stat)) {
    return(stat)
  }
  if (!is.character(stat) || length(stat) != 1 || is.na(stat)) {
    stop_arg("`stat` must be a function or the name of one, such as \"kurtosis\".")
  }
  fun <- get0(stat, envir = env, mode = "function")
  if (is.null(fun)) {
    stop_arg("`stat` names no function: \"", stat, "\".")
  }
  fun
}

# The observed evaluation rows, one named column per variable.
observed_rows <- function(object) {
  if (inherits(object, "ruvg_lm")) {
    return(matrix(object$y, ncol = 1, dimnames = list(NULL, "y")))
  }
  rows <- object$rows
  cbind(object$data$x[rows, object$first, drop = FALSE],
        if (length(object$second) > 0) object$data$w[rows, object$second, drop = FALSE])
}

# The number of each evaluation row among the rows of the data (of a
# regression, among the rows it was fitted to).
observed_row_numbers <- function(object) {
  if (inherits(object, "ruvg_lm")) seq_along(object$y) else object$rows
}
