// The content layer between the mass-storage player's database records and the library's file records:
// one database record becomes one file record ("playlist" left out, "flags" made from "options"), and the
// closing step of a content enumeration reports every playlist's entries that name a file of the
// database, with a root playlist made up when the database has none.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "orulib/channels/channel.h"
#include "orulib/device/recordset.h"
#include "orulib/device/result.h"

namespace oru {

inline constexpr uint32_t kRootPlaylistFid = 0x100;
// Bit of "options" that the word "autosync" of "flags" stands for.
inline constexpr int32_t kAutosyncOption = 0x400;

// ";autosync;" when the record's "options" has the autosync bit, else empty.
std::string OptionsToFlags(Recordset* record);
// `options` with the autosync bit set when `file`'s "flags" list holds "autosync", cleared otherwise.
int32_t FlagsToOptions(Recordset* file, int32_t options);

// One enumeration's walk over the database's records. The callbacks are the caller's (either may be null)
// and must outlive the walk.
class ContentWalk {
 public:
  ContentWalk(OruEnumCallback* files, OruContentCallback* content) : files_(files), content_(content) {}

  // Hands the record at `record`'s cursor to the callbacks as a file record (the root playlist, FID 0x100,
  // through OnRootPlaylist). 0, the field copy's failure, or ORU_E_CALLBACK_STOP when a callback answered
  // false (both callbacks are still asked).
  OruResult AddRecord(Recordset* record);
  // After every record: each playlist's entries in ascending playlist FID, then a made-up root playlist
  // listing every playlist when none was reported. 0.
  OruResult EmitPlaylists();

 private:
  // The entries of `body` that name a file of the database.
  std::vector<uint32_t> Entries(const std::vector<uint8_t>& body) const;

  OruEnumCallback* files_;
  OruContentCallback* content_;
  std::map<uint32_t, uint32_t> cookies_;
  std::map<uint32_t, uint32_t> generations_;
  std::map<uint32_t, std::vector<uint8_t>> playlists_;
};

}  // namespace oru
