#ifndef RUVG_PROGRESS_H
#define RUVG_PROGRESS_H

#include <RcppArmadillo.h>

#include <chrono>
#include <cstdint>

// Progress of a sampler for an R callback. The sampler counts its sweeps;
// the callback, an R function, is called on the main thread with the number
// of sweeps done since its previous call, when at least 2% of the run's sweeps
// or a second have passed since then, never within 0.2 s of its previous call,
// and once at the end with the rest. R's generator is saved before each call
// and put back after it, so that the callback changes no draw. Without a
// callback (R's NULL) nothing is counted.
class Progress {
public:
    Progress(SEXP callback, double total);
    Progress() : Progress(R_NilValue, 0.0) {}
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // one sweep done
    void step() {
        if (!active_) return;
        ++pending_;
        ++since_read_;
        if (--countdown_ <= 0) due();
    }
    // the last call, with the sweeps not yet reported
    void finish();

private:
    using Clock = std::chrono::steady_clock;
    void due();
    void call();

    SEXP callback_;
    bool active_;
    std::int64_t every_;
    std::int64_t pending_ = 0;
    std::int64_t countdown_ = 1;
    std::int64_t since_read_ = 0;
    Clock::time_point last_, read_;
};

// A callback as the samplers take it: NULL or an R function.
SEXP require_callback(SEXP progress);

#endif
