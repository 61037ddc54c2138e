#' Compare models by their one-step-ahead predictive scores
#'
#' Puts the [lfo()] results of several models of the same data side by side:
#' each model's `elpd_lfo` and its difference from the first model's, with the
#' standard error of the difference computed, as `loo::loo_compare()` does,
#' from the pointwise differences. Summed over the scored rows, the
#' difference of two models' scores is the log Bayes factor of the scored rows
#' given the rows before them; `plot()` shows it accumulating over time, the
#' cumulative log Bayes factor of each model against the first.
#'
#' @param ... [lfo()] results, named or not, or lists of them: at least two,
#'   of models of the same data scoring the same rows (the same `start`).
#' @returns A data frame of class `"ruvg_lfo_comparison"`, one row per model
#'   in the order given: `model` (the name given, else the model's label),
#'   `elpd_lfo`, `se_elpd_lfo`, `elpd_diff` (against the first model),
#'   `se_diff`, `mcse_elpd_lfo`, `n_refits` and `method`; the results in the
#'   attribute `"lfo"`. [plot()] draws the cumulative log Bayes factors,
#'   [tidy()][tidy.ruvg_lfo] gives the plain table.
#' @seealso [lfo()]
#' @export
#' @examples
#' all <- 100 * diff(log(EuStockMarkets))
#' returns <- window(all, end = time(all)[300])
#' x <- returns[, c("DAX", "SMI")]
#' set.seed(1)
#' gauss <- lfo(fit_twoblock(x, nsim = 50))
#' stud <- lfo(fit_twoblock(x, errors = "student-t", nu = 5, nsim = 100,
#'                          nburn = 50, chains = 1))
#' cmp <- compare_lfo(gaussian = gauss, t5 = stud)
#' cmp
#' plot(cmp)
compare_lfo <- function(...) {
  results <- flatten_lfo(list(...))
  if (length(results) < 2) {
    stop_arg("compare_lfo() compares at least two lfo() results, not ", length(results), ".")
  }
  for (i in seq_along(results)) check_lfo(results[[i]], sprintf("result %d", i))
  given <- names(results)
  labels <- vapply(results, function(r) r$model, character(1))
  labels <- make.unique(ifelse(given == "", labels, given), sep = " #")
  check_same_rows(results, labels)
  lfo_table(results, labels)
}

flatten_lfo <- function(items) {
  out <- list()
  for (i in seq_along(items)) {
    item <- items[[i]]
    name <- names(items)[i]
    if (inherits(item, "ruvg_lfo")) {
      item <- stats::setNames(list(item), if (is.null(name)) "" else name)
    } else if (is.list(item) && length(item) > 0 &&
               all(vapply(item, inherits, logical(1), what = "ruvg_lfo"))) {
      if (is.null(names(item))) names(item) <- rep("", length(item))
    } else {
      stop_arg("argument ", i, " is not an lfo() result but ", describe(item), ".")
    }
    out <- c(out, item)
  }
  out
}

# Results are comparable when their models describe the same data (the same
# variables, rows and training rows) and score the same rows.
check_same_rows <- function(results, labels) {
  first <- results[[1]]
  for (i in seq_along(results)[-1]) {
    r <- results[[i]]
    reason <- if (!identical(first$key$kind, r$key$kind)) {
      "one is a regression or has a stated prior and the other not"
    } else if (!identical(first$key$columns, r$key$columns)) {
      "their variables differ"
    } else if (!identical(first$key$ntrain, r$key$ntrain)) {
      "their training samples differ"
    } else if (!identical(first$key$values, r$key$values)) {
      "their data differ"
    } else if (!identical(first$pointwise$row, r$pointwise$row)) {
      paste0("they score different rows (`start` = ", first$start, " and ", r$start, ")")
    }
    if (!is.null(reason)) {
      stop_arg("models `", labels[1], "` and `", labels[i], "` cannot be compared: ", reason,
               ".")
    }
  }
}

lfo_table <- function(results, labels) {
  base <- results[[1]]$pointwise$elpd
  n <- length(base)
  column <- function(f) vapply(results, f, numeric(1), USE.NAMES = FALSE)
  table <- data.frame(
    model = labels,
    elpd_lfo = column(function(r) r$estimates$elpd_lfo),
    se_elpd_lfo = column(function(r) r$estimates$se_elpd_lfo),
    elpd_diff = column(function(r) sum(r$pointwise$elpd - base)),
    se_diff = column(function(r) sqrt(n * stats::var(r$pointwise$elpd - base))),
    mcse_elpd_lfo = column(function(r) r$estimates$mcse_elpd_lfo),
    n_refits = column(function(r) r$estimates$n_refits),
    method = vapply(results, function(r) r$method, character(1), USE.NAMES = FALSE),
    stringsAsFactors = FALSE)
  names(results) <- labels
  structure(table, class = c("ruvg_lfo_comparison", "data.frame"), lfo = results)
}

# The comparison table of compare_models() with the columns of lfo(): each
# fit's elpd_lfo, its standard error and its number of refits (NA for a
# result of nu_posterior(), a mixture of fits that lfo() does not refit); the
# lfo() results in the attribute "lfo". `...` goes to lfo().
add_lfo_columns <- function(table, ...) {
  fits <- attr(table, "fits")
  results <- lapply(fits, function(f) if (inherits(f, "ruvg_nu")) NULL else lfo(f, ...))
  names(results) <- table$model
  value <- function(field) {
    vapply(results, function(r) if (is.null(r)) NA_real_ else r$estimates[[field]], numeric(1),
           USE.NAMES = FALSE)
  }
  table$elpd_lfo <- value("elpd_lfo")
  table$se_elpd_lfo <- value("se_elpd_lfo")
  table$n_refits <- value("n_refits")
  attr(table, "lfo") <- results
  table
}

#' @export
print.ruvg_lfo_comparison <- function(x, digits = 1, ...) {
  check_lfo_comparison(x)
  check_digits(digits)
  results <- attr(x, "lfo")
  first <- results[[1]]
  cat(sprintf("Leave-future-out comparison of %s on %d rows scored one step ahead\n",
              plural(nrow(x), "model"), first$estimates$n_rows))
  shown <- data.frame(
    model = x$model,
    elpd_lfo = formatC(x$elpd_lfo, format = "f", digits = digits),
    se_elpd_lfo = formatC(x$se_elpd_lfo, format = "f", digits = digits),
    elpd_diff = formatC(x$elpd_diff, format = "f", digits = digits),
    se_diff = formatC(x$se_diff, format = "f", digits = digits),
    mcse = ifelse(x$method == "closed form", "exact",
                  formatC(x$mcse_elpd_lfo, format = "g", digits = 2)),
    n_refits = x$n_refits, stringsAsFactors = FALSE)
  print(shown, row.names = FALSE, right = TRUE)
  cat("elpd_diff: the log Bayes factor of the scored rows against `", x$model[1], "`.\n",
      sep = "")
  invisible(x)
}

#' @rdname tidy.ruvg_lfo
#' @export
tidy.ruvg_lfo_comparison <- function(x, ...) {
  check_lfo_comparison(x)
  check_dots(..., .fun = "tidy()")
  attr(x, "lfo") <- NULL
  class(x) <- "data.frame"
  x
}

check_lfo_comparison <- function(x, arg = "x") {
  results <- attr(x, "lfo")
  if (!is.data.frame(x) || !is.list(results) || length(results) != nrow(x) ||
      length(results) < 2 || !all(c("model", "elpd_lfo", "elpd_diff") %in% names(x))) {
    stop_arg("`", arg, "` must be a result of compare_lfo(), with its lfo() results in the ",
             "attribute \"lfo\".")
  }
  for (i in seq_along(results)) check_lfo(results[[i]], sprintf("attr(%s, \"lfo\")[[%d]]", arg, i))
  invisible(x)
}

# Plots ----------------------------------------------------------------------

# The x coordinates of scored rows: their times where there are any.
lfo_axis <- function(pointwise) {
  if (all(is.na(pointwise$time))) {
    list(at = pointwise$row, label = "row of the data")
  } else {
    list(at = pointwise$time, label = "time")
  }
}

#' Plot one-step-ahead predictive scores
#'
#' For one [lfo()] result, the log predictive score of each row over time
#' (or over the rows), with the rows where the model was refitted marked on
#' the time axis. For a [compare_lfo()] comparison, the cumulative difference
#' of each model's scores from the first model's over time: the cumulative log
#' Bayes factor of each model against the first, rising where the model
#' predicted better, with each model's refits marked on the time axis in its
#' colour. Both draw one figure into the current cell of the user's
#' `par(mfrow)` or `layout()`, as [plot.default()] does, and change no
#' graphical parameter, so `lines()` and `abline()` add to it afterwards.
#'
#' @param x An [lfo()] result or a [compare_lfo()] comparison.
#' @param ... Graphical arguments of [plot()] and [par()] (`main`, `xlab`,
#'   `ylim`, `col`, `lwd`, ...), each replacing the default of that name; for a
#'   comparison `col`, `lty` and `lwd` give one value per model after the
#'   first (recycled). Other arguments are refused.
#' @returns `x`, invisibly.
#' @name plot.ruvg_lfo
#' @export
#' @examples
#' all <- 100 * diff(log(EuStockMarkets))
#' returns <- window(all, end = time(all)[300])
#' fit <- fit_twoblock(returns[, c("DAX", "SMI")], nsim = 50)
#' scores <- lfo(fit)
#' plot(scores)
#' abline(h = mean(scores$pointwise$elpd), lty = 2)
plot.ruvg_lfo <- function(x, ...) {
  check_lfo(x)
  dots <- graphical_args(...)
  p <- x$pointwise
  axis <- lfo_axis(p)
  draw_graphics(graphics::plot,
                list(x = axis$at, y = p$elpd, type = "l", xlab = axis$label,
                     ylab = "log predictive density",
                     main = paste("One-step-ahead scores:", x$model)), dots)
  if (any(p$refit)) graphics::rug(axis$at[p$refit], col = "grey40")
  invisible(x)
}

#' @rdname plot.ruvg_lfo
#' @export
plot.ruvg_lfo_comparison <- function(x, ...) {
  check_lfo_comparison(x)
  dots <- graphical_args(...)
  results <- attr(x, "lfo")
  base <- results[[1]]$pointwise
  axis <- lfo_axis(base)
  curves <- vapply(results[-1], function(r) cumsum(r$pointwise$elpd - base$elpd),
                   numeric(nrow(base)))
  curves <- matrix(curves, nrow(base))
  k <- ncol(curves)
  style <- function(name, default) rep_len(if (is.null(dots[[name]])) default else dots[[name]], k)
  col <- style("col", if (k == 1) "black" else grDevices::hcl.colors(k, "Dark 3"))
  lty <- style("lty", 1)
  lwd <- style("lwd", 1.5)
  frame <- dots[setdiff(names(dots), c("col", "lty", "lwd"))]
  draw_graphics(graphics::plot,
                list(x = range(axis$at), y = range(0, curves), type = "n", xlab = axis$label,
                     ylab = paste("cumulative log Bayes factor against", x$model[1]),
                     main = "One-step-ahead scores over time"), frame)
  graphics::abline(h = 0, col = "grey60")
  for (j in seq_len(k)) {
    graphics::lines(axis$at, curves[, j], col = col[j], lty = lty[j], lwd = lwd[j])
  }
  refits <- FALSE
  for (j in seq_len(k)) {
    refit <- results[[j + 1]]$pointwise$refit
    if (any(refit)) graphics::rug(axis$at[refit], col = col[j])
    refits <- refits || any(refit)
  }
  graphics::legend("topleft", legend = c(x$model[-1], if (refits) "refits (ticks on the axis)"),
                   col = c(col, if (refits) "grey40"), lty = c(lty, if (refits) NA),
                   lwd = c(lwd, if (refits) NA), pch = c(rep(NA, k), if (refits) "|"),
                   bty = "n", cex = 0.8)
  invisible(x)
}
