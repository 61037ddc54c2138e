/*
 * Validates thread counts and polls R for interrupts.
 */
#include "parallel.h"

#include <cmath>
#include <limits>
#include <stdexcept>

int require_threads(double threads) {
    // Negating the comparison makes NaN fail too.
    if (!(threads >= 1.0) || !std::isfinite(threads) || threads != std::floor(threads) ||
        threads > 1024.0)
        throw std::invalid_argument("threads must be a whole number from 1 to 1024");
    return static_cast<int>(threads);
}

void check_interrupt() {
    // Rcpp throws a C++ exception here, so destructors run.
    Rcpp::checkUserInterrupt();
}
