#' Fit the two-block model or its first block
#'
#' Fits the two-block model \eqn{x_t \sim (\lambda, \Omega_x)}{xt ~ (lambda,
#' Omegax)}, \eqn{w_t \mid
#' x_t \sim (\gamma x_t, \Omega_{w|x})}{wt |
#' xt ~ (gamma xt, Omegawx)} (no intercept), or the first block
#' alone when `w` is `NULL`, with Gaussian or multivariate Student-t errors
#' (`nu` fixed, or unknown with a prior), and computes its log marginal
#' likelihood. The blocks are matrices, or columns of a data frame named by a
#' formula such as `FTSE ~ DAX + SMI + CAC` (see the section Data). Parameters
#' are named after the columns of the data: `lambda[DAX]`, `gamma[FTSE,DAX]`
#' (the coefficient of `DAX` in the equation of `FTSE`), `Omegax[SMI,DAX]`,
#' `Omegawx[FTSE,FTSE]`, ...
#'
#' By default the prior of \eqn{\lambda} comes from a training sample
#' ([training_prior()]): the first rows of the data build the prior, and the
#' model is fitted and scored on the remaining evaluation rows, so that fits
#' of the same data with the same `tfrac` are comparable by
#' [compare_models()]. The covariances have the improper priors
#' \eqn{|\Omega_x|^{-(p_1 - p_2 + 1)/2}}{|Omegax|^-(p1 - p2 + 1)/2}
#' (\eqn{|\Omega_x|^{-(p_1 + 1)/2}}{|Omegax|^-(p1 + 1)/2} for
#' the first block alone) and \eqn{|\Omega_{w|x}|^{-(p_1 + p_2 +
#' 1)/2}}{|Omegawx|^-(p1 + p2 + 1)/2}, and
#' \eqn{\gamma} a flat prior.
#'
#' * Gaussian errors: independent draws from the conjugate posterior
#'   ([ruvsimg()], [ruvsimxg()]); `nburn` is not used. The log marginal
#'   likelihood is exact: [xmarg()] plus [wmarg()] for a training prior, or
#'   the closed form for a stated prior.
#' * Student-t errors: Gibbs chains with the log marginal likelihood by the
#'   ordinate method and its numerical standard error (NSE). By default the
#'   consistent estimator ([ruvsimtc()], [ruvsimxtc()]): it converges to the
#'   model's log marginal likelihood, and its NSE describes its error. The
#'   classic estimator (`estimator = "classic"`, [ruvsimt()], [ruvsimxt()])
#'   sits of order 1/n log units from the exact value, more than its NSE.
#'
#' @section The Student-t model and its marginal likelihood:
#' Given latent scales \eqn{\tau_t \sim Gamma(\nu/2, \nu/2)}{taut ~
#' Gamma(nu/2, nu/2)}, independent over rows,
#' \deqn{x_t \mid \tau_t \sim N(\lambda, \Omega_x/\tau_t), \quad w_t \mid
#' x_t, \tau_t \sim N(\gamma x_t, \Omega_{w|x}/\tau_t),}{xt | taut ~
#' N(lambda, Omegax/taut),  wt | xt, taut ~ N(gamma xt, Omegawx/taut),}
#' so that each row is multivariate t with \eqn{\nu} degrees of freedom. The
#' priors are \eqn{\lambda \mid \Omega_x \sim N(\lambda_0,
#' \kappa\,\Omega_x)}{lambda | Omegax ~ N(lamx0, kappa Omegax)} (`lamx0` and
#' `kappa` from `prior`), the kernels above for the covariances, and a flat
#' prior on \eqn{\gamma}. The Gibbs sweep draws, in this order,
#' \itemize{
#'   \item \eqn{\tau_t \sim Gamma((\nu + p_1 + p_2)/2, (\nu + q_t)/2)}{taut ~
#'     Gamma((nu + p1 + p2)/2, (nu + qt)/2)}, \eqn{q_t} the quadratic form of
#'     row t's residuals in the two precisions;
#'   \item \eqn{\Omega_x \sim IW(n - p_2 + 1, S + (\lambda - \lambda_0)(\lambda -
#'     \lambda_0)'/\kappa)}{Omegax ~ IW(n - p2 + 1, S + (lambda - lamx0)(lambda
#'     - lamx0)'/kappa)}, \eqn{S = \sum_t \tau_t (x_t - \lambda)(x_t -
#'     \lambda)'}{S = sum_t taut (xt - lambda)(xt - lambda)'} (first block
#'     alone: \eqn{n + 1} degrees of freedom);
#'   \item \eqn{\lambda \sim N(m, ((\sum_t \tau_t + 1/\kappa)\,\Omega_x^{-1})^{-1})}{lambda ~
#'     N(m, ((sum_t taut + 1/kappa) Omegax^-1)^-1)}, \eqn{m = (\lambda_0/\kappa +
#'     \sum_t \tau_t x_t)/(\sum_t \tau_t + 1/\kappa)}{m = (lamx0/kappa + sum_t taut
#'     xt)/(sum_t taut + 1/kappa)};
#'   \item \eqn{\Omega_{w|x} \sim IW(n + p_1, S_w)}{Omegawx ~ IW(n + p1, Sw)},
#'     \eqn{S_w = \sum_t \tau_t (w_t - \gamma x_t)(w_t - \gamma x_t)'}{Sw =
#'     sum_t taut (wt - gamma xt)(wt - gamma xt)'};
#'   \item \eqn{\mathrm{vec}(\gamma)}{vec(gamma)} normal around the
#'     \eqn{\tau}-weighted least-squares coefficients with precision
#'     \eqn{(\sum_t \tau_t x_t x_t') \otimes \Omega_{w|x}^{-1}}{(sum_t taut
#'     xt xt') kron Omegawx^-1};
#' }
#' with IW as in [riwish()]. These are the exact full conditionals of the
#' model. The log marginal likelihood is the identity \eqn{\log m = \log
#' f(y \mid \theta^*) + \log p(\theta^*) - \log p(\theta^* \mid y)}{log m =
#' log f(y | theta*) + log p(theta*) - log p(theta* | y)} with every term at
#' one point \eqn{\theta^*}{theta*}: the mean \eqn{\lambda} and
#' \eqn{\gamma} draws and the inverses of the mean precision draws
#' \eqn{\Omega_x^{-1}}{Omegax^-1} and \eqn{\Omega_{w|x}^{-1}}{Omegawx^-1}.
#' The t likelihood, the prior density of \eqn{\lambda} and the
#' (unnormalised) covariance kernels are taken there; the posterior ordinate
#' of the covariances is the average over the stored sweeps of their
#' inverse-Wishart full conditionals at that point, and the ordinate of
#' \eqn{(\lambda, \gamma)} given the covariances the average of their normal
#' full conditionals over a reduced run with the precisions fixed (Chib,
#' 1995). Its NSE is the delta-method standard error of the two averaged
#' ordinates, their autocovariances weighted over 20 lags (Newey-West). The
#' classic estimator draws \eqn{\Omega_x}
#' from \eqn{IW(n - p_2, S)}{IW(n - p2, S)} and \eqn{\Omega_{w|x}} from
#' \eqn{IW(n, S_w)}{IW(n, Sw)} and takes the covariance kernels at the mean
#' covariance draws; see [ruvsimt()] for its bias.
#'
#' @section The degrees of freedom unknown:
#' With `nu = "unknown"`, \eqn{\nu}{nu} is a parameter with the prior
#' `nu_prior` ([nu_prior_gamma()], by default gamma(2, 0.1) truncated to
#' \eqn{[1, \infty)}{[1, Inf)}). Each sweep of the consistent sampler first
#' draws \eqn{\nu}{nu} from its full conditional with the latent scales
#' integrated out,
#' \deqn{p(\nu \mid \theta, y) \propto p(\nu) \prod_t t_\nu(x_t, w_t \mid
#' \theta),}{p(nu | theta, y) ~ p(nu) prod_t t_nu(xt, wt | theta),}
#' by slice sampling on \eqn{\log\nu}{log nu}, then the latent scales given
#' that \eqn{\nu}{nu}, then the rest of the sweep ([ruvsimtnu()] gives the
#' details and the order of the random draws); every chain starts
#' \eqn{\nu}{nu} at the prior's median. The draws of \eqn{\nu}{nu}
#' are the column `nu` of `draws`, with R-hat and effective sample sizes in
#' [summary()] like every other parameter.
#'
#' The log marginal likelihood of the model with \eqn{\nu}{nu} unknown comes
#' from the identity \eqn{\log m(y) = \log m(y \mid \nu^*) + \log p(\nu^*) -
#' \log p(\nu^* \mid y)}{log m(y) = log m(y | nu*) + log p(nu*) - log p(nu* |
#' y)} at \eqn{\nu^*}{nu*}, the posterior median of the draws of
#' \eqn{\nu}{nu} over all chains: \eqn{\log m(y \mid \nu^*)}{log m(y | nu*)}
#' is the consistent estimate of the Student-t model with \eqn{\nu}{nu} fixed
#' at \eqn{\nu^*}{nu*}, from `chains` further chains of the same lengths
#' (`fit_nu_star`), and \eqn{p(\nu^* \mid y)}{p(nu* | y)} is the average over
#' every chain's stored draws of the normalised full conditional \eqn{p(\nu^*
#' \mid \theta_g, y)}{p(nu* | theta_g, y)}, its normalising constant by
#' quadrature around each conditional's mode ([dnucond()]). The NSE is
#' \eqn{(s_1^2 + s_2^2)^{1/2}}{sqrt(s1^2 + s2^2)}: \eqn{s_1}{s1} the NSE of
#' the fixed-\eqn{\nu}{nu} estimate, \eqn{s_2}{s2} the Monte Carlo standard
#' error of the average of the ordinates (from the chains' autocorrelations,
#' `posterior::mcse_mean()`) over the average. The same average over a grid
#' of \eqn{\nu}{nu}, taken over 400 draws spread evenly over the chains, is
#' the posterior density of \eqn{\nu}{nu} (`nu_density`), which
#' `plot(fit, "nu")` shows with the prior. A fit with \eqn{\nu}{nu} unknown
#' costs about twice a fit with \eqn{\nu}{nu} fixed.
#'
#' @section Chains:
#' `nsim` and `nburn` count the draws and burn-in sweeps of each chain, as in
#' rstan and brms: `chains = 4` with `nsim = 2000` gives 8000 draws. Student-t
#' fits run four chains by default, Gaussian fits one: their draws are
#' independent, so several chains only split the same kind of draws into
#' groups. Every Gibbs chain starts from the least-squares values.
#'
#' With one chain the sampler draws from R's current random-number stream, as
#' when called directly. With several, each chain has its own L'Ecuyer-CMRG
#' stream, seeded from one draw of R's generator, and the chains run with
#' `future.apply::future_lapply()` under the plan chosen with `future::plan()`
#' (sequentially by default): the same seed gives the same draws under every
#' plan, and the session's generator kind is left as it was. Inside a
#' parallel worker, future runs nested plans sequentially, so fits in a
#' parallel loop of your own do not multiply the processes.
#'
#' The model's log marginal likelihood is the mean of the chains' estimates
#' \eqn{m_1, \dots, m_K}{m_1, ..., m_K}; its NSE is the square root of the
#' larger of \eqn{\sum_k s_k^2 / K^2}{sum(s_k^2) / K^2}, from the chains' NSEs
#' \eqn{s_k}, and \eqn{\mathrm{var}(m_k) / K}{var(m_k) / K}, from their
#' spread. A warning says when the chains disagree by more than their NSEs
#' allow: Cochran's \eqn{Q = \sum_k (m_k - \bar m_w)^2 / s_k^2}{Q = sum((m_k -
#' mw)^2 / s_k^2)}, \eqn{\bar m_w}{mw} the mean weighted by
#' \eqn{1 / s_k^2}{1 / s_k^2}, above the 99.9% point of the \eqn{\chi^2}{chi-squared}
#' distribution with K - 1 degrees of freedom. (The strict level allows for
#' the chains' NSEs, which understate the variance of short chains somewhat
#' and so inflate Q.) The warning has class `"ruvg_chains_disagree"`, the
#' diagnostics warning of [print()] class `"ruvg_diagnostics"`. Gaussian values are exact and
#' the same for every chain. [summary()] adds R-hat and effective sample
#' sizes; `posterior::as_draws_array()`, `posterior::as_draws_df()` and
#' `coda::as.mcmc.list()` convert the draws ([ruvg_draws]).
#'
#' @section Threads and large data:
#' The consistent Student-t chains run on one of two samplers, chosen by the
#' number of evaluation rows alone, so that no result depends on the number of
#' threads, the machine or the plan:
#' \itemize{
#'   \item below 10,000 rows, the samplers on R's generator, each chain on one
#'     thread, with the draws of [ruvsimtc()], [ruvsimxtc()], [ruvsimtnu()] and
#'     [ruvsimxtnu()] (and the ordinates of \eqn{\nu}{nu} of [dnucond()]) for
#'     the same seed;
#'   \item from 10,000 rows on, their threaded forms [ruvsimtc_mt()],
#'     [ruvsimxtc_mt()], [ruvsimtnu_mt()] and [ruvsimxtnu_mt()] (and
#'     [dnucond_mt()]): the rows are split into fixed blocks, the latent scales
#'     of each block come from a counter-based stream of its own seeded from
#'     R's generator when the chain starts, and the few draws of each sweep
#'     (the covariances, \eqn{\lambda}{lambda}, \eqn{\gamma}{gamma},
#'     \eqn{\nu}{nu}) from R's generator. Their draws differ from those of
#'     the first samplers, and are the same, bit for bit, for any number of
#'     threads and under every plan.
#' }
#' The threshold is the option `ruvg.threaded_rows`, by default 10,000: there
#' a sweep on 14 threads takes a tenth of the time of the sampler on R's
#' generator, and at 1,000 rows a third. Below it the fits keep the draws
#' they had before the threaded samplers came, their sweeps taking under a
#' millisecond either way. Like `mc.cores` it is an option of the session,
#' read in the main process when the fit starts. The classic
#' estimator ([ruvsimt()], [ruvsimxt()]), the Gaussian samplers and the
#' regression of [bayes_lm()] have no threaded form: they run on one thread
#' at every size.
#'
#' `threads = NULL` gives each threaded chain the cores that future sees
#' (`parallelly::availableCores()`, which honours `mc.cores`, cgroups and
#' job schedulers) divided by the chains that run at once (the chains of the
#' round, at most `future::nbrOfWorkers()`), at least one, so that chains
#' times threads never exceed the cores: all of them for the chains of
#' `plan(sequential)`, a quarter each for four chains under
#' `plan(multisession, workers = 4)`. A number caps the threads of each chain;
#' more than the cores is a warning (class `"ruvg_warning_threads"`), then the
#' cores. The threads are decided in the main process, and a worker gives a
#' chain at most the cores of its host. future sets `mc.cores` to 1 in
#' multisession and multicore workers, so that plans nested in them run
#' sequentially; the samplers' threads are no nested plan, so a worker counts
#' its host's cores without `mc.cores` (on the hosts of a cluster plan, each
#' host's own). The fit records the threads of each chain (`threads`) and
#' the sampler (`threaded`), and [print()] shows them. A threaded BLAS starts
#' threads of its own: see the README on `OPENBLAS_NUM_THREADS`.
#'
#' @section Progress:
#' With `progress = TRUE` a progressr bar reports the sweeps of the chains,
#' with the estimated time to completion, on R's console (standard error): by
#' default a `cli` bar, or the handlers chosen with `progressr::handlers()`.
#' The Student-t and regression samplers report their sweeps while they run,
#' and the bar advances about once a second during each chain (a redraw costs
#' some milliseconds: more often would cost more than 1% of the sweeps),
#' under `plan(sequential)` and in the workers of parallel plans (progressr
#' relays their reports as they come);
#' the end of each chain comes with a message that names it. The sweeps
#' counted are the burn-in, the stored sweeps and the reduced run of the
#' ordinate method; with \eqn{\nu}{nu} unknown, the ordinates of
#' \eqn{\nu}{nu} count by draws, in chunks of 2% of a chain's. Gaussian
#' chains report when they end: their independent draws take about a second
#' even for 10^6 rows, one pass over the rows and then draws whose cost does
#' not grow with them. Fits always signal their progress, so
#' `progressr::with_progress()` or global handlers also show it; the reports
#' cost far below 1% of the sweeps (`bench/progress.R`). The samplers' own
#' report every so many sweeps, on the process's standard output, belongs to
#' the low-level functions (their argument `nprint`, for example
#' [ruvsimtc()]). Progress reports never change the results.
#'
#' @section Data:
#' The blocks come as matrices, `x` and `w`, or as columns of a data set named
#' by a formula in `x`: the left side names the second block, the right side
#' the first, `data` holds the columns.
#' \itemize{
#'   \item `fit_twoblock(FTSE ~ DAX + SMI + CAC, data = returns)`: the two
#'     blocks; `cbind(FTSE, SMI) ~ DAX + CAC` for several second-block columns;
#'   \item `fit_twoblock(~ DAX + SMI + CAC, data = returns)`: the first block
#'     alone;
#'   \item `FTSE ~ .`: `.` stands for every other column of `data`, in its
#'     order.
#' }
#' The right side lists columns, not a design: the first block has its mean
#' \eqn{\lambda}{lambda} and the second block's equations have no intercept,
#' so an intercept (`1 +`, `0 +`, `- 1`), an interaction (`DAX:SMI`) or a
#' transformation (`log(DAX)`) is refused; transform the columns of `data`
#' first. `data` is a data frame, or a numeric matrix or time series with
#' column names such as `100 * diff(log(EuStockMarkets))`; the columns of the
#' blocks must be numeric. As for [lm()], `data` can be given second,
#' `fit_twoblock(FTSE ~ DAX, returns)`.
#'
#' `subset` and `na.action` work as in [lm()]: `subset` is evaluated with the
#' columns of `data` (`subset = DAX > -5`, or row indices), and `na.action`
#' (by default `getOption("na.action")`, which drops the rows with missing
#' values, [na.omit()]) decides about rows with missing values in the blocks'
#' columns; `na.fail` refuses them. The rows left, in their order, are the
#' data of the model: the training sample is their first `tfrac`, so dropping
#' rows moves the training and evaluation rows. The fit records the dropped
#' rows in `na.action`, as [lm()] does, and [print()] says how many there
#' were. With the same rows, the formula gives the same fit as the matrices,
#' draw for draw.
#'
#' A vector given as `x` or `w` is one column, named after the expression that
#' gives it where that names a column: `FTSE` (a variable), `returns[, "FTSE"]`,
#' `df$FTSE` and `df[["FTSE"]]` give `FTSE`, and `v[rows]` gives `v`. Other
#' vectors are refused with what to do; give them as a one-column matrix with
#' a column name, such as `returns[, 4, drop = FALSE]`. Matrices without
#' column names have columns `x1`, `x2`, ... (and `w1`, ...).
#'
#' @param x The first-block data: a numeric matrix, data frame or time series,
#'   one row per observation, rows in time order when a training sample is
#'   used, or a named vector (see the section Data); or a formula whose left
#'   side names the second block's columns of `data` and right side the first
#'   block's.
#' @param w The second-block data with the same rows, or `NULL` to fit the
#'   first block alone; with a formula in `x`, the data if `data` is not
#'   given.
#' @param errors `"gaussian"` or `"student-t"`. By default Student-t when
#'   `nu` is given, Gaussian otherwise; `"gaussian"` with a `nu` is refused.
#' @param nu The degrees of freedom of the Student-t errors: a positive number,
#'   or `"unknown"` to sample them under `nu_prior` (required for
#'   `"student-t"`); `NULL` for Gaussian errors.
#' @param tfrac The fraction of leading rows that forms the training sample,
#'   used when `prior` is `NULL`.
#' @param prior `NULL` for a training-sample prior with `tfrac`, or a prior
#'   from [training_prior()] (built from the same `x` and `w`) or
#'   [lambda_prior()].
#' @param nsim The number of posterior draws (stored sweeps) of each chain; at
#'   least 21 for Student-t errors.
#' @param nburn The number of discarded sweeps of each Student-t chain.
#' @param chains The number of chains: `NULL` for 4 with Student-t errors and
#'   1 with Gaussian errors, or a positive whole number.
#' @param estimator The estimator of a Student-t model's log marginal
#'   likelihood: `"consistent"` (the default) or `"classic"`, which gives the
#'   value of [ruvsimt()] or [ruvsimxt()] for the same seed. Not used for
#'   Gaussian errors, whose value is exact.
#' @param progress `TRUE` for a progress bar on R's console, `FALSE` (the
#'   default) for none; see the section Progress.
#' @param nu_prior The prior of \eqn{\nu}{nu} when `nu = "unknown"`, from
#'   [nu_prior_gamma()]; not used otherwise.
#' @param data With a formula in `x`: a data frame, or a numeric matrix or
#'   time series with column names, holding the columns it names. Not used
#'   with matrices.
#' @param subset With a formula: the rows of `data` to use, as in [lm()], a
#'   logical condition evaluated with the columns of `data` or row indices.
#' @param na.action With a formula: what to do with rows that have missing
#'   values in the blocks' columns, as in [lm()] (by default
#'   `getOption("na.action")`, which drops them).
#' @param threads The most threads of each Student-t chain on the threaded
#'   samplers: `NULL` (the default) for the cores available to each chain, or
#'   a whole number of at least 1; see the section Threads and large data.
#' @param ... Not used: arguments of other names are refused, with the
#'   argument to use for the names of rstanarm and brms (`iter`, `warmup`,
#'   `seed`, `cores`, ...).
#' @returns An object of class `"ruvg_fit"` with methods for [print()],
#'   [summary()], [coef()], [plot()], [logml()], [nobs()],
#'   `posterior::as_draws_array()`, `posterior::as_draws_df()`,
#'   `coda::as.mcmc.list()` and `coda::as.mcmc()` (one chain). It is a list
#'   with
#'   \describe{
#'     \item{`draws`}{the matrix of posterior draws, one row per draw, one
#'       named column per parameter, the chains one after the other;}
#'     \item{`chain`}{the chain of each row of `draws`;}
#'     \item{`chains`}{the number of chains;}
#'     \item{`logml`}{the log marginal likelihood and its numerical standard
#'       error (`NA` when exact);}
#'     \item{`logml_chains`}{a list with `chains`, the matrix of each chain's
#'       `logml` and `nse`, and `q` and `p_value`, Cochran's Q and its p-value
#'       (`NA` for one chain or exact values);}
#'     \item{`diagnostics`}{the matrix of `rhat`, `ess_bulk` and `ess_tail`,
#'       one row per parameter;}
#'     \item{`errors`, `nu`}{the error distribution (`nu` is `"unknown"`
#'       when it is sampled);}
#'     \item{`nu_prior`, `nu_star`, `nu_summary`, `nu_density`,
#'       `logml_parts`, `fit_nu_star`}{with \eqn{\nu}{nu} unknown: its prior,
#'       \eqn{\nu^*}{nu*}, the posterior mean, median and 90% interval of the
#'       draws, the posterior density on a grid (`nu`, `density`, `prior`),
#'       the terms of the identity (`at_nu_star` and `nse_at_nu_star`,
#'       `log_prior`, `log_posterior` and `nse_log_posterior`) and the fit
#'       with \eqn{\nu}{nu} fixed at \eqn{\nu^*}{nu*};}
#'     \item{`estimator`}{`"consistent"` or `"classic"` for Student-t errors,
#'       `"exact"` for Gaussian errors;}
#'     \item{`first`, `second`}{the column names of the blocks;}
#'     \item{`prior`}{the prior, of class `"ruvg_prior"`;}
#'     \item{`rows`}{the indices of the evaluation rows;}
#'     \item{`nsim`, `nburn`}{the run lengths of each chain;}
#'     \item{`data`}{the data, a list with `x` and `w`;}
#'     \item{`na.action`}{with a formula, the rows of `data` that `na.action`
#'       dropped, as [lm()] records them (absent when none were);}
#'     \item{`time`}{the times of the data's rows, where the data has them:
#'       the [time()] of a time series, or row names that read as dates
#'       ("2024-01-31"); absent otherwise. [lfo()] labels its scores with
#'       them;}
#'     \item{`threads`, `threaded`}{the threads each chain used, and whether
#'       the chains ran on the threaded samplers;}
#'     \item{`raw`}{the list of the sampler's results, one per chain;}
#'     \item{`call`}{the call.}
#'   }
#' @references Chib, S. (1995). Marginal likelihood from the Gibbs output.
#'   *Journal of the American Statistical Association* 90(432), 1313--1321.
#' @export
#' @examples
#' returns <- 100 * diff(log(EuStockMarkets))
#' x <- returns[, c("DAX", "SMI", "CAC")]
#' w <- returns[, "FTSE", drop = FALSE]
#' set.seed(1)
#' gauss <- fit_twoblock(x, w, nsim = 500)
#' gauss
#' coef(gauss)[1:3]
#' logml(gauss)
#'
#' # the same model from the columns of a data set, draw for draw
#' set.seed(1)
#' identical(fit_twoblock(FTSE ~ DAX + SMI + CAC, data = returns, nsim = 500)$draws,
#'           gauss$draws)
#'
#' set.seed(1)
#' stud <- fit_twoblock(x, w, nu = 5, nsim = 200, nburn = 50)
#' summary(stud)
#' stud$logml_chains$chains
#' plot(stud, pars = c("lambda[DAX]", "gamma[FTSE,DAX]"))
#'
#' # nu sampled under the default gamma(2, 0.1) prior truncated to [1, Inf)
#' set.seed(2)
#' free <- fit_twoblock(FTSE ~ DAX + SMI + CAC, data = returns, subset = 1:500,
#'                      nu = "unknown", nsim = 300, nburn = 100, chains = 2)
#' free
#' logml(free)
#' plot(free, "nu")
fit_twoblock <- function(x, w = NULL, errors = c("gaussian", "student-t"), nu = NULL,
                         tfrac = 0.1, prior = NULL, nsim = 2000, nburn = 500, chains = NULL,
                         estimator = c("consistent", "classic"), progress = FALSE,
                         nu_prior = nu_prior_gamma(), data = NULL, subset, na.action,
                         threads = NULL, ...) {
  call <- match.call()
  check_dots(..., .fun = "fit_twoblock()")
  blocks <- data_blocks(x, w, data, call, parent.frame(),
                        if (!missing(na.action)) na_action_value(na.action))
  progress <- check_progress(progress)
  threads <- check_threads(threads)
  job <- twoblock_job(blocks$x, blocks$w, errors, nu, tfrac, prior, nsim, nburn, chains,
                      estimator, label = NULL, nu_prior = nu_prior)
  if (job$kind == "twoblock_nu") {
    fit <- run_plans(list(nu_unknown_plan(job, call)), progress = progress,
                     threads = threads)[[1]]
  } else {
    fit <- twoblock_fit(job, run_jobs(list(job), progress = progress, threads = threads)[[1]],
                        call)
    warn_disagreement(fit$logml_chains)
  }
  with_dropped_rows(fit, blocks)
}

# Everything a two-block fit needs before its chains run: the checked
# arguments, the prior, the evaluation rows and the sampler's arguments. With
# nu = "unknown" the job is the first round of the fit (see nu_unknown_plan()).
twoblock_job <- function(x, w, errors, nu, tfrac, prior, nsim, nburn, chains, estimator,
                         label = NULL, nu_prior = NULL) {
  errors <- resolve_errors(errors, nu)
  estimator <- check_estimator(estimator)
  unknown <- identical(nu, "unknown")
  if (unknown) {
    check_nu_unknown(estimator)
    nu_prior <- check_nu_prior(nu_prior)
  }
  blocks <- as_blocks(x, w)
  x <- blocks$x
  w <- blocks$w
  student <- errors == "student-t"
  nu <- if (student && !unknown) check_nu(nu) else NULL
  nsim <- check_count(nsim, "nsim", min = if (student) 21 else 1)
  nburn <- if (student) check_count(nburn, "nburn") else 0L
  chains <- check_chains(if (is.null(chains)) (if (student) 4 else 1) else chains)
  prior <- resolve_prior(prior, x, w, tfrac)
  rows <- if (is.null(prior$rows)) seq_len(nrow(x)) else prior$rows

  # the user functions report progress through progressr only; the samplers'
  # own report (nprint) is for the low-level functions
  setup <- list(errors = errors, x = x[rows, , drop = FALSE],
                w = if (is.null(w)) NULL else w[rows, , drop = FALSE],
                lamx0 = matrix(unname(prior$lamx0), ncol = 1), kappa = prior$kappa, nu = nu,
                nprint = 0, nburn = nburn, nsim = nsim,
                estimator = if (student) estimator else "exact")
  # the reduced run of the ordinate method repeats the stored sweeps
  sweeps <- if (student) nburn + 2 * nsim else nsim
  if (is.null(label)) {
    label <- model_label(list(errors = errors, nu = if (unknown) "unknown" else nu,
                              first = colnames(x), second = colnames(w)))
  }
  kind <- "twoblock"
  if (unknown) {
    setup$nu_prior <- nu_prior
    setup$nu_start <- nu_prior_quantile(nu_prior, 0.5)
    kind <- "twoblock_nu"
    sweeps <- nburn + nsim
  }
  job <- new_job(kind, setup, chains, sweeps, label)
  job$info <- list(x = x, w = w, prior = prior, rows = rows)
  job
}

# The error distribution from `errors` and `nu`: degrees of freedom given
# without `errors` mean Student-t errors, and with `errors = "gaussian"` they
# are refused.
resolve_errors <- function(errors, nu) {
  if (identical(errors, c("gaussian", "student-t"))) {
    return(if (is.null(nu)) "gaussian" else "student-t")
  }
  errors <- check_errors(errors)
  if (errors == "gaussian" && !is.null(nu)) {
    stop_arg("`nu = ", describe_value(nu), "` is for Student-t errors, and `errors = ",
             "\"gaussian\"` has no degrees of freedom: drop `nu` for the Gaussian model, or ",
             "drop `errors` (or set it to \"student-t\") for Student-t errors.")
  }
  errors
}

check_nu_unknown <- function(estimator) {
  if (estimator != "consistent") {
    stop_arg("`nu = \"unknown\"` needs the consistent estimator (`estimator = ",
             "\"consistent\"`, the default); the classic one has no such form.")
  }
}

# The fitted model from the samplers' results, one per chain.
twoblock_fit <- function(job, raws, call) {
  s <- job$setup
  info <- job$info
  check_raws(raws, job)
  first <- colnames(info$x)
  second <- colnames(info$w)
  draws <- do.call(rbind, lapply(raws, name_draws, first = first, second = second))
  chain <- chain_index(s$nsim, job$chains)
  combined <- if (s$errors == "student-t") {
    combine_logml(vapply(raws, function(r) r$logmarg, numeric(1)),
                  vapply(raws, function(r) r$margnse, numeric(1)))
  } else {
    exact <- gaussian_exact_logml(info, job$label)
    combine_logml(rep(exact[["logml"]], job$chains), rep(NA_real_, job$chains))
  }
  structure(list(draws = draws, chain = chain, chains = job$chains,
                 logml = combined$value, logml_chains = combined,
                 diagnostics = chain_diagnostics(draws, chain),
                 errors = s$errors, nu = s$nu, estimator = s$estimator,
                 first = first, second = second,
                 prior = info$prior, rows = info$rows, nsim = s$nsim, nburn = s$nburn,
                 threads = attr(raws, "threads"), threaded = attr(raws, "threaded"),
                 data = list(x = info$x, w = info$w), raw = plain_chains(raws), call = call),
            class = "ruvg_fit")
}

check_nu <- function(nu) {
  if (is.null(nu)) {
    stop_arg("`nu` is required for Student-t errors: a positive number, or \"unknown\" to ",
             "sample it.")
  }
  if (is.character(nu)) {
    stop_arg("`nu` must be a positive number or \"unknown\", not \"", nu[1], "\".")
  }
  nu <- check_number(nu, "nu", lower = 0)
  if (!is.finite(nu)) {
    stop_arg("`nu` must be finite; use `errors = \"gaussian\"` for the limit.")
  }
  check_nu_range(nu, "`nu`")
}

# Degrees of freedom within [1e-8, 1e8]: beyond 1e8 the t density's constant
# lgamma((nu + p)/2) - lgamma(nu/2) loses its digits to cancellation, and below
# 1e-8 the latent scales leave double precision.
nu_range <- c(1e-8, 1e8)

check_nu_range <- function(nu, what) {
  if (nu < nu_range[1] || nu > nu_range[2]) {
    stop_arg(what, " must lie between 1e-8 and 1e8, not ", format(nu), ": beyond 1e8 the t ",
             "density cannot be computed to double precision (use `errors = \"gaussian\"`, ",
             "its limit), and below 1e-8 its latent scales leave double precision.")
  }
  nu
}

# One chain of the two-block samplers; `s` holds the arguments of
# twoblock_job()'s setup, and `s$threaded` chooses the threaded samplers (see
# threaded_job()). The samplers with a progress callback give the draws of
# those without it.
run_sampler <- function(s, threads = 1L, progress = NULL) {
  two <- !is.null(s$w)
  if (s$errors == "gaussian") {
    if (two) {
      ruvsimg(s$x, s$w, s$lamx0, s$kappa, s$nsim)
    } else {
      ruvsimxg(s$x, s$lamx0, s$kappa, s$nsim)
    }
  } else if (s$estimator == "classic") {
    if (two) {
      ruvsimt_progress(s$x, s$w, s$lamx0, s$kappa, s$nu, s$nprint, s$nburn, s$nsim, progress)
    } else {
      ruvsimxt_progress(s$x, s$lamx0, s$kappa, s$nu, s$nprint, s$nburn, s$nsim, progress)
    }
  } else if (isTRUE(s$threaded)) {
    if (two) {
      ruvsimtc_mt(s$x, s$w, s$lamx0, s$kappa, s$nu, s$nprint, s$nburn, s$nsim, threads,
                  progress)
    } else {
      ruvsimxtc_mt(s$x, s$lamx0, s$kappa, s$nu, s$nprint, s$nburn, s$nsim, threads, progress)
    }
  } else if (two) {
    ruvsimtc_progress(s$x, s$w, s$lamx0, s$kappa, s$nu, s$nprint, s$nburn, s$nsim, progress)
  } else {
    ruvsimxtc_progress(s$x, s$lamx0, s$kappa, s$nu, s$nprint, s$nburn, s$nsim, progress)
  }
}

check_estimator <- function(estimator) {
  if (identical(estimator, c("consistent", "classic"))) {
    return("consistent")
  }
  if (!is.character(estimator) || length(estimator) != 1 ||
      !estimator %in% c("consistent", "classic")) {
    stop_arg("`estimator` must be \"consistent\" or \"classic\".")
  }
  estimator
}

# The Gaussian samplers and the Student-t samplers name their draws
# differently; both become lambda, gamma, Omegax, Omegawx.
name_draws <- function(raw, first, second) {
  lambda <- if (is.null(raw$lambdam)) raw$lambda else raw$lambdam
  omegax <- if (is.null(raw$omxm)) raw$ox else raw$omxm
  parts <- list(lambda, raw$gammam, omegax, raw$omwxm)
  names <- list(sprintf("lambda[%s]", first),
                if (length(second) > 0) gamma_names(first, second),
                vech_names("Omegax", first),
                if (length(second) > 0) vech_names("Omegawx", second))
  keep <- !vapply(names, is.null, logical(1))
  draws <- do.call(cbind, parts[keep])
  colnames(draws) <- unlist(names[keep])
  draws
}

# Exact Gaussian log marginal likelihood on the evaluation rows. With pdim =
# p1, the first-block kernel |Omegax|^-(2 pdim - dfoff + 1)/2 of xmarg is the
# Student-t samplers' |Omegax|^-(p1 - p2 + 1)/2 for dfoff = p1 + p2 and
# |Omegax|^-(p1 + 1)/2 for dfoff = p1; wmarg with pdim = p1 + p2 has their
# |Omegawx|^-(p1 + p2 + 1)/2.
gaussian_logml <- function(x, w, prior) {
  p1 <- ncol(x)
  p2 <- if (is.null(w)) 0L else ncol(w)
  if (identical(prior$type, "training")) {
    first <- xmarg(x, p1 + p2, p1, prior$tfrac)$logmarg
    tfrac <- prior$tfrac
  } else {
    first <- gaussian_first_logml(x, prior$lamx0, prior$kappa, nu0 = -p2)
    tfrac <- 0
  }
  second <- if (p2 > 0) wmarg(w, x, p1 + p2, tfrac)$logmarg else 0
  c(logml = first + second, nse = NA_real_)
}

# Closed form for rows x_t ~ N(lambda, Omegax), lambda | Omegax ~ N(lamx0,
# kappa Omegax) and the prior |Omegax|^-(nu0 + p + 1)/2.
gaussian_first_logml <- function(x, lamx0, kappa, nu0) {
  n <- nrow(x)
  p <- ncol(x)
  xbar <- colMeans(x)
  scatter <- crossprod(sweep(x, 2, xbar))
  c <- kappa * n + 1
  sn <- scatter + (n / c) * tcrossprod(xbar - lamx0)
  a <- (n + nu0) / 2
  log_mgamma <- p * (p - 1) / 4 * log(pi) + sum(lgamma(a - (seq_len(p) - 1) / 2))
  nu0 * p / 2 * log(2) - n * p / 2 * log(pi) - p / 2 * log(c) + log_mgamma -
    a * as.numeric(determinant(sn)$modulus)
}

model_title <- function(object) {
  errors <- if (object$errors == "gaussian") {
    "Gaussian"
  } else if (identical(object$nu, "unknown")) {
    "Student-t (nu unknown)"
  } else {
    sprintf("Student-t (nu = %s)", format(object$nu))
  }
  blocks <- if (length(object$second) > 0) "two-block model" else "first-block model"
  paste(errors, blocks)
}

model_label <- function(object) {
  if (inherits(object, "ruvg_lm")) {
    return(paste(deparse(stats::formula(object$terms)), collapse = " "))
  }
  if (nu_unknown(object)) {
    return(nu_unknown_label)
  }
  errors <- if (object$errors == "gaussian") "gaussian" else sprintf("t(%s)", format(object$nu))
  blocks <- paste(object$first, collapse = ",")
  if (length(object$second) > 0) {
    blocks <- paste(blocks, "|", paste(object$second, collapse = ","))
  }
  paste(errors, blocks)
}

# Prints the blocks of a fit and returns the description of its rows.
print_blocks <- function(object) {
  cat("  first block: ", paste(object$first, collapse = ", "), "\n", sep = "")
  if (length(object$second) > 0) {
    cat("  second block: ", paste(object$second, collapse = ", "), "\n", sep = "")
  }
  rows <- sprintf("%d evaluation rows", length(object$rows))
  if (object$prior$ntrain > 0) {
    rows <- sprintf("%s after %d training rows", rows, object$prior$ntrain)
  }
  dropped <- if (length(object$na.action) > 0) stats::naprint(object$na.action) else ""
  if (nzchar(dropped)) paste0(rows, " (", dropped, ")") else rows
}

print_run <- function(object) {
  cat(model_title(object), "\n", sep = "")
  rows <- print_blocks(object)
  draws <- if (object$errors == "gaussian") {
    sprintf("%s of %d independent draws", plural(object$chains, "chain"), object$nsim)
  } else {
    sprintf("%s of %d draws after %d burn-in sweeps", plural(object$chains, "chain"),
            object$nsim, object$nburn)
  }
  cat("  ", rows, "; ", draws, threads_note(object), "\n", sep = "")
  if (identical(object$nu, "unknown")) {
    print_nu_unknown(object)
  } else {
    print_logml(object)
  }
}

# The model's log marginal likelihood and, for several chains with estimated
# values, each chain's estimate.
print_logml <- function(object) {
  estimator <- student_estimator(object)
  how <- if (nzchar(estimator)) sprintf(" (%s estimator)", estimator) else ""
  cat("  log marginal likelihood", how, ": ", format_logml(object$logml), "\n", sep = "")
  per_chain <- object$logml_chains$chains
  if (nrow(per_chain) > 1 && !anyNA(per_chain[, "nse"])) {
    cat("    by chain: ", paste(formatC(per_chain[, "logml"], format = "f", digits = 3),
                                collapse = ", "), "\n", sep = "")
  }
}

#' @importFrom stats coef
#' @export
print.ruvg_fit <- function(x, digits = 4, ...) {
  check_dots(..., .fun = "print()")
  check_fit(x)
  check_digits(digits)
  print_run(x)
  cat("\nPosterior means:\n")
  print(coef(x), digits = digits)
  warn_diagnostics(x)
  invisible(x)
}

#' Summaries of a fitted model
#'
#' Posterior means, standard deviations and quantiles of every parameter over
#' all chains, with the convergence diagnostics of `posterior`'s
#' [posterior::summarise_draws()] and the log marginal likelihood.
#'
#' The diagnostics are the rank-normalised split R-hat (`rhat`, the larger of
#' the bulk and the folded R-hat) and the bulk and tail effective sample sizes
#' (`ess_bulk`, `ess_tail`) of Vehtari et al. (2021), over all chains. Printing
#' a summary or a fitted model warns about the parameters with an R-hat above
#' 1.01 or a bulk ESS below 100 per chain. R-hat compares the chains with each
#' other and the halves of each chain; the Student-t and regression chains
#' start from the same point (least squares, and the prior mean of
#' \eqn{\sigma^2}), so a chain that has not left its start shows in the halves
#' rather than between the chains. Diagnostics of very short runs are `NA`.
#'
#' @param object A model fitted by [fit_twoblock()] or [bayes_lm()].
#' @param probs The quantiles to show.
#' @param ... Not used: arguments of other names are refused.
#' @returns An object of class `"summary.ruvg_fit"` or `"summary.ruvg_lm"`,
#'   a list with `table` (one row per parameter: `mean`, `sd`, the quantiles,
#'   `rhat`, `ess_bulk` and `ess_tail`), `logml` and the fitted `object`.
#' @references Vehtari, A., Gelman, A., Simpson, D., Carpenter, B. and
#'   Buerkner, P.-C. (2021). Rank-normalization, folding, and localization: an
#'   improved R-hat for assessing convergence of MCMC. *Bayesian Analysis*
#'   16(2), 667--718.
#' @name summary.ruvg_fit
#' @export
#' @examples
#' returns <- 100 * diff(log(EuStockMarkets))
#' summary(fit_twoblock(returns[, 1:2], nsim = 500))
summary.ruvg_fit <- function(object, probs = c(0.025, 0.5, 0.975), ...) {
  check_dots(..., .fun = "summary()")
  check_fit(object, "object")
  check_probs(probs)
  structure(list(table = draws_table(object, probs), logml = object$logml,
                 object = object),
            class = "summary.ruvg_fit")
}

#' @export
print.summary.ruvg_fit <- function(x, digits = 4, ...) {
  check_dots(..., .fun = "print()")
  check_fit(x$object, "x$object")
  check_digits(digits)
  print_run(x$object)
  cat("\n")
  print(x$table, digits = digits)
  warn_diagnostics(x$object)
  invisible(x)
}

#' @export
coef.ruvg_fit <- function(object, ...) {
  check_dots(..., .fun = "coef()")
  check_fit(object, "object")
  colMeans(object$draws)
}

#' @importFrom stats nobs
#' @export
nobs.ruvg_fit <- function(object, ...) {
  check_dots(..., .fun = "nobs()")
  check_fit(object, "object")
  length(object$rows)
}

#' Trace and density plots of posterior draws
#'
#' For each chosen parameter, a trace of its draws, one colour per chain, and
#' a kernel density estimate of its posterior over all chains (with one thin
#' line per chain when there are several), in base graphics, one row of two
#' panels per parameter. For `bayesplot`'s plots, convert the fit with
#' `posterior::as_draws_array()`, for example
#' `bayesplot::mcmc_trace(posterior::as_draws_array(fit))`.
#'
#' The panels take a page of their own, four parameters to a page (on an
#' interactive device R asks before each further page); afterwards the array
#' of figures ([par()]'s `mfrow`) is back and the next plot starts on a new
#' page. An array set by `mfcol` or [layout()] comes back as an `mfrow` array
#' of as many rows and columns: R keeps no record of them that could be read
#' back. `plot(fit, "nu")` of a fit with \eqn{\nu}{nu} unknown draws one
#' figure, the posterior density of \eqn{\nu}{nu} over the histogram of its
#' draws with the prior's density: it takes the next figure of the current
#' array as [plot()] does, and leaves its coordinates in place, so that
#' [lines()] or [abline()] add to it.
#'
#' @param x A model fitted by [fit_twoblock()] or [bayes_lm()].
#' @param pars Parameters to show: names such as `"lambda[DAX]"`, the name
#'   of a parameter group such as `"lambda"`, `"gamma"` or `"Omegax"` (all
#'   its elements), or column indices of `x$draws`. By default the means
#'   (`lambda`) or the regression coefficients, at most four.
#' @param ... Graphical arguments of [plot()] for the trace panels (`main`,
#'   `xlab`, `ylab`, `xlim`, `ylim`, ...), each replacing the default of that
#'   name; `col`, `lwd` and `lty` set the chains' lines (recycled over the
#'   chains) in both panels. Other arguments are refused.
#' @returns `x`, invisibly. The panels' page sets the array of figures and
#'   the margins while it is drawn and puts them back; the other graphical
#'   parameters ([par()]) are left alone.
#' @name plot.ruvg_fit
#' @export
#' @examples
#' returns <- 100 * diff(log(EuStockMarkets))
#' fit <- fit_twoblock(returns[, 1:2], nsim = 500, chains = 2)
#' plot(fit, pars = "lambda")
plot.ruvg_fit <- function(x, pars = NULL, ...) {
  check_fit(x)
  if (identical(pars, "nu") && identical(x$nu, "unknown")) {
    return(plot_nu_density(x, ...))
  }
  if (is.null(pars)) {
    pars <- utils::head(grep("^lambda\\[", colnames(x$draws)), 4)
  }
  plot_draws(x$draws, pars, start = x$nburn + 1, chain = x$chain, ...)
  invisible(x)
}
