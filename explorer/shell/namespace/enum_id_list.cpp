/*
 * Makes the item records of a folder's children, keeps them compressed and hands out full copies
 * on request. AddItem builds a record in made_, has it filled according to its kind, packs it into
 * packing_ and appends the result to the last block, noting where it lies in places_. Next and
 * Skip move current_ through places_, so children come out in the order they were added, each
 * unpacked into fresh memory. Track captions are made on the way from a format text with percent
 * codes.
 */
#include "explorer/shell/namespace/enum_id_list.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/device/audio_type.h"
#include "core/util/settings.h"
#include "core/util/utf8.h"
#include "explorer/session/namespace_device.h"
#include "explorer/session/process_state.h"

namespace {

// The search resumes after the inserted value, so a value holding its own code is not expanded
// again; an artist named "%A" would otherwise keep the loop running for ever.
void ReplaceAll(std::string& text, std::string_view code, std::string_view value) {
  for (std::size_t at = 0; (at = text.find(code, at)) != std::string::npos; at += value.size()) {
    text.replace(at, code.size(), value);
  }
}

// The longest 32-bit value, -2147483648, takes 11 characters and a terminator, so 16 bytes are
// enough for the formats used here.
std::string Formatted(const char* format, int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// The bound includes the terminator, so a field given here must have room for kItemTextBytes + 1
// bytes.
void SetText(char* field, std::string_view text) { utf8::CopyBounded(field, kItemTextBytes + 1, text); }

// These are the same four kinds that ItemClassOf puts in kItemClassTrack; a new track kind has to
// be added in both places.
bool IsTrackOrQueueEntry(ItemKind kind) {
  return kind == ItemKind::Track || kind == ItemKind::PlaylistEntry || kind == ItemKind::IndexEntry ||
         kind == ItemKind::QueueEntry;
}

// An FM preset is classed as a container along with the folders. Kinds without a case, DataFolder
// among them, get kItemClassNone.
int32_t ItemClassOf(ItemKind kind) {
  switch (kind) {
    case ItemKind::SegmentFolder:
    case ItemKind::FmTunerFolder:
    case ItemKind::TrackListFolder:
    case ItemKind::CategoryFolder:
    case ItemKind::PlaylistFolder:
    case ItemKind::FmPreset:
      return kItemClassContainer;
    case ItemKind::Track:
    case ItemKind::PlaylistEntry:
    case ItemKind::QueueEntry:
    case ItemKind::IndexEntry:
      return kItemClassTrack;
    case ItemKind::DataFile:
      return kItemClassDataFile;
    case ItemKind::Note:
    case ItemKind::Contact:
      return kItemClassNoteOrContact;
    default:
      return kItemClassNone;
  }
}

// The numbers and detail of the kind (the track copy apart).
void FillByKind(ItemRecord& item, ItemKind kind, int32_t number, std::string_view detail) {
  // Fields that a case does not set stay zero, because AddItem clears the record first. The id is
  // read from the item itself, so AddItem must store it before calling.
  KernelDevice& device = NamespaceDevice();
  // The "First..." calls need somewhere to put an id, but only their return value is used here, as
  // Number4.
  KernelId out;
  const KernelId& id = item.Id;
  switch (kind) {
    case ItemKind::SegmentFolder:
      item.Number1 = device.GetSegmentUsed(id);
      item.Number2 = device.GetSegmentFree(id);
      item.Number3 = device.GetSegmentCapacity(id);
      item.Number4 = device.GetSegmentItemCount(id);
      break;
    case ItemKind::FmTunerFolder:
      item.Number4 = device.FirstFmPreset(out);
      break;
    case ItemKind::TrackListFolder:
      // The first word of the id tells the track lists apart. Lists 1, 4 and 9 ask the device, 3
      // counts the search results held in memory, and 5 to 8 take the number their builder passes
      // in.
      switch (id.Id[0]) {
        case 1:
          item.Number1 = device.GetTracksSize();
          item.Number2 = device.GetTotalFree();
          item.Number3 = device.GetTotalCapacity();
          item.Number4 = device.FirstTrack(out);
          break;
        case 3:
          item.Number4 = static_cast<int32_t>(theSearchResults.size());
          break;
        case 4:
          item.Number4 = device.FirstQueueItem(out);
          break;
        case 5:
        case 6:
        case 7:
          item.Number4 = number;
          SetText(item.Detail, detail);
          break;
        case 8:
          item.Number4 = number;
          break;
        case 9:
          item.Number4 = device.FirstTrack(out);
          break;
        default:
          break;
      }
      break;
    case ItemKind::CategoryFolder:
      item.Number4 = number;
      SetText(item.Detail, detail);
      break;
    case ItemKind::PlaylistFolder:
      item.Number4 = device.FirstPlaylistTrack(id, out);
      break;
    case ItemKind::DeviceInfoFolder:
    case ItemKind::NotesFolder:
    case ItemKind::ContactsFolder:
    case ItemKind::UtilitiesFolder:
      item.Number4 = number;
      break;
    case ItemKind::DataFolder:
      item.Number1 = device.GetDataFilesSize();
      item.Number2 = device.GetDataItemField7100(id);
      item.Number4 = number;
      break;
    case ItemKind::IndexEntry:
      item.Number4 = device.GetTrackPlaylistCount(id);
      SetText(item.Detail, device.GetTrackPlaylistNames(id));
      break;
    case ItemKind::QueueEntry:
      item.Number4 = number;
      break;
    case ItemKind::DataFile:
      item.Number2 = device.GetDataItemField7110(id);
      item.Number3 = device.GetDataFileSize(id);
      item.Number4 = device.GetDataItemField7100(id);
      break;
    case ItemKind::InfoRow:
    case ItemKind::HelpLink:
    case ItemKind::ActionLine:
    case ItemKind::NoticeLine:
    case ItemKind::UtilityItem:
      SetText(item.Detail, detail);
      break;
    default:
      break;
  }
}

// The track copy, caption and size of a track kind.
void FillTrack(ItemRecord& item, ItemKind kind, const _AUDIODATA* inHand, std::optional<std::string>& format) {
  // With a track database the whole record is copied and the caption is formatted from it. Without
  // one, name, length, bitrate and size are asked for singly and the other track fields stay zero.
  // Number3 ends up as the size either way.
  KernelDevice& device = NamespaceDevice();
  if (device.HasTrackDatabase() != 0) {
    if ((kind == ItemKind::Track || kind == ItemKind::IndexEntry) && inHand != nullptr) {
      item.Track = *inHand;
    } else {
      _AUDIODATA record;
      device.GetTrackInfo(item.Id, record);
      item.Track = record;
    }
    // The caller keeps the format between calls, so a folder of a thousand tracks reads the
    // registry once; a changed setting shows in the next enumerator.
    if (!format) format = TrackDisplayFormat();
    SetText(item.Name, FormatTrackDisplayName(item.Track, *format));
    item.Number3 = item.Track.Size;
    return;
  }
  SetText(item.Name, device.GetTrackName(item.Id));
  item.Track.Length = device.GetTrackLength(item.Id);
  item.Track.Bitrate = device.GetTrackBitrate(item.Id);
  item.Number3 = device.GetTrackSize(item.Id);
}

// An item's bytes packed by 8-byte words: pairs of a count of zero words and a count of the words that
// follow them (two bytes each), then those words. A zero run shorter than kShortZeros words stays among
// the words.
constexpr std::size_t kWord = 8;
// With 2, a lone zero word is stored like any other, and two in a row end the run of stored words.
constexpr std::size_t kShortZeros = 2;
// The bytes of a block of packed items.
constexpr std::size_t kPackedBlockBytes = std::size_t{256} << 10;
// The words an item is made in: its bytes, the last word padded with zeros.
constexpr std::size_t kItemWords = (kItemAllocationSize + kWord - 1) / kWord;

// Low byte first, which GetCount relies on. Two bytes hold at most 65535, so an item must not have
// more words than that.
void PutCount(std::vector<uint8_t>& out, std::size_t count) {
  out.push_back(static_cast<uint8_t>(count & 0xFF));
  out.push_back(static_cast<uint8_t>(count >> 8));
}

std::size_t GetCount(const uint8_t* at) { return static_cast<std::size_t>(at[0]) | (static_cast<std::size_t>(at[1]) << 8); }

bool ZeroWord(const uint8_t* bytes, std::size_t word) {
  uint64_t value = 0;
  // Copying the bytes out lets the word be tested without any demand on the alignment of the
  // buffer.
  std::memcpy(&value, bytes + word * kWord, kWord);
  return value == 0;
}

// Packs the `words` words of `bytes`.
void PackItem(const uint8_t* bytes, std::size_t words, std::vector<uint8_t>& out) {
  // Each round writes one pair and its words. For the words A 0 B 0 0 C the first pair is (0, 3)
  // with A 0 B, the second (2, 1) with C: 8 bytes of counts and 32 of words instead of 48. A round
  // passes at least one word, zero or not, so the loop ends.
  std::size_t at = 0;
  while (at < words) {
    std::size_t from = at;
    while (from < words && ZeroWord(bytes, from)) ++from;
    std::size_t end = from;
    while (end < words) {
      if (!ZeroWord(bytes, end)) {
        ++end;
        continue;
      }
      std::size_t zeros = end;
      while (zeros < words && ZeroWord(bytes, zeros) && zeros - end < kShortZeros) ++zeros;
      // Zeros that reach the end of the item also end the run, even a single one. The next round
      // then writes them as a pair with no words after it.
      if (zeros - end >= kShortZeros || zeros == words) break;
      end = zeros;
    }
    PutCount(out, from - at);
    PutCount(out, end - from);
    out.insert(out.end(), bytes + from * kWord, bytes + end * kWord);
    at = end;
  }
}

// Unpacks `packed` (of `length` bytes) into the `size` bytes of `bytes`, which hold zeros; what lies past
// them is padding and zero.
void UnpackItem(const uint8_t* packed, std::size_t length, uint8_t* bytes, std::size_t size) {
  // Zero runs only move the offset and write nothing, which is why the target has to be cleared
  // beforehand.
  std::size_t offset = 0;
  for (std::size_t at = 0; at + 4 <= length;) {
    offset += GetCount(packed + at) * kWord;
    const std::size_t count = GetCount(packed + at + 2) * kWord;
    if (offset >= size) break;
    // The packed form is made of whole words, but the target may end inside the last one. With a
    // size of 20, three packed words are 24 bytes and only 20 are copied.
    std::memcpy(bytes + offset, packed + at + 4, std::min(count, size - offset));
    offset += count;
    at += 4 + count;
  }
}

}  // namespace

std::string TrackDisplayFormat() {
  std::string text;
  ReadRegistryString("JB_TrackDisplayFormat", text);
  return text.empty() ? "%A - %L - %N - %T" : text;
}

std::string FormatTrackDisplayName(const _AUDIODATA& track) { return FormatTrackDisplayName(track, TrackDisplayFormat()); }

// The order of the calls matters, since each searches the text left by the one before: an album
// containing "%T" would have the title put into it. With the default format, artist "Ann", album
// "Sea", track 3 and title "Tide" give "Ann - Sea - 03 - Tide".
std::string FormatTrackDisplayName(const _AUDIODATA& track, const std::string& format) {
  std::string text = format;
  ReplaceAll(text, "%A", track.Artist.View());
  ReplaceAll(text, "%L", track.Album.View());
  ReplaceAll(text, "%N", Formatted("%02d", track.TrackNumber));
  ReplaceAll(text, "%T", track.Title.View());
  ReplaceAll(text, "%C", AudioTypeToExtension(track.FileType));
  ReplaceAll(text, "%Y", Formatted("%04d", track.Year));
  ReplaceAll(text, "%G", track.Genre.View());
  return text;
}

CEnumIDList::CEnumIDList(CShellFolder* folder, const compat::ItemIdList* own, uint32_t flags)
    : folder_(folder), flags_(flags) {
  theLiveObjectCount.fetch_add(1);
  BuildItems(own);
  // The folder is needed only while building. Clearing the pointer keeps an enumerator that
  // outlives the folder from holding a stale one.
  folder_ = nullptr;
}

CEnumIDList::CEnumIDList(uint32_t flags) : flags_(flags) { theLiveObjectCount.fetch_add(1); }

CEnumIDList::~CEnumIDList() { theLiveObjectCount.fetch_sub(1); }

bool CEnumIDList::Supports(const compat::Guid& iid) const { return iid == compat::kIidIEnumIDList; }

// The count given may be left out only when at most one item is asked for, since the return value
// then tells enough. With 5 items and current_ at 3, asking for 4 gives 2 and kSFalse; asking for
// 0 gives kSOk.
compat::HRESULT CEnumIDList::Next(uint32_t count, compat::ItemIdList** out, uint32_t* fetched) {
  if (count > 1 && fetched == nullptr) return compat::kEInvalidArg;
  if (out == nullptr && count > 0) return compat::kEInvalidArg;
  uint32_t given = 0;
  while (given < count && current_ < places_.size()) out[given++] = Unpack(current_++);
  if (fetched != nullptr) *fetched = given;
  return given == count ? compat::kSOk : compat::kSFalse;
}

// Running out of items leaves the position at the end and returns kSFalse, so a following Next
// gives nothing until Reset.
compat::HRESULT CEnumIDList::Skip(uint32_t count) {
  for (uint32_t k = 0; k < count; ++k) {
    if (current_ >= places_.size()) return compat::kSFalse;
    ++current_;
  }
  return compat::kSOk;
}

compat::HRESULT CEnumIDList::Reset() {
  current_ = 0;
  return compat::kSOk;
}

compat::HRESULT CEnumIDList::Clone(compat::IEnumIDList** out) {
  if (out != nullptr) *out = nullptr;
  return compat::kENotImpl;
}

compat::ItemIdList* CEnumIDList::Unpack(std::size_t index) {
  auto* bytes = static_cast<uint8_t*>(allocator_.Malloc().Alloc(kItemAllocationSize));
  if (bytes == nullptr) return nullptr;
  // UnpackItem skips over zero runs without writing them, so whatever the allocator left in this
  // memory would otherwise show through.
  std::memset(bytes, 0, kItemAllocationSize);
  const Place& place = places_[index];
  // The place holds a block index and an offset instead of a pointer, so it stays valid when the
  // list of blocks grows.
  UnpackItem(blocks_[place.block].data() + place.at, place.size, bytes, kItemAllocationSize);
  return compat::AsItemIdList(bytes);
}

const compat::ItemIdList* CEnumIDList::AddItem(ItemKind kind, const KernelId& id, int32_t ordinal,
                                               std::string_view name, int32_t number, std::string_view detail,
                                               const _AUDIODATA* track) {
  // Rounded up to whole words because PackItem reads the last word in full. Assigning also wipes
  // the previous item, so none of its text can remain in this one.
  made_.assign(kItemWords * kWord, 0);
  uint8_t* bytes = made_.data();
  auto* item = reinterpret_cast<ItemRecord*>(bytes);
  item->cb = static_cast<uint16_t>(kItemRecordSize);
  std::memcpy(item->Signature, "QRVX", 5);
  item->Kind = static_cast<int32_t>(kind);
  item->Id = id;
  item->Ordinal = ordinal;
  SetText(item->Name, name);
  item->ItemClass = ItemClassOf(kind);
  FillByKind(*item, kind, number, detail);
  // Runs after the name was set, so for track kinds the caption made here replaces the name passed
  // in. Nothing has been stored yet, so an exception from the device leaves the earlier items as
  // they were.
  if (IsTrackOrQueueEntry(kind)) FillTrack(*item, kind, track, track_format_);
  packing_.clear();
  PackItem(bytes, kItemWords, packing_);
  // A full block is never moved or copied again: a new one is begun.
  if (blocks_.empty() || blocks_.back().size() + packing_.size() > blocks_.back().capacity()) {
    blocks_.emplace_back();
    // Reserving up front is what keeps the insert below from reallocating. The larger of the two
    // sizes is taken so that an item bigger than a normal block still fits into one of its own.
    blocks_.back().reserve(std::max(kPackedBlockBytes, packing_.size()));
  }
  std::vector<uint8_t>& block = blocks_.back();
  const std::size_t at = block.size();
  block.insert(block.end(), packing_.begin(), packing_.end());
  try {
    places_.push_back(Place{blocks_.size() - 1, at, packing_.size()});
  } catch (...) {
    // Without a place these bytes would belong to no item, so they are cut off again before the
    // exception goes on. Shrinking a vector allocates nothing, so this cannot fail in turn.
    block.resize(at);
    throw;
  }
  return compat::AsItemIdList(bytes);
}
