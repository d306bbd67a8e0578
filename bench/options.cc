// options.cc: number parsing for the generators' flags.
#include "bench/options.h"

#include <cstdlib>

namespace bench {

// Turns flag text into numbers, giving nullopt for malformed input; ParseSize strips its unit and
// leaves the digits to ParseCount, whose 18-digit limit keeps n within 64 bits.
std::optional<std::uint64_t> ParseCount(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

std::optional<std::uint64_t> ParseSize(std::string_view text) {
  std::uint64_t unit = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'K': case 'k': unit = 1ull << 10; break;
      case 'M': case 'm': unit = 1ull << 20; break;
      case 'G': case 'g': unit = 1ull << 30; break;
      default: break;
    }
    // A lone "K" leaves an empty text, which ParseCount turns down.
    if (unit != 1) text.remove_suffix(1);
  }
  std::optional<std::uint64_t> n = ParseCount(text);
  if (!n || *n > (1ull << 40)) return std::nullopt;
  return *n * unit;
}

std::optional<double> ParseFraction(std::string_view text) {
  std::string copy(text);
  char* end = nullptr;
  double value = std::strtod(copy.c_str(), &end);
  // The range test is negated so that NaN, which strtod reads from "nan", fails as well.
  if (copy.empty() || *end != '\0' || !(value >= 0.0 && value <= 1.0)) return std::nullopt;
  return value;
}

}  // namespace bench
