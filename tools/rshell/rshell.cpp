// rshell: starts the platform runtime and runs its shell commands, read from standard input one per line:
// "debug ...", "syslog ..." and "rlog ..." as the runtime defines them (words separated by blanks, a
// double-quoted word may hold blanks), and "ring", which prints the log records stored so far, one per
// line as "<event> <seconds>.<milliseconds> <payload>" with each NUL of the payload written as "\0",
// and empties the ring. The exit status is the last command's result (2 for an unknown command).
//
//   printf 'syslog -f fs\nrlog fs 1 "disk ready"\nring\n' | rshell
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "rplatform/platform.h"
#include "rplatform/shell.h"

namespace {

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string word;
    if (line[i] == '"') {
      const size_t end = line.find('"', i + 1);
      word = line.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
      i = end == std::string::npos ? line.size() : end + 1;
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') word += line[i++];
    }
    words.push_back(word);
  }
  return words;
}

void PrintRing(oru::ISysLog* log) {
  const uint8_t *first, *second;
  uint32_t first_length, second_length, zero, dropped;
  log->TakeRing(&first, &first_length, &second, &second_length, &zero, &dropped);
  std::string ring(reinterpret_cast<const char*>(first), first_length);
  if (second) ring.append(reinterpret_cast<const char*>(second), second_length);
  auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(ring[i])); };
  for (size_t at = 0; at + 12 <= ring.size();) {
    const uint32_t event = byte(at) << 24 | byte(at + 1) << 16 | byte(at + 2) << 8 | byte(at + 3);
    const uint32_t seconds = byte(at + 4) << 24 | byte(at + 5) << 16 | byte(at + 6) << 8 | byte(at + 7);
    const uint32_t ms = (byte(at + 8) << 8 | byte(at + 9)) >> 6;
    const uint32_t length = byte(at + 10) << 8 | byte(at + 11);
    std::string payload;
    for (char c : ring.substr(at + 12, length)) payload += c == '\0' ? std::string("\\0") : std::string(1, c);
    std::printf("%08x %u.%03u %s\n", event, seconds, ms, payload.c_str());
    at += (12 + length + 3) / 4 * 4;
  }
  if (dropped) std::printf("(%u dropped)\n", dropped);
}

}  // namespace

int main() {
  oru::IRPlatformImpl* platform = oru::CreateRPlatform();
  if (!platform) return 1;
  auto* bits = dynamic_cast<oru::IControlBits*>(platform->AcquireInterface("IControlBits"));
  auto* log = dynamic_cast<oru::ISysLog*>(platform->AcquireInterface("ISysLog"));
  int result = 0;
  for (std::string line; std::getline(std::cin, line);) {
    std::vector<std::string> words = Words(line);
    if (words.empty()) continue;
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    const int argc = static_cast<int>(argv.size());
    std::fflush(stdout);
    if (words[0] == "debug" && bits) {
      result = bits->DebugCommand(argc, argv.data());
    } else if (words[0] == "syslog" && log) {
      result = log->SyslogCommand(argc, argv.data());
    } else if (words[0] == "rlog" && log) {
      result = log->RlogCommand(argc, argv.data());
    } else if (words[0] == "ring" && log) {
      PrintRing(log);
      result = 0;
    } else {
      std::printf("%s: unknown command\n", words[0].c_str());
      result = 2;
    }
    std::fflush(stdout);
  }
  oru::DestroyRPlatform();
  return result;
}
