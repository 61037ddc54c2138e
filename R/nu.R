#' The degrees of freedom: posterior of nu and the Student-t model with nu unknown
#'
#' Fits the Student-t two-block model (or its first block) at every value of
#' a grid of degrees of freedom \eqn{\nu}{nu}, with the consistent estimator
#' of the log marginal likelihood (see [fit_twoblock()]), and combines the
#' fits with prior masses over the grid: the posterior of \eqn{\nu}{nu}, and
#' the marginal likelihood of the Student-t model with \eqn{\nu}{nu} unknown,
#' to set against the Gaussian model and models with a fixed \eqn{\nu}{nu}.
#' The Gaussian model is fitted on the same rows with the same prior as a
#' reference; its value is exact.
#'
#' @section The posterior of nu:
#' With prior masses \eqn{\pi_k}{pi_k} on the grid points \eqn{\nu_k}{nu_k} and
#' log marginal likelihoods \eqn{\ell_k}{l_k}, the model with \eqn{\nu}{nu}
#' unknown has the marginal likelihood \eqn{m = \sum_k \pi_k
#' e^{\ell_k}}{m = sum_k pi_k exp(l_k)}, and \eqn{\nu}{nu} the posterior
#' probabilities \eqn{\pi_k e^{\ell_k} / m}{pi_k exp(l_k) / m}, computed
#' with the largest \eqn{\ell_k}{l_k} factored out. The fits' estimates are
#' independent, so the numerical standard error (NSE) of \eqn{\log m}{log m}
#' is, by the delta method, \eqn{(\sum_k p_k^2 s_k^2)^{1/2}}{sqrt(sum_k p_k^2
#' s_k^2)}, \eqn{p_k} the posterior probabilities and \eqn{s_k} the fits'
#' NSEs.
#'
#' The posterior lives on the grid. Its mean is \eqn{\sum_k p_k
#' \nu_k}{sum_k p_k nu_k}; a quantile at level \eqn{q} is the smallest grid
#' point whose cumulative posterior probability reaches \eqn{q}; the median
#' is the quantile at 0.5 and the 90% interval runs from the quantile at 0.05
#' to the quantile at 0.95, so that it holds at least 90% of the posterior
#' probability.
#'
#' The prior masses make a discrete prior, and `logml()` is the marginal
#' likelihood of the model with that prior. It approximates the model with
#' the continuous prior when the marginal likelihood changes little over
#' each grid cell. With many rows the posterior of \eqn{\nu}{nu} is narrow
#' and may sit on one or two grid points (`print()` says so when one holds
#' 90% of it). To resolve it, add grid points around them and keep the rest
#' of the grid, so that the cells of the default prior stay narrow: on a grid
#' that spans only the mode, the end points take the prior mass of the tails
#' (see [nu_gamma_prior()]).
#'
#' @section Draws averaged over nu:
#' `posterior::as_draws_df()` (and `as_draws_array()`, `as_draws()`) gives
#' draws of the model with \eqn{\nu}{nu} unknown: the fits' draws mixed by the
#' posterior probabilities, with `nu` as a variable. The mixture is built
#' without random numbers, so it is reproducible and leaves R's random-number
#' stream alone: each chain of the result has as many draws as each chain of
#' a fit (`nsim`); they are split among the fits in proportion to the
#' posterior probabilities by largest remainders (ties to the smaller
#' \eqn{\nu}{nu}), each fit's share taken evenly spaced over its chain of the
#' same number (the draws at iterations \eqn{\lfloor (j - 1/2)\,nsim / n_k
#' \rfloor + 1}{floor((j - 1/2) nsim / n_k) + 1}, \eqn{j = 1, \ldots, n_k}{j
#' = 1, ..., n_k}), and the shares merged in the order of those iterations.
#' A fit with a share below one draw per chain contributes none. The R-hat
#' and effective sample sizes of these draws (and of `nu`, whose values are
#' laid out, not drawn) say little; judge the chains by the fits'
#' diagnostics.
#'
#' @section Chains and parallel work:
#' Every fit of the grid runs `chains` chains, and the Gaussian reference one
#' (its draws are independent). All of them, every chain of every fit, run
#' as one flat list of tasks through `future.apply::future_lapply()`, each
#' with its own L'Ecuyer-CMRG stream seeded from one draw of R's generator,
#' as in [compare_models()]: the results depend on the seed and not on the
#' plan chosen with `future::plan()`. Each fit's chains are combined as
#' [fit_twoblock()] describes, with a warning naming the value of
#' \eqn{\nu}{nu} whose chains disagree.
#'
#' @param x,w,tfrac,prior The data and the prior, as for [fit_twoblock()].
#' @param nu The grid of degrees of freedom: distinct positive finite
#'   numbers, in any order (the results are in increasing order). By default
#'   18 values from 2.1 to 100, evenly spread in \eqn{\log \nu}{log nu} (the
#'   rounded preferred numbers of ratio \eqn{10^{0.1}}{10^0.1}, about 1.26,
#'   from 2.5 up, and 2.1).
#' @param nu_prior The prior masses of the grid points, in the order of `nu`:
#'   non-negative finite numbers, not all zero, normalised to sum to one and
#'   otherwise taken as given. By default the gamma(2, 0.1) prior of Juárez
#'   and Steel (2010) discretised over the grid's cells ([nu_gamma_prior()]).
#' @param nsim,nburn The run lengths of each chain, as for [fit_twoblock()].
#' @param chains The number of chains of each fit of the grid; `NULL` for
#'   four.
#' @param progress `FALSE` (the default), `TRUE` for a progress bar over the
#'   chains of all fits, or a number of sweeps between the samplers' own
#'   reports on standard output.
#' @returns An object of class `"ruvg_nu"` with methods for [print()],
#'   [plot()], [as.data.frame()], [logml()], `posterior::as_draws_df()`,
#'   `posterior::as_draws_array()` and `posterior::as_draws()`; it can be
#'   given to [compare_models()]. It is a list with
#'   \describe{
#'     \item{`table`}{a data frame with one row per grid point, in increasing
#'       order of \eqn{\nu}{nu}: `nu`, `logml` and `nse` (the fit's log
#'       marginal likelihood and its NSE), `prior` (the normalised prior mass)
#'       and `post_prob` (the posterior probability); `as.data.frame()`
#'       returns it;}
#'     \item{`logml`}{the log marginal likelihood of the model with
#'       \eqn{\nu}{nu} unknown and its NSE;}
#'     \item{`nu_summary`}{the posterior `mean`, `median`, and `lower` and
#'       `upper` ends of the 90% interval of \eqn{\nu}{nu};}
#'     \item{`fits`}{the fits, one per grid point in the order of `table`, of
#'       class `"ruvg_fit"`, named by their \eqn{\nu}{nu} (`as.character(nu)`,
#'       so that `fits[["6.3"]]` is the fit at 6.3);}
#'     \item{`gaussian`}{the Gaussian model's fit on the same rows with the
#'       same prior;}
#'     \item{`nu`, `nu_prior`}{the grid and the normalised masses, in
#'       increasing order of \eqn{\nu}{nu};}
#'     \item{`nu_prior_source`}{`"gamma(2, 0.1)"` for the default masses,
#'       `"given"` otherwise;}
#'     \item{`errors`, `estimator`}{`"student-t"` and `"consistent"`;}
#'     \item{`first`, `second`, `prior`, `rows`, `data`}{as for
#'       [fit_twoblock()];}
#'     \item{`chains`, `nsim`, `nburn`}{the run lengths of each fit;}
#'     \item{`call`}{the call.}
#'   }
#' @references Juárez, M. A. and Steel, M. F. J. (2010). Model-based
#'   clustering of non-Gaussian panel data based on skew-t distributions.
#'   *Journal of Business & Economic Statistics* 28(1), 52--66.
#' @seealso [fit_twoblock()] for one value of \eqn{\nu}{nu},
#'   [compare_models()], [nu_gamma_prior()].
#' @export
#' @examples
#' returns <- 100 * diff(log(EuStockMarkets))
#' set.seed(1)
#' post <- nu_posterior(returns[1:400, c("DAX", "SMI")],
#'                      returns[1:400, "FTSE", drop = FALSE],
#'                      nu = c(3, 5, 8, 15, 30), nsim = 200, nburn = 50,
#'                      chains = 2)
#' post
#' as.data.frame(post)
#' logml(post)
#' plot(post)
#' draws <- posterior::as_draws_df(post)
#' posterior::summarise_draws(posterior::subset_draws(draws, c("nu", "gamma")))
#' compare_models(post, post$gaussian, post$fits[["5"]])
nu_posterior <- function(x, w = NULL,
                         nu = c(2.1, 2.5, 3.2, 4, 5, 6.3, 8, 10, 12.5, 16, 20, 25, 32, 40,
                                50, 63, 80, 100),
                         nu_prior = nu_gamma_prior(nu), tfrac = 0.1, prior = NULL,
                         nsim = 2000, nburn = 500, chains = NULL, progress = FALSE) {
  call <- match.call()
  grid <- nu_grid(nu, nu_prior, missing(nu_prior))
  batch <- nu_jobs(x, w, grid, tfrac, prior, nsim, nburn, chains, progress)
  raws <- run_jobs(batch$jobs, progress = isTRUE(progress), streams = TRUE)
  nu_result(batch, raws, call)
}

#' The gamma prior of nu over a grid
#'
#' Discretises the gamma distribution with shape `shape` and rate `rate`
#' (by default the gamma(2, 0.1) prior of the degrees of freedom of Juárez
#' and Steel, 2010, with mean 20) over the cells of a grid: the cells are
#' bounded at the geometric midpoints \eqn{\sqrt{\nu_k \nu_{k+1}}}{sqrt(nu_k
#' nu_(k+1))} of neighbouring grid points, the first cell from 0 and the last
#' to infinity, and each grid point gets its cell's probability. The masses
#' sum to one; on a grid that spans part of the distribution, its end points
#' take the mass of the tails.
#'
#' @param nu The grid: distinct positive finite numbers, in any order.
#' @param shape,rate The gamma distribution, positive numbers.
#' @returns The prior masses, in the order of `nu`.
#' @seealso [nu_posterior()]
#' @export
#' @examples
#' grid <- c(2.1, 3, 5, 10, 30, 100)
#' round(nu_gamma_prior(grid), 4)
#' # points added around a posterior mode near 6, the rest of the grid kept
#' finer <- sort(c(grid, seq(5.5, 7, by = 0.5)))
#' round(nu_gamma_prior(finer), 4)
nu_gamma_prior <- function(nu, shape = 2, rate = 0.1) {
  nu <- check_nu_values(nu)
  shape <- check_number(shape, "shape", lower = 0)
  rate <- check_number(rate, "rate", lower = 0)
  if (!is.finite(shape) || !is.finite(rate)) {
    stop_arg("`shape` and `rate` must be finite.")
  }
  order <- order(nu)
  sorted <- nu[order]
  k <- length(sorted)
  edges <- c(0, sqrt(sorted[-k] * sorted[-1]), Inf)
  cdf <- stats::pgamma(edges, shape = shape, rate = rate)
  masses <- numeric(k)
  masses[order] <- diff(cdf)
  masses
}

# The default grid of nu_posterior() with its default masses.
default_nu_grid <- function() {
  nu <- eval(formals(nu_posterior)$nu)
  nu_grid(nu, nu_gamma_prior(nu), TRUE)
}

# The checked grid and its normalised masses, both in increasing order of nu.
nu_grid <- function(nu, nu_prior, default) {
  nu <- check_nu_values(nu)
  if (!is.numeric(nu_prior) || length(nu_prior) != length(nu)) {
    stop_arg("`nu_prior` must be a numeric vector of ", length(nu), " prior masses, one ",
             "per value of `nu`", if (is.numeric(nu_prior)) {
               paste0(", not ", length(nu_prior))
             }, ".")
  }
  bad <- which(!is.finite(nu_prior))
  if (length(bad) > 0) {
    stop_arg("`nu_prior` must be finite; element ", bad[1], " is ", nu_prior[bad[1]], ".")
  }
  bad <- which(nu_prior < 0)
  if (length(bad) > 0) {
    stop_arg("`nu_prior` must not be negative; element ", bad[1], " is ", nu_prior[bad[1]],
             ".")
  }
  if (sum(nu_prior) <= 0) {
    stop_arg("`nu_prior` puts no mass on any value of `nu`; give at least one positive ",
             "mass.")
  }
  order <- order(nu)
  # scaled by the largest mass first, so that huge masses do not overflow the sum
  masses <- as.double(nu_prior[order]) / max(nu_prior)
  list(nu = nu[order], prior = masses / sum(masses),
       source = if (default) "gamma(2, 0.1)" else "given")
}

check_nu_values <- function(nu) {
  if (!is.numeric(nu) || length(nu) == 0) {
    stop_arg("`nu` must be a numeric vector of degrees of freedom, not ",
             if (is.numeric(nu)) "an empty one" else describe(nu), ".")
  }
  bad <- which(!is.finite(nu))
  if (length(bad) > 0) {
    stop_arg("`nu` must be finite; element ", bad[1], " is ", nu[bad[1]], ". The Gaussian ",
             "model, the limit, is fitted as the reference.")
  }
  bad <- which(nu <= 0)
  if (length(bad) > 0) {
    stop_arg("`nu` must be positive; element ", bad[1], " is ", nu[bad[1]], ".")
  }
  if (anyDuplicated(nu)) {
    stop_arg("`nu` repeats ", nu[anyDuplicated(nu)], "; every grid point must differ.")
  }
  as.double(nu)
}

# The jobs of the grid's fits, then the Gaussian reference's, with the grid.
# The prior is resolved once, by the first job, and given to the others.
nu_jobs <- function(x, w, grid, tfrac, prior, nsim, nburn, chains, progress,
                    label = NULL) {
  prefix <- if (is.null(label)) "" else paste0(label, ": ")
  nu_labels <- paste0(prefix, "nu = ", format_nu(grid$nu))
  jobs <- vector("list", length(grid$nu) + 1)
  for (k in seq_along(grid$nu)) {
    jobs[[k]] <- twoblock_job(x, w, "student-t", grid$nu[k], tfrac, prior, nsim, nburn,
                              chains, "consistent", progress, label = nu_labels[k])
    if (k == 1) {
      prior <- jobs[[1]]$info$prior
    }
  }
  jobs[[length(jobs)]] <- twoblock_job(x, w, "gaussian", NULL, tfrac, prior, nsim, 0, 1,
                                       "consistent", progress,
                                       label = paste0(prefix, "gaussian"))
  list(jobs = jobs, grid = grid, label = label, nu_labels = nu_labels)
}

# The "ruvg_nu" object from the samplers' results of nu_jobs(), one list of
# chains per job.
nu_result <- function(batch, raws, call) {
  grid <- batch$grid
  k <- length(grid$nu)
  fits <- lapply(seq_len(k), function(i) {
    fit <- twoblock_fit(batch$jobs[[i]], raws[[i]], call)
    warn_disagreement(fit$logml_chains, batch$nu_labels[i])
    fit
  })
  names(fits) <- as.character(grid$nu)
  gaussian <- twoblock_fit(batch$jobs[[k + 1]], raws[[k + 1]], call)
  values <- t(vapply(fits, logml, numeric(2)))
  combined <- nu_combine(values[, "logml"], values[, "nse"], grid$prior)
  table <- data.frame(nu = grid$nu, logml = unname(values[, "logml"]),
                      nse = unname(values[, "nse"]), prior = grid$prior,
                      post_prob = combined$post_prob)
  first <- fits[[1]]
  structure(list(table = table, logml = combined$logml,
                 nu_summary = nu_summary(grid$nu, combined$post_prob),
                 fits = fits, gaussian = gaussian, nu = grid$nu, nu_prior = grid$prior,
                 nu_prior_source = grid$source, errors = "student-t",
                 estimator = "consistent", first = first$first, second = first$second,
                 prior = first$prior, rows = first$rows, data = first$data,
                 chains = first$chains, nsim = first$nsim, nburn = first$nburn,
                 call = call),
            class = "ruvg_nu")
}

# Posterior probabilities proportional to prior x exp(logml), the log of
# sum(prior x exp(logml)) and its delta-method NSE; the largest term is
# factored out so that nothing overflows.
nu_combine <- function(logml, nse, prior) {
  terms <- log(prior) + logml
  top <- max(terms)
  scaled <- exp(terms - top)
  total <- sum(scaled)
  post <- scaled / total
  list(post_prob = post,
       logml = c(logml = top + log(total), nse = sqrt(sum(post^2 * nse^2))))
}

# Mean, median and the ends of the 90% interval of a distribution on the
# grid; a quantile is the smallest grid point whose cumulative probability
# reaches its level (up to rounding of the cumulative sums).
nu_summary <- function(nu, prob) {
  cum <- cumsum(prob)
  quantile <- function(level) nu[min(which(cum >= level - 1e-9), length(nu))]
  c(mean = sum(prob * nu), median = quantile(0.5), lower = quantile(0.05),
    upper = quantile(0.95))
}

format_percent <- function(p) {
  paste0(formatC(100 * p, format = "f", digits = if (p > 0.999) 2 else 1), "%")
}

format_nu <- function(nu) {
  vapply(nu, function(v) format(v, digits = 4), character(1))
}

# The fits that hold 99% of the posterior probability, the most probable
# first: those that the model with nu unknown rests on.
nu_carrying <- function(object) {
  post <- object$table$post_prob
  order <- order(post, decreasing = TRUE)
  cum <- cumsum(post[order])
  order[seq_len(min(which(cum >= 0.99 - 1e-9), length(post)))]
}

# The diagnostics of the carrying fits, their rows named after nu.
nu_diagnostics <- function(object) {
  keep <- nu_carrying(object)
  parts <- lapply(keep, function(i) {
    d <- object$fits[[i]]$diagnostics
    rownames(d) <- paste0(rownames(d), " (nu = ", format_nu(object$nu[i]), ")")
    d
  })
  do.call(rbind, parts)
}

#' @export
as.data.frame.ruvg_nu <- function(x, row.names = NULL, optional = FALSE, ...) {
  check_nu_result(x)
  table <- x$table
  if (!is.null(row.names)) {
    if (!is.atomic(row.names) || length(row.names) != nrow(table) || anyNA(row.names) ||
        anyDuplicated(row.names)) {
      stop_arg("`row.names` must be NULL or ", nrow(table), " distinct names.")
    }
    rownames(table) <- row.names
  }
  table
}

#' @export
logml.ruvg_nu <- function(object, ...) {
  check_nu_result(object, "object")
  object$logml
}

#' @export
nobs.ruvg_nu <- function(object, ...) {
  check_nu_result(object, "object")
  length(object$rows)
}

#' @export
print.ruvg_nu <- function(x, digits = 4, ...) {
  check_nu_result(x)
  check_digits(digits)
  blocks <- if (length(x$second) > 0) "two-block model" else "first-block model"
  cat("Student-t ", blocks, ", nu unknown\n", sep = "")
  rows <- print_blocks(x)
  at <- if (length(x$nu) == 1) "at one value" else sprintf("at each of %d values", length(x$nu))
  cat("  ", rows, "; ", at, " of nu, ",
      sprintf("%s of %d draws after %d burn-in sweeps", plural(x$chains, "chain"), x$nsim,
              x$nburn), "\n", sep = "")
  prior_text <- if (identical(x$nu_prior_source, "given")) {
    "the given masses"
  } else {
    paste(x$nu_prior_source, "over the grid's cells")
  }
  cat("  prior of nu: ", prior_text, "\n", sep = "")
  cat("  log marginal likelihood (consistent estimator): ", format_logml(x$logml), "\n",
      sep = "")
  cat("  Gaussian model: ", format_logml(logml(x$gaussian)), "\n", sep = "")
  s <- x$nu_summary
  cat(sprintf("  posterior of nu: mean %s, median %s, 90%% interval %s to %s\n",
              format(s[["mean"]], digits = 3), format_nu(s[["median"]]),
              format_nu(s[["lower"]]), format_nu(s[["upper"]])))
  top <- which.max(x$table$post_prob)
  if (x$table$post_prob[top] >= 0.9 && length(x$nu) > 1) {
    cat(sprintf(paste0("  %s of the posterior probability is at nu = %s: a finer grid ",
                       "around it resolves the posterior\n"),
                format_percent(x$table$post_prob[top]), format_nu(x$nu[top])))
  }
  cat("\n")
  shown <- data.frame(
    nu = format_nu(x$table$nu),
    logml = formatC(x$table$logml, format = "f", digits = 3),
    nse = formatC(x$table$nse, format = "g", digits = 2, flag = "#"),
    prior = format(signif(x$table$prior, digits)),
    post_prob = format(signif(x$table$post_prob, digits)),
    stringsAsFactors = FALSE
  )
  print(shown, row.names = FALSE, right = TRUE)
  warn_nu_diagnostics(x)
  invisible(x)
}

# One warning for the carrying fits whose parameters fail the diagnostics.
warn_nu_diagnostics <- function(object) {
  keep <- nu_carrying(object)
  failing <- keep[vapply(keep, function(i) {
    !is.null(diagnostics_warning(object$fits[[i]]$diagnostics, object$chains))
  }, logical(1))]
  if (length(failing) == 0) {
    return(invisible(FALSE))
  }
  failing <- sort(failing)
  message <- paste0("R-hat above 1.01 or bulk ESS below 100 per chain in the fits at nu = ",
                    paste(format_nu(object$nu[failing]), collapse = ", "),
                    "; see summary(x$fits[[\"", object$nu[failing[1]], "\"]]). ",
                    "Run longer chains before relying on these draws.")
  warning(warning_condition(message, "ruvg_diagnostics"))
  invisible(TRUE)
}

#' Plot the posterior of nu
#'
#' Against \eqn{\nu}{nu} on a log axis: the log marginal likelihood of each
#' fit of the grid with bars of plus and minus two numerical standard
#' errors, the Gaussian model's exact value (dashed) and the log marginal
#' likelihood of the model with \eqn{\nu}{nu} unknown (dotted) as reference
#' lines; and the posterior probabilities of the grid points (bars) with
#' their prior masses (open circles).
#'
#' @param x The result of [nu_posterior()].
#' @param which The panels: `"logml"`, `"posterior"` or both (the default,
#'   one above the other). A single panel is drawn in the current figure
#'   region, so that it can take its place in a [layout()].
#' @param ... Graphical arguments of [plot()] (`main`, `xlab`, `ylim`, `pch`,
#'   `col`, ...), each replacing the default of that name in every panel.
#' @returns `x`, invisibly. The graphical parameters ([par()]) are left as
#'   they were.
#' @export
#' @examples
#' set.seed(1)
#' post <- nu_posterior(100 * diff(log(EuStockMarkets))[1:300, 1:2],
#'                      nu = c(3, 6, 12, 24), nsim = 100, nburn = 20, chains = 1)
#' plot(post)
#' plot(post, which = "posterior")
plot.ruvg_nu <- function(x, which = c("logml", "posterior"), ...) {
  if (!is.character(which) || length(which) == 0 || anyNA(which) ||
      !all(which %in% c("logml", "posterior"))) {
    stop_arg("`which` must be \"logml\", \"posterior\" or both.")
  }
  check_nu_result(x)
  dots <- graphical_args(...)
  which <- unique(which)
  op <- graphics::par(no.readonly = TRUE)
  on.exit(restore_par(op, page = length(which) > 1), add = TRUE)
  if (length(which) > 1) {
    graphics::par(mfrow = c(length(which), 1), mar = c(4, 4, 2, 1))
  }
  table <- x$table
  xlim <- range(table$nu) * c(0.9, 1.1)
  mean <- format(x$nu_summary[["mean"]], digits = 3)
  lower <- format_nu(x$nu_summary[["lower"]])
  upper <- format_nu(x$nu_summary[["upper"]])
  xlab <- expression(nu ~ "(log scale)")
  for (panel in which) {
    if (panel == "logml") {
      half <- ifelse(is.na(table$nse), 0, 2 * table$nse)
      gauss <- logml(x$gaussian)[["logml"]]
      unknown <- x$logml[["logml"]]
      draw_graphics(graphics::plot, list(
        x = table$nu, y = table$logml, log = "x", xlim = xlim,
        ylim = range(table$logml - half, table$logml + half, gauss, unknown),
        pch = 19, xlab = xlab, ylab = "log marginal likelihood",
        main = expression("Log marginal likelihood by" ~ nu)), dots)
      bars <- half > 0
      graphics::segments(table$nu[bars], (table$logml - half)[bars], table$nu[bars],
                         (table$logml + half)[bars])
      # the reference lines are labelled at the left, where small nu scores low
      middle <- mean(graphics::par("usr")[3:4])
      graphics::abline(h = gauss, lty = 2)
      graphics::text(xlim[1], gauss, "Gaussian", adj = c(0, if (gauss < middle) -0.5 else 1.5),
                     cex = 0.8)
      graphics::abline(h = unknown, lty = 3)
      graphics::text(xlim[1], unknown, expression(nu ~ "unknown"),
                     adj = c(0, if (unknown < middle) -0.5 else 1.5), cex = 0.8)
    } else {
      draw_graphics(graphics::plot, list(
        x = table$nu, y = table$post_prob, log = "x", xlim = xlim,
        ylim = c(0, max(table$post_prob, table$prior)), type = "h", lwd = 3,
        xlab = xlab, ylab = "probability",
        main = bquote("Posterior of" ~ nu * ": mean" ~ .(mean) * ", 90% interval" ~
                        .(lower) ~ "to" ~ .(upper))), dots)
      graphics::points(table$nu, table$prior, pch = 1)
      graphics::legend("topright", c("posterior", "prior"), lty = c(1, NA), lwd = c(3, NA),
                       pch = c(NA, 1), bty = "n", cex = 0.8)
    }
  }
  invisible(x)
}

# The draws of the model with nu unknown: iterations x chains x variables,
# `nu` first; see the section "Draws averaged over nu" of nu_posterior().
nu_draws_array <- function(x) {
  check_nu_result(x)
  n <- x$nsim
  counts <- allocate_draws(x$table$post_prob, n)
  used <- which(counts > 0)
  iteration <- unlist(lapply(used, function(i) {
    floor((seq_len(counts[i]) - 0.5) * n / counts[i]) + 1
  }))
  source <- rep(used, counts[used])
  order <- order(iteration, source)
  iteration <- iteration[order]
  source <- source[order]
  names <- colnames(x$fits[[1]]$draws)
  values <- array(NA_real_, c(n, x$chains, length(names) + 1),
                  dimnames = list(NULL, NULL, c("nu", names)))
  for (k in seq_len(x$chains)) {
    values[, k, 1] <- x$nu[source]
    for (i in used) {
      at <- source == i
      draws <- x$fits[[i]]$draws[x$fits[[i]]$chain == k, , drop = FALSE]
      values[at, k, -1] <- draws[iteration[at], , drop = FALSE]
    }
  }
  posterior::as_draws_array(values)
}

# n draws split in proportion to the probabilities by largest remainders,
# ties to the earlier element.
allocate_draws <- function(prob, n) {
  share <- prob * n
  counts <- floor(share)
  left <- n - sum(counts)
  if (left > 0) {
    extra <- order(-(share - counts), seq_along(share))[seq_len(left)]
    counts[extra] <- counts[extra] + 1
  }
  counts
}

#' @rdname ruvg_draws
#' @exportS3Method posterior::as_draws_df
as_draws_df.ruvg_nu <- function(x, ...) {
  posterior::as_draws_df(nu_draws_array(x), ...)
}

#' @rdname ruvg_draws
#' @exportS3Method posterior::as_draws_array
as_draws_array.ruvg_nu <- function(x, ...) {
  posterior::as_draws_array(nu_draws_array(x), ...)
}

#' @rdname ruvg_draws
#' @exportS3Method posterior::as_draws
as_draws.ruvg_nu <- function(x, ...) {
  posterior::as_draws_array(nu_draws_array(x), ...)
}

# The label of the Student-t model with nu unknown in comparisons.
nu_unknown_label <- "Student-t, \u03bd unknown"

# A "ruvg_nu" result or a candidate model with nu = "unknown".
nu_unknown <- function(object) {
  inherits(object, "ruvg_nu") || identical(object$nu, "unknown")
}
