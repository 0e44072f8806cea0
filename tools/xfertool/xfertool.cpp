// xfertool: shows what a transfer makes of the paths it is given, and which conversions each audio
// type is offered, under the settings of an edition (the Send-To launcher's, "--edition NAME", else
// the tool's own).
//
//   xfertool [--edition NAME] expand PATH...
//       Expands the paths as the Send-To entry does (sorted, not only audio), writing the expansion log
//       and list into the working folder's reports. Prints each file of the list, then each group as
//       "Group: NAME" with its files indented, then "Log: " and the log's path.
//   xfertool [--edition NAME] rules
//       One line per audio type: "ext: native|converted|refused; rule TEXT; choices RULE...", the
//       rules in hexadecimal and "-" for a separator ("none" and no choices when nothing is offered).
//   xfertool [--edition NAME] convert SOURCE TARGET [cbr|vbr VALUE]
//       Runs a transfer's two conversion jobs: SOURCE decoded into TARGET + ".wav", that encoded into
//       TARGET by its extension (CBR 128 unless given); the WAV is deleted. Prints "decode: RESULT"
//       and, when that is 0, "encode: RESULT"; exit status 1 when a job fails.
// The codecs are this machine's (the conversion jobs' probe and libraries).
// Texts are written as tagtool writes them (\\, \t, \n, \r escaped).
// Exit status: 0; 1 when an expansion found no file or a conversion failed; 2 for a usage error.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/device/audio_type.h"
#include "core/util/edition.h"
#include "explorer/common/report_files.h"
#include "explorer/transcode/codec_jobs.h"
#include "explorer/transcode/transcode_rules.h"
#include "explorer/transfer/path_expansion.h"
#include "tools/tool_text.h"

namespace {

int Usage() {
  std::cerr << "usage: xfertool [--edition NAME] expand PATH...\n       xfertool [--edition NAME] rules\n"
               "       xfertool [--edition NAME] convert SOURCE TARGET [cbr|vbr VALUE]\n";
  return 2;
}

int Expand(const std::vector<std::string>& paths) {
  ExpansionLogFile log;
  ExpansionListFile list;
  log.Begin();
  list.Begin();
  std::vector<std::string> files;
  PlaylistSourceMap groups;
  BuildTransferFileList(log, list, paths, files, groups, true, false);
  for (const std::string& file : files) std::cout << EscapeToolText(file) << '\n';
  for (const auto& [group, value] : groups.Entries()) {
    std::cout << "Group: " << EscapeToolText(group) << '\n';
    for (std::size_t begin = 0, end; (end = value.find('|', begin)) != std::string::npos; begin = end + 1)
      std::cout << "  " << EscapeToolText(value.substr(begin, end - begin)) << '\n';
  }
  std::cout << "Log: " << log.Path() << '\n';
  return files.empty() ? 1 : 0;
}

void Rules() {
  for (int type = AudioTypeWav; type <= AudioTypeFlac; ++type) {
    const std::string name = "x." + AudioTypeToExtension(type);
    const char* state = IsNativeAudioType(type) ? "native" : IsTransferableFile(name) ? "converted" : "refused";
    std::vector<uint32_t> choices;
    int index = 0;
    BuildTranscodeRuleChoices(type, choices, index);
    std::cout << AudioTypeToExtension(type) << ": " << state << "; rule "
              << (choices.empty() ? std::string("none") : FormatTranscodeRule(GetTranscodeRule(type))) << "; choices";
    for (const uint32_t rule : choices) {
      char text[16];
      std::snprintf(text, sizeof text, " 0x%05X", rule);
      std::cout << (rule == kTranscodeRuleSeparator ? std::string(" -") : std::string(text));
    }
    std::cout << '\n';
  }
}

int Convert(const std::vector<std::string>& args) {
  const bool vbr = args.size() == 4 && args[2] == "vbr";
  const int32_t value = args.size() == 4 ? std::stoi(args[3]) : 128;
  const std::string wav = args[1] + ".wav";
  const int decoded = RunDecodeJob(DecodeJob{args[0], wav});
  std::cout << "decode: " << decoded << '\n';
  int encoded = -1;
  if (decoded == 0) {
    encoded = RunEncodeJob(EncodeJob{wav, args[1], AudioTypeFromPath(args[1]), vbr, value});
    std::cout << "encode: " << encoded << '\n';
  }
  std::remove(wav.c_str());
  return encoded == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  theEdition.Init(nullptr);
  if (args.size() >= 2 && args[0] == "--edition") {
    theEdition.InitFromPath(args[1] + ".so");
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return Usage();
  InstallCodecJobs();
  const std::string command = args[0];
  args.erase(args.begin());
  try {
    if (command == "expand" && !args.empty()) return Expand(args);
    if (command == "convert" && (args.size() == 2 || (args.size() == 4 && (args[2] == "cbr" || args[2] == "vbr"))))
      return Convert(args);
    if (command == "rules" && args.empty()) {
      Rules();
      return 0;
    }
  } catch (const std::exception& error) {
    std::cerr << "xfertool: " << error.what() << '\n';
    return 2;
  }
  return Usage();
}
