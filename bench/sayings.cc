// sayings.cc: sayings from fill-in patterns.
#include "bench/sayings.h"

#include <unordered_set>

#include "bench/words.h"

namespace bench {
namespace {

bool EndsWith(const std::string& s, std::string_view end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

void AppendCapitalised(std::string& out, std::string_view word, bool capital) {
  // "a" before a vowel is "an".
  if ((out == "A " || EndsWith(out, " a ")) && std::string_view("aeiou").find(word[0]) !=
                                                     std::string_view::npos) {
    out.back() = 'n';
    out += ' ';
  }
  std::size_t start = out.size();
  out += word;
  if (capital && out[start] >= 'a' && out[start] <= 'z') out[start] -= 'a' - 'A';
}

}  // namespace

std::string MakeSaying(Random& random) {
  const Words& w = TheWords();
  std::string_view pattern = random.Pick(w.patterns);
  std::string out;
  out.reserve(pattern.size() + 64);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '{' || i + 2 >= pattern.size() || pattern[i + 2] != '}') {
      out += pattern[i];
      continue;
    }
    bool capital = out.empty() || EndsWith(out, ". ");
    switch (pattern[i + 1]) {
      case 'n': AppendCapitalised(out, random.Pick(w.nouns), capital); break;
      case 'p': AppendCapitalised(out, random.Pick(w.plural_nouns), capital); break;
      case 'v': AppendCapitalised(out, random.Pick(w.verbs), capital); break;
      case 'a': AppendCapitalised(out, random.Pick(w.adjectives), capital); break;
      case 'N': AppendCapitalised(out, random.Pick(w.spanish_nouns), capital); break;
      case 'A': AppendCapitalised(out, random.Pick(w.spanish_adjectives), capital); break;
      case 'f': out += random.Pick(w.first_names); break;
      case '#': out += std::to_string(random.Between(2, 999)); break;
      default: out.append(pattern.substr(i, 3)); break;
    }
    i += 2;
  }
  return out;
}

std::string MakeTagLine(Random& random, std::string_view saying) {
  std::string line;
  int form = random.Below(100);
  if (form < 72) {
    line = "... ";
  } else if (form < 82) {
    line = " ... ";
  } else if (form < 90) {
    line = "...";
  } else if (form < 95) {
    line = " ...";
  } else {
    line = "... ";
    line += saying;
    line += " ...";
    return line;
  }
  line += saying;
  return line;
}

std::string MakeNewTagLine(Random& random, std::unordered_set<std::uint64_t>& used) {
  std::string line;
  do {
    std::string saying = MakeSaying(random);
    if (random.Percent(5)) {
      saying += ' ';
      saying += MakeSaying(random);
    }
    line = MakeTagLine(random, saying);
  } while (!used.insert(StableHash(StoredForm(line))).second);
  return line;
}

std::vector<std::string> MakeTagPool(std::uint64_t seed, int sayings) {
  Random random(seed ^ 0x5441474C494E4553ull);
  std::unordered_set<std::string> seen;
  std::vector<std::string> pool;
  pool.reserve(static_cast<std::size_t>(sayings) * 11 / 10 + 1);
  while (static_cast<int>(seen.size()) < sayings) {
    std::string saying = MakeSaying(random);
    // Some people's tags run on past the 80 bytes that count.
    if (random.Percent(5)) {
      saying += ' ';
      saying += MakeSaying(random);
    }
    if (!seen.insert(saying).second) continue;
    pool.push_back(MakeTagLine(random, saying));
    if (random.Percent(10)) {
      std::string other = MakeTagLine(random, saying);
      if (other != pool.back()) pool.push_back(std::move(other));
    }
  }
  return pool;
}

}  // namespace bench
