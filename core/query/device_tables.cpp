/*
 * Presents a device's tracks, data items, playlists and playlist entries as rows of text for the
 * query engine. Load walks the device with its First and Next calls and keeps ids, not values;
 * GetField later uses the row's index to find the id and asks the device for the one column
 * wanted. Load must therefore run before GetField, and loading again replaces the rows. The column
 * arrays fix both the accepted names and the numbers that the switches use.
 */
#include "core/query/device_tables.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/device/audio_data.h"
#include "core/device/audio_type.h"
#include "core/device/kernel_device.h"
#include "core/query/sql_exception.h"

namespace {

// Room for the rows that a First operation announces, within reason (the count comes from the
// device).
void Reserve(std::vector<KernelId>& ids, int32_t count) {
  // A count of 5000000 reserves 1048576 entries and the vector grows from there; zero or a
  // negative count reserves nothing.
  if (count > 0) ids.reserve(static_cast<std::size_t>(std::min(count, 1 << 20)));
}

// The order is fixed: the case numbers in ResetAudioField and CTableVazevevAudio::GetField are
// positions in this list, and the first 13 names are the star columns counted in the table's
// constructor. A new name placed in the middle shifts every case after it.
constexpr std::array<std::string_view, 16> kAudioColumns = {
    "id",      "artist", "album", "tracknum", "title", "genre",  "composer", "year",
    "comment", "length", "codec", "bitrate",  "size",  "locked", "rating",   "playcount"};
constexpr std::array<std::string_view, 3> kDataColumns = {"id", "name", "size"};
constexpr std::array<std::string_view, 2> kPlaylistColumns = {"id", "name"};
constexpr std::array<std::string_view, 4> kPlaylistItemColumns = {"id", "plid", "pos", "aid"};

// Gives the name at any position in the list, so for audio it also answers 13 to 15, which lie
// past the table's column count. A negative or larger index throws.
template <std::size_t N>
std::string ColumnName(const std::array<std::string_view, N>& columns, int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= N)
    throw CQuorvixSQLNoSuchColumnException(index);
  return std::string(columns[static_cast<std::size_t>(index)]);
}

// No list is long enough to have this index, and it matches no case of ResetAudioField, so an
// unknown column resets nothing there.
constexpr std::size_t kNoColumn = SIZE_MAX;

// The index of `column` in the list, or kNoColumn.
template <std::size_t N>
std::size_t FindColumn(const std::array<std::string_view, N>& columns, std::string_view column) {
  for (std::size_t i = 0; i < N; ++i) {
    if (columns[i] == column) return i;
  }
  return kNoColumn;
}

// The index of `column` in the list; CQuorvixSQLNoSuchFieldException when absent.
template <std::size_t N>
std::size_t ColumnIndex(const std::array<std::string_view, N>& columns, std::string_view column) {
  const std::size_t i = FindColumn(columns, column);
  if (i == kNoColumn) throw CQuorvixSQLNoSuchFieldException(std::string(column));
  return i;
}

// Sets the record field that audio column `index` reads back to a new record's value ("id" and
// "locked" read none).
void ResetAudioField(_AUDIODATA& track, std::size_t index) {
  static const _AUDIODATA fresh;
  switch (index) {
    case 1: track.Artist = fresh.Artist; break;
    case 2: track.Album = fresh.Album; break;
    case 3: track.TrackNumber = fresh.TrackNumber; break;
    case 4: track.Title = fresh.Title; break;
    case 5: track.Genre = fresh.Genre; break;
    case 6: track.Composer = fresh.Composer; break;
    case 7: track.Year = fresh.Year; break;
    case 8: track.Comment = fresh.Comment; break;
    case 9: track.Length = fresh.Length; break;
    case 10: track.FileType = fresh.FileType; break;
    case 11: track.Bitrate = fresh.Bitrate; break;
    case 12: track.Size = fresh.Size; break;
    case 14: track.Rating = fresh.Rating; break;
    case 15: track.PlayCount = fresh.PlayCount; break;
    default: break;
  }
}

std::string Decimal(int32_t value) { return std::to_string(value); }

}  // namespace

std::string QueryIdText(const KernelId& id) { return id.NumberText(); }

// Names match exactly, so "Audio" gives null. Each call makes a new table with no rows until its
// Load runs.
std::unique_ptr<CTable> CTableSourceVazevev::GetTable(const std::string& name) {
  if (name == "audio") return std::make_unique<CTableVazevevAudio>(Device);
  if (name == "data") return std::make_unique<CTableVazevevData>(Device);
  if (name == "playlist") return std::make_unique<CTableVazevevPlaylist>(Device);
  if (name == "plitem") return std::make_unique<CTableVazevevPlaylistItem>(Device);
  return nullptr;
}

// ---- audio
// ---------------------------------------------------------------------------------------

int CTableVazevevAudio::Load() {
  RowIds.clear();
  KernelId id;
  // The count serves twice: as a size hint, and as the flag that a first track was found. The loop
  // stores the id before NextTrack overwrites it with the following one.
  const int32_t count = Device->FirstTrack(id);
  Reserve(RowIds, count);
  for (int32_t more = count; more != 0; more = Device->NextTrack(id)) RowIds.push_back(id);
  return 0;
}

std::string CTableVazevevAudio::GetColumnName(int index) const {
  return ColumnName(kAudioColumns, index);
}

std::string CTableVazevevAudio::GetField(const CRow& row, std::string_view column) {
  // A row index outside the loaded rows throws std::out_of_range.
  const KernelId& id = RowIds.at(static_cast<std::size_t>(row.Index));
  // FindColumn does not throw, so an unknown column is reported only after the record has been
  // asked for, below.
  const std::size_t index = FindColumn(kAudioColumns, column);
  // The device's own record when it lends one; else a copy into track_.
  const _AUDIODATA* view = Device->ViewTrackInfo(id);
  if (view == nullptr) {
    // track_ still holds the track read before. If that one had the genre "Rock" and the device
    // writes no genre for this one, the old "Rock" would be returned without this reset.
    ResetAudioField(track_, index);
    Device->GetTrackInfo(id, track_);
    view = &track_;
  }
  const _AUDIODATA& track = *view;
  if (index == kNoColumn) throw CQuorvixSQLNoSuchFieldException(std::string(column));
  switch (index) {
    case 0:
      return QueryIdText(id);
    case 1:
      return std::string(track.Artist.View());
    case 2:
      return std::string(track.Album.View());
    case 3:
      return Decimal(track.TrackNumber);
    case 4:
      return std::string(track.Title.View());
    case 5:
      return std::string(track.Genre.View());
    case 6:
      return std::string(track.Composer.View());
    case 7:
      return Decimal(track.Year);
    case 8:
      return std::string(track.Comment.View());
    case 9:
      return Decimal(track.Length);
    case 10:
      return AudioTypeToExtension(track.FileType);
    case 11:
      return Decimal(track.Bitrate);
    case 12:
      return Decimal(track.Size);
    case 13:
      // The lock state is not taken from the record; it costs a further call to the device.
      return Decimal(Device->IsTrackLocked(id));
    case 14:
      // Integer division drops the remainder: 100 gives 5, 50 gives 2 and 19 gives 0.
      return Decimal(track.Rating / 20);
    // Only playcount (15) gets here, since kNoColumn has already thrown.
    default:
      return Decimal(track.PlayCount);
  }
}

// ---- data
// ----------------------------------------------------------------------------------------

int CTableVazevevData::Load() {
  RowIds.clear();
  KernelId root;
  // The walk starts from the device's data root and lists the items the device gives for it; it
  // does not descend into them.
  Device->GetDataRoot(root);
  KernelId id;
  for (int32_t more = Device->FirstDataItem(root, id); more != 0;
       more = Device->NextDataItem(root, id)) {
    RowIds.push_back(id);
  }
  return 0;
}

std::string CTableVazevevData::GetColumnName(int index) const {
  return ColumnName(kDataColumns, index);
}

std::string CTableVazevevData::GetField(const CRow& row, std::string_view column) {
  const KernelId& id = RowIds.at(static_cast<std::size_t>(row.Index));
  // ColumnIndex throws for an unknown name, so the default case can only be "size".
  switch (ColumnIndex(kDataColumns, column)) {
    case 0:
      return QueryIdText(id);
    case 1:
      return Device->GetDataItemName(id);
    default:
      return Decimal(Device->GetDataFileSize(id));
  }
}

// ---- playlist
// ------------------------------------------------------------------------------------

int CTableVazevevPlaylist::Load() {
  RowIds.clear();
  KernelId id;
  // The returned value is used only as a flag: zero ends the walk, and zero from FirstPlaylist
  // leaves the table empty.
  for (int32_t more = Device->FirstPlaylist(id); more != 0; more = Device->NextPlaylist(id)) {
    RowIds.push_back(id);
  }
  return 0;
}

std::string CTableVazevevPlaylist::GetColumnName(int index) const {
  return ColumnName(kPlaylistColumns, index);
}

std::string CTableVazevevPlaylist::GetField(const CRow& row, std::string_view column) {
  const KernelId& id = RowIds.at(static_cast<std::size_t>(row.Index));
  if (ColumnIndex(kPlaylistColumns, column) == 0) return QueryIdText(id);
  return Device->GetPlaylistName(id);
}

// ---- plitem
// --------------------------------------------------------------------------------------

int CTableVazevevPlaylistItem::Load() {
  // The three vectors run in parallel, one element per entry, and GetField reads them with the
  // same index; they must be cleared and filled together.
  RowIds.clear();
  Positions.clear();
  TrackIds.clear();
  std::vector<KernelId> playlists;
  KernelId id;
  // The playlists are collected completely first, so that no walk over a playlist's tracks runs
  // inside the walk over the playlists.
  for (int32_t more = Device->FirstPlaylist(id); more != 0; more = Device->NextPlaylist(id)) {
    playlists.push_back(id);
  }
  for (const KernelId& playlist : playlists) {
    // Positions start again at 0 for each playlist; a playlist without tracks adds no row.
    int32_t position = 0;
    KernelId entry;
    for (int32_t more = Device->FirstPlaylistTrack(playlist, entry); more != 0;
         more = Device->NextPlaylistTrack(playlist, entry)) {
      RowIds.push_back(playlist);
      Positions.emplace_back(position);
      TrackIds.push_back(entry);
      ++position;
    }
  }
  return 0;
}

std::string CTableVazevevPlaylistItem::GetColumnName(int index) const {
  return ColumnName(kPlaylistItemColumns, index);
}

std::string CTableVazevevPlaylistItem::GetField(const CRow& row, std::string_view column) {
  const std::size_t i = static_cast<std::size_t>(row.Index);
  switch (ColumnIndex(kPlaylistItemColumns, column)) {
    case 0:
      // The two texts are joined, not added: playlist 12 at position 3 gives "123".
      return QueryIdText(RowIds.at(i)) + Decimal(Positions.at(i).Id[0]);
    case 1:
      return QueryIdText(RowIds.at(i));
    case 2:
      return Decimal(Positions.at(i).Id[0]);
    default:
      return QueryIdText(TrackIds.at(i));
  }
}
