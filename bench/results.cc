// results.cc: a JSON reader for hyperfine's exports, and the files of a case.
#include "bench/results.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace bench {
namespace {

// Recursive descent over one text with a single cursor. Value looks at the next character and
// hands over to String or Number, or calls itself for the members of objects and arrays. A nullopt
// from a nested call is passed straight up, so a failed parse gives no partial value.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::optional<Json> Document() {
    std::optional<Json> value = Value(0);
    SkipSpace();
    // Anything but space after the value makes the text invalid: in "1 2" the value ends after the
    // 1, and the cursor then rests on the 2, short of the end.
    if (!value || at_ != text_.size()) return std::nullopt;
    return value;
  }

 private:
  static constexpr int kMaxDepth = 64;

  void SkipSpace() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' || text_[at_] == '\t')) {
      ++at_;
    }
  }
  bool Take(char c) {
    SkipSpace();
    if (at_ < text_.size() && text_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  // Unlike Take, this skips no space first. Near the end substr gives a shorter piece, so "nul"
  // simply compares unequal to "null".
  bool TakeWord(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  std::optional<Json> Value(int depth) {
    // The outermost value has depth 0, so 65 nested arrays parse and a 66th is refused. This
    // bounds the recursion and with it the stack used.
    if (depth > kMaxDepth) return std::nullopt;
    SkipSpace();
    if (at_ >= text_.size()) return std::nullopt;
    Json v;
    char c = text_[at_];
    if (c == '{') {
      v.kind = Json::Kind::kObject;
      ++at_;
      if (Take('}')) return v;
      do {
        SkipSpace();
        std::optional<std::string> name = String();
        if (!name || !Take(':')) return std::nullopt;
        std::optional<Json> field = Value(depth + 1);
        if (!field) return std::nullopt;
        v.fields.emplace_back(std::move(*name), std::move(*field));
      } while (Take(','));
      return Take('}') ? std::optional<Json>(std::move(v)) : std::nullopt;
    }
    if (c == '[') {
      v.kind = Json::Kind::kArray;
      ++at_;
      // Tested before the loop because a comma must be followed by another item: "[]" passes here,
      // while in "[1,]" Value meets the ']' and fails in Number.
      if (Take(']')) return v;
      do {
        std::optional<Json> item = Value(depth + 1);
        if (!item) return std::nullopt;
        v.items.push_back(std::move(*item));
      } while (Take(','));
      return Take(']') ? std::optional<Json>(std::move(v)) : std::nullopt;
    }
    if (c == '"') {
      std::optional<std::string> s = String();
      if (!s) return std::nullopt;
      v.kind = Json::Kind::kString;
      v.text = std::move(*s);
      return v;
    }
    if (TakeWord("null")) return v;
    for (bool b : {true, false}) {
      if (TakeWord(b ? "true" : "false")) {
        v.kind = Json::Kind::kBool;
        v.boolean = b;
        return v;
      }
    }
    return Number();
  }

  std::optional<Json> Number() {
    std::size_t start = at_;
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    // Gathers loosely and leaves the grammar to strtod: "1-2" is taken whole, strtod stops at the
    // '-', and the test of end below rejects it.
    while (at_ < text_.size() &&
           std::string_view("0123456789.eE+-").find(text_[at_]) != std::string_view::npos) {
      ++at_;
    }
    std::string digits(text_.substr(start, at_ - start));
    char* end = nullptr;
    Json v;
    v.kind = Json::Kind::kNumber;
    v.number = std::strtod(digits.c_str(), &end);
    // With nothing gathered, end is both the start and the end of digits, so the empty case needs
    // its own test.
    if (digits.empty() || end != digits.c_str() + digits.size()) return std::nullopt;
    return v;
  }

  // A string at the cursor; \uXXXX comes out as UTF-8 (pairs not joined:
  // nothing here needs characters beyond the first plane).
  std::optional<std::string> String() {
    if (at_ >= text_.size() || text_[at_] != '"') return std::nullopt;
    ++at_;
    std::string s;
    while (at_ < text_.size()) {
      char c = text_[at_++];
      if (c == '"') return s;
      // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8
      // text would be refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        s += c;
        continue;
      }
      if (at_ >= text_.size()) return std::nullopt;
      char e = text_[at_++];
      static constexpr std::string_view kFrom = "\"\\/bfnrt", kTo = "\"\\/\b\f\n\r\t";
      if (std::size_t i = kFrom.find(e); i != std::string_view::npos) {
        s += kTo[i];
      } else if (e == 'u' && at_ + 4 <= text_.size()) {
        std::string hex(text_.substr(at_, 4));
        char* end = nullptr;
        unsigned long u = std::strtoul(hex.c_str(), &end, 16);
        if (end != hex.c_str() + 4) return std::nullopt;
        at_ += 4;
        if (u < 0x80) {
          s += static_cast<char>(u);
        } else if (u < 0x800) {
          s += static_cast<char>(0xC0 | (u >> 6));
          s += static_cast<char>(0x80 | (u & 0x3F));
        } else {
          s += static_cast<char>(0xE0 | (u >> 12));
          s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
          s += static_cast<char>(0x80 | (u & 0x3F));
        }
      } else {
        return std::nullopt;
      }
    }
    return std::nullopt;
  }

  // Only a view: the caller's text must outlive the parser. The Json values hold copies and do not
  // depend on it.
  std::string_view text_;
  std::size_t at_ = 0;
};

// An empty file gives an empty string, not nullopt, so LoadCase reports it as an error instead of
// taking it for the end of the rounds.
std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// With duplicate names the first one wins. The pointer leads into this value, so it is good only
// while the value lives unchanged.
const Json* Json::Get(std::string_view name) const {
  for (const auto& [key, value] : fields) {
    if (key == name) return &value;
  }
  return nullptr;
}

std::optional<Json> ParseJson(std::string_view text) { return Parser(text).Document(); }

int CaseRounds::FirstFailure() const {
  for (int code : exit_codes) {
    if (code != 0) return code;
  }
  return 0;
}

CaseRounds LoadCase(const std::string& dir, const std::string& name, std::string& error) {
  CaseRounds rounds;
  for (int r = 1;; ++r) {
    std::string stem = dir + "/" + name + ".r" + std::to_string(r);
    std::optional<std::string> text = ReadFile(stem + ".json");
    if (!text) break;
    std::optional<Json> doc = ParseJson(*text);
    // A value of the wrong kind has empty fields and items, so each step of this chain turns it
    // into null and the one test below catches them all.
    const Json* results = doc ? doc->Get("results") : nullptr;
    const Json* first = results && !results->items.empty() ? &results->items[0] : nullptr;
    const Json* times = first ? first->Get("times") : nullptr;
    const Json* codes = first ? first->Get("exit_codes") : nullptr;
    // The loop below indexes both arrays with one i, so their lengths must agree. On failure the
    // rounds read so far are still returned; the caller has to look at error.
    if (!times || !codes || times->items.size() != codes->items.size()) {
      error = stem + ".json is not a hyperfine export of one command";
      return rounds;
    }
    for (std::size_t i = 0; i < times->items.size(); ++i) {
      rounds.seconds.push_back(times->items[i].number);
      // hyperfine writes null for a command that a signal ended.
      const Json& code = codes->items[i];
      rounds.exit_codes.push_back(code.kind == Json::Kind::kNumber ? static_cast<int>(code.number)
                                                                   : -1);
    }
    std::ifstream usage(stem + ".usage");
    std::string key;
    long long value = 0;
    // A missing usage file fails the first read, which leaves the maxima as they were. Reading
    // also stops at the first pair whose value is not a number.
    while (usage >> key >> value) {
      if (key == "max_rss_kib") rounds.max_rss_kib = std::max(rounds.max_rss_kib, long(value));
      if (key == "captured_bytes") rounds.captured_bytes = std::max(rounds.captured_bytes, value);
    }
  }
  return rounds;
}

// Takes a copy, so sorting leaves the caller's round order alone. For 4, 1, 3, 2 the sorted middle
// pair is 2 and 3, giving 2.5.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace bench
