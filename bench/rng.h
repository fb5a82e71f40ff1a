// The two random number generators the handlers draw from: std::mt19937,
// which is slow enough to hide much of the dispatch cost, and splitmix64,
// about a nanosecond, which leaves the dispatch cost in plain view.
#pragma once

#include <cstdint>
#include <random>

namespace bench {

class SplitMix64 {
public:
    using result_type = std::uint64_t;

    explicit SplitMix64(std::uint64_t seed = 0x5eed) : state_(seed) {}

    std::uint64_t operator()()
    {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15u);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        return z ^ (z >> 31);
    }

private:
    std::uint64_t state_;
};

template <class Rng>
struct RngName;

template <>
struct RngName<std::mt19937> {
    static constexpr const char* value = "mt19937";
};

template <>
struct RngName<SplitMix64> {
    static constexpr const char* value = "splitmix64";
};

} // namespace bench
