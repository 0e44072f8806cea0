/*
 * Saves playlists as files of fixed-size binary track keys and rebuilds playlists from them. A key
 * comes from artist, album and title, not from the device's track id, so restoring looks each
 * track up again by its key. TrackKeyBytes and TrackKeyHex convert between the device's hex text
 * and the stored bytes and must stay exact opposites. The playlist's name is not in the file; a
 * restore takes it from the file name.
 */
#include "explorer/shell/commands/playlist_backup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <optional>
#include <set>

#include "compat/base/file_io.h"
#include "compat/ui/ui_services.h"
#include "core/device/kernel_device.h"
#include "core/util/message_box.h"
#include "core/util/paths.h"
#include "explorer/client/kernel_device_client_exception.h"
#include "explorer/session/namespace_device.h"
#include "explorer/shell/commands/playlist_commands.h"

namespace {

// A backup file of more than this many bytes is not read (five million entries).
constexpr std::size_t kLargestBackup = 100u * 1000u * 1000u;


// Accepts both letter cases; -1 lets TrackKeyBytes reject the whole key.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The file name of a playlist: one path part without the characters file names cannot hold, numbered
// when a file of that name was written before in this run.
std::string BackupFileName(const std::string& playlist, std::set<std::string>& written) {
  // Two playlists called "Mix" become "Mix.rpb" and "Mix (2).rpb". The set knows only this run, so
  // a file left by an earlier backup is overwritten.
  const std::string base = SanitizePath(SafePathPart(playlist));
  std::string name = base + ".rpb";
  for (int n = 2; written.count(name) != 0; ++n) name = base + " (" + std::to_string(n) + ").rpb";
  written.insert(name);
  return name;
}

// Writes one playlist's keys; throws on any failure.
void WriteBackup(KernelDevice& device, const KernelId& playlist, const std::filesystem::path& path) {
  // The keys are collected before the file is opened, so a device error halfway leaves an older
  // backup untouched.
  std::string keys;
  KernelId entry;
  for (int32_t more = device.FirstPlaylistTrack(playlist, entry); more != 0; more = device.NextPlaylistTrack(playlist, entry)) {
    _AUDIODATA track;
    device.GetTrackInfo(entry, track);
    // A key that does not convert adds no bytes, which keeps the later records on their
    // boundaries.
    keys += TrackKeyBytes(KernelDevice::MakeTrackKey(track.Artist.c_str(), track.Album.c_str(), track.Title.c_str()));
  }
  // O_NOFOLLOW makes the open fail when the name is a symbolic link, instead of overwriting the
  // link's target.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) throw std::runtime_error("cannot create " + path.string());
  const bool written = compat::WriteAll(fd, keys);
  // Closed before the results are tested, so a failed write does not leak the descriptor. The
  // result of close counts because some file systems report a write error only there.
  const bool closed = ::close(fd) == 0;
  if (!written || !closed) throw std::runtime_error("cannot write " + path.string());
}

// The bytes of a backup file; std::nullopt when it cannot be read or is too large.
std::optional<std::string> ReadBackup(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> bytes;
  // Checks the opened file itself, and refuses anything but a regular file before reading.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= kLargestBackup) {
    bytes = compat::ReadAll(fd);
    // The file may have grown since its size was taken.
    if (bytes && bytes->size() > kLargestBackup) bytes.reset();
  }
  ::close(fd);
  return bytes;
}

// Compares exactly, so a name in other letter case counts as free.
bool PlaylistNamed(KernelDevice& device, const std::string& name) {
  KernelId playlist;
  for (int32_t more = device.FirstPlaylist(playlist); more != 0; more = device.NextPlaylist(playlist)) {
    if (device.GetPlaylistName(playlist) == name) return true;
  }
  return false;
}

}  // namespace

std::string TrackKeyBytes(const std::string& hexKey) {
  // Two hex digits make one byte; any other length gives an empty result, as does a character that
  // is no digit.
  if (hexKey.size() != 2 * kBackupRecordSize) return {};
  std::string bytes;
  for (std::size_t k = 0; k < hexKey.size(); k += 2) {
    const int high = HexValue(hexKey[k]), low = HexValue(hexKey[k + 1]);
    if (high < 0 || low < 0) return {};
    // "3F" gives 3 * 16 + 15 = 63.
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return bytes;
}

std::string TrackKeyHex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (const char c : bytes) {
    // Upper half first, as TrackKeyBytes expects: the byte 63 becomes "3F".
    hex.push_back(kDigits[(static_cast<unsigned char>(c) >> 4) & 0xF]);
    hex.push_back(kDigits[static_cast<unsigned char>(c) & 0xF]);
  }
  return hex;
}

void BackupPlaylists(const std::vector<KernelId>& playlists) {
  const std::optional<std::string> chosen = compat::CurrentUiServices()->PickFolder(
      "Select a folder where playlist backup(s) will be created:", "", GetMessageOwnerWnd());
  // A cancelled dialog ends the command without a message.
  if (!chosen) return;
  // With an error code is_directory returns false on failure instead of throwing.
  std::error_code error;
  if (chosen->empty() || !std::filesystem::is_directory(*chosen, error)) {
    Inform("Invalid target folder.");
    return;
  }
  const std::filesystem::path folder(*chosen);
  KernelDevice& device = NamespaceDevice();
  std::set<std::string> written;
  // Each playlist has its own try, so one failure is reported and the next is still written. The
  // name is declared outside it for the message, and is empty if reading it was what failed.
  for (const KernelId& playlist : playlists) {
    std::string name;
    try {
      name = device.GetPlaylistName(playlist);
      const std::string file = BackupFileName(name, written);
      // A slash would lead the joined path out of the chosen folder.
      if (file.find('/') != std::string::npos) throw std::runtime_error("not a name inside the folder");
      WriteBackup(device, playlist, folder / file);
    } catch (const std::exception&) {
      Inform("Could not write playlist backup file " + name + ".rpb.");
    }
  }
  Inform("Playlist backup complete.");
}

void BackupSelectedPlaylists(const CPidlList& selection) {
  std::vector<KernelId> playlists;
  for (const CPidlLast& item : selection) {
    // Other kinds of item in the selection are skipped.
    if (item.Kind() == ItemKind::PlaylistFolder) playlists.push_back(item.Id());
  }
  BackupPlaylists(playlists);
}

void BackupAllPlaylists() {
  std::vector<KernelId> playlists;
  try {
    KernelDevice& device = NamespaceDevice();
    KernelId playlist;
    // The walk over the playlists is finished before the folder dialog opens and any tracks are
    // read.
    for (int32_t more = device.FirstPlaylist(playlist); more != 0; more = device.NextPlaylist(playlist)) {
      playlists.push_back(playlist);
    }
  } catch (const std::exception& error) {
    ShowKernelError("Could not access playlists.", error);
    return;
  }
  BackupPlaylists(playlists);
}

void RestorePlaylist() {
  const std::optional<std::string> file = compat::CurrentUiServices()->PickFile(
      false, "Select a playlist backup file to restore:", "Playlist Backups (*.rpb)|*.rpb|", "", GetMessageOwnerWnd());
  if (!file) return;
  const std::filesystem::path path(*file);
  const std::optional<std::string> bytes = ReadBackup(*file);
  if (!bytes) {
    Inform("Could not read playlist backup file " + path.filename().string() + ".");
    return;
  }
  std::string name = path.stem().string();
  // Whole division: three and a half records count as 3.
  const std::size_t records = bytes->size() / kBackupRecordSize;  // trailing bytes are no record
  std::vector<KernelId> tracks;
  bool taken = false;
  try {
    KernelDevice& device = NamespaceDevice();
    for (std::size_t k = 0; k < records; ++k) {
      const std::string key = TrackKeyHex(bytes->substr(k * kBackupRecordSize, kBackupRecordSize));
      KernelId track;
      // Found tracks keep the order of the file, repeats included; a missing one is skipped and
      // shows up only in the counts.
      if (device.FindTrackByKey(key.c_str(), track) != 0) tracks.push_back(track);
    }
    taken = PlaylistNamed(device, name);
  } catch (const std::exception& error) {
    ShowKernelError("Could not restore playlist.", error);
    return;
  }
  // A negative result means no playlist was made, so no summary follows.
  if (CreatePlaylist(taken, name, tracks, true) < 0) return;
  std::string text = "Restored " + std::to_string(tracks.size()) + " of " + std::to_string(records) +
                     " tracks into playlist \"" + name + "\".";
  // Each record adds at most one track, so the subtraction cannot wrap: 8 found of 10 reports 2.
  if (tracks.size() < records) {
    text += "\n\n" + std::to_string(records - tracks.size()) +
            " tracks were not found on the device. A key can match another track whose artist, album and title join "
            "to the same text.";
  }
  Inform(text);
}
