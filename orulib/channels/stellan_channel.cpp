/*
 * Lists a Stellan player's contents and supplies the operations in which this channel differs from
 * its bases. Enumeration runs in two passes: the first reports files to the callback and keeps
 * each one's cookie under storage and FID, the second receives the playlist bodies and turns their
 * entries into those cookies. A body flows through PlaylistSink into a DivozovaPlaylistStream,
 * which parses it into a buffer that is read after the transfer. The second pass needs the
 * finished map, because a playlist can name files the walk reports after it.
 */
#include "orulib/channels/stellan_channel.h"

#include <cstring>
#include <map>
#include <new>
#include <utility>
#include <vector>

#include "orulib/channels/predictors/stellan_predictor.h"
#include "orulib/device/divozova_playlist.h"
#include "orulib/base/log.h"
#include "orulib/device/record.h"

namespace oru {
namespace {

constexpr uint32_t kMaxTestFrequency = 65535;
constexpr uint32_t kMaxTestDuration = 4000;
// FIDLST keeps the low 24 bits of FIDs and generations.
constexpr uint32_t kFidlstMask = 0xFFFFFF;

// One file of the content walk.
struct ContentEntry {
  uint32_t fid;
  uint16_t storage;
  uint32_t generation;
  uint32_t cookie;
  uint32_t length;
  bool playlist;
};
using ContentKey = std::pair<uint16_t, uint32_t>;  // (storage, FID)

// Takes a playlist body into a FIDLST buffer. A body the buffer refuses is still read to its end (so the
// transfer ends as usual) and remembered as refused.
class PlaylistSink : public Stream {
 public:
  // The stream is allocated without throwing and may be null, so Valid() has to be checked before
  // the first Write.
  explicit PlaylistSink(RefPtr<DivozovaPlaylistBuffer> buffer)
      : buffer_(buffer), stream_(new(std::nothrow) DivozovaPlaylistStream(buffer)) {}

  bool Valid() const { return stream_ != nullptr; }
  // Whether the whole body was taken as a FIDLST body.
  bool Parsed() const { return !refused_ && OruSucceeded(buffer_->FinishPlaylist()); }

  OruResult Read(void* /*buffer*/, uint32_t /*length*/, uint32_t* count) override {
    *count = 0;
    return ORU_E_NOTIMPL;
  }
  OruResult Write(const void* buffer, uint32_t length, uint32_t* count) override {
    *count = length;
    uint32_t taken = 0;
    // After the first refusal the stream gets no more pieces. The count taken needs no check,
    // because a parse that succeeds takes the whole piece.
    if (!refused_ && OruFailed(stream_->Write(buffer, length, &taken))) refused_ = true;
    return ORU_S_OK;
  }

 private:
  RefPtr<DivozovaPlaylistBuffer> buffer_;
  RefPtr<DivozovaPlaylistStream> stream_;
  bool refused_ = false;
};

}  // namespace

OruResult OruChannelStellan::CheckUTF8Support(bool* utf8) { return CheckCapability("utf8", utf8); }

OruResult OruChannelStellan::DescribeStorage(OruInfoStorage* info, const uint8_t* block, uint16_t index) {
  RefPtr<OruRecord> record = info->GetRecord();
  if (!record) return ORU_E_OUTOFMEMORY;
  const OruResult r = OruStorageInfoToRS(record.get(), block, 1, 512);
  if (OruFailed(r)) return r;
  return record->SetInt("storage_index", index);
}

OruResult OruChannelStellan::MakeFileInfoForDelete(uint8_t* descriptor, uint16_t /*storage*/, uint32_t index) {
  std::memset(descriptor, 0, kOruFileDescSize);
  WriteLE32(descriptor + file_desc::kFid, index);
  return ORU_S_OK;
}

OruResult OruChannelStellan::MakeFileInfoForDelete(uint8_t* descriptor, const OruInfoFile& info) {
  std::memset(descriptor, 0, kOruFileDescSize);
  WriteLE32(descriptor + file_desc::kFid, info.GetUInt32("fid"));
  return ORU_S_OK;
}

OruResult OruChannelStellan::CreateStoragePredictor(uint16_t /*storage*/,
                                                    std::unique_ptr<OruStoragePredictor>* predictor) {
  return CreateOruStoragePredictorStellan(OruStoragePredictorStellan::kStellanClusterSize, predictor);
}

OruResult OruChannelStellan::CreatePlaylistBuilder(RefPtr<OruPlaylistBuilder>* builder) {
  const OruResult r = CreateDivozovaPlaylistBuffer(builder);
  // A failed creation leaves *builder as it was, so it is cleared here to keep the caller from
  // using an earlier builder.
  if (OruFailed(r)) builder->Reset();
  return r;
}

OruResult OruChannelStellan::BuildCodecList(OruProtocol* protocol, std::string* codecs) {
  const OruResult r = OruChannelBeryl::BuildCodecList(protocol, codecs);
  // Only these two results are replaced by the default list; every other failure goes back to the
  // caller unchanged.
  if (r == ORU_E_COMMAND_FAILED || r == ORU_E_COMMAND_IGNORED) {
    *codecs = ";mp3;wma;";
    return ORU_S_OK;
  }
  return r;
}

OruResult OruChannelStellan::TestSound(uint32_t frequency_hz, uint32_t duration_ms, uint32_t option) {
  if (frequency_hz > kMaxTestFrequency || duration_ms > kMaxTestDuration) return ORU_E_BAD_INDEX;
  OruProtocol protocol(Connection());
  // The duration fills the low 14 bits and the option starts at bit 14: 1000 ms with option 1
  // gives 1000 + 16384 = 17384. The limit of 4000 stays below 16384, so the two cannot overlap.
  return protocol.OruCommTestSound(frequency_hz, duration_ms | (option << 14));
}

OruResult OruChannelStellan::TestTuneFrequency(uint32_t frequency) {
  if (frequency > kMaxTestFrequency) return ORU_E_BAD_INDEX;
  OruProtocol protocol(Connection());
  return protocol.OruCommTestTuneFrequency(frequency);
}

OruResult OruChannelStellan::DeleteUserSettings() {
  OruProtocol protocol(Connection());
  return protocol.OruCommDeleteUserSettings();
}

OruResult OruChannelStellan::EnumContent(OruContentCallback* callback) {
  if (!callback) return ORU_E_INVALIDARG;
  bool playlists = false;
  OruResult r = CheckCapability("playlists", &playlists);
  if (OruFailed(r)) return r;

  std::map<ContentKey, ContentEntry> content;
  r = EnumStoragesAndFiles(callback, [&](uint16_t storage, const OruInfoFile& info) {
    const bool playlist = info.GetString("type") == "playlist";
    if (playlist && !playlists) return true;
    uint32_t cookie = 0;
    if (!callback->OnFile(storage, info, &cookie)) return false;
    const uint32_t fid = info.GetUInt32("fid");
    // emplace keeps the first entry if the same storage and FID come up twice. Playlists go in as
    // well, so an entry naming another playlist can resolve too.
    content.emplace(ContentKey{storage, fid},
                    ContentEntry{fid, storage, info.GetUInt32("fid_generation"), cookie, info.GetUInt32("length"),
                                 playlist});
    return true;
  });
  if (OruFailed(r)) return r;

  for (const auto& [key, entry] : content) {
    if (!entry.playlist) continue;
    RefPtr<DivozovaPlaylistBuffer> buffer(new (std::nothrow) DivozovaPlaylistBuffer());
    if (!buffer) return ORU_E_OUTOFMEMORY;
    RefPtr<PlaylistSink> sink(new (std::nothrow) PlaylistSink(buffer));
    if (!sink || !sink->Valid()) return ORU_E_OUTOFMEMORY;
    uint8_t descriptor[kOruFileDescSize] = {};
    WriteLE32(descriptor + file_desc::kFid, entry.fid);
    WriteLE32(descriptor + file_desc::kLength, entry.length);
    // Naming the base class skips any override of ReceiveFile. The sink reports success even for a
    // refused body, so such a body does not end the enumeration here, while a failed transfer
    // does.
    r = OruChannelBeryl::ReceiveFile(entry.storage, descriptor, sink.get(), nullptr);
    if (OruFailed(r)) return r;

    std::vector<uint32_t> cookies;
    if (sink->Parsed()) {
      for (const OruPlaylistEntry& item : buffer->Entries()) {
        // The storage is the part of the FID above its low 14 bits: FID 0x8003 gives storage 2.
        const uint16_t storage = static_cast<uint16_t>(item.fid >> 14);
        auto found = content.find(ContentKey{storage, item.fid});
        if (found == content.end()) continue;
        // The body holds just 24 bits of a generation, so both sides are masked: a file of
        // generation 0x1000005 matches an entry with 5.
        if ((found->second.generation & kFidlstMask) != (item.generation & kFidlstMask)) continue;
        // Cookies follow the order of the playlist, and a file named twice appears twice.
        cookies.push_back(found->second.cookie);
      }
    } else {
      LogSite{"../orucom/oru_channel_stellan", __LINE__}.Printf("Playlist 0x%x is not a FIDLST body\n", entry.fid);
    }
    callback->OnPlaylist(entry.cookie, cookies);
  }
  return r;
}

}  // namespace oru
