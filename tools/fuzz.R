# Fuzz harness for the .Call entry points of ruvg.
#
# Every call gets a small valid set of arguments for its entry point, of which
# none, one, two or three are replaced by malformed values (wrong R types,
# NA/NaN/Inf, zero, negative and huge counts, empty and mismatched matrices,
# non-finite entries, ...). Calls run in batches in child R processes under a
# memory limit; each call is classified as
#   result       the entry point returned
#   error        it signalled an R error
#   interrupted  it ran past the time limit, was sent SIGINT and R recovered
#   crash        the child R process died during the call
#   hang         the call ran past the time limit and did not respond to SIGINT
#   mutated      it returned or failed but changed an argument the caller holds
#   stderr       the child printed a stack-imbalance or sanitizer report
# The run is seeded: the same seed gives the same calls, and every call sets
# its own R seed, so any call can be replayed alone.
#
# Usage (from the package root, with ruvg installed in LIB):
#   Rscript tools/fuzz.R --lib LIB [--calls 10000] [--seed 1] [--jobs 4]
#       [--batch 150] [--timeout 10] [--grace 5] [--mem 2000]
#       [--only name,name] [--systematic] [--out fuzz-failures]
#       [--results results.csv] [--messages]
#   Rscript tools/fuzz.R --lib LIB --replay fuzz-failures.rds
# The long run: Rscript tools/fuzz.R --lib LIB --calls 20000 --systematic
# (every malformed value at every argument position, then random mixes; about
# 1.5 minutes with 5 jobs). Without --lib the library where ruvg is installed
# is used. Failing calls are written to <out>.rds (for --replay) and <out>.txt
# (as R code). The exit status is 1 when a call crashed, hung or failed a check.
# --mem caps the address space each child may take beyond what it holds at
# start-up with ruvg loaded and the BLAS started (MB; under ASan, single
# allocations).
#
# Sourced from R (tests/testthat/test-fuzz.R), the file only defines
# functions; fuzz_calls() and fuzz_run() are the entry points.

fuzz_entries <- list(
  BpLS = c("M", "M"),
  SigmainvLS = c("M", "M", "M"),
  postb = c("M", "M", "M", "M"),
  postSigma = c("M", "M", "M", "M", "d"),
  loglik = c("M", "M", "M", "M"),
  logmargc = c("M", "M", "i"),
  hessianp = c("M", "M", "i"),
  negHinv = c("M", "M", "i"),
  makelamprior = c("M", "i", "i", "i", "d"),
  xmarg0 = c("M", "i", "i", "d"),
  xmarg = c("M", "i", "i", "d"),
  xmarg1 = c("M", "i", "i", "d"),
  wmarg = c("M", "M", "i", "d"),
  makeOmega = c("&M", "&M", "&M", "i", "i"),
  loglikt = c("M", "V", "M", "M", "M", "M", "d", "i", "i", "i"),
  loglikxt = c("M", "V", "M", "d", "i", "i"),
  ruvsimg = c("RM", "RM", "M", "d", "i"),
  ruvsimxg = c("RM", "M", "d", "i"),
  gaussreg_ = c("V", "M", "V", "M", "d", "d", "d", "i", "i"),
  ruvsimt = c("RM", "RM", "M", "d", "d", "d", "i", "i"),
  ruvsimxt = c("RM", "M", "d", "d", "d", "i", "i"),
  vech_ = "M",
  xpnd = "V",
  riwish = c("d", "M"),
  diwish = c("M", "d", "M"),
  rmvn0 = "M",
  dmvn0 = c("V", "M"),
  dmvn1 = c("V", "V", "M"),
  dmvn2 = c("V", "V", "M"),
  multigamma = c("d", "d"),
  makecormata = c("V", "i"),
  ruvsimtc = c("RM", "RM", "M", "d", "d", "d", "i", "i"),
  ruvsimxtc = c("RM", "M", "d", "d", "d", "i", "i"),
  ruvsimtnu = c("RM", "RM", "M", "d", "V", "d", "d", "i", "i"),
  ruvsimxtnu = c("RM", "M", "d", "V", "d", "d", "i", "i"),
  dnucond = c("RM", "RM", "RM", "RM", "RM", "RM", "V", "V", "V"),
  loglikrows = c("RM", "RM", "RM", "RM", "RM", "RM"),
  logliktrows = c("RM", "RM", "RM", "RM", "RM", "RM", "V"),
  likregrows = c("V", "RM", "RM", "V"),
  logpredg = c("RM", "RM", "V", "d", "i"),
  ruvsimt_progress = c("RM", "RM", "M", "d", "d", "d", "i", "i", "F"),
  ruvsimxt_progress = c("RM", "M", "d", "d", "d", "i", "i", "F"),
  ruvsimtc_progress = c("RM", "RM", "M", "d", "d", "d", "i", "i", "F"),
  ruvsimxtc_progress = c("RM", "M", "d", "d", "d", "i", "i", "F"),
  ruvsimtnu_progress = c("RM", "RM", "M", "d", "V", "d", "d", "i", "i", "F"),
  ruvsimxtnu_progress = c("RM", "M", "d", "V", "d", "d", "i", "i", "F"),
  gaussreg_progress = c("V", "M", "V", "M", "d", "d", "d", "i", "i", "F"),
  ruvsimtc_mt = c("RM", "RM", "M", "d", "d", "d", "i", "i", "d", "F"),
  ruvsimxtc_mt = c("RM", "M", "d", "d", "d", "i", "i", "d", "F"),
  ruvsimtnu_mt = c("RM", "RM", "M", "d", "V", "d", "d", "i", "i", "d", "F"),
  ruvsimxtnu_mt = c("RM", "M", "d", "V", "d", "d", "i", "i", "d", "F"),
  dnucond_mt = c("RM", "RM", "RM", "RM", "RM", "RM", "V", "V", "V", "d"),
  logliktrows_mt = c("RM", "RM", "RM", "RM", "RM", "RM", "V", "d")
)

# The threaded and progress-taking entry points take the arguments of their
# twins, then a thread count and a progress callback.
fz_twins <- c(ruvsimt_progress = "ruvsimt", ruvsimxt_progress = "ruvsimxt",
              ruvsimtc_progress = "ruvsimtc", ruvsimxtc_progress = "ruvsimxtc",
              ruvsimtnu_progress = "ruvsimtnu", ruvsimxtnu_progress = "ruvsimxtnu",
              gaussreg_progress = "gaussreg_", ruvsimtc_mt = "ruvsimtc",
              ruvsimxtc_mt = "ruvsimxtc", ruvsimtnu_mt = "ruvsimtnu",
              ruvsimxtnu_mt = "ruvsimxtnu", dnucond_mt = "dnucond",
              logliktrows_mt = "logliktrows")

# ---------------------------------------------------------------------------
# Valid arguments

fz_mat <- function(n, p) matrix(stats::rnorm(n * p), n, p)

fz_pd <- function(p) {
  a <- fz_mat(p + 3, p)
  crossprod(a) / (p + 3) + diag(0.5, p)
}

fz_dims <- function() {
  list(n = sample(8:30, 1), p1 = sample(1:3, 1), p2 = sample(1:3, 1), k = sample(1:3, 1))
}

fz_count <- function() sample(21:40, 1)

# One valid argument list per entry point, with small random sizes.
fuzz_base <- function(entry) {
  if (entry %in% names(fz_twins)) {
    args <- fuzz_base(fz_twins[[entry]])
    threads <- if (endsWith(entry, "_mt")) list(sample(1:3, 1) + 0)
    callback <- if (!entry %in% c("dnucond_mt", "logliktrows_mt")) list(NULL)
    return(c(args, threads, callback))
  }
  d <- fz_dims()
  n <- d$n; p1 <- d$p1; p2 <- d$p2; k <- d$k; m <- p2
  x <- fz_mat(n, p1)
  w <- x %*% fz_mat(p1, p2) + fz_mat(n, p2)
  lam <- matrix(colMeans(x), p1, 1)
  switch(entry,
    BpLS = list(w, x),
    SigmainvLS = list(w, x, fz_mat(p1, p2)),
    postb = list(fz_mat(m, k), fz_mat(m, k), fz_mat(n, k), fz_pd(m)),
    postSigma = list(fz_pd(m), fz_mat(n, m), fz_mat(m, k), fz_mat(n, k), n + 0.5),
    loglik = list(w, x, fz_mat(p1, p2), fz_pd(p2)),
    logmargc = , hessianp = , negHinv =
      list(lam + stats::rnorm(p1, sd = 0.1), x, sample(-1:2, 1)),
    makelamprior = list(x, sample(0:2, 1), p1, n, runif(1, 0.5, 3)),
    xmarg0 = , xmarg = , xmarg1 = {
      x <- fz_mat(sample(20:40, 1), p1)
      list(x, sample(0:2, 1), p1, runif(1, 0.3, 0.6))
    },
    wmarg = list(w, x, p1 + p2, sample(c(0, 0.2, 0.3), 1)),
    makeOmega = list(fz_pd(p1), fz_mat(p2, p1), fz_pd(p2), p1, p2),
    loglikt = list(x, as.vector(lam), fz_pd(p1), w, fz_mat(p2, p1), fz_pd(p2),
                   runif(1, 2, 10), p1, p2, n),
    loglikxt = list(x, as.vector(lam), fz_pd(p1), runif(1, 2, 10), n, p1),
    ruvsimg = list(x, w, lam, runif(1, 0.1, 5), fz_count()),
    ruvsimxg = list(x, lam, runif(1, 0.1, 5), fz_count()),
    gaussreg_ = {
      X <- fz_mat(n, k)
      list(as.vector(X %*% stats::rnorm(k) + stats::rnorm(n)), X, numeric(k), diag(10, k),
           1, 0.5, 0, sample(0:5, 1), fz_count())
    },
    ruvsimt = list(x, w, lam, runif(1, 0.1, 5), runif(1, 3, 10), 0, sample(0:5, 1), fz_count()),
    ruvsimxt = list(x, lam, runif(1, 0.1, 5), runif(1, 3, 10), 0, sample(0:5, 1), fz_count()),
    vech_ = list(fz_pd(p1 + p2)),
    xpnd = list(stats::rnorm(choose(p1 + p2 + 1, 2))),
    riwish = list(p1 + 3 + runif(1), fz_pd(p1)),
    diwish = list(fz_pd(p1), p1 + 3 + runif(1), fz_pd(p1)),
    rmvn0 = list(fz_pd(p1 + p2)),
    dmvn0 = list(stats::rnorm(p1), fz_pd(p1)),
    dmvn1 = list(stats::rnorm(p1), stats::rnorm(p1), fz_pd(p1)),
    dmvn2 = list(stats::rnorm(p1), stats::rnorm(p1), chol(fz_pd(p1))),
    multigamma = list(runif(1, 2, 10), sample(1:4, 1) + 0),
    makecormata = {
      dd <- sample(2:5, 1)
      list(stats::rnorm(choose(dd, 2)), dd)
    },
    ruvsimtc = list(x, w, lam, runif(1, 0.1, 5), runif(1, 3, 10), 0, sample(0:5, 1), fz_count()),
    ruvsimxtc = list(x, lam, runif(1, 0.1, 5), runif(1, 3, 10), 0, sample(0:5, 1), fz_count()),
    ruvsimtnu = list(x, w, lam, runif(1, 0.1, 5), c(2, 0.1, 1, Inf), runif(1, 3, 10), 0,
                     sample(0:5, 1), sample(1:30, 1)),
    ruvsimxtnu = list(x, lam, runif(1, 0.1, 5), c(2, 0.1, 1, Inf), runif(1, 3, 10), 0,
                      sample(0:5, 1), sample(1:30, 1)),
    dnucond = {
      g <- sample(1:4, 1)
      list(x, w, matrix(rep(lam, g), g, byrow = TRUE),
           matrix(rep(fz_pd(p1)[upper.tri(diag(p1), diag = TRUE)], g), g, byrow = TRUE),
           fz_mat(g, p1 * p2),
           matrix(rep(fz_pd(p2)[upper.tri(diag(p2), diag = TRUE)], g), g, byrow = TRUE),
           c(2, 0.1, 1, Inf), runif(g, 3, 10), runif(sample(1:3, 1), 1, 30))
    },
    loglikrows = , logliktrows = {
      S <- sample(1:6, 1)
      # half-vectorised covariance draws: the lower triangle row by row
      draws <- function(p) {
        t(vapply(seq_len(S), function(i) {
          a <- fz_pd(p)
          a[upper.tri(a, diag = TRUE)]
        }, numeric(choose(p + 1, 2))))
      }
      args <- list(x, w, fz_mat(S, p1), fz_mat(S, p1 * p2), draws(p1), draws(p2))
      if (entry == "logliktrows") c(args, list(runif(S, 1, 10))) else args
    },
    likregrows = {
      S <- sample(1:6, 1)
      X <- fz_mat(n, k)
      list(as.vector(X %*% stats::rnorm(k) + stats::rnorm(n)), X, fz_mat(S, k), runif(S, 0.5, 2))
    },
    logpredg = {
      wp <- if (stats::runif(1) < 0.3) matrix(0, n, 0) else w
      list(x, wp, as.vector(lam), runif(1, 0.1, 5), sample((p1 + ncol(wp)):n, 1))
    },
    stop("unknown entry point ", entry)
  )
}

# ---------------------------------------------------------------------------
# Malformed values. Each mutator takes the valid value and returns a new one.

fz_set <- function(b, value, all = FALSE) {
  if (length(b) == 0) return(b)
  if (all) b[] <- value else b[sample(length(b), 1)] <- value
  b
}

fz_resize <- function(b, dr, dc) {
  b <- as.matrix(b)
  r <- max(nrow(b) + dr, 0); cc <- max(ncol(b) + dc, 0)
  out <- matrix(stats::rnorm(r * cc), r, cc)
  rr <- seq_len(min(r, nrow(b))); ci <- seq_len(min(cc, ncol(b)))
  out[rr, ci] <- b[rr, ci]
  out
}

fz_empty <- function(r, c) structure(numeric(0), dim = c(as.integer(r), as.integer(c)))

fz_wrong_types <- list(
  character = function(b) "a",
  character_vec = function(b) c("1", "2"),
  list = function(b) list(1),
  empty_list = function(b) list(),
  null = function(b) NULL,
  closure = function(b) function(x) x,
  builtin = function(b) sum,
  environment = function(b) new.env(),
  symbol = function(b) quote(x),
  language = function(b) quote(f(1)),
  expression = function(b) expression(1),
  complex = function(b) 1i,
  raw = function(b) as.raw(7),
  logical_na = function(b) NA,
  true = function(b) TRUE,
  factor = function(b) factor("a"),
  data_frame = function(b) data.frame(a = 1:2),
  external_ptr = function(b) methods::new("externalptr")
)

fz_scalar_common <- list(
  length2 = function(b) c(1, 2),
  length0 = function(b) numeric(0),
  int0 = function(b) integer(0),
  na_real = function(b) NA_real_,
  na_int = function(b) NA_integer_,
  nan = function(b) NaN,
  inf = function(b) Inf,
  neg_inf = function(b) -Inf,
  zero = function(b) 0,
  neg_zero = function(b) -0,
  minus_one = function(b) -1,
  matrix_1x1 = function(b) matrix(b, 1, 1),
  na_complex = function(b) NA_complex_,
  complex_part = function(b) complex(real = 3, imaginary = 2),
  raw0 = function(b) as.raw(0),
  string_number = function(b) "3",
  named = function(b) c(a = 3)
)

fz_double_values <- c(fz_scalar_common, list(
  huge = function(b) 1e308,
  neg_huge = function(b) -1e308,
  denormal = function(b) 5e-324,
  tiny = function(b) 1e-300,
  eps = function(b) .Machine$double.eps,
  big_int = function(b) 2^31,
  two53 = function(b) 2^53,
  neg_big = function(b) -1e9,
  one_e9 = function(b) 1e9,
  half = function(b) 0.5,
  two = function(b) 2,
  scaled = function(b) b * 1e6,
  negated = function(b) -b
))

fz_int_values <- c(fz_scalar_common, list(
  int_max = function(b) .Machine$integer.max,
  int_min1 = function(b) -.Machine$integer.max,
  neg_1e9 = function(b) -1e9,
  pos_1e9 = function(b) 1e9,
  over_int = function(b) 2^31,
  over_int_neg = function(b) -2^31,
  huge_double = function(b) 1e300,
  i65536 = function(b) 65536L,
  i46341 = function(b) 46341L,
  i92682 = function(b) 92682L,
  i1e5 = function(b) 100000L,
  one = function(b) 1L,
  minus_two = function(b) -2L,
  fraction = function(b) 3.9,
  neg_fraction = function(b) -0.5,
  base_minus1 = function(b) as.integer(b) - 1L,
  base_plus1 = function(b) as.integer(b) + 1L,
  base_times2 = function(b) as.integer(b) * 2L,
  base_times1000 = function(b) as.integer(b) * 1000L,
  true_int = function(b) TRUE
))

fz_matrix_values <- list(
  m0x0 = function(b) matrix(numeric(0), 0, 0),
  m0x3 = function(b) matrix(numeric(0), 0, 3),
  m3x0 = function(b) matrix(numeric(0), 3, 0),
  m1x1 = function(b) matrix(stats::rnorm(1), 1, 1),
  m0xcols = function(b) fz_empty(0, ncol(as.matrix(b))),
  mrowsx0 = function(b) fz_empty(nrow(as.matrix(b)), 0),
  mhugex0 = function(b) fz_empty(.Machine$integer.max, 0),
  m0xhuge = function(b) fz_empty(0, .Machine$integer.max),
  m65536x0 = function(b) fz_empty(65536, 0),
  m0x65536 = function(b) fz_empty(0, 65536),
  m46341x0 = function(b) fz_empty(46341, 0),
  m0x46341 = function(b) fz_empty(0, 46341),
  m0x100000 = function(b) fz_empty(0, 100000),
  transpose = function(b) t(as.matrix(b)),
  drop_row = function(b) fz_resize(b, -1, 0),
  drop_col = function(b) fz_resize(b, 0, -1),
  add_row = function(b) fz_resize(b, 1, 0),
  add_col = function(b) fz_resize(b, 0, 1),
  add_both = function(b) fz_resize(b, 1, 1),
  many_rows = function(b) fz_resize(b, 400, 0),
  wide = function(b) fz_resize(b, 0, 40),
  one_na = function(b) fz_set(b, NA),
  one_nan = function(b) fz_set(b, NaN),
  one_inf = function(b) fz_set(b, Inf),
  one_neg_inf = function(b) fz_set(b, -Inf),
  all_na = function(b) fz_set(b, NA_real_, all = TRUE),
  all_nan = function(b) fz_set(b, NaN, all = TRUE),
  all_inf = function(b) fz_set(b, Inf, all = TRUE),
  all_zero = function(b) fz_set(b, 0, all = TRUE),
  all_one = function(b) fz_set(b, 1, all = TRUE),
  huge_entries = function(b) b * 1e300,
  tiny_entries = function(b) b * 1e-300,
  negated = function(b) -b,
  dup_col = function(b) {
    b <- as.matrix(b)
    if (ncol(b) >= 2) b[, 2] <- b[, 1] else b[] <- b[1]
    b
  },
  integer_matrix = function(b) {
    b <- as.matrix(b); storage.mode(b) <- "integer"; b
  },
  logical_matrix = function(b) {
    b <- as.matrix(b); matrix(b > 0, nrow(b), ncol(b))
  },
  complex_matrix = function(b) {
    b <- as.matrix(b); matrix(complex(real = b, imaginary = 1), nrow(b), ncol(b))
  },
  raw_matrix = function(b) {
    b <- as.matrix(b); matrix(as.raw(seq_along(b) %% 256), nrow(b), ncol(b))
  },
  character_matrix = function(b) {
    b <- as.matrix(b); matrix(as.character(b), nrow(b), ncol(b))
  },
  list_matrix = function(b) {
    b <- as.matrix(b); matrix(as.list(b), nrow(b), ncol(b))
  },
  na_logical_matrix = function(b) {
    b <- as.matrix(b); matrix(NA, nrow(b), ncol(b))
  },
  plain_vector = function(b) as.vector(b),
  array3 = function(b) {
    b <- as.matrix(b); array(b, c(dim(b), 1))
  },
  array1 = function(b) structure(as.vector(b), dim = length(b)),
  scalar = function(b) 5,
  dimnames = function(b) {
    b <- as.matrix(b); dimnames(b) <- list(NULL, paste0("v", seq_len(ncol(b)))); b
  },
  attributes = function(b) structure(as.matrix(b), class = "foo", extra = 1),
  altrep_seq = function(b) {
    b <- as.matrix(b); structure(as.numeric(seq_along(b)), dim = dim(b))
  },
  alias_arg1 = NULL
)

fz_vector_values <- c(fz_matrix_values[c(
  "m0x0", "m0x3", "m1x1", "mhugex0", "m0x65536", "transpose", "one_na", "one_nan",
  "one_inf", "one_neg_inf", "all_na", "all_inf", "all_zero", "huge_entries",
  "tiny_entries", "negated", "integer_matrix", "logical_matrix", "complex_matrix",
  "raw_matrix", "character_matrix", "list_matrix", "array3", "scalar", "altrep_seq")], list(
  shorter = function(b) b[-1],
  longer = function(b) c(b, stats::rnorm(1)),
  much_longer = function(b) c(b, stats::rnorm(500)),
  empty = function(b) numeric(0),
  as_matrix = function(b) matrix(b, 1),
  na_vector = function(b) rep(NA, length(b)),
  integer_vector = function(b) as.integer(round(b)),
  character_vector = function(b) as.character(b),
  list_vector = function(b) as.list(b)
))

# Progress callbacks: the valid value is NULL.
fz_callback_values <- list(
  counter = function(b) function(k) invisible(k),
  draws = function(b) function(k) stats::runif(3),
  fails = function(b) function(k) stop("callback failed"),
  no_argument = function(b) function() NULL,
  two_arguments = function(b) function(k, j) NULL,
  builtin_sum = function(b) sum,
  warns = function(b) function(k) warning("callback warned"),
  returns_na = function(b) function(k) NA
)

fuzz_pools <- list(
  F = c(fz_callback_values, fz_wrong_types),
  M = c(fz_matrix_values, fz_wrong_types),
  V = c(fz_vector_values, fz_wrong_types),
  d = c(fz_double_values, fz_wrong_types),
  i = c(fz_int_values, fz_wrong_types)
)
fuzz_pools[["RM"]] <- fuzz_pools$M
fuzz_pools[["&M"]] <- fuzz_pools$M

# Applies the named mutations (a list of c(position, mutator name)) to a
# valid argument list and returns the call record.
fz_make_call <- function(id, entry, mutations, seed) {
  kinds <- fuzz_entries[[entry]]
  args <- fuzz_base(entry)
  desc <- character()
  for (mu in mutations) {
    pos <- as.integer(mu[[1]]); name <- mu[[2]]
    # alias_arg1 passes the first argument's own object a second time
    value <- if (name == "alias_arg1") args[[1]] else fuzz_pools[[kinds[pos]]][[name]](args[[pos]])
    if (is.null(value)) args[pos] <- list(NULL) else args[[pos]] <- value
    desc <- c(desc, sprintf("arg%d=%s", pos, name))
  }
  list(id = id, entry = entry, args = args, seed = seed,
       desc = if (length(desc)) paste(desc, collapse = " ") else "valid")
}

# The calls of a run, reproducible from `seed`. With `systematic`, every
# malformed value of its kind is tried once at every argument position of every
# entry point (in random order) before random combinations fill the rest.
fuzz_calls <- function(n = 10000, seed = 1, only = NULL, systematic = FALSE) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (!is.null(old)) assign(".Random.seed", old, globalenv()))
  set.seed(seed)
  entries <- if (is.null(only)) names(fuzz_entries) else only
  plans <- list()
  if (systematic) {
    for (e in entries) {
      kinds <- fuzz_entries[[e]]
      for (pos in seq_along(kinds)) {
        for (name in names(fuzz_pools[[kinds[pos]]])) {
          plans[[length(plans) + 1]] <- list(e, list(list(pos, name)))
        }
      }
    }
    plans <- plans[sample.int(length(plans))]
  }
  j <- 0L
  while (length(plans) < n) {
    e <- entries[j %% length(entries) + 1L]
    j <- j + 1L
    kinds <- fuzz_entries[[e]]
    nmut <- sample(0:3, 1, prob = c(0.1, 0.5, 0.3, 0.1))
    pos <- if (nmut == 0) integer() else sample(seq_along(kinds), min(nmut, length(kinds)))
    muts <- lapply(pos, function(p) list(p, sample(names(fuzz_pools[[kinds[p]]]), 1)))
    plans[[length(plans) + 1]] <- list(e, muts)
  }
  plans <- plans[seq_len(n)]
  seeds <- sample.int(.Machine$integer.max, n)
  lapply(seq_len(n), function(i) fz_make_call(i, plans[[i]][[1]], plans[[i]][[2]], seeds[i]))
}

# ---------------------------------------------------------------------------
# Child process: runs one batch and logs every start and outcome.

fz_one_line <- function(s) {
  s <- paste(s, collapse = " ")
  s <- gsub("[\t\r\n]+", " ", s)
  if (nchar(s) > 400) s <- paste0(substr(s, 1, 400), "...")
  s
}

fz_shape <- function(v) {
  if (is.list(v)) return(paste0("list(", paste(names(v), collapse = ","), ")"))
  d <- dim(v)
  paste0(typeof(v), if (is.null(d)) paste0("[", length(v), "]") else paste0("[", paste(d, collapse = "x"), "]"))
}

fz_copy <- function(a) if (is.atomic(a) || is.list(a)) unserialize(serialize(a, NULL)) else a

fz_run_one <- function(cl, ns) {
  fn <- get(paste0("_ruvg_", cl$entry), envir = ns)
  before <- lapply(cl$args, fz_copy)
  set.seed(cl$seed)
  t0 <- proc.time()[["elapsed"]]
  out <- tryCatch(
    withCallingHandlers({
      v <- do.call(.Call, c(list(fn), cl$args), quote = TRUE)
      list(status = "result", cls = class(v)[1], msg = fz_shape(v))
    }, warning = function(w) invokeRestart("muffleWarning")),
    interrupt = function(e) list(status = "interrupted", cls = "interrupt", msg = ""),
    error = function(e) list(status = "error", cls = class(e)[1], msg = conditionMessage(e))
  )
  out$time <- proc.time()[["elapsed"]] - t0
  changed <- which(!mapply(function(a, b) {
    if (!(is.atomic(a) || is.list(a))) return(TRUE)
    identical(a, b)
  }, cl$args, before))
  if (length(changed)) {
    out$status <- "mutated"
    out$msg <- paste0("argument(s) ", paste(changed, collapse = ","), " changed; ", out$msg)
  }
  if (!exists(".Random.seed", envir = globalenv())) {
    out$status <- "mutated"
    out$msg <- paste(".Random.seed missing after the call;", out$msg)
  }
  out
}

fuzz_child <- function(dir) {
  job <- readRDS(file.path(dir, "calls.rds"))
  .libPaths(c(job$lib, .libPaths()))
  ns <- asNamespace("ruvg")
  writeLines(as.character(Sys.getpid()), file.path(dir, "pid.tmp"))
  file.rename(file.path(dir, "pid.tmp"), file.path(dir, "pid"))
  prog <- file(file.path(dir, "progress"), "w")
  for (cl in job$calls) {
    cat("S\t", cl$pos, "\n", sep = "", file = prog)
    flush(prog)
    cat("@@call ", cl$pos, "\n", sep = "", file = stderr())
    out <- tryCatch(fz_run_one(cl, ns),
                    interrupt = function(e) list(status = "interrupted", cls = "interrupt",
                                                 msg = "outside the call", time = NA))
    cat("R\t", cl$pos, "\t", out$status, "\t", fz_one_line(out$cls), "\t",
        sprintf("%.3f", out$time), "\t", fz_one_line(out$msg), "\n", sep = "", file = prog)
    flush(prog)
  }
  cat("DONE\n", file = prog)
  close(prog)
  invisible()
}

# ---------------------------------------------------------------------------
# Parent: keeps `jobs` children busy, watches each call's time, classifies.

fz_script_path <- function() {
  args <- commandArgs(FALSE)
  f <- sub("^--file=", "", args[grep("^--file=", args)])
  if (length(f) == 1 && grepl("fuzz\\.R$", f)) return(normalizePath(f))
  for (i in rev(seq_len(sys.nframe()))) {
    of <- sys.frame(i)$ofile
    if (!is.null(of) && grepl("fuzz\\.R$", of)) return(normalizePath(of))
  }
  if (exists("fuzz_script_file", inherits = TRUE)) return(get("fuzz_script_file", inherits = TRUE))
  stop("cannot find tools/fuzz.R; set fuzz_script_file")
}

# Address space (KB) that an R child holds before its first call, with ruvg
# loaded and the BLAS started: a threaded BLAS reserves buffers and stacks for
# its threads, some 2 GB for OpenBLAS on 15 cores. The memory limit of the
# children comes on top of it. 0 where /proc is not there to tell.
fz_startup_kb <- function(lib, env = character()) {
  code <- paste0(
    "suppressMessages(loadNamespace('ruvg')); invisible(crossprod(matrix(1, 400, 400)));",
    "v <- grep('^VmPeak', readLines('/proc/self/status'), value = TRUE);",
    "cat(if (length(v)) gsub('[^0-9]', '', v) else 0)")
  out <- tryCatch(suppressWarnings(system2(
    file.path(R.home("bin"), "Rscript"), c("--vanilla", "-e", shQuote(code)), stdout = TRUE,
    stderr = FALSE,
    env = c(paste0("R_LIBS=", shQuote(paste(c(lib, .libPaths()), collapse = ":"))), env))),
    error = function(e) character())
  kb <- suppressWarnings(as.numeric(utils::tail(out, 1)))
  if (length(kb) == 1 && is.finite(kb)) kb else 0
}

fz_spawn <- function(dir, ids, calls, opt) {
  dir.create(dir, recursive = TRUE, showWarnings = FALSE)
  saveRDS(list(lib = opt$lib, calls = calls[ids]), file.path(dir, "calls.rds"))
  rscript <- file.path(R.home("bin"), "Rscript")
  cap <- ceiling(length(ids) * (opt$timeout + opt$grace) + 120)
  inner <- sprintf("%s %s --child %s", shQuote(rscript), shQuote(opt$script), shQuote(dir))
  if (nzchar(Sys.which("timeout"))) inner <- sprintf("timeout -s KILL %d %s", cap, inner)
  env <- opt$env
  if (!is.null(opt$mem) && opt$mem > 0) {
    if (grepl("asan", Sys.getenv("LD_PRELOAD"))) {
      # ASan reserves its shadow memory up front, so limit single allocations
      env <- c(env, paste0("ASAN_OPTIONS=", shQuote(sprintf(
        "%s:allocator_may_return_null=1:max_allocation_size_mb=%d",
        Sys.getenv("ASAN_OPTIONS"), as.integer(opt$mem)))))
    } else {
      inner <- sprintf("ulimit -v %.0f; %s", opt$startup_kb + opt$mem * 1024, inner)
    }
  }
  wrapper <- sprintf("(%s) >/dev/null 2>%s; echo $? > %s", inner,
                     shQuote(file.path(dir, "stderr")), shQuote(file.path(dir, "status")))
  env <- c(paste0("R_LIBS=", shQuote(paste(c(opt$lib, .libPaths()), collapse = ":"))), env)
  system2("sh", c("-c", shQuote(wrapper)), env = env, wait = FALSE, stdout = FALSE, stderr = FALSE)
  list(dir = dir, ids = ids, started = Sys.time(), last_size = -1, last_change = Sys.time(),
       sigint = NULL, killed = FALSE, pid = NA_integer_)
}

fz_read_progress <- function(path) {
  if (!file.exists(path)) return(character())
  readLines(path, warn = FALSE)
}

fz_stderr_sections <- function(path) {
  if (!file.exists(path)) return(list())
  lines <- readLines(path, warn = FALSE)
  mark <- grepl("^@@call [0-9]+$", lines)
  id <- cumsum(mark)
  ids <- c(NA, as.integer(sub("^@@call ", "", lines[mark])))
  sec <- split(lines[!mark], ids[id[!mark] + 1])
  sec
}

fz_bad_stderr <- "stack imbalance|runtime error:|ERROR: AddressSanitizer|ERROR: LeakSanitizer|caught segfault|terminate called|Aborted"

fz_finish <- function(w, calls) {
  prog <- fz_read_progress(file.path(w$dir, "progress"))
  status <- suppressWarnings(as.integer(readLines(file.path(w$dir, "status"), warn = FALSE)[1]))
  sections <- fz_stderr_sections(file.path(w$dir, "stderr"))
  started <- as.integer(sub("^S\t", "", prog[startsWith(prog, "S\t")]))
  rl <- strsplit(prog[startsWith(prog, "R\t")], "\t", fixed = TRUE)
  rows <- lapply(rl, function(f) {
    f <- c(f, rep("", 7 - length(f)))
    data.frame(id = as.integer(f[2]), status = f[3], cls = f[4],
               time = suppressWarnings(as.numeric(f[5])), msg = f[6], stringsAsFactors = FALSE)
  })
  done <- if (length(rows)) do.call(rbind, rows) else
    data.frame(id = integer(), status = character(), cls = character(), time = numeric(),
               msg = character(), stringsAsFactors = FALSE)
  open <- setdiff(started, done$id)
  if (length(open)) {
    id <- open[1]
    tail_err <- fz_one_line(utils::tail(sections[[as.character(id)]], 6))
    st <- if (w$killed) "hang" else "crash"
    msg <- if (w$killed) "no answer after SIGINT" else sprintf("child exit status %s; %s", status, tail_err)
    done <- rbind(done, data.frame(id = id, status = st, cls = "", time = NA, msg = msg,
                                   stringsAsFactors = FALSE))
  }
  if (nrow(done)) {
    for (r in seq_len(nrow(done))) {
      sec <- sections[[as.character(done$id[r])]]
      bad <- grep(fz_bad_stderr, sec, value = TRUE)
      if (length(bad) && done$status[r] %in% c("result", "error", "interrupted")) {
        done$status[r] <- "stderr"
        done$msg[r] <- fz_one_line(c(bad[1:min(3, length(bad))], "|", done$msg[r]))
      }
    }
  }
  if (!length(started) && !length(done$id)) {
    # the child died before its first call
    msg <- fz_one_line(utils::tail(readLines(file.path(w$dir, "stderr"), warn = FALSE), 5))
    stop("fuzz child failed to start (status ", status, "): ", msg)
  }
  list(done = done, requeue = setdiff(w$ids, done$id))
}

fuzz_run <- function(calls, lib, jobs = 4, batch = 150, timeout = 10, grace = 5, mem = 2000,
                     workdir = tempfile("ruvg-fuzz-"), env = character(), script = NULL,
                     verbose = TRUE) {
  opt <- list(lib = normalizePath(lib), timeout = timeout, grace = grace, mem = mem, env = env,
              script = if (is.null(script)) fz_script_path() else normalizePath(script))
  opt$startup_kb <- if (!is.null(mem) && mem > 0 && !grepl("asan", Sys.getenv("LD_PRELOAD")))
    fz_startup_kb(opt$lib, env) else 0
  dir.create(workdir, recursive = TRUE, showWarnings = FALSE)
  for (i in seq_along(calls)) calls[[i]]$pos <- i
  queue <- seq_along(calls)
  active <- list()
  results <- list()
  nbatch <- 0L
  ndone <- 0L
  t_start <- Sys.time()
  while (length(queue) || length(active)) {
    while (length(active) < jobs && length(queue)) {
      take <- queue[seq_len(min(batch, length(queue)))]
      queue <- queue[-seq_along(take)]
      nbatch <- nbatch + 1L
      active[[length(active) + 1]] <- fz_spawn(file.path(workdir, sprintf("b%05d", nbatch)),
                                               take, calls, opt)
    }
    Sys.sleep(0.05)
    keep <- rep(TRUE, length(active))
    for (a in seq_along(active)) {
      w <- active[[a]]
      if (file.exists(file.path(w$dir, "status"))) {
        Sys.sleep(0.02)
        fin <- fz_finish(w, calls)
        results[[length(results) + 1]] <- fin$done
        ndone <- ndone + nrow(fin$done)
        queue <- c(fin$requeue, queue)
        if (!any(fin$done$status %in% c("crash", "hang", "stderr", "mutated"))) {
          unlink(w$dir, recursive = TRUE)
        }
        keep[a] <- FALSE
        if (verbose) {
          message(sprintf("[%s] %d/%d calls", format(round(difftime(Sys.time(), t_start, units = "secs"))),
                          ndone, length(calls)))
        }
        next
      }
      if (is.na(w$pid) && file.exists(file.path(w$dir, "pid"))) {
        w$pid <- as.integer(readLines(file.path(w$dir, "pid"), warn = FALSE)[1])
      }
      size <- file.size(file.path(w$dir, "progress"))
      if (is.na(size)) size <- -1
      now <- Sys.time()
      if (size != w$last_size) {
        w$last_size <- size; w$last_change <- now; w$sigint <- NULL
      } else if (!is.na(w$pid) && size > 0) {
        idle <- as.numeric(difftime(now, w$last_change, units = "secs"))
        if (is.null(w$sigint) && idle > timeout) {
          tools::pskill(w$pid, tools::SIGINT)
          w$sigint <- now
        } else if (!is.null(w$sigint) && !w$killed &&
                   as.numeric(difftime(now, w$sigint, units = "secs")) > grace) {
          w$killed <- TRUE
          tools::pskill(w$pid, tools::SIGKILL)
        }
      }
      active[[a]] <- w
    }
    active <- active[keep]
  }
  res <- do.call(rbind, results)
  res <- res[order(res$id), ]
  pos <- res$id
  res$id <- calls_ids(calls)[pos]
  res$entry <- vapply(calls, `[[`, "", "entry")[pos]
  res$desc <- vapply(calls, `[[`, "", "desc")[pos]
  rownames(res) <- NULL
  attr(res, "seconds") <- as.numeric(difftime(Sys.time(), t_start, units = "secs"))
  res
}

calls_ids <- function(calls) vapply(calls, `[[`, 1L, "id")

fuzz_statuses <- c("result", "error", "interrupted", "crash", "hang", "mutated", "stderr")
fuzz_failures <- c("crash", "hang", "mutated", "stderr")

fuzz_summary <- function(res) {
  tab <- table(factor(res$entry, levels = names(fuzz_entries)),
               factor(res$status, levels = fuzz_statuses))
  keep <- rowSums(tab) > 0
  tab <- tab[keep, , drop = FALSE]
  # allocation failures under the memory limit, among the errors: sizes that
  # are representable but too large for the limit
  oom <- table(factor(res$entry[res$status == "error" & grepl("bad_alloc", res$msg)],
                      levels = names(fuzz_entries)))[keep]
  m <- cbind(calls = rowSums(tab), unclass(tab), "(bad_alloc)" = as.vector(oom))
  rbind(m, total = colSums(m))
}

fuzz_write_failures <- function(res, calls, out) {
  bad <- res[res$status %in% fuzz_failures, ]
  if (!nrow(bad)) return(invisible(NULL))
  sel <- calls[match(bad$id, calls_ids(calls))]
  for (i in seq_along(sel)) sel[[i]]$outcome <- bad[i, c("status", "cls", "msg")]
  saveRDS(sel, paste0(out, ".rds"))
  con <- file(paste0(out, ".txt"), "w")
  on.exit(close(con))
  for (cl in sel) {
    writeLines(c(sprintf("# call %d, %s: %s -- %s", cl$id, cl$entry, cl$desc, cl$outcome$status),
                 sprintf("# %s", cl$outcome$msg),
                 sprintf("set.seed(%d)", cl$seed),
                 sprintf(".Call(ruvg:::`_ruvg_%s`, %s)", cl$entry,
                         paste(vapply(cl$args, function(a) paste(deparse(a, control = c("keepNA", "keepInteger", "hexNumeric", "showAttributes")), collapse = " "), ""),
                               collapse = ",\n      ")),
                 ""), con)
  }
  invisible(sel)
}

# ---------------------------------------------------------------------------
# Command line

fz_parse <- function(args) {
  opt <- list(calls = 10000, seed = 1, jobs = 4, batch = 150, timeout = 10, grace = 5,
              mem = 2000, only = NULL, systematic = FALSE, out = "fuzz-failures",
              results = NULL, messages = FALSE, replay = NULL, lib = NULL)
  i <- 1
  while (i <= length(args)) {
    a <- sub("^--", "", args[i])
    if (a %in% c("systematic", "messages")) {
      opt[[a]] <- TRUE
    } else {
      v <- args[i + 1]; i <- i + 1
      opt[[a]] <- switch(a, only = strsplit(v, ",")[[1]],
                         out = , results = , replay = , lib = v,
                         as.numeric(v))
    }
    i <- i + 1
  }
  opt
}

fuzz_main <- function(args) {
  if (length(args) >= 2 && args[1] == "--child") return(fuzz_child(args[2]))
  opt <- fz_parse(args)
  options(width = max(getOption("width"), 150))
  if (is.null(opt$lib)) {
    opt$lib <- dirname(find.package("ruvg"))
  }
  if (!is.null(opt$replay)) {
    calls <- readRDS(opt$replay)
    res <- fuzz_run(calls, opt$lib, jobs = 1, batch = 1, timeout = opt$timeout,
                    grace = opt$grace, mem = opt$mem, verbose = FALSE)
    for (i in seq_len(nrow(res))) {
      cat(sprintf("call %d %s [%s]: %s %s %s\n", res$id[i], res$entry[i], res$desc[i],
                  res$status[i], res$cls[i], res$msg[i]))
    }
    quit(status = if (any(res$status %in% fuzz_failures)) 1 else 0)
  }
  calls <- fuzz_calls(opt$calls, opt$seed, opt$only, opt$systematic)
  res <- fuzz_run(calls, opt$lib, jobs = opt$jobs, batch = opt$batch, timeout = opt$timeout,
                  grace = opt$grace, mem = opt$mem)
  cat(sprintf("\n%d calls, seed %g, %.0f s\n\n", nrow(res), opt$seed, attr(res, "seconds")))
  print(fuzz_summary(res))
  if (opt$messages) {
    cat("\nmessages:\n")
    key <- paste(res$entry, res$status, substr(res$msg, 1, 110))
    tab <- sort(table(key), decreasing = TRUE)
    print(data.frame(count = as.integer(tab), message = names(tab)), right = FALSE,
          row.names = FALSE)
  }
  if (!is.null(opt$results)) utils::write.csv(res, opt$results, row.names = FALSE)
  bad <- res[res$status %in% fuzz_failures, ]
  if (nrow(bad)) {
    fuzz_write_failures(res, calls, opt$out)
    cat(sprintf("\n%d failing calls written to %s.rds and %s.txt\n", nrow(bad), opt$out, opt$out))
    print(bad[, c("id", "entry", "desc", "status", "msg")], right = FALSE)
    quit(status = 1)
  }
  invisible(res)
}

if (sys.nframe() == 0L) {
  fuzz_main(commandArgs(trailingOnly = TRUE))
}
