registered <- c(
  BpLS = 2, SigmainvLS = 3, postb = 4, postSigma = 5, loglik = 4, logmargc = 3,
  hessianp = 3, negHinv = 3, makelamprior = 5, xmarg0 = 4, xmarg = 4, xmarg1 = 4,
  wmarg = 4, makeOmega = 5, loglikt = 10, loglikxt = 6, ruvsimg = 5, ruvsimxg = 4,
  gaussreg_ = 9, ruvsimt = 8, ruvsimxt = 7, vech_ = 1, xpnd = 1, riwish = 2,
  diwish = 3, rmvn0 = 1, dmvn0 = 2, dmvn1 = 3, dmvn2 = 3, multigamma = 2,
  makecormata = 2
)

test_that("the 31 entry points are registered in order with their argument counts", {
  calls <- getDLLRegisteredRoutines("ruvg")$.Call
  expect_identical(names(calls), paste0("_ruvg_", names(registered)))
  expect_identical(vapply(calls, function(r) r$numParameters, integer(1)),
                   setNames(as.integer(registered), paste0("_ruvg_", names(registered))))
  expect_length(getDLLRegisteredRoutines("ruvg")$.C, 0)
})

test_that("only registered symbols are found", {
  expect_true(is.loaded("_ruvg_xpnd", PACKAGE = "ruvg"))
  expect_false(is.loaded("R_init_ruvg", PACKAGE = "ruvg"))
})

test_that("a call with the wrong number of arguments is refused", {
  expect_error(.Call(entry("xpnd"), 1, 2), "Incorrect number of arguments \\(2\\), expecting 1")
  expect_error(.Call(entry("riwish"), 3), "Incorrect number of arguments \\(1\\), expecting 2")
})
