/*
 * Names the program that would play a playlist on this desktop. FindPlaybackSoftware asks the
 * device first, then the user's choice, then the system default, and falls back to a fixed text. A
 * choice is an entry id such as "a.desktop": Find turns it into an entry, CommandWords and OnPath
 * turn the entry's command line into a program file, and ProgramDisplayName turns that file into a
 * name. The desktop's files are read again on every call; what stays in memory is the current
 * register, a shared pointer guarded by a mutex.
 */
#include "explorer/options/playback_software.h"

#include <sys/stat.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "core/util/trim.h"
#include "core/util/version.h"
#include "explorer/session/namespace_device.h"

namespace {

namespace fs = std::filesystem;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string Home() { return Env("HOME"); }

std::string ConfigHome() {
  const std::string set = Env("XDG_CONFIG_HOME");
  return !set.empty() ? set : Home() + "/.config";
}

std::string DataHome() {
  const std::string set = Env("XDG_DATA_HOME");
  return !set.empty() ? set : Home() + "/.local/share";
}

// Empty parts are dropped, so "a::b:" gives "a" and "b". Parts are not trimmed here.
std::vector<std::string> SplitList(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, separator)) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

std::vector<std::string> DataDirs() {
  const std::string set = Env("XDG_DATA_DIRS");
  return SplitList(!set.empty() ? set : "/usr/local/share:/usr/share", ':');
}

std::vector<std::string> ConfigDirs() {
  const std::string set = Env("XDG_CONFIG_DIRS");
  return SplitList(!set.empty() ? set : "/etc/xdg", ':');
}

// The folders of desktop entries, the user's first.
std::vector<std::string> ApplicationFolders() {
  std::vector<std::string> folders = {DataHome() + "/applications"};
  for (const std::string& dir : DataDirs()) folders.push_back(dir + "/applications");
  return folders;
}

// The value of `key` in `section` of an INI-style file, or std::nullopt.
std::optional<std::string> IniValue(const std::string& path, const std::string& section, const std::string& key) {
  std::ifstream in(path);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    line = std::string(TrimText(line));
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      inside = line == "[" + section + "]";
      continue;
    }
    const auto equals = line.find('=');
    // Splits at the first '=', so the value may hold more of them: "Exec=env A=1 play" gives "env
    // A=1 play". The key must match in full, so "Name[de]" is not taken for "Name". The first
    // match wins.
    if (inside && equals != std::string::npos && TrimText(line.substr(0, equals)) == key) return std::string(TrimText(line.substr(equals + 1)));
  }
  return std::nullopt;
}

// The first entry id of a list of entries in `section` of a file, for the type ("a.desktop;b.desktop;").
std::optional<std::string> ChoiceIn(const std::string& path, const std::string& section = "Default Applications",
                                    const std::string& type = kPlaylistMimeType) {
  const std::optional<std::string> value = IniValue(path, section, type);
  if (!value) return std::nullopt;
  for (const std::string& id : SplitList(*value, ';')) {
    if (!TrimText(id).empty()) return std::string(TrimText(id));
  }
  return std::nullopt;
}

// Whether an entry's MimeType list names an audio type: the entry opens audio.
bool OpensAudio(const std::string& path) {
  for (const std::string& type : SplitList(IniValue(path, "Desktop Entry", "MimeType").value_or(""), ';')) {
    if (TrimText(type).rfind("audio/", 0) == 0) return true;
  }
  return false;
}

bool IsFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The words of a desktop entry's command line (double quotes group, a backslash escapes in them).
std::vector<std::string> CommandWords(const std::string& command) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  // Remembers that the word had quotes, so that "" counts as an empty word instead of vanishing.
  bool any = false;
  for (std::size_t i = 0; i < command.size(); ++i) {
    const char c = command[i];
    // Outside quotes a backslash is an ordinary character. Traced: "/opt/my \"x\"/play" %f gives
    // the two words /opt/my "x"/play and %f.
    if (quoted && c == '\\' && i + 1 < command.size()) {
      word += command[++i];
    } else if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (any || !word.empty()) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
    }
  }
  if (any || !word.empty()) words.push_back(word);
  return words;
}

std::string OnPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return IsFile(name) ? name : "";
  for (const std::string& dir : SplitList(Env("PATH"), ':')) {
    if (IsFile(dir + "/" + name)) return dir + "/" + name;
  }
  return "";
}

std::mutex& ProgramsMutex() {
  static std::mutex mutex;
  return mutex;
}
// Hold ProgramsMutex while using the returned reference, since it gives direct access to the
// shared pointer. A null slot means that the default register is still to be made.
std::shared_ptr<PlaybackPrograms>& ProgramsSlot() {
  static std::shared_ptr<PlaybackPrograms> programs;
  return programs;
}

}  // namespace

std::optional<std::string> XdgPlaybackPrograms::UserChoice() { return ChoiceIn(ConfigHome() + "/mimeapps.list"); }

// Reads the whole file, edits the lines in memory and writes them back, so other sections,
// comments and unrelated types keep their place. The read must finish before the file is opened
// for writing, because that open empties it.
void XdgPlaybackPrograms::SetUserChoice(const std::optional<std::string>& key) {
  const std::string path = ConfigHome() + "/mimeapps.list";
  std::vector<std::string> lines;
  {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
  }
  const std::string entry = std::string(kPlaylistMimeType) + "=";
  std::vector<std::string> out;
  bool inside = false;
  bool placed = false;
  for (const std::string& line : lines) {
    const std::string trimmed(TrimText(line));
    if (!trimmed.empty() && trimmed[0] == '[') {
      // The section ends without a line for the type, so the new one goes in just before the next
      // header.
      if (inside && !placed && key) {
        out.push_back(entry + *key + ";");
        placed = true;
      }
      inside = trimmed == "[Default Applications]";
      out.push_back(line);
      continue;
    }
    const auto equals = trimmed.find('=');
    if (inside && equals != std::string::npos && TrimText(trimmed.substr(0, equals)) == kPlaylistMimeType) {
      // The first old line is replaced where it stands and later duplicates are dropped. Without a
      // key every old line in the section is dropped, which removes the choice.
      if (key && !placed) out.push_back(entry + *key + ";");
      placed = placed || key.has_value();
      continue;
    }
    out.push_back(line);
  }
  // Nothing is placed yet: either the section runs to the end of the file or there is none. For an
  // empty file and "a.desktop" this adds "[Default Applications]" and then
  // "audio/x-mpegurl=a.desktop;".
  if (key && !placed) {
    if (!inside) out.push_back("[Default Applications]");
    out.push_back(entry + *key + ";");
  }
  std::error_code ignored;
  fs::create_directories(ConfigHome(), ignored);
  std::ofstream file(path, std::ios::trunc);
  for (const std::string& line : out) file << line << "\n";
}

// The desktop's default for playlists, else for MP3 audio: the system's choice (mimeapps.list,
// defaults.list), else its first added association, else the first program its cache of the entries'
// types (mimeinfo.cache) lists for the type.
std::optional<std::string> XdgPlaybackPrograms::SystemDefault() {
  // Type is the outer loop, so even the weakest source for playlists is tried before the strongest
  // one for MP3 audio.
  for (const char* type : {kPlaylistMimeType, kAudioMimeType}) {
    for (const std::string& dir : ConfigDirs()) {
      if (auto choice = ChoiceIn(dir + "/mimeapps.list", "Default Applications", type)) return choice;
    }
    for (const std::string& folder : ApplicationFolders()) {
      if (auto choice = ChoiceIn(folder + "/mimeapps.list", "Default Applications", type)) return choice;
    }
    for (const std::string& folder : ApplicationFolders()) {
      if (auto choice = ChoiceIn(folder + "/defaults.list", "Default Applications", type)) return choice;
    }
    for (const std::string& dir : ConfigDirs()) {
      if (auto choice = ChoiceIn(dir + "/mimeapps.list", "Added Associations", type)) return choice;
    }
    for (const std::string& folder : ApplicationFolders()) {
      // This is the one source whose id is checked with Find: a cached id without an entry is
      // passed over and the search goes on. Ids from the lists above are returned unchecked.
      if (auto choice = ChoiceIn(folder + "/mimeinfo.cache", "MIME Cache", type); choice && Find(*choice)) return choice;
    }
  }
  return std::nullopt;
}

std::optional<PlaybackProgram> XdgPlaybackPrograms::Find(const std::string& key) {
  if (key.empty() || key.find('/') != std::string::npos) return std::nullopt;
  for (const std::string& folder : ApplicationFolders()) {
    const std::string path = folder + "/" + key;
    if (!IsFile(path)) continue;
    PlaybackProgram program;
    program.Key = key;
    program.Command = IniValue(path, "Desktop Entry", "Exec").value_or("");
    program.Name = IniValue(path, "Desktop Entry", "Name").value_or("");
    return program;
  }
  return std::nullopt;
}

std::vector<PlaybackProgram> XdgPlaybackPrograms::All() {
  std::map<std::string, PlaybackProgram> found;
  for (const std::string& folder : ApplicationFolders()) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
      const std::string key = entry.path().filename().string();
      if (entry.path().extension() != ".desktop" || found.count(key) != 0) continue;
      if (!OpensAudio(entry.path().string())) continue;
      // Find starts again from the first folder, so the details come from the user's copy of the
      // entry when there is one.
      const std::optional<PlaybackProgram> program = Find(key);
      if (program && !program->Command.empty()) found.emplace(key, *program);
    }
  }
  std::vector<PlaybackProgram> all;
  for (auto& [key, program] : found) all.push_back(std::move(program));
  return all;
}

bool XdgPlaybackPrograms::Register(const std::string& path) {
  const std::string key = fs::path(path).filename().string() + ".desktop";
  if (Find(key)) return false;
  const std::string folder = DataHome() + "/applications";
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  std::string quoted;
  for (const char c : path) {
    // Inside a quoted Exec argument these four characters need a backslash, which CommandWords
    // takes off again: /opt/a$b/play is written as "/opt/a\$b/play" and read back unchanged.
    if (c == '"' || c == '\\' || c == '`' || c == '$') quoted += '\\';
    quoted += c;
  }
  std::ofstream file(folder + "/" + key, std::ios::trunc);
  // No Name is written, so DisplayNameOf falls back to the file name. The audio type makes All
  // list the entry, while NoDisplay keeps it out of the desktop's menus.
  file << "[Desktop Entry]\nType=Application\nExec=\"" << quoted << "\" %f\nMimeType=" << kPlaylistMimeType
       << ";\nNoDisplay=true\n";
  return static_cast<bool>(file);
}

std::shared_ptr<PlaybackPrograms> CurrentPlaybackPrograms() {
  std::lock_guard<std::mutex> lock(ProgramsMutex());
  if (!ProgramsSlot()) ProgramsSlot() = std::make_shared<XdgPlaybackPrograms>();
  return ProgramsSlot();
}

void SetPlaybackPrograms(std::shared_ptr<PlaybackPrograms> programs) {
  std::lock_guard<std::mutex> lock(ProgramsMutex());
  ProgramsSlot() = std::move(programs);
}

// Joining copes with a path whose blanks are not quoted. For /opt/my player/play %f it tries
// "/opt/my", then "/opt/my player/play", and stops there if that is a file. Runs of unquoted
// blanks have shrunk to one by then.
std::string ProgramPathOfCommand(const std::string& command) {
  const std::vector<std::string> words = CommandWords(command);
  std::string joined;
  for (const std::string& word : words) {
    joined += word;
    const std::string found = OnPath(joined);
    if (!found.empty()) return found;
    joined += " ";
  }
  return words.empty() ? "" : words.front();
}

std::string ProgramDisplayName(const std::string& path, const std::string& version) {
  std::string name = fs::path(path).stem().string();
  if (!version.empty()) {
    std::string shortVersion = version.substr(0, 5);
    if (!shortVersion.empty() && shortVersion.back() == '.') shortVersion.pop_back();
    name += " " + shortVersion;
  }
  return name;
}

std::string ProgramDisplayName(const std::string& path) {
  return ProgramDisplayName(path, IsFile(path) && HasVersionRecord(path) ? GetFileVersionString(path, false) : "");
}

std::string DisplayNameOf(const PlaybackProgram& program) {
  if (!TrimText(program.Name).empty()) return std::string(TrimText(program.Name));
  return std::string(TrimText(ProgramDisplayName(ProgramPathOfCommand(program.Command))));
}

std::string FindPlaybackSoftware() {
  KernelDevice& device = NamespaceDevice();
  if (AskDevice(device, &KernelDevice::HasTrackDatabase) == 0 && AskDevice(device, &KernelDevice::CanPlayOnComputer) == 0)
    return "Winamp 5";
  PlaybackPrograms& programs = *CurrentPlaybackPrograms();
  if (const std::optional<std::string> key = programs.UserChoice()) {
    const std::optional<PlaybackProgram> program = programs.Find(*key);
    // A user's choice settles the matter: if its entry is gone, the result is the fixed text and
    // the system default is not tried.
    if (!program) return kPlaybackSoftware;
    const std::string name = DisplayNameOf(*program);
    return name.empty() ? kPlaybackSoftware : name;
  }
  if (const std::optional<std::string> key = programs.SystemDefault()) {
    const std::optional<PlaybackProgram> program = programs.Find(*key);
    if (program && !program->Command.empty()) {
      // Unlike the user's choice, the default is named after its program file even when the entry
      // has a Name.
      const std::string name(TrimText(ProgramDisplayName(ProgramPathOfCommand(program->Command))));
      if (!name.empty()) return name;
    }
  }
  return kPlaybackSoftware;
}
