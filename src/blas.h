#ifndef RUVG_BLAS_H
#define RUVG_BLAS_H

// The Fortran BLAS routines the package calls directly, which the matrix
// library does not declare itself, with the hidden length arguments of its
// character arguments. R's BLAS header is not included: some of its
// declarations differ from the library's (complex types, hidden arguments)
// and conflict with them.

#include <cstddef>

extern "C" {
void dtrmm_(const char* side, const char* uplo, const char* transa, const char* diag,
            const int* m, const int* n, const double* alpha, const double* a, const int* lda,
            double* b, const int* ldb, std::size_t side_len, std::size_t uplo_len,
            std::size_t transa_len, std::size_t diag_len);
void dtrsv_(const char* uplo, const char* trans, const char* diag, const int* n, const double* a,
            const int* lda, double* x, const int* incx, std::size_t uplo_len,
            std::size_t trans_len, std::size_t diag_len);
}

#endif
