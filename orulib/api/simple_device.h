// OruSimpleDevice: the device library's public interface to one player: device information, storages,
// file records, sending and receiving files, rewriting and deleting them, the owner preference, the clock
// and playlists. The structures carry wide (UTF-16) texts; the library's records hold UTF-8.
//
// Every operation returns a result code: 0 or positive for success, negative for failure. The codes of
// this interface besides those of the channels and the transport: ORU_E_BUSY (0xC0004007) another call on
// the same object is running; ORU_E_BAD_INDEX (0xC004000A) index out of range; ORU_E_NOT_FOUND
// (0xC0040002) file not found; ORU_E_NO_FILE (0xC0049023) no file of that fid and generation;
// ORU_E_NO_SPACE (0xC0049002) the file will not fit; ORU_E_UNKNOWN_DRM (0xC004901D) conversion not
// supported; ORU_E_FIELD_TYPE (0xC000400A) the file is not a playlist.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orulib/device/progress.h"
#include "orulib/device/result.h"
#include "orulib/device/stream.h"

namespace oru {

struct OruSimpleDeviceInfo {
  std::u16string name;
  std::u16string manufacturer;
  std::u16string firmware_version;
  std::u16string identity;  // "ORU", the serial number prefix, then the serial number
  int32_t product_id = 0;

  friend bool operator==(const OruSimpleDeviceInfo&, const OruSimpleDeviceInfo&) = default;
};

struct OruSimpleStorageInfo {
  std::u16string name;
  std::u16string storage_type;  // "flash", "mmc", "sd", "backpack", "smartmedia", "disk" or "unknown"
  uint64_t size_in_bytes = 0;
  uint64_t free_in_bytes = 0;
  uint64_t bad_in_bytes = 0;
  uint64_t used_in_bytes = 0;

  friend bool operator==(const OruSimpleStorageInfo&, const OruSimpleStorageInfo&) = default;
};

struct OruSimpleFileInfo {
  // Texts in UTF-8, as the player's records hold them.
  std::string name;
  std::string type;  // "tune", "playlist", ...
  std::string codec;
  std::string title;
  std::string artist;
  std::string source;  // the album
  std::string genre;
  int32_t year = 0;
  int32_t track_number = 0;
  uint32_t length = 0;       // bytes
  uint32_t duration = 0;     // milliseconds
  uint32_t bitrate = 0;      // bits per second
  uint8_t vbr = 0;           // 1: variable bit rate
  int32_t channels = 0;
  int32_t offset = 0;
  int32_t ctime = 0;         // seconds since 1970
  uint32_t fid = 0;
  uint32_t fid_generation = 0;

  friend bool operator==(const OruSimpleFileInfo&, const OruSimpleFileInfo&) = default;
};

struct OruSimpleDevicePrefs {
  std::u16string owner_name;
};

// A player's file: its fid and generation.
struct OruFileRef {
  uint32_t fid = 0;
  uint32_t fid_generation = 0;

  friend bool operator==(const OruFileRef&, const OruFileRef&) = default;
};

// Storage and file indexes count from 0. Progress objects may be null and stay the caller's; during sends,
// receives and formats the channel reports to them and decides what a negative answer does.
class OruSimpleDevice {
 public:
  virtual ~OruSimpleDevice() = default;

  // Drops the caches (Close) and lists from now on the files whose type is one of `types`.
  virtual OruResult Configure(const std::vector<std::u16string>& types) = 0;
  // Drops the caches; the next question reads the player again.
  virtual OruResult Close() = 0;
  // 0 when the player is there and ready, else ORU_E_FAIL.
  virtual OruResult IsReady() = 0;
  virtual OruResult GetDeviceInfo(OruSimpleDeviceInfo* info) = 0;
  virtual OruResult GetStorageCount(uint32_t* count) = 0;
  virtual OruResult GetStorageInfo(uint32_t storage, OruSimpleStorageInfo* info) = 0;
  // The number of listed files (those of the configured types) of the storage.
  virtual OruResult GetFileCount(uint32_t storage, uint32_t* count) = 0;
  virtual OruResult GetFileInfo(uint32_t storage, uint32_t index, OruSimpleFileInfo* info) = 0;
  // Any file of the player, listed or not.
  virtual OruResult GetFileInfoById(uint32_t fid, uint32_t fid_generation, OruSimpleFileInfo* info) = 0;
  // *kept: `info` as the player keeps a file sent with it, as a later GetFileInfo reads it back (a flash
  // player's texts cut to its fields, the title falling back to the name, whole seconds, no track number);
  // fid and generation as given. Changes nothing on the player.
  virtual OruResult GetKeptFileInfo(const OruSimpleFileInfo& info, OruSimpleFileInfo* kept) = 0;
  // Whether a file of info.length bytes sent with `info` fits on the storage now, as SendFile would judge
  // it: 0, ORU_E_NO_SPACE when it will not fit, or ORU_E_TOO_MANY_FILES (0xC004902E) when the storage holds
  // as many files as it can (SendFile answers the same). Changes nothing on the player.
  virtual OruResult CheckFileFits(uint32_t storage, const OruSimpleFileInfo& info) = 0;
  // Erases the storage; the caches are dropped. The channel's result.
  virtual OruResult FormatStorage(uint32_t storage, OruSimpleProgress* progress) = 0;
  // Sends `source` (from its position to its end) as a new file described by *info; on success *info
  // receives the new fid and generation and *index (when given) the file's position among the storage's
  // listed files. `conversion` must be empty.
  virtual OruResult SendFile(uint32_t storage, SeekableStream* source, OruSimpleFileInfo* info,
                             const std::u16string& conversion, OruSimpleProgress* progress, uint32_t* index) = 0;
  // SendFile of the host file at `path`.
  virtual OruResult SendHostFile(uint32_t storage, const std::u16string& path, OruSimpleFileInfo* info,
                                 const std::u16string& conversion, OruSimpleProgress* progress,
                                 uint32_t* index) = 0;
  virtual OruResult ReceiveFile(uint32_t fid, uint32_t fid_generation, Stream* sink, OruSimpleProgress* progress) = 0;
  // Rewrites the file's description; fields `info` does not carry keep the player's values.
  virtual OruResult RewriteFileInfo(uint32_t fid, uint32_t fid_generation, const OruSimpleFileInfo& info) = 0;
  // Deletes the file; the storage's figures are then read from the player (the blocks the file took are
  // free again).
  virtual OruResult DeleteFile(uint32_t storage, uint32_t index, OruSimpleProgress* progress) = 0;
  virtual OruResult DeleteFileById(uint32_t fid, uint32_t fid_generation, OruSimpleProgress* progress) = 0;
  virtual OruResult GetDevicePrefs(OruSimpleDevicePrefs* prefs) = 0;
  // Sets the owner name; the player's other preferences keep their values.
  virtual OruResult SetDevicePrefs(const OruSimpleDevicePrefs& prefs) = 0;
  // Sets the player's clock from the host's.
  virtual OruResult SetTime() = 0;
  // The playlist's entries that still name files of the player.
  virtual OruResult GetPlaylist(uint32_t fid, uint32_t fid_generation, std::vector<OruFileRef>* entries) = 0;
  // Sends a new playlist of `entries` described by *info (as SendFile). ORU_E_NOT_SUPPORTED (0xC0049004) on a
  // player family without playlists of its own; ORU_E_NO_FILE when an entry names no file of the player.
  virtual OruResult CreatePlaylist(uint32_t storage, OruSimpleFileInfo* info, const std::vector<OruFileRef>& entries,
                                   OruSimpleProgress* progress) = 0;
  // Replaces the playlist's entries (fid and generation stay). Errors as CreatePlaylist.
  virtual OruResult UpdatePlaylist(uint32_t fid, uint32_t fid_generation, const std::vector<OruFileRef>& entries,
                                   OruSimpleProgress* progress) = 0;
};

}  // namespace oru
