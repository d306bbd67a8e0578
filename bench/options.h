// options.h: the small command-line parsing both generators share.
#ifndef BENCH_OPTIONS_H_
#define BENCH_OPTIONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bench {

// "20M", "1G", "512K", "1000": bytes, with binary multiples.
std::optional<std::uint64_t> ParseSize(std::string_view text);

// A whole number of at most 18 digits.
std::optional<std::uint64_t> ParseCount(std::string_view text);

// A fraction from 0 to 1: "0.1", "0", "1".
std::optional<double> ParseFraction(std::string_view text);

}  // namespace bench

#endif  // BENCH_OPTIONS_H_
