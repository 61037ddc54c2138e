# Fuzz harness for the user API of ruvg: the exported user functions and the
# methods of the package's classes. The compiled entry points have their own
# harness, tools/fuzz.R, whose process machinery (children, time limits,
# memory limit, crash and hang detection) this one reuses.
#
# Every call starts from a small valid call of a template (fa_templates, one
# row per function or method), of which none, one, two or three arguments are
# replaced by malformed values of their kind (mutated data, numbers, strings,
# edited fields of the package's objects, graphical arguments, ...). A call is
# described by its template, its seed and its mutations only: the child
# process rebuilds its arguments from them, so any call replays alone. Each
# call is classified as
#   result     it returned a finite result, or warned about what is not
#   error      it stopped with a condition of class "ruvg_error", or with one of
#              R's model-frame messages for a formula that asks for the
#              impossible (fa_clear_messages)
#   unclear    it stopped with any other error: a message users cannot act on,
#              raised deep inside a helper and naming nothing the user gave
#   silent     it returned a non-finite log marginal likelihood, NSE or summary,
#              or a log marginal likelihood whose terms lost its precision,
#              without a warning
#   changed    it changed the caller's state: RNG kind, options, future plan,
#              graphical parameters or devices, working directory, search path
#   crash      the child R process died during the call
#   hang       the call ran past the time limit and did not respond to SIGINT
#   interrupted  it ran past the time limit and R recovered after SIGINT (a
#              long run asked for, not a finding)
#   foreign    a method's object was mutated out of its class, so that the
#              generic dispatched to another package's method (not run)
#
# Usage (from the package root, with ruvg installed in LIB):
#   Rscript tools/fuzz-api.R --lib LIB [--calls 2000] [--seed 1] [--jobs 4]
#       [--batch 100] [--timeout 30] [--grace 10] [--mem 3000]
#       [--only template,template] [--out fuzz-api-findings] [--results res.csv]
#   Rscript tools/fuzz-api.R --lib LIB --replay fuzz-api-findings.rds
# Findings (every call that is not "result" or "error") are written to
# <out>.rds (for --replay) and <out>.txt (template, seed, mutations and
# outcome); the exit status is 1 when there is one.
#
# Adding a function: add a row to fa_templates with a builder of its valid
# arguments and the kind of each argument; a new kind needs a pool of
# mutators in fa_pools. Sourced from R (tests/testthat/test-fuzz-api.R), the
# file only defines functions.

fa_self <- function() {
  args <- commandArgs(FALSE)
  f <- sub("^--file=", "", args[grep("^--file=", args)])
  if (length(f) == 1 && grepl("fuzz-api\\.R$", f)) return(normalizePath(f))
  for (i in rev(seq_len(sys.nframe()))) {
    of <- sys.frame(i)$ofile
    if (!is.null(of) && grepl("fuzz-api\\.R$", of)) return(normalizePath(of))
  }
  if (exists("fuzz_api_script_file", inherits = TRUE)) {
    return(get("fuzz_api_script_file", inherits = TRUE))
  }
  stop("cannot find tools/fuzz-api.R; set fuzz_api_script_file")
}

# the process machinery and the scalar pools of the entry-point harness
sys.source(file.path(dirname(fa_self()), "fuzz.R"), envir = environment())

# ---------------------------------------------------------------------------
# Valid arguments. Builders run in the child under the call's seed; `fx` holds
# the fixtures (fitted objects) that the child builds once.

fa_data <- function(n = sample(40:70, 1), p1 = sample(1:2, 1), p2 = sample(0:2, 1)) {
  x <- matrix(stats::rnorm(n * p1), n, p1, dimnames = list(NULL, paste0("x", seq_len(p1))))
  w <- if (p2 > 0) {
    x %*% matrix(stats::rnorm(p1 * p2), p1, p2) + matrix(stats::rnorm(n * p2), n, p2)
  }
  if (!is.null(w)) colnames(w) <- paste0("w", seq_len(p2))
  list(x = x, w = w)
}

fa_frame <- function(n = sample(25:50, 1)) {
  d <- data.frame(a = stats::rnorm(n), b = stats::rnorm(n),
                  g = factor(sample(c("u", "v", "z"), n, TRUE)))
  d$y <- 1 + d$a - d$b + stats::rnorm(n)
  d
}

# Fitted objects for the methods, one set per child, from a fixed seed.
fa_fixtures <- function() {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (!is.null(old)) assign(".Random.seed", old, globalenv()))
  set.seed(20240611)
  d <- fa_data(60, 2, 1)
  quiet <- function(expr) suppressWarnings(expr)
  fx <- list(data = d)
  fx$fit_g <- quiet(ruvg::fit_twoblock(d$x, d$w, nsim = 30))
  fx$fit_gx <- quiet(ruvg::fit_twoblock(d$x, nsim = 30))
  fx$fit_t <- quiet(ruvg::fit_twoblock(d$x, d$w, errors = "student-t", nu = 5, nsim = 25,
                                       nburn = 5, chains = 2))
  fx$fit_x <- quiet(ruvg::fit_twoblock(d$x, errors = "student-t", nu = 8, nsim = 25,
                                       nburn = 5, chains = 1, estimator = "classic"))
  fx$fit_u <- quiet(ruvg::fit_twoblock(d$x, d$w, errors = "student-t", nu = "unknown",
                                       nsim = 25, nburn = 5, chains = 2))
  fx$fit_ux <- quiet(ruvg::fit_twoblock(d$x, errors = "student-t", nu = "unknown",
                                        nu_prior = ruvg::nu_prior_gamma(3, 0.2, 2, 60),
                                        nsim = 25, nburn = 5, chains = 1))
  fx$fit_lm <- quiet(ruvg::bayes_lm(y ~ a + g, fa_frame(40), nsim = 25, nburn = 5,
                                    chains = 2))
  fx$nu <- quiet(ruvg::nu_posterior(d$x, d$w, nu = c(4, 10, 30), nsim = 25, nburn = 5,
                                    chains = 1))
  fx$nu_x <- quiet(ruvg::nu_posterior(d$x, nu = c(5, 20), nu_prior = c(1, 2), nsim = 25,
                                      nburn = 5, chains = 2))
  fx$cmp <- quiet(ruvg::compare_models(fx$fit_g, fx$fit_t, fx$nu))
  fx$cmp_loo <- quiet(ruvg::compare_models(fx$fit_g, fx$fit_t, fx$fit_u, fx$nu, loo = TRUE))
  fx$cmp_lm <- quiet(ruvg::compare_models(fx$fit_lm))
  fx$prior_t <- ruvg::training_prior(d$x, d$w)
  fx$prior_s <- ruvg::lambda_prior(c(x1 = 0, x2 = 0), 1)
  fx$nu_prior <- ruvg::nu_prior_gamma()
  fx$cand <- ruvg::candidate_model(c("x1", "x2"), "w1", errors = "student-t", nu = 5)
  fx$cand_u <- ruvg::candidate_model(c("x1", "x2"), "w1", errors = "student-t", nu = "unknown",
                                     nu_prior = ruvg::nu_prior_gamma(3, 0.2, 2, 60))
  fx$loo_g <- quiet(ruvg::loo(fx$fit_g))
  fx$loo_u <- quiet(ruvg::loo(fx$fit_u))
  fx$lfo_g <- quiet(ruvg::lfo(fx$fit_g, start = 40))
  fx$lfo_t <- quiet(ruvg::lfo(fx$fit_t, start = 40))
  fx$lfo_cmp <- quiet(ruvg::compare_lfo(gaussian = fx$lfo_g, t5 = fx$lfo_t))
  fx
}

# g Gaussian, t Student-t, u nu unknown, lm regression; x the first block alone
fa_fit_kind <- function(fx, name) {
  switch(name, g = fx$fit_g, gx = fx$fit_gx, t = fx$fit_t, x = fx$fit_x, u = fx$fit_u,
         ux = fx$fit_ux, lm = fx$fit_lm)
}

fa_any_fit <- function(fx) fa_fit_kind(fx, sample(c("g", "gx", "t", "x", "u", "ux", "lm"), 1))

fa_any_nu <- function(fx) sample(list(fx$nu, fx$nu_x), 1)[[1]]

# Valid priors of nu for the fits and candidates with nu unknown.
fa_nu_prior <- function() {
  switch(sample(4, 1), ruvg::nu_prior_gamma(), ruvg::nu_prior_gamma(3, 0.2, 2, 60),
         ruvg::nu_prior_gamma(1, 0.05, 0), ruvg::nu_prior_gamma(5, 0.5, 1, 40))
}

# A few new rows of a model's variables: a data frame or a named matrix for
# the two-block models, a data frame for regressions.
fa_newdata <- function(object, n = sample(1:6, 1)) {
  if (inherits(object, "ruvg_lm")) {
    return(fa_frame(n))
  }
  cols <- c(object$first, object$second)
  m <- matrix(stats::rnorm(n * length(cols)), n, length(cols), dimnames = list(NULL, cols))
  if (stats::runif(1) < 0.5) as.data.frame(m) else m
}

# A fit and, half the time, new rows of it.
fa_predict_args <- function(object) {
  args <- list(object)
  # a first-block model predicts no second block from new rows
  predicts <- inherits(object, "ruvg_lm") || length(object$second) > 0
  if (predicts && stats::runif(1) < 0.5) args$newdata <- fa_newdata(object)
  args
}

# Templates: `fun` is called with the list that `args` builds (a function of
# the fixtures); `kinds` gives the mutation kind of every argument, including
# those the valid call leaves out (added by a mutation). `dots = TRUE` also
# adds graphical arguments.
fa_templates <- list(
  fit_twoblock_gaussian = list(
    fun = "fit_twoblock",
    args = function(fx) {
      d <- fa_data()
      list(x = d$x, w = d$w, nsim = sample(5:30, 1))
    },
    kinds = c(x = "data", w = "data", nsim = "count", tfrac = "fraction", prior = "prior",
              errors = "errors", chains = "count", nu = "number")),
  fit_twoblock_t = list(
    fun = "fit_twoblock",
    args = function(fx) {
      d <- fa_data()
      list(x = d$x, w = d$w, errors = "student-t", nu = stats::runif(1, 3, 20), nsim = 21,
           nburn = 3, chains = sample(1:2, 1),
           estimator = sample(c("consistent", "classic"), 1))
    },
    kinds = c(x = "data", w = "data", nu = "number", nsim = "count", nburn = "count",
              chains = "count", estimator = "estimator", prior = "prior", tfrac = "fraction",
              progress = "progress", threads = "threads")),
  # the threaded samplers: 10^4 evaluation rows and more
  fit_twoblock_threaded = list(
    fun = "fit_twoblock",
    args = function(fx) {
      d <- fa_data(n = sample(11200:12000, 1), p2 = sample(0:1, 1))
      list(x = d$x, w = d$w, nu = sample(list(stats::runif(1, 3, 20), "unknown"), 1)[[1]],
           nsim = 21, nburn = 2, chains = sample(1:2, 1), threads = sample(1:3, 1))
    },
    kinds = c(x = "data", w = "data", nu = "number", nsim = "count", nburn = "count",
              chains = "count", tfrac = "fraction", threads = "threads",
              progress = "flag")),
  training_prior = list(
    fun = "training_prior",
    args = function(fx) {
      d <- fa_data()
      list(x = d$x, w = d$w, tfrac = sample(c(0.1, 0.2, 0.3), 1))
    },
    kinds = c(x = "data", w = "data", tfrac = "fraction")),
  lambda_prior = list(
    fun = "lambda_prior",
    args = function(fx) list(lamx0 = stats::rnorm(sample(1:3, 1)), kappa = stats::runif(1, 0.1, 5)),
    kinds = c(lamx0 = "vector", kappa = "number")),
  nu_gamma_prior = list(
    fun = "nu_gamma_prior",
    args = function(fx) list(nu = sort(sample(c(2.5, 4, 6, 10, 20, 40), 4)), shape = 2, rate = 0.1),
    kinds = c(nu = "grid", shape = "number", rate = "number")),
  nu_posterior = list(
    fun = "nu_posterior",
    args = function(fx) {
      d <- fa_data(p2 = sample(0:1, 1))
      list(x = d$x, w = d$w, nu = c(3, 8, 25), nsim = 21, nburn = 2, chains = 1)
    },
    kinds = c(x = "data", w = "data", nu = "grid", nu_prior = "masses", nsim = "count",
              nburn = "count", chains = "count", prior = "prior", tfrac = "fraction",
              threads = "threads")),
  bayes_lm = list(
    fun = "bayes_lm",
    args = function(fx) {
      list(formula = y ~ a + b, data = fa_frame(), nsim = 21, nburn = 3, chains = sample(1:2, 1))
    },
    kinds = c(formula = "formula", data = "frame", subset = "subset",
              na.action = "na_action", b0 = "vector", B0 = "cov", s2mean = "number",
              s2sd = "number", nsim = "count", nburn = "count", chains = "count",
              progress = "progress")),
  candidate_model = list(
    fun = "candidate_model",
    args = function(fx) list(first = c("x1", "x2"), second = "w1", errors = "student-t", nu = 5),
    kinds = c(first = "names", second = "names", errors = "errors", nu = "number")),
  compare_candidates = list(
    fun = "compare_models",
    args = function(fx) {
      d <- fa_data(p1 = 2, p2 = 1)
      list(list(g = ruvg::candidate_model(c("x1", "x2"), "w1"),
                t = ruvg::candidate_model(c("x1", "x2"), "w1", errors = "t", nu = 6)),
           data = cbind(d$x, d$w), nsim = 21, nburn = 2, chains = 1)
    },
    kinds = c("1" = "models", data = "data", nsim = "count", nburn = "count",
              chains = "count", tfrac = "fraction", estimator = "estimator",
              progress = "flag", threads = "threads")),
  compare_formulas = list(
    fun = "compare_models",
    args = function(fx) {
      list(y ~ a, y ~ a + b, data = fa_frame(), nsim = 21, nburn = 2, chains = 1)
    },
    kinds = c("1" = "formula", "2" = "formula", data = "frame", nsim = "count",
              chains = "count")),
  compare_fits = list(
    fun = "compare_models",
    args = function(fx) list(fx$fit_g, fx$fit_t, fx$nu, fx$fit_u),
    kinds = c("1" = "fit", "2" = "fit", "3" = "nu_result", "4" = "fit", loo = "flag",
              lfo = "flag")),
  logml = list(method = c("ruvg_fit", "ruvg_lm"), fun = "logml", args = function(fx) list(fa_any_fit(fx)),
               kinds = c("1" = "fit")),
  logml_nu = list(method = "ruvg_nu", fun = "logml", args = function(fx) list(fa_any_nu(fx)), kinds = c("1" = "nu_result")),
  logml_default = list(covers = "logml.default", fun = "logml",
                       args = function(fx) sample(list(list(1), list("a"), list(NULL), list(fx$prior_t),
                                                       list(fx$cand), list(data.frame())), 1)[[1]],
                       kinds = c("1" = "fit")),
  print_fit = list(method = c("ruvg_fit", "ruvg_lm"), fun = "print", args = function(fx) list(fa_any_fit(fx)),
                   kinds = c("1" = "fit", digits = "digits")),
  summary_fit = list(method = c("ruvg_fit", "ruvg_lm"), fun = "summary", args = function(fx) list(fa_any_fit(fx)),
                     kinds = c("1" = "fit", probs = "probs")),
  print_summary = list(method = c("summary.ruvg_fit", "summary.ruvg_lm"), 
    fun = "print",
    args = function(fx) list(suppressWarnings(summary(fa_any_fit(fx)))),
    kinds = c("1" = "summary", digits = "digits")),
  coef_fit = list(method = c("ruvg_fit", "ruvg_lm"), fun = "coef", args = function(fx) list(fa_any_fit(fx)),
                  kinds = c("1" = "fit")),
  nobs_fit = list(method = c("ruvg_fit", "ruvg_lm"), fun = "nobs", args = function(fx) list(fa_any_fit(fx)),
                  kinds = c("1" = "fit")),
  plot_fit = list(method = c("ruvg_fit", "ruvg_lm"), fun = "plot",
                  args = function(fx) {
                    fit <- fa_any_fit(fx)
                    if (identical(fit$nu, "unknown") && stats::runif(1) < 0.5) list(fit, "nu") else list(fit)
                  },
                  kinds = c("1" = "fit", pars = "pars"), dots = TRUE),
  as_draws_fit = list(method = c("ruvg_fit", "ruvg_lm"), 
    fun = "posterior::as_draws_df",
    args = function(fx) list(fa_any_fit(fx)),
    kinds = c("1" = "fit")),
  as_draws_array_fit = list(method = c("ruvg_fit", "ruvg_lm"), 
    fun = "posterior::as_draws_array",
    args = function(fx) list(fa_any_fit(fx)),
    kinds = c("1" = "fit")),
  as_mcmc_list = list(method = c("ruvg_fit", "ruvg_lm"), fun = "coda::as.mcmc.list",
                      args = function(fx) list(fa_any_fit(fx)),
                      kinds = c("1" = "fit")),
  as_mcmc = list(method = c("ruvg_fit", "ruvg_lm"), fun = "coda::as.mcmc", args = function(fx) list(fa_fit_kind(fx, sample(c("g", "gx", "x", "ux"), 1))),
                 kinds = c("1" = "fit")),
  print_nu = list(method = "ruvg_nu", fun = "print", args = function(fx) list(fa_any_nu(fx)),
                  kinds = c("1" = "nu_result", digits = "digits")),
  plot_nu = list(method = "ruvg_nu", fun = "plot", args = function(fx) list(fa_any_nu(fx)),
                 kinds = c("1" = "nu_result", which = "which"), dots = TRUE),
  as_data_frame_nu = list(method = "ruvg_nu", fun = "as.data.frame", args = function(fx) list(fa_any_nu(fx)),
                          kinds = c("1" = "nu_result", row.names = "names")),
  nobs_nu = list(method = "ruvg_nu", fun = "nobs", args = function(fx) list(fa_any_nu(fx)), kinds = c("1" = "nu_result")),
  as_draws_nu = list(method = "ruvg_nu", fun = "posterior::as_draws_df", args = function(fx) list(fa_any_nu(fx)),
                     kinds = c("1" = "nu_result")),
  print_comparison = list(method = "ruvg_comparison", fun = "print", args = function(fx) list(sample(list(fx$cmp, fx$cmp_loo), 1)[[1]]),
                          kinds = c("1" = "comparison", digits = "digits")),
  plot_comparison = list(method = "ruvg_comparison", fun = "plot", args = function(fx) list(sample(list(fx$cmp, fx$cmp_loo, fx$cmp_lm), 1)[[1]]),
                         kinds = c("1" = "comparison"), dots = TRUE),
  print_prior = list(method = "ruvg_prior", fun = "print", args = function(fx) list(sample(list(fx$prior_t, fx$prior_s), 1)[[1]]),
                     kinds = c("1" = "prior", digits = "digits")),
  print_candidate = list(method = "ruvg_candidate", fun = "print",
                         args = function(fx) list(sample(list(fx$cand, fx$cand_u), 1)[[1]]),
                         kinds = c("1" = "candidate")),

  # nu unknown: sampled in the sweep under a prior of nu_prior_gamma()
  fit_twoblock_nu = list(
    fun = "fit_twoblock",
    args = function(fx) {
      d <- fa_data()
      list(x = d$x, w = d$w, errors = "student-t", nu = "unknown", nu_prior = fa_nu_prior(),
           nsim = 21, nburn = 3, chains = sample(1:2, 1))
    },
    kinds = c(x = "data", w = "data", nu = "nu_unknown", nu_prior = "nu_prior",
              errors = "errors", nsim = "count", nburn = "count", chains = "count",
              estimator = "estimator", prior = "prior", tfrac = "fraction")),
  nu_prior_gamma = list(
    fun = "nu_prior_gamma",
    args = function(fx) {
      list(shape = stats::runif(1, 0.5, 5), rate = stats::runif(1, 0.01, 1),
           lower = sample(c(0, 1, 2), 1), upper = sample(c(Inf, 100), 1))
    },
    kinds = c(shape = "number", rate = "number", lower = "number", upper = "number")),
  print_nu_prior = list(method = "ruvg_nu_prior", fun = "print",
                        args = function(fx) list(fa_nu_prior()), kinds = c("1" = "nu_prior")),
  candidate_model_nu = list(
    fun = "candidate_model",
    args = function(fx) {
      list(first = c("x1", "x2"), second = "w1", errors = "student-t", nu = "unknown",
           nu_prior = fa_nu_prior())
    },
    kinds = c(first = "names", second = "names", errors = "errors", nu = "nu_unknown",
              nu_prior = "nu_prior")),
  compare_candidates_nu = list(
    fun = "compare_models",
    args = function(fx) {
      d <- fa_data(p1 = 2, p2 = 1)
      list(list(g = ruvg::candidate_model(c("x1", "x2"), "w1"),
                u = ruvg::candidate_model(c("x1", "x2"), "w1", errors = "t", nu = "unknown",
                                          nu_prior = fa_nu_prior())),
           data = cbind(d$x, d$w), nsim = 21, nburn = 2, chains = 1,
           loo = stats::runif(1) < 0.5)
    },
    kinds = c("1" = "models", data = "data", nsim = "count", nburn = "count",
              chains = "count", tfrac = "fraction", loo = "flag")),
  nu_posterior_prior = list(
    fun = "nu_posterior",
    args = function(fx) {
      d <- fa_data(p2 = sample(0:1, 1))
      list(x = d$x, w = d$w, nu = sort(sample(c(2, 3, 5, 8, 13, 25, 60), 3)),
           nu_prior = fa_nu_prior(), nsim = 21, nburn = 2, chains = 1)
    },
    kinds = c(x = "data", w = "data", nu = "grid", nu_prior = "nu_prior", nsim = "count",
              chains = "count")),

  # predictions, predictive checks, cross-validation and tidy summaries
  log_lik_fit = list(method = c("ruvg_fit", "ruvg_lm"), fun = "log_lik",
                     args = function(fx) {
                       fit <- fa_any_fit(fx)
                       if (stats::runif(1) < 0.5) list(fit) else list(fit, newdata = fa_newdata(fit))
                     },
                     kinds = c("1" = "fit", newdata = "newdata")),
  log_lik_nu = list(method = "ruvg_nu", fun = "log_lik", args = function(fx) list(fa_any_nu(fx)),
                    kinds = c("1" = "nu_result", newdata = "newdata")),
  loo_fit = list(method = c("ruvg_fit", "ruvg_lm"), fun = "loo",
                 args = function(fx) list(fa_any_fit(fx)), kinds = c("1" = "fit", r_eff = "r_eff")),
  loo_nu = list(method = "ruvg_nu", fun = "loo", args = function(fx) list(fa_any_nu(fx)),
                kinds = c("1" = "nu_result", r_eff = "r_eff")),
  loo_compare = list(fun = "loo_compare", args = function(fx) list(fx$loo_g, fx$loo_u),
                     kinds = character(0)),
  posterior_predict_fit = list(method = c("ruvg_fit", "ruvg_lm"), fun = "posterior_predict",
                               args = function(fx) fa_predict_args(fa_any_fit(fx)),
                               kinds = c("1" = "fit", newdata = "newdata", ndraws = "count",
                                         draw_ids = "draw_ids")),
  posterior_predict_nu = list(method = "ruvg_nu", fun = "posterior_predict",
                              args = function(fx) fa_predict_args(fa_any_nu(fx)),
                              kinds = c("1" = "nu_result", newdata = "newdata",
                                        ndraws = "count", draw_ids = "draw_ids")),
  posterior_epred_fit = list(method = c("ruvg_fit", "ruvg_lm"), fun = "posterior_epred",
                             args = function(fx) fa_predict_args(fa_any_fit(fx)),
                             kinds = c("1" = "fit", newdata = "newdata", ndraws = "count",
                                       draw_ids = "draw_ids")),
  posterior_epred_nu = list(method = "ruvg_nu", fun = "posterior_epred",
                            args = function(fx) fa_predict_args(fa_any_nu(fx)),
                            kinds = c("1" = "nu_result", newdata = "newdata",
                                      ndraws = "count", draw_ids = "draw_ids")),
  predict_fit = list(method = c("ruvg_fit", "ruvg_lm"), fun = "predict",
                     args = function(fx) fa_predict_args(fa_any_fit(fx)),
                     kinds = c("1" = "fit", newdata = "newdata", summary = "flag",
                               probs = "probs", ndraws = "count", draw_ids = "draw_ids")),
  predict_nu = list(method = "ruvg_nu", fun = "predict",
                    args = function(fx) fa_predict_args(fa_any_nu(fx)),
                    kinds = c("1" = "nu_result", newdata = "newdata", summary = "flag",
                              probs = "probs", ndraws = "count")),
  predictive_interval_fit = list(method = c("ruvg_fit", "ruvg_lm"), fun = "predictive_interval",
                                 args = function(fx) fa_predict_args(fa_any_fit(fx)),
                                 kinds = c("1" = "fit", prob = "fraction", newdata = "newdata",
                                           ndraws = "count", draw_ids = "draw_ids")),
  predictive_interval_nu = list(method = "ruvg_nu", fun = "predictive_interval",
                                args = function(fx) fa_predict_args(fa_any_nu(fx)),
                                kinds = c("1" = "nu_result", prob = "fraction",
                                          newdata = "newdata", draw_ids = "draw_ids")),
  pp_check_fit = list(method = c("ruvg_fit", "ruvg_lm"), fun = "bayesplot::pp_check",
                      args = function(fx) {
                        list(fa_any_fit(fx), type = sample(c("stat", "dens_overlay", "hist"), 1),
                             ndraws = sample(3:12, 1))
                      },
                      kinds = c("1" = "fit", type = "ppc_type", stat = "stat", ndraws = "count")),
  pp_check_nu = list(method = "ruvg_nu", fun = "bayesplot::pp_check",
                     args = function(fx) {
                       list(fa_any_nu(fx), type = sample(c("stat", "ecdf_overlay"), 1),
                            ndraws = sample(3:12, 1))
                     },
                     kinds = c("1" = "nu_result", type = "ppc_type", stat = "stat",
                               ndraws = "count")),
  tidy_fit = list(method = c("ruvg_fit", "ruvg_lm"), fun = "tidy",
                  args = function(fx) list(fa_any_fit(fx)),
                  kinds = c("1" = "fit", conf.int = "flag", conf.level = "fraction")),
  tidy_nu = list(method = "ruvg_nu", fun = "tidy", args = function(fx) list(fa_any_nu(fx)),
                 kinds = c("1" = "nu_result", conf.int = "flag", conf.level = "fraction")),
  tidy_comparison = list(method = "ruvg_comparison", fun = "tidy",
                         args = function(fx) list(sample(list(fx$cmp, fx$cmp_loo, fx$cmp_lm), 1)[[1]]),
                         kinds = c("1" = "comparison")),
  glance_fit = list(method = c("ruvg_fit", "ruvg_lm"), fun = "glance",
                    args = function(fx) list(fa_any_fit(fx)), kinds = c("1" = "fit")),
  glance_nu = list(method = "ruvg_nu", fun = "glance", args = function(fx) list(fa_any_nu(fx)),
                   kinds = c("1" = "nu_result")),
  as_draws_any = list(method = c("ruvg_fit", "ruvg_lm"), fun = "posterior::as_draws",
                      args = function(fx) list(fa_any_fit(fx)), kinds = c("1" = "fit")),
  as_draws_nu_any = list(method = "ruvg_nu", fun = "posterior::as_draws",
                         args = function(fx) list(fa_any_nu(fx)), kinds = c("1" = "nu_result")),
  as_draws_array_nu = list(method = "ruvg_nu", fun = "posterior::as_draws_array",
                           args = function(fx) list(fa_any_nu(fx)), kinds = c("1" = "nu_result")),

  # leave-future-out cross-validation: a few rows scored, so that exact refits stay short
  lfo = list(fun = "lfo",
             args = function(fx) {
               fit <- fa_any_fit(fx)
               n <- if (inherits(fit, "ruvg_lm")) length(fit$y) else length(fit$rows)
               args <- list(fit, start = n - sample(2:5, 1),
                            method = sample(c("approximate", "exact"), 1))
               if (stats::runif(1) < 0.3) args$k_threshold <- stats::runif(1, 0.3, 1)
               if (stats::runif(1) < 0.3) {
                 rows <- if (inherits(fit, "ruvg_lm")) n else nrow(fit$data$x)
                 args$time <- seq(as.Date("2001-01-01"), by = "day", length.out = rows)
               }
               args
             },
             kinds = c("1" = "fit", start = "count", method = "lfo_method",
                       k_threshold = "fraction", time = "lfo_time", progress = "flag",
                       threads = "threads")),
  compare_lfo = list(fun = "compare_lfo", args = function(fx) list(fx$lfo_g, t = fx$lfo_t),
                     kinds = c("1" = "lfo_result", t = "lfo_result")),
  print_lfo = list(method = "ruvg_lfo", fun = "print",
                   args = function(fx) list(sample(list(fx$lfo_g, fx$lfo_t), 1)[[1]]),
                   kinds = c("1" = "lfo_result", digits = "digits")),
  summary_lfo = list(method = "ruvg_lfo", fun = "summary",
                     args = function(fx) list(sample(list(fx$lfo_g, fx$lfo_t), 1)[[1]]),
                     kinds = c("1" = "lfo_result")),
  print_summary_lfo = list(method = "summary.ruvg_lfo", fun = "print",
                           args = function(fx) list(summary(fx$lfo_t)),
                           kinds = c("1" = "summary", digits = "digits")),
  plot_lfo = list(method = c("ruvg_lfo", "ruvg_lfo_comparison"), fun = "plot",
                  args = function(fx) list(sample(list(fx$lfo_g, fx$lfo_t, fx$lfo_cmp), 1)[[1]]),
                  kinds = c("1" = "lfo_result"), dots = TRUE, draws = TRUE),
  tidy_lfo = list(method = c("ruvg_lfo", "ruvg_lfo_comparison"), fun = "tidy",
                  args = function(fx) list(sample(list(fx$lfo_g, fx$lfo_t, fx$lfo_cmp), 1)[[1]]),
                  kinds = c("1" = "lfo_result")),
  glance_lfo = list(method = "ruvg_lfo", fun = "glance", args = function(fx) list(fx$lfo_t),
                    kinds = c("1" = "lfo_result")),
  as_data_frame_lfo = list(method = "ruvg_lfo", fun = "as.data.frame",
                           args = function(fx) list(fx$lfo_g), kinds = c("1" = "lfo_result")),
  print_lfo_comparison = list(method = "ruvg_lfo_comparison", fun = "print",
                              args = function(fx) list(fx$lfo_cmp),
                              kinds = c("1" = "lfo_result", digits = "digits")),
  # the data interface: blocks named by a formula in the columns of `data`
  fit_twoblock_formula = list(
    fun = "fit_twoblock",
    args = function(fx) {
      d <- fa_blocks_frame()
      args <- list(fa_block_formula(d), data = d, nsim = sample(5:25, 1))
      if (stats::runif(1) < 0.3) {
        args$nu <- sample(list(stats::runif(1, 3, 20), "unknown"), 1)[[1]]
        args$nsim <- 21
        args$nburn <- 2
        args$chains <- sample(1:2, 1)
      }
      args
    },
    kinds = c("1" = "block_formula", data = "block_data", subset = "row_subset",
              na.action = "na_action", w = "block_data", nu = "number", errors = "errors",
              tfrac = "fraction", nsim = "count", progress = "flag", seed = "unknown_arg",
              foo = "unknown_arg")),
  nu_posterior_formula = list(
    fun = "nu_posterior",
    args = function(fx) {
      d <- fa_blocks_frame(p2 = sample(0:1, 1))
      list(fa_block_formula(d), data = d, nu = c(4, 12), nsim = 21, nburn = 2, chains = 1)
    },
    kinds = c("1" = "block_formula", data = "block_data", subset = "row_subset",
              na.action = "na_action", nu = "grid", progress = "flag",
              chains = "unknown_arg", thin = "unknown_arg", errors = "unknown_arg")),
  candidate_model_formula = list(
    fun = "candidate_model",
    args = function(fx) list(fa_block_formula(fa_blocks_frame()), nu = 5),
    kinds = c("1" = "block_formula", "2" = "names", errors = "errors", nu = "number",
              nsim = "unknown_arg", data = "unknown_arg")),
  compare_candidates_formula = list(
    fun = "compare_models",
    args = function(fx) {
      d <- fa_blocks_frame(p1 = 2, p2 = 1, g = FALSE)
      list(ruvg::candidate_model(w1 ~ x1 + x2), ruvg::candidate_model(w1 ~ ., nu = 6),
           data = d, nsim = 21, nburn = 2, chains = 1)
    },
    kinds = c("1" = "candidate_formula", "2" = "candidate_formula", data = "block_data",
              seed = "unknown_arg", nu = "unknown_arg", subset = "unknown_arg",
              progress = "flag")),
  compare_fits_settings = list(
    fun = "compare_models",
    args = function(fx) list(fx$fit_g, fx$fit_t),
    kinds = c("1" = "fit", nsim = "count", chains = "count", data = "data", tfrac = "fraction",
              estimator = "estimator", progress = "flag", seed = "unknown_arg",
              loo = "flag", threads = "threads")),
  summary_nu = list(method = "ruvg_nu", fun = "summary", args = function(fx) list(fa_any_nu(fx)),
                    kinds = c("1" = "nu_result", probs = "probs", grid = "flag",
                              digits = "unknown_arg")),
  print_summary_nu = list(method = "summary.ruvg_nu", fun = "print",
                          args = function(fx) {
                            list(suppressWarnings(summary(fa_any_nu(fx),
                                                          grid = stats::runif(1) < 0.3)))
                          },
                          kinds = c("1" = "nu_summary", digits = "digits")),
  coef_nu = list(method = "ruvg_nu", fun = "coef", args = function(fx) list(fa_any_nu(fx)),
                 kinds = c("1" = "nu_result", grid = "flag", draws = "unknown_arg")),
  tidy_nu_grid = list(method = "ruvg_nu", fun = "tidy",
                      args = function(fx) list(fa_any_nu(fx), grid = TRUE),
                      kinds = c("1" = "nu_result", grid = "flag", conf.level = "fraction",
                                effects = "unknown_arg")),
  methods_unknown_args = list(
    fun = "print",
    covers = character(0),
    args = function(fx) {
      object <- sample(list(fa_any_fit(fx), fa_any_nu(fx), fx$cmp, fx$prior_t, fx$nu_prior,
                            fx$cand), 1)[[1]]
      list(object)
    },
    kinds = c(foo = "unknown_arg", seed = "unknown_arg", bar = "unknown_arg"))
)

# A data frame of the blocks' columns x1, ... and w1, ..., with a column `g`
# that is not numeric half the time.
fa_blocks_frame <- function(n = sample(40:70, 1), p1 = sample(1:2, 1), p2 = sample(0:2, 1),
                            g = stats::runif(1) < 0.5) {
  d <- fa_data(n, p1, p2)
  frame <- as.data.frame(cbind(d$x, d$w))
  if (g) frame$g <- sample(c("a", "b"), n, TRUE)
  frame
}

# A valid block formula for the columns of `d`.
fa_block_formula <- function(d) {
  first <- grep("^x", names(d), value = TRUE)
  second <- grep("^w", names(d), value = TRUE)
  rhs <- paste(first, collapse = " + ")
  lhs <- if (length(second) == 0) "" else if (length(second) == 1) second else
    paste0("cbind(", paste(second, collapse = ", "), ")")
  if (is.null(d$g) && length(second) > 0 && stats::runif(1) < 0.3) rhs <- "."
  stats::as.formula(paste(lhs, "~", rhs), env = globalenv())
}

# ---------------------------------------------------------------------------
# Malformed values, by kind. Each mutator takes the valid value (NULL when the
# argument is absent from the valid call) and the fixtures.

fa_scalar_pool <- function(pool) {
  lapply(pool, function(f) function(b, fx) f(if (is.null(b)) 1 else b))
}

fa_edit <- function(field, value) {
  force(value)
  function(b, fx) {
    if (!is.list(b)) return(b)
    if (is.null(value)) b[field] <- list(NULL) else b[[field]] <- value
    b
  }
}

fa_edit_fun <- function(fun) function(b, fx) if (is.list(b)) fun(b) else b

fa_data_mutators <- list(
  scale_huge = function(b, fx) b * 1e300,
  scale_big = function(b, fx) b * 1e120,
  scale_1e40 = function(b, fx) b * 1e40,
  scale_small = function(b, fx) b * 1e-120,
  scale_1e_8 = function(b, fx) b * 1e-8,
  scale_tiny = function(b, fx) b * 1e-300,
  offset_huge = function(b, fx) b + 1e12,
  offset_1e8 = function(b, fx) b + 1e8,
  one_huge = function(b, fx) fz_set(b, 1e300),
  one_na = function(b, fx) fz_set(b, NA),
  one_nan = function(b, fx) fz_set(b, NaN),
  one_inf = function(b, fx) fz_set(b, Inf),
  const_col = function(b, fx) { b[, 1] <- 3; b },
  const_training = function(b, fx) { b[seq_len(min(8, nrow(b))), 1] <- 1; b },
  dup_col = function(b, fx) if (ncol(b) > 1) { b[, 2] <- b[, 1]; b } else cbind(b, dup = b[, 1]),
  near_dup_col = function(b, fx) cbind(b, near = b[, 1] + 1e-9 * stats::rnorm(nrow(b))),
  few_rows = function(b, fx) b[1:3, , drop = FALSE],
  one_row = function(b, fx) b[1, , drop = FALSE],
  zero_rows = function(b, fx) b[0, , drop = FALSE],
  zero_cols = function(b, fx) b[, 0, drop = FALSE],
  drop_row = function(b, fx) b[-1, , drop = FALSE],
  wide = function(b, fx) cbind(b, matrix(stats::rnorm(nrow(b) * 30), nrow(b))),
  unnamed = function(b, fx) unname(b),
  dup_names = function(b, fx) { colnames(b) <- rep("v", ncol(b)); b },
  na_names = function(b, fx) { colnames(b)[1] <- NA; b },
  clash_names = function(b, fx) { colnames(b)[1] <- "x1"; b },
  data_frame = function(b, fx) as.data.frame(b),
  df_char = function(b, fx) { d <- as.data.frame(b); d$s <- "a"; d },
  df_factor = function(b, fx) { d <- as.data.frame(b); d[[1]] <- factor(d[[1]] > 0); d },
  time_series = function(b, fx) stats::ts(b),
  vector = function(b, fx) b[, 1],
  char_matrix = function(b, fx) matrix(as.character(b), nrow(b)),
  logical_matrix = function(b, fx) b > 0,
  complex_matrix = function(b, fx) b + 0i,
  integer_matrix = function(b, fx) { storage.mode(b) <- "integer"; b },
  list = function(b, fx) as.list(b),
  null = function(b, fx) NULL,
  number = function(b, fx) 1,
  string = function(b, fx) "x",
  array3 = function(b, fx) array(b, c(dim(b), 1)),
  t_data = function(b, fx) b / sqrt(stats::rgamma(nrow(b), 0.5, 0.5)),
  cauchy = function(b, fx) b / abs(stats::rnorm(nrow(b)))^3
)

fa_fit_mutators <- list(
  draws_nan = fa_edit_fun(function(b) { b$draws[1] <- NaN; b }),
  draws_char = fa_edit_fun(function(b) { b$draws <- matrix(as.character(b$draws), nrow(b$draws)); b }),
  draws_null = fa_edit("draws", NULL),
  draws_drop_row = fa_edit_fun(function(b) { b$draws <- b$draws[-1, , drop = FALSE]; b }),
  draws_names = fa_edit_fun(function(b) { colnames(b$draws) <- NULL; b }),
  chain_null = fa_edit("chain", NULL),
  chain_rev = fa_edit_fun(function(b) { b$chain <- rev(b$chain) + 1; b }),
  chains_zero = fa_edit("chains", 0),
  chains_many = fa_edit("chains", 7),
  chains_char = fa_edit("chains", "2"),
  nsim_one = fa_edit("nsim", 1),
  nsim_na = fa_edit("nsim", NA),
  nburn_neg = fa_edit("nburn", -5),
  nburn_char = fa_edit("nburn", "a"),
  logml_nan = fa_edit("logml", c(logml = NaN, nse = 0.1)),
  logml_inf = fa_edit("logml", c(logml = -Inf, nse = NA)),
  logml_char = fa_edit("logml", "a"),
  logml_null = fa_edit("logml", NULL),
  nse_neg = fa_edit_fun(function(b) { b$logml[2] <- -1; b }),
  logml_chains_null = fa_edit("logml_chains", NULL),
  diagnostics_null = fa_edit("diagnostics", NULL),
  diagnostics_rows = fa_edit_fun(function(b) { b$diagnostics <- b$diagnostics[-1, , drop = FALSE]; b }),
  errors_bad = fa_edit("errors", "cauchy"),
  errors_null = fa_edit("errors", NULL),
  nu_inf = fa_edit("nu", Inf),
  nu_char = fa_edit("nu", "5"),
  estimator_bad = fa_edit("estimator", "exact"),
  first_null = fa_edit("first", NULL),
  second_int = fa_edit("second", 1L),
  prior_kappa = fa_edit_fun(function(b) { if (is.list(b$prior)) b$prior$kappa <- Inf; b }),
  prior_null = fa_edit("prior", NULL),
  rows_null = fa_edit("rows", NULL),
  rows_zero = fa_edit("rows", 0),
  data_null = fa_edit("data", NULL),
  data_swap = fa_edit_fun(function(b) { if (is.list(b$data)) b$data$x <- b$data$w; b }),
  y_nan = fa_edit_fun(function(b) { if (!is.null(b$y)) b$y[1] <- NaN; b }),
  terms_null = fa_edit("terms", NULL),
  rows_beyond = fa_edit_fun(function(b) { b$rows <- b$rows + 1000; b }),
  rows_fraction = fa_edit_fun(function(b) { b$rows <- b$rows + 0.5; b }),
  data_x_nan = fa_edit_fun(function(b) { if (is.matrix(b$data$x)) b$data$x[1, 1] <- NaN; b }),
  data_w_null = fa_edit_fun(function(b) { if (is.list(b$data)) b$data["w"] <- list(NULL); b }),
  omega_neg = fa_edit_fun(function(b) {
    j <- grep("^(Omegax|sigma2)", colnames(b$draws))[1]
    if (!is.na(j)) b$draws[1, j] <- -1
    b
  }),
  omega_indefinite = fa_edit_fun(function(b) {
    j <- grep("^Omega(wx|x)\\[[^],]*,[^],]*\\]$", colnames(b$draws))
    off <- j[vapply(strsplit(sub("^[^[]*\\[(.*)\\]$", "\\1", colnames(b$draws)[j]), ","),
                    function(v) v[1] != v[2], logical(1))]
    if (length(off) > 0) b$draws[1, off[1]] <- 10 * max(abs(b$draws[1, j]))
    b
  }),
  omega_singular = fa_edit_fun(function(b) {
    j <- grep("^Omegax\\[", colnames(b$draws))
    if (length(j) > 0) b$draws[, j] <- 0
    b
  }),
  omega_huge = fa_edit_fun(function(b) {
    j <- grep("^(Omega|sigma2)", colnames(b$draws))
    b$draws[, j] <- b$draws[, j] * 1e300
    b
  }),
  lambda_huge = fa_edit_fun(function(b) {
    j <- grep("^(lambda|beta|\\()", colnames(b$draws))
    b$draws[, j] <- 1e300
    b
  }),
  draws_cols = fa_edit_fun(function(b) { b$draws <- b$draws[, -1, drop = FALSE]; b }),
  X_null = fa_edit("X", NULL),
  X_cols = fa_edit_fun(function(b) { if (is.matrix(b$X)) b$X <- b$X[, -1, drop = FALSE]; b }),
  X_nan = fa_edit_fun(function(b) { if (is.matrix(b$X)) b$X[1, 1] <- NaN; b }),
  y_short = fa_edit_fun(function(b) { if (!is.null(b$y)) b$y <- b$y[-1]; b }),
  xlevels_null = fa_edit("xlevels", NULL),
  nu_unknown = fa_edit("nu", "unknown"),
  nu_star_neg = fa_edit("nu_star", -1),
  nu_star_char = fa_edit("nu_star", "a"),
  nu_density_null = fa_edit("nu_density", NULL),
  nu_density_nan = fa_edit_fun(function(b) {
    if (is.data.frame(b$nu_density)) b$nu_density$density[1] <- NaN
    b
  }),
  nu_density_rows = fa_edit_fun(function(b) {
    if (is.data.frame(b$nu_density)) b$nu_density <- b$nu_density[1, ]
    b
  }),
  nu_summary_null = fa_edit("nu_summary", NULL),
  nu_summary_inf = fa_edit_fun(function(b) { if (is.numeric(b$nu_summary)) b$nu_summary[1] <- Inf; b }),
  logml_parts_null = fa_edit("logml_parts", NULL),
  logml_parts_nan = fa_edit_fun(function(b) {
    if (is.numeric(b$logml_parts)) b$logml_parts[] <- NaN
    b
  }),
  nu_prior_edit = fa_edit_fun(function(b) { if (is.list(b$nu_prior)) b$nu_prior$shape <- -1; b }),
  nu_prior_null = fa_edit("nu_prior", NULL),
  nu_prior_masses = fa_edit("nu_prior", c(1, 1)),
  nu_draws_neg = fa_edit_fun(function(b) {
    if ("nu" %in% colnames(b$draws)) b$draws[1, "nu"] <- -1
    b
  }),
  nu_draws_tiny = fa_edit_fun(function(b) {
    if ("nu" %in% colnames(b$draws)) b$draws[, "nu"] <- 1e-300
    b
  }),
  nu_draws_drop = fa_edit_fun(function(b) {
    b$draws <- b$draws[, colnames(b$draws) != "nu", drop = FALSE]
    b
  }),
  fit_nu_star_null = fa_edit("fit_nu_star", NULL),
  unclass = function(b, fx) unclass(b),
  other_class = function(b, fx) structure(list(), class = class(b)),
  wrong_object = function(b, fx) fx$prior_t,
  number = function(b, fx) 1,
  null = function(b, fx) NULL,
  frame = function(b, fx) data.frame(a = 1:3),
  as_nu_result = function(b, fx) fx$nu,
  as_lm = function(b, fx) fx$fit_lm,
  as_unknown = function(b, fx) fx$fit_u
)

fa_nu_mutators <- c(fa_fit_mutators[c("unclass", "other_class", "wrong_object", "number", "null",
                                      "logml_nan", "logml_inf", "logml_char", "chains_zero",
                                      "nsim_one", "data_null")], list(
  table_nan = fa_edit_fun(function(b) { b$table$logml[1] <- NaN; b }),
  table_null = fa_edit("table", NULL),
  table_rows = fa_edit_fun(function(b) { b$table <- b$table[-1, ]; b }),
  post_prob_inf = fa_edit_fun(function(b) { b$table$post_prob[1] <- Inf; b }),
  fits_null = fa_edit("fits", NULL),
  fits_short = fa_edit_fun(function(b) { b$fits <- b$fits[-1]; b }),
  fit_draws_nan = fa_edit_fun(function(b) { b$fits[[1]]$draws[1] <- NaN; b }),
  fit_chains = fa_edit_fun(function(b) { b$fits[[1]]$chains <- 3; b }),
  gaussian_null = fa_edit("gaussian", NULL),
  nu_summary_null = fa_edit("nu_summary", NULL),
  nu_char = fa_edit("nu", "a"),
  as_fit = function(b, fx) fx$fit_t,
  first_null = fa_edit("first", NULL),
  rows_beyond = fa_edit_fun(function(b) { b$rows <- b$rows + 1000; b }),
  data_null_x = fa_edit_fun(function(b) { if (is.list(b$data)) b$data$x <- NULL; b }),
  fit_omega_neg = fa_edit_fun(function(b) {
    j <- grep("^Omegax", colnames(b$fits[[1]]$draws))[1]
    b$fits[[1]]$draws[, j] <- -1
    b
  }),
  fit_nu = fa_edit_fun(function(b) { b$fits[[1]]$nu <- 1e6; b }),
  fit_other_data = fa_edit_fun(function(b) { b$fits[[1]] <- fx_swap_fit(b$fits[[1]]); b }),
  post_prob_zero = fa_edit_fun(function(b) { b$table$post_prob[] <- 0; b }),
  post_prob_neg = fa_edit_fun(function(b) { b$table$post_prob[1] <- -1; b }),
  nsim_more = fa_edit_fun(function(b) { b$nsim <- b$nsim + 1; b }),
  interpolated_null = fa_edit("interpolated", NULL),
  interpolated_nan = fa_edit_fun(function(b) {
    if (is.list(b$interpolated)) b$interpolated$logml[1] <- NaN
    b
  }),
  nu_prior_density_edit = fa_edit_fun(function(b) {
    if (is.list(b$nu_prior_density)) b$nu_prior_density$rate <- "a"
    b
  }),
  errors_gaussian = fa_edit("errors", "gaussian")
))

# a fit whose blocks are swapped, so that its columns are not the result's
fx_swap_fit <- function(fit) {
  fit$first <- rev(fit$first)
  fit
}

fa_comparison_mutators <- list(
  logml_nan = fa_edit_fun(function(b) { b$logml[1] <- NaN; b }),
  logml_char = fa_edit_fun(function(b) { b$logml <- as.character(b$logml); b }),
  model_null = fa_edit("model", NULL),
  model_num = fa_edit_fun(function(b) { b$model <- seq_along(b$model); b }),
  nse_inf = fa_edit_fun(function(b) { b$nse[1] <- Inf; b }),
  post_prob_na = fa_edit_fun(function(b) { b$post_prob[1] <- NA; b }),
  first_row = function(b, fx) b[1, ],
  no_rows = function(b, fx) b[0, ],
  fits_attr = function(b, fx) { attr(b, "fits") <- list(1); b },
  fits_null = function(b, fx) { attr(b, "fits") <- NULL; b },
  fits_edited = function(b, fx) {
    fits <- attr(b, "fits")
    if (is.list(fits) && length(fits) > 0 && is.list(fits[[1]])) fits[[1]]$prior <- NULL
    attr(b, "fits") <- fits
    b
  },
  elpd_nan = function(b, fx) { if (!is.null(b$elpd_loo)) b$elpd_loo[1] <- NaN; b },
  elpd_char = function(b, fx) { if (!is.null(b$elpd_loo)) b$elpd_loo <- as.character(b$elpd_loo); b },
  n_bad_k_na = function(b, fx) { if (!is.null(b$n_bad_k)) b$n_bad_k[1] <- NA; b },
  loo_attr = function(b, fx) { attr(b, "loo") <- list(1); b },
  unclass = function(b, fx) unclass(b),
  plain_frame = function(b, fx) as.data.frame(unclass(b)),
  number = function(b, fx) 1,
  null = function(b, fx) NULL
)

fa_prior_mutators <- list(
  kappa_inf = fa_edit("kappa", Inf),
  kappa_nan = fa_edit("kappa", NaN),
  kappa_zero = fa_edit("kappa", 0),
  kappa_neg = fa_edit("kappa", -1),
  kappa_char = fa_edit("kappa", "a"),
  kappa_null = fa_edit("kappa", NULL),
  kappa_two = fa_edit("kappa", c(1, 2)),
  kappa_tiny = fa_edit("kappa", 1e-100),
  kappa_huge = fa_edit("kappa", 1e300),
  lamx0_na = fa_edit_fun(function(b) { b$lamx0[1] <- NA; b }),
  lamx0_char = fa_edit("lamx0", "a"),
  lamx0_long = fa_edit_fun(function(b) { b$lamx0 <- c(b$lamx0, 0); b }),
  lamx0_huge = fa_edit_fun(function(b) { b$lamx0[1] <- 1e300; b }),
  lamx0_far = fa_edit_fun(function(b) { b$lamx0[1] <- 1e6; b }),
  type_bad = fa_edit("type", "flat"),
  type_null = fa_edit("type", NULL),
  rows_null = fa_edit("rows", NULL),
  rows_shift = fa_edit_fun(function(b) { b$rows <- b$rows + 1; b }),
  ntrain_na = fa_edit("ntrain", NA),
  tfrac_two = fa_edit("tfrac", 2),
  unclass = function(b, fx) unclass(b),
  other_data = function(b, fx) fx$prior_t,
  stated = function(b, fx) fx$prior_s,
  stated_tiny = function(b, fx) ruvg::lambda_prior(rep(0, length(fx$prior_s$lamx0)), 1e-100),
  fit = function(b, fx) fx$fit_g,
  number = function(b, fx) 1,
  string = function(b, fx) "training"
)

fa_candidate_mutators <- list(
  first_null = fa_edit("first", NULL),
  first_num = fa_edit("first", 1),
  first_na = fa_edit("first", NA_character_),
  second_clash = fa_edit("second", "x1"),
  second_num = fa_edit("second", 2),
  errors_bad = fa_edit("errors", "normal"),
  nu_neg = fa_edit("nu", -1),
  nu_char = fa_edit("nu", "five"),
  nu_null = fa_edit("nu", NULL),
  nu_unknown = fa_edit("nu", "unknown"),
  nu_prior_null = fa_edit("nu_prior", NULL),
  nu_prior_edit = fa_edit_fun(function(b) { if (is.list(b$nu_prior)) b$nu_prior$lower <- -1; b }),
  nu_prior_unclass = fa_edit_fun(function(b) { b$nu_prior <- unclass(b$nu_prior); b }),
  nu_prior_number = fa_edit("nu_prior", 3),
  unclass = function(b, fx) unclass(b),
  number = function(b, fx) 1
)

fa_nu_prior_mutators <- list(
  shape_neg = fa_edit("shape", -1),
  shape_zero = fa_edit("shape", 0),
  shape_char = fa_edit("shape", "a"),
  shape_null = fa_edit("shape", NULL),
  shape_inf = fa_edit("shape", Inf),
  shape_huge = fa_edit("shape", 1e300),
  shape_tiny = fa_edit("shape", 1e-300),
  rate_neg = fa_edit("rate", -0.1),
  rate_inf = fa_edit("rate", Inf),
  rate_huge = fa_edit("rate", 1e300),
  rate_tiny = fa_edit("rate", 1e-300),
  rate_two = fa_edit("rate", c(1, 2)),
  lower_neg = fa_edit("lower", -1),
  lower_na = fa_edit("lower", NA),
  lower_inf = fa_edit("lower", Inf),
  lower_huge = fa_edit("lower", 1e6),
  lower_zero = fa_edit("lower", 0),
  upper_low = fa_edit_fun(function(b) { b$upper <- b$lower; b }),
  upper_nan = fa_edit("upper", NaN),
  upper_close = fa_edit_fun(function(b) { if (is.numeric(b$lower)) b$upper <- b$lower * (1 + 1e-12) + 1e-300; b }),
  log_mass_nan = fa_edit("log_mass", NaN),
  log_mass_null = fa_edit("log_mass", NULL),
  unclass = function(b, fx) unclass(b),
  other_class = function(b, fx) structure(list(), class = "ruvg_nu_prior"),
  lambda_prior = function(b, fx) fx$prior_s,
  number = function(b, fx) 1,
  null = function(b, fx) NULL,
  string = function(b, fx) "gamma",
  masses = function(b, fx) c(1, 1, 1),
  narrow = function(b, fx) ruvg::nu_prior_gamma(2, 0.1, 5, 5.0001),
  far = function(b, fx) ruvg::nu_prior_gamma(2, 0.1, 150, Inf),
  near_zero = function(b, fx) ruvg::nu_prior_gamma(0.5, 0.1, 0, Inf),
  tiny_shape = function(b, fx) ruvg::nu_prior_gamma(1e-3, 1e-3, 0, Inf),
  tight = function(b, fx) ruvg::nu_prior_gamma(1e6, 1e5),
  tail = function(b, fx) ruvg::nu_prior_gamma(2, 5, 50, Inf),
  huge_nu = function(b, fx) ruvg::nu_prior_gamma(2, 1e-8, 1e6, Inf)
)

# New rows, a data frame or a named matrix: the numeric columns of either.
fa_map_numeric <- function(b, f) {
  if (is.data.frame(b)) {
    b[] <- lapply(b, function(v) if (is.numeric(v)) f(v) else v)
    b
  } else {
    f(b)
  }
}

fa_newdata_mutators <- list(
  drop_col = function(b, fx) b[, -1, drop = FALSE],
  one_na = function(b, fx) { b[1, 1] <- NA; b },
  one_nan = function(b, fx) { b[1, 1] <- NaN; b },
  one_inf = function(b, fx) { b[1, 1] <- Inf; b },
  huge = function(b, fx) fa_map_numeric(b, function(v) v * 1e300),
  big = function(b, fx) fa_map_numeric(b, function(v) v * 1e200),
  large = function(b, fx) fa_map_numeric(b, function(v) v * 1e150),
  tiny = function(b, fx) fa_map_numeric(b, function(v) v * 1e-300),
  offset = function(b, fx) fa_map_numeric(b, function(v) v + 1e12),
  char_col = function(b, fx) { b <- as.data.frame(b); b[[1]] <- as.character(b[[1]]); b },
  factor_col = function(b, fx) { b <- as.data.frame(b); b[[1]] <- factor(b[[1]] > 0); b },
  logical_col = function(b, fx) { b <- as.data.frame(b); b[[1]] <- b[[1]] > 0; b },
  new_level = function(b, fx) { if (is.data.frame(b) && !is.null(b$g)) b$g <- "new"; b },
  zero_rows = function(b, fx) b[0, , drop = FALSE],
  many_rows = function(b, fx) b[rep(seq_len(nrow(b)), length.out = 3000), , drop = FALSE],
  unnamed = function(b, fx) unname(as.matrix(b)),
  char_matrix = function(b, fx) {
    m <- as.matrix(b)
    matrix(as.character(m), nrow(m), dimnames = dimnames(m))
  },
  integer = function(b, fx) fa_map_numeric(b, function(v) { storage.mode(v) <- "integer"; v }),
  complex = function(b, fx) fa_map_numeric(b, function(v) v + 0i),
  list = function(b, fx) as.list(as.data.frame(b)),
  vector = function(b, fx) as.matrix(b)[, 1],
  number = function(b, fx) 1,
  string = function(b, fx) "a",
  null = function(b, fx) NULL,
  extra_col = function(b, fx) cbind(b, extra = 1),
  dup_names = function(b, fx) { colnames(b)[ncol(b)] <- colnames(b)[1]; b },
  reorder = function(b, fx) b[, rev(seq_len(ncol(b))), drop = FALSE],
  time_series = function(b, fx) stats::ts(as.matrix(b)),
  array3 = function(b, fx) { m <- as.matrix(b); array(m, c(dim(m), 1), list(NULL, colnames(m), NULL)) },
  fit = function(b, fx) fx$fit_g,
  tibble_like = function(b, fx) structure(as.data.frame(b), class = c("tbl_df", "tbl", "data.frame"))
)

fa_block_formula_mutators <- list(
  one_sided = function(b, fx) ~ x1,
  dot = function(b, fx) w1 ~ .,
  dot_all = function(b, fx) ~ .,
  cbind = function(b, fx) cbind(w1, w2) ~ x1,
  swapped = function(b, fx) x1 ~ w1,
  log = function(b, fx) w1 ~ log(x1),
  intercept = function(b, fx) w1 ~ 1 + x1,
  zero = function(b, fx) w1 ~ 0 + x1,
  minus_one = function(b, fx) w1 ~ x1 - 1,
  minus_term = function(b, fx) w1 ~ . - x1,
  interaction = function(b, fx) w1 ~ x1:x2,
  star = function(b, fx) w1 ~ x1 * x2,
  power = function(b, fx) w1 ~ (x1 + x2)^2,
  lhs_log = function(b, fx) log(w1) ~ x1,
  lhs_dot = function(b, fx) . ~ x1,
  lhs_number = function(b, fx) 1 ~ x1,
  both = function(b, fx) w1 ~ w1,
  twice = function(b, fx) w1 ~ x1 + x1,
  unknown = function(b, fx) w1 ~ nope,
  string_rhs = function(b, fx) w1 ~ "x1",
  paren = function(b, fx) w1 ~ (x1),
  bar = function(b, fx) w1 ~ x1 | x2,
  offset = function(b, fx) w1 ~ offset(x1),
  identity = function(b, fx) w1 ~ I(x1^2),
  backtick = function(b, fx) `w 1` ~ x1,
  cbind_named = function(b, fx) cbind(a = w1) ~ x1,
  cbind_empty = function(b, fx) cbind() ~ x1,
  factor_col = function(b, fx) w1 ~ g,
  three_parts = function(b, fx) w1 ~ x1 ~ x2,
  everything_left = function(b, fx) cbind(x1, x2, w1, w2) ~ .,
  string = function(b, fx) "w1 ~ x1",
  number = function(b, fx) 1,
  null = function(b, fx) NULL,
  call = function(b, fx) quote(x1 + x2),
  matrix = function(b, fx) matrix(stats::rnorm(40), 20)
)

fa_block_data_mutators <- list(
  matrix = function(b, fx) as.matrix(b[vapply(b, is.numeric, logical(1))]),
  time_series = function(b, fx) stats::ts(as.matrix(b[vapply(b, is.numeric, logical(1))])),
  unnamed_matrix = function(b, fx) unname(as.matrix(b[vapply(b, is.numeric, logical(1))])),
  char_matrix = function(b, fx) as.matrix(transform(b, s = "a")),
  list = function(b, fx) as.list(b),
  tibble_like = function(b, fx) structure(b, class = c("tbl_df", "tbl", "data.frame")),
  one_na = function(b, fx) { b$x1[1] <- NA; b },
  all_na = function(b, fx) { b$x1 <- NA_real_; b },
  one_inf = function(b, fx) { b$x1[2] <- Inf; b },
  one_nan = function(b, fx) { b[3, 1] <- NaN; b },
  huge = function(b, fx) { b$x1 <- b$x1 * 1e300; b },
  tiny = function(b, fx) { b$x1 <- b$x1 * 1e-300; b },
  offset = function(b, fx) { b$x1 <- b$x1 + 1e12; b },
  char_col = function(b, fx) { b$x1 <- as.character(b$x1); b },
  factor_col = function(b, fx) { b$x1 <- factor(b$x1 > 0); b },
  logical_col = function(b, fx) { b$x1 <- b$x1 > 0; b },
  complex_col = function(b, fx) { b$x1 <- b$x1 + 0i; b },
  integer_col = function(b, fx) { b$x1 <- as.integer(round(10 * b$x1)); b },
  const_col = function(b, fx) { b$x1 <- 1; b },
  collinear = function(b, fx) { b$x2 <- 2 * b$x1; b },
  drop_x1 = function(b, fx) { b$x1 <- NULL; b },
  zero_rows = function(b, fx) b[0, , drop = FALSE],
  few_rows = function(b, fx) b[1:3, , drop = FALSE],
  dup_names = function(b, fx) { names(b)[2] <- names(b)[1]; b },
  empty_name = function(b, fx) { names(b)[1] <- ""; b },
  row_names = function(b, fx) { rownames(b) <- paste0("r", seq_len(nrow(b))); b },
  wide = function(b, fx) cbind(b, matrix(stats::rnorm(nrow(b) * 30), nrow(b))),
  null = function(b, fx) NULL,
  number = function(b, fx) 1,
  string = function(b, fx) "data",
  fit = function(b, fx) fx$fit_g
)

fa_candidate_formula_mutators <- list(
  dot_all = function(b, fx) ruvg::candidate_model(~ .),
  everything_left = function(b, fx) ruvg::candidate_model(cbind(x1, x2, w1) ~ .),
  missing_col = function(b, fx) ruvg::candidate_model(w9 ~ x1),
  factor_col = function(b, fx) ruvg::candidate_model(w1 ~ g),
  swapped = function(b, fx) ruvg::candidate_model(x1 ~ w1 + x2, nu = 4),
  unknown_nu = function(b, fx) ruvg::candidate_model(w1 ~ x1, nu = "unknown"),
  first_null = fa_edit("first", NULL),
  both_null = function(b, fx) { b$first <- NULL; b["second"] <- list(NULL); b },
  first_empty = fa_edit("first", ""),
  gaussian_nu = function(b, fx) { b$errors <- "gaussian"; b$nu <- 5; b },
  formula = function(b, fx) w1 ~ x1
)

fa_graphical <- list(
  main = "t", xlab = "x", ylab = "y", xlim = c(-1, 1), ylim = c(0, 1), pch = 19,
  col = "red", lwd = 2, lty = 2, cex = 1.5, las = 1, type = "p", main_null = NULL,
  xlim_char = "a", xlim_na = c(NA, 1), xlim_rev = c(1, -1), col_na = NA, lwd_neg = -1,
  cex_neg = -2, pch_char = "x", log = "y", unnamed = 1, ann = FALSE, font = 2,
  col_vector = c("red", "blue", "green"), main_expr = expression(alpha)
)

fa_pools <- list(
  data = fa_data_mutators,
  frame = c(list(
    one_na = function(b, fx) { b$y[1] <- NA; b },
    y_inf = function(b, fx) { b$y[1] <- Inf; b },
    y_huge = function(b, fx) { b$y <- b$y * 1e300; b },
    y_big = function(b, fx) { b$y <- b$y * 1e100; b },
    a_tiny = function(b, fx) { b$a <- b$a * 1e-300; b },
    a_small = function(b, fx) { b$a <- b$a * 1e-50; b },
    a_big = function(b, fx) { b$a <- b$a * 1e50; b },
    a_offset = function(b, fx) { b$a <- b$a + 1e12; b },
    a_char = function(b, fx) { b$a <- as.character(b$a); b },
    a_dup = function(b, fx) { b$b <- b$a; b },
    y_const = function(b, fx) { b$y <- 1; b },
    g_one = function(b, fx) { b$g <- factor("u"); b },
    no_rows = function(b, fx) b[0, ],
    few_rows = function(b, fx) b[1:3, ],
    tibble_like = function(b, fx) structure(b, class = c("tbl_df", "tbl", "data.frame")),
    matrix = function(b, fx) as.matrix(b[, c("a", "b", "y")]),
    list = function(b, fx) as.list(b)
  ), fa_data_mutators[c("null", "number", "string")]),
  count = c(fa_scalar_pool(fz_int_values), fa_scalar_pool(fz_wrong_types)),
  number = c(fa_scalar_pool(fz_double_values), fa_scalar_pool(fz_wrong_types)),
  vector = c(fa_scalar_pool(fz_double_values[c("length2", "length0", "na_real", "nan", "inf",
                                                "huge", "tiny", "string_number", "named")]),
             list(longer = function(b, fx) c(b, 0, 0), one_na = function(b, fx) fz_set(b, NA),
                  char = function(b, fx) as.character(b), list = function(b, fx) as.list(b),
                  matrix = function(b, fx) matrix(b, 1))),
  fraction = c(fa_scalar_pool(fz_double_values),
               list(tiny = function(b, fx) 1e-3, nearly_one = function(b, fx) 0.999,
                    half = function(b, fx) 0.5, one = function(b, fx) 1)),
  errors = list(bad = function(b, fx) "cauchy", na = function(b, fx) NA_character_,
                empty = function(b, fx) "", two = function(b, fx) c("t", "gaussian"),
                number = function(b, fx) 1, null = function(b, fx) NULL,
                upper = function(b, fx) "Student-T", normal = function(b, fx) "normal",
                factor = function(b, fx) factor("t")),
  estimator = list(bad = function(b, fx) "exact", na = function(b, fx) NA_character_,
                   both = function(b, fx) c("consistent", "classic"),
                   number = function(b, fx) 2, null = function(b, fx) NULL),
  flag = list(na = function(b, fx) NA, two = function(b, fx) c(TRUE, FALSE),
              string = function(b, fx) "yes", number = function(b, fx) 2,
              null = function(b, fx) NULL, true = function(b, fx) TRUE),
  threads = list(zero = function(b, fx) 0, neg = function(b, fx) -2, half = function(b, fx) 1.5,
                 na = function(b, fx) NA, nan = function(b, fx) NaN, inf = function(b, fx) Inf,
                 many = function(b, fx) 1e9, huge = function(b, fx) 1e300,
                 string = function(b, fx) "2", two = function(b, fx) c(1, 2),
                 flag = function(b, fx) TRUE, null = function(b, fx) NULL,
                 one = function(b, fx) 1, integer = function(b, fx) 3L,
                 empty = function(b, fx) numeric()),
  progress = list(na = function(b, fx) NA, number = function(b, fx) 5, neg = function(b, fx) -1,
                  inf = function(b, fx) Inf, string = function(b, fx) "yes",
                  two = function(b, fx) c(1, 2), true = function(b, fx) TRUE),
  prior = fa_prior_mutators,
  fit = fa_fit_mutators,
  nu_result = fa_nu_mutators,
  comparison = fa_comparison_mutators,
  summary = list(
    object_edit = fa_edit_fun(function(b) { b$object$draws[1] <- NaN; b }),
    object_null = fa_edit("object", NULL),
    table_null = fa_edit("table", NULL),
    unclass = function(b, fx) unclass(b)),
  candidate = fa_candidate_mutators,
  models = list(
    candidate_edit = function(b, fx) { b[[1]]$nu <- "a"; b[[1]]$errors <- "student-t"; b },
    candidate_cols = function(b, fx) { b[[1]]$first <- "nope"; b },
    add_number = function(b, fx) c(b, list(1)),
    add_string = function(b, fx) c(b, list("model")),
    empty = function(b, fx) list(),
    nested = function(b, fx) list(b),
    add_fit = function(b, fx) c(b, list(fx$fit_g)),
    add_formula = function(b, fx) c(b, list(y ~ a)),
    unknown_nu = function(b, fx) c(b, list(ruvg::candidate_model(c("x1", "x2"), "w1",
                                                                 errors = "t", nu = "unknown"))),
    unknown_first = function(b, fx) c(b, list(ruvg::candidate_model("x1", character(0), errors = "t",
                                                                    nu = "unknown"))),
    unknown_edited = function(b, fx) {
      u <- ruvg::candidate_model(c("x1", "x2"), "w1", errors = "t", nu = "unknown")
      u$nu_prior$shape <- "a"
      c(b, list(u))
    },
    unknown_no_prior = function(b, fx) {
      u <- ruvg::candidate_model(c("x1", "x2"), "w1", errors = "t", nu = "unknown")
      u$nu_prior <- NULL
      c(b, list(u))
    },
    unknown_tight = function(b, fx) {
      c(b, list(ruvg::candidate_model(c("x1", "x2"), "w1", errors = "t", nu = "unknown",
                                      nu_prior = ruvg::nu_prior_gamma(1e4, 1e3, 9, 11))))
    },
    add_unknown_fit = function(b, fx) c(b, list(fx$fit_u)),
    first_only = function(b, fx) list(ruvg::candidate_model("x1", character(0)))),
  grid = c(fa_scalar_pool(fz_double_values[c("length0", "na_real", "nan", "inf", "zero",
                                             "minus_one", "huge", "tiny", "denormal",
                                             "string_number", "complex_part")]),
           list(dup = function(b, fx) c(b, b[1]), one = function(b, fx) b[1],
                unsorted = function(b, fx) rev(b), char = function(b, fx) as.character(b),
                tiny_nu = function(b, fx) c(0.01, b), huge_nu = function(b, fx) c(b, 1e10),
                one_na = function(b, fx) fz_set(b, NA), list = function(b, fx) as.list(b))),
  masses = list(huge = function(b, fx) rep(1e308, 3), zeros = function(b, fx) rep(0, 3),
                neg = function(b, fx) c(-1, 1, 1), na = function(b, fx) c(NA, 1, 1),
                short = function(b, fx) c(1, 1), char = function(b, fx) c("1", "1", "1"),
                one_mass = function(b, fx) c(0, 0, 1), denormal = function(b, fx) c(5e-324, 0, 0),
                inf = function(b, fx) c(Inf, 1, 1), tiny = function(b, fx) rep(1e-300, 3),
                null = function(b, fx) NULL, list = function(b, fx) list(1, 1, 1)),
  formula = list(string = function(b, fx) "y ~ a", one_sided = function(b, fx) ~a,
                 unknown_var = function(b, fx) y ~ nope, collinear = function(b, fx) y ~ a + I(2 * a),
                 factor = function(b, fx) y ~ g, interaction = function(b, fx) y ~ a * g,
                 no_intercept = function(b, fx) y ~ 0 + a, empty = function(b, fx) y ~ 0,
                 factor_response = function(b, fx) g ~ a, dot = function(b, fx) y ~ .,
                 many_terms = function(b, fx) y ~ poly(a, 20), log_neg = function(b, fx) y ~ log(a),
                 number = function(b, fx) 1, null = function(b, fx) NULL,
                 call = function(b, fx) quote(y ~ a)[[3]]),
  subset = list(all_false = function(b, fx) quote(a > 100), logical_short = function(b, fx) c(TRUE, FALSE),
                index = function(b, fx) 1:10, index_big = function(b, fx) 1000,
                string = function(b, fx) "a", na = function(b, fx) NA, negative = function(b, fx) -(1:5),
                few = function(b, fx) 1:2, one_level = function(b, fx) quote(g == "u"),
                list = function(b, fx) list(1), fun = function(b, fx) sum),
  na_action = list(number = function(b, fx) 1, name = function(b, fx) "na.omit",
                   bad_name = function(b, fx) "nope", fail = function(b, fx) stats::na.fail,
                   pass = function(b, fx) stats::na.pass, null = function(b, fx) NULL,
                   na = function(b, fx) NA, two = function(b, fx) c("na.omit", "na.fail")),
  cov = c(fa_scalar_pool(fz_double_values[c("zero", "minus_one", "inf", "nan", "huge", "tiny",
                                            "length2", "string_number")]),
          list(identity3 = function(b, fx) diag(3), not_pd = function(b, fx) matrix(1, 3, 3),
               asym = function(b, fx) matrix(c(1, 0, 0, 0.5, 1, 0, 0, 0, 1), 3),
               huge_diag = function(b, fx) diag(1e300, 3), tiny_diag = function(b, fx) diag(1e-300, 3),
               na = function(b, fx) diag(c(1, NA, 1)))),
  names = list(null = function(b, fx) NULL, empty = function(b, fx) character(0),
               na = function(b, fx) NA_character_, number = function(b, fx) 1:2,
               dup = function(b, fx) c("x1", "x1"), blank = function(b, fx) "",
               long = function(b, fx) paste0("n", 1:5), list = function(b, fx) list("x1")),
  digits = c(fa_scalar_pool(fz_int_values[c("length0", "na_int", "zero", "minus_one",
                                            "int_max", "fraction", "string_number")]),
             list(null = function(b, fx) NULL, one = function(b, fx) 1, max = function(b, fx) 22,
                  over = function(b, fx) 23)),
  probs = list(empty = function(b, fx) numeric(0), na = function(b, fx) NA, neg = function(b, fx) -0.1,
               over = function(b, fx) 1.5, char = function(b, fx) "a", one = function(b, fx) 0.5,
               ends = function(b, fx) c(0, 1), many = function(b, fx) seq(0, 1, 0.05),
               null = function(b, fx) NULL, dup = function(b, fx) c(0.5, 0.5),
               reversed = function(b, fx) c(0.9, 0.1), three = function(b, fx) c(0.1, 0.5, 0.9),
               tiny = function(b, fx) c(1e-300, 1 - 1e-16)),
  pars = list(na_char = function(b, fx) NA_character_, unknown = function(b, fx) "nope",
              zero = function(b, fx) 0, big = function(b, fx) 1e6, na = function(b, fx) NA,
              dup = function(b, fx) c(1, 1), group = function(b, fx) "lambda",
              all = function(b, fx) 1:3, logical = function(b, fx) TRUE, list = function(b, fx) list(1),
              fraction = function(b, fx) 1.5, empty = function(b, fx) character(0),
              nu = function(b, fx) "nu", nu_lambda = function(b, fx) c("nu", "lambda")),
  which = list(bad = function(b, fx) "x", na = function(b, fx) NA, empty = function(b, fx) character(0),
               number = function(b, fx) 1, dup = function(b, fx) c("logml", "logml"),
               posterior = function(b, fx) "posterior", reversed = function(b, fx) c("posterior", "logml")),
  nu_unknown = list(upper = function(b, fx) "Unknown", two = function(b, fx) c("unknown", "unknown"),
                    na = function(b, fx) NA_character_, typo = function(b, fx) "unknwon",
                    fixed = function(b, fx) 5, null = function(b, fx) NULL,
                    list = function(b, fx) list("unknown"), factor = function(b, fx) factor("unknown"),
                    zero = function(b, fx) 0, inf = function(b, fx) Inf),
  nu_prior = fa_nu_prior_mutators,
  block_formula = fa_block_formula_mutators,
  block_data = fa_block_data_mutators,
  candidate_formula = fa_candidate_formula_mutators,
  row_subset = list(cond = function(b, fx) quote(x1 > 0), none = function(b, fx) quote(x1 > 100),
                    index = function(b, fx) 1:30, negative = function(b, fx) -(1:5),
                    short_logical = function(b, fx) c(TRUE, FALSE), na = function(b, fx) NA,
                    string = function(b, fx) "a", big = function(b, fx) 1e6,
                    list = function(b, fx) list(1), unknown = function(b, fx) quote(nope > 0),
                    fun = function(b, fx) sum, all = function(b, fx) TRUE,
                    empty = function(b, fx) integer(0), zero = function(b, fx) 0,
                    few = function(b, fx) 1:3, factor = function(b, fx) quote(g == "a"),
                    fraction = function(b, fx) 1.5, matrix = function(b, fx) matrix(TRUE, 2, 2)),
  unknown_arg = list(one = function(b, fx) 1, string = function(b, fx) "a",
                     true = function(b, fx) TRUE, null = function(b, fx) NULL,
                     list = function(b, fx) list(1), fun = function(b, fx) sum,
                     na = function(b, fx) NA),
  nu_summary = list(
    object_edit = fa_edit_fun(function(b) { b$object$table$post_prob[] <- 0; b }),
    object_null = fa_edit("object", NULL),
    table_null = fa_edit("table", NULL),
    nu_null = fa_edit("nu", NULL),
    source_bad = fa_edit("source", "draws"),
    logml_nan = fa_edit("logml", c(logml = NaN, nse = 1)),
    unclass = function(b, fx) unclass(b)),
  newdata = fa_newdata_mutators,
  draw_ids = list(zero = function(b, fx) 0, neg = function(b, fx) -1, na = function(b, fx) NA,
                  fraction = function(b, fx) 1.5, huge = function(b, fx) 1e9,
                  dup = function(b, fx) c(1, 1), char = function(b, fx) "1",
                  logical = function(b, fx) TRUE, empty = function(b, fx) integer(0),
                  list = function(b, fx) list(1), inf = function(b, fx) Inf,
                  many = function(b, fx) rep(1, 2000), one = function(b, fx) 1,
                  matrix = function(b, fx) matrix(1:4, 2), last = function(b, fx) 50,
                  int_max = function(b, fx) .Machine$integer.max + 1),
  r_eff = list(one = function(b, fx) 1, na = function(b, fx) NA, char = function(b, fx) "a",
               neg = function(b, fx) -1, zero = function(b, fx) 0, huge = function(b, fx) 1e300,
               inf = function(b, fx) Inf, long = function(b, fx) rep(1, 1000),
               list = function(b, fx) list(1), half = function(b, fx) 0.5,
               short = function(b, fx) c(1, 1)),
  ppc_type = list(stat = function(b, fx) "stat", stat_2d = function(b, fx) "stat_2d",
                  dens = function(b, fx) "dens_overlay", ecdf = function(b, fx) "ecdf_overlay",
                  hist = function(b, fx) "hist", boxplot = function(b, fx) "boxplot",
                  intervals = function(b, fx) "intervals", ribbon = function(b, fx) "ribbon",
                  error_hist = function(b, fx) "error_hist", scatter = function(b, fx) "scatter_avg",
                  bars = function(b, fx) "bars", loo_pit = function(b, fx) "loo_pit_overlay",
                  km = function(b, fx) "km_overlay", violin = function(b, fx) "violin_grouped",
                  stat_grouped = function(b, fx) "stat_grouped", freqpoly = function(b, fx) "freqpoly",
                  bad = function(b, fx) "nope", na = function(b, fx) NA_character_,
                  number = function(b, fx) 1, two = function(b, fx) c("stat", "hist"),
                  empty = function(b, fx) "", upper = function(b, fx) "STAT",
                  null = function(b, fx) NULL),
  stat = list(kurtosis = function(b, fx) "kurtosis", sd = function(b, fx) "sd",
              mean = function(b, fx) "mean", nope = function(b, fx) "nope",
              na = function(b, fx) NA, number = function(b, fx) 1,
              two = function(b, fx) c("sd", "mean"), null = function(b, fx) NULL,
              fun_vector = function(b, fx) function(x) c(1, 2),
              fun_na = function(b, fx) function(x) NA_real_,
              fun_inf = function(b, fx) function(x) Inf,
              fun_char = function(b, fx) function(x) "a",
              fun_error = function(b, fx) function(x) stop("no statistic here"),
              fun_args = function(b, fx) function() 1,
              data_name = function(b, fx) "data.frame",
              list = function(b, fx) list("sd")),
  lfo_method = list(bad = function(b, fx) "loo", na = function(b, fx) NA_character_,
                    both = function(b, fx) c("approximate", "exact"),
                    number = function(b, fx) 1, null = function(b, fx) NULL),
  lfo_time = list(short = function(b, fx) 1:3, na = function(b, fx) NA,
                  char = function(b, fx) "2001-01-01", one_na = function(b, fx) fz_set(b, NA),
                  list = function(b, fx) as.list(b), matrix = function(b, fx) matrix(b),
                  ts = function(b, fx) stats::ts(seq_along(b), start = 2001, frequency = 12),
                  factor = function(b, fx) factor(b)),
  lfo_result = list(
    elpd_nan = fa_edit_fun(function(b) { b$pointwise$elpd[1] <- NaN; b }),
    pointwise_null = fa_edit("pointwise", NULL),
    no_rows = fa_edit_fun(function(b) { b$pointwise <- b$pointwise[0, ]; b }),
    rows_dropped = fa_edit_fun(function(b) { b$pointwise <- b$pointwise[-1, ]; b }),
    refit_na = fa_edit_fun(function(b) { b$pointwise$refit[1] <- NA; b }),
    estimates_null = fa_edit("estimates", NULL),
    estimates_char = fa_edit_fun(function(b) { b$estimates$elpd_lfo <- "a"; b }),
    method_bad = fa_edit("method", "loo"),
    model_null = fa_edit("model", NULL),
    start_neg = fa_edit("start", -1),
    key_null = fa_edit("key", NULL),
    lfo_attr = function(b, fx) { attr(b, "lfo") <- list(1); b },
    unclass = function(b, fx) unclass(b),
    fit = function(b, fx) fx$fit_g,
    number = function(b, fx) 1,
    null = function(b, fx) NULL)
)

# The exported functions and S3 methods of NAMESPACE (as parseNamespaceFile()
# reads it) that no template calls; the compiled entry points are those of
# tools/fuzz.R. A template covers its function and, for `method`, the
# methods of those classes, or what `covers` names ("generic.class").
# Predictions without new rows in either meaning; pp_check()'s every type,
# two statistics for stat_2d; the panels it draws per variable; names that
# plot() would ignore.
fa_ppc_types <- c("stat", "stat_freqpoly", "stat_2d", "dens_overlay", "ecdf_overlay", "pit_ecdf",
                  "violin", "dens", "hist", "freqpoly", "boxplot", "intervals", "ribbon",
                  "scatter", "scatter_avg", "error_hist", "error_scatter", "error_scatter_avg")

fa_conditional_args <- function(fx) {
  object <- if (stats::runif(1) < 0.8) fa_any_fit(fx) else fa_any_nu(fx)
  c(fa_predict_args(object), list(conditional = stats::runif(1) < 0.5,
                                  ndraws = sample(2:10, 1)))
}

fa_panels <- function() {
  d <- fa_data(p1 = 2, p2 = sample(0:1, 1))
  fit <- ruvg::fit_twoblock(d$x, d$w, nsim = 21)
  type <- sample(c("stat_2d", "dens", "hist", "boxplot", "scatter", "error_scatter"), 1)
  suppressMessages(ruvg::pp_check(fit, type = type, ndraws = 2))
}

fa_graphical <- c(fa_graphical, list(mar = c(1, 1, 1, 1), mfrow = c(1, 2), foo = 1, ndraws = 5,
                                     seed = 1))

fa_pools$ppc_panels <- list(
  no_plots = function(b, fx) { b$plots <- NULL; b },
  empty = function(b, fx) { b$plots <- list(); b },
  number = function(b, fx) { b$plots <- list(1); b },
  one = function(b, fx) { b$plots <- b$plots[1]; b },
  unnamed = function(b, fx) { b$plots <- unname(b$plots); b },
  many = function(b, fx) { b$plots <- rep(b$plots, 4); b },
  mixed = function(b, fx) { b$plots <- c(b$plots, list("plot")); b },
  not_list = function(b, fx) unclass(b)
)

fa_templates <- c(fa_templates, list(
  posterior_predict_conditional = list(
    method = c("ruvg_fit", "ruvg_lm", "ruvg_nu"), fun = "posterior_predict",
    args = fa_conditional_args,
    kinds = c("1" = "fit", newdata = "newdata", conditional = "flag", ndraws = "count")),
  posterior_epred_conditional = list(
    method = c("ruvg_fit", "ruvg_lm", "ruvg_nu"), fun = "posterior_epred",
    args = fa_conditional_args,
    kinds = c("1" = "fit", newdata = "newdata", conditional = "flag", ndraws = "count")),
  predict_conditional = list(
    method = c("ruvg_fit", "ruvg_lm", "ruvg_nu"), fun = "predict",
    args = fa_conditional_args,
    kinds = c("1" = "fit", newdata = "newdata", conditional = "flag", ndraws = "count",
              summary = "flag")),
  predictive_interval_conditional = list(
    method = c("ruvg_fit", "ruvg_lm", "ruvg_nu"), fun = "predictive_interval",
    args = fa_conditional_args,
    kinds = c("1" = "fit", newdata = "newdata", conditional = "flag", ndraws = "count",
              prob = "fraction")),
  pp_check_types = list(
    method = c("ruvg_fit", "ruvg_lm", "ruvg_nu"), fun = "pp_check",
    args = function(fx) {
      object <- if (stats::runif(1) < 0.8) fa_any_fit(fx) else fa_any_nu(fx)
      type <- sample(fa_ppc_types, 1)
      args <- list(object, type = type, ndraws = sample(2:6, 1))
      if (type == "stat_2d" && stats::runif(1) < 0.5) args$stat <- c("sd", "tail_ratio")
      args
    },
    kinds = c("1" = "fit", type = "ppc_type", stat = "stat", ndraws = "count"), dots = TRUE),
  print_ppc_panels = list(method = "ruvg_ppc_panels", fun = "print",
                          args = function(fx) list(fa_panels()),
                          kinds = c("1" = "ppc_panels"), dots = TRUE),
  plot_ppc_panels = list(method = "ruvg_ppc_panels", fun = "plot",
                         args = function(fx) list(fa_panels()),
                         kinds = c("1" = "ppc_panels"), dots = TRUE)
))

fuzz_api_uncovered <- function(ns) {
  fun <- function(t) sub("^.*::", "", t$fun)
  covered <- unlist(lapply(fa_templates, function(t) {
    c(t$covers, if (!is.null(t$method)) paste0(fun(t), ".", t$method))
  }))
  functions <- setdiff(ns$exports, c(names(fuzz_entries), vapply(fa_templates, fun, "")))
  methods <- paste0(ns$S3methods[, 1], ".", ns$S3methods[, 2])
  c(functions, setdiff(methods, covered))
}

# ---------------------------------------------------------------------------
# Calls: a template, a seed and mutations (argument name, mutator name).

fa_call <- function(id, template, mutations, seed) {
  desc <- vapply(mutations, function(m) paste0(m[[1]], "=", m[[2]]), "")
  list(id = id, entry = template, template = template, mutations = mutations, seed = seed,
       desc = if (length(desc)) paste(desc, collapse = " ") else "valid")
}

fa_arg_choices <- function(template) {
  t <- fa_templates[[template]]
  choices <- lapply(names(t$kinds), function(a) list(arg = a, kind = t$kinds[[a]]))
  if (isTRUE(t$dots)) {
    choices <- c(choices, list(list(arg = "...", kind = "dots")))
  }
  choices
}

fa_mutator_names <- function(kind) {
  if (kind == "dots") names(fa_graphical) else names(fa_pools[[kind]])
}

fuzz_api_calls <- function(n = 2000, seed = 1, only = NULL) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (!is.null(old)) assign(".Random.seed", old, globalenv()))
  set.seed(seed)
  templates <- if (is.null(only)) names(fa_templates) else only
  calls <- vector("list", n)
  seeds <- sample.int(.Machine$integer.max, n)
  for (i in seq_len(n)) {
    template <- templates[(i - 1) %% length(templates) + 1]
    choices <- fa_arg_choices(template)
    nmut <- sample(0:3, 1, prob = c(0.1, 0.55, 0.25, 0.1))
    picked <- choices[sample.int(length(choices), min(nmut, length(choices)))]
    mutations <- lapply(picked, function(ch) {
      list(ch$arg, sample(fa_mutator_names(ch$kind), 1), ch$kind)
    })
    calls[[i]] <- fa_call(i, template, mutations, seeds[i])
  }
  calls
}

# The value a mutator starts from when the valid call leaves the argument out.
fa_default <- function(kind, args) {
  n <- if (is.matrix(args$x)) nrow(args$x) else 50
  model <- if (length(args) > 0 && inherits(args[[1]], c("ruvg_fit", "ruvg_lm", "ruvg_nu"))) {
    args[[1]]
  }
  switch(kind,
         data = matrix(stats::rnorm(n), n, 1, dimnames = list(NULL, "w1")),
         vector = c(0, 0),
         newdata = if (!is.null(model)) fa_newdata(model),
         nu_prior = ruvg::nu_prior_gamma(),
         block_data = fa_blocks_frame(),
         NULL)
}

# The function and the arguments of a call, built in the child.
fa_build <- function(cl, fx) {
  set.seed(cl$seed)
  t <- fa_templates[[cl$template]]
  args <- t$args(fx)
  for (m in cl$mutations) {
    arg <- m[[1]]
    kind <- m[[3]]
    if (kind == "dots") {
      name <- sub("_.*$", "", m[[2]])
      value <- fa_graphical[[m[[2]]]]
      if (name == "unnamed") {
        args[[length(args) + 1]] <- value
      } else if (is.null(value)) {
        args[name] <- list(NULL)
      } else {
        args[[name]] <- value
      }
      next
    }
    key <- if (grepl("^[0-9]+$", arg)) as.integer(arg) else arg
    old <- if (is.numeric(key) && key > length(args)) NULL else args[[key]]
    if (is.null(old)) old <- fa_default(kind, args)
    # a mutator that does not apply to the value left by earlier ones (a
    # time series of no rows, ...) leaves it as it is
    value <- tryCatch(fa_pools[[kind]][[m[[2]]]](old, fx), error = function(e) old)
    if (is.null(value)) args[key] <- list(NULL) else args[[key]] <- value
  }
  fun <- if (grepl("::", t$fun)) {
    parts <- strsplit(t$fun, "::", fixed = TRUE)[[1]]
    getExportedValue(parts[1], parts[2])
  } else {
    get(t$fun, envir = asNamespace("ruvg"))
  }
  list(fun = fun, args = args, name = t$fun, method = t$method)
}

# ---------------------------------------------------------------------------
# Classification in the child.

# Errors that users can act on without the package's class: R's model-frame
# messages for a formula or subset that asks for what `data` does not have.
fa_clear_messages <- c(
  "^the model frame of .* could not be built",
  "^object '.*' not found$",
  "^could not find function"
)

# Messages that users cannot act on, whatever raised them.
fa_unclear_patterns <- c(
  "decomposition failed", "matrix is singular", "problem with matrix inverse",
  "Not compatible with requested type", "subscript out of bounds",
  "matched by multiple actual arguments", "non-conformable", "argument of length 0",
  "missing value where TRUE/FALSE needed", "need at least 2 points", "attempt to apply non-function",
  "not subsettable", "\\$ operator is invalid", "non-numeric argument", "length of 'dimnames'",
  "contrasts can be applied", "computationally singular", "Lapack routine",
  "incompatible matrix dimensions", "index out of bounds", "invalid 'type'",
  "arguments imply differing number of rows", "replacement has", "NAs introduced"
)

fa_error_status <- function(e) {
  msg <- conditionMessage(e)
  # the package's conditions quote the compiled core's message at their end,
  # and the model frame's after what it was building
  if (inherits(e, "ruvg_error")) {
    msg <- sub(" \\([^()]*(\\([^()]*\\))?[^()]*\\)\\.$", "", msg)
    msg <- sub("^(the model frame of .* could not be built from [^:]*):.*$", "\\1", msg)
  }
  if (any(vapply(fa_unclear_patterns, grepl, logical(1), x = msg))) {
    return("unclear")
  }
  if (inherits(e, "ruvg_error")) {
    return("error")
  }
  if (any(vapply(fa_clear_messages, grepl, logical(1), x = msg))) "error" else "unclear"
}

fa_bad_number <- function(v, na_ok = FALSE) {
  v <- suppressWarnings(as.numeric(unlist(v, use.names = FALSE)))
  if (na_ok) any(is.nan(v) | is.infinite(v)) else any(!is.finite(v))
}

# What of a returned value is non-finite although it should not be; NULL when
# nothing is.
fa_nonfinite <- function(v) {
  bad <- character()
  fit_like <- function(f, where) {
    if (fa_bad_number(f$logml[1])) bad <<- c(bad, paste0(where, "logml"))
    if (fa_bad_number(f$logml[2], na_ok = TRUE)) bad <<- c(bad, paste0(where, "nse"))
    if (fa_bad_number(f$draws)) bad <<- c(bad, paste0(where, "draws"))
    for (r in f$raw) {
      terms <- unlist(r[intersect(c("loglik", "priorlam", "prioromx", "prioromwx", "pdfom",
                                    "pdflg", "pdfomx", "pdfl", "priorbeta", "priors2",
                                    "postbeta", "posts2"), names(r))])
      if (length(terms) && length(terms) * .Machine$double.eps * sum(abs(terms)) > 0.01) {
        bad <<- c(bad, paste0(where, "precision lost to cancellation"))
      }
    }
  }
  if (inherits(v, c("ruvg_fit", "ruvg_lm"))) {
    fit_like(v, "")
  } else if (inherits(v, "ruvg_nu")) {
    if (fa_bad_number(v$logml[1])) bad <- c(bad, "logml")
    if (fa_bad_number(v$logml[2], na_ok = TRUE)) bad <- c(bad, "nse")
    if (fa_bad_number(v$table[, c("logml", "prior", "post_prob")])) bad <- c(bad, "table")
    if (fa_bad_number(v$nu_summary)) bad <- c(bad, "nu_summary")
    for (f in v$fits) fit_like(f, "fit ")
  } else if (inherits(v, "ruvg_comparison")) {
    cols <- intersect(c("logml", "log_bf", "post_prob", "elpd_loo", "se_elpd_loo"), names(v))
    if (fa_bad_number(v[, cols])) bad <- c(bad, "comparison")
  } else if (inherits(v, c("summary.ruvg_fit", "summary.ruvg_lm", "summary.ruvg_nu"))) {
    cols <- setdiff(colnames(v$table), c("rhat", "ess_bulk", "ess_tail"))
    draws <- if (inherits(v, "summary.ruvg_nu")) v$object$nsim * v$object$chains else
      nrow(v$object$draws)
    if (fa_bad_number(v$table[, cols], na_ok = draws < 2)) bad <- c(bad, "summary")
  } else if (inherits(v, "ruvg_prior")) {
    if (fa_bad_number(c(v$kappa, v$lamx0))) bad <- c(bad, "prior")
  } else if (inherits(v, "ruvg_nu_prior")) {
    if (fa_bad_number(v[c("shape", "rate", "lower", "log_mass")])) bad <- c(bad, "nu prior")
  } else if (inherits(v, "psis_loo")) {
    if (fa_bad_number(v$estimates) || fa_bad_number(v$pointwise)) bad <- c(bad, "loo")
  } else if (inherits(v, "compare.loo")) {
    if (fa_bad_number(unclass(v)[, c("elpd_diff", "se_diff")])) bad <- c(bad, "loo_compare")
  } else if (is.data.frame(v)) {
    # tidy() and glance(): estimates and log marginal likelihoods; the
    # diagnostics and standard errors of very short runs are NA
    cols <- intersect(c("estimate", "std.error", "conf.low", "conf.high", "logml", "nse",
                        "post_prob", "log_bf", "elpd_loo"), names(v))
    if (fa_bad_number(v[, cols], na_ok = TRUE) || anyNA(v[, intersect(c("estimate", "logml"), cols)])) {
      bad <- c(bad, "table")
    }
  } else if (is.numeric(v) && !is.object(v)) {
    if (identical(names(v), c("logml", "nse"))) {
      if (fa_bad_number(v[1]) || fa_bad_number(v[2], na_ok = TRUE)) bad <- c(bad, "logml")
    } else if (fa_bad_number(v)) {
      bad <- c(bad, "value")
    }
  } else if (inherits(v, c("draws", "mcmc", "mcmc.list"))) {
    if (fa_bad_number(unlist(lapply(if (inherits(v, "mcmc.list")) v else list(v), as.vector)))) {
      bad <- c(bad, "draws")
    }
  }
  if (length(bad)) paste(unique(bad), collapse = ", ") else NULL
}

# The graphical parameters of the caller: those of the figure being drawn (its
# place in the array, its regions and coordinates) are the plot's, left for
# lines() and abline() to add to it.
fa_caller_par <- function() {
  op <- graphics::par(no.readonly = TRUE)
  op[setdiff(names(op), c("fig", "fin", "mfg", "new", "pin", "plt", "usr", "xaxp", "yaxp",
                          "xlog", "ylog"))]
}

fa_state <- function() {
  opts <- options()
  opts <- opts[order(names(opts))]
  list(rng = RNGkind(), options = opts,
       plan = if (requireNamespace("future", quietly = TRUE)) class(future::plan()) else "",
       par = fa_caller_par(), devices = grDevices::dev.list(),
       device = grDevices::dev.cur(), wd = getwd(), search = search())
}

# The graphical parameters that a plot drawn into the current figure sets, as
# plot.default() does (coordinates, axes, the figure taken); a template with
# `draws = TRUE` may leave them changed.
fa_plot_state <- c("usr", "xaxp", "yaxp", "xlog", "ylog", "new", "fig", "fin", "mfg", "plt",
                   "pin")

fa_state_changes <- function(a, b, draws = FALSE) {
  if (draws) {
    keep <- setdiff(names(a$par), fa_plot_state)
    a$par <- a$par[keep]
    b$par <- b$par[keep]
  }
  changed <- names(a)[!mapply(identical, a, b)]
  detail <- function(n) {
    if (n %in% c("options", "par")) {
      keys <- union(names(a[[n]]), names(b[[n]]))
      keys <- keys[!mapply(identical, a[[n]][keys], b[[n]][keys])]
      paste0(n, "(", paste(utils::head(keys, 6), collapse = ","), ")")
    } else {
      n
    }
  }
  vapply(changed, detail, "")
}

fa_run_one <- function(cl, fx) {
  built <- tryCatch(fa_build(cl, fx), error = function(e) e)
  if (inherits(built, "error")) {
    return(list(status = "harness", cls = "build", msg = conditionMessage(built), time = 0))
  }
  # a method template whose object lost its class calls another package's
  # method: not this package's to answer for
  if (!is.null(built$method) && !inherits(built$args[[1]], built$method)) {
    return(list(status = "foreign", cls = class(built$args[[1]])[1], msg = "", time = 0))
  }
  before <- fa_state()
  set.seed(cl$seed)
  warned <- character()
  t0 <- proc.time()[["elapsed"]]
  out <- tryCatch(
    withCallingHandlers({
      v <- utils::capture.output(value <- do.call(built$fun, built$args), type = "output")
      # a ggplot computes its layers when built
      if (inherits(value, "ggplot")) ggplot2::ggplot_build(value)
      bad <- fa_nonfinite(value)
      if (!is.null(bad) && length(warned) == 0) {
        list(status = "silent", cls = class(value)[1], msg = paste("non-finite:", bad))
      } else {
        list(status = "result", cls = class(value)[1],
             msg = if (length(warned)) paste("warned:", warned[1]) else "")
      }
    }, warning = function(w) {
      warned <<- c(warned, conditionMessage(w))
      invokeRestart("muffleWarning")
    }, message = function(m) invokeRestart("muffleMessage")),
    interrupt = function(e) list(status = "interrupted", cls = "interrupt", msg = ""),
    error = function(e) {
      call <- conditionCall(e)
      where <- if (is.null(call)) "" else paste0(" [in ", deparse(call, nlines = 1)[1], "]")
      list(status = fa_error_status(e), cls = class(e)[1], msg = paste0(conditionMessage(e), where))
    }
  )
  out$time <- proc.time()[["elapsed"]] - t0
  after <- fa_state()
  changes <- fa_state_changes(before, after, isTRUE(fa_templates[[cl$template]]$draws))
  if (length(changes)) {
    out$status <- "changed"
    out$msg <- paste0("caller state changed: ", paste(changes, collapse = " "), "; ", out$msg)
  }
  out
}

# Puts the child back in a known state after a call that changed it, so that
# one finding does not spill into the next call.
fa_reset <- function(state) {
  if (!identical(RNGkind(), state$rng)) do.call(RNGkind, as.list(state$rng))
  options(state$options)
  if (requireNamespace("future", quietly = TRUE) && !identical(class(future::plan()), state$plan)) {
    future::plan("sequential")
  }
  grDevices::graphics.off()
  grDevices::pdf(NULL)
  graphics::par(state$par)
  setwd(state$wd)
}

fuzz_api_child <- function(dir) {
  job <- readRDS(file.path(dir, "calls.rds"))
  .libPaths(c(job$lib, .libPaths()))
  suppressPackageStartupMessages(library(ruvg))
  writeLines(as.character(Sys.getpid()), file.path(dir, "pid.tmp"))
  file.rename(file.path(dir, "pid.tmp"), file.path(dir, "pid"))
  options(warn = 0, progressr.enable = FALSE)
  grDevices::pdf(NULL)
  # the namespaces that methods load on first use, loaded before the caller's
  # state is taken (survival, for bayesplot's ppc_km_overlay(), loads Matrix,
  # which sets an option)
  for (pkg in c("posterior", "coda", "loo", "bayesplot", "ggplot2", "rstantools", "generics",
               "survival")) {
    suppressPackageStartupMessages(requireNamespace(pkg, quietly = TRUE))
  }
  fx <- fa_fixtures()
  start <- fa_state()
  prog <- file(file.path(dir, "progress"), "w")
  for (cl in job$calls) {
    cat("S\t", cl$pos, "\n", sep = "", file = prog)
    flush(prog)
    cat("@@call ", cl$pos, "\n", sep = "", file = stderr())
    out <- tryCatch(fa_run_one(cl, fx),
                    interrupt = function(e) list(status = "interrupted", cls = "interrupt",
                                                 msg = "outside the call", time = NA))
    if (out$status %in% c("changed", "interrupted")) fa_reset(start)
    cat("R\t", cl$pos, "\t", out$status, "\t", fz_one_line(out$cls), "\t",
        sprintf("%.3f", out$time), "\t", fz_one_line(out$msg), "\n", sep = "", file = prog)
    flush(prog)
  }
  cat("DONE\n", file = prog)
  close(prog)
  invisible()
}

# ---------------------------------------------------------------------------
# Parent

fuzz_api_statuses <- c("result", "error", "foreign", "interrupted", "unclear", "silent",
                       "changed", "crash", "hang", "stderr", "harness")
fuzz_api_findings <- c("unclear", "silent", "changed", "crash", "hang", "stderr", "harness")

fuzz_api_run <- function(calls, lib, jobs = 4, batch = 100, timeout = 30, grace = 10,
                         mem = 3000, verbose = TRUE, script = fa_self()) {
  fuzz_run(calls, lib, jobs = jobs, batch = batch, timeout = timeout, grace = grace, mem = mem,
           script = script, verbose = verbose)
}

fuzz_api_summary <- function(res) {
  tab <- table(factor(res$entry, levels = names(fa_templates)),
               factor(res$status, levels = fuzz_api_statuses))
  tab <- tab[rowSums(tab) > 0, , drop = FALSE]
  m <- cbind(calls = rowSums(tab), unclass(tab))
  rbind(m, total = colSums(m))
}

# Distinct messages of the findings, with their counts and a call to replay.
fuzz_api_messages <- function(res, statuses = fuzz_api_findings) {
  bad <- res[res$status %in% statuses, ]
  if (!nrow(bad)) return(data.frame(count = integer(), status = character(), message = character()))
  key <- paste(bad$status, gsub("[0-9.e+-]{4,}", "#", substr(bad$msg, 1, 160)))
  first <- !duplicated(key)
  counts <- table(key)[key[first]]
  data.frame(count = as.integer(counts), status = bad$status[first], template = bad$entry[first],
             id = bad$id[first], message = substr(bad$msg[first], 1, 200),
             stringsAsFactors = FALSE)[order(-as.integer(counts)), ]
}

fuzz_api_write_findings <- function(res, calls, out) {
  bad <- res[res$status %in% fuzz_api_findings, ]
  if (!nrow(bad)) return(invisible(NULL))
  sel <- calls[match(bad$id, calls_ids(calls))]
  for (i in seq_along(sel)) sel[[i]]$outcome <- bad[i, c("status", "cls", "msg")]
  saveRDS(sel, paste0(out, ".rds"))
  con <- file(paste0(out, ".txt"), "w")
  on.exit(close(con))
  for (cl in sel) {
    writeLines(c(sprintf("# call %d, %s [%s], seed %d -- %s", cl$id, cl$template, cl$desc,
                         cl$seed, cl$outcome$status),
                 sprintf("#   %s", cl$outcome$msg), ""), con)
  }
  invisible(sel)
}

fuzz_api_main <- function(args) {
  if (length(args) >= 2 && args[1] == "--child") return(fuzz_api_child(args[2]))
  opt <- fz_parse(args)
  if (identical(opt$calls, 10000)) opt$calls <- 2000
  if (identical(opt$out, "fuzz-failures")) opt$out <- "fuzz-api-findings"
  if (is.null(opt$lib)) opt$lib <- dirname(find.package("ruvg"))
  options(width = max(getOption("width"), 150))
  timeout <- opt$timeout
  if (!is.null(opt$replay)) {
    calls <- readRDS(opt$replay)
    res <- fuzz_api_run(calls, opt$lib, jobs = 1, batch = 1, timeout = timeout, verbose = FALSE)
    for (i in seq_len(nrow(res))) {
      cat(sprintf("call %d %s [%s]: %s %s %s\n", res$id[i], res$entry[i], res$desc[i],
                  res$status[i], res$cls[i], res$msg[i]))
    }
    quit(status = if (any(res$status %in% fuzz_api_findings)) 1 else 0)
  }
  calls <- fuzz_api_calls(opt$calls, opt$seed, opt$only)
  res <- fuzz_api_run(calls, opt$lib, jobs = opt$jobs, batch = if (identical(opt$batch, 150)) 100 else opt$batch,
                      timeout = timeout, grace = opt$grace,
                      mem = if (identical(opt$mem, 2000)) 3000 else opt$mem)
  cat(sprintf("\n%d calls, seed %g, %.0f s\n\n", nrow(res), opt$seed, attr(res, "seconds")))
  print(fuzz_api_summary(res))
  msgs <- fuzz_api_messages(res)
  if (!is.null(opt$results)) utils::write.csv(res, opt$results, row.names = FALSE)
  if (nrow(msgs)) {
    cat("\nfindings, by distinct message:\n")
    print(msgs, right = FALSE, row.names = FALSE)
    fuzz_api_write_findings(res, calls, opt$out)
    cat(sprintf("\nfindings written to %s.rds and %s.txt\n", opt$out, opt$out))
    quit(status = 1)
  }
  invisible(res)
}

if (sys.nframe() == 0L) {
  fuzz_api_main(commandArgs(trailingOnly = TRUE))
}
