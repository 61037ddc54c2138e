# Conditions of the package and the checks that run before any draw: the
# fields of the package's own objects a user may have edited, the scale of the
# data, the results of the compiled samplers, and the translation of the
# compiled core's failures into the user's terms.

ruvg_condition <- function(message, class, parent = NULL, type = c("error", "warning")) {
  type <- match.arg(type)
  classes <- if (type == "error") {
    c(class, "ruvg_error", "error", "condition")
  } else {
    c(class, "ruvg_warning", "warning", "condition")
  }
  structure(class = unique(classes), list(message = message, call = NULL, parent = parent))
}

stop_numeric <- function(..., parent = NULL, class = "ruvg_error_numeric") {
  stop(ruvg_condition(paste0(...), unique(c(class, "ruvg_error_numeric")), parent))
}

warn_numeric <- function(...) {
  warning(ruvg_condition(paste0(...), "ruvg_warning_numeric", type = "warning"))
}

# Field checks ---------------------------------------------------------------

# Each check returns NULL when the value passes, otherwise what is wrong.
is_number <- function(v) is.numeric(v) && length(v) == 1 && !is.na(v)

field_number <- function(lower = -Inf, upper = Inf, whole = FALSE, open = FALSE) {
  function(v) {
    outside <- is_number(v) && (if (open) v <= lower || v >= upper else v < lower || v > upper)
    if (!is_number(v) || !is.finite(v) || outside || (whole && v != round(v))) {
      paste0("must be a single finite ", if (whole) "whole ", "number",
             if (is.finite(lower) || is.finite(upper)) {
               paste0(" ", describe_range(lower, upper, open))
             }, ", not ", describe_value(v))
    }
  }
}

field_string <- function(values) {
  function(v) {
    if (!is.character(v) || length(v) != 1 || is.na(v) || !v %in% values) {
      paste0("must be ", paste0("\"", values, "\"", collapse = " or "), ", not ",
             describe_value(v))
    }
  }
}

field_names <- function(null = TRUE, empty = TRUE) {
  function(v) {
    if (null && is.null(v)) {
      return(NULL)
    }
    if (!is.character(v) || anyNA(v) || any(v == "") || anyDuplicated(v) ||
        (!empty && length(v) == 0)) {
      paste0("must be distinct column names, not ", describe_value(v))
    }
  }
}

describe_value <- function(v) {
  if (is.null(v)) {
    return("NULL")
  }
  if (is.atomic(v) && length(v) == 1 && is.null(dim(v)) && !is.object(v)) {
    return(if (is.character(v)) paste0("\"", v, "\"") else format(v))
  }
  if (is.atomic(v) && !is.object(v)) {
    return(sprintf("a %s vector of length %d", typeof(v), length(v)))
  }
  describe(v)
}

# `x$kappa` for an argument, "`kappa` of model 2" for an object without a name.
field_label <- function(arg, name) {
  if (grepl(" ", arg)) paste0("`", name, "` of ", arg) else paste0("`", arg, "$", name, "`")
}

# Stops at the first field of `object` that fails its check.
check_fields <- function(object, arg, checks) {
  if (!is.list(object)) {
    stop_arg(if (grepl(" ", arg)) arg else paste0("`", arg, "`"),
             " is not a list of the package's fields; it may have been edited.")
  }
  for (name in names(checks)) {
    problem <- checks[[name]](object[[name]])
    if (!is.null(problem)) {
      stop_arg(field_label(arg, name), " ", problem, ".")
    }
  }
  invisible(object)
}

# A prior object from training_prior() or lambda_prior(), possibly edited.
check_prior_object <- function(prior, arg = "prior") {
  check_fields(prior, arg, list(
    type = field_string(c("training", "stated")),
    lamx0 = function(v) {
      if (!is.numeric(v) || length(v) == 0 || any(!is.finite(v)) || any(abs(v) > 1e150)) {
        paste0("must be a numeric vector of finite prior means of at most 1e150 in size, not ",
               describe_value(v))
      }
    },
    kappa = field_number(1e-150, 1e150)
  ))
  if (identical(prior$type, "training")) {
    check_fields(prior, arg, list(
      tfrac = field_number(0, 1, open = TRUE),
      nobs = field_number(1, whole = TRUE),
      ntrain = field_number(1, whole = TRUE),
      rows = function(v) {
        if (!is.numeric(v) || length(v) == 0 || !identical(as.double(v),
            as.double(seq.int(prior$ntrain + 1, length.out = length(v))))) {
          "must be the evaluation rows that follow the training rows"
        }
      },
      first = field_names(),
      second = field_names()
    ))
  }
  invisible(prior)
}

# Data scale -----------------------------------------------------------------

# Cross-products of values beyond about 1e154 overflow and those of spreads
# below about 1e-154 fall into the subnormal range, so such columns cannot
# give a covariance.
check_scale <- function(m, arg) {
  for (j in seq_len(ncol(m))) {
    v <- m[, j]
    spread <- max(v) - min(v)
    what <- matrix_column_label(m, j, arg)
    check_magnitude(v, what)
    if (spread > 0 && spread < 1e-150) {
      stop_arg(what, " varies by only about ", format_order(spread), ": its squared ",
               "deviations underflow double precision. Rescale it (multiply by a power of ",
               "ten).")
    }
  }
  invisible(m)
}

check_magnitude <- function(v, what) {
  top <- max(abs(v))
  if (top > 1e150) {
    stop_arg(what, " has values of order ", format_order(top), ": their squares ",
             "overflow double precision. Rescale it (divide by a power of ten).")
  }
  invisible(v)
}

matrix_column_label <- function(m, j, arg) {
  name <- colnames(m)[j]
  if (is.null(name)) paste0("column ", j, " of ", arg) else paste0("column `", name, "` of ", arg)
}

format_order <- function(v) {
  paste0("1e", format(round(log10(v))))
}

# Columns whose spread is far from 1 and collinearity, in words: what most
# often makes a covariance numerically singular. `blocks` are named by how the
# user knows them ("`x`", "the model matrix").
describe_conditioning <- function(blocks, prior = NULL) {
  blocks <- blocks[!vapply(blocks, function(m) is.null(m) || ncol(m) == 0, logical(1))]
  parts <- character()
  for (label in names(blocks)) {
    m <- blocks[[label]]
    s <- apply(m, 2, stats::sd)
    name <- function(j) if (is.null(colnames(m))) label else
      paste0("`", colnames(m)[j], "` in ", label)
    odd <- which(is.finite(s) & s > 0 & (s < 1e-6 | s > 1e6))
    if (length(odd) > 0) {
      parts <- c(parts, paste0(name(odd), " varies by about ", vapply(s[odd], format_order, "")))
    }
    centre <- abs(colMeans(m))
    far <- setdiff(which(is.finite(s) & s > 0 & centre > 1e6 * s), odd)
    if (length(far) > 0) {
      parts <- c(parts, paste0(name(far), " has a mean of about ",
                               vapply(centre[far], format_order, ""),
                               " against a spread of about ", vapply(s[far], format_order, "")))
    }
  }
  if (length(parts) > 0) {
    return(paste0(paste(parts, collapse = ", "), "; rescale or centre to comparable units ",
                  "(means and standard deviations between about 0.01 and 100)"))
  }
  all <- do.call(cbind, unname(blocks))
  varying <- all[, apply(all, 2, stats::sd) > 0, drop = FALSE]
  if (ncol(varying) > 1) {
    rc <- rcond(stats::cor(varying))
    if (is.finite(rc) && rc < 1e-10) {
      return(paste0("the columns are nearly collinear (reciprocal condition number ",
                    format(signif(rc, 2)), "); drop columns that nearly repeat others"))
    }
  }
  paste0("a covariance of the draws became numerically singular; the data and the prior",
         if (!is.null(prior)) paste0(" (", prior, ")"), " may be on scales too far apart: ",
         "rescale the columns to comparable units, bring the prior to their scale, or drop ",
         "columns that nearly repeat others")
}

# Runs a compiled routine; its failure becomes a "ruvg_error_numeric" that says
# what `what` was doing and, from `blocks`, the likely cause, with the compiled
# core's condition as its parent.
with_core <- function(expr, what, blocks, prior = NULL) {
  tryCatch(expr, error = function(e) {
    if (inherits(e, "ruvg_error")) stop(e)
    stop_numeric(what, " failed: ", describe_conditioning(blocks, prior), " (",
                 conditionMessage(e),
                 ").", parent = e)
  })
}

# Results ---------------------------------------------------------------------

# The terms whose sum is each sampler's log marginal likelihood.
logml_terms <- function(raw) {
  keys <- c("loglik", "priorlam", "prioromx", "prioromwx", "pdfom", "pdflg", "pdfomx",
            "pdfl", "priorbeta", "priors2", "postbeta", "posts2")
  unlist(raw[intersect(keys, names(raw))])
}

# Refuses a log marginal likelihood that is not finite or whose terms are so
# large that their sum carries an error of more than 0.01 log units at double
# precision; warns about a non-finite NSE.
check_logml_terms <- function(value, nse, terms, label) {
  worst <- if (length(terms) > 0) names(terms)[which.max(abs(terms))] else ""
  if (!is.finite(value) || any(!is.finite(terms))) {
    bad <- names(terms)[!is.finite(terms)]
    stop_numeric(label, " is ", format(value), if (length(bad) > 0) {
      paste0(" (", paste0(bad, " = ", format(terms[bad]), collapse = ", "), ")")
    }, ": ", term_advice(c(bad, worst)[1]), class = "ruvg_error_precision")
  }
  error <- length(terms) * .Machine$double.eps * sum(abs(terms))
  if (error > 0.01) {
    big <- names(terms)[abs(terms) >= 0.01 * max(abs(terms))]
    stop_numeric(label, " is lost to cancellation: its terms ",
                 paste0(big, " (", formatC(terms[big], format = "g", digits = 3), ")",
                        collapse = ", "),
                 " leave an error of about ", formatC(error, format = "g", digits = 2),
                 " log units in their sum at double precision. ", term_advice(worst),
                 class = "ruvg_error_precision")
  }
  if (!is.na(nse) && !is.finite(nse)) {
    warn_numeric("the numerical standard error of ", label, " is ", format(nse),
                 ": the ordinates it averages were degenerate. Run longer chains.")
  }
  invisible(value)
}

term_advice <- function(term) {
  switch(term,
    priorlam = , pdfl = , pdflg = paste0(
      "The prior of lambda is far too tight or too wide for the data; choose a `kappa` ",
      "closer to the scale of the data, or a training-sample prior."),
    priorbeta = , postbeta = paste0(
      "The prior of the coefficients is far from the scale of the data; choose `b0` and ",
      "`B0` on the scale of the coefficients."),
    priors2 = , posts2 = paste0(
      "The prior of sigma^2 is far from the scale of the residuals; choose `s2mean` and ",
      "`s2sd` on their scale."),
    paste0("The data or the prior are on an extreme scale; rescale the columns to ",
           "comparable units."))
}

# The samplers' results of a job, chain by chain: finite draws and a log
# marginal likelihood whose terms kept their precision.
check_raws <- function(raws, job) {
  model <- if (is.null(job$label)) "" else paste0("model `", job$label, "`: ")
  for (k in seq_along(raws)) {
    r <- raws[[k]]
    chain <- if (length(raws) > 1) sprintf(" of chain %d", k) else ""
    if (!is.null(r$logmarg)) {
      nse <- if (is.null(r$margnse)) r$nse else r$margnse
      check_logml_terms(r$logmarg, nse, logml_terms(r),
                        paste0(model, "the log marginal likelihood", chain))
    }
    draws <- r[intersect(c("lambdam", "lambda", "gammam", "omxm", "ox", "omwxm", "betam",
                           "s2m", "num"), names(r))]
    bad <- names(draws)[!vapply(draws, function(d) all(is.finite(d)), logical(1))]
    if (length(bad) > 0) {
      stop_numeric(model, "the sampler", chain, " gave non-finite draws (",
                   paste(bad, collapse = ", "), "): ", term_advice(""),
                   class = "ruvg_error_precision")
    }
  }
  invisible(raws)
}

# The exact Gaussian log marginal likelihood of a job's rows, refused when it
# is not finite.
gaussian_exact_logml <- function(info, label) {
  model <- if (is.null(label)) "" else paste0("model `", label, "`: ")
  exact <- with_core(gaussian_logml(info$x, info$w, info$prior),
                     paste0(model, "the Gaussian marginal likelihood"),
                     list("`x`" = info$x, "`w`" = info$w))
  check_logml_terms(exact[["logml"]], NA, c(logml = exact[["logml"]]),
                    paste0(model, "the log marginal likelihood"))
  exact
}

# Fitted objects -------------------------------------------------------------

field_whole <- function(lower) field_number(lower, whole = TRUE)

field_finite_numeric <- function(min_length = 1) {
  function(v) {
    if (!is.numeric(v) || length(v) < min_length || any(!is.finite(v))) {
      paste0("must be a numeric vector of finite values, not ", describe_value(v))
    }
  }
}

# The fields of a fit of fit_twoblock() or bayes_lm() that its methods read.
check_fit <- function(x, arg = "x") {
  check_fields(x, arg, list(
    draws = function(v) {
      if (!is.matrix(v) || !is.numeric(v) || nrow(v) == 0 || ncol(v) == 0 ||
          !is.null(field_names(null = FALSE)(colnames(v))) || any(!is.finite(v))) {
        "must be a numeric matrix of finite draws with one named column per parameter"
      }
    },
    chains = field_whole(1)
  ))
  n <- nrow(x$draws)
  check_fields(x, arg, list(
    nsim = function(v) {
      if (!is_number(v) || v * x$chains != n) {
        paste0("must be the number of draws of each chain (", n / x$chains, ")")
      }
    },
    nburn = field_whole(0),
    chain = function(v) {
      if (!is.numeric(v) || !identical(as.integer(v), rep(seq_len(x$chains), each = x$nsim))) {
        "must give the chain of each row of the draws, the chains one after the other"
      }
    },
    logml = function(v) {
      if (!is.numeric(v) || !identical(names(v), c("logml", "nse")) || !is.finite(v[[1]]) ||
          !(is.na(v[[2]]) || (is.finite(v[[2]]) && v[[2]] >= 0))) {
        paste0("must be c(logml = , nse = ) with a finite log marginal likelihood and an ",
               "NSE that is NA or a non-negative number")
      }
    },
    logml_chains = function(v) {
      m <- if (is.list(v)) v$chains
      if (!is.matrix(m) || !is.numeric(m) || nrow(m) != x$chains ||
          !all(c("logml", "nse") %in% colnames(m))) {
        "must hold `chains`, the matrix of each chain's `logml` and `nse`"
      }
    },
    diagnostics = function(v) {
      if (!is.matrix(v) || !is.numeric(v) ||
          !all(c("rhat", "ess_bulk", "ess_tail") %in% colnames(v)) ||
          !all(colnames(x$draws) %in% rownames(v))) {
        "must be the matrix of `rhat`, `ess_bulk` and `ess_tail`, one row per parameter"
      }
    }
  ))
  if (inherits(x, "ruvg_lm")) {
    check_fields(x, arg, list(
      draws = function(v) {
        if (!"sigma2" %in% colnames(v) || any(v[, "sigma2"] <= 0)) {
          "must hold the positive draws of sigma^2 in its column `sigma2`"
        }
      },
      y = field_finite_numeric(),
      # fits of earlier versions hold no model matrix
      X = function(v) {
        if (!is.null(v) && (!is.matrix(v) || !is.numeric(v) || any(!is.finite(v)) ||
                            nrow(v) != length(x$y) || ncol(v) != ncol(x$draws) - 1)) {
          "must be the model matrix, one row per value of `y` and one column per coefficient"
        }
      },
      terms = function(v) if (!inherits(v, "terms")) "must be the model terms",
      prior = function(v) if (!is.list(v)) "must be the list of the prior's settings"
    ))
  } else {
    check_fields(x, arg, list(
      errors = field_string(c("gaussian", "student-t")),
      first = field_names(null = FALSE, empty = FALSE),
      second = field_names(),
      prior = function(v) if (!inherits(v, "ruvg_prior")) "must be a prior of class <ruvg_prior>",
      rows = function(v) {
        if (!is.numeric(v) || length(v) == 0 || anyNA(v) || any(v < 1)) {
          "must be the indices of the evaluation rows"
        }
      },
      data = function(v) {
        if (!is.list(v) || !is.matrix(v$x) || !is.numeric(v$x) ||
            !identical(colnames(v$x), x$first) ||
            !(if (length(x$second) == 0) is.null(v$w) else
                is.matrix(v$w) && is.numeric(v$w) && identical(colnames(v$w), x$second))) {
          "must be the list of the blocks' data, `x` and `w`, with the blocks' columns"
        }
      }
    ))
    check_fields(x, arg, list(
      rows = function(v) {
        if (any(v != round(v)) || any(v > nrow(x$data$x)) ||
            (!is.null(x$data$w) && nrow(x$data$w) != nrow(x$data$x))) {
          "must be indices of rows of the data `x` and `w`, which have the same rows"
        }
      },
      draws = function(v) {
        two <- length(x$second) > 0
        expected <- c(sprintf("lambda[%s]", x$first),
                      if (two) gamma_names(x$first, x$second), vech_names("Omegax", x$first),
                      if (two) vech_names("Omegawx", x$second))
        diagonal <- c(vech_diagonal("Omegax", x$first),
                      if (two) vech_diagonal("Omegawx", x$second))
        if (!all(expected %in% colnames(v)) || any(v[, diagonal] <= 0)) {
          "must hold a column of draws of every parameter of the blocks, with positive variances"
        }
      }
    ))
    if (identical(x$errors, "student-t")) {
      check_fields(x, arg, list(
        # "unknown" for a fit that samples nu
        nu = function(v) if (!identical(v, "unknown")) field_number(0, open = TRUE)(v),
        estimator = function(v) {
          if (!is.null(v)) field_string(c("consistent", "classic"))(v)
        }))
    }
    if (identical(x$nu, "unknown")) {
      check_nu_fit(x, arg)
    }
    check_prior_object(x$prior, paste0(arg, "$prior"))
  }
  invisible(x)
}

# The fields of a fit with nu sampled that its methods read beyond a fit's.
check_nu_fit <- function(x, arg) {
  check_fields(x, arg, list(
    draws = function(v) {
      if (!"nu" %in% colnames(v) || any(v[, "nu"] <= 0)) {
        "must hold the positive draws of nu in its column `nu`"
      }
    },
    nu_star = field_number(0, open = TRUE),
    nu_density = function(v) {
      if (!is.data.frame(v) || !all(c("nu", "density", "prior") %in% names(v)) ||
          nrow(v) < 2 || any(!is.finite(v$nu)) || any(!is.finite(v$density))) {
        "must be the data frame of the posterior density of nu (`nu`, `density`, `prior`)"
      }
    },
    nu_summary = field_nu_summary,
    logml_parts = function(v) {
      keys <- c("at_nu_star", "nse_at_nu_star", "log_prior", "log_posterior",
                "nse_log_posterior")
      if (!is.numeric(v) || !all(keys %in% names(v))) {
        paste0("must hold the terms ", paste0("`", keys, "`", collapse = ", "))
      }
    }
  ))
  check_nu_prior(x$nu_prior, paste0(arg, "$nu_prior"))
  invisible(x)
}

# The posterior summary of nu of a fit with nu unknown or of nu_posterior().
field_nu_summary <- function(v) {
  if (!is.numeric(v) || !all(c("mean", "median", "lower", "upper") %in% names(v)) ||
      any(!is.finite(v))) {
    "must hold the finite posterior `mean`, `median`, `lower` and `upper` of nu"
  }
}

# A fit, or a result of nu_posterior().
check_model_object <- function(x, arg) {
  if (inherits(x, "ruvg_nu")) check_nu_result(x, arg) else check_fit(x, arg)
}

# A result of nu_posterior().
check_nu_result <- function(x, arg = "x") {
  check_fields(x, arg, list(
    table = function(v) {
      cols <- c("nu", "logml", "nse", "prior", "post_prob")
      distribution <- function(p) all(p >= 0) && abs(sum(p) - 1) < 1e-8
      if (!is.data.frame(v) || nrow(v) == 0 || !all(cols %in% names(v)) ||
          !all(vapply(v[cols], function(c) is.numeric(c) && all(is.finite(c)), logical(1))) ||
          any(v$nu <= 0) || !distribution(v$prior) || !distribution(v$post_prob)) {
        paste0("must be a data frame of finite `nu`, `logml`, `nse`, `prior` and ",
               "`post_prob`, one row per grid point, the last two probabilities that sum ",
               "to one")
      }
    },
    fits = function(v) {
      if (!is.list(v) || length(v) != NROW(x$table) ||
          !all(vapply(v, inherits, logical(1), what = "ruvg_fit"))) {
        "must be the list of the grid's fits, one per row of the table"
      }
    },
    gaussian = function(v) if (!inherits(v, "ruvg_fit")) "must be the Gaussian model's fit",
    logml = function(v) {
      if (!is.numeric(v) || length(v) != 2 || any(!is.finite(v))) {
        "must be c(logml = , nse = ), both finite"
      }
    },
    nu_summary = field_nu_summary,
    nu = function(v) {
      if (!is.numeric(v) || !identical(as.double(v), as.double(x$table$nu))) {
        "must be the grid of the table"
      }
    },
    logml_grid = function(v) {
      if (!is.numeric(v) || length(v) != 2 || any(!is.finite(v))) {
        "must be c(logml = , nse = ), both finite"
      }
    },
    interpolated = function(v) {
      finite <- function(e) is.numeric(e) && length(e) > 0 && all(is.finite(e))
      if (!is.null(v) && (!is.list(v) || !finite(v$logml) || !finite(v$nu_summary) ||
                          !finite(v$outside) || !is.data.frame(v$curve))) {
        paste0("must be NULL or the interpolated posterior (`logml`, `nu_summary`, ",
               "`outside` and `curve`)")
      }
    },
    chains = field_whole(1),
    nsim = field_whole(1),
    nburn = field_whole(0)
  ))
  for (i in seq_along(x$fits)) {
    check_fit(x$fits[[i]], sprintf("%s$fits[[%d]]", arg, i))
    if (x$fits[[i]]$chains != x$chains || x$fits[[i]]$nsim != x$nsim) {
      stop_arg("`", arg, "$fits[[", i, "]]` does not have the `chains` and `nsim` of `", arg,
               "`.")
    }
  }
  check_fit(x$gaussian, paste0(arg, "$gaussian"))
  for (field in c("first", "second", "rows", "data", "prior")) {
    if (!identical(x[[field]], x$fits[[1]][[field]])) {
      stop_arg(field_label(arg, field), " must be the `", field, "` of its fits.")
    }
  }
  if (!is.null(x$nu_prior_density)) {
    check_nu_prior(x$nu_prior_density, paste0(arg, "$nu_prior_density"))
  }
  invisible(x)
}

# A table of compare_models().
check_comparison <- function(x, arg = "x") {
  cols <- c("model", "logml", "nse", "log_bf", "post_prob", "chains", "rhat", "ess_bulk",
            "ess_tail")
  if (!is.data.frame(x) || nrow(x) == 0 || !all(cols %in% names(x))) {
    stop_arg("`", arg, "` must be a comparison from compare_models() with the columns ",
             paste0("`", cols, "`", collapse = ", "), ".")
  }
  problem <- function(col, text) stop_arg(field_label(arg, col), " ", text, ".")
  if (!is.character(x$model) || anyNA(x$model)) problem("model", "must be the models' labels")
  for (col in c("logml", "log_bf", "post_prob")) {
    if (!is.numeric(x[[col]]) || any(!is.finite(x[[col]]))) {
      problem(col, "must be finite numbers")
    }
  }
  for (col in c("nse", "chains", "rhat", "ess_bulk", "ess_tail")) {
    if (!is.numeric(x[[col]]) || any(is.infinite(x[[col]]) | is.nan(x[[col]]))) {
      problem(col, "must be numbers or NA")
    }
  }
  # the columns of loo = TRUE
  for (col in intersect(c("elpd_loo", "se_elpd_loo"), names(x))) {
    if (!is.numeric(x[[col]]) || any(!is.finite(x[[col]]))) {
      problem(col, "must be finite numbers")
    }
  }
  if (!is.null(x$n_bad_k) && (!is.numeric(x$n_bad_k) || anyNA(x$n_bad_k) ||
                              any(x$n_bad_k < 0))) {
    problem("n_bad_k", "must be counts of rows")
  }
  # the columns of lfo = TRUE: NA for results of nu_posterior()
  for (col in intersect(c("elpd_lfo", "se_elpd_lfo"), names(x))) {
    if (!is.numeric(x[[col]]) || any(is.infinite(x[[col]]) | is.nan(x[[col]]))) {
      problem(col, "must be finite numbers or NA")
    }
  }
  if (!is.null(x$n_refits) && (!is.numeric(x$n_refits) ||
                               any(x$n_refits < 0, na.rm = TRUE))) {
    problem("n_refits", "must be counts of refits or NA")
  }
  fits <- attr(x, "fits")
  if (!is.null(fits) && (!is.list(fits) || length(fits) != nrow(x) ||
                         !all(vapply(fits, is_fitted, logical(1))))) {
    stop_arg("the attribute \"fits\" of `", arg, "` must hold one fitted model per row.")
  }
  check_models(fits, sprintf("attr(%s,\"fits\")[[%%d]]", arg))
  invisible(x)
}

# A candidate model of candidate_model(), possibly edited.
check_candidate <- function(x, arg) {
  check_fields(x, arg, list(
    # NULL for every other column, in one block at most
    first = field_names(null = is.list(x) && !is.null(x$second), empty = FALSE),
    second = field_names(),
    errors = field_string(c("gaussian", "student-t"))
  ))
  if (length(intersect(x$first, x$second)) > 0) {
    stop_arg("`", arg, "` has a column in both `first` and `second`.")
  }
  if (identical(x$errors, "student-t") && !identical(x$nu, "unknown")) {
    check_fields(x, arg, list(nu = field_number(0, open = TRUE)))
  }
  if (identical(x$errors, "gaussian") && !is.null(x$nu)) {
    stop_arg(field_label(arg, "nu"), " must be NULL for Gaussian errors, not ",
             describe_value(x$nu), ".")
  }
  if (nu_unknown(x) && !is.null(x$nu_prior)) {
    check_nu_prior(x$nu_prior, paste0(arg, "$nu_prior"))
  }
  invisible(x)
}

# A prior setting of the regression whose square or inverse would leave double
# precision.
check_prior_scale <- function(v, arg, positive = FALSE) {
  if (any(abs(v) > 1e150) || (positive && any(v < 1e-150))) {
    stop_arg("`", arg, "` must lie ", if (positive) "between 1e-150 and 1e150" else
               "within 1e150 of 0", ": its square or inverse would overflow double precision.")
  }
  v
}

# Method arguments -------------------------------------------------------------

check_digits <- function(digits) {
  if (!is.numeric(digits) || length(digits) != 1 || is.na(digits) || digits < 1 ||
      digits > 22 || digits != round(digits)) {
    stop_arg("`digits` must be a whole number from 1 to 22.")
  }
  digits
}

check_probs <- function(probs) {
  if (!is.numeric(probs) || length(probs) == 0 || any(!is.finite(probs)) ||
      any(probs < 0 | probs > 1)) {
    stop_arg("`probs` must be a non-empty vector of probabilities in [0, 1].")
  }
  probs
}

#' Conditions raised by ruvg
#'
#' The errors of the user functions have classes that a caller can catch
#' with [tryCatch()] or `rlang::try_fetch()`, all inheriting from
#' `"ruvg_error"` and `"error"`:
#' \describe{
#'   \item{`"ruvg_error_argument"`}{an argument, a field of one of the
#'     package's objects that was edited (for example `prior$kappa`), or a
#'     column of the data is unusable; the message names it and says what is
#'     wrong. Data columns with values beyond 1e150 in size, or spreads below
#'     1e-150, are refused: their squares leave double precision.}
#'   \item{`"ruvg_error_numeric"`}{the compiled core failed, typically because a
#'     covariance became numerically singular. The message names the model
#'     and the sampler and the likely cause in the data's terms (a column's
#'     scale, a mean far larger than its spread, collinear columns) or the
#'     prior's, and what to do. The condition of the compiled core is kept
#'     as the element `parent`, rlang-style.}
#'   \item{`"ruvg_error_precision"`}{(also a `"ruvg_error_numeric"`) a sampler
#'     gave a non-finite log marginal likelihood or non-finite draws, or a
#'     log marginal likelihood whose terms are so large that their sum carries
#'     an error of more than 0.01 log units at double precision; the message
#'     names the terms.}
#' }
#' Warnings: `"ruvg_chains_disagree"` and `"ruvg_diagnostics"` (see
#' [fit_twoblock()]), `"ruvg_warning_numeric"` (inheriting from
#' `"ruvg_warning"`) for a non-finite numerical standard error or a summary
#' of a single draw, and `"ruvg_warning_threads"` (also a `"ruvg_warning"`)
#' for `threads` beyond the cores available.
#'
#' @name ruvg_conditions
#' @examples
#' err <- tryCatch(lambda_prior(c(0, 0), kappa = -1), error = identity)
#' class(err)
#' conditionMessage(err)
#' pr <- lambda_prior(c(0, 0), 1)
#' pr$kappa <- Inf
#' returns <- 100 * diff(log(EuStockMarkets))
#' tryCatch(fit_twoblock(returns[, 1:2], prior = pr),
#'          ruvg_error_argument = function(e) conditionMessage(e))
NULL
