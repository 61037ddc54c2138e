#ifndef RUVG_STREAMS_H
#define RUVG_STREAMS_H

#include <RcppArmadillo.h>

#include <cstdint>
#include <vector>

#include <threefry.h>

// The random numbers of one block of rows: Threefry-4x64 with 20 rounds
// (sitmo), a counter-based generator whose 256-bit key is the chain's two
// 64-bit words, the block's index and a tag; its stream goes on from sweep to
// sweep.
class Stream {
public:
    Stream(const std::uint64_t key[2], std::uint64_t block, std::uint64_t tag);
    // uniform on (0, 1) from the top 53 bits of one output
    double uniform();
    // standard normal, by Marsaglia's polar method (two per pair of uniforms,
    // the second kept for the next call)
    double normal();
    // Gamma(shape, 1) by Marsaglia and Tsang (2000); shapes below 1 through
    // Gamma(shape + 1) U^(1/shape); NaN for a shape that is NaN or negative
    double gamma(double shape);
    // chi-square with df degrees of freedom, 2 Gamma(df/2)
    double chisq(double df) { return 2.0 * gamma(0.5 * df); }

private:
    sitmo::threefry_20_64 engine_;
    double spare_ = 0.0;
    bool has_spare_ = false;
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
