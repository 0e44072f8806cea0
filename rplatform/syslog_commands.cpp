// The "syslog" and "rlog" shell commands of the system log.
#include <cstring>
#include <string>
#include <vector>

#include "rplatform/shell.h"
#include "rplatform/syslog.h"

namespace oru {
namespace {

void SyslogUsage() {
  ShellWrite("usage: syslog [-f] [-s] [-d] [-o] name [bits]\n");
  ShellWrite("          -f     = to file\n");
  ShellWrite("          -s     = to shell\n");
  ShellWrite("          -d     = to default (as specified in source)\n");
  ShellWrite("          -o     = off (disable log)\n");
  ShellWrite("   or: syslog [-eE] [-gG] [-kK] [-v] [-l] [-D]\n");
  ShellWrite("          -e/-E  = print / don't print event\n");
  ShellWrite("          -g/-G  = print / don't print group (control name)\n");
  ShellWrite("          -k/-K  = print / don't print timestamp\n");
  ShellWrite("          -v     = verbose (same as -egk)\n");
  ShellWrite("          -l     = list all names\n");
  ShellWrite("          -D     = all names to default\n");
}

void RlogUsage() { ShellWrite("usage: rlog [-fso] [-e event] [ctrl-name ctrl-bits] msg\n"); }

// True for a name longer than two characters ending in one of the suffixes.
bool EndsWithRoutingSuffix(const std::string& name, const char* suffixes) {
  // The size test turns down a bare ":c", so cutting the two suffix characters from an accepted
  // name leaves at least one character. With "csf", "net:f" passes and "net:x" does not.
  if (name.size() <= 2 || name[name.size() - 2] != ':') return false;
  const char last = name.back();
  for (const char* s = suffixes; *s; ++s) {
    if (*s == last) return true;
  }
  return false;
}

// Copies the names out and frees the enumerator before returning, so callers can remove entries
// while looping over the result without an enumeration still being open.
std::vector<std::string> Names(IControlBits* bits) {
  std::vector<std::string> names;
  ControlBitsEnumerator* enumerator = nullptr;
  bits->EnumerateBits(&enumerator);
  while (const char* name = enumerator->Next()) names.emplace_back(name);
  bits->FreeEnumerator(enumerator);
  return names;
}

// Changes just the bits that are 1 in the mask; the others keep their value. The control bits
// interface takes two 32-bit halves, so 0x100000002 goes out as low 2 and high 1.
void SetMask(IControlBits* bits, const std::string& name, uint64_t mask, bool set) {
  const auto low = static_cast<uint32_t>(mask);
  const auto high = static_cast<uint32_t>(mask >> 32);
  if (set) {
    bits->SetBits(name.c_str(), low, high);
  } else {
    bits->ClearBits(name.c_str(), low, high);
  }
}

}  // namespace

// Splits the bits enabled in ":c" into four groups that do not overlap, by what ":f" and ":s" say
// of them. With c=7, f=3 and s=6 it prints 1 to file, 4 to shell and 2 to both. A bit clear in
// ":c" appears nowhere, and an empty group prints no line.
void SysLogImpl::PrintRouting(const char* name) {
  const std::string base(name);
  const uint64_t c = bits_->GetBitsValue((base + ":c").c_str());
  const uint64_t f = bits_->GetBitsValue((base + ":f").c_str());
  const uint64_t s = bits_->GetBitsValue((base + ":s").c_str());
  if (const uint64_t v = c & f & ~s) ShellPrintf("to file:          %16I64x\n", v);
  if (const uint64_t v = c & s & ~f) ShellPrintf("to shell:         %16I64x\n", v);
  if (const uint64_t v = c & f & s) ShellPrintf("to file & shell:  %16I64x\n", v);
  if (const uint64_t v = c & ~(f | s)) ShellPrintf("to none:          %16I64x\n", v);
}

// Without a name the command resets, lists or shows the display switches; with a name it shows or
// changes that name's routing. Returns 0 on success and for help, 1 on wrong use or when there are
// no control bits.
int32_t SysLogImpl::SyslogCommand(int argc, char** argv) {
  if (!bits_) return 1;
  OptionScanner scanner(argc, argv, "dDeEfgGkKlosv");
  bool file = false, shell = false, to_default = false, off = false;
  bool list = false, all_default = false, switched = false;
  for (int letter; (letter = ScanOption(&scanner, nullptr)) != 0;) {
    switch (letter) {
      case 'f': file = true; break;
      case 's': shell = true; break;
      case 'd': to_default = true; break;
      case 'o': off = true; break;
      // The display switches take effect while scanning, so the last one given wins: -v followed
      // by -K leaves events and names on and the timestamp off.
      case 'e': print_events = true; switched = true; break;
      case 'E': print_events = false; switched = true; break;
      case 'g': print_name = true; switched = true; break;
      case 'G': print_name = false; switched = true; break;
      case 'k': print_time = true; switched = true; break;
      case 'K': print_time = false; switched = true; break;
      case 'v': print_events = true; print_name = true; print_time = true; switched = true; break;
      case 'l': list = true; break;
      case 'D': all_default = true; break;
      default:
        SyslogUsage();
        return letter == '?' ? 0 : 1;
    }
  }
  const int rest = argc - scanner.index;
  char** args = argv + scanner.index;
  if (rest == 0) {
    // -D is tested before -l, so giving both resets and lists nothing. The reset removes whole
    // entries, where -d with a name only clears bits.
    if (all_default) {
      for (const std::string& name : Names(bits_)) {
        if (EndsWithRoutingSuffix(name, "csf")) bits_->RemoveBits(name.c_str());
      }
    } else if (list) {
      for (const std::string& name : Names(bits_)) {
        // One name can have three entries; going by ":c" alone prints each base once, "net:c" as
        // "net".
        if (!EndsWithRoutingSuffix(name, "c")) continue;
        const std::string base = name.substr(0, name.size() - 2);
        ShellPrintf("-- %s\n", base.c_str());
        PrintRouting(base.c_str());
      }
    } else {
      ShellPrintf("Events     %s\n", print_events ? "ON" : "off");
      ShellPrintf("Time stamp %s\n", print_time ? "ON" : "off");
      ShellPrintf("Ctrl name  %s\n", print_name ? "ON" : "off");
      ShellWrite("\"syslog -?\" for help\n");
    }
    return 0;
  }
  // -f and -s may be combined, but neither goes with -d or -o. -D and the display switches apply
  // to the whole log, so they are refused next to a name.
  if (((file || shell) && (to_default || off)) || (to_default && off) || all_default || switched) {
    ShellWrite("Inconsistent flags\n");
    SyslogUsage();
    return 1;
  }
  // Must be computed before shell gets its default on the next line; afterwards a plain "syslog
  // net" would look like a request to change the routing instead of showing it.
  const bool destination_given = file || shell || to_default || off;
  if (!file && !shell && !off) shell = true;
  if (rest > 2) {
    SyslogUsage();
    return 1;
  }
  const std::string base(args[0], strnlen(args[0], kNameLimit));
  // Without a bits argument the change covers all 64 bits.
  uint64_t mask = ~uint64_t{0};
  if (rest == 1 && !destination_given) {
    PrintRouting(base.c_str());
    return 0;
  }
  if (rest == 2) mask = ParseNumber(args[1], nullptr, 16);
  // -d clears the ":c" bits and leaves ":f" and ":s" as they are. -o differs: it sets ":c" and
  // clears the other two, so the bits show up as "to none".
  if (to_default) {
    SetMask(bits_, base + ":c", mask, false);
  } else {
    // For "syslog -f net 3" this sets bits 0 and 1 in "net:c" and "net:f" and clears them in
    // "net:s". Clearing the unwanted destination makes the new routing replace the old one for
    // those bits.
    SetMask(bits_, base + ":c", mask, true);
    SetMask(bits_, base + ":f", mask, file);
    SetMask(bits_, base + ":s", mask, shell);
  }
  PrintRouting(base.c_str());
  return 0;
}

int32_t SysLogImpl::RlogCommand(int argc, char** argv) {
  OptionScanner scanner(argc, argv, "e:fos");
  uint32_t event = 0;
  uint32_t destinations = 0;
  bool none = false;
  const char* value = nullptr;
  for (int letter; (letter = ScanOption(&scanner, &value)) != 0;) {
    switch (letter) {
      case 'e': event = static_cast<uint32_t>(ParseNumber(value, nullptr, 16)); break;
      case 'f': destinations |= kLogToFile; break;
      case 's': destinations |= kLogToShell; break;
      case 'o': none = true; break;
      default:
        RlogUsage();
        return letter == '?' ? 0 : 1;
    }
  }
  // No destination flag means both destinations. -o matters only when neither -f nor -s is given:
  // it keeps the value at 0.
  if (destinations == 0 && !none) destinations = kLogToFile | kLogToShell;
  const int rest = argc - scanner.index;
  char** args = argv + scanner.index;
  if (rest == 1) {
    // The message is passed as an argument to "%s", so percent signs typed by the user are not
    // read as format directives.
    WriteLogF(nullptr, 0, 0, destinations, event, "%s", args[0]);
    return 0;
  }
  // Three arguments are name, hexadecimal bits and message. Two arguments fit neither form and end
  // in the usage text.
  if (rest == 3) {
    const uint64_t bits = ParseNumber(args[1], nullptr, 16);
    WriteLogF(args[0], static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32), destinations, event, "%s",
              args[2]);
    return 0;
  }
  RlogUsage();
  return 1;
}

}  // namespace oru
