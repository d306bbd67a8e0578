// words.h: the word lists the generated message bases and collections are
// made of, read once from bench/words.txt.
#ifndef BENCH_WORDS_H_
#define BENCH_WORDS_H_

#include <span>
#include <string_view>

namespace bench {

using List = std::span<const std::string_view>;

struct Words {
  // Sayings: patterns with slots, and what fills the slots. Nouns are
  // singular; verbs take a plain -s; Spanish nouns and adjectives masculine.
  List patterns, nouns, plural_nouns, verbs, adjectives, spanish_nouns, spanish_adjectives;
  // Messages.
  List first_names, last_names, body, closings, board_words, cities, editors, months;
};

// The lists; on the first call they are read, and a generator that cannot
// read them ends with a message.
const Words& TheWords();

}  // namespace bench

#endif  // BENCH_WORDS_H_
