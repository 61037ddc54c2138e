#ifndef RUVG_STREAMS_H
#define RUVG_STREAMS_H

#include <RcppArmadillo.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include <boost/random/normal_distribution.hpp>
#include <threefry.h>

// The random numbers of one block of rows: Threefry-4x64 with 20 rounds
// (Salmon et al. 2011; sitmo's threefry_20_64), a counter-based generator
// whose 256-bit key is the chain's two 64-bit words, the block's index and a
// tag; its stream goes on from sweep to sweep. Where the processor has AVX2,
// four counters are enciphered side by side in 256-bit vectors (the same
// words as sitmo's engine gives one counter after the other).
class Stream {
public:
    Stream(const std::uint64_t key[2], std::uint64_t block, std::uint64_t tag);
    // a uniform random bit generator of 64 bits, for boost's distributions
    typedef std::uint64_t result_type;
    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return ~result_type(0); }
    result_type operator()() { return word(); }
    // the next 64 bits of the stream
    std::uint64_t word() {
        if (next_ == WORDS) refill();
        return buffer_[next_++];
    }
    // uniform on (0, 1) from the top 53 bits of one output
    double uniform() {
        return (static_cast<double>(word() >> 11) + 0.5) * (1.0 / 9007199254740992.0);
    }
    // standard normal, by boost's ziggurat (Marsaglia and Tsang 2000)
    double normal() { return boost::random::normal_distribution<double>()(*this); }
    // Gamma(shape, 1) by Marsaglia and Tsang (2000); shapes below 1 through
    // Gamma(shape + 1) U^(1/shape); NaN for a shape that is NaN or negative
    double gamma(double shape);
    // chi-square with df degrees of freedom, 2 Gamma(df/2)
    double chisq(double df) { return 2.0 * gamma(0.5 * df); }
    // n chi-square draws with df degrees of freedom, those of n calls of chisq(df)
    void chisq(double df, std::size_t n, double* out);

private:
    static const unsigned WORDS = 16;
    void refill();
    std::uint64_t key_[5];
    std::uint64_t counter_ = 0;
    std::uint64_t buffer_[WORDS];
    unsigned next_ = WORDS;
    sitmo::threefry_20_64 engine_;
};

// The two key words of a chain's streams, from four uniforms of R's generator
// (32 bits each).
struct StreamKey {
    std::uint64_t word[2];
};
StreamKey stream_key();

// The streams of `blocks` blocks of one chain.
std::vector<Stream> block_streams(const StreamKey& key, arma::uword blocks, std::uint64_t tag);

#endif
