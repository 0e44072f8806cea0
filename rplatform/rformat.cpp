/*
 * Formats printf-style text into a bounded buffer, also accepting the prefixes I64, I32 and w and
 * texts of 16-bit units. RFormatList copies literal text and, at each percent sign, has ParseSpec
 * read the specification and PutConversion fetch the value and format it, mostly through snprintf.
 * Output goes through one Sink, which drops what does not fit and terminates the result. The
 * argument list is passed by pointer throughout, so star arguments and values must be taken
 * strictly in the order of the format.
 */
#include "rplatform/rformat.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "orulib/base/text.h"

namespace oru {
namespace {

// Cap for width and precision; clamping after each digit keeps the sum at 4096 * 10 + 9 at most,
// far from int overflow.
constexpr int kMaxField = 4096;

// Bounded output that keeps length_ at or below capacity_ - 1, reserving a byte for the
// terminator. Once cut_ is set the buffer is full and later text is dropped.
class Sink {
 public:
  Sink(char* out, size_t capacity) : out_(out), capacity_(capacity) {}

  void Put(const char* text, size_t n) {
    // Checked first because capacity_ - 1 would wrap around for an empty buffer.
    if (capacity_ == 0) return;
    const size_t room = capacity_ - 1 - length_;
    if (n > room) {
      n = room;
      cut_ = true;
    }
    std::memcpy(out_ + length_, text, n);
    length_ += n;
  }
  void Put(std::string_view text) { Put(text.data(), text.size()); }

  // Writes the terminator and returns the length, backing off from a character cut in half.
  size_t Finish() {
    if (capacity_ == 0) return 0;
    // Only a cut can split a character here, so uncut output keeps its final bytes even if they
    // form no complete sequence.
    if (cut_) length_ = WholeCharacters();
    out_[length_] = '\0';
    return length_;
  }

 private:
  // The length without a multi-byte sequence left incomplete at its end.
  size_t WholeCharacters() const {
    // Walks back over at most three continuation bytes to the lead byte and compares how many it
    // needs with how many were found. For 41 E2 82, E2 needs two and has one, so the length drops
    // from 3 to 1.
    size_t lead = length_;
    int continuation = 0;
    while (lead > 0 && continuation < 3 && (static_cast<unsigned char>(out_[lead - 1]) & 0xC0) == 0x80) {
      --lead;
      ++continuation;
    }
    if (lead == 0) return length_;
    const unsigned char c = static_cast<unsigned char>(out_[lead - 1]);
    const int needed = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    return needed > continuation ? lead - 1 : length_;
  }

  char* out_;
  size_t capacity_;
  size_t length_ = 0;
  bool cut_ = false;
};

enum class Size { kChar, kShort, k32, k64, kPointer, kLongDouble, kWide };

// One parsed conversion. A width or precision of -1 means not given, which differs from a
// precision of 0; wide affects only characters and texts.
struct Spec {
  std::string flags;
  int width = -1;
  int precision = -1;
  Size size = Size::k32;
  bool wide = false;
  char conversion = 0;
};

std::string Utf8FromUnit(uint32_t unit) {
  std::u16string one(1, static_cast<char16_t>(unit));
  return AnsiFromWide(one);
}

// The precision counts 16-bit units before conversion, not bytes of output.
std::string Utf8From16(const char16_t* text, int precision) {
  if (!text) return "(null)";
  std::u16string s;
  for (const char16_t* p = text; *p && (precision < 0 || static_cast<int>(s.size()) < precision); ++p) {
    s.push_back(*p);
  }
  return AnsiFromWide(s);
}

// snprintf of one conversion into the sink; `length` is the C length modifier for the value.
template <class T>
void PutFormatted(Sink& sink, const Spec& spec, const char* length, char conversion, T value) {
  // Rebuilds a C format from the parsed pieces: flag '-', width 8, precision 3, length "ll" and
  // 'd' give "%-8.3lld". The type of value must match length and conversion, since snprintf cannot
  // check it.
  std::string c_format = "%" + spec.flags;
  if (spec.width >= 0) c_format += std::to_string(spec.width);
  if (spec.precision >= 0) c_format += "." + std::to_string(spec.precision);
  c_format += length;
  c_format += conversion;
  // The first call only measures, so the buffer fits whatever the value needs; an error or empty
  // result puts nothing.
  const int needed = std::snprintf(nullptr, 0, c_format.c_str(), value);
  if (needed <= 0) return;
  std::vector<char> buffer(static_cast<size_t>(needed) + 1);
  std::snprintf(buffer.data(), buffer.size(), c_format.c_str(), value);
  sink.Put(buffer.data(), static_cast<size_t>(needed));
}

// Types narrower than int arrive promoted, so they are read as int and then cut down: 300 with
// "hh" becomes 44.
int64_t SignedArgument(Size size, va_list* args) {
  switch (size) {
    case Size::kChar: return static_cast<signed char>(va_arg(*args, int));
    case Size::kShort: return static_cast<short>(va_arg(*args, int));
    case Size::k64: return va_arg(*args, long long);
    case Size::kPointer: return static_cast<int64_t>(va_arg(*args, intptr_t));
    default: return va_arg(*args, int);
  }
}

uint64_t UnsignedArgument(Size size, va_list* args) {
  switch (size) {
    case Size::kChar: return static_cast<unsigned char>(va_arg(*args, unsigned));
    case Size::kShort: return static_cast<unsigned short>(va_arg(*args, unsigned));
    case Size::k64: return va_arg(*args, unsigned long long);
    case Size::kPointer: return static_cast<uint64_t>(va_arg(*args, uintptr_t));
    default: return va_arg(*args, unsigned);
  }
}

// Parses the conversion at format[i] (just after '%'); returns the index after it, or npos when the
// format ends before a conversion letter.
size_t ParseSpec(std::string_view format, size_t i, va_list* args, Spec* spec) {
  while (i < format.size() && std::strchr("-+ #0", format[i]) && format[i] != '\0') spec->flags += format[i++];
  if (i < format.size() && format[i] == '*') {
    int w = va_arg(*args, int);
    if (w < 0) {
      spec->flags += '-';
      // INT32_MIN has no positive counterpart in int, so negating it would overflow; it goes
      // straight to the cap.
      w = w == INT32_MIN ? kMaxField : -w;
    }
    spec->width = std::min(w, kMaxField);
    ++i;
  } else {
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
      // The first digit starts from 0 instead of the -1 that means no width.
      spec->width = std::min((std::max(spec->width, 0)) * 10 + (format[i] - '0'), kMaxField);
      ++i;
    }
  }
  if (i < format.size() && format[i] == '.') {
    ++i;
    // A point without digits means precision 0, as in C.
    spec->precision = 0;
    if (i < format.size() && format[i] == '*') {
      const int p = va_arg(*args, int);
      // A negative star precision counts as not given.
      spec->precision = p < 0 ? -1 : std::min(p, kMaxField);
      ++i;
    } else {
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        spec->precision = std::min(spec->precision * 10 + (format[i] - '0'), kMaxField);
        ++i;
      }
    }
  }
  const std::string_view rest = format.substr(i);
  // The longer prefixes are tested before the single letters; otherwise "I64" would be taken as a
  // plain 'I' and '6' as the conversion.
  if (rest.starts_with("I64")) {
    spec->size = Size::k64;
    i += 3;
  } else if (rest.starts_with("I32")) {
    i += 3;
  } else if (rest.starts_with("ll")) {
    spec->size = Size::k64;
    i += 2;
  } else if (rest.starts_with("hh")) {
    spec->size = Size::kChar;
    i += 2;
  } else if (!rest.empty()) {
    switch (rest[0]) {
      case 'h': spec->size = Size::kShort; ++i; break;
      case 'l': spec->wide = true; ++i; break;  // 32 bits for numbers, 16-bit for texts
      case 'w': spec->wide = true; ++i; break;
      case 'I': case 'z': case 'j': case 't': spec->size = Size::kPointer; ++i; break;
      case 'L': spec->size = Size::kLongDouble; ++i; break;
      default: break;
    }
  }
  if (i >= format.size()) return std::string_view::npos;
  spec->conversion = format[i];
  return i + 1;
}

// Each case takes exactly one argument, of the type the specification names; a wrong type here
// would misread the arguments after it.
void PutConversion(Sink& sink, const Spec& spec, va_list* args) {
  // The pieces of the spec that snprintf understands (the flags, width and precision as given).
  switch (spec.conversion) {
    case 'd':
    case 'i':
      PutFormatted(sink, spec, "ll", 'd', static_cast<long long>(SignedArgument(spec.size, args)));
      return;
    case 'o':
    case 'u':
    case 'x':
    case 'X':
      PutFormatted(sink, spec, "ll", spec.conversion,
                   static_cast<unsigned long long>(UnsignedArgument(spec.size, args)));
      return;
    case 'c':
    case 'C': {
      const unsigned unit = va_arg(*args, unsigned);
      const bool wide = spec.conversion == 'C' || spec.wide;
      const std::string text = wide ? Utf8FromUnit(unit & 0xFFFF) : std::string(1, static_cast<char>(unit));
      Spec s = spec;
      s.precision = -1;
      // %s of a text holding a NUL would stop early: pad by hand.
      const int pad = std::max(0, s.width - static_cast<int>(text.size()));
      // The padding was counted in bytes after conversion: a character of 3 bytes in a width of 5
      // gets 2 blanks.
      const bool left = s.flags.find('-') != std::string::npos;
      if (!left) sink.Put(std::string(static_cast<size_t>(pad), ' '));
      sink.Put(text);
      if (left) sink.Put(std::string(static_cast<size_t>(pad), ' '));
      return;
    }
    case 's':
    case 'S': {
      // "%S" takes 16-bit text unless 'h' is given; "%s" does so only with 'l' or 'w'.
      const bool wide = spec.conversion == 'S' ? spec.size != Size::kShort : spec.wide;
      if (wide) {
        const std::string text = Utf8From16(va_arg(*args, const char16_t*), spec.precision);
        Spec s = spec;
        // The precision was already applied in 16-bit units; leaving it set would make snprintf
        // cut again, by bytes.
        s.precision = -1;
        PutFormatted(sink, s, "", 's', text.c_str());
      } else {
        const char* text = va_arg(*args, const char*);
        PutFormatted(sink, spec, "", 's', text ? text : "(null)");
      }
      return;
    }
    case 'p':
    case 'P': {
      // Two hexadecimal digits per byte plus the terminator. Flags, width and precision are
      // ignored: with 8-byte pointers 0x1234 prints as 0000000000001234.
      char text[2 * sizeof(void*) + 1];
      std::snprintf(text, sizeof text, "%0*llX", static_cast<int>(2 * sizeof(void*)),
                    static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(va_arg(*args, void*))));
      sink.Put(text, std::strlen(text));
      return;
    }
    // The pointer is taken to keep later arguments in step, but nothing is written through it.
    case 'n':
      (void)va_arg(*args, void*);
      return;
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      if (spec.size == Size::kLongDouble) {
        PutFormatted(sink, spec, "L", spec.conversion, va_arg(*args, long double));
      } else {
        PutFormatted(sink, spec, "", spec.conversion, va_arg(*args, double));
      }
      return;
    default:
      break;
  }
}

}  // namespace

// Returns the number of bytes stored without the terminator, not the length the full text would
// have had.
size_t RFormatList(char* out, size_t capacity, std::string_view format, va_list* args) {
  Sink sink(out, capacity);
  size_t i = 0;
  while (i < format.size()) {
    const size_t percent = format.find('%', i);
    if (percent == std::string_view::npos) {
      sink.Put(format.substr(i));
      break;
    }
    sink.Put(format.substr(i, percent - i));
    if (percent + 1 < format.size() && format[percent + 1] == '%') {
      sink.Put("%", 1);
      i = percent + 2;
      continue;
    }
    Spec spec;
    const size_t next = ParseSpec(format, percent + 1, args, &spec);
    if (next == std::string_view::npos) {
      // The format ended inside a specification, so the rest is copied as text: "50%" stays "50%".
      sink.Put(format.substr(percent));
      break;
    }
    // strchr also matches the terminator of its list, so a NUL in the format has to be excluded
    // separately.
    if (std::strchr("diouxXcCsSpPneEfFgGaA", spec.conversion) && spec.conversion != '\0') {
      PutConversion(sink, spec, args);
    } else {
      // An unknown conversion is copied as written and takes no value, though its stars have
      // already taken theirs.
      sink.Put(format.substr(percent, next - percent));
    }
    i = next;
  }
  return sink.Finish();
}

size_t RFormat(char* out, size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const size_t n = RFormatList(out, capacity, format ? format : "", &args);
  va_end(args);
  return n;
}

// At most limit bytes of text; the extra byte holds the terminator until resize trims the string
// to the stored length.
std::string RFormatStringV(size_t limit, const char* format, va_list args) {
  std::string out(limit + 1, '\0');
  va_list copy;
  // Working on a copy leaves the caller's list where it was.
  va_copy(copy, args);
  out.resize(RFormatList(out.data(), out.size(), format ? format : "", &copy));
  va_end(copy);
  return out;
}

std::string RFormatString(size_t limit, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = RFormatStringV(limit, format, args);
  va_end(args);
  return out;
}

}  // namespace oru
