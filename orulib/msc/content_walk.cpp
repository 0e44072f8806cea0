/*
 * Turns database records into file records for the callbacks and reports playlists afterwards.
 * AddRecord runs once per record and remembers its cookie, its generation and, for a playlist, its
 * body, all keyed by FID. EmitPlaylists must come after the last record, because an entry counts
 * only when its FID already has a cookie.
 */
#include "orulib/msc/content_walk.h"

#include <algorithm>

#include "orulib/device/info.h"
#include "orulib/base/text.h"

namespace oru {
namespace {

// Lowest FID taken from a (FID, generation) pair; 0x110 is a multiple of 16 but still dropped.
constexpr uint32_t kFirstValidEntry = 0x120;

uint32_t Word(const std::vector<uint8_t>& body, size_t at) {
  return uint32_t{body[at]} | uint32_t{body[at + 1]} << 8 | uint32_t{body[at + 2]} << 16 |
         uint32_t{body[at + 3]} << 24;
}

}  // namespace

std::string OptionsToFlags(Recordset* record) {
  std::string flags;
  if (record->GetInt("options") & kAutosyncOption) SemicolonListAdd(flags, "autosync");
  return flags;
}

int32_t FlagsToOptions(Recordset* file, int32_t options) {
  // Other bits pass through: 0x401 without the word gives 0x001.
  return SemicolonListContains(file->GetString("flags"), "autosync") ? options | kAutosyncOption
                                                                     : options & ~kAutosyncOption;
}

OruResult ContentWalk::AddRecord(Recordset* record) {
  OruInfoFile info;
  RefPtr<OruRecord> file = info.GetRecord();
  if (!file) return ORU_E_OUTOFMEMORY;
  OruResult r = CopyRecordFieldsExcept(file.get(), record, {"playlist", "flags"});
  if (OruFailed(r)) return r;
  file->SetString("flags", OptionsToFlags(record));
  // A stop is only noted here, so the content callback still sees this record and its cookie is
  // kept.
  if (files_ && !files_->OnItem(info)) r = ORU_E_CALLBACK_STOP;
  if (content_) {
    const auto fid = static_cast<uint32_t>(record->GetInt("fid"));
    generations_[fid] = static_cast<uint32_t>(record->GetInt("fid_generation"));
    if (record->GetString("type") == "playlist") {
      uint32_t length = 0;
      const uint8_t* bytes = record->GetBinary("playlist", &length);
      // A playlist without a body is stored empty, so it is still reported, with no entries.
      playlists_[fid] = bytes ? std::vector<uint8_t>(bytes, bytes + length) : std::vector<uint8_t>();
    }
    uint32_t cookie = 0;
    const bool go_on = fid == kRootPlaylistFid ? content_->OnRootPlaylist(0, info, &cookie)
                                               : content_->OnFile(0, info, &cookie);
    if (!go_on) r = ORU_E_CALLBACK_STOP;
    cookies_[fid] = cookie;
  }
  return r;
}

std::vector<uint32_t> ContentWalk::Entries(const std::vector<uint8_t>& body) const {
  std::vector<uint32_t> fids;
  if (body.empty() || body.size() % 4 != 0) return fids;
  // The low four bits of the first byte choose the layout: 0x20, as in FID 0x120, means a plain
  // list, while 0x01 means a header word.
  if ((body[0] & 0xF) == 0) {
    // A list of FIDs.
    for (size_t at = 0; at < body.size(); at += 4) {
      const uint32_t fid = Word(body, at);
      if (cookies_.count(fid)) fids.push_back(fid);
    }
    return fids;
  }
  // A header word, then (FID, generation) pairs.
  for (size_t at = 4; at + 8 <= body.size(); at += 8) {
    const uint32_t fid = Word(body, at);
    if ((fid & 0xF) != 0 || fid < kFirstValidEntry) continue;
    if (!cookies_.count(fid)) continue;
    const auto generation = generations_.find(fid);
    // The generation must equal the one the record carried, so an entry written for another
    // generation of the same FID is dropped.
    if (generation == generations_.end() || generation->second != Word(body, at + 4)) continue;
    fids.push_back(fid);
  }
  return fids;
}

OruResult ContentWalk::EmitPlaylists() {
  bool root_seen = false;
  for (const auto& [playlist, body] : playlists_) {
    // Runs before the root adds the other playlists, which would otherwise be erased again.
    std::vector<uint32_t> fids = Entries(body);
    // Playlists do not nest: the root lists the others after its own entries.
    std::erase_if(fids, [this](uint32_t fid) { return playlists_.count(fid) != 0; });
    if (playlist == kRootPlaylistFid) {
      root_seen = true;
      for (const auto& other : playlists_) {
        if (other.first != kRootPlaylistFid) fids.push_back(other.first);
      }
    }
    std::vector<uint32_t> entries;
    // Callbacks know files by the cookies they gave out, not by FID; Entries let through only FIDs
    // that have one.
    for (uint32_t fid : fids) entries.push_back(cookies_[fid]);
    content_->OnPlaylist(cookies_[playlist], entries);
  }
  // The made-up root is announced first, since its list is reported under the cookie this call
  // returns.
  if (root_seen) return ORU_S_OK;
  OruInfoFile root;
  if (RefPtr<OruRecord> record = root.GetRecord()) {
    record->SetString("type", "playlist");
    record->SetInt("fid", static_cast<int32_t>(kRootPlaylistFid));
  }
  uint32_t cookie = 0;
  content_->OnRootPlaylist(0, root, &cookie);
  std::vector<uint32_t> entries;
  for (const auto& other : playlists_) {
    const auto found = cookies_.find(other.first);
    if (found != cookies_.end()) entries.push_back(found->second);
  }
  content_->OnPlaylist(cookie, entries);
  return ORU_S_OK;
}

}  // namespace oru
