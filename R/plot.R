# Trace and density panels, one row per parameter; one colour per chain.
plot_draws <- function(draws, pars, start = 1, chain = rep(1L, nrow(draws)), ...) {
  pars <- select_pars(draws, pars)
  chains <- max(chain)
  colours <- if (chains == 1) "black" else grDevices::hcl.colors(chains, "Dark 3")
  op <- graphics::par(mfrow = c(length(pars), 2), mar = c(4, 4, 2, 1))
  on.exit(graphics::par(op))
  iteration <- seq(start, length.out = sum(chain == 1))
  for (name in pars) {
    values <- draws[, name]
    graphics::plot(range(iteration), range(values), type = "n", xlab = "iteration",
                   ylab = name, main = paste("Trace of", name), ...)
    for (k in seq_len(chains)) {
      graphics::lines(iteration, values[chain == k], col = colours[k])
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
        graphics::lines(by_chain[[k]], col = colours[k])
      }
    }
  }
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
  if (!is.character(pars) || length(pars) == 0) {
    stop_arg("`pars` must be parameter names or indices.")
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
#' @param ... Further graphical parameters passed to [plot()].
#' @returns `x`, invisibly.
#' @export
#' @examples
#' cmp <- compare_models(mpg ~ wt, mpg ~ wt + hp, data = mtcars, nsim = 500,
#'                       nburn = 100)
#' plot(cmp)
plot.ruvg_comparison <- function(x, ...) {
  n <- nrow(x)
  at <- rev(seq_len(n))
  half <- ifelse(is.na(x$nse), 0, 2 * x$nse)
  lo <- x$logml - half
  hi <- x$logml + half
  width <- max(graphics::strwidth(x$model, units = "inches", cex = 0.8))
  op <- graphics::par(mai = c(1, width + 0.3, 0.5, 0.3))
  on.exit(graphics::par(op))
  graphics::plot(x$logml, at, xlim = range(lo, hi, finite = TRUE), ylim = c(0.5, n + 0.5),
                 yaxt = "n", pch = 19, xlab = "log marginal likelihood", ylab = "",
                 main = "Model comparison", ...)
  bars <- half > 0
  graphics::segments(lo[bars], at[bars], hi[bars], at[bars])
  graphics::axis(2, at = at, labels = x$model, las = 1, cex.axis = 0.8)
  invisible(x)
}
