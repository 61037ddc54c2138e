#include "streams.h"

#include <cmath>
#include <limits>

Stream::Stream(const std::uint64_t key[2], std::uint64_t block, std::uint64_t tag) {
    engine_.set_key(key[0], key[1], block, tag);
}

double Stream::uniform() {
    return (static_cast<double>(engine_() >> 11) + 0.5) * (1.0 / 9007199254740992.0);
}

double Stream::normal() {
    if (has_spare_) {
        has_spare_ = false;
        return spare_;
    }
    double u, v, s;
    do {
        u = 2.0 * uniform() - 1.0;
        v = 2.0 * uniform() - 1.0;
        s = u * u + v * v;
    } while (s >= 1.0 || s == 0.0);
    const double m = std::sqrt(-2.0 * std::log(s) / s);
    spare_ = v * m;
    has_spare_ = true;
    return u * m;
}

double Stream::gamma(double shape) {
    if (!(shape >= 0.0)) return std::numeric_limits<double>::quiet_NaN();
    if (shape == 0.0) return 0.0;
    if (!std::isfinite(shape)) return shape;
    if (shape < 1.0) {
        // Gamma(a) = Gamma(a + 1) U^(1/a)
        const double g = gamma(shape + 1.0);
        return g * std::exp(std::log(uniform()) / shape);
    }
    const double d = shape - 1.0 / 3.0, c = 1.0 / std::sqrt(9.0 * d);
    for (;;) {
        double z, v;
        do {
            z = normal();
            v = 1.0 + c * z;
        } while (v <= 0.0);
        v = v * v * v;
        const double u = uniform();
        const double z2 = z * z;
        if (u < 1.0 - 0.0331 * z2 * z2) return d * v;
        if (std::log(u) < 0.5 * z2 + d * (1.0 - v + std::log(v))) return d * v;
    }
}

StreamKey stream_key() {
    std::uint64_t word[4];
    for (int i = 0; i < 4; ++i) {
        const double u = unif_rand();
        double b = std::floor(u * 4294967296.0);
        if (!(b >= 0.0)) b = 0.0;
        if (b > 4294967295.0) b = 4294967295.0;
        word[i] = static_cast<std::uint64_t>(b);
    }
    StreamKey key;
    key.word[0] = (word[0] << 32) | word[1];
    key.word[1] = (word[2] << 32) | word[3];
    return key;
}

std::vector<Stream> block_streams(const StreamKey& key, arma::uword blocks, std::uint64_t tag) {
    std::vector<Stream> s;
    s.reserve(blocks);
    for (arma::uword b = 0; b < blocks; ++b) s.emplace_back(key.word, b, tag);
    return s;
}
