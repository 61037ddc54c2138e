#ifndef RUVG_PARALLEL_H
#define RUVG_PARALLEL_H

#include <RcppArmadillo.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <vector>

// Work over fixed blocks of rows on several threads. The blocks do not depend
// on the number of threads, every block has its own random-number stream
// (streams.h), and sums over rows are added block by block in block order, so
// that results are the same for any number of threads. Code run on the
// threads never calls R.

// The rows of a block: blocks of BLOCK_ROWS rows, the last one shorter.
const arma::uword BLOCK_ROWS = 2048;

struct RowBlocks {
    arma::uword n = 0;
    arma::uword count = 0;
    explicit RowBlocks(arma::uword n_) : n(n_), count((n_ + BLOCK_ROWS - 1) / BLOCK_ROWS) {}
    arma::uword first(arma::uword b) const { return b * BLOCK_ROWS; }
    arma::uword last(arma::uword b) const { return std::min(n, (b + 1) * BLOCK_ROWS) - 1; }
};

// A thread count as the threaded entry points take it: a whole number of at
// least 1, or std::invalid_argument. It is not capped at the cores.
int require_threads(double threads);

// Runs body(b) for b = 0, ..., blocks - 1 on `threads` threads, at most one a
// block. An exception in a block stops the blocks not yet begun and is
// rethrown on the calling thread once every thread has finished (that of the
// lowest block that threw).
template <class Body>
void for_blocks(arma::uword blocks, int threads, Body body) {
    std::atomic<bool> failed(false);
    std::vector<std::exception_ptr> errors(blocks);
    const long long count = static_cast<long long>(blocks);
    const int team = static_cast<int>(std::min<long long>(threads, std::max(count, 1LL)));
#ifdef _OPENMP
#pragma omp parallel for num_threads(team) schedule(dynamic)
#endif
    for (long long b = 0; b < count; ++b) {
        if (failed.load(std::memory_order_relaxed)) continue;
        try {
            body(static_cast<arma::uword>(b));
        } catch (...) {
            errors[b] = std::current_exception();
            failed.store(true, std::memory_order_relaxed);
        }
    }
    (void)team;
    if (failed.load()) {
        for (const std::exception_ptr& e : errors)
            if (e) std::rethrow_exception(e);
    }
}

// Ends the call with R's interrupt condition if the user has interrupted;
// only on the main thread, between parallel loops.
void check_interrupt();

#endif
