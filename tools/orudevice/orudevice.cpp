/*
 * Runs one or more commands, separated by "+", against a single player. Run first splits the
 * command line and checks it against the table in Commands(), then selects the settings, lists the
 * players and opens the one --device names. The same device object then goes to each command in
 * turn. A command gets its words with its own name at index 0, prints its outcome on success and
 * returns a result code. A failed command does not stop those after it, but makes the exit status
 * 1. Malformed arguments travel as BadCommandLine exceptions, which Run turns into status 2.
 */
#include "tools/orudevice/orudevice.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <ostream>

#include "compat/settings/settings_store.h"
#include "core/util/edition.h"
#include "orulib/api/device_list.h"
#include "orulib/device/host_file.h"
#include "orulib/base/text.h"
#include "orulib/transport/hardware_source.h"
#include "orulib/usbdevice/device_enumerator.h"

namespace orudevice {
namespace {

using oru::OruResult;

// Exit statuses of Run: a command failed, the command line was refused, or no player could be
// opened. 0 means that all commands succeeded.
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kNoPlayer = 3;

// Thrown by the argument parsers, so that they can return plain values and be called in the middle
// of an expression. Run catches it both while checking the command line and while running a
// command.
struct BadCommandLine {
  std::string what;
};

std::string Narrow(const std::u16string& text) { return oru::UTF8FromUTF16(text); }
std::u16string Wide(const std::string& text) { return oru::UTF16FromUTF8(text); }

// Accepts decimal, 0x and leading-0 octal numbers up to 0xFFFFFFFF: "16", "0x10" and "020" are all
// 16. The whole text must be used, so "12a" is refused. Empty text needs its own test, because
// strtoul stops at its terminator just as it does after a good number. The range test matters
// where unsigned long has 64 bits, as the cast would drop the upper half.
uint32_t Number(const std::string& text) {
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 0);
  if (text.empty() || *end != '\0' || value > 0xFFFFFFFFul) throw BadCommandLine{"not a number: " + text};
  return static_cast<uint32_t>(value);
}

// Splits at the first colon: "0x20:3" gives 32 and 3. A missing half or a second colon is refused
// by Number, as in ":3" or "1:2:3".
oru::OruFileRef Ref(const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) throw BadCommandLine{"not FID:GEN: " + text};
  return {Number(text.substr(0, colon)), Number(text.substr(colon + 1))};
}

// Reads references from index first to the end. If there are none the result is empty, which is
// how mkpl and setpl hand over a playlist without entries.
std::vector<oru::OruFileRef> Refs(const std::vector<std::string>& args, size_t first) {
  std::vector<oru::OruFileRef> refs;
  for (size_t i = first; i < args.size(); ++i) refs.push_back(Ref(args[i]));
  return refs;
}

std::string Hex(uint32_t value) { return oru::StringPrintf("0x%X", value); }

// One command's work; its result code.
using Command = std::function<OruResult(oru::OruSimpleDevice&, const std::vector<std::string>&, std::ostream&)>;

OruResult Info(oru::OruSimpleDevice& d, const std::vector<std::string>&, std::ostream& out) {
  oru::OruSimpleDeviceInfo info;
  OruResult r = d.GetDeviceInfo(&info);
  if (oru::OruFailed(r)) return r;
  out << "device \"" << Narrow(info.name) << "\" by \"" << Narrow(info.manufacturer) << "\" firmware "
      << Narrow(info.firmware_version) << " identity " << Narrow(info.identity) << " product "
      << oru::StringPrintf("0x%04X", static_cast<unsigned>(info.product_id)) << "\n";
  uint32_t count = 0;
  r = d.GetStorageCount(&count);
  // The result is tested before the index, so a failed count prints no storages. Lines already
  // printed stay when a later storage fails, and the failure's code is returned.
  for (uint32_t i = 0; oru::OruSucceeded(r) && i < count; ++i) {
    oru::OruSimpleStorageInfo s;
    r = d.GetStorageInfo(i, &s);
    if (oru::OruFailed(r)) break;
    out << "storage " << i << " \"" << Narrow(s.name) << "\" " << Narrow(s.storage_type) << " size "
        << s.size_in_bytes << " used " << s.used_in_bytes << " free " << s.free_in_bytes << "\n";
  }
  return r;
}

// Prints a line per file, led by storage and position. The fid and gen on it are what get, rm,
// title, pl and setpl expect as arguments, not the position.
OruResult List(oru::OruSimpleDevice& d, const std::vector<std::string>&, std::ostream& out) {
  uint32_t storages = 0;
  OruResult r = d.GetStorageCount(&storages);
  for (uint32_t s = 0; oru::OruSucceeded(r) && s < storages; ++s) {
    uint32_t count = 0;
    r = d.GetFileCount(s, &count);
    for (uint32_t i = 0; oru::OruSucceeded(r) && i < count; ++i) {
      oru::OruSimpleFileInfo f;
      r = d.GetFileInfo(s, i, &f);
      // Leaves r failed, which ends the outer loop as well.
      if (oru::OruFailed(r)) break;
      out << s << "." << i << " fid " << Hex(f.fid) << " gen " << f.fid_generation << " " << f.type
          << " " << f.length << " bytes \"" << f.title << "\" \"" << f.artist << "\" \""
          << f.source << "\"\n";
    }
  }
  return r;
}

// Builds the file's description from its path alone; no tags are read from the content. For
// "/music/a.wma" the name is "a.wma", the codec "wma" and the title "a".
OruResult Send(oru::OruSimpleDevice& d, const std::vector<std::string>& a, std::ostream& out) {
  const std::string& path = a[2];
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string extension = oru::FileExtension(name);
  oru::RefPtr<oru::SeekableStream> stream;
  OruResult r = oru::OpenHostFileStream(path, oru::kHostOpenRead, &stream);
  if (oru::OruFailed(r)) return r;
  oru::OruSimpleFileInfo info;
  // The stream is opened for the length and closed again, since SendHostFile is given the path. A
  // file that cannot be opened thus fails before the player is asked for anything.
  stream->Length(&info.length);
  stream.Reset();
  info.name = name;
  info.type = "tune";
  // Whatever is not wma or wav is described as mp3, including a name without an extension.
  info.codec = extension == "wma" || extension == "wav" ? extension : "mp3";
  // The extra 1 is the dot: "a.wma" has 5 characters, less 3 and 1 leaves 1.
  info.title = extension.empty() ? name : name.substr(0, name.size() - extension.size() - 1);
  uint32_t index = 0;
  r = d.SendHostFile(Number(a[1]), Wide(path), &info, u"", nullptr, &index);
  if (oru::OruSucceeded(r)) {
    // SendHostFile got info and index by pointer; the fid, generation and position printed here
    // are the ones it filled in.
    out << "sent fid " << Hex(info.fid) << " gen " << info.fid_generation << " at " << a[1] << "." << index << "\n";
  }
  return r;
}

// The file is looked up first and received into a name of its own beside PATH, which takes PATH's place
// only when the whole file arrived: a failed get leaves PATH as it was.
OruResult Get(oru::OruSimpleDevice& d, const std::vector<std::string>& a, std::ostream& out) {
  // Both numbers are parsed before the first call to the player, so a bad one leaves no partial
  // file behind.
  const uint32_t fid = Number(a[1]), generation = Number(a[2]);
  oru::OruSimpleFileInfo info;
  OruResult r = d.GetFileInfoById(fid, generation, &info);
  if (oru::OruFailed(r)) return r;
  // Keeps the partial file in the same directory as PATH, so that rename can replace PATH in one
  // step without crossing file systems.
  const std::string part = a[3] + ".orudevice-part";
  oru::RefPtr<oru::SeekableStream> sink;
  r = oru::OpenHostFileStream(part, oru::kHostOpenWrite | oru::kHostOpenCreate | oru::kHostOpenTruncate, &sink);
  if (oru::OruFailed(r)) return r;
  r = d.ReceiveFile(fid, generation, sink.get(), nullptr);
  uint32_t length = 0;
  // Has to be asked before the stream is released on the next line.
  sink->Length(&length);
  sink.Reset();  // closes the file
  // A failed rename is folded into r while errno is still its own, so the cleanup below covers it
  // like a failed transfer.
  if (oru::OruSucceeded(r) && std::rename(part.c_str(), a[3].c_str()) != 0) r = oru::OruFromErrno(errno);
  if (oru::OruFailed(r)) {
    std::remove(part.c_str());
    return r;
  }
  out << "received " << length << " bytes\n";
  return r;
}

OruResult Remove(oru::OruSimpleDevice& d, const std::vector<std::string>& a, std::ostream& out) {
  const OruResult r = d.DeleteFileById(Number(a[1]), Number(a[2]), nullptr);
  if (oru::OruSucceeded(r)) out << "deleted\n";
  return r;
}

// RewriteFileInfo takes a whole description, so the present one is fetched and only its title
// changed. Starting from an empty one would hand over blank values for the other fields.
OruResult Title(oru::OruSimpleDevice& d, const std::vector<std::string>& a, std::ostream& out) {
  const uint32_t fid = Number(a[1]), generation = Number(a[2]);
  oru::OruSimpleFileInfo info;
  OruResult r = d.GetFileInfoById(fid, generation, &info);
  if (oru::OruFailed(r)) return r;
  info.title = a[3];
  r = d.RewriteFileInfo(fid, generation, info);
  if (oru::OruSucceeded(r)) out << "rewritten\n";
  return r;
}

OruResult Playlist(oru::OruSimpleDevice& d, const std::vector<std::string>& a, std::ostream& out) {
  std::vector<oru::OruFileRef> entries;
  const OruResult r = d.GetPlaylist(Number(a[1]), Number(a[2]), &entries);
  if (oru::OruFailed(r)) return r;
  out << "entries";
  // Written as Ref reads it, for example 0x20:3, so the entries can be passed on to mkpl or setpl.
  for (const auto& e : entries) out << " " << Hex(e.fid) << ":" << e.fid_generation;
  out << "\n";
  return r;
}

// Takes a storage number, a name and then the entries, as in "mkpl 0 Mix 0x20:3". The name serves
// as the title too, and the new fid and generation are read back from info.
OruResult MakePlaylist(oru::OruSimpleDevice& d, const std::vector<std::string>& a, std::ostream& out) {
  oru::OruSimpleFileInfo info;
  info.name = info.title = a[2];
  info.type = "playlist";
  const OruResult r = d.CreatePlaylist(Number(a[1]), &info, Refs(a, 3), nullptr);
  if (oru::OruSucceeded(r)) out << "playlist fid " << Hex(info.fid) << " gen " << info.fid_generation << "\n";
  return r;
}

// The first two numbers identify the playlist; entries start at index 3.
OruResult SetPlaylist(oru::OruSimpleDevice& d, const std::vector<std::string>& a, std::ostream& out) {
  const OruResult r = d.UpdatePlaylist(Number(a[1]), Number(a[2]), Refs(a, 3), nullptr);
  if (oru::OruSucceeded(r)) out << "playlist updated\n";
  return r;
}

OruResult Owner(oru::OruSimpleDevice& d, const std::vector<std::string>& a, std::ostream& out) {
  // The command's own name counts in the size, so more than 1 means a name was given. An empty
  // argument still counts and sets an empty owner name.
  if (a.size() > 1) return d.SetDevicePrefs({Wide(a[1])});
  oru::OruSimpleDevicePrefs prefs;
  const OruResult r = d.GetDevicePrefs(&prefs);
  if (oru::OruSucceeded(r)) out << "owner \"" << Narrow(prefs.owner_name) << "\"\n";
  return r;
}

// The players in the order EnumerateDevices lists them.
class Collector : public oru::OruDeviceFoundCallback {
 public:
  OruResult OnDeviceFound(const oru::RefPtr<oru::OruDeviceUsb>& device) override {
    found.push_back(device);
    return oru::ORU_S_OK;
  }
  std::vector<oru::RefPtr<oru::OruDeviceUsb>> found;
};

// The device API has no firmware operation: the package goes to a channel of the player's own, opened as
// the library opens one for firmware. The device object's caches are dropped first.
OruResult Firmware(oru::OruSimpleDevice& d, uint32_t device_index, const std::vector<std::string>& a,
                   std::ostream& out) {
  const uint32_t flags = a.size() > 2 ? Number(a[2]) : 0;
  OruResult r = d.Close();
  oru::RefPtr<oru::SeekableStream> package;
  if (oru::OruSucceeded(r)) r = oru::OpenHostFileStream(a[1], oru::kHostOpenRead | oru::kHostOpenRegularOnly, &package);
  if (oru::OruFailed(r)) return r;
  // The players are listed a second time, because this needs the USB device object and not the
  // simple one. The index is applied to the fresh list, so it is checked again: a player unplugged
  // in between can leave fewer than before.
  Collector players;
  oru::OruDeviceEnumeratorUsb enumerator(&players);
  r = enumerator.Enumerate();
  if (oru::OruFailed(r)) return r;
  if (device_index >= players.found.size()) return oru::ORU_E_BAD_INDEX;
  std::unique_ptr<oru::OruChannel> channel;
  r = players.found[device_index]->OpenChannelForFirmware(&channel);
  if (oru::OruFailed(r)) return r;
  r = channel->SendFirmware(package.get(), flags, nullptr);
  // The code is shown on success too, so that one other than ORU_S_OK can be told apart.
  if (oru::OruSucceeded(r)) out << "firmware sent" << oru::StringPrintf(" (0x%08X)\n", static_cast<unsigned>(r));
  return r;
}

// One row of the command table. Both limits are inclusive.
struct CommandSpec {
  Command run;
  size_t min_args;  // after the command's name
  size_t max_args;  // SIZE_MAX: any number
};

const std::map<std::string, CommandSpec>& Commands() {
  static const std::map<std::string, CommandSpec> commands = {
      {"info", {Info, 0, 0}},
      {"ls", {List, 0, 0}},
      {"send", {Send, 2, 2}},
      {"get", {Get, 3, 3}},
      {"rm", {Remove, 2, 2}},
      {"title", {Title, 3, 3}},
      {"pl", {Playlist, 2, 2}},
      {"mkpl", {MakePlaylist, 2, SIZE_MAX}},
      {"setpl", {SetPlaylist, 2, SIZE_MAX}},
      {"owner", {Owner, 0, 1}},
      {"time", {[](oru::OruSimpleDevice& d, const auto&, std::ostream&) { return d.SetTime(); }, 0, 0}},
      {"close", {[](oru::OruSimpleDevice& d, const auto&, std::ostream&) { return d.Close(); }, 0, 0}},
      {"firmware", {nullptr, 1, 2}},  // needs the device index: run by Run itself
  };
  return commands;
}

// Why player `index` cannot be worked on: the players could not be listed, none is looked for or
// found, the index is past them, or the player's device could not be made.
std::string NoPlayerReason(oru::OruObjectCollection* list, OruResult found, OruResult got, uint32_t index) {
  uint32_t count = 0;
  // The null test comes first so that GetCount is not called on a missing list.
  if (list == nullptr || oru::OruFailed(list->GetCount(&count))) {
    return oru::StringPrintf("the players could not be listed (0x%08X)", static_cast<unsigned>(found));
  }
  const uint16_t vendor = oru::ConfiguredUsbVendorId();
  // Must precede the plain test for no players, which would otherwise name vendor id 0x0000.
  if (count == 0 && vendor == 0) {
    return "no player is looked for on the USB: no USB vendor id is set (ferrow-setup install --usb-vendor "
           "0xVVVV; lsusb shows the player as \"ID vvvv:pppp\")";
  }
  if (count == 0) {
    return oru::StringPrintf("no player of USB vendor id 0x%04x was found (is it plugged in and on? orulist --all "
                             "lists the USB devices with their ids)", vendor);
  }
  // Indexes count from 0, so with 2 players found index 2 is already past the end.
  if (index >= count) {
    return oru::StringPrintf("no player %u: %u found (--device counts from 0; orulist lists them)", index, count);
  }
  return oru::StringPrintf("player %u cannot be worked on (0x%08X)", index, static_cast<unsigned>(got));
}

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string edition = "pemdok";
  uint32_t device_index = 0;
  // Starts with one empty command for the first word to go into. A command line without words, or
  // with a "+" at its end, leaves an empty command, which is refused below as missing.
  std::vector<std::vector<std::string>> commands(1);
  try {
    size_t i = 0;
    // Options come in pairs before the first command. Requiring a following argument keeps args[i
    // + 1] in range; a last option without its value falls through and is looked up as a command.
    for (; i + 1 < args.size() && args[i].rfind("--", 0) == 0; i += 2) {
      if (args[i] == "--root") {
        compat::SetCurrentSettingsStore(std::make_shared<compat::FileSettingsStore>(args[i + 1]));
      } else if (args[i] == "--edition") {
        edition = args[i + 1];
      } else if (args[i] == "--device") {
        device_index = Number(args[i + 1]);
      } else {
        throw BadCommandLine{"unknown option " + args[i]};
      }
    }
    for (; i < args.size(); ++i) {
      if (args[i] == "+") {
        commands.emplace_back();
      } else {
        commands.back().push_back(args[i]);
      }
    }
    // The commands are all checked before any player is opened, so a misspelt third command does
    // not leave the first two already carried out.
    for (const auto& command : commands) {
      if (command.empty()) throw BadCommandLine{"missing command"};
      auto found = Commands().find(command[0]);
      if (found == Commands().end()) throw BadCommandLine{"unknown command " + command[0]};
      const size_t given = command.size() - 1;
      if (given < found->second.min_args || given > found->second.max_args) {
        throw BadCommandLine{"wrong number of arguments for " + command[0]};
      }
      // Called for the exception alone; the command parses its references again when it runs.
      if (command[0] == "mkpl") Refs(command, 3);
      if (command[0] == "setpl") Refs(command, 3);
      if (command[0] == "firmware" && command.size() > 2) Number(command[2]);
    }
  } catch (const BadCommandLine& bad) {
    err << "orudevice: " << bad.what << "\n"
        << "usage: orudevice [--root DIR] [--edition NAME] [--device N] COMMAND [ARGS] [+ COMMAND [ARGS]]...\n";
    return kUsage;
  }

  // The edition's settings key has to be in place before EnumerateDevices, so that the listing
  // works with the chosen settings.
  theEdition.InitFromPath(edition);
  oru::SetOruSettingsKey(theEdition.RegistryRoot);
  std::unique_ptr<oru::OruObjectCollection> list;
  const OruResult found = oru::EnumerateDevices(&list);
  std::unique_ptr<oru::OruSimpleDevice> device;
  // Without a list there is nothing to ask for a device, so the listing's own code stands in as
  // the reason.
  const OruResult got = list ? list->GetDevice(device_index, &device) : found;
  if (oru::OruFailed(got)) {
    err << "orudevice: " << NoPlayerReason(list.get(), found, got, device_index) << "\n";
    return kNoPlayer;
  }
  device->Configure({u"tune", u"playlist", u"taxi"});
  bool failed = false;
  for (const auto& command : commands) {
    OruResult r;
    try {
      // The table holds no function for firmware, and calling an empty std::function would throw.
      // The lookup with at() cannot miss, since each name was found in the table above.
      r = command[0] == "firmware" ? Firmware(*device, device_index, command, out)
                                   : Commands().at(command[0]).run(*device, command, out);
    } catch (const BadCommandLine& bad) {
      // Reached by numbers that the first check does not parse, such as the fid of get. It ends
      // the run at once, without the commands that follow.
      err << "orudevice: " << bad.what << "\n";
      return kUsage;
    }
    if (oru::OruFailed(r)) {
      // Goes to out, not err, so that a failure appears in its place among the results of the
      // other commands.
      out << command[0] << oru::StringPrintf(" failed: 0x%08X\n", static_cast<unsigned>(r));
      failed = true;
    }
  }
  out.flush();
  return failed ? kFailed : 0;
}

}  // namespace orudevice
