// The computer's playback program: which program opens .m3u playlists, how it is named, and the
// desktop's register of such programs (XDG desktop entries and mimeapps.list), behind an interface
// that tests replace.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

// The MIME types of .m3u playlists and of MP3 audio.
inline constexpr const char* kPlaylistMimeType = "audio/x-mpegurl";
inline constexpr const char* kAudioMimeType = "audio/mpeg";
inline constexpr const char* kPlaybackSoftware = "Playback Software";

// A program the desktop knows: its desktop entry.
struct PlaybackProgram {
  std::string Key;      // the entry's id, "name.desktop"
  std::string Command;  // its Exec line
  std::string Name;     // its Name; empty when it has none
};

class PlaybackPrograms {
 public:
  virtual ~PlaybackPrograms() = default;
  // The user's own choice for .m3u files (an entry id), or std::nullopt.
  virtual std::optional<std::string> UserChoice() = 0;
  // Sets the user's choice; std::nullopt removes it.
  virtual void SetUserChoice(const std::optional<std::string>& key) = 0;
  // The desktop's default for .m3u files, else for audio (an entry id), or std::nullopt.
  virtual std::optional<std::string> SystemDefault() = 0;
  virtual std::optional<PlaybackProgram> Find(const std::string& key) = 0;
  // Every entry with a command that opens audio (an audio type among its MIME types), ordered by id.
  virtual std::vector<PlaybackProgram> All() = 0;
  // Registers a program file under "<file name>.desktop" in the user's entries; false (nothing made)
  // when an entry of that id exists already.
  virtual bool Register(const std::string& path) = 0;
};

// The desktop's register: entries under $XDG_DATA_HOME and $XDG_DATA_DIRS "applications",
// choices in mimeapps.list of $XDG_CONFIG_HOME (the user's) and of $XDG_CONFIG_DIRS and the data
// folders (the system's; defaults.list and the entries' mimeinfo.cache too).
class XdgPlaybackPrograms : public PlaybackPrograms {
 public:
  std::optional<std::string> UserChoice() override;
  void SetUserChoice(const std::optional<std::string>& key) override;
  std::optional<std::string> SystemDefault() override;
  std::optional<PlaybackProgram> Find(const std::string& key) override;
  std::vector<PlaybackProgram> All() override;
  bool Register(const std::string& path) override;
};

// The process-wide register (an XdgPlaybackPrograms unless one was set; null restores it).
std::shared_ptr<PlaybackPrograms> CurrentPlaybackPrograms();
void SetPlaybackPrograms(std::shared_ptr<PlaybackPrograms> programs);

// The program file of a command line: its words joined one by one until they name an existing file
// that is no folder (a bare name is looked up on $PATH); the first word when none does.
std::string ProgramPathOfCommand(const std::string& command);

// The name of a program without a Name of its own: the file name without extension, followed by a
// blank and the first five characters of its version (GetFileVersionString) when it carries a version
// record, a final "." dropped.
std::string ProgramDisplayName(const std::string& path);
// The same rule on a given version text.
std::string ProgramDisplayName(const std::string& path, const std::string& version);

// A program's display name: its Name, else ProgramDisplayName of its program file; trimmed.
std::string DisplayNameOf(const PlaybackProgram& program);

// The display name of the program that plays .m3u files: "Winamp 5" when the device has neither a
// track database nor playback on the computer; "Playback Software" when no program is found.
std::string FindPlaybackSoftware();
