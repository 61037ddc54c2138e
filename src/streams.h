#ifndef RUVG_STREAMS_H
#define RUVG_STREAMS_H

#include <RcppArmadillo.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// The random numbers of one block of rows: Threefry-4x64 with 20 rounds
// (Salmon et al. 2011), a counter-based generator whose 256-bit key is the
// chain's two 64-bit words, the block's index and a tag; its stream goes on
// from sweep to sweep. The output is that of the reference Threefry-4x64-20
// (Random123, sitmo's engine keyed through a seed sequence); four counters are
// enciphered at a time, which keeps the processor's units busy where one
// cipher after the other waits on each round.
class Stream {
public:
    Stream(const std::uint64_t key[2], std::uint64_t block, std::uint64_t tag);
    // the next 64 bits of the stream
    std::uint64_t word() {
        if (next_ == WORDS) refill();
        return buffer_[next_++];
    }
    // uniform on (0, 1) from the top 53 bits of one output
    double uniform() {
        return (static_cast<double>(word() >> 11) + 0.5) * (1.0 / 9007199254740992.0);
    }
    // standard normal, by the ziggurat of Marsaglia and Tsang (2000) with 128
    // layers, a layer's index and the abscissa from separate bits of one
    // output (Doornik 2005)
    double normal();
    // Gamma(shape, 1) by Marsaglia and Tsang (2000); shapes below 1 through
    // Gamma(shape + 1) U^(1/shape); NaN for a shape that is NaN or negative
    double gamma(double shape);
    // chi-square with df degrees of freedom, 2 Gamma(df/2)
    double chisq(double df) { return 2.0 * gamma(0.5 * df); }
    // n chi-square draws with df degrees of freedom, those of n calls of chisq(df)
    void chisq(double df, std::size_t n, double* out);

    // The 256-bit cipher of counter c under key k (with its parity word k[4]).
    static void encipher(const std::uint64_t k[5], const std::uint64_t c[4], std::uint64_t out[4]);

private:
    static const unsigned WORDS = 16;
    void refill();
    std::uint64_t key_[5];
    std::uint64_t counter_ = 0;
    std::uint64_t buffer_[WORDS];
    unsigned next_ = WORDS;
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
