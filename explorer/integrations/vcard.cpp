/*
 * Turns the bytes of a vCard file into a list of cards. ParseFile reads a regular file whole and
 * hands it to Parse, which joins physical lines into logical ones; SplitLine takes each apart, and
 * inside a card Apply decodes and stores the value. A line that cannot be read marks the open card
 * as broken and parsing goes on, while an oversized file, too many cards or text without any card
 * fails the whole result.
 */
#include "explorer/integrations/vcard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <set>

#include "compat/base/hex_digit.h"

namespace vcard {
namespace {

// Changes ASCII letters only, whatever the locale, so the bytes of multi-byte UTF-8 characters
// pass unchanged.
std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool IsUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (text.size() - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // The smallest code point for each number of extra bytes, which refuses overlong forms: C0 80
    // decodes to 0, below 0x80. Surrogates (D800 to DFFF) and values above 10FFFF are refused with
    // them.
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// Each byte from 0x80 up becomes two: E9 gives C3 (C0 | 3) and A9 (80 | 29).
std::string Latin1ToUtf8(std::string_view text) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Each "=XX" becomes one byte, so "=C3=A9" gives two. An '=' without two hexadecimal digits after
// it makes the whole value unreadable; Parse has already removed the soft line breaks.
std::optional<std::string> DecodeQuotedPrintable(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '=') {
      out += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = compat::HexDigit(text[i + 1]);
    const int lo = compat::HexDigit(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// The components of a structured value (split at unescaped ';'), unescaped.
std::vector<std::string> Components(std::string_view value, char separator = ';') {
  // Starting with one empty part means even empty text yields a part, which SplitLine needs for
  // head[0].
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // Unescaping and splitting share one pass, so an escaped separator never splits: "a\;b;c"
    // gives "a;b" and "c". A backslash at the very end is kept as it is.
    if (c == '\\' && i + 1 < value.size()) {
      const char n = value[++i];
      parts.back() += (n == 'n' || n == 'N') ? '\n' : n;
    } else if (c == separator) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

std::string Part(const std::vector<std::string>& parts, std::size_t i) { return i < parts.size() ? parts[i] : ""; }

// One logical line: its upper-case name (group dropped), its type words (upper case), encoding,
// charset and raw value.
struct Line {
  std::string name;
  std::set<std::string> types;
  bool quotedPrintable = false;
  bool binary = false;
  std::string charset;
  std::string_view value;
};

std::optional<Line> SplitLine(std::string_view text) {
  bool quoted = false;
  std::size_t colon = std::string_view::npos;
  // The first colon outside double quotes ends the head, so a quoted parameter may contain one.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') quoted = !quoted;
    if (text[i] == ':' && !quoted) {
      colon = i;
      break;
    }
  }
  if (colon == std::string_view::npos) return std::nullopt;
  Line line;
  line.value = text.substr(colon + 1);
  std::vector<std::string> head = Components(text.substr(0, colon));
  std::string name = Upper(head[0]);
  if (const auto dot = name.rfind('.'); dot != std::string::npos) name.erase(0, dot + 1);
  line.name = name;
  for (std::size_t i = 1; i < head.size(); ++i) {
    std::string param = Upper(head[i]);
    std::string key;
    std::string values = param;
    if (const auto eq = param.find('='); eq != std::string::npos) {
      key = param.substr(0, eq);
      values = param.substr(eq + 1);
    }
    values.erase(std::remove(values.begin(), values.end(), '"'), values.end());
    // Parameters may come bare, as in vCard 2.1: "TEL;WORK;VOICE:" gives the types WORK and VOICE,
    // while a bare QUOTED-PRINTABLE or BASE64 is taken as the encoding, not as a type.
    if (key == "ENCODING" || (key.empty() && (values == "QUOTED-PRINTABLE" || values == "BASE64" || values == "B"))) {
      if (values == "QUOTED-PRINTABLE") line.quotedPrintable = true;
      if (values == "B" || values == "BASE64") line.binary = true;
    } else if (key == "CHARSET") {
      line.charset = values;
    } else if (key == "TYPE" || key.empty()) {
      for (const std::string& type : Components(values, ',')) line.types.insert(type);
    }
  }
  return line;
}

// The line's value as UTF-8 text; std::nullopt when it cannot be read.
std::optional<std::string> Value(const Line& line) {
  std::string value(line.value);
  // Decoding comes first because the charset describes the decoded bytes. A value without a
  // charset must already be UTF-8.
  if (line.quotedPrintable) {
    auto decoded = DecodeQuotedPrintable(value);
    if (!decoded) return std::nullopt;
    value = std::move(*decoded);
  }
  if (line.charset == "ISO-8859-1" || line.charset == "WINDOWS-1252") {
    value = Latin1ToUtf8(value);
  } else if (!line.charset.empty() && line.charset != "UTF-8" && line.charset != "US-ASCII") {
    return std::nullopt;
  }
  if (value.size() > kMaxValueBytes || !IsUtf8(value)) return std::nullopt;
  return value;
}

// An empty value does not claim the place, so a later non-empty one can still fill it.
void SetFirst(Card& card, Property property, std::string value) {
  if (card.values[property].empty()) card.values[property] = std::move(value);
}

void Apply(Card& card, const Line& line) {
  if (line.binary) return;
  static const std::set<std::string> kUsed = {"FN",    "N",   "NICKNAME", "ORG", "TITLE", "ADR",
                                              "TEL",   "EMAIL", "URL",    "KIND", "X-ADDRESSBOOKSERVER-KIND"};
  // Unused properties leave before Value is called, so an undecodable NOTE does not mark the card
  // as broken.
  if (!kUsed.count(line.name)) return;
  const std::optional<std::string> value = Value(line);
  if (!value) {
    card.broken = true;
    return;
  }
  const auto has = [&](const char* type) { return line.types.count(type) != 0; };
  const std::string& name = line.name;
  if (name == "FN") {
    SetFirst(card, FullName, Part(Components(*value), 0));
  } else if (name == "N") {
    const auto parts = Components(*value);
    SetFirst(card, LastName, Part(parts, 0));
    SetFirst(card, FirstName, Part(parts, 1));
  } else if (name == "NICKNAME") {
    SetFirst(card, NickName, Part(Components(*value, ','), 0));
  } else if (name == "ORG") {
    SetFirst(card, CompanyName, Part(Components(*value), 0));
  } else if (name == "TITLE") {
    SetFirst(card, JobTitle, Part(Components(*value), 0));
  } else if (name == "ADR") {
    const auto parts = Components(*value);
    const bool work = has("WORK");
    const Property first = work ? BusinessAddressPostOfficeBox : HomeAddressPostOfficeBox;
    // A second address of the same kind is ignored once box, street or city is filled. An address
    // without the type WORK counts as home.
    if (!card.values[first].empty() || !card.values[first + 1].empty() || !card.values[first + 2].empty()) return;
    for (int i = 0; i < 6; ++i) {
      // post office box, (extended address joins the street), street, city, state, code, country
      const std::size_t source = i == 0 ? 0 : i + 1;
      // Relies on the six address properties of a kind being consecutive in the enum, in this
      // order. Component 1 is passed over: i = 1 takes component 2 and i = 5 takes component 6.
      card.values[first + i] = Part(parts, source);
    }
    // "ADR:;Flat 2;1 High St;Town" gives a street of two lines, "Flat 2" above "1 High St".
    if (const std::string extended = Part(parts, 1); !extended.empty()) {
      std::string& street = card.values[first + 1];
      street = street.empty() ? extended : street + "\n" + extended;
    }
  } else if (name == "TEL") {
    std::string number = Part(Components(*value), 0);
    if (number.rfind("tel:", 0) == 0) number.erase(0, 4);
    Property target = HomeTelephoneNumber;
    // The order of the tests settles mixed types: WORK with FAX is a business fax, and WORK with
    // CELL is a mobile number.
    if (has("FAX")) {
      target = has("WORK") ? BusinessFaxNumber : HomeFaxNumber;
    } else if (has("CELL")) {
      target = MobileTelephoneNumber;
    } else if (has("WORK")) {
      target = BusinessTelephoneNumber;
    }
    SetFirst(card, target, number);
  } else if (name == "EMAIL") {
    SetFirst(card, Email1Address, Part(Components(*value), 0));
  } else if (name == "URL") {
    SetFirst(card, BusinessHomePage, Part(Components(*value), 0));
  } else if (Upper(*value) == "GROUP") {
    // Reached by KIND and X-ADDRESSBOOKSERVER-KIND alone. A group stays in the list of cards, and
    // the sync skips it as a non-contact.
    card.contact = false;
  }
}

}  // namespace

ParseResult Parse(std::string_view text) {
  ParseResult result;
  if (text.size() > kMaxFileBytes) {
    result.error = "The file is too large.";
    return result;
  }
  std::optional<Card> card;
  std::string logical;
  bool overlong = false;
  bool any = false;
  // Ends the logical line gathered so far and acts on it. It returns false only when a completed
  // card would exceed kMaxContacts; an overlong or unsplittable line just marks the open card as
  // broken.
  const auto finish = [&]() -> bool {
    if (!any) return true;
    any = false;
    if (overlong) {
      overlong = false;
      logical.clear();
      if (card) card->broken = true;
      return true;
    }
    const std::optional<Line> line = SplitLine(logical);
    logical.clear();
    if (!line) {
      if (card) card->broken = true;
      return true;
    }
    if (line->name == "BEGIN" && Upper(line->value) == "VCARD") {
      // A BEGIN inside an open card opens no second one: the lines that follow still go to the
      // first card, now broken.
      if (card) card->broken = true;
      else card.emplace();
    } else if (line->name == "END" && Upper(line->value) == "VCARD") {
      if (card) {
        // Without FN the name is built from N: "N:Last;First" gives "First Last", and a single
        // known part stands without a space.
        if (card->values[FullName].empty()) {
          std::string full = card->values[FirstName];
          if (!full.empty() && !card->values[LastName].empty()) full += ' ';
          card->values[FullName] = full + card->values[LastName];
        }
        if (result.cards.size() >= kMaxContacts) return false;
        result.cards.push_back(std::move(*card));
        card.reset();
      }
    } else if (card) {
      Apply(*card, *line);
    }
    return true;
  };
  const auto append = [&](std::string_view piece) {
    if (overlong) return;
    // Once the limit is passed, the rest of the logical line is dropped, which bounds the memory
    // one line can take.
    if (logical.size() + piece.size() > kMaxLineBytes) {
      overlong = true;
      return;
    }
    logical.append(piece);
  };
  bool softBreak = false;  // the line ended in a quoted-printable "="
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view physical = text.substr(pos, end - pos);
    pos = end + 1;
    if (!physical.empty() && physical.back() == '\r') physical.remove_suffix(1);
    // Tested before folding: the line after a soft break is taken whole, leading blanks included,
    // whereas a folded line loses exactly one blank or tab.
    if (softBreak) {
      append(physical);
    } else if (any && !physical.empty() && (physical[0] == ' ' || physical[0] == '\t')) {
      append(physical.substr(1));
    } else {
      if (!finish()) {
        result.error = "The file holds too many contacts.";
        return result;
      }
      if (physical.empty()) continue;
      any = true;
      append(physical);
    }
    softBreak = false;
    if (!overlong && !logical.empty() && logical.back() == '=') {
      // The final '=' is a soft break only when the text before the colon names QUOTED-PRINTABLE;
      // at the end of a plain URL it is data and stays.
      const std::size_t colon = logical.find(':');
      if (colon != std::string::npos && Upper(logical.substr(0, colon)).find("QUOTED-PRINTABLE") != std::string::npos) {
        logical.pop_back();
        softBreak = true;
      }
    }
  }
  // No further line follows to trigger finish, so without this call the last END:VCARD would be
  // lost along with its card.
  if (!finish()) {
    result.error = "The file holds too many contacts.";
    return result;
  }
  if (result.cards.empty() && card) {
    result.error = "The file ends inside a contact.";
    return result;
  }
  if (result.cards.empty()) {
    // An empty address book is fine; text without a single card is not a vCard file.
    if (text.find_first_not_of(" \t\r\n") != std::string_view::npos) {
      result.error = "The file is not a vCard file.";
      return result;
    }
  }
  result.ok = true;
  return result;
}

ParseResult ParseFile(const std::string& path) {
  ParseResult result;
  // Not blocking: a named pipe without a writer is refused below instead of waited on.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    result.error = "The file cannot be opened.";
    return result;
  }
  struct stat st {};
  // Examines the open descriptor, not the path, so the file checked is the file read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > kMaxFileBytes) {
    ::close(fd);
    result.error = "The file is not a regular file of a readable size.";
    return result;
  }
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // End of file before st_size bytes also stops the loop; the comparison below then reports a
    // file that shrank meanwhile as unreadable.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (done != text.size()) {
    result.error = "The file cannot be read.";
    return result;
  }
  return Parse(text);
}

}  // namespace vcard
