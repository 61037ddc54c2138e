#' Specify a model for a comparison
#'
#' Describes a two-block or first-block model of the columns of a data set
#' without fitting it; [compare_models()] fits it on its `data`. The blocks
#' are given by their column names, or by a formula as in [fit_twoblock()]:
#' `FTSE ~ DAX + SMI + CAC` (second block on the left, first block on the
#' right), `cbind(FTSE, SMI) ~ DAX + CAC`, `~ DAX + SMI` for the first block
#' alone, `FTSE ~ .` for every other column in the first block.
#'
#' @param first The names of the first-block columns (distinct and not
#'   empty), `NULL` for every column not in `second`, or a formula that names
#'   both blocks.
#' @param second The names of the second-block columns: `NULL` for every
#'   other column of the data, `character()` for the first block alone. Not
#'   used with a formula.
#' @param errors `"gaussian"` or `"student-t"`. By default Student-t when
#'   `nu` is given, Gaussian otherwise; `"gaussian"` with a `nu` is refused.
#' @param nu The degrees of freedom of Student-t errors: a positive number,
#'   or `"unknown"` for the Student-t model with \eqn{\nu}{nu} unknown, which
#'   [compare_models()] fits as [fit_twoblock()] does with `nu = "unknown"`,
#'   sampling \eqn{\nu}{nu} under `nu_prior`.
#' @param nu_prior The prior of \eqn{\nu}{nu} when it is unknown, from
#'   [nu_prior_gamma()].
#' @param ... Not used: arguments of other names are refused (the run
#'   lengths of the fits are arguments of [compare_models()]).
#' @returns An object of class `"ruvg_candidate"`.
#' @seealso [compare_models()]
#' @export
#' @examples
#' candidate_model(c("DAX", "SMI"), nu = 5)
#' candidate_model(FTSE ~ DAX + SMI, nu = "unknown")
#' candidate_model(FTSE ~ .)
#' # one candidate model per choice of the second-block variable
#' lapply(colnames(EuStockMarkets), function(v) {
#'   candidate_model(setdiff(colnames(EuStockMarkets), v), v)
#' })
candidate_model <- function(first, second = NULL, errors = c("gaussian", "student-t"),
                            nu = NULL, nu_prior = nu_prior_gamma(), ...) {
  check_dots(..., .fun = "candidate_model()")
  if (is_formula(first)) {
    if (!is.null(second)) {
      stop_arg("with a formula in `first`, its left side names the second block; leave ",
               "`second` out.")
    }
    names <- block_formula_names(first)
    # `.`: every other column of the data
    second <- names$second
    first <- if (names$dot) NULL else names$first
    if (!is.null(first) && length(first) == 0) {
      stop_arg("the right side of `first` names no column of the first block.")
    }
  }
  check_candidate_names(first, second)
  errors <- resolve_errors(errors, nu)
  nu <- if (errors != "student-t") {
    NULL
  } else if (is.character(nu)) {
    if (!identical(nu, "unknown")) {
      stop_arg("`nu` must be a positive number or \"unknown\".")
    }
    nu
  } else {
    check_nu(nu)
  }
  candidate <- list(first = first, second = second, errors = errors, nu = nu)
  if (identical(nu, "unknown")) {
    candidate$nu_prior <- check_nu_prior(nu_prior)
  }
  structure(candidate, class = "ruvg_candidate")
}

# The column names of a candidate model's blocks: NULL for every other
# column (in one block at most), otherwise distinct non-empty names.
check_candidate_names <- function(first, second) {
  if (!is.null(first) && (!is.character(first) || length(first) == 0 || anyNA(first))) {
    stop_arg("`first` must be the names of the first block's columns, not ",
             describe_value(first), ".")
  }
  if (!is.null(second) && (!is.character(second) || anyNA(second))) {
    stop_arg("`second` must be NULL or the names of the second block's columns, not ",
             describe_value(second), ".")
  }
  if (is.null(first) && is.null(second)) {
    stop_arg("`first` must name the first block's columns when `second` is NULL (every ",
             "other column).")
  }
  if (any(first == "")) stop_arg("`first` has an empty column name.")
  if (any(second == "")) stop_arg("`second` has an empty column name.")
  repeated <- unique(c(first, second)[duplicated(c(first, second))])
  if (length(repeated) > 0) {
    stop_arg("a column can appear only once in `first` and `second`; ", name_list(repeated),
             " appears twice.")
  }
  invisible()
}

#' @export
print.ruvg_candidate <- function(x, ...) {
  check_dots(..., .fun = "print()")
  check_candidate(x, "x")
  others <- function(v) {
    if (is.null(v)) "every other column" else if (length(v) == 0) "none" else
      paste(v, collapse = ", ")
  }
  second <- others(x$second)
  errors <- if (x$errors == "gaussian") {
    "Gaussian"
  } else if (nu_unknown(x)) {
    paste0("Student-t (nu unknown, prior ", nu_prior_label(candidate_nu_prior(x)), ")")
  } else {
    sprintf("Student-t (nu = %s)", x$nu)
  }
  cat(errors, " candidate model\n  first block: ", others(x$first),
      "\n  second block: ", second, "\n", sep = "")
  invisible(x)
}

#' Compare models by their marginal likelihoods
#'
#' Scores several models on the same evaluation rows with the same
#' training-sample prior and tabulates their log marginal likelihoods, log
#' Bayes factors against the best model and posterior probabilities under
#' equal prior odds, best first.
#'
#' Models can be given fitted, by [fit_twoblock()], [nu_posterior()] or
#' [bayes_lm()], or as candidate models that are fitted here on `data`:
#' [candidate_model()] objects for two-block and first-block models, formulas
#' for regressions. Lists of them are taken apart, so `compare_models(candidates,
#' data = d)` works for a list `candidates`. Names of the arguments (or of the
#' list) label the models; the Student-t model with \eqn{\nu}{nu} unknown (a
#' [nu_posterior()] result, or a candidate model with `nu = "unknown"`) is
#' labelled "Student-t, nu unknown" by default. A named argument that holds no
#' model is refused as an argument this function does not take (`seed = 1`:
#' call [set.seed()] before it); `errors`, `nu` and `nu_prior` belong to
#' [candidate_model()].
#'
#' @section Same rows, same prior:
#' A marginal likelihood is the density of particular data under a particular
#' prior, so models are comparable only on the same rows with the same prior.
#' Every candidate model is fitted with a prior from the first rows of `data`
#' (see [training_prior()]) and scored on the remaining rows; fitted models
#' must agree in their data, columns and training rows, or the comparison
#' stops with the reason.
#'
#' Gaussian models are scored exactly, by [xmarg()] (first block) plus
#' [wmarg()] (second block given the first) on the evaluation rows, Student-t
#' models by [ruvsimtc()] or [ruvsimxtc()] (with `estimator = "classic"`,
#' [ruvsimt()] or [ruvsimxt()]) run on the same rows with the prior that
#' [makelamprior()] builds from the training rows. The priors of the
#' covariances are matched: `xmarg` with `pdim` = p1 has the kernel
#' \eqn{|\Omega_x|^{-(2 pdim - dfoff + 1)/2}}{|Omegax|^-(2 pdim - dfoff + 1)/2},
#' which is the Student-t
#' samplers' \eqn{|\Omega_x|^{-(p_1 - p_2 + 1)/2}}{|Omegax|^-(p1 - p2 + 1)/2}
#' when `dfoff` = p1 + p2 (two
#' blocks) and \eqn{|\Omega_x|^{-(p_1 + 1)/2}}{|Omegax|^-(p1 + 1)/2} when
#' `dfoff` = p1 (first block
#' alone). With the prior \eqn{\lambda \mid \Omega_x \sim N(lamx0,
#' \kappa\,\Omega_x)}{lambda | Omegax ~ N(lamx0,
#' kappa Omegax)} and that kernel, the posterior of \eqn{\Omega_x} is
#' inverse Wishart with ne + pdim - dfoff degrees of freedom, as `xmarg` uses,
#' exactly when `pdim` = p1. `wmarg` with `pdim` = p1 + p2 has their
#' \eqn{|\Omega_{w|x}|^{-(p_1 + p_2 + 1)/2}}{|Omegawx|^-(p1 + p2 + 1)/2}, and
#' the flat prior on
#' \eqn{\gamma} leaves ne degrees of freedom for \eqn{\Omega_{w|x}}. The
#' kernels are unnormalised in both families in the same way, so the figures
#' are on one scale.
#'
#' @section Accuracy:
#' Gaussian values are exact (standard error `NA`). Student-t values by the
#' consistent estimator (the default; see [fit_twoblock()] for its full
#' conditionals and evaluation point) converge to the model's log marginal
#' likelihood, and their numerical standard error (NSE) is their error:
#' against exact values (by quadrature for a first block of one variable, and
#' the Gaussian closed forms for `nu` = 1e6) they fell within 2 NSE in every
#' case measured, and over independent runs their spread matched their NSE. A
#' Student-t model with a very large `nu` scores within its NSE of the
#' Gaussian model on Gaussian data. Judge a log Bayes factor between two
#' estimated models by the square root of the sum of their squared NSEs.
#'
#' The classic estimator (`estimator = "classic"`: an \eqn{\Omega_x} step
#' without the prior's term and degree of freedom, \eqn{n} instead of
#' \eqn{n + p_1}{n + p1} degrees of freedom for \eqn{\Omega_{w|x}}, and prior
#' kernels taken at the mean covariance draws) does not converge to the exact
#' value, and its NSE says nothing of that. Against exact values, with 5,000
#' stored sweeps after 500 burn-in sweeps, it was off by -0.12 log units (23
#' NSE) for a first block of t data with `nu` = 5, by -0.04 to -0.06 (6 to 7
#' NSE) for two blocks with `nu` from 3 to 5, and by -0.003 to -0.018 (85 to
#' 120 NSE) with `nu` = 1e6, where the exact value is the Gaussian one. With
#' it, read log Bayes factors closer than about 0.1 as ties.
#'
#' @section Many models, many cores:
#' Candidate models are fitted with `future.apply::future_lapply()` over one
#' flat list of tasks, one per chain of every model, so that each worker of
#' the plan runs one chain at a time and no model starts a parallel loop of
#' its own. Each task gets its own reproducible L'Ecuyer-CMRG random-number
#' stream, seeded from one draw of R's current generator, so results depend
#' on the seed set before the call and not on the plan; the session's
#' generator kind is left as it was. Choose the plan with `future::plan()`:
#' `plan(sequential)` (the default), `plan(multisession, workers = 4)` on one
#' machine, or a cluster plan, with the same code:
#' `plan(cluster, workers = c("host1", "host2"))` spreads the chains over
#' machines. On 10,000 evaluation rows or more the Student-t chains run on the
#' threaded samplers, each with the cores of its round's share (`threads`,
#' see the section "Threads and large data" of [fit_twoblock()]), at most the
#' cores of the host it runs on; their results are the same for any number of
#' threads, so a comparison gives the same figures on one machine and on
#' many. A threaded BLAS such as OpenBLAS starts threads of its own; with
#' many workers on one machine, set `Sys.setenv(OPENBLAS_NUM_THREADS = "1",
#' OMP_NUM_THREADS = "1")` before `plan()` starts them so that they do not
#' compete. Each chain signals its progress while it runs, which
#' `progressr::with_progress()` or global handlers report; `progress = TRUE`
#' shows a bar with the estimated time to completion even in a batch
#' session, and `progressr::handlers()` chooses its form.
#'
#' Several chains per model are combined as [fit_twoblock()] describes: the
#' mean of the chains' estimates, an NSE from both the chains' NSEs and their
#' spread, and a warning naming the model when the chains disagree.
#'
#' A candidate model with `nu = "unknown"` is fitted in two rounds, as
#' [fit_twoblock()] with `nu = "unknown"` is: its chains with \eqn{\nu}{nu}
#' drawn run with the other models' chains, then its fixed-\eqn{\nu}{nu}
#' chains at \eqn{\nu^*}{nu*} and the ordinates of \eqn{\nu}{nu} (each round
#' one list of tasks, with streams from one draw of R's generator); it always
#' uses the consistent estimator.
#'
#' @param ... Fitted models, candidate models, formulas (of regressions), or
#'   lists of them.
#' @param data The data of the candidate models: a numeric matrix, data frame or
#'   time series with the named columns for [candidate_model()] objects (the
#'   columns they use must be numeric and complete); a data frame for
#'   formulas. `data`, `tfrac`, `nsim`, `nburn`, `chains`, `estimator`,
#'   `progress` and `threads` (but for `lfo = TRUE`) apply to candidate models
#'   only: with fitted models alone they are refused.
#' @param tfrac The training fraction of the candidate models' priors.
#' @param nsim,nburn The run lengths of each chain of the candidate models'
#'   fits.
#' @param estimator The estimator of the Student-t candidate models' log
#'   marginal likelihoods, `"consistent"` or `"classic"` (see
#'   [fit_twoblock()]). Fitted models keep the estimator they were fitted
#'   with; the printed table says which made each Student-t figure.
#' @param chains The number of chains of each candidate model: `NULL` for the
#'   defaults of [fit_twoblock()] and [bayes_lm()] (four, one for Gaussian
#'   two-block models), or a positive whole number for every model.
#' @param progress `TRUE` for a progress bar over the chains of all models,
#'   `FALSE` (the default) for none.
#' @param threads The most threads of each chain of the candidate models on
#'   the threaded samplers (and of the refits of `lfo = TRUE`): `NULL` for the
#'   cores available to each chain, or a whole number of at least 1 (see
#'   [fit_twoblock()]).
#' @param loo `TRUE` to add the leave-one-out columns (see [loo.ruvg_fit()]),
#'   which cost a pass over every draw of every model.
#' @param lfo `TRUE` to add the leave-future-out columns of [lfo()] with its
#'   defaults: the one-step-ahead scores of each model, exact for Gaussian
#'   models, by PSIS-LFO with refits for the others (a few fits' time per
#'   model). `compare_lfo(attr(cmp, "lfo"))` compares them and plots the
#'   cumulative log Bayes factors over time. Not for [nu_posterior()] results,
#'   whose columns are `NA`.
#' @returns A data frame of class `"ruvg_comparison"`, one row per model, best
#'   first, with columns
#'   \describe{
#'     \item{`model`}{the label;}
#'     \item{`logml`}{the log marginal likelihood;}
#'     \item{`nse`}{its numerical standard error (`NA` when exact);}
#'     \item{`log_bf`}{the log Bayes factor against the best model (0 for the
#'       best, negative for the others);}
#'     \item{`post_prob`}{the posterior probability under equal prior odds;}
#'     \item{`chains`}{the number of chains (of each fit of the grid, for
#'       the model with \eqn{\nu}{nu} unknown);}
#'     \item{`rhat`, `ess_bulk`, `ess_tail`}{the largest R-hat and the
#'       smallest bulk and tail effective sample sizes over the model's
#'       parameters (see [summary.ruvg_fit()]); for the model with
#'       \eqn{\nu}{nu} unknown, over the parameters of the fits that hold
#'       99% of the posterior probability of \eqn{\nu}{nu}.}
#'     \item{`elpd_loo`, `se_elpd_loo`, `n_bad_k`}{with `loo = TRUE`: the
#'       PSIS-LOO expected log predictive density of the evaluation rows, its
#'       standard error, and the number of rows whose Pareto k exceeds 0.7,
#'       where the estimate is unreliable;}
#'     \item{`elpd_lfo`, `se_elpd_lfo`, `n_refits`}{with `lfo = TRUE`: the sum
#'       of the one-step-ahead log predictive scores, its standard error and
#'       the number of refits that PSIS-LFO made.}
#'   }
#'   The fitted models, in the same order, are in the attribute `"fits"`, and
#'   with `loo = TRUE` their `loo()` results in the attribute `"loo"`, for
#'   `loo::loo_compare()`, and with `lfo = TRUE` their `lfo()` results in
#'   the attribute `"lfo"`, for [compare_lfo()].
#' @export
#' @examples
#' returns <- 100 * diff(log(EuStockMarkets))
#' set.seed(1)
#' candidates <- list(
#'   gaussian = candidate_model(c("DAX", "SMI", "CAC"), "FTSE"),
#'   t5 = candidate_model(c("DAX", "SMI", "CAC"), "FTSE", errors = "student-t", nu = 5)
#' )
#' cmp <- compare_models(candidates, data = returns, nsim = 200, nburn = 50)
#' cmp
#' plot(cmp)
#'
#' compare_models(mpg ~ wt, mpg ~ wt + hp, data = mtcars, nsim = 500, nburn = 100)
compare_models <- function(..., data = NULL, tfrac = 0.1, nsim = 2000, nburn = 500,
                           chains = NULL, estimator = c("consistent", "classic"),
                           progress = FALSE, loo = FALSE, lfo = FALSE, threads = NULL) {
  call <- match.call()
  models <- flatten_models(list(...))
  if (length(models) < 1) {
    stop_arg("give at least one model to compare.")
  }
  progress <- check_progress(progress)
  threads <- check_threads(threads)
  loo <- check_flag(loo, "loo")
  lfo <- check_flag(lfo, "lfo")
  check_models(models)
  pending <- which(!vapply(models, is_fitted, logical(1)))
  if (loo) check_loo_draws(models, pending, nsim, chains)
  if (length(pending) == 0) {
    # the refits of lfo = TRUE take threads
    settings <- c("data", "tfrac", "nsim", "nburn", "chains", "estimator", "progress",
                  if (!lfo) "threads")
    given <- settings[settings %in% names(call)]
    if (length(given) > 0) {
      stop_arg(name_list(given), if (length(given) > 1) " apply" else " applies",
               " to candidate models only, which are fitted here; every model given is ",
               "fitted already, with its own settings.")
    }
  }
  if (length(pending) > 0) {
    if (!is.null(chains)) chains <- check_chains(chains)
    models[pending] <- fit_candidates(models[pending], data, tfrac, nsim, nburn, chains,
                                      check_estimator(estimator), progress, call, threads)
  }
  labels <- model_labels(models)
  check_comparable(models, labels)
  table <- comparison_table(models, labels)
  if (loo) table <- add_loo_columns(table)
  if (lfo) table <- add_lfo_columns(table, threads = threads)
  table
}

# PSIS-LOO needs two draws or more of every model: of the fitted ones, and of
# the candidates' fits as `nsim` and `chains` make them.
check_loo_draws <- function(models, pending, nsim, chains) {
  fitted <- setdiff(seq_along(models), pending)
  draws <- vapply(models[fitted], function(m) {
    if (inherits(m, "ruvg_nu")) m$nsim * m$chains else nrow(m$draws)
  }, numeric(1))
  if (any(draws < 2)) {
    stop_arg("`loo = TRUE` needs at least 2 draws of every model; model ",
             fitted[which(draws < 2)[1]], " has 1.")
  }
  if (length(pending) > 0 && is_number(nsim) && nsim < 2 &&
      (is.null(chains) || (is_number(chains) && chains < 2))) {
    stop_arg("`loo = TRUE` needs at least 2 draws of every model; `nsim` = ", nsim,
             " gives the candidate models fewer. Raise `nsim` or `chains`.")
  }
}

# The fitted and candidate models as given, before anything is fitted; `label`
# names the i-th model.
check_models <- function(models, label = "model %d") {
  for (i in seq_along(models)) {
    m <- models[[i]]
    arg <- sprintf(label, i)
    if (inherits(m, "ruvg_nu")) {
      check_nu_result(m, arg)
    } else if (inherits(m, c("ruvg_fit", "ruvg_lm"))) {
      check_fit(m, arg)
    } else if (inherits(m, "ruvg_candidate")) {
      check_candidate(m, arg)
    }
  }
}

is_fitted <- function(m) {
  inherits(m, c("ruvg_fit", "ruvg_lm", "ruvg_nu"))
}

is_model <- function(m) {
  is_fitted(m) || inherits(m, c("ruvg_candidate", "formula"))
}

flatten_models <- function(models) {
  given <- names(models)
  if (is.null(given)) given <- rep("", length(models))
  is_models <- function(m) {
    is_model(m) || (is.list(m) && length(m) > 0 && all(vapply(m, is_model, logical(1))))
  }
  # a named argument that holds no model is a setting this function does not take
  unknown <- given != "" & !vapply(models, is_models, logical(1))
  if (any(unknown)) {
    stop_unknown_args(given[unknown], "compare_models()", compare_dots_instead())
  }
  out <- list()
  for (i in seq_along(models)) {
    m <- models[[i]]
    if (is_model(m)) {
      item <- list(m)
      names(item) <- given[i]
    } else if (is_models(m)) {
      item <- m
      if (is.null(names(item))) names(item) <- rep("", length(item))
    } else {
      stop_arg("argument ", i, " is not a fitted model, candidate_model() or formula but ",
               describe(m), ".")
    }
    out <- c(out, item)
  }
  out
}

# What compare_models() takes instead of settings of other functions.
compare_dots_instead <- function() c(
  dots_instead[c("seed", "iter", "warmup", "cores", "refresh", "thin", "burnin", "mcmc",
                 "verbose", "silent", "init", "inits", "control", "backend")],
  errors = "`errors` and `nu` belong to candidate_model()",
  nu = "`errors` and `nu` belong to candidate_model()",
  nu_prior = "`nu_prior` belongs to candidate_model()",
  prior = "candidate models are fitted with a training-sample prior from `tfrac`",
  subset = "select the rows of `data` before the call",
  na.action = "select the rows of `data` before the call",
  ndraws = "every draw of every model is used"
)

model_labels <- function(models) {
  given <- names(models)
  if (is.null(given)) given <- rep("", length(models))
  auto <- vapply(models, model_label, character(1))
  make.unique(ifelse(given == "", auto, given), sep = " #")
}

# Fits the candidate models: one flat list of (model, chain) tasks, each with
# its own random-number stream, so that a plan's workers each run one chain at
# a time.
fit_candidates <- function(candidates, data, tfrac, nsim, nburn, chains, estimator, progress,
                           call, threads = NULL) {
  if (is.null(data)) {
    stop_arg("`data` is needed to fit candidate models.")
  }
  formulas <- vapply(candidates, inherits, logical(1), what = "formula")
  if (any(formulas) && !is.data.frame(data)) {
    stop_arg("`data` must be a data frame to fit formulas.")
  }
  matrix_data <- if (any(!formulas)) candidate_data(data, candidates[!formulas]) else NULL
  tfrac <- check_number(tfrac, "tfrac", lower = 0, upper = 1)
  # NULL blocks are every other column
  for (i in which(!formulas)) {
    if (is.null(candidates[[i]]$second)) {
      candidates[[i]]$second <- setdiff(colnames(matrix_data), candidates[[i]]$first)
    }
    if (is.null(candidates[[i]]$first)) {
      candidates[[i]]$first <- setdiff(colnames(matrix_data), candidates[[i]]$second)
      if (length(candidates[[i]]$first) == 0) {
        stop_arg("the candidate model with the second block ",
                 name_list(candidates[[i]]$second), " leaves no column of `data` for the ",
                 "first block.")
      }
    }
  }
  labels <- ifelse(names(candidates) == "", vapply(candidates, candidate_label, character(1)),
                   names(candidates))
  # each candidate brings the plan of its fit: its jobs and what assembles them
  plans <- lapply(seq_along(candidates), function(i) {
    candidate <- candidates[[i]]
    if (inherits(candidate, "formula")) {
      check_formula_data(candidate, data)
      frame <- build_model_frame(call("model.frame", candidate, data = data,
                                      drop.unused.levels = TRUE), environment(stats::model.frame),
                                 paste0("`", labels[i], "`"))
      job <- regression_job(frame, 0, NULL, NULL, NULL, nsim, nburn,
                            if (is.null(chains)) 4 else chains, label = labels[i])
      return(new_plan(list(job), function(raws) {
        fit <- regression_fit(job, raws[[1]], call)
        warn_disagreement(fit$logml_chains, labels[i])
        fit
      }))
    }
    second <- candidate$second
    x <- matrix_data[, candidate$first, drop = FALSE]
    w <- if (length(second) > 0) matrix_data[, second, drop = FALSE] else NULL
    if (nu_unknown(candidate)) {
      job <- twoblock_job(x, w, "student-t", "unknown", tfrac, NULL, nsim, nburn, chains,
                          "consistent", label = labels[i],
                          nu_prior = candidate_nu_prior(candidate))
      return(nu_unknown_plan(job, call, labels[i]))
    }
    job <- twoblock_job(x, w, candidate$errors, candidate$nu, tfrac, NULL, nsim, nburn, chains,
                        estimator, label = labels[i])
    new_plan(list(job), function(raws) {
      fit <- twoblock_fit(job, raws[[1]], call)
      warn_disagreement(fit$logml_chains, labels[i])
      fit
    })
  })
  fits <- run_plans(plans, progress = progress, streams = TRUE, threads = threads)
  times <- data_times(data)
  if (!is.null(times)) {
    fits[!formulas] <- lapply(fits[!formulas], function(fit) {
      fit$time <- times
      fit
    })
  }
  names(fits) <- names(candidates)
  fits
}

# Candidate models made before they carried a prior of nu take the default.
candidate_nu_prior <- function(candidate) {
  if (is.null(candidate$nu_prior)) nu_prior_gamma() else candidate$nu_prior
}

# "consistent" or "classic" for a Student-t fit, "" otherwise; fits made
# before the estimator was recorded used the classic one.
student_estimator <- function(fit) {
  if (!identical(fit$errors, "student-t")) {
    return("")
  }
  if (is.null(fit$estimator)) "classic" else fit$estimator
}

# The label a candidate model's fit will have.
candidate_label <- function(candidate) {
  if (inherits(candidate, "formula")) {
    return(paste(deparse(candidate), collapse = " "))
  }
  model_label(candidate)
}

# The columns of `data` that the candidate models use, as a numeric matrix;
# a block of every other column uses them all.
candidate_data <- function(data, candidates) {
  if (!(is.data.frame(data) || is.matrix(data))) {
    stop_arg("`data` must be a numeric matrix, data frame or time series, not ",
             describe(data), ".")
  }
  names <- colnames(data)
  wanted <- unique(unlist(lapply(candidates, function(s) c(s$first, s$second))))
  every <- any(vapply(candidates, function(s) is.null(s$first) || is.null(s$second),
                      logical(1)))
  if (!is.null(names) && !every) {
    missing <- setdiff(wanted, names)
    if (length(missing) > 0) {
      stop_arg("`data` has no column ", paste(missing, collapse = ", "), ".")
    }
    data <- data[, names %in% wanted, drop = FALSE]
  }
  data <- as_data_matrix(data, "data", "V")
  missing <- setdiff(wanted, colnames(data))
  if (length(missing) > 0) {
    stop_arg("`data` has no column ", paste(missing, collapse = ", "), ".")
  }
  data
}

# Two fits are comparable when they score the same rows of the same
# variables with a prior from the same training rows.
check_comparable <- function(models, labels) {
  lm_fit <- vapply(models, inherits, logical(1), what = "ruvg_lm")
  if (any(lm_fit) && !all(lm_fit)) {
    stop_arg("regressions and two-block models describe different data; compare them ",
             "separately.")
  }
  keys <- lapply(models, comparison_key)
  for (i in seq_along(models)[-1]) {
    reason <- key_difference(keys[[1]], keys[[i]])
    if (!is.null(reason)) {
      stop_arg("models `", labels[1], "` and `", labels[i], "` are not scored on the ",
               "same data: ", reason, ".")
    }
  }
}

comparison_key <- function(m) {
  if (inherits(m, "ruvg_lm")) {
    return(list(kind = "regression", columns = NULL, ntrain = 0L, data = unname(m$y)))
  }
  data <- cbind(m$data$x, m$data$w)
  data <- data[, sort(colnames(data)), drop = FALSE]
  list(kind = m$prior$type, columns = colnames(data), ntrain = m$prior$ntrain,
       data = unname(data))
}

key_difference <- function(a, b) {
  if (!identical(a$kind, b$kind)) {
    return("one has a training-sample prior and the other a stated prior")
  }
  if (!identical(a$columns, b$columns)) {
    return(paste0("the columns differ (", paste(a$columns, collapse = ", "), " versus ",
                  paste(b$columns, collapse = ", "), ")"))
  }
  if (!identical(dim(as.matrix(a$data)), dim(as.matrix(b$data)))) {
    return("the numbers of rows differ")
  }
  if (!identical(a$ntrain, b$ntrain)) {
    return(paste0("the training samples differ (", a$ntrain, " versus ", b$ntrain, " rows)"))
  }
  if (!identical(a$data, b$data)) {
    return("the data values differ")
  }
  NULL
}

comparison_table <- function(models, labels) {
  values <- t(vapply(models, logml, numeric(2)))
  ml <- values[, "logml"]
  best <- max(ml, na.rm = TRUE)
  log_bf <- ml - best
  weight <- exp(log_bf)
  diagnostics <- t(vapply(models, worst_diagnostics, numeric(4)))
  table <- data.frame(model = labels, logml = ml, nse = values[, "nse"], log_bf = log_bf,
                      post_prob = weight / sum(weight, na.rm = TRUE), diagnostics,
                      stringsAsFactors = FALSE)
  order <- order(ml, decreasing = TRUE, na.last = TRUE)
  table <- table[order, , drop = FALSE]
  rownames(table) <- NULL
  fits <- models[order]
  names(fits) <- table$model
  structure(table, class = c("ruvg_comparison", "data.frame"), fits = fits)
}

# The number of chains, the largest R-hat and the smallest bulk and tail ESS
# over a fit's parameters.
worst_diagnostics <- function(fit) {
  d <- if (inherits(fit, "ruvg_nu")) nu_diagnostics(fit) else fit$diagnostics
  worst <- function(v, f) if (all(is.na(v))) NA_real_ else f(v, na.rm = TRUE)
  c(chains = fit$chains, rhat = worst(d[, "rhat"], max),
    ess_bulk = worst(d[, "ess_bulk"], min), ess_tail = worst(d[, "ess_tail"], min))
}

#' @export
print.ruvg_comparison <- function(x, digits = 4, ...) {
  check_dots(..., .fun = "print()")
  check_comparison(x)
  check_digits(digits)
  fits <- attr(x, "fits")
  if (length(fits) > 0) {
    first <- fits[[1]]
    rows <- if (inherits(first, "ruvg_lm")) length(first$y) else length(first$rows)
    cat(sprintf("Comparison of %s on %d evaluation rows", plural(length(fits), "model"), rows))
    if (!inherits(first, "ruvg_lm") && first$prior$ntrain > 0) {
      cat(sprintf(" (prior from the first %d rows)", first$prior$ntrain))
    }
    cat("\n")
  }
  shown <- data.frame(
    model = x$model,
    logml = formatC(x$logml, format = "f", digits = 3),
    nse = ifelse(is.na(x$nse), "exact",
                 formatC(x$nse, format = "g", digits = 2, flag = "#")),
    log_bf = formatC(x$log_bf, format = "f", digits = 3),
    post_prob = format(signif(x$post_prob, digits)),
    chains = x$chains,
    rhat = formatC(x$rhat, format = "f", digits = 3),
    ess_bulk = formatC(x$ess_bulk, format = "f", digits = 0),
    stringsAsFactors = FALSE
  )
  if (!is.null(x$elpd_loo)) {
    shown$elpd_loo <- formatC(x$elpd_loo, format = "f", digits = 1)
    shown$se_elpd_loo <- formatC(x$se_elpd_loo, format = "f", digits = 1)
    shown$n_bad_k <- x$n_bad_k
  }
  if (!is.null(x$elpd_lfo)) {
    shown$elpd_lfo <- formatC(x$elpd_lfo, format = "f", digits = 1)
    shown$se_elpd_lfo <- formatC(x$se_elpd_lfo, format = "f", digits = 1)
    shown$n_refits <- x$n_refits
  }
  print(shown, row.names = FALSE, right = TRUE)
  if (any(x$n_bad_k > 0)) {
    cat("Pareto k above 0.7 (n_bad_k): elpd_loo of those rows is unreliable; see ",
        "loo::pareto_k_table(attr(x, \"loo\")[[model]]).\n", sep = "")
  }
  flagged <- x$model[(!is.na(x$rhat) & x$rhat > 1.01) |
                       (!is.na(x$ess_bulk) & x$ess_bulk < 100 * x$chains)]
  if (length(flagged) > 0) {
    cat("R-hat above 1.01 or bulk ESS below 100 per chain: ",
        paste(flagged, collapse = ", "), "; see summary() of their fits.\n", sep = "")
  }
  estimators <- vapply(fits, student_estimator, character(1))
  classic <- x$model[estimators == "classic"]
  if (any(estimators == "consistent")) {
    cat("Student-t models: consistent estimator, whose error is its NSE.\n")
  }
  if (length(classic) > 0) {
    cat("Classic estimator (", paste(classic, collapse = ", "), "): of order 1/n from the ",
        "exact value, more than its NSE;\nread log Bayes factors closer than about 0.1 as ",
        "ties.\n", sep = "")
  }
  invisible(x)
}
