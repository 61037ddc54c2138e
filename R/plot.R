# Trace and density panels, one row per parameter; one colour per chain. The
# graphical arguments in `...` override the trace panels' defaults; `col`,
# `lwd` and `lty` go to the chains' lines.
plot_draws <- function(draws, pars, start = 1, chain = rep(1L, nrow(draws)), ...) {
  pars <- select_pars(draws, pars)
  dots <- graphical_args(...)
  chains <- max(chain)
  per_chain <- sum(chain == 1)
  if (per_chain < 2) {
    stop_arg("plot() draws a density of each parameter and needs at least 2 draws per ",
             "chain; this fit has ", per_chain, ". Refit with a larger `nsim`.")
  }
  line_args <- c("col", "lwd", "lty")
  lines <- dots[intersect(names(dots), line_args)]
  dots <- dots[setdiff(names(dots), line_args)]
  colours <- if (chains == 1) "black" else grDevices::hcl.colors(chains, "Dark 3")
  if (!is.null(lines$col)) colours <- lines$col
  line_style <- function(k) {
    c(list(col = colours[(k - 1) %% length(colours) + 1]),
      lapply(lines[intersect(names(lines), c("lwd", "lty"))],
             function(v) v[(k - 1) %% length(v) + 1]))
  }
  op <- graphics::par(no.readonly = TRUE)
  on.exit(restore_par(op, page = TRUE), add = TRUE)
  graphics::par(mfrow = c(length(pars), 2), mar = c(4, 4, 2, 1))
  iteration <- seq(start, length.out = per_chain)
  for (name in pars) {
    values <- draws[, name]
    draw_graphics(graphics::plot, list(x = range(iteration), y = range(values), type = "n",
                                       xlab = "iteration", ylab = name,
                                       main = paste("Trace of", name)), dots)
    for (k in seq_len(chains)) {
      draw_graphics(graphics::lines, c(list(x = iteration, y = values[chain == k]),
                                       line_style(k)), list())
    }
    overall <- stats::density(values)
    if (chains == 1) {
      graphics::plot(overall, xlab = name, main = paste("Density of", name))
    } else {
      by_chain <- lapply(seq_len(chains), function(k) stats::density(values[chain == k]))
      top <- max(overall$y, vapply(by_chain, function(d) max(d$y), numeric(1)))
      graphics::plot(overall, ylim = c(0, top), lwd = 2, xlab = name,
                     main = paste("Density of", name))
      for (k in seq_len(chains)) {
        draw_graphics(graphics::lines, c(list(x = by_chain[[k]]), line_style(k)), list())
      }
    }
  }
}

# The graphical arguments of a plot method's `...`: named, each overriding the
# method's default of that name.
graphical_args <- function(...) {
  dots <- list(...)
  if (length(dots) > 0 && (is.null(names(dots)) || any(names(dots) == ""))) {
    stop_arg("the arguments in `...` must be named graphical parameters such as ",
             "`main = \"...\"` or `xlim = c(0, 1)`.")
  }
  dots
}

# Calls a graphics function with the defaults overridden by `dots`; an
# argument that the graphics function refuses is named in the error.
draw_graphics <- function(fun, defaults, dots) {
  args <- defaults
  args[names(dots)] <- dots
  tryCatch(do.call(fun, args, quote = TRUE), error = function(e) {
    stop(ruvg_condition(paste0("the graphical arguments were refused: ",
                               conditionMessage(e), " (given: ",
                               paste0("`", names(dots), "`", collapse = ", "), ")."),
                        "ruvg_error_argument", parent = e))
  })
}

# Puts back every graphical parameter as par(no.readonly = TRUE) gave it.
# Setting the layout resets the character size and the figure region, and the
# margins follow the character size, so the layout comes first and the other
# parameters are set until they read back as they were. A plot that took the
# whole page (`page`) puts back the layout and the current figure too; one that
# drew a single figure leaves the layout alone, so that in an array of figures
# it takes the next one, as any plot does.
restore_par <- function(op, page = FALSE) {
  layout <- c("mfrow", "mfcol", "mfg", "fig", "fin", "new")
  rest <- setdiff(names(op), layout)
  several <- prod(op$mfrow) > 1
  if (page) {
    graphics::par(op["mfrow"])
    if (!several) graphics::par(op["fig"])
  }
  graphics::par(op[rest])
  for (i in 1:2) {
    now <- graphics::par(rest)
    off <- rest[!mapply(identical, op[rest], now)]
    if (length(off) == 0) break
    graphics::par(op[off])
  }
  if (page && several) graphics::par(op["mfg"])
  graphics::par(op["new"])
  invisible()
}

# Parameter names from names, group names (lambda, gamma, ...) or indices.
select_pars <- function(draws, pars) {
  available <- colnames(draws)
  if (is.numeric(pars)) {
    if (length(pars) == 0 || any(is.na(pars)) || any(pars < 1 | pars > ncol(draws)) ||
        any(pars != round(pars))) {
      stop_arg("`pars` must index the ", ncol(draws), " parameters.")
    }
    return(available[pars])
  }
  if (!is.character(pars) || length(pars) == 0 || anyNA(pars)) {
    stop_arg("`pars` must be parameter names or indices, without NA.")
  }
  group <- sub("\\[.*$", "", available)
  chosen <- lapply(pars, function(p) {
    if (p %in% available) p else available[group == p]
  })
  unknown <- pars[lengths(chosen) == 0]
  if (length(unknown) > 0) {
    stop_arg("unknown parameter ", paste0("`", unknown, "`", collapse = ", "),
             "; available: ", show_some(available, 8), ".")
  }
  unique(unlist(chosen))
}

#' Plot a model comparison
#'
#' The log marginal likelihood of each model with bars of plus and minus two
#' numerical standard errors (none for exact values), best model on top. When
#' the models differ by many log units the bars are narrower than the points;
#' compare such models by the table.
#'
#' @param x A comparison from [compare_models()].
#' @param ... Graphical arguments of [plot()] (`main`, `xlab`, `xlim`, `pch`,
#'   `col`, ...), each replacing the default of that name.
#' @returns `x`, invisibly. The graphical parameters ([par()]) are left as
#'   they were.
#' @export
#' @examples
#' cmp <- compare_models(mpg ~ wt, mpg ~ wt + hp, data = mtcars, nsim = 500,
#'                       nburn = 100)
#' plot(cmp)
plot.ruvg_comparison <- function(x, ...) {
  check_comparison(x)
  dots <- graphical_args(...)
  n <- nrow(x)
  at <- rev(seq_len(n))
  half <- ifelse(is.na(x$nse), 0, 2 * x$nse)
  lo <- x$logml - half
  hi <- x$logml + half
  op <- graphics::par(no.readonly = TRUE)
  on.exit(restore_par(op), add = TRUE)
  width <- max(graphics::strwidth(x$model, units = "inches", cex = 0.8))
  graphics::par(mai = c(1, width + 0.3, 0.5, 0.3))
  draw_graphics(graphics::plot, list(x = x$logml, y = at, xlim = range(lo, hi, finite = TRUE),
                                     ylim = c(0.5, n + 0.5), yaxt = "n", pch = 19,
                                     xlab = "log marginal likelihood", ylab = "",
                                     main = "Model comparison"), dots)
  bars <- half > 0
  graphics::segments(lo[bars], at[bars], hi[bars], at[bars])
  graphics::axis(2, at = at, labels = x$model, las = 1, cex.axis = 0.8)
  invisible(x)
}
