// OruSimpleDeviceImpl: sending, receiving, rewriting and deleting files, the owner preference, the clock and
// playlists.
#include <algorithm>
#include <utility>

#include "orulib/api/simple_device_impl.h"
#include "orulib/api/simple_records.h"
#include "orulib/channels/flash_channel.h"
#include "orulib/device/file_commands.h"
#include "orulib/device/host_file.h"
#include "orulib/base/log.h"
#include "orulib/base/text.h"

namespace oru {
namespace {

// A predictor's verdict as a result: ORU_E_NO_SPACE when the file will not fit.
OruResult FitVerdict(OruResult verdict, const char* operation) {
  // Every verdict except kPredictorDoesNotFit passes through unchanged, so a predictor's own
  // errors reach the caller as they are and are not reported as lack of space.
  if (verdict != kPredictorDoesNotFit) return verdict;
  OruTrace("OruSimpleDeviceImpl::%s: File won't fit!", operation);
  return ORU_E_NO_SPACE;
}

// The FID a new file's record holds until the predictor gives it one.
constexpr int64_t kNoFid = 0xFFFFFFFF;

// The predictor's verdict on a new file of `record` (see PredictNewFile) as a result: a file that got no FID
// (the predictor leaves it as it was when the storage has no FID left) is refused for that.
OruResult NewFileVerdict(OruResult verdict, const OruInfoFile& record, const char* operation) {
  // The two refusals share one verdict, and the record tells them apart: a fid still equal to
  // kNoFid means that no fid was chosen, any other value means that the bytes were short. The
  // comparison is made in 64 bits, where the marker reads as 4294967295 and not as -1.
  // PredictNewFile must therefore have put the marker in the record first.
  if (verdict == kPredictorDoesNotFit && record.GetInt64("fid") == kNoFid) {
    OruTrace("OruSimpleDeviceImpl::%s: No file id left!", operation);
    return ORU_E_TOO_MANY_FILES;
  }
  return FitVerdict(verdict, operation);
}

// The channel's Commit after a change; its result counts only when the change succeeded.
OruResult Committed(OruChannel* channel, OruResult r) {
  // The change was passed as an argument and so has already run. Commit follows it even when it
  // failed, and the change's own error then wins over whatever Commit returned.
  const OruResult commit = channel->Commit(true);
  return OruSucceeded(r) ? commit : r;
}

}  // namespace

// ---- Predictor and cache upkeep ----

void OruSimpleDeviceImpl::KeepAsStored(OruChannel* channel, OruInfoFile* record) {
  // The descriptor round trip applies to a flash channel that is not also an OruSlateFileOwner;
  // for any other channel the record is left as it came. When either conversion fails the record
  // also stays whole, because the result is built in `kept` and copied over at the very end.
  auto* flash = dynamic_cast<OruChannelFlash*>(channel);
  if (!flash || dynamic_cast<OruSlateFileOwner*>(channel)) return;
  uint8_t descriptor[kOruFileDescSize];
  OruInfoFile kept;
  if (OruFailed(flash->FileDescFromInfo(descriptor, *record)) ||
      OruFailed(flash->FileInfoFromDescriptor(&kept, descriptor))) {
    return;
  }
  // The descriptor does not carry the storage number, so it is moved across by hand. The field is
  // tested first because a record that is just being sent has none yet: AddFileToCache sets it
  // afterwards, and copying blindly would write a value nobody had set.
  if (RefPtr<OruRecord> fields = record->GetRecord(); fields && fields->FindField("storage_index") >= 0) {
    kept.SetInt("storage_index", record->GetInt("storage_index"));
  }
  *record = kept;
}

// `storage` must already be checked against storages_ and the file map must be filled, since both
// are used here without a test. The callers see to it through OpenForNewFile, DeleteFile and
// UpdateFile.
OruResult OruSimpleDeviceImpl::PreparePredictor(OruChannel* channel, uint32_t storage,
                                                std::unique_ptr<OruStoragePredictor>* predictor) {
  OruResult r = channel->CreateStoragePredictor(static_cast<uint16_t>(storage), predictor);
  if (OruFailed(r)) return r;
  r = (*predictor)->SetStorageInfo(storages_[storage].info);
  if (OruFailed(r)) return r;
  for (const auto& [fid, entry] : files_) {
    if (StorageOf(entry.info) != storage) continue;
    r = (*predictor)->AddFileCurrent(entry.info);
    if (OruFailed(r)) return r;
  }
  return ORU_S_OK;
}

// Works by trial: load a predictor, let it choose, and look the fid up in files_. If a file of
// another storage holds that fid, the file joins `elsewhere` and the next round starts with it
// marked as taken. For example, a file for storage 1 is given 0x120, which storage 0 already uses;
// round two loads that file too, so the predictor sees 0x120 as occupied. On return *predictor is
// the one from the last round and already counts the new file.
OruResult OruSimpleDeviceImpl::PredictNewFile(OruChannel* channel, uint32_t storage, OruInfoFile* record,
                                              std::unique_ptr<OruStoragePredictor>* predictor) {
  // These point into files_, which stays valid because the loop does not change the map.
  std::vector<const OruInfoFile*> elsewhere;
  for (;;) {
    // Each round needs a fresh predictor, because the previous one has already been given the new
    // file under the rejected fid.
    OruResult r = PreparePredictor(channel, storage, predictor);
    if (OruFailed(r)) return r;
    for (const OruInfoFile* other : elsewhere) {
      r = (*predictor)->AddFileCurrent(*other);
      if (OruFailed(r)) return r;
    }
    // Reset in every round: the record still holds the fid rejected last time, and NewFileVerdict
    // relies on the marker to recognise a storage without free fids.
    record->SetInt64("fid", kNoFid);
    const OruResult verdict = (*predictor)->AddFileNew(*record);
    if (OruFailed(verdict)) return verdict;
    const auto clash = files_.find(record->GetUInt32("fid"));
    if (clash == files_.end() || StorageOf(clash->second.info) == storage) return verdict;
    const OruInfoFile* other = &clash->second.info;
    // A file that was already marked and clashes again shows that marking it does not change the
    // choice. Returning here ends the loop, which otherwise grows `elsewhere` by one new file per
    // round and so cannot run longer than the file map.
    if (std::find(elsewhere.begin(), elsewhere.end(), other) != elsewhere.end()) return verdict;
    OruTrace("OruSimpleDeviceImpl::SendFile: fid 0x%x is taken on storage %u, choosing again.",
             record->GetUInt32("fid"), StorageOf(*other));
    elsewhere.push_back(other);
  }
}

OruResult OruSimpleDeviceImpl::TakePredictedFigures(uint32_t storage, OruStoragePredictor* predictor) {
  return predictor->GetStorageInfo(&storages_[storage].info);
}

// The figures come first because they are the step that can fail; on failure neither the storage's
// lists nor the file map has been touched.
OruResult OruSimpleDeviceImpl::AddFileToCache(uint32_t storage, OruStoragePredictor* predictor,
                                              const OruInfoFile& record, const std::vector<OruFileRef>& entries) {
  const OruResult r = TakePredictedFigures(storage, predictor);
  if (OruFailed(r)) return r;
  FileEntry entry{record, entries};
  // StorageOf reads this field for every cached file, so an entry without it would be counted on
  // the wrong storage by PreparePredictor and addressed wrongly by later channel calls.
  entry.info.SetInt("storage_index", static_cast<int32_t>(storage));
  const uint32_t fid = record.GetUInt32("fid");
  // The fid is appended to one of the two lists, which keeps the positions of the files already
  // listed and matches the index that SendOnChannel hands out.
  StorageEntry& owner = storages_[storage];
  (IsListedType(record.GetString("type")) ? owner.listed : owner.others).push_back(fid);
  files_.insert_or_assign(fid, std::move(entry));
  return ORU_S_OK;
}

// ---- Sending and receiving ----

OruResult OruSimpleDeviceImpl::SendOnChannel(OruChannel* channel, uint32_t storage, SeekableStream* source,
                                             OruSimpleFileInfo* info, const std::u16string& conversion,
                                             OruSimpleProgress* progress, uint32_t* index,
                                             const std::vector<OruFileRef>& entries) {
  OruInfoFile record;
  OruResult r = FileInfoToRecord(*info, NowSeconds(), &record);
  if (OruFailed(r)) return r;
  // The stream's own length replaces the one FileInfoToRecord took from the caller's structure. It
  // has to be in place before the prediction and the send, which both work from the record.
  uint32_t length = 0;
  r = source->Length(&length);
  if (OruFailed(r)) return r;
  record.SetInt64("length", length);
  std::unique_ptr<OruDRMChannel> sender;
  r = CreateDrmChannel(UTF8FromUTF16(conversion), channel, &sender);
  if (OruFailed(r)) return r;
  // The generation is set before the send so that the player, the caller's structure and the cache
  // all hold the same value; later lookups compare it.
  record.SetInt64("fid_generation", NewGeneration());
  std::unique_ptr<OruStoragePredictor> predictor;
  // NewFileVerdict takes the record by reference and reads it in its body, after PredictNewFile
  // has run, so it sees the fid chosen there or the marker left in place.
  r = NewFileVerdict(PredictNewFile(channel, storage, &record, &predictor), record, "SendFile");
  if (OruFailed(r)) return r;
  OruProgressRelay relay(progress);
  r = sender->SendFile(static_cast<uint16_t>(storage), record, source, &relay);
  if (OruFailed(r)) return r;
  // The position is read before AddFileToCache appends the file: with three listed files, a new
  // one of a configured type gets index 3. Index and ids are written only after the player took
  // the file, so a failed send leaves the caller's values alone.
  if (index) *index = static_cast<uint32_t>(storages_[storage].listed.size());
  info->fid = record.GetUInt32("fid");
  info->fid_generation = record.GetUInt32("fid_generation");
  // Must come before caching, so that the entry already has the form a later enumeration would
  // give.
  KeepAsStored(channel, &record);
  return AddFileToCache(storage, predictor.get(), record, entries);
}

OruResult OruSimpleDeviceImpl::SendFile(uint32_t storage, SeekableStream* source, OruSimpleFileInfo* info,
                                        const std::u16string& conversion, OruSimpleProgress* progress,
                                        uint32_t* index) {
  return SendNewFile(storage, source, info, conversion, progress, index, {});
}

// Gathers what a new file needs before any channel work: a first check of free space, a filled
// file map for the predictor, and a storage index that is in range for storages_.
OruResult OruSimpleDeviceImpl::OpenForNewFile(uint32_t storage, uint32_t length,
                                              std::unique_ptr<OruChannel>* channel) {
  OruSimpleStorageInfo storage_info;
  OruResult r = GetStorageInfo(storage, &storage_info);
  if (OruFailed(r)) return r;
  // Compares the bare length only, and an exact match passes: 4096 bytes fit into 4096 free ones
  // here. What the file takes beyond its content is left to the predictor's later verdict.
  if (static_cast<int64_t>(storage_info.free_in_bytes) < int64_t{length}) {
    OruTrace("COruStorage::WriteFile: available size=%lld, filesize=%u",
             static_cast<long long>(storage_info.free_in_bytes), length);
    return ORU_E_NO_SPACE;
  }
  r = EnsureFilesValid();
  if (OruFailed(r)) return r;
  if (storage >= storages_.size()) return ORU_E_BAD_INDEX;
  return OpenChannel(channel);
}

// Follows the path of a send up to the verdict and stops there. The record and the predictor are
// local, so neither the caches nor the caller's structure change, and no Commit is needed because
// nothing was written.
OruResult OruSimpleDeviceImpl::CheckFileFits(uint32_t storage, const OruSimpleFileInfo& info) {
  std::unique_ptr<OruChannel> channel;
  OruResult r = OpenForNewFile(storage, info.length, &channel);
  if (OruFailed(r)) return r;
  // The send's own verdict on a predictor of its own, which is dropped.
  OruInfoFile record;
  r = FileInfoToRecord(info, NowSeconds(), &record);
  if (OruFailed(r)) return r;
  record.SetInt64("length", info.length);
  std::unique_ptr<OruStoragePredictor> predictor;
  return NewFileVerdict(PredictNewFile(channel.get(), storage, &record, &predictor), record, "CheckFileFits");
}

OruResult OruSimpleDeviceImpl::SendNewFile(uint32_t storage, SeekableStream* source, OruSimpleFileInfo* info,
                                           const std::u16string& conversion, OruSimpleProgress* progress,
                                           uint32_t* index, const std::vector<OruFileRef>& entries) {
  // The channel outlives the send because the storage figures are read over it again after the
  // Commit.
  std::unique_ptr<OruChannel> channel;
  OruResult r = OpenForNewFile(storage, info->length, &channel);
  if (OruFailed(r)) return r;
  r = Committed(channel.get(), SendOnChannel(channel.get(), storage, source, info, conversion, progress, index, entries));
  // The predictor takes a cautious part more than the file holds: the storage's figures are read from the
  // player again, as after a delete (the predicted ones stand when that fails).
  OruInfoStorage reported;
  if (OruSucceeded(r) && OruSucceeded(channel->GetStorageInfo(static_cast<uint16_t>(storage), &reported))) {
    storages_[storage].info = std::move(reported);
  }
  return r;
}

OruResult OruSimpleDeviceImpl::SendHostFile(uint32_t storage, const std::u16string& path, OruSimpleFileInfo* info,
                                            const std::u16string& conversion, OruSimpleProgress* progress,
                                            uint32_t* index) {
  // The reference held here keeps the host file's stream alive until SendFile returns, since only
  // a bare pointer is passed on.
  RefPtr<SeekableStream> stream;
  const OruResult r = OpenHostFileStream(UTF8FromUTF16(path), kHostOpenRead | kHostOpenSequential, &stream);
  if (OruFailed(r)) return r;
  return SendFile(storage, stream.get(), info, conversion, progress, index);
}

OruResult OruSimpleDeviceImpl::ReceiveFile(uint32_t fid, uint32_t fid_generation, Stream* sink,
                                           OruSimpleProgress* progress) {
  // `entry` points into the file map, so the channel gets the cached record itself. Receiving
  // changes neither the player nor the caches, hence there is no Commit.
  FileEntry* entry = nullptr;
  OruResult r = FindCachedFile(fid, fid_generation, &entry);
  if (OruFailed(r)) return r;
  std::unique_ptr<OruChannel> channel;
  r = OpenChannel(&channel);
  if (OruFailed(r)) return r;
  OruProgressRelay relay(progress);
  return channel->ReceiveFile(static_cast<uint16_t>(StorageOf(entry->info)), entry->info, sink, &relay);
}

// ---- Rewriting and deleting ----

OruResult OruSimpleDeviceImpl::RewriteFileInfo(uint32_t fid, uint32_t fid_generation, const OruSimpleFileInfo& info) {
  OruResult r = EnsureFilesValid();
  if (OruFailed(r)) return r;
  auto found = files_.find(fid);
  if (found == files_.end()) return ORU_E_NOT_FOUND;
  FileEntry& entry = found->second;
  // The player's fields that the structure does not carry keep their values.
  OruInfoFile record = entry.info;
  r = FileInfoToRecord(info, NowSeconds(), &record);
  if (OruFailed(r)) return r;
  // FileInfoToRecord does not write the two id fields, so they are set here to name the file that
  // the channel is to rewrite.
  record.SetInt64("fid", fid);
  record.SetInt64("fid_generation", fid_generation);

  std::unique_ptr<OruChannel> channel;
  r = OpenChannel(&channel);
  if (OruFailed(r)) return r;
  r = channel->RewriteFileInfo(static_cast<uint16_t>(StorageOf(entry.info)), record);
  // The cached entry is replaced only once the channel accepted the record; after a refusal it
  // keeps describing what the player still has.
  if (OruSucceeded(r)) {
    KeepAsStored(channel.get(), &record);
    entry.info = record;
  }
  return Committed(channel.get(), r);
}

// `index` counts within the listed files and must be in range, which DeleteFile checks. Later
// files move up by one: with listed fids 5, 9 and 12, deleting index 1 removes 9 and leaves 12 at
// index 1, so positions a caller remembered are stale afterwards.
OruResult OruSimpleDeviceImpl::DeleteOnChannel(OruChannel* channel, uint32_t storage, uint32_t index) {
  std::unique_ptr<OruStoragePredictor> predictor;
  OruResult r = PreparePredictor(channel, storage, &predictor);
  if (OruFailed(r)) return r;
  std::vector<uint32_t>& listed = storages_[storage].listed;
  const uint32_t fid = listed[index];
  auto found = files_.find(fid);
  if (found == files_.end()) return ORU_E_NOT_FOUND;
  // This touches the local predictor only. If the player then refuses the delete, the predictor is
  // dropped and the caches are as before.
  predictor->DeleteFileCurrent(found->second.info);
  r = channel->Delete(static_cast<uint16_t>(storage), found->second.info);
  if (OruFailed(r)) return r;
  // The result is kept rather than returned at once: the file is gone from the player, so it must
  // leave the list and the map even when the figures could not be taken.
  r = TakePredictedFigures(storage, predictor.get());
  listed.erase(listed.begin() + index);
  files_.erase(found);
  return r;
}

// The progress object is not used, so a caller gets no calls on it during a delete.
OruResult OruSimpleDeviceImpl::DeleteFile(uint32_t storage, uint32_t index, OruSimpleProgress* /*progress*/) {
  OruResult r = EnsureFilesValid();
  if (OruFailed(r)) return r;
  if (storage >= storages_.size() || index >= storages_[storage].listed.size()) return ORU_E_BAD_INDEX;
  std::unique_ptr<OruChannel> channel;
  r = OpenChannel(&channel);
  if (OruFailed(r)) return r;
  r = Committed(channel.get(), DeleteOnChannel(channel.get(), storage, index));
  // The predictor releases a cautious part of what the file took: the storage's figures are read from the
  // player again, so that a deleted file gives back every block (the predicted ones stand when that fails).
  OruInfoStorage reported;
  if (OruSucceeded(r) && OruSucceeded(channel->GetStorageInfo(static_cast<uint16_t>(storage), &reported))) {
    storages_[storage].info = std::move(reported);
  }
  return r;
}

OruResult OruSimpleDeviceImpl::DeleteFileById(uint32_t fid, uint32_t fid_generation, OruSimpleProgress* progress) {
  uint32_t storage = 0, index = 0;
  // Deleting goes by listed position, so a file whose type is not configured is refused here with
  // ORU_E_NOT_FOUND although the file map knows it.
  const OruResult r = FindFileIndex(fid, fid_generation, &storage, &index);
  if (OruFailed(r)) return r;
  return DeleteFile(storage, index, progress);
}

// ---- Preferences and clock ----

OruResult OruSimpleDeviceImpl::GetDevicePrefs(OruSimpleDevicePrefs* prefs) {
  std::unique_ptr<OruChannel> channel;
  OruResult r = OpenChannel(&channel);
  if (OruFailed(r)) return r;
  OruInfoPrefs record;
  r = channel->GetDevicePrefs(&record);
  if (OruFailed(r)) return r;
  prefs->owner_name = UTF16FromUTF8(record.GetString("name"));
  return r;
}

OruResult OruSimpleDeviceImpl::SetDevicePrefs(const OruSimpleDevicePrefs& prefs) {
  std::unique_ptr<OruChannel> channel;
  OruResult r = OpenChannel(&channel);
  if (OruFailed(r)) return r;
  // Read first, so that every other preference keeps the player's value.
  OruInfoPrefs record;
  r = channel->GetDevicePrefs(&record);
  if (OruFailed(r)) return r;
  // The name is set through the record's own fields, so the record sent back is the one just read
  // with that single field changed.
  RefPtr<OruRecord> fields = record.GetRecord();
  if (!fields) return ORU_E_OUTOFMEMORY;
  fields->SetString("name", UTF8FromUTF16(prefs.owner_name));
  return channel->SetDevicePrefs(record);
}

OruResult OruSimpleDeviceImpl::SetTime() {
  std::unique_ptr<OruChannel> channel;
  const OruResult r = OpenChannel(&channel);
  if (OruFailed(r)) return r;
  // The clock counts microseconds and the channel gets whole seconds, rounded down: 1999999
  // becomes 1.
  return channel->SetHostTime(clock_() / 1000000);
}

// ---- Playlists ----

void OruSimpleDeviceImpl::PruneMissing(FileEntry* playlist) {
  std::vector<OruFileRef>& entries = playlist->entries;
  // An entry survives only if LookupFile accepts both its fid and its generation, so a new file
  // that reuses an old fid does not slip into the playlist. The trace joins both numbers, fid in
  // the upper half: fid 0x120 with generation 5 prints as 0x12000000005.
  const auto gone = [this](const OruFileRef& ref) {
    FileEntry* file = nullptr;
    if (OruSucceeded(LookupFile(ref.fid, ref.fid_generation, &file))) return false;
    OruTrace("File 0x%llx has gone missing/been replaced.",
             static_cast<unsigned long long>(uint64_t{ref.fid} << 32 | ref.fid_generation));
    return true;
  };
  // remove_if keeps the order of the entries that stay, which is the playing order.
  entries.erase(std::remove_if(entries.begin(), entries.end(), gone), entries.end());
}

OruResult OruSimpleDeviceImpl::GetPlaylist(uint32_t fid, uint32_t fid_generation, std::vector<OruFileRef>* entries) {
  FileEntry* playlist = nullptr;
  OruResult r = FindCachedFile(fid, fid_generation, &playlist);
  if (OruFailed(r)) return r;
  if (playlist->info.GetString("type") != "playlist") return ORU_E_FIELD_TYPE;
  // Deleting a file does not visit the playlists that name it, so dead entries are dropped here,
  // on reading. The cached list itself is shortened; the playlist on the player stays as it is
  // until UpdatePlaylist writes it.
  PruneMissing(playlist);
  *entries = playlist->entries;
  return ORU_S_OK;
}

// Uses LookupFile directly, so the caller must have run EnsureFilesValid. Unlike GetPlaylist, a
// single entry that names no file fails the whole build, and *builder is set only when every entry
// was added.
OruResult OruSimpleDeviceImpl::BuildPlaylistStream(const std::vector<OruFileRef>& entries,
                                                   RefPtr<OruPlaylistBuilder>* builder) {
  if (!prototype_) return ORU_E_NOT_SUPPORTED;  // the player family keeps no playlists of this kind
  RefPtr<OruPlaylistBuilder> made;
  // Files are added to a clone, so the prototype stays reusable for the next playlist.
  OruResult r = prototype_->Clone(&made);
  if (OruFailed(r)) return r;
  for (const OruFileRef& ref : entries) {
    FileEntry* file = nullptr;
    r = LookupFile(ref.fid, ref.fid_generation, &file);
    if (OruFailed(r)) return r;
    r = made->AddFile(file->info);
    if (OruFailed(r)) return r;
  }
  *builder = std::move(made);
  return ORU_S_OK;
}

OruResult OruSimpleDeviceImpl::CreatePlaylist(uint32_t storage, OruSimpleFileInfo* info,
                                              const std::vector<OruFileRef>& entries, OruSimpleProgress* progress) {
  OruResult r = EnsureFilesValid();
  if (OruFailed(r)) return r;
  RefPtr<OruPlaylistBuilder> builder;
  r = BuildPlaylistStream(entries, &builder);
  if (OruFailed(r)) return r;
  RefPtr<SeekableStream> body;
  r = builder->CreateStream(&body);
  if (OruFailed(r)) return r;
  // OpenForNewFile checks the free space against this length before the stream is ever asked, so
  // it must be set before SendNewFile. The type is taken from the caller's structure as it stands;
  // GetPlaylist answers only for files of type "playlist".
  info->length = builder->Length();
  return SendNewFile(storage, body.get(), info, u"", progress, nullptr, entries);
}

OruResult OruSimpleDeviceImpl::UpdatePlaylist(uint32_t fid, uint32_t fid_generation,
                                              const std::vector<OruFileRef>& entries, OruSimpleProgress* progress) {
  OruResult r = EnsureFilesValid();
  if (OruFailed(r)) return r;
  RefPtr<OruPlaylistBuilder> builder;
  r = BuildPlaylistStream(entries, &builder);
  if (OruFailed(r)) return r;
  FileEntry* playlist = nullptr;
  r = LookupFile(fid, fid_generation, &playlist);
  if (OruFailed(r)) return r;
  if (playlist->info.GetString("type") != "playlist") return ORU_E_FIELD_TYPE;  // never a tune's body
  RefPtr<SeekableStream> body;
  r = builder->CreateStream(&body);
  if (OruFailed(r)) return r;
  // Starting from the cached record keeps the playlist's fid, generation and name; only the length
  // follows the new body.
  OruInfoFile record = playlist->info;
  record.SetInt64("length", builder->Length());
  r = UpdateFile(fid, fid_generation, body.get(), record, entries, progress);
  // Any success code is reported as plain ORU_S_OK.
  return OruFailed(r) ? r : ORU_S_OK;
}

OruResult OruSimpleDeviceImpl::ReplaceOnChannel(OruChannel* channel, uint32_t storage, FileEntry* file,
                                                SeekableStream* source, const OruInfoFile& record,
                                                const std::vector<OruFileRef>& entries, OruSimpleProgress* progress) {
  std::unique_ptr<OruStoragePredictor> predictor;
  OruResult r = PreparePredictor(channel, storage, &predictor);
  if (OruFailed(r)) return r;
  // The predictor needs the old and the new record side by side, which is why `record` is a
  // separate object and the cached one is not overwritten until the player took the content.
  r = FitVerdict(predictor->UpdateFileCurrent(file->info, record), "UpdateFile");
  if (OruFailed(r)) return r;
  OruProgressRelay relay(progress);
  r = channel->ReplaceFile(static_cast<uint16_t>(storage), record, source, &relay);
  if (OruFailed(r)) return r;
  // Record and entries are updated before the figures are taken, so they match the player's new
  // content even if that last step fails.
  file->info = record;
  KeepAsStored(channel, &file->info);
  file->entries = entries;
  return TakePredictedFigures(storage, predictor.get());
}

OruResult OruSimpleDeviceImpl::UpdateFile(uint32_t fid, uint32_t fid_generation, SeekableStream* source,
                                          const OruInfoFile& record, const std::vector<OruFileRef>& entries,
                                          OruSimpleProgress* progress) {
  FileEntry* file = nullptr;
  OruResult r = FindCachedFile(fid, fid_generation, &file);
  if (OruFailed(r)) return r;
  const uint32_t storage = StorageOf(file->info);
  // ReplaceOnChannel indexes storages_ with this number, which comes from the cached record and
  // not from the caller.
  if (storage >= storages_.size()) return ORU_E_BAD_INDEX;
  std::unique_ptr<OruChannel> channel;
  r = OpenChannel(&channel);
  if (OruFailed(r)) return r;
  return Committed(channel.get(), ReplaceOnChannel(channel.get(), storage, file, source, record, entries, progress));
}

}  // namespace oru
