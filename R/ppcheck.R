#' Posterior predictive checks with bayesplot
#'
#' Compares the observed evaluation rows with data sets replicated from the
#' posterior predictive distribution ([posterior_predict()] without
#' `newdata`) by one of bayesplot's `ppc_*` plots. The default shows the
#' tails: a histogram of a tail statistic of each variable over the
#' replicated data sets, against the observed value (a vertical line), one
#' panel per variable. The statistic `"tail_ratio"` is the width of the
#' central 98% of the values over that of the central 50%, \eqn{(q_{0.99} -
#' q_{0.01}) / (q_{0.75} - q_{0.25})}{(q99 - q01) / (q75 - q25)}: 3.45 for
#' the normal distribution, 4.6 for the t distribution with 5 degrees of
#' freedom, 5.9 with 3. A Gaussian model of returns replicates values near
#' 3.45 and misses the observed heavy tails; a Student-t model with a small
#' \eqn{\nu}{nu} covers them. `"kurtosis"`, \eqn{m_4/m_2^2}{m4/m2^2} (3 for
#' the normal distribution), shows the same, but its sampling distribution
#' under heavy tails is itself so skewed that the histogram is hard to read.
#'
#' Several variables are plotted with the grouped form of the plot
#' (`bayesplot::ppc_stat_grouped()`, `ppc_dens_overlay_grouped()`, ...), one
#' group per variable. Needs the bayesplot package.
#'
#' @param object A model fitted by [fit_twoblock()] or [bayes_lm()], or the
#'   result of [nu_posterior()].
#' @param type The bayesplot plot, the name of a `ppc_` function without its
#'   prefix: `"stat"` (the default), `"stat_2d"`, `"dens_overlay"`,
#'   `"ecdf_overlay"`, `"hist"`, ...
#' @param stat For the `"stat"` plots, the statistic: `"tail_ratio"` (the
#'   default), `"kurtosis"`, the name of another function such as `"sd"` or
#'   `"max"`, or a function of a numeric vector.
#' @param ndraws The number of replicated data sets, evenly spaced over the
#'   draws; `NULL` for up to 1000 for the `"stat"` plots and up to 50 for the
#'   others.
#' @param ... Passed on to the bayesplot function.
#' @returns A ggplot object.
#' @seealso [posterior_predict()]
#' @exportS3Method bayesplot::pp_check
#' @name pp_check.ruvg_fit
#' @examples
#' returns <- 100 * diff(log(EuStockMarkets))
#' x <- returns[, c("DAX", "SMI")]
#' set.seed(1)
#' gauss <- fit_twoblock(x, nsim = 200)
#' stud <- fit_twoblock(x, errors = "student-t", nu = 4, nsim = 200,
#'                      nburn = 50, chains = 1)
#' if (requireNamespace("bayesplot", quietly = TRUE)) {
#'   bayesplot::pp_check(gauss)
#'   bayesplot::pp_check(stud)
#'   bayesplot::pp_check(stud, type = "dens_overlay", ndraws = 20)
#' }
pp_check.ruvg_fit <- function(object, type = "stat", stat = "tail_ratio", ndraws = NULL, ...) {
  if (!requireNamespace("bayesplot", quietly = TRUE)) {
    stop_arg("pp_check() needs the bayesplot package: install.packages(\"bayesplot\").")
  }
  check_model_object(object, "object")
  if (!is.character(type) || length(type) != 1 || is.na(type)) {
    stop_arg("`type` must be the name of a bayesplot `ppc_` plot, such as \"stat\".")
  }
  if (endsWith(type, "_grouped")) {
    stop_arg("`type` names the plot without `_grouped`: pp_check() groups the variables ",
             "itself, so use \"", sub("_grouped$", "", type), "\".")
  }
  stat_type <- startsWith(type, "stat")
  label <- if (is.character(stat)) stat[1] else deparse1(substitute(stat))
  stat <- resolve_stat(stat, label, parent.frame())
  observed <- observed_rows(object)
  if (stat_type) check_stat(stat, observed[, 1])
  grouped <- ncol(observed) > 1
  name <- paste0("ppc_", type, if (grouped) "_grouped")
  if (!exists(name, envir = asNamespace("bayesplot"), inherits = FALSE)) {
    stop_arg("bayesplot has no plot `", name, "()` for `type = \"", type, "\"`.")
  }
  S <- if (inherits(object, "ruvg_nu")) object$nsim * object$chains else nrow(object$draws)
  if (is.null(ndraws)) ndraws <- min(S, if (stat_type) 1000 else 50)
  yrep <- posterior_predict(object, ndraws = ndraws)
  if (stat_type && type != "stat_2d") check_stat_replicated(stat, label, yrep)
  # the variables stacked into one vector, rows fastest, and the replicated
  # sets laid out alike
  env <- new.env(parent = environment())
  env$y <- as.vector(observed)
  env$yrep <- matrix(yrep, dim(yrep)[1])
  args <- list(y = quote(y), yrep = quote(yrep))
  if (grouped) {
    env$group <- factor(rep(colnames(observed), each = nrow(observed)),
                        levels = colnames(observed))
    args$group <- quote(group)
  }
  if (stat_type) {
    # bound to its label, which bayesplot shows in the legend
    assign(label, stat, envir = env)
    args$stat <- as.name(label)
  }
  tryCatch(eval(as.call(c(list(getExportedValue("bayesplot", name)), args, list(...))), env),
           error = function(e) {
             stop(ruvg_condition(paste0("bayesplot::", name, "() refused the arguments of ",
                                        "`type = \"", type, "\"`: ", conditionMessage(e)),
                                 "ruvg_error_argument", parent = e))
           })
}

# The statistic of every replicated data set of every variable must be finite
# for its histogram.
check_stat_replicated <- function(stat, label, yrep) {
  sets <- if (length(dim(yrep)) == 3) yrep else array(yrep, c(dim(yrep), 1))
  values <- unlist(apply(sets, c(1, 3), function(v) list(stat(v))))
  bad <- length(values) != dim(sets)[1] * dim(sets)[3] || !is.numeric(values) ||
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

#' @rdname pp_check.ruvg_fit
#' @exportS3Method bayesplot::pp_check
pp_check.ruvg_nu <- pp_check.ruvg_fit

#' @rdname pp_check.ruvg_fit
#' @exportS3Method bayesplot::pp_check
pp_check.ruvg_lm <- pp_check.ruvg_fit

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
