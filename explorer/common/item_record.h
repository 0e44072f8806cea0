// Item ids of the namespace: ItemRecord, the one shell item id (SHITEMID) of every object the extension
// shows, and the small helpers that handle item-id lists: CPidlAllocator, CPidlLast, CPidlList,
// CPidlException, GetLastItemId and the selection sort.
//
// An ItemRecord is a stored format: the shell keeps it, copies it and hands it back to every interface
// of the extension. 3312 bytes, little-endian, allocated with its two-byte list terminator (3314 bytes).
// Nothing the shell hands in is trusted: CPidlLast checks every record before it is read (size, the
// signature "QRVX", every text terminated inside its field) and never writes into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <type_traits>
#include <vector>

#include "compat/shell/item_id_list.h"
#include "core/device/audio_data.h"
#include "core/device/kernel_id.h"

enum class ItemKind : int32_t {
  Root = 0x1001,
  SegmentFolder = 0x1002,
  FmTunerFolder = 0x1003,
  TrackListFolder = 0x1004,  // Id[0]: 1 all tracks, 3 search, 4 queue, 5 artist, 6 album, 7 genre, 8 last transfer, 9 playlist index
  CategoryFolder = 0x1005,   // Id[0]: 1 playlists, 2 artists, 3 albums, 4 genres, 5 one artist
  PlaylistFolder = 0x1006,
  DeviceInfoFolder = 0x1008,
  DataFolder = 0x1009,
  NotesFolder = 0x1010,
  ContactsFolder = 0x1011,
  UtilitiesFolder = 0x1012,
  FmPreset = 0x2001,
  Track = 0x2002,
  DataFile = 0x2003,
  PlaylistEntry = 0x2004,
  QueueEntry = 0x2005,
  InfoRow = 0x2006,
  MessageLine = 0x2007,
  MessageTitle = 0x2008,
  HelpLink = 0x2010,
  ActionLine = 0x2011,  // Id[0]: the command (below)
  IndexEntry = 0x2012,
  NoticeLine = 0x2013,
  Note = 0x2014,
  Contact = 0x2015,
  UtilityItem = 0x2016,  // Id[0]: the utility number
};

// Commands of action lines (their Id[0]).
enum ActionCommand : int32_t {
  kActionNone = 0,
  kActionSimpleSearch = 2055,
  kActionAdvancedSearch = 2056,
  kActionNewPlaylist = 2071,
  kActionNewRulePlaylist = 2072,
  kActionSyncOutlookDefault = 2081,
  kActionSyncOutlookChosen = 2082,
  kActionNewItem = 2083,
  kActionNewItem2 = 2084,
  kActionRandomFill = 2099,
  kActionOpenNotice = 3011,
  kActionSetupWizard = 4022,
};

// Item classes.
inline constexpr int32_t kItemClassNone = 0;
inline constexpr int32_t kItemClassContainer = 1;  // container or FM preset
inline constexpr int32_t kItemClassTrack = 2;
inline constexpr int32_t kItemClassDataFile = 3;
inline constexpr int32_t kItemClassNoteOrContact = 6;

inline constexpr std::size_t kItemTextBytes = 256;  // longest Name / Detail, terminator excluded

struct ItemRecord {
  uint16_t cb;              // 3312
  char Signature[5];        // "QRVX" and NUL
  uint8_t Padding0;
  int32_t Kind;             // an ItemKind
  KernelId Id;
  int32_t Ordinal;          // the last sort key
  int32_t ItemClass;
  char Name[258];           // at most 256 bytes, terminated within the first 257
  char NamePadding[2];
  int32_t NameCapacity;     // stays 0
  char Detail[258];
  char DetailPadding[2];
  int32_t DetailCapacity;   // stays 0
  _AUDIODATA Track;         // all zero for items that are not tracks
  int32_t Number1;
  int32_t Number2;
  int32_t Number3;
  int32_t Number4;
};

inline constexpr std::size_t kItemRecordSize = 3312;
inline constexpr std::size_t kItemAllocationSize = kItemRecordSize + 2;  // with the list terminator
static_assert(sizeof(ItemRecord) == kItemRecordSize);
static_assert(std::is_trivially_copyable_v<ItemRecord> && std::is_standard_layout_v<ItemRecord>);
static_assert(offsetof(ItemRecord, Signature) == 2 && offsetof(ItemRecord, Padding0) == 7);
static_assert(offsetof(ItemRecord, Kind) == 8 && offsetof(ItemRecord, Id) == 12);
static_assert(offsetof(ItemRecord, Ordinal) == 288 && offsetof(ItemRecord, ItemClass) == 292);
static_assert(offsetof(ItemRecord, Name) == 296 && offsetof(ItemRecord, NameCapacity) == 556);
static_assert(offsetof(ItemRecord, Detail) == 560 && offsetof(ItemRecord, DetailCapacity) == 820);
static_assert(offsetof(ItemRecord, Track) == 824);
static_assert(offsetof(ItemRecord, Track) + offsetof(_AUDIODATA, Locked) == 1092);
static_assert(offsetof(ItemRecord, Track) + offsetof(_AUDIODATA, FileType) == 1093);
static_assert(offsetof(ItemRecord, Number1) == 3296 && offsetof(ItemRecord, Number4) == 3308);

// An item-id list or item that cannot be read as an ItemRecord: null, empty, too short, of another
// extension, or with a text that is not terminated inside its field.
class CPidlException : public std::exception {
 public:
  const char* what() const noexcept override { return "The item id cannot be read."; }
};

// Whether `item` (the start of one item) holds a readable ItemRecord: its size at least the record's,
// the signature, and every text terminated inside its field (the id's name, Name, Detail and the
// eight texts of Track).
bool IsReadableItem(const compat::ItemIdList* item);

// The last item of a list; null for a null or empty list. Nothing is checked.
const compat::ItemIdList* GetLastItemId(const compat::ItemIdList* list);

// Item-id lists in the shell allocator's memory. Holds the allocator (one reference) from construction
// to destruction; every shell object owns one.
class CPidlAllocator {
 public:
  CPidlAllocator();
  ~CPidlAllocator();
  CPidlAllocator(const CPidlAllocator&) = delete;
  CPidlAllocator& operator=(const CPidlAllocator&) = delete;

  void Free(const compat::ItemIdList* list);
  // The sum of the item sizes plus 2; 0 for null.
  std::size_t GetSize(const compat::ItemIdList* list) const;
  // A new list of the same bytes; null for null or when the allocation fails.
  compat::ItemIdList* Copy(const compat::ItemIdList* list);
  // The items of `first` followed by those of `second`; a copy of the other when one is null; null when
  // both are, or when the allocation fails.
  compat::ItemIdList* Concatenate(const compat::ItemIdList* first, const compat::ItemIdList* second);
  compat::IMalloc& Malloc() { return *malloc_; }

 private:
  compat::IMalloc* malloc_;
};

// A reference to the last item of a list, read as an ItemRecord (the list must outlive it). Every field
// is read with a byte copy, so the item needs no alignment.
class CPidlLast {
 public:
  CPidlLast() = default;
  // Walks the list to its last item. Throws CPidlException when the list is null or empty or its last
  // item is not readable (IsReadableItem). The second argument is not used.
  explicit CPidlLast(const compat::ItemIdList* list, int unused = 0);
  // References one item directly (no walk); throws CPidlException for null or an unreadable item.
  void Attach(const compat::ItemIdList* item);

  const compat::ItemIdList* Item() const { return item_; }
  ItemKind Kind() const;
  KernelId Id() const;
  int32_t SubKind() const;  // Id[0]
  int32_t Ordinal() const;
  int32_t ItemClass() const;
  std::string GetName() const;
  std::string GetDetail() const;
  _AUDIODATA Track() const;
  int32_t Number(int which) const;  // 1 to 4
  // A copy of the whole record.
  ItemRecord Record() const;

 private:
  template <typename T>
  T Read(std::size_t offset) const;
  const compat::ItemIdList* item_ = nullptr;
};

// The selection handed between shell objects.
using CPidlList = std::vector<CPidlLast>;

// Orders by the first id word as an unsigned number: `direction` when a's is greater, -`direction`
// when it is smaller, 0 when equal.
int CompareSelectedIds(const CPidlLast& a, const CPidlLast& b, int direction);
// Sorts the selection by the first id word (+1 ascending, -1 descending); equal words keep their order.
void SortSelectedIds(CPidlList& list, int direction);
