// words.cc: reads the word lists.
#include "bench/words.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace bench {
namespace {

// The entries of a line of the file, \xHH escapes made bytes.
std::vector<std::string> Entries(const std::string& line) {
  // Starts with one entry, so n bars give n + 1 entries, and "a||b" has an empty one in the
  // middle.
  std::vector<std::string> entries(1);
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '|') {
      entries.emplace_back();
    } else if (line.compare(i, 2, "\\x") == 0 && i + 3 < line.size()) {
      // "\x82" becomes the single byte 0x82. An escaped bar, "\x7C", lands in the entry as text
      // and does not split it.
      entries.back() += static_cast<char>(std::stoi(line.substr(i + 2, 2), nullptr, 16));
      i += 3;
    } else {
      entries.back() += line[i];
    }
  }
  return entries;
}

Words Load() {
  std::ifstream in(BENCH_WORDS_FILE);
  // Static because the returned Words only points into these two. A deque does not move its
  // strings when it grows, so earlier views stay valid.
  static std::deque<std::string> text;  // what the lists point into
  static std::map<std::string, std::vector<std::string_view>, std::less<>> lists;
  std::vector<std::string_view>* list = nullptr;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with('#')) continue;
    if (line.starts_with('[') && line.ends_with(']')) {
      // Map entries stay in place as others are added, so the pointer holds. A repeated heading
      // adds to its earlier list; lines before the first heading are dropped.
      list = &lists[line.substr(1, line.size() - 2)];
    } else if (list) {
      for (std::string& entry : Entries(line)) list->push_back(text.emplace_back(std::move(entry)));
    }
  }
  Words w;
  const std::pair<const char*, List*> kNames[] = {
      {"patterns", &w.patterns},         {"nouns", &w.nouns},
      {"plural-nouns", &w.plural_nouns}, {"verbs", &w.verbs},
      {"adjectives", &w.adjectives},     {"spanish-nouns", &w.spanish_nouns},
      {"spanish-adjectives", &w.spanish_adjectives},
      {"first-names", &w.first_names},   {"last-names", &w.last_names},
      {"body", &w.body},                 {"closings", &w.closings},
      {"board-words", &w.board_words},   {"cities", &w.cities},
      {"editors", &w.editors},           {"months", &w.months}};
  // A file that cannot be opened also ends here: no lines are read, so the first name is already
  // missing.
  for (auto [name, to] : kNames) {
    auto it = lists.find(name);
    if (it == lists.end() || it->second.empty()) {
      std::fprintf(stderr, "bench: no list [%s] in %s\n", name, BENCH_WORDS_FILE);
      std::exit(1);
    }
    *to = it->second;
  }
  return w;
}

}  // namespace

const Words& TheWords() {
  // Load runs once, on the first call, and later calls return the same object.
  static const Words words = Load();
  return words;
}

}  // namespace bench
