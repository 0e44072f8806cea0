/*
 * Keeps a volume file, its metadata file and its database record in step when a file is sent, read
 * or removed. SendFile makes its checks, StageContent fills the content staging file,
 * WriteMetadata stages the text and has StoreRecord change the database, and the content is
 * renamed into place last. Reconcile compares the FID folders with the database and settles
 * differences, relisting files through the same StoreRecord. All of it shares one volume and one
 * loaded database, which is marked dirty after a record changes.
 */
#include "orulib/msc/player_files.h"

#include <cstdlib>
#include <map>
#include <set>

#include "orulib/device/record.h"
#include "orulib/base/text.h"
#include "orulib/memorydb/query.h"
#include "orulib/msc/buffer_stream.h"

namespace oru {
namespace {

// The whole content of a memory stream.
OruResult ReadAll(BufferStream* stream, std::vector<uint8_t>* bytes) {
  uint32_t length = 0;
  OruResult r = stream->Length(&length);
  if (OruFailed(r)) return r;
  bytes->resize(length);
  // The copy that filled the stream left its position at the end, so reading starts with a rewind.
  r = stream->Seek(0);
  if (OruSucceeded(r) && length > 0) r = stream->EnsureRead(bytes->data(), length);
  return r;
}

// The record's own field type decides first; the schema is asked only when that type is
// unavailable or not an integer. A number held as text in the record therefore still counts when
// the database column of that name is an integer.
bool IsIntegerField(Recordset* record, int32_t index, const std::string& name, const MemoryDB* schema) {
  int32_t type = 0;
  if (OruSucceeded(record->GetFieldTypeByIndex(index, &type)) &&
      (type == kFieldTypeInt || type == kFieldTypeInt64)) {
    return true;
  }
  if (!schema) return false;
  const int32_t k = schema->FindField(name);
  return k >= 0 && IsDbIntegerType(schema->FieldType(k));
}

// A record set on the database record of `fid`, or at its end when there is none.
OruResult FindFid(MemoryDB* db, uint32_t fid, RefPtr<Recordset>* found) {
  RefPtr<Query> query;
  OruResult r = db->CreateQuery(&query);
  // The query takes a signed value, so a FID from 0x80000000 up is passed as the negative number
  // with the same bits; Reconcile casts back when it reads FIDs.
  if (OruSucceeded(r)) r = query->AddIntRestriction("fid", QueryOp::Equal, static_cast<int32_t>(fid));
  if (OruSucceeded(r)) r = query->Execute(found);
  return r;
}

// The number a name of `digits` lower-case hexadecimal digits stands for, or -1.
int64_t HexName(const std::string& name, size_t digits) {
  // The exact length matters: with 5 digits "00012" gives 18, while "12" and "0001G" give -1.
  // Upper-case digits are refused too, since FidPath writes lower-case names.
  if (name.size() != digits) return -1;
  int64_t value = 0;
  for (char c : name) {
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// The whole content of a volume file.
OruResult ReadVolumeFile(PlayerVolume* volume, const std::string& path, std::vector<uint8_t>* bytes) {
  RefPtr<SeekableStream> file;
  OruResult r = volume->OpenFile(path, kVolumeOpenRead, &file);
  uint32_t length = 0;
  if (OruSucceeded(r)) r = file->Length(&length);
  if (OruFailed(r)) return r;
  bytes->resize(length);
  return length > 0 ? file->EnsureRead(bytes->data(), length) : ORU_S_OK;
}

// The fields of a metadata file, when it is one whole file's: every line ends, and "fid" and "length" name
// the file and its content's length.
bool ParseMetadata(const std::vector<uint8_t>& bytes, uint32_t fid, uint32_t content_length, Recordset* record) {
  const std::string text(bytes.begin(), bytes.end());
  // The final line break also guarantees that the search in the loop finds an end for each line,
  // so `end` is never npos.
  if (text.empty() || text.back() != '\n') return false;
  bool named = false, measured = false;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    // Only the first '=' separates, so "title=a=b" yields the name "title" and the value "a=b". A
    // line without a name makes the whole file invalid.
    const size_t equals = line.find('=');
    if (equals == std::string::npos || equals == 0) return false;
    const std::string name = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    if (name == "fid") named = std::strtoull(value.c_str(), nullptr, 10) == fid;
    if (name == "length") measured = std::strtoull(value.c_str(), nullptr, 10) == content_length;
    if (OruFailed(record->SetString(name, value))) return false;
  }
  return named && measured;
}

}  // namespace

std::string FidDirectoryPath(uint32_t fid) { return StringPrintf("/fids0/_%05x", fid >> 12); }

// FID 0x12340 becomes "/fids0/_00012/340": the upper 20 bits choose the folder and the lower 12
// the name.
std::string FidPath(uint32_t fid) { return StringPrintf("/fids0/_%05x/%03x", fid >> 12, fid & 0xFFF); }

// Setting bit 0 puts the metadata beside the content, 0x12340 giving ".../341". An odd FID would
// make both paths the same, so content FIDs must be even.
std::string FidMetadataPath(uint32_t fid) { return FidPath(fid | 1); }

uint32_t AvailableBlocks(const VolumeSpace& space) {
  if (space.block_size == 0) return 0;
  const uint32_t reserve = kVolumeReserveBytes / space.block_size;
  // Comparing before subtracting keeps the unsigned result from wrapping. With 8192-byte blocks
  // the reserve is 1280 blocks: 1300 free blocks leave 20, and 1280 or fewer leave 0.
  return space.free_blocks > reserve ? space.free_blocks - reserve : 0;
}

std::string MetadataText(Recordset* metadata, const MemoryDB* schema) {
  std::string text;
  for (int32_t i = 0;; ++i) {
    const std::string name = metadata->GetFieldName(i);
    // An empty field name marks the end of the record's fields; there is no separate count.
    if (name.empty()) break;
    if (name == "playlist" || name == "flags") continue;
    const std::string value = metadata->GetStringByIndex(i);
    // A zero is dropped only for integer fields, so a text field whose value happens to be "0"
    // keeps its line.
    if (value.empty() || (value == "0" && IsIntegerField(metadata, i, name, schema))) continue;
    text += name;
    text += '=';
    text += value;
    text += '\n';
  }
  return text;
}

OruResult PlayerFiles::Copy(SeekableStream* source, Stream* sink, OruTransferObserver* progress) {
  ObserverProgress relay(progress);
  // The copy may end with a success code other than ORU_S_OK, which the next line turns into 0.
  // Without an observer no relay is passed, and the copy then neither uses nor updates the learned
  // block size.
  const OruResult r = CopyStreamWithProgress(tuning_, source, sink, progress ? &relay : nullptr);
  return OruFailed(r) ? r : ORU_S_OK;
}

void PlayerFiles::EnsureFidRoot() { volume_->EnsureDirectory(kFidRootPath); }

void PlayerFiles::EnsureFidDirectory(uint32_t fid) {
  EnsureFidRoot();
  volume_->EnsureDirectory(FidDirectoryPath(fid));
}

// Fills the content staging file and confirms its size. The stream is released on return, before
// SendFile renames the file. `playlist` receives bytes only when the record's type is "playlist";
// otherwise it stays as the caller gave it.
OruResult PlayerFiles::StageContent(Recordset* file, SeekableStream* source, OruTransferObserver* progress,
                                    uint32_t length, std::vector<uint8_t>* playlist) {
  RefPtr<SeekableStream> staging;
  OruResult r = volume_->OpenFile(kContentStagingPath, kVolumeOpenReplace, &staging);
  if (OruFailed(r)) return r;
  if (file->GetString("type") == "playlist") {
    // A playlist goes through memory because its bytes are needed twice: for the staging file and
    // for the record's "playlist" field.
    BufferStream body;
    r = Copy(source, &body, progress);
    if (OruSucceeded(r)) r = ReadAll(&body, playlist);
    if (OruSucceeded(r) && !playlist->empty()) {
      r = staging->EnsureWrite(playlist->data(), static_cast<uint32_t>(playlist->size()));
    }
  } else {
    r = Copy(source, staging.get(), progress);
  }
  if (OruFailed(r)) return r;
  uint32_t written = 0;
  // SendFile compared the source's announced length with the record; this measures what really
  // arrived, so a source that ends early is caught before anything is renamed.
  r = staging->Length(&written);
  if (OruFailed(r)) return r;
  return written == length ? ORU_S_OK : ORU_E_LENGTH_MISMATCH;
}

OruResult PlayerFiles::SendFile(Recordset* file, SeekableStream* source, OruTransferObserver* progress,
                                bool create) {
  VolumeSpace space;
  OruResult r = volume_->GetSpace(&space);
  if (OruFailed(r)) return r;
  uint32_t length = 0;
  r = source->Length(&length);
  if (OruFailed(r)) return r;
  if (file->GetInt64("length") != int64_t{length}) return ORU_E_LENGTH_MISMATCH;
  if (space.block_size == 0) return ORU_E_FAIL;
  // Rounds up to whole blocks: 8193 bytes in blocks of 8192 need 2. The 64-bit sum cannot wrap for
  // lengths near 4 GiB, and the zero check above keeps the division valid.
  const uint64_t needed = (uint64_t{length} + space.block_size - 1) / space.block_size;
  if (needed > AvailableBlocks(space)) return ORU_E_NO_SPACE;
  if (database_->Get()->DataSize() > kDatabaseDataLimit) return ORU_E_DB_SIZE_LIMIT;

  const auto fid = static_cast<uint32_t>(file->GetInt("fid"));
  EnsureFidDirectory(fid);
  std::vector<uint8_t> playlist;
  r = StageContent(file, source, progress, length, &playlist);
  // The metadata step comes before the content rename because it holds the create and replace
  // checks. When it refuses, the content already stored under this FID is still untouched.
  if (OruSucceeded(r)) r = WriteMetadata(file, playlist, create);
  if (OruSucceeded(r)) r = volume_->RenameOver(FidPath(fid), kContentStagingPath);
  if (OruFailed(r)) volume_->DeletePath(kContentStagingPath);
  return r;
}

// Adds or updates the database record without touching the volume. `file` supplies only the FID;
// the stored fields come from `metadata`. The dirty mark is set only after Update succeeds.
OruResult PlayerFiles::StoreRecord(Recordset* file, Recordset* metadata, const std::vector<uint8_t>& playlist,
                                   bool create) {
  MemoryDB* db = database_->Get();
  const auto fid = static_cast<uint32_t>(file->GetInt("fid"));
  RefPtr<Recordset> rs;
  OruResult r = FindFid(db, fid, &rs);
  if (OruFailed(r)) return r;
  if (create && !rs->IsEOF()) return ORU_E_FILE_EXISTS;
  if (!create && rs->IsEOF() && fid != kRootPlaylistFid) return ORU_E_NO_FILE;
  if (rs->IsEOF()) {
    // A new record; also the root playlist, which the enumeration reports even before it has one.
    r = db->OpenRecordset(&rs);
    if (OruSucceeded(r)) r = rs->AddNew();
    if (OruFailed(r)) return r;
  }
  r = CopyRecordFields(rs.get(), metadata);
  if (OruSucceeded(r)) r = rs->SetBinary("playlist", playlist.data(), static_cast<uint32_t>(playlist.size()));
  if (OruFailed(r)) return r;
  uint32_t length = 0;
  const uint8_t* bytes = rs->GetBinary("profile", &length);
  // Brings "profile" to exactly 40 bytes: 12 existing bytes are followed by 28 zeros, 50 are cut
  // to 40, and a missing field becomes all zeros.
  if (length != kProfileLength) {
    std::vector<uint8_t> profile(kProfileLength, 0);
    std::copy_n(bytes, bytes ? std::min(length, kProfileLength) : 0, profile.begin());
    rs->SetBinary("profile", profile.data(), kProfileLength);
  }
  r = rs->Update();
  if (OruSucceeded(r)) database_->MarkDirty();
  return r;
}

OruResult PlayerFiles::WriteMetadata(Recordset* file, const std::vector<uint8_t>& playlist, bool create) {
  // A record without fields describes nothing (the copy below would succeed on it).
  if (file->GetFieldName(0).empty()) return ORU_E_BAD_INDEX;
  RefPtr<OruRecord> metadata;
  OruResult r = CreateRecord(&metadata);
  if (OruSucceeded(r)) r = CopyRecordFieldsExcept(metadata.get(), file, {"playlist", "flags"});
  // "flags" is not copied into the metadata; its meaning is carried over by merging it into
  // "options", starting from the value just copied.
  if (OruSucceeded(r)) r = metadata->SetInt("options", FlagsToOptions(file, metadata->GetInt("options")));
  if (OruFailed(r)) return r;

  {
    // The inner scope releases the staging stream before the file is renamed or deleted.
    RefPtr<SeekableStream> staging;
    r = volume_->OpenFile(kMetadataStagingPath, kVolumeOpenReplace, &staging);
    if (OruFailed(r)) return r;
    const std::string text = MetadataText(metadata.get(), database_->Get());
    if (!text.empty()) r = staging->EnsureWrite(text.data(), static_cast<uint32_t>(text.size()));
  }
  // The record is stored before the rename, so a FID refused by StoreRecord keeps its present
  // metadata file.
  if (OruSucceeded(r)) r = StoreRecord(file, metadata.get(), playlist, create);
  const auto fid = static_cast<uint32_t>(file->GetInt("fid"));
  if (OruSucceeded(r)) r = volume_->RenameOver(FidMetadataPath(fid), kMetadataStagingPath);
  if (OruFailed(r)) volume_->DeletePath(kMetadataStagingPath);
  return r;
}

OruResult PlayerFiles::ReceiveFile(Recordset* file, Stream* sink, OruTransferObserver* progress) {
  RefPtr<SeekableStream> content;
  OruResult r = volume_->OpenFile(FidPath(static_cast<uint32_t>(file->GetInt("fid"))), kVolumeOpenRead, &content);
  if (OruFailed(r)) return r;
  return Copy(content.get(), sink, progress);
}

OruResult PlayerFiles::Delete(uint32_t fid) {
  RefPtr<Recordset> rs;
  OruResult r = FindFid(database_->Get(), fid, &rs);
  // The record goes first; when that fails, both files stay. Once it is gone, a failure to delete
  // the content no longer stops the metadata file from being deleted.
  if (OruSucceeded(r)) r = rs->Delete(true);
  if (OruFailed(r)) return r;
  database_->MarkDirty();
  r = volume_->DeletePath(FidPath(fid));
  // Without its metadata file a rebuild of the player's database cannot bring the file back.
  const OruResult metadata = volume_->DeletePath(FidMetadataPath(fid));
  // A failure on the content file takes precedence in the result, and a missing metadata file does
  // not count as one.
  if (OruSucceeded(r) && metadata != ORU_E_NOT_FOUND) r = metadata;
  return r;
}

OruResult PlayerFiles::Walk(ContentWalk* walk) {
  RefPtr<Query> query;
  RefPtr<Recordset> rs;
  OruResult r = database_->Get()->CreateQuery(&query);
  if (OruSucceeded(r)) r = query->Execute(&rs);
  while (OruSucceeded(r) && !rs->IsEOF()) {
    r = walk->AddRecord(rs.get());
    rs->MoveNext();
  }
  return OruFailed(r) ? r : ORU_S_OK;
}

OruResult PlayerFiles::Reconcile() {
  std::vector<std::string> folders;
  OruResult r = volume_->ListDirectory(kFidRootPath, &folders);
  // With no listing or no FID root there is nothing to compare, and treating that as an empty
  // volume would put records up for removal.
  if (r == ORU_E_NOTIMPL || r == ORU_E_NOT_FOUND) return ORU_S_OK;
  if (OruFailed(r)) return r;
  // No send runs while the database loads: staging files are what a stopped one left.
  volume_->DeletePath(kContentStagingPath);
  volume_->DeletePath(kMetadataStagingPath);
  // FID -> (content file, metadata file) present.
  std::map<uint32_t, std::pair<bool, bool>> on_volume;
  for (const std::string& folder : folders) {
    if (folder.empty() || folder[0] != '_') continue;
    const int64_t high = HexName(folder.substr(1), 5);
    if (high < 0) continue;
    std::vector<std::string> names;
    r = volume_->ListDirectory(std::string(kFidRootPath) + "/" + folder, &names);
    if (OruFailed(r)) return r;
    for (const std::string& name : names) {
      const int64_t low = HexName(name, 3);
      // Only names whose last digit is 0 or 1 pass. In folder "_00012", "340" and "341" both map
      // to FID 0x12340, as its content and its metadata; "342" is ignored.
      if (low < 0 || (low & 0xE) != 0) continue;
      const auto fid = static_cast<uint32_t>((high << 12) | (low & ~int64_t{1}));
      (low & 1 ? on_volume[fid].second : on_volume[fid].first) = true;
    }
  }
  MemoryDB* db = database_->Get();
  std::set<uint32_t> listed;
  {
    RefPtr<Query> query;
    RefPtr<Recordset> rs;
    r = db->CreateQuery(&query);
    if (OruSucceeded(r)) r = query->Execute(&rs);
    // The FIDs are collected before anything is changed, so the deletions and additions below do
    // not disturb a running enumeration.
    for (; OruSucceeded(r) && !rs->IsEOF(); rs->MoveNext()) listed.insert(static_cast<uint32_t>(rs->GetInt("fid")));
    if (OruFailed(r)) return r;
  }
  // A record whose content went is a delete that stopped before its commit: it goes now. A listing cut
  // short by a failure must not count as a missing file, so each is looked up once more.
  for (uint32_t fid : listed) {
    // The lookup adds an empty entry for a FID not found on the volume. That is harmless, because
    // the loop over `on_volume` skips listed FIDs, including those whose record is deleted here.
    if (fid == kRootPlaylistFid || on_volume[fid].first) continue;
    RefPtr<SeekableStream> content;
    // Only a definite "not found" condemns the record; if the open succeeds or fails in another
    // way, it stays.
    if (volume_->OpenFile(FidPath(fid), kVolumeOpenRead, &content) != ORU_E_NOT_FOUND) continue;
    RefPtr<Recordset> rs;
    r = FindFid(db, fid, &rs);
    if (OruSucceeded(r)) r = rs->Delete(true);
    if (OruFailed(r)) return r;
    database_->MarkDirty();
    volume_->DeletePath(FidMetadataPath(fid));
  }
  // Files no record names are a send that stopped before its commit: listed again when whole, else removed.
  for (const auto& [fid, present] : on_volume) {
    if (listed.count(fid)) continue;
    std::vector<uint8_t> content, metadata_text;
    RefPtr<OruRecord> metadata;
    // The order matters: the content is read first because its size is what the "length" line is
    // checked against. The chain stops at the first failure.
    bool whole = present.first && present.second && OruSucceeded(ReadVolumeFile(volume_, FidPath(fid), &content)) &&
                 OruSucceeded(ReadVolumeFile(volume_, FidMetadataPath(fid), &metadata_text)) &&
                 OruSucceeded(CreateRecord(&metadata)) &&
                 ParseMetadata(metadata_text, fid, static_cast<uint32_t>(content.size()), metadata.get());
    if (whole) {
      const std::vector<uint8_t> playlist = metadata->GetString("type") == "playlist" ? content : std::vector<uint8_t>{};
      // The parsed metadata serves as both arguments, since it also holds the FID. It is stored as
      // a new record because no record names this FID.
      whole = OruSucceeded(StoreRecord(metadata.get(), metadata.get(), playlist, true));
    }
    if (whole) continue;
    volume_->DeletePath(FidPath(fid));
    volume_->DeletePath(FidMetadataPath(fid));
  }
  return ORU_S_OK;
}

}  // namespace oru
