// words.h: the word lists the generated message bases and collections are
// made of. Spanish words carry their accents as CP437 bytes, as a DOS
// message base holds them.
#ifndef BENCH_WORDS_H_
#define BENCH_WORDS_H_

#include <span>
#include <string_view>

namespace bench::words {

using List = std::span<const std::string_view>;

// Sayings.
List Nouns();            // English, singular: "cat", "modem"
List PluralNouns();      // English: "cats", "modems"
List Verbs();            // English base forms that take a plain -s: "eat"
List Adjectives();       // English: "blue", "broken"
List SpanishNouns();     // masculine, singular: "perro", "modem"
List SpanishAdjectives();  // masculine, singular: "rojo"

// Messages.
List FirstNames();
List LastNames();
List BodyWords();        // Spanish and English running text
List Closings();         // the last words of a message before the name
List BoardWords();       // parts of bulletin board names
List Cities();
List Editors();          // message editors named on tear lines
List Months();           // "Jan" .. "Dec"

}  // namespace bench::words

#endif  // BENCH_WORDS_H_
