#include "streams.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

const std::uint64_t KEY_PARITY = 0x1BD11BDAA9FC1A22ULL;

// A key of four words as a seed sequence of their eight 32-bit halves, high
// half first, for sitmo's engine.
struct KeyHalves {
    typedef std::uint32_t result_type;
    std::uint32_t d[8];
    template <class It>
    void generate(It a, It b) {
        for (int i = 0; a != b; ++a, ++i) *a = d[i];
    }
};

#if defined(__GNUC__) && defined(__x86_64__)
#define RUVG_AVX2_CIPHER 1

// The cipher of four counters in the lanes of 256-bit vectors, for processors
// with AVX2 (integer additions, shifts and exclusive ors: the bits of
// sitmo's rounds). x[i] holds word i of the four counters.
typedef std::uint64_t Lanes4 __attribute__((vector_size(32)));

template <int s>
__attribute__((target("avx2"), always_inline)) inline Lanes4 rotl4(Lanes4 v) {
    return (v << s) | (v >> (64 - s));
}

#define RUVG_MIX(i0, i1, a, i2, i3, b) \
    x[i0] += x[i1];                    \
    x[i1] = rotl4<a>(x[i1]) ^ x[i0];   \
    x[i2] += x[i3];                    \
    x[i3] = rotl4<b>(x[i3]) ^ x[i2];

#define RUVG_INJECT(s)                              \
    x[0] += k[(s) % 5];                             \
    x[1] += k[((s) + 1) % 5];                       \
    x[2] += k[((s) + 2) % 5];                       \
    x[3] += k[((s) + 3) % 5] + std::uint64_t(s);

#define RUVG_EIGHT_ROUNDS(s)              \
    RUVG_MIX(0, 1, 14, 2, 3, 16)          \
    RUVG_MIX(0, 3, 52, 2, 1, 57)          \
    RUVG_MIX(0, 1, 23, 2, 3, 40)          \
    RUVG_MIX(0, 3, 5, 2, 1, 37)           \
    RUVG_INJECT(s)                        \
    RUVG_MIX(0, 1, 25, 2, 3, 33)          \
    RUVG_MIX(0, 3, 46, 2, 1, 12)          \
    RUVG_MIX(0, 1, 58, 2, 3, 22)          \
    RUVG_MIX(0, 3, 32, 2, 1, 32)          \
    RUVG_INJECT((s) + 1)

__attribute__((target("avx2"))) void threefry20_avx2(const std::uint64_t k[5], std::uint64_t c,
                                                     std::uint64_t* out) {
    Lanes4 x[4];
    x[0] = Lanes4{c, c + 1, c + 2, c + 3} + k[0];
    x[1] = Lanes4{0, 0, 0, 0} + k[1];
    x[2] = Lanes4{0, 0, 0, 0} + k[2];
    x[3] = Lanes4{0, 0, 0, 0} + k[3];
    RUVG_EIGHT_ROUNDS(1)
    RUVG_EIGHT_ROUNDS(3)
    RUVG_MIX(0, 1, 14, 2, 3, 16)
    RUVG_MIX(0, 3, 52, 2, 1, 57)
    RUVG_MIX(0, 1, 23, 2, 3, 40)
    RUVG_MIX(0, 3, 5, 2, 1, 37)
    RUVG_INJECT(5)
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) out[4 * j + i] = x[i][j];
}

#undef RUVG_EIGHT_ROUNDS
#undef RUVG_INJECT
#undef RUVG_MIX

bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}
#endif

// The constants of Marsaglia and Tsang's method for one shape a >= 1.
struct GammaShape {
    double d, c;
    explicit GammaShape(double a) : d(a - 1.0 / 3.0), c(1.0 / std::sqrt(9.0 * (a - 1.0 / 3.0))) {}
};

double gamma_mt(Stream& s, const GammaShape& g) {
    for (;;) {
        double z, v;
        do {
            z = s.normal();
            v = 1.0 + g.c * z;
        } while (v <= 0.0);
        v = v * v * v;
        const double u = s.uniform();
        const double z2 = z * z;
        if (u < 1.0 - 0.0331 * z2 * z2) return g.d * v;
        if (std::log(u) < 0.5 * z2 + g.d * (1.0 - v + std::log(v))) return g.d * v;
    }
}

}  // namespace

Stream::Stream(const std::uint64_t key[2], std::uint64_t block, std::uint64_t tag) {
    key_[0] = key[0];
    key_[1] = key[1];
    key_[2] = block;
    key_[3] = tag;
    key_[4] = KEY_PARITY ^ key_[0] ^ key_[1] ^ key_[2] ^ key_[3];
    // sitmo's engine under the same key (its seeding sets the parity word)
    KeyHalves seq;
    for (int i = 0; i < 4; ++i) {
        seq.d[2 * i] = static_cast<std::uint32_t>(key_[i] >> 32);
        seq.d[2 * i + 1] = static_cast<std::uint32_t>(key_[i] & 0xFFFFFFFFULL);
    }
    engine_.seed(seq);
#ifdef RUVG_AVX2_CIPHER
    has_avx2();
#endif
}

// The next WORDS words: counters c, c + 1, c + 2, c + 3 (in the first of the
// counter's four words) enciphered side by side where the processor has
// AVX2, from sitmo's engine otherwise; the same words either way.
void Stream::refill() {
    next_ = 0;
#ifdef RUVG_AVX2_CIPHER
    if (has_avx2()) {
        threefry20_avx2(key_, counter_, buffer_);
        counter_ += 4;
        return;
    }
#endif
    for (unsigned i = 0; i < WORDS; ++i) buffer_[i] = engine_();
}

double Stream::gamma(double shape) {
    if (!(shape >= 0.0)) return std::numeric_limits<double>::quiet_NaN();
    if (shape == 0.0) return 0.0;
    if (!std::isfinite(shape)) return shape;
    if (shape < 1.0) {
        // Gamma(a) = Gamma(a + 1) U^(1/a)
        const double g = gamma_mt(*this, GammaShape(shape + 1.0));
        return g * std::exp(std::log(uniform()) / shape);
    }
    return gamma_mt(*this, GammaShape(shape));
}

void Stream::chisq(double df, std::size_t n, double* out) {
    const double a = 0.5 * df;
    if (!(a >= 1.0) || !std::isfinite(a)) {
        for (std::size_t t = 0; t < n; ++t) out[t] = chisq(df);
        return;
    }
    const GammaShape g(a);
    for (std::size_t t = 0; t < n; ++t) out[t] = 2.0 * gamma_mt(*this, g);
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
