# Trace and density panels, one row per parameter, at most four parameters
# to a page; one colour per chain. The graphical arguments in `...` override
# the trace panels' defaults; `col`, `lwd` and `lty` go to the chains' lines.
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
  rows <- min(length(pars), 4)
  op <- panel_page(rows, 2)
  on.exit(graphics::par(op), add = TRUE)
  if (length(pars) > rows && grDevices::dev.interactive()) {
    ask <- grDevices::devAskNewPage(TRUE)
    on.exit(grDevices::devAskNewPage(ask), add = TRUE)
  }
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

# A page of `rows` x `cols` panels with the margins `mar`, for the methods
# that draw several panels. Returns what the caller puts back with par() on
# exit: the array of figures, then the character size and the margin
# expansion that setting an array resets, then the margins. With the array
# put back, the caller's next plot starts on a new page.
panel_page <- function(rows, cols, mar = c(4, 4, 2, 1)) {
  op <- graphics::par(c("mfrow", "cex", "mex", "mar"))
  graphics::par(mfrow = c(rows, cols), mar = mar)
  op
}

# Arguments of plot() that the methods pass on, and the graphical parameters
# that plot() takes in its call (see ?par).
plot_arguments <- c(
  "type", "xlim", "ylim", "log", "main", "sub", "xlab", "ylab", "ann", "axes", "frame.plot",
  "panel.first", "panel.last", "asp", "xgap.axis", "ygap.axis",
  "adj", "bg", "bty", "cex", "cex.axis", "cex.lab", "cex.main", "cex.sub", "col", "col.axis",
  "col.lab", "col.main", "col.sub", "crt", "err", "family", "fg", "font", "font.axis",
  "font.lab", "font.main", "font.sub", "lab", "las", "lend", "ljoin", "lmitre", "lty", "lwd",
  "mgp", "mkh", "pch", "smo", "srt", "tck", "tcl", "xaxp", "xaxs", "xaxt", "xpd", "yaxp",
  "yaxs", "yaxt"
)

# Graphical parameters that only par() sets: plot() would ignore them.
par_only <- c("ask", "fig", "fin", "lheight", "mai", "mar", "mex", "mfcol", "mfrow", "mfg",
              "new", "oma", "omd", "omi", "pin", "plt", "ps", "pty", "usr", "xlog", "ylog",
              "ylbias")

# The graphical arguments of a plot method's `...`: named, each overriding the
# method's default of that name. Other names are refused, as plot() would
# ignore them.
graphical_args <- function(..., fun = "plot()") {
  dots <- list(...)
  if (length(dots) > 0 && (is.null(names(dots)) || any(names(dots) == ""))) {
    stop_arg("the arguments in `...` must be named graphical parameters such as ",
             "`main = \"...\"` or `xlim = c(0, 1)`.")
  }
  check_passed_dots(names(dots), plot_arguments, fun,
                    paste(": the arguments in `...` are graphical parameters of plot(), such",
                          "as `main`, `xlim` or `col`."),
                    hints = stats::setNames(rep("set it with par() before the plot",
                                                length(par_only)), par_only))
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
#' The plot takes the next figure of the current array ([par()]'s `mfrow` or
#' `mfcol`, or [layout()]) as [plot()] does, and leaves its coordinates in
#' place, so that [abline()], [points()], [text()] or [legend()] add to it.
#'
#' @param x A comparison from [compare_models()].
#' @param ... Graphical arguments of [plot()] (`main`, `xlab`, `xlim`, `pch`,
#'   `col`, ...), each replacing the default of that name; other arguments
#'   are refused.
#' @returns `x`, invisibly. The left margin is widened for the models' labels
#'   while the plot is drawn and put back afterwards; the other graphical
#'   parameters ([par()]) are left alone.
#' @export
#' @examples
#' cmp <- compare_models(mpg ~ wt, mpg ~ wt + hp, data = mtcars, nsim = 500,
#'                       nburn = 100)
#' plot(cmp)
#' abline(v = max(cmp$logml), lty = 3)
plot.ruvg_comparison <- function(x, ...) {
  check_comparison(x)
  dots <- graphical_args(...)
  n <- nrow(x)
  at <- rev(seq_len(n))
  half <- ifelse(is.na(x$nse), 0, 2 * x$nse)
  lo <- x$logml - half
  hi <- x$logml + half
  # the left margin, in lines, holds the labels and a line of space
  per_line <- graphics::par("csi") * graphics::par("mex")
  width <- max(graphics::strwidth(x$model, units = "inches", cex = 0.8)) / per_line + 1.5
  mar <- graphics::par("mar")
  op <- graphics::par(mar = c(mar[1], max(mar[2], width), mar[3:4]))
  on.exit(graphics::par(op), add = TRUE)
  draw_graphics(graphics::plot, list(x = x$logml, y = at, xlim = range(lo, hi, finite = TRUE),
                                     ylim = c(0.5, n + 0.5), yaxt = "n", pch = 19,
                                     xlab = "log marginal likelihood", ylab = "",
                                     main = "Model comparison"), dots)
  bars <- half > 0
  graphics::segments(lo[bars], at[bars], hi[bars], at[bars])
  graphics::axis(2, at = at, labels = x$model, las = 1, cex.axis = 0.8)
  invisible(x)
}
