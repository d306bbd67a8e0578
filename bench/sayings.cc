// sayings.cc: sayings from fill-in patterns.
#include "bench/sayings.h"

#include <unordered_set>

#include "bench/words.h"

namespace bench {
namespace {

// Appends a word and mends the article before it: out ending in " a " becomes " an " when the word
// starts with a lower-case vowel. Only a first letter from a to z is capitalised; other bytes stay
// as they are.
void AppendCapitalised(std::string& out, std::string_view word, bool capital) {
  // "a" before a vowel is "an".
  if ((out == "A " || out.ends_with(" a ")) && std::string_view("aeiou").find(word[0]) !=
                                                     std::string_view::npos) {
    out.back() = 'n';
    out += ' ';
  }
  std::size_t start = out.size();
  out += word;
  if (capital && out[start] >= 'a' && out[start] <= 'z') out[start] -= 'a' - 'A';
}

// One saying from a pattern, without the dots in front.
std::string MakeSaying(Random& random) {
  const Words& w = TheWords();
  std::string_view pattern = random.Pick(w.patterns);
  std::string out;
  out.reserve(pattern.size() + 64);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // A slot is exactly three characters, such as {n}. A '{' without a '}' two places on is copied
    // as plain text.
    if (pattern[i] != '{' || i + 2 >= pattern.size() || pattern[i + 2] != '}') {
      out += pattern[i];
      continue;
    }
    bool capital = out.empty() || out.ends_with(". ");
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
    // Together with the loop's own ++i this steps over the three characters of the slot.
    i += 2;
  }
  return out;
}

// Puts the dots in front of a saying in one of the ways people wrote them:
// mostly "... ", sometimes " ... ", "...", " ..." or with dots behind too.
std::string MakeTagLine(Random& random, std::string_view saying) {
  // The limits are cumulative: a roll of 85 passes 72 and 82 and stops at 90, the form "..." with
  // no space. The last limit must stay 100, or a high roll would run off the table.
  static constexpr struct {
    int below;  // of 100
    std::string_view before, after;
  } kForms[] = {{72, "... ", ""}, {82, " ... ", ""}, {90, "...", ""}, {95, " ...", ""},
                {100, "... ", " ..."}};
  int roll = random.Below(100), form = 0;
  while (roll >= kForms[form].below) ++form;
  std::string line(kForms[form].before);
  line += saying;
  line += kForms[form].after;
  return line;
}

// A saying; some people's tags run on past the 80 bytes that count.
std::string MakeSayings(Random& random) {
  std::string saying = MakeSaying(random);
  if (random.Percent(5)) {
    saying += ' ';
    saying += MakeSaying(random);
  }
  return saying;
}

}  // namespace

// Draws again until insert reports a new hash. Since only the stored form is hashed, lines that
// differ after byte 80 count as the same. A refused insert leaves the set unchanged, so each call
// adds one entry.
std::string MakeNewTagLine(Random& random, std::unordered_set<std::uint64_t>& used) {
  std::string line;
  do {
    line = MakeTagLine(random, MakeSayings(random));
  } while (!used.insert(StableHash(StoredForm(line))).second);
  return line;
}

// The pool follows from the seed through the order of the draws, so adding, removing or moving a
// call on random changes the pool for a given seed.
std::vector<std::string> MakeTagPool(std::uint64_t seed, int sayings) {
  Random random(seed ^ 0x5441474C494E4553ull);
  std::unordered_set<std::string> seen;
  std::vector<std::string> pool;
  pool.reserve(static_cast<std::size_t>(sayings) * 11 / 10 + 1);
  // Counts distinct sayings, not pool entries, since second forms make the pool longer. For 1000
  // sayings, room for 1101 lines is reserved.
  while (static_cast<int>(seen.size()) < sayings) {
    std::string saying = MakeSayings(random);
    if (!seen.insert(saying).second) continue;
    pool.push_back(MakeTagLine(random, saying));
    if (random.Percent(10)) {
      std::string other = MakeTagLine(random, saying);
      // The second draw may pick the same form again; the saying then stays in the pool once.
      if (other != pool.back()) pool.push_back(std::move(other));
    }
  }
  return pool;
}

}  // namespace bench
