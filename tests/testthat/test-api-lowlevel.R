routines <- list(
  BpLS = c("Y", "X"), SigmainvLS = c("Y", "X", "B"), postb = c("Bp", "Bp0", "X", "Sinv"),
  postSigma = c("Sinv", "Y", "Bp", "X", "nu"), loglik = c("Y", "X", "B", "Sinv"),
  logmargc = c("lambda", "x", "dfoff"), hessianp = c("lambda", "x", "dfoff"),
  negHinv = c("lambda", "x", "dfoff"),
  makelamprior = c("x", "dfoff", "pdim", "nobs", "kscale"),
  xmarg0 = c("x", "dfoff", "pdim", "tfrac"), xmarg = c("x", "dfoff", "pdim", "tfrac"),
  xmarg1 = c("x", "dfoff", "pdim", "tfrac"), wmarg = c("w", "x", "pdim", "tfrac"),
  makeOmega = c("Omegaxinv", "gamma", "Omegawxinv", "p1", "p2"),
  loglikt = c("x", "lambda", "Omegaxinv", "w", "gamma", "Omegawxinv", "nu", "p1", "p2", "n"),
  loglikxt = c("x", "lambda", "Omegaxinv", "nu", "n", "p1"),
  ruvsimg = c("x", "w", "lamx0", "kappa", "nsim"), ruvsimxg = c("x", "lamx0", "kappa", "nsim"),
  gaussreg_ = c("y", "X", "b0", "B0", "s2mean", "s2sd", "nprint", "nburn", "nsim"),
  ruvsimt = c("x", "w", "lamx0", "kappa", "nu", "nprint", "nburn", "nsim"),
  ruvsimxt = c("x", "lamx0", "kappa", "nu", "nprint", "nburn", "nsim"),
  ruvsimtc = c("x", "w", "lamx0", "kappa", "nu", "nprint", "nburn", "nsim"),
  ruvsimxtc = c("x", "lamx0", "kappa", "nu", "nprint", "nburn", "nsim"),
  vech_ = "X", xpnd = "v", riwish = c("nu", "S"), diwish = c("X", "nu", "S"), rmvn0 = "P",
  dmvn0 = c("x", "P"), dmvn1 = c("x", "mu", "P"), dmvn2 = c("x", "mu", "R"),
  multigamma = c("a", "p"), makecormata = c("v", "d"),
  ruvsimtnu = c("x", "w", "lamx0", "kappa", "nuprior", "nustart", "nprint", "nburn", "nsim"),
  ruvsimxtnu = c("x", "lamx0", "kappa", "nuprior", "nustart", "nprint", "nburn", "nsim"),
  dnucond = c("x", "w", "lambdam", "omxinvm", "gammam", "omwxinvm", "nuprior", "nustart",
              "nueval"),
  loglikrows = c("x", "w", "lambdam", "gammam", "omxm", "omwxm"),
  logliktrows = c("x", "w", "lambdam", "gammam", "omxm", "omwxm", "nu"),
  likregrows = c("y", "X", "betam", "s2m"),
  logpredg = c("x", "w", "lamx0", "kappa", "start"),
  ruvsimt_progress = c("x", "w", "lamx0", "kappa", "nu", "nprint", "nburn", "nsim", "progress"),
  ruvsimxt_progress = c("x", "lamx0", "kappa", "nu", "nprint", "nburn", "nsim", "progress"),
  ruvsimtc_progress = c("x", "w", "lamx0", "kappa", "nu", "nprint", "nburn", "nsim", "progress"),
  ruvsimxtc_progress = c("x", "lamx0", "kappa", "nu", "nprint", "nburn", "nsim", "progress"),
  ruvsimtnu_progress = c("x", "w", "lamx0", "kappa", "nuprior", "nustart", "nprint", "nburn",
                         "nsim", "progress"),
  ruvsimxtnu_progress = c("x", "lamx0", "kappa", "nuprior", "nustart", "nprint", "nburn", "nsim",
                          "progress"),
  gaussreg_progress = c("y", "X", "b0", "B0", "s2mean", "s2sd", "nprint", "nburn", "nsim",
                        "progress"),
  ruvsimtc_mt = c("x", "w", "lamx0", "kappa", "nu", "nprint", "nburn", "nsim", "threads",
                  "progress"),
  ruvsimxtc_mt = c("x", "lamx0", "kappa", "nu", "nprint", "nburn", "nsim", "threads", "progress"),
  ruvsimtnu_mt = c("x", "w", "lamx0", "kappa", "nuprior", "nustart", "nprint", "nburn", "nsim",
                   "threads", "progress"),
  ruvsimxtnu_mt = c("x", "lamx0", "kappa", "nuprior", "nustart", "nprint", "nburn", "nsim",
                    "threads", "progress"),
  dnucond_mt = c("x", "w", "lambdam", "omxinvm", "gammam", "omwxinvm", "nuprior", "nustart",
                 "nueval", "threads"),
  logliktrows_mt = c("x", "w", "lambdam", "gammam", "omxm", "omwxm", "nu", "threads")
)

test_that("every registered routine is exported under its name with its arguments", {
  registered <- sub("^_ruvg_", "", names(getDLLRegisteredRoutines("ruvg")$.Call))
  expect_setequal(names(routines), registered)
  expect_true(all(registered %in% getNamespaceExports("ruvg")))
  for (name in registered) {
    expect_identical(names(formals(getExportedValue("ruvg", name))), routines[[name]],
                     label = name)
  }
})

test_that("the low-level functions pass arguments through unchanged", {
  expect_identical(xpnd(c(1, 2, 3, 4, 5, 6)), .Call(entry("xpnd"), c(1, 2, 3, 4, 5, 6)))
  expect_identical(vech_(matrix(1:9, 3)), .Call(entry("vech_"), matrix(1:9, 3)))
  set.seed(11)
  a <- riwish(7, diag(2))
  set.seed(11)
  expect_identical(a, .Call(entry("riwish"), 7, diag(2)))
  # the compiled library's own messages reach the caller
  expect_error(BpLS(1:3, 1:3), "Not a matrix.", fixed = TRUE)
  expect_error(multigamma(c(1, 2), 1), "Expecting a single value: [extent=2].", fixed = TRUE)
})
