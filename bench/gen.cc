// gen.cc: writes the made-up data the programs are measured on: a message
// base (echomail messages, each line ending in a lone CR) or a PESQUIN.TXT
// collection. The same flags always give the same bytes, a smaller base is
// the start of a larger one, and a collection shares tag lines with the bases
// of the same seed and sayings.
#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

constexpr char kUsage[] =
    "usage: gen messages [--size BYTES] [--blocks N] [--mark-every BYTES] [--all-new N]\n"
    "       gen collection [--lines N] [--overlap SHARE]\n"
    "       both also [--seed N] [--sayings N] [-o FILE]; sizes may end in K, M or G\n"
    "  --size        whole messages until BYTES are written, marks not counted (20M)\n"
    "  --blocks      most blocks of quote and reply in a message, 1 to 4 (4); fewer\n"
    "                make short messages, so more tag lines per MiB\n"
    "  --mark-every  an end-of-file mark (0x1A) before the first line BYTES after the last\n"
    "  --all-new     exactly N tag lines, all distinct and from no pool, spread evenly\n"
    "  --lines       tag line records of the collection (20000)\n"
    "  --overlap     share of the base's distinct tag lines the collection holds (0.1)\n"
    "  --sayings     distinct sayings the base's tag lines are drawn from (4000)\n";

// splitmix64: the same numbers with every standard library, so that a seed
// names one data set.
struct Random {
  std::uint64_t state;
  std::uint64_t Next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint32_t Below(std::size_t n) {  // 0 to n - 1
    return static_cast<std::uint32_t>(((Next() >> 32) * n) >> 32);
  }
  int Between(int low, int high) { return low + static_cast<int>(Below(high - low + 1)); }
  bool Percent(int percent) { return static_cast<int>(Below(100)) < percent; }
  template <class List>
  const auto& Pick(const List& list) { return list[Below(list.size())]; }
};

// FNV-1a, stable across standard libraries: names a stored tag line.
std::uint64_t Hash(std::string_view bytes) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (unsigned char c : bytes) h = (h ^ c) * 0x100000001B3ull;
  return h;
}

// The collection compares and stores the first 80 bytes of a line.
std::string_view Stored(std::string_view line) { return line.substr(0, 80); }

using List = std::vector<std::string_view>;
List Split(std::string_view text) {
  List list;
  for (std::size_t at = 0, bar; at <= text.size(); at = bar + 1) {
    bar = std::min(text.find('|', at), text.size());
    list.push_back(text.substr(at, bar - at));
  }
  return list;
}

// What the messages are made of. Accents are CP437 (\xA0 is a with an acute
// accent), as a DOS message base holds them.
struct Words {
  List nouns = Split(
      "cat|dog|modem|computer|keyboard|printer|disk|program|bug|sysop|user|tagline|brain|coffee|"
      "pizza|monitor|cable|manual|lawyer|elephant|penguin|dragon|wizard|cow|toaster|hamster|duck|"
      "boss|teacher|message|echo|node|byte|floppy|virus|password|cookie|goat|guitar|idea|robot");
  List plurals = Split(
      "cats|dogs|modems|computers|users|sysops|lawyers|elephants|penguins|dragons|wizards|cows|"
      "toasters|bananas|ducks|bugs|programs|taglines|doctors|messages|viruses|goats|ideas|robots");
  List verbs = Split(
      "eat|read|bite|fix|crash|format|reboot|kick|sing|dance|paint|steal|borrow|compile|debug|"
      "delete|type|print|love|hate|trust|feed|chase|call|sell|buy|upload|download|quote|ignore");
  List adjectives = Split(
      "blue|broken|happy|lazy|crazy|angry|old|new|small|big|green|slow|fast|stupid|clever|sleepy|"
      "hungry|invisible|digital|virtual|ancient|quiet|loud|sticky|rusty|cheap|free|secret|silly");
  List spanish_nouns = Split(
      "perro|gato|modem|disco|teclado|rat\xA2n|programa|usuario|cerebro|caf\x82|abogado|elefante|"
      "ping\x81ino|drag\xA2n|mago|burro|pollo|tomate|robot|reloj|jefe|m\x82" "dico|mensaje|nodo|"
      "libro|coraz\xA2n|ni\xA4o|camino|pan|vino|queso|dinero|tiempo|amigo|vecino|ordenador");
  List spanish_adjectives = Split(
      "rojo|azul|viejo|nuevo|peque\xA4o|grande|lento|r\xA0pido|tonto|listo|dormido|loco|perdido|"
      "roto|barato|caro|gratis|famoso|secreto|peligroso|simp\xA0tico|raro|mojado|in\xA3til|rico");
  List first_names = Split(
      "Juan|Jose|Carlos|Luis|Miguel|Antonio|Pedro|Manuel|Javier|Sergio|Pablo|Diego|Jorge|Maria|"
      "Ana|Carmen|Laura|Marta|Lucia|Elena|Isabel|Silvia|Rosa|Oscar|Victor|Hugo|Peter|John|Olga");
  List last_names = Split(
      "Garcia|Fernandez|Gonzalez|Rodriguez|Lopez|Martinez|Sanchez|Perez|Gomez|Martin|Ruiz|Diaz|"
      "Moreno|Mu\xA4oz|Romero|Navarro|Torres|Ramos|Gil|Blanco|Molina|Castro|Smith|Petrov|Weber");
  List body = Split(
      "el|la|de|que|y|en|un|una|es|no|por|con|para|lo|como|pero|m\xA0s|si|ya|muy|todo|cuando|"
      "porque|esto|eso|aqu\xA1|ahora|bien|mal|creo|tengo|tiene|hace|puede|hay|programa|modem|disco|"
      "archivo|nodo|mensaje|echo|area|sistema|versi\xA2n|copia|problema|soluci\xA2n|pregunta|"
      "configuraci\xA2n|puerto|baudios|tarjeta|memoria|driver|dos|red|correo|netmail|mailer|"
      "tosser|editor|BBS|sysop|punto|funciona|instalar|bajar|subir|probar|error|mejor|nuevo|"
      "d\xA1" "a|otro|algo|nada|the|and|of|to|is|it|that|you|file|setup|port|12|2400|14400|640K|"
      "386|COM2|IRQ|AUTOEXEC.BAT|CONFIG.SYS|v2.01|beta");
  List closings = Split("Saludos,|Un saludo,|Hasta luego,|Chau,|Nos leemos,|Suerte,|Bye,|Cheers,");
  List boards = Split("Dragon|Falcon|Castle|Tower|Galaxy|Nexus|Phoenix|Zona|Torre|Faro|Cueva|Sol");
  List cities = Split("Madrid|Barcelona|Sevilla|Bilbao|Buenos Aires|Rosario|Montevideo|Lima|Kiev");
  List editors = Split(
      "Pluma+/LNX 1.1.5-b20110302|Tinterillo/DOS v2.30|Escriba 3.0.1|Correvedile v1.10 [NR]|"
      "Papiro 2.01wb|Mensajero/386 1.42|Lector Veloz 4.2 #8|");
  List months = Split("Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec");
  // Sayings: {n} noun, {p} plural, {v} verb, {a} adjective, {N} and {A}
  // Spanish noun and adjective, {#} a number, {f} a first name.
  List patterns = Split(
      "Never {v} a {n} that can {v} back.|I'm not {a}, I'm just {a}.|"
      "{p} don't {v} {p}, {p} {v} {p}.|Error {#}: {n} not found. {v} anyway? (Y/N)|"
      "My other {n} is a {a} {n}.|To {v} or not to {v}: that is the {n}.|"
      "Out of {n} error. Insert {a} {n} and press any key.|Why {v} a {n} when you can {v} it?|"
      "There are {#} kinds of {p}: those who {v} and those who don't.|"
      "{f}'s law: the {n} will always {v} the {a} {n}.|M\xA0s vale {N} en mano que {#} volando.|"
      "No hay {N} {A} que por bien no venga.|{N} que ladra no muerde, pero {N} {A} s\xA1.|"
      "Mi otro {N} es un {N} {A}.|Error {#}: {N} no encontrado. \xA8Reintentar? (S/N)|"
      "Quien con {N} se acuesta, {A} se levanta.|Ley de {f}: todo {N} {A} acaba en el {N}.|"
      "Only {a} {p} {v} on {#} {p}.|Behind every {a} {n} there is a {a} {n}.|"
      "Cr\x82" "eme, el {N} es m\xA0s {A} que el {N} {A}.");
};
const Words& W() {
  static const Words words;
  return words;
}

std::string Saying(Random& random) {
  std::string_view pattern = random.Pick(W().patterns);
  std::string out;
  out.reserve(96);
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '{' || i + 2 >= pattern.size()) {
      out += pattern[i];
      continue;
    }
    bool capital = out.empty() || out.ends_with(". ");
    std::size_t start = out.size();
    switch (pattern[i + 1]) {
      case 'n': out += random.Pick(W().nouns); break;
      case 'p': out += random.Pick(W().plurals); break;
      case 'v': out += random.Pick(W().verbs); break;
      case 'a': out += random.Pick(W().adjectives); break;
      case 'N': out += random.Pick(W().spanish_nouns); break;
      case 'A': out += random.Pick(W().spanish_adjectives); break;
      case 'f': out += random.Pick(W().first_names); break;
      default: out += std::to_string(random.Between(2, 999)); break;
    }
    if (capital && out[start] >= 'a') out[start] -= 'a' - 'A';
    i += 2;
  }
  // Some people's tags run on past the 80 bytes that count.
  if (random.Percent(5)) out += ' ' + Saying(random);
  return out;
}

// The dots in front the ways people wrote them, mostly "... ".
std::string TagLine(Random& random, std::string_view saying) {
  static constexpr struct { int below; std::string_view before, after; } kForms[] = {
      {72, "... ", ""}, {82, " ... ", ""}, {90, "...", ""}, {95, " ...", ""}, {100, "... ", " ..."}};
  int roll = random.Below(100), form = 0;
  while (roll >= kForms[form].below) ++form;
  return std::string(kForms[form].before) + std::string(saying) + std::string(kForms[form].after);
}

// A tag line whose stored form is none of those in `used`, which it joins.
std::string NewTagLine(Random& random, std::unordered_set<std::uint64_t>& used) {
  std::string line;
  do {
    line = TagLine(random, Saying(random));
  } while (!used.insert(Hash(Stored(line))).second);
  return line;
}

// The tag lines a base draws from: `sayings` distinct sayings, popular ones
// first, about one in ten in a second form as well.
std::vector<std::string> TagPool(std::uint64_t seed, std::uint64_t sayings) {
  Random random{seed ^ 0x5441474C494E4553ull};
  std::unordered_set<std::string> seen;
  std::vector<std::string> pool;
  while (seen.size() < sayings) {
    std::string saying = Saying(random);
    if (!seen.insert(saying).second) continue;
    pool.push_back(TagLine(random, saying));
    if (random.Percent(10)) {
      std::string other = TagLine(random, saying);
      if (other != pool.back()) pool.push_back(std::move(other));
    }
  }
  return pool;
}

struct Options {
  std::uint64_t size = 20 << 20, blocks = 4, mark_every = 0, all_new = 0, seed = 1,
                sayings = 4000, lines = 20000;
  double overlap = 0.1;
};

struct Author {
  std::string name, first, initials, address, origin, editor;
  int tag;  // the pool's tag this person always signs with, or -1
};

// Writes messages as an echomail area holds them: kludges behind 0x01, a
// greeting, quotes, the reply, a signature, tag lines, tear and origin lines,
// SEEN-BY and PATH.
class MessageWriter {
 public:
  MessageWriter(std::FILE* out, const Options& o) : out_(out), o_(o), random_{o.seed} {
    pool_ = TagPool(o.seed, o.sayings);
    new_tags_.reserve(o.all_new);
    for (int i = 0; i < 800; ++i) {
      Author a;
      a.first = random_.Pick(W().first_names);
      std::string_view last = random_.Pick(W().last_names);
      a.name = a.first + " " + std::string(last);
      a.initials = {a.first[0], last[0]};
      a.address = std::to_string(random_.Percent(85) ? 2 : random_.Between(1, 4)) + ":" +
                  std::to_string(random_.Between(5000, 5099)) + "/" +
                  std::to_string(random_.Between(1, 9999));
      a.origin = std::string(random_.Pick(W().boards)) + " BBS, " +
                 std::string(random_.Pick(W().cities)) + " (" + a.address + ")";
      a.editor = random_.Pick(W().editors);
      a.tag = random_.Percent(30) ? static_cast<int>(random_.Below(pool_.size())) : -1;
      authors_.push_back(std::move(a));
    }
  }

  // Whole messages until `o.size` bytes are out (and, with all_new, every
  // tag line). Returns the summary line, or "" when writing failed.
  std::string Write() {
    while (!std::ferror(out_) && (bytes_ - marks_ < o_.size || tags_ < o_.all_new)) Message();
    if (std::fflush(out_) != 0) return "";
    std::string s = std::to_string(bytes_) + " bytes, " + std::to_string(messages_) +
                    " messages, " + std::to_string(lines_) + " lines, " + std::to_string(tags_) +
                    (o_.all_new ? " tag lines all new, quotes drawn from " : " tag lines drawn from ") +
                    std::to_string(pool_.size());
    return o_.mark_every ? s + ", " + std::to_string(marks_) + " marks" : s;
  }

 private:
  void Line(std::string_view text) {
    // A mark goes in front of a whole line: the base keeps the lines it has
    // without marks.
    if (o_.mark_every && since_mark_ >= o_.mark_every) {
      fputc_unlocked('\x1A', out_);
      ++bytes_, ++marks_, since_mark_ = 0;
    }
    fwrite_unlocked(text.data(), 1, text.size(), out_);
    fputc_unlocked('\r', out_);
    bytes_ += text.size() + 1, since_mark_ += text.size() + 1, ++lines_;
  }
  std::string Digits(int low, int high) { return std::to_string(random_.Between(low, high)); }
  std::string Hex() {
    char s[9];
    std::snprintf(s, sizeof s, "%08x", static_cast<unsigned>(random_.Next()));
    return s;
  }
  void Paragraph(std::string_view prefix, int lines, std::size_t width) {
    for (int i = 0; i < lines; ++i) {
      std::string& line = line_;  // one buffer for every line, for speed
      line = prefix;
      // A line that carries on with dots reads as a tag line too.
      if (prefix.empty() && random_.Below(1000) == 0 && !o_.all_new) line += "...y ";
      for (bool capital = i == 0; line.size() < width;) {
        std::string_view word = random_.Pick(W().body);
        if (line.size() + word.size() > width + 5) break;
        if (!line.empty() && line.back() != ' ') line += ' ';
        line += word;
        if (capital && word[0] >= 'a') line[line.size() - word.size()] -= 'a' - 'A';
        capital = random_.Percent(8);
        if (capital) line += random_.Percent(80) ? "." : "?";
        else if (random_.Percent(5)) line += ',';
      }
      Line(line);
    }
  }
  const std::string& PickTag(const Author& from) {
    if (from.tag >= 0 && random_.Percent(90)) return pool_[from.tag];
    // Half the other picks come from the tenth of the pool everyone uses.
    return pool_[random_.Below(random_.Percent(50) ? (pool_.size() + 9) / 10 : pool_.size())];
  }
  void Tags(const Author& from) {
    if (o_.all_new) {  // as many as keep the share of tag lines that of bytes
      std::uint64_t due = std::min(o_.all_new, o_.all_new * (bytes_ - marks_) / o_.size + 1);
      for (; tags_ < due; ++tags_) Line(NewTagLine(random_, new_tags_));
      return;
    }
    int roll = random_.Below(100);
    for (int i = roll < 5 ? 0 : roll < 97 ? 1 : 2; i > 0; --i, ++tags_) Line(PickTag(from));
  }
  void Message() {
    const Author& from = random_.Pick(authors_);
    const Author& to = random_.Pick(authors_);
    bool reply = random_.Percent(75);
    Line("\x01MSGID: " + from.address + " " + Hex());
    if (reply) Line("\x01REPLY: " + to.address + " " + Hex());
    if (!from.editor.empty() && random_.Percent(60)) Line("\x01PID: " + from.editor);
    Line("\x01TZUTC: " + std::string(random_.Percent(80) ? "0100" : "-0300"));
    if (random_.Percent(70)) Line("\x01" "CHRS: CP437 2");
    Line(std::string(random_.Percent(50) ? "Hola " : "Hello ") + to.first + "!");
    Line("");
    if (reply) {
      Line(Digits(10, 28) + " " + std::string(random_.Pick(W().months)) + " 9" + Digits(2, 9) + " " +
           Digits(10, 23) + ":" + Digits(10, 59) + ", " + to.name + " wrote to " + from.name + ":");
      Line("");
    }
    for (int b = random_.Between(1, static_cast<int>(o_.blocks)); b > 0; --b) {
      if (reply && random_.Percent(75)) {
        std::string prefix = " " + to.initials + (random_.Percent(15) ? ">> " : "> ");
        Paragraph(prefix, random_.Between(1, 6), 72);
        if (random_.Percent(3)) Line(prefix + PickTag(to));  // quoted: not a tag line
        Line("");
      }
      Paragraph("", random_.Between(1, 7), random_.Between(60, 78));
      Line("");
    }
    if (random_.Percent(60)) Line(random_.Pick(W().closings));
    Line(random_.Percent(50) ? from.first : from.name);
    Line("");
    Tags(from);
    Line(from.editor.empty() ? "---" : "--- " + from.editor);
    Line(" * Origin: " + from.origin);
    if (random_.Percent(60)) {
      for (int i = random_.Between(1, 4); i > 0; --i) {
        std::string line = "SEEN-BY: " + Digits(5000, 5099) + "/" + Digits(1, 999);
        while (line.size() < 72) line.append(" ").append(Digits(1, 9999));
        Line(line);
      }
      Line("\x01PATH: " + Digits(5000, 5099) + "/" + Digits(1, 999) + " " + Digits(1, 9999));
    }
    ++messages_;
  }

  std::FILE* out_;
  const Options& o_;
  Random random_;
  std::vector<std::string> pool_;
  std::vector<Author> authors_;
  std::unordered_set<std::uint64_t> new_tags_;  // with all_new, those written
  std::string line_;
  std::uint64_t bytes_ = 0, marks_ = 0, since_mark_ = 0, lines_ = 0, tags_ = 0, messages_ = 0;
};

// A run's header record: a blank line, date, time and file name, and the
// record's own line end.
std::string Header(Random& random, int run) {
  char text[96];
  std::snprintf(text, sizeof text, "\r\n%02d/%02d/%d - %02d:%02d:%02d - Scaned File: AREA%d.JDT\r\n\r\n",
                1 + run % 28, 1 + run / 28 % 12, 2019 + run / 336, random.Between(0, 23),
                random.Between(0, 59), random.Between(0, 59), 1000 + run % 9000);
  return text;
}

// The heading, then distinct tag line records, a share of them the base's,
// with a past run's header every few thousand.
std::string WriteCollection(std::FILE* out, const Options& o) {
  std::vector<std::string> shared;
  std::unordered_set<std::uint64_t> used(o.lines + o.sayings * 2);
  for (const std::string& line : TagPool(o.seed, o.sayings)) {
    if (used.insert(Hash(Stored(line))).second) shared.emplace_back(Stored(line));
  }
  Random random{o.seed ^ 0x434F4C4C454354ull};
  for (std::size_t i = shared.size(); i > 1; --i) std::swap(shared[i - 1], shared[random.Below(i)]);
  std::uint64_t wanted = std::min<std::uint64_t>(o.overlap * shared.size() + 0.5, o.lines);
  std::string rule(23, ' ');
  std::fputs(("\r\n" + rule + "Varnobelquist v2.0 by Oskavrindel\r\n" + rule +
              std::string(33, '\xCD') + "\r\n").c_str(), out);
  int headers = 0;
  for (std::uint64_t i = 0, next_header = 0, taken = 0; i < o.lines; ++i) {
    if (i == next_header) {
      std::fputs(Header(random, headers++).c_str(), out);
      next_header = i + 1500 + random.Below(3000);
    }
    // Selection sampling: exactly `wanted` shared lines, spread evenly.
    bool take = taken < wanted && random.Below(o.lines - i) < wanted - taken;
    std::string line = take ? shared[taken++] : std::string(Stored(NewTagLine(random, used)));
    std::fputs(line.append("\r\n").c_str(), out);
  }
  if (o.lines == 0) std::fputs(Header(random, headers++).c_str(), out);
  return std::to_string(o.lines) + " records, " + std::to_string(wanted) +
         " of them shared with the message base, " + std::to_string(headers) + " run headers";
}

// "20M", "1G", "512K", "1000".
bool Number(const char* text, std::uint64_t& n) {
  char* end = nullptr;
  errno = 0;
  n = std::strtoull(text, &end, 10);
  std::string_view unit = end;
  int shift = unit.empty() ? 0 : unit == "K" ? 10 : unit == "M" ? 20 : unit == "G" ? 30 : -1;
  if (end == text || *text == '-' || errno || shift < 0 || n > (1ull << 40)) return false;
  n <<= shift;
  return true;
}

int Usage(const char* problem) {
  std::fprintf(stderr, "gen: %s\n%s", problem, kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view kind = argc > 1 ? argv[1] : "";
  if (kind != "messages" && kind != "collection") return Usage("messages or collection?");
  Options o;
  std::uint64_t* numbers[] = {&o.size, &o.blocks, &o.mark_every, &o.all_new, &o.lines, &o.seed,
                              &o.sayings};
  static const option kFlags[] = {
      {"size", required_argument, nullptr, 0},    {"blocks", required_argument, nullptr, 1},
      {"mark-every", required_argument, nullptr, 2}, {"all-new", required_argument, nullptr, 3},
      {"lines", required_argument, nullptr, 4},   {"seed", required_argument, nullptr, 5},
      {"sayings", required_argument, nullptr, 6}, {"overlap", required_argument, nullptr, 7},
      {nullptr, 0, nullptr, 0}};
  const char* path = nullptr;
  optind = 2;
  for (int c; (c = getopt_long(argc, argv, "+o:", kFlags, nullptr)) != -1;) {
    char* end = nullptr;
    if (c == 'o') {
      path = optarg;
    } else if (c == 7) {
      o.overlap = std::strtod(optarg, &end);
      if (end == optarg || *end || !(o.overlap >= 0 && o.overlap <= 1)) return Usage("bad share");
    } else if (c < 0 || c > 6 || !Number(optarg, *numbers[c])) {
      return Usage("unknown flag or bad value");
    }
  }
  if (optind != argc || o.blocks < 1 || o.blocks > 4 || o.sayings < 1 || o.sayings > 1000000 ||
      o.lines > 100000000 || o.size < 1) {
    return Usage("bad value");
  }
  std::FILE* out = path ? std::fopen(path, "wb") : stdout;
  if (!out) {
    std::fprintf(stderr, "gen: cannot create %s: %s\n", path, std::strerror(errno));
    return 1;
  }
  std::setvbuf(out, nullptr, _IOFBF, 1 << 20);
  std::string summary = kind == "messages" ? MessageWriter(out, o).Write() : WriteCollection(out, o);
  if (std::ferror(out) || (path ? std::fclose(out) : std::fflush(out)) != 0 || summary.empty()) {
    std::fprintf(stderr, "gen: writing failed: %s\n", std::strerror(errno));
    return 1;
  }
  std::fprintf(stderr, "gen: %s\n", summary.c_str());
  return 0;
}
