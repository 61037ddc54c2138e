#include "progress.h"

#include <cmath>
#include <stdexcept>

SEXP require_callback(SEXP progress) {
    if (progress != R_NilValue && !Rf_isFunction(progress))
        throw std::invalid_argument("progress must be NULL or a function");
    return progress;
}

Progress::Progress(SEXP callback, double total)
    : callback_(callback), active_(callback != R_NilValue), last_(Clock::now()), read_(last_) {
    const double share = std::ceil(0.02 * total);
    every_ = share >= 1.0 && share < 4e18 ? static_cast<std::int64_t>(share) : 1;
}

// The clock is read about every 50 ms of sweeps (the number of sweeps to the
// next read from the time the last ones took), so that its reads cost nothing
// beside the sweeps.
void Progress::due() {
    const Clock::time_point now = Clock::now();
    const double per = std::chrono::duration<double>(now - read_).count() /
                       static_cast<double>(since_read_);
    read_ = now;
    since_read_ = 0;
    const double ahead = per > 0.0 ? 0.05 / per : 4096.0;
    countdown_ = ahead >= 4096.0 ? 4096 : ahead >= 1.0 ? static_cast<std::int64_t>(ahead) : 1;
    const double since = std::chrono::duration<double>(now - last_).count();
    if (since < 0.2) return;
    if (pending_ >= every_ || since >= 1.0) call();
}

void Progress::call() {
    const double done = static_cast<double>(pending_);
    pending_ = 0;
    // R's generator state as the sampler has it, and back after the call
    PutRNGstate();
    SEXP seed = Rf_findVarInFrame(R_GlobalEnv, Rf_install(".Random.seed"));
    SEXP saved = seed == R_UnboundValue ? R_NilValue : Rf_duplicate(seed);
    Rcpp::RObject keep(saved);
    Rcpp::Function f(callback_);
    f(Rcpp::wrap(done));
    if (saved != R_NilValue) Rf_defineVar(Rf_install(".Random.seed"), saved, R_GlobalEnv);
    GetRNGstate();
    last_ = Clock::now();
}

void Progress::finish() {
    if (active_ && pending_ > 0) call();
}
