// charset.cc: code page 437 to Unicode and back, and to the locale's charset.
#include "common/charset.h"

#include <clocale>
#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>

#include "common/text.h"

namespace common {
namespace {

// Code points of CP437, as a console shows each byte. The control range
// shows as the console's symbols, so no byte ever reaches the terminal as a
// control character.
constexpr char32_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Readable ASCII for the CP437 glyphs a charset may lack, chosen so that
// what tells things apart stays apart: the rule, the shaded (empty) and the
// full (filled) progress cells above all.
char AsciiStandIn(unsigned char byte) {
  switch (byte) {
    case 0xB0: return '.';  // light shade
    case 0xB1: return ':';  // medium shade: an empty progress cell
    case 0xB2: return '%';  // dark shade
    case 0xDB: return '#';  // full block: a filled progress cell
    case 0xDC: case 0xDD: case 0xDE: case 0xDF: case 0xFE: return '#';
    case 0xCD: return '=';  // double horizontal line: the banner rule
    case 0xC4: return '-';
    case 0xB3: case 0xBA: return '|';
    case 0xF9: case 0xFA: case 0x07: return '.';
    default: break;
  }
  // The other line-drawing joints and corners.
  if (byte >= 0xB4 && byte <= 0xDA) return '+';
  return '?';
}

// UTF-8 is what a terminal under the plain C locale is nearly always set
// to, so that locale is read as UTF-8 too.
bool IsUtf8Like(std::string_view codeset) {
  return codeset == "UTF-8" || codeset == "utf-8" || codeset == "UTF8" ||
         codeset == "utf8" || codeset == "ANSI_X3.4-1968" ||
         codeset == "ASCII" || codeset == "US-ASCII" || codeset.empty();
}

// Runs iconv over a whole text; false when the conversion cannot start.
bool Convert(std::string_view text, const char* to, const char* from,
             std::string* out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string input(text);
  char* in = input.data();
  size_t in_left = input.size();
  out->clear();
  char chunk[256];
  while (in_left > 0) {
    char* o = chunk;
    size_t o_left = sizeof chunk;
    size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    out->append(chunk, static_cast<size_t>(o - chunk));
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      // A byte that is no character: one '?' for it, then go on.
      out->push_back('?');
      ++in;
      --in_left;
    }
  }
  iconv_close(cd);
  return true;
}

const std::unordered_map<char32_t, unsigned char>& ReverseTable() {
  static const auto* table = [] {
    auto* t = new std::unordered_map<char32_t, unsigned char>;
    // The symbols the screen shows for control bytes are no characters of
    // the code page's text: taken from an argument they would turn into
    // line ends, end marks and escapes in the collection file.
    for (int b = 255; b >= 1; --b) {
      if (b < 0x20 || b == 0x7F) continue;
      (*t)[kCp437[b]] = static_cast<unsigned char>(b);
    }
    // Control characters typed into a name keep their byte.
    for (int b = 1; b < 0x20; ++b) (*t)[static_cast<char32_t>(b)] = static_cast<unsigned char>(b);
    (*t)[0x20] = 0x20;
    (*t)[0x7F] = 0x7F;
    return t;
  }();
  return *table;
}

std::string Utf8ToCp437(std::string_view text) {
  const auto& reverse = ReverseTable();
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    char32_t c;
    size_t len;
    if (b < 0x80) {
      c = b, len = 1;
    } else if ((b & 0xE0) == 0xC0) {
      c = b & 0x1F, len = 2;
    } else if ((b & 0xF0) == 0xE0) {
      c = b & 0x0F, len = 3;
    } else if ((b & 0xF8) == 0xF0) {
      c = b & 0x07, len = 4;
    } else {
      out += '?';
      ++i;
      continue;
    }
    bool valid = i + len <= text.size();
    for (size_t k = 1; valid && k < len; ++k) {
      unsigned char cont = static_cast<unsigned char>(text[i + k]);
      if ((cont & 0xC0) != 0x80) valid = false;
      c = (c << 6) | (cont & 0x3F);
    }
    if (!valid) {
      out += '?';
      ++i;
      continue;
    }
    i += len;
    if (c == 0) {
      out += '?';
      continue;
    }
    auto it = reverse.find(c);
    out += it == reverse.end() ? '?' : static_cast<char>(it->second);
  }
  return out;
}

std::string LocaleCodeset() {
  static const std::string codeset = [] {
    std::setlocale(LC_ALL, "");
    const char* name = nl_langinfo(CODESET);
    return std::string(name ? name : "");
  }();
  return codeset;
}

}  // namespace

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

GlyphTable GlyphsFor(std::string_view codeset) {
  GlyphTable table;
  for (int b = 0; b < 256; ++b) AppendUtf8(table[b], kCp437[b]);
  if (IsUtf8Like(codeset)) return table;
  std::string to = std::string(codeset) + "//TRANSLIT";
  for (int b = 0; b < 256; ++b) {
    std::string converted;
    if (!Convert(table[b], to.c_str(), "UTF-8", &converted) ||
        converted.empty() || converted.find('?') != std::string::npos) {
      converted = b >= 0x20 && b < 0x7F
                      ? std::string(1, static_cast<char>(b))
                      : std::string(1, AsciiStandIn(static_cast<unsigned char>(b)));
    }
    table[b] = converted;
  }
  return table;
}

GlyphTable GlyphsForLocale() { return GlyphsFor(LocaleCodeset()); }

std::string ToCp437(std::string_view text, std::string_view codeset) {
  if (IsUtf8Like(codeset)) return Utf8ToCp437(text);
  std::string utf8;
  if (!Convert(text, "UTF-8", std::string(codeset).c_str(), &utf8)) {
    return Utf8ToCp437(text);
  }
  return Utf8ToCp437(utf8);
}

std::string LocaleToCp437(std::string_view text) {
  return ToCp437(text, LocaleCodeset());
}

std::string ShownFileName(std::string_view name) {
  return UpperText(LocaleToCp437(name));
}

}  // namespace common
