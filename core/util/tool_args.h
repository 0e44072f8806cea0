// The command line of the programs a user runs: one getopt_long parser for all of them. Every program
// answers --help and -h (its usage and help text, exit 0) and --version (exit 0), and refuses an unknown
// option or a missing value with its usage on standard error (exit 2).
#pragma once

#include <getopt.h>

#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/util/build_version.h"

namespace tool_args {

inline constexpr int kUsageError = 2;
inline constexpr int kHelpKey = 0x80;
inline constexpr int kVersionKey = 0x81;

// A program's texts: the usage lines, then what it does, its options and its exit statuses.
struct ToolText {
  std::string program;
  std::string usage;
  std::string help;
};

struct Option {
  std::string name;  // without the leading "--"
  bool takesValue = false;
  char shortName = 0;  // a one-letter form ("-s"), or none
};

// What the command line holds: each option given with its values in order ("" for a flag), and the
// operands in order.
struct Parsed {
  std::map<std::string, std::vector<std::string>> options;
  std::vector<std::string> operands;

  bool Has(const std::string& name) const { return options.count(name) != 0; }
  // The last value given for the option, or none.
  std::optional<std::string> Value(const std::string& name) const {
    auto it = options.find(name);
    if (it == options.end() || it->second.empty()) return std::nullopt;
    return it->second.back();
  }
};

// Prints the usage and the problem on standard error; returns 2 for the program to end with.
inline int Refuse(const ToolText& text, const std::string& problem) {
  if (!problem.empty()) std::cerr << text.program << ": " << problem << "\n";
  std::cerr << text.usage << "Try '" << text.program << " --help' for more information.\n";
  return kUsageError;
}

// Parses argv[first..argc). With `stopAtOperand` the options end at the first operand (a program whose
// commands take their own options or file names); else options and operands may be mixed, and "--"
// ends the options. Returns the exit status when the program is done (--help, --version, a refused
// option), none when it goes on with `parsed`.
inline std::optional<int> Parse(const ToolText& text, const std::vector<Option>& options, int argc, char** argv,
                                Parsed& parsed, bool stopAtOperand = false, int first = 1) {
  std::vector<struct option> table;
  for (std::size_t i = 0; i < options.size(); ++i) {
    table.push_back({options[i].name.c_str(), options[i].takesValue ? required_argument : no_argument, nullptr,
                     static_cast<int>(i) + 0x100});
  }
  table.push_back({"help", no_argument, nullptr, kHelpKey});
  table.push_back({"version", no_argument, nullptr, kVersionKey});
  table.push_back({nullptr, 0, nullptr, 0});
  // getopt_long keeps its place in globals: a new scan starts at `first`, errors are told here.
  std::vector<char*> args;
  args.push_back(argv[0]);
  for (int i = first; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  const int count = static_cast<int>(args.size()) - 1;
  optind = 0;
  opterr = 0;
  std::string shorts = stopAtOperand ? "+:h" : ":h";
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (options[i].shortName == 0) continue;
    shorts += options[i].shortName;
    if (options[i].takesValue) shorts += ':';
  }
  for (;;) {
    optopt = 0;
    const int key = ::getopt_long(count, args.data(), shorts.c_str(), table.data(), nullptr);
    if (key == -1) break;
    if (key == kHelpKey || key == 'h') {
      std::cout << text.usage << "\n" << text.help;
      return 0;
    }
    if (key == kVersionKey) {
      std::cout << text.program << " " << FERROW_VERSION_TEXT << "\n";
      return 0;
    }
    // The option refused: a short one by its letter, a long one as it stands.
    const std::string given = optopt > 0 && optopt < 0x100 ? std::string("-") + static_cast<char>(optopt)
                              : optind > 0 && optind <= count ? std::string(args[optind - 1])
                                                              : std::string();
    if (key == ':') return Refuse(text, "option " + given + " needs a value");
    if (key == '?') return Refuse(text, "unknown option " + given);
    std::size_t index = static_cast<std::size_t>(key - 0x100);
    if (key < 0x100) {
      for (index = 0; index < options.size() && options[index].shortName != key; ++index) {
      }
      if (index == options.size()) return Refuse(text, "unknown option " + given);
    }
    const Option& option = options[index];
    parsed.options[option.name].push_back(option.takesValue && optarg != nullptr ? optarg : "");
  }
  for (int i = optind; i < count; ++i) parsed.operands.push_back(args[i]);
  return std::nullopt;
}

}  // namespace tool_args
