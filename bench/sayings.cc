// sayings.cc: sayings from fill-in patterns.
#include "bench/sayings.h"

#include <unordered_set>

#include "bench/words.h"

namespace bench {
namespace {

// Slots: {n} noun, {p} plural noun, {v} verb, {a} adjective, {N} Spanish
// noun, {A} Spanish adjective, {#} a number, {f} a first name.
constexpr std::string_view kPatterns[] = {
    "Never {v} a {n} that can {v} back.",
    "I'm not {a}, I'm just {a}.",
    "{p} don't {v} {p}, {p} {v} {p}.",
    "A {a} {n} is a {a} {n}.",
    "Error {#}: {n} not found. {v} anyway? (Y/N)",
    "If it ain't {a}, don't {v} it.",
    "My other {n} is a {a} {n}.",
    "To {v} or not to {v}: that is the {n}.",
    "All {p} are {a}, but some {p} are more {a} than others.",
    "Out of {n} error. Insert {a} {n} and press any key.",
    "{a} {p} make {a} {p}.",
    "I used to have a {n}, but then I had to {v} it.",
    "Why {v} a {n} when you can {v} a {a} {n}?",
    "Keep your {n} {a} and your {p} {a}.",
    "Tagline stolen from a {a} {n}.",
    "Press any {n} to {v}, or any other {n} to {v}.",
    "Never trust a {n} with a {a} {n}.",
    "Behind every {a} {n} there is a {a} {n}.",
    "{v} first, {v} the {n} later.",
    "The {n} ate my {a} {n}.",
    "Reality is for {p} who can't {v} {p}.",
    "Give a {n} a {n} and it will {v} for a day.",
    "There are {#} kinds of {p}: those who {v} and those who don't.",
    "It's not a {n}, it's a {a} {n}.",
    "Warning: {p} may be {a} when {a}.",
    "Backup not found: (A)bort (R)etry (P)anic ({v} the {n})",
    "Only {a} {p} {v} on {#} {p}.",
    "Life is {a}, then you {v} a {n}.",
    "{f}'s law: the {n} will always {v} the {a} {n}.",
    "So many {p}, so little time to {v} them.",
    "M\xA0s vale {N} en mano que {#} volando.",
    "No hay {N} {A} que por bien no venga.",
    "Hoy es el primer d\xA1" "a del resto de tu {N}.",
    "{N} que ladra no muerde, pero {N} {A} s\xA1.",
    "No por mucho madrugar amanece m\xA0s {A} el {N}.",
    "Dime con qu\x82 {N} andas y te dir\x82 qui\x82n eres.",
    "Mi otro {N} es un {N} {A}.",
    "El {N} {A} no tiene la culpa.",
    "Error {#}: {N} no encontrado. \xA8Reintentar? (S/N)",
    "Cr\x82" "eme, el {N} es m\xA0s {A} que el {N}.",
    "En casa del {N}, {N} de palo.",
    "Quien con {N} se acuesta, {A} se levanta.",
    "Al {N} {A}, {N} nuevo.",
    "Si funciona, no toques el {N} {A}.",
    "Yo no fui, fue el {N} {A}.",
    "Ley de {f}: todo {N} {A} acaba en el {N}.",
};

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
  std::string_view pattern = random.Pick(kPatterns);
  std::string out;
  out.reserve(pattern.size() + 64);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '{' || i + 2 >= pattern.size() || pattern[i + 2] != '}') {
      out += pattern[i];
      continue;
    }
    bool capital = out.empty() || EndsWith(out, ". ");
    switch (pattern[i + 1]) {
      case 'n': AppendCapitalised(out, random.Pick(words::Nouns()), capital); break;
      case 'p': AppendCapitalised(out, random.Pick(words::PluralNouns()), capital); break;
      case 'v': AppendCapitalised(out, random.Pick(words::Verbs()), capital); break;
      case 'a': AppendCapitalised(out, random.Pick(words::Adjectives()), capital); break;
      case 'N': AppendCapitalised(out, random.Pick(words::SpanishNouns()), capital); break;
      case 'A': AppendCapitalised(out, random.Pick(words::SpanishAdjectives()), capital); break;
      case 'f': out += random.Pick(words::FirstNames()); break;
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
