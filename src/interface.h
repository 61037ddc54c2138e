/*
 * Declares the C-linkage functions through which R reaches the numerical routines, plus the hook
 * that registers them when the library is loaded. Apart from that hook, the functions take and
 * return only SEXP, so types and sizes are settled in the definitions, where the arguments are
 * converted, one routine is called and its result is wrapped. A new entry point needs three
 * matching pieces: a prototype here, a definition in interface.cpp and a row in the registration
 * table there with the same number of arguments.
 */
#ifndef RUVG_INTERFACE_H
#define RUVG_INTERFACE_H

#include <RcppArmadillo.h>
#include <R_ext/Rdynload.h>

extern "C" {
/* C linkage does not allow overloads, so a definition whose number of parameters differs from its
   prototype is a compile error and not a second function. Two exchanged parameters go unnoticed,
   since they are all SEXP and names are not compared. */
SEXP _ruvg_BpLS(SEXP YSEXP, SEXP XSEXP);
SEXP _ruvg_SigmainvLS(SEXP YSEXP, SEXP XSEXP, SEXP BSEXP);
SEXP _ruvg_postb(SEXP BpSEXP, SEXP Bp0SEXP, SEXP XSEXP, SEXP SinvSEXP);
SEXP _ruvg_postSigma(SEXP SinvSEXP, SEXP YSEXP, SEXP BpSEXP, SEXP XSEXP, SEXP nuSEXP);
SEXP _ruvg_loglik(SEXP YSEXP, SEXP XSEXP, SEXP BSEXP, SEXP SinvSEXP);
SEXP _ruvg_logmargc(SEXP lambdaSEXP, SEXP xSEXP, SEXP dfoffSEXP);
SEXP _ruvg_hessianp(SEXP lambdaSEXP, SEXP xSEXP, SEXP dfoffSEXP);
SEXP _ruvg_negHinv(SEXP lambdaSEXP, SEXP xSEXP, SEXP dfoffSEXP);
SEXP _ruvg_makelamprior(SEXP xSEXP, SEXP dfoffSEXP, SEXP pdimSEXP, SEXP nobsSEXP, SEXP kscaleSEXP);
SEXP _ruvg_xmarg0(SEXP xSEXP, SEXP dfoffSEXP, SEXP pdimSEXP, SEXP tfracSEXP);
SEXP _ruvg_xmarg(SEXP xSEXP, SEXP dfoffSEXP, SEXP pdimSEXP, SEXP tfracSEXP);
SEXP _ruvg_xmarg1(SEXP xSEXP, SEXP dfoffSEXP, SEXP pdimSEXP, SEXP tfracSEXP);
SEXP _ruvg_wmarg(SEXP wSEXP, SEXP xSEXP, SEXP pdimSEXP, SEXP tfracSEXP);
SEXP _ruvg_makeOmega(SEXP OmegaxinvSEXP, SEXP gammaSEXP, SEXP OmegawxinvSEXP, SEXP p1SEXP, SEXP p2SEXP);
/* The order p1, p2, n at the end is part of the contract with the R caller; the next prototype
   ends in n, p1 instead. */
SEXP _ruvg_loglikt(SEXP xSEXP, SEXP lambdaSEXP, SEXP OmegaxinvSEXP, SEXP wSEXP, SEXP gammaSEXP, SEXP OmegawxinvSEXP, SEXP nuSEXP, SEXP p1SEXP, SEXP p2SEXP, SEXP nSEXP);
SEXP _ruvg_loglikxt(SEXP xSEXP, SEXP lambdaSEXP, SEXP OmegaxinvSEXP, SEXP nuSEXP, SEXP nSEXP, SEXP p1SEXP);
SEXP _ruvg_ruvsimg(SEXP xSEXP, SEXP wSEXP, SEXP lamx0SEXP, SEXP kappaSEXP, SEXP nsimSEXP);
SEXP _ruvg_ruvsimxg(SEXP xSEXP, SEXP lamx0SEXP, SEXP kappaSEXP, SEXP nsimSEXP);
SEXP _ruvg_gaussreg_(SEXP ySEXP, SEXP XSEXP, SEXP b0SEXP, SEXP B0SEXP, SEXP s2meanSEXP, SEXP s2sdSEXP, SEXP nprintSEXP, SEXP nburnSEXP, SEXP nsimSEXP);
SEXP _ruvg_ruvsimt(SEXP xSEXP, SEXP wSEXP, SEXP lamx0SEXP, SEXP kappaSEXP, SEXP nuSEXP, SEXP nprintSEXP, SEXP nburnSEXP, SEXP nsimSEXP);
SEXP _ruvg_ruvsimxt(SEXP xSEXP, SEXP lamx0SEXP, SEXP kappaSEXP, SEXP nuSEXP, SEXP nprintSEXP, SEXP nburnSEXP, SEXP nsimSEXP);
SEXP _ruvg_vech_(SEXP XSEXP);
SEXP _ruvg_xpnd(SEXP vSEXP);
SEXP _ruvg_riwish(SEXP nuSEXP, SEXP SSEXP);
SEXP _ruvg_diwish(SEXP XSEXP, SEXP nuSEXP, SEXP SSEXP);
SEXP _ruvg_rmvn0(SEXP PSEXP);
SEXP _ruvg_dmvn0(SEXP xSEXP, SEXP PSEXP);
SEXP _ruvg_dmvn1(SEXP xSEXP, SEXP muSEXP, SEXP PSEXP);
SEXP _ruvg_dmvn2(SEXP xSEXP, SEXP muSEXP, SEXP RSEXP);
SEXP _ruvg_multigamma(SEXP aSEXP, SEXP pSEXP);
SEXP _ruvg_makecormata(SEXP vSEXP, SEXP dSEXP);
SEXP _ruvg_ruvsimtc(SEXP xSEXP, SEXP wSEXP, SEXP lamx0SEXP, SEXP kappaSEXP, SEXP nuSEXP, SEXP nprintSEXP, SEXP nburnSEXP, SEXP nsimSEXP);
SEXP _ruvg_ruvsimxtc(SEXP xSEXP, SEXP lamx0SEXP, SEXP kappaSEXP, SEXP nuSEXP, SEXP nprintSEXP, SEXP nburnSEXP, SEXP nsimSEXP);
SEXP _ruvg_ruvsimtnu(SEXP xSEXP, SEXP wSEXP, SEXP lamx0SEXP, SEXP kappaSEXP, SEXP nupriorSEXP, SEXP nustartSEXP, SEXP nprintSEXP, SEXP nburnSEXP, SEXP nsimSEXP);
SEXP _ruvg_ruvsimxtnu(SEXP xSEXP, SEXP lamx0SEXP, SEXP kappaSEXP, SEXP nupriorSEXP, SEXP nustartSEXP, SEXP nprintSEXP, SEXP nburnSEXP, SEXP nsimSEXP);
/* Here the gamma draws stand between the two matrices named omxinvm and omwxinvm, while the next
   two prototypes put them directly after lambdam. The R call has to follow each order separately. */
SEXP _ruvg_dnucond(SEXP xSEXP, SEXP wSEXP, SEXP lambdamSEXP, SEXP omxinvmSEXP, SEXP gammamSEXP, SEXP omwxinvmSEXP, SEXP nupriorSEXP, SEXP nustartSEXP, SEXP nuevalSEXP);
SEXP _ruvg_loglikrows(SEXP xSEXP, SEXP wSEXP, SEXP lambdamSEXP, SEXP gammamSEXP, SEXP omxmSEXP, SEXP omwxmSEXP);
SEXP _ruvg_logliktrows(SEXP xSEXP, SEXP wSEXP, SEXP lambdamSEXP, SEXP gammamSEXP, SEXP omxmSEXP, SEXP omwxmSEXP, SEXP nuSEXP);
SEXP _ruvg_likregrows(SEXP ySEXP, SEXP XSEXP, SEXP betamSEXP, SEXP s2mSEXP);
SEXP _ruvg_logpredg(SEXP xSEXP, SEXP wSEXP, SEXP lamx0SEXP, SEXP kappaSEXP, SEXP startSEXP);
/* From here to _ruvg_gaussreg_progress the lists are those of the functions without the suffix,
   followed by progressSEXP, which is the one argument handed on without conversion. */
SEXP _ruvg_ruvsimt_progress(SEXP xSEXP, SEXP wSEXP, SEXP lamx0SEXP, SEXP kappaSEXP, SEXP nuSEXP, SEXP nprintSEXP, SEXP nburnSEXP, SEXP nsimSEXP, SEXP progressSEXP);
SEXP _ruvg_ruvsimxt_progress(SEXP xSEXP, SEXP lamx0SEXP, SEXP kappaSEXP, SEXP nuSEXP, SEXP nprintSEXP, SEXP nburnSEXP, SEXP nsimSEXP, SEXP progressSEXP);
SEXP _ruvg_ruvsimtc_progress(SEXP xSEXP, SEXP wSEXP, SEXP lamx0SEXP, SEXP kappaSEXP, SEXP nuSEXP, SEXP nprintSEXP, SEXP nburnSEXP, SEXP nsimSEXP, SEXP progressSEXP);
SEXP _ruvg_ruvsimxtc_progress(SEXP xSEXP, SEXP lamx0SEXP, SEXP kappaSEXP, SEXP nuSEXP, SEXP nprintSEXP, SEXP nburnSEXP, SEXP nsimSEXP, SEXP progressSEXP);
SEXP _ruvg_ruvsimtnu_progress(SEXP xSEXP, SEXP wSEXP, SEXP lamx0SEXP, SEXP kappaSEXP, SEXP nupriorSEXP, SEXP nustartSEXP, SEXP nprintSEXP, SEXP nburnSEXP, SEXP nsimSEXP, SEXP progressSEXP);
SEXP _ruvg_ruvsimxtnu_progress(SEXP xSEXP, SEXP lamx0SEXP, SEXP kappaSEXP, SEXP nupriorSEXP, SEXP nustartSEXP, SEXP nprintSEXP, SEXP nburnSEXP, SEXP nsimSEXP, SEXP progressSEXP);
SEXP _ruvg_gaussreg_progress(SEXP ySEXP, SEXP XSEXP, SEXP b0SEXP, SEXP B0SEXP, SEXP s2meanSEXP, SEXP s2sdSEXP, SEXP nprintSEXP, SEXP nburnSEXP, SEXP nsimSEXP, SEXP progressSEXP);
/* The threaded samplers end in threadsSEXP, progressSEXP, in that order. The last two threaded
   functions, _ruvg_dnucond_mt and _ruvg_logliktrows_mt, end in threadsSEXP and take no callback. */
SEXP _ruvg_ruvsimtc_mt(SEXP xSEXP, SEXP wSEXP, SEXP lamx0SEXP, SEXP kappaSEXP, SEXP nuSEXP, SEXP nprintSEXP, SEXP nburnSEXP, SEXP nsimSEXP, SEXP threadsSEXP, SEXP progressSEXP);
SEXP _ruvg_ruvsimxtc_mt(SEXP xSEXP, SEXP lamx0SEXP, SEXP kappaSEXP, SEXP nuSEXP, SEXP nprintSEXP, SEXP nburnSEXP, SEXP nsimSEXP, SEXP threadsSEXP, SEXP progressSEXP);
SEXP _ruvg_ruvsimtnu_mt(SEXP xSEXP, SEXP wSEXP, SEXP lamx0SEXP, SEXP kappaSEXP, SEXP nupriorSEXP, SEXP nustartSEXP, SEXP nprintSEXP, SEXP nburnSEXP, SEXP nsimSEXP, SEXP threadsSEXP, SEXP progressSEXP);
SEXP _ruvg_ruvsimxtnu_mt(SEXP xSEXP, SEXP lamx0SEXP, SEXP kappaSEXP, SEXP nupriorSEXP, SEXP nustartSEXP, SEXP nprintSEXP, SEXP nburnSEXP, SEXP nsimSEXP, SEXP threadsSEXP, SEXP progressSEXP);
SEXP _ruvg_dnucond_mt(SEXP xSEXP, SEXP wSEXP, SEXP lambdamSEXP, SEXP omxinvmSEXP, SEXP gammamSEXP, SEXP omwxinvmSEXP, SEXP nupriorSEXP, SEXP nustartSEXP, SEXP nuevalSEXP, SEXP threadsSEXP);
SEXP _ruvg_logliktrows_mt(SEXP xSEXP, SEXP wSEXP, SEXP lambdamSEXP, SEXP gammamSEXP, SEXP omxmSEXP, SEXP omwxmSEXP, SEXP nuSEXP, SEXP threadsSEXP);
/* Called by R itself on loading and not through .Call, which is why it takes a DllInfo pointer,
   returns nothing and has no row in the registration table. */
void R_init_ruvg(DllInfo* dll);
}

#endif
