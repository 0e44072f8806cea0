// The name side of the module: directory hash chains, entries opened as nodes and handles, create,
// remove, rename and enumeration, and the node lock that orders one file's readers and writers.
#include <cstring>
#include <new>
#include <vector>

#include "orulib/kmfs/kmfs_internal.h"
#include "rplatform/fs/scheduler.h"

namespace oru {
namespace {

// Reads the block number that the metablock's own header holds, so a pinned buffer is enough to
// tell where its entry lives.
uint64_t LocationOf(CacheBuffer* buffer) { return LoadBe64(BufferData(buffer) + kHdrLocation); }
uint64_t BucketHead(const uint8_t* dir, uint32_t bucket) { return LoadBe64(dir + kDirBuckets + 8 * bucket); }
// Changes the cached directory block and nothing else. The caller still has to call RebuildHeader
// and write the block, as LinkEntry and Unlink do.
void SetBucketHead(uint8_t* dir, uint32_t bucket, uint64_t location) {
  StoreBe64(dir + kDirBuckets + 8 * bucket, location);
}

// Where a name was found.
struct Found {
  // Block number of the matching entry. Unlink and KmfsLookup fetch the entry again through it,
  // because FindInDirectory hands back no pin.
  uint64_t location = kNoBlock;
  uint64_t previous = kNoBlock;  // the entry before it in the chain; kNoBlock at the head
  // Kept so that Unlink can replace the bucket's head without hashing again. The searched name and
  // a nearly equal stored name may differ, but both were met in this bucket.
  uint32_t bucket = 0;
};

// Walks the one chain the name hashes to. An exact match ends the walk at once, while the first
// nearly equal name is only remembered and is used if the whole chain holds no exact one. With
// "README" ahead of "readme" in one chain, a search for "readme" returns the second. On failure
// `out` is left untouched.
int32_t FindInDirectory(RFSRequest* request, KmfsVolume* volume, const uint8_t* dir, std::string_view name,
                        uint32_t mode, Found* out) {
  const KmfsGeometry& geo = volume->geo;
  const uint32_t bucket = NameBucket(name.data(), name.size(), DirBucketCount(geo.meta_size));
  Found near;
  bool have_near = false;
  uint64_t previous = kNoBlock;
  uint64_t at = BucketHead(dir, bucket);
  for (uint64_t steps = 0; at != kNoBlock; ++steps) {
    // A damaged chain can loop, so the walk gives up after more steps than MaxChain allows and
    // reports the volume's contents as unusable.
    if (steps > MaxChain(geo)) return FS_NOT_MINE;
    CacheBuffer* entry = nullptr;
    const int32_t result = GetMetablock(request, geo, at, kTypeEntry, at, &entry);
    if (result != 0) return result;
    const std::string_view stored = EntryNameOf(BufferData(entry));
    const uint64_t next = LoadBe64(BufferData(entry) + kEntryNext);
    UnpinBlock(entry);
    if (stored == name) {
      *out = {at, previous, bucket};
      return 0;
    }
    // With kFsExactCase set no near match is ever recorded, so the search ends in FS_NOT_FOUND
    // unless the spelling is identical.
    if (!have_near && !(mode & kFsExactCase) && NamesNearlyEqual(stored, name)) {
      near = {at, previous, bucket};
      have_near = true;
    }
    previous = at;
    at = next;
  }
  if (!have_near) return FS_NOT_FOUND;
  *out = near;
  return 0;
}

// Opens the entry in `buffer` (pinned by the caller; the pin passes to the handle, or is dropped on failure).
int32_t OpenNode(RFSRequest* request, RFSHandle** out, CacheBuffer* buffer, RFSMount* mount, uint32_t mode) {
  *out = nullptr;
  // An entry that is already open shares its node, so the writer count, the lock and the size are
  // common to its handles. The comparison is by buffer pointer, which works because open handles
  // keep their entry's buffer pinned.
  for (RFSNode* node = mount->nodes.Front(); node; node = mount->nodes.Next(node)) {
    auto* kn = static_cast<KmfsNode*>(node->module_data);
    if (kn->entry != buffer) continue;
    // One writer at a time: a second open for writing is refused, while opens without kFsWrite are
    // not limited here.
    if ((mode & kFsWrite) && kn->writers > 0) {
      UnpinBlock(buffer);
      return FS_IN_USE;
    }
    const int32_t result = NewHandle(out, node, mode);
    if (result != 0) {
      UnpinBlock(buffer);
      return result;
    }
    // Counted after NewHandle has succeeded, so a failed open leaves no writer behind that
    // KmfsClose would never take off.
    if (mode & kFsWrite) ++kn->writers;
    return 0;
  }
  const uint8_t* entry = BufferData(buffer);
  const uint32_t kind = LoadBe32(entry + kEntryKind);
  // The kind comes from the disk, so any value other than the two known ones is refused before a
  // node is built on it.
  if (kind != kKindDirectory && kind != kKindFile) {
    UnpinBlock(buffer);
    return FS_NOT_MINE;
  }
  auto* kn = new (std::nothrow) KmfsNode;
  if (!kn) {
    UnpinBlock(buffer);
    return FS_OUT_OF_MEMORY;
  }
  kn->entry = buffer;
  kn->location = LocationOf(buffer);
  // A fresh node starts with its first handle already counted. If NewNodeHandle fails the whole
  // KmfsNode is deleted, so there is no count to undo.
  kn->writers = (mode & kFsWrite) ? 1 : 0;
  kn->token = NewToken();
  const int32_t result =
      NewNodeHandle(request, out, mount, kind == kKindDirectory ? kFsDirectory : kFsFile, kn, mode);
  if (result != 0) {
    delete kn;
    UnpinBlock(buffer);
    return result;
  }
  // The size is loaded from the entry just once, when the node is made. Later opens of the same
  // file take the early path above and see the size the node already has.
  if (kind == kKindFile) (*out)->node->size = LoadBe64(entry + kFileSize);
  return 0;
}

// Overlong names are cut, not refused. Create, lookup, remove and rename all cut the same way, so
// a name that is too long still finds the entry that was created under it.
std::string_view CutName(const char* name, uint32_t length) {
  return std::string_view(name, length > kMaxNameLength ? kMaxNameLength : length);
}

// A name a directory can hold: no terminator inside (the stored name ends at the first zero byte).
bool StorableName(std::string_view name) { return !name.empty() && name.find('\0') == std::string_view::npos; }

// Links the pinned entry at the head of its bucket in `dir` and writes both.
int32_t LinkEntry(RFSRequest* request, KmfsVolume* volume, CacheBuffer* dir, CacheBuffer* entry,
                  std::string_view name) {
  // The entry is written before the directory. If the work stops between the two writes, the
  // directory on disk still has its old chain and no link to a half-written entry. For a bucket
  // whose head is A, the new entry gets next = A and then becomes the head itself.
  const KmfsGeometry& geo = volume->geo;
  uint8_t* d = BufferData(dir);
  const uint32_t bucket = NameBucket(name.data(), name.size(), DirBucketCount(geo.meta_size));
  StoreBe64(BufferData(entry) + kEntryNext, BucketHead(d, bucket));
  // The header has to be rebuilt after the last change to the block and before the write.
  // KmfsRename relies on this call to cover the new name and parent it has stored.
  RebuildHeader(entry);
  int32_t result = WriteMetablockNow(request, geo, entry);
  if (result != 0) return result;
  SetBucketHead(d, bucket, LocationOf(entry));
  RebuildHeader(dir);
  return WriteMetablockNow(request, geo, dir);
}

// Takes the named entry out of its chain in `dir`; the entry's buffer stays pinned for the caller.
int32_t Unlink(RFSRequest* request, RFSHandle* dir_handle, std::string_view name, bool must_be_empty,
               CacheBuffer** out) {
  *out = nullptr;
  // Only the chain is changed here. Freeing the blocks or linking the entry elsewhere is left to
  // the caller, which is why KmfsRemove and KmfsRename can share this step.
  KmfsVolume* volume = VolumeOf(dir_handle);
  const KmfsGeometry& geo = volume->geo;
  CacheBuffer* dir = NodeOf(dir_handle)->entry;
  Found found;
  int32_t result = FindInDirectory(request, volume, BufferData(dir), name, 0, &found);
  if (result != 0) return result;
  CacheBuffer* entry = nullptr;
  result = GetMetablock(request, geo, found.location, kTypeEntry, found.location, &entry);
  if (result != 0) return result;
  const uint8_t* e = BufferData(entry);
  // An entry without a parent is the root of the tree and cannot be taken out of a directory.
  if (LoadBe64(e + kEntryParent) == kNoBlock) {
    UnpinBlock(entry);
    return FS_NOT_SUPPORTED;
  }
  // KmfsRemove asks for this check, since the children of a removed directory could no longer be
  // reached. KmfsRename does not, because a moved directory takes its contents along.
  if (must_be_empty && LoadBe32(e + kEntryKind) == kKindDirectory) {
    for (uint32_t i = 0; i < DirBucketCount(geo.meta_size); ++i) {
      if (BucketHead(e, i) != kNoBlock) {
        UnpinBlock(entry);
        return KMFS_DIR_NOT_EMPTY;
      }
    }
  }
  // With a chain A, B, C, removing B stores C as the next of A, and removing A makes B the
  // bucket's head. Either way a single metablock is written.
  const uint64_t next = LoadBe64(e + kEntryNext);
  if (found.previous == kNoBlock) {
    SetBucketHead(BufferData(dir), found.bucket, next);
    RebuildHeader(dir);
    result = WriteMetablockNow(request, geo, dir);
  } else {
    CacheBuffer* before = nullptr;
    result = GetMetablock(request, geo, found.previous, kTypeEntry, found.previous, &before);
    if (result == 0) {
      StoreBe64(BufferData(before) + kEntryNext, next);
      RebuildHeader(before);
      result = WriteMetablockNow(request, geo, before);
      UnpinBlock(before);
    }
  }
  if (result != 0) {
    UnpinBlock(entry);
    return result;
  }
  *out = entry;
  return 0;
}

// Order matters: allocate the blocks, build the entry in the cache, write the allocator's state,
// then link. The directory must not name a block that the allocator on disk still counts as free.
int32_t CreateEntry(RFSRequest* request, RFSHandle** out, const char* name, uint32_t length, RFSHandle* dir,
                    uint32_t mode, uint32_t kind) {
  *out = nullptr;
  const std::string_view cut = CutName(name, length);
  if (!StorableName(cut)) return FS_BAD_ARGUMENT;
  KmfsVolume* volume = VolumeOf(dir);
  const KmfsGeometry& geo = volume->geo;
  uint64_t location = 0, got = 0;
  // Asks for one block per mirror. `location` is the first of them and serves as the entry's
  // identity from here on.
  int32_t result = volume->allocator->Allocate(geo.mirrors, 0, 0, &location, &got);
  if (result != 0) return result;
  CacheBuffer* entry = nullptr;
  // The old contents of the block are of no interest, so it is not read. The 64-bit block number
  // is passed as two 32-bit halves, high half first: 0x100000005 becomes 1 and 5.
  result = GetBlock(request, &entry, geo.cache, geo.device, location * geo.block_size, kCacheNoRead,
                    static_cast<uint32_t>(location >> 32), static_cast<uint32_t>(location));
  bool linked = false;
  if (result == 0) {
    // Since nothing was read, the buffer may hold anything. Clearing it keeps leftovers out of the
    // fields that InitEntry does not set.
    std::memset(BufferData(entry), 0, geo.meta_size);
    InitEntry(BufferData(entry), geo.meta_size, kind, cut, NodeOf(dir)->location);
    // The checksum length depends on the kind. A directory is covered up to the end of the block
    // because its buckets fill it, while a new file is covered up to its single list element.
    SetHeader(entry, location, kTypeEntry,
              kind == kKindDirectory ? geo.meta_size - kHeaderSize : FileCrcSize(1));
    // The contents were built here and the header has just been set, so later readers need not
    // check this buffer again.
    entry->user |= kMetaVerified;
    result = volume->allocator->Write(request, false);
    if (result == 0) result = LinkEntry(request, volume, NodeOf(dir)->entry, entry, cut);
    linked = result == 0;
  }
  // The pin from GetBlock goes to OpenNode, which either gives it to the handle or drops it.
  if (result == 0) return OpenNode(request, out, entry, dir->node->mount, mode);
  // Nothing refers to the new entry: its blocks go back.
  if (entry) {
    InvalidateBlock(entry);
    UnpinBlock(entry);
  }
  if (!linked) {
    FreeBlocks(volume, location, geo.mirrors);
    volume->allocator->Write(request, false);
  }
  return result;
}

// The entry at a directory position, if it still belongs to `dir`: the position came from an earlier call and
// the entry may have been removed since. Mirror 0 is read without repair first: a stale position must never
// lead to repair writes over blocks that now hold something else.
int32_t EntryAtPosition(RFSRequest* request, KmfsVolume* volume, CacheBuffer* dir, uint64_t position,
                        CacheBuffer** out) {
  const KmfsGeometry& geo = volume->geo;
  *out = nullptr;
  // Written as a subtraction so that a huge position cannot overflow. With 100 blocks and 2
  // mirrors, position 98 passes and 99 is refused.
  if (position >= geo.total_blocks || geo.mirrors > geo.total_blocks - position) return FS_END_OF_LIST;
  for (uint32_t i = 0; i < geo.mirrors; ++i) {
    // A block that has been freed since the last call means the entry is gone, and the listing
    // ends.
    if (!volume->allocator->IsUsed(position + i)) return FS_END_OF_LIST;
  }
  const uint8_t* d = BufferData(dir);
  const uint64_t dir_location = LocationOf(dir);
  CacheBuffer* entry = nullptr;
  int32_t result = GetBlock(request, &entry, geo.cache, geo.device, position * geo.block_size, 0,
                            static_cast<uint32_t>(position >> 32), static_cast<uint32_t>(position));
  if (result != 0) return result;
  // A failed check here is not an error yet. Mirror 0 may be damaged while another copy is good,
  // so the position then has to prove itself by its place in a chain.
  const bool valid = (entry->user & kMetaVerified) ||
                     CheckCopy(BufferData(entry), geo.meta_size, position, kTypeEntry, geo.total_blocks) ==
                         CopyCheck::kOk;
  // Without a readable name every bucket has to be searched. A valid copy narrows the range to the
  // bucket of its name, for example 5 up to but not including 6.
  uint32_t first_bucket = 0, last_bucket = DirBucketCount(geo.meta_size);
  if (valid) {
    if (LoadBe64(BufferData(entry) + kEntryParent) != dir_location) {
      UnpinBlock(entry);
      return FS_END_OF_LIST;
    }
    const std::string_view name = EntryNameOf(BufferData(entry));
    first_bucket = NameBucket(name.data(), name.size(), last_bucket);
    last_bucket = first_bucket + 1;
  }
  UnpinBlock(entry);
  // Only a member of one of the directory's chains counts.
  bool member = false;
  for (uint32_t bucket = first_bucket; bucket < last_bucket && !member; ++bucket) {
    uint64_t at = BucketHead(d, bucket);
    for (uint64_t steps = 0; at != kNoBlock && !member; ++steps) {
      if (steps > MaxChain(geo)) return FS_NOT_MINE;
      if (at == position) {
        member = true;
        break;
      }
      CacheBuffer* link = nullptr;
      result = GetMetablock(request, geo, at, kTypeEntry, at, &link);
      if (result != 0) return result;
      at = LoadBe64(BufferData(link) + kEntryNext);
      UnpinBlock(link);
    }
  }
  if (!member) return FS_END_OF_LIST;
  // Membership is proven by now, so the normal read, which may repair mirrors, is allowed.
  return GetMetablock(request, geo, position, kTypeEntry, position, out);
}

// Skips empty buckets from `bucket` on. Starting at `buckets` itself is allowed and gives
// kNoBlock, which ends a listing after the last bucket.
uint64_t FirstEntryFrom(const uint8_t* dir, uint32_t bucket, uint32_t buckets) {
  for (; bucket < buckets; ++bucket) {
    const uint64_t head = BucketHead(dir, bucket);
    if (head != kNoBlock) return head;
  }
  return kNoBlock;
}

// True when `ancestor` is `dir` or lies on the parent path above it.
int32_t IsAncestor(RFSRequest* request, KmfsVolume* volume, uint64_t ancestor, uint64_t dir, bool* out) {
  *out = false;
  for (uint64_t at = dir, steps = 0; at != kNoBlock; ++steps) {
    if (at == ancestor) {
      *out = true;
      return 0;
    }
    // Parent links come from the disk and could form a ring, so the climb is bounded like a chain
    // walk.
    if (steps > MaxChain(volume->geo)) return FS_NOT_MINE;
    CacheBuffer* entry = nullptr;
    const int32_t result = GetMetablock(request, volume->geo, at, kTypeEntry, at, &entry);
    if (result != 0) return result;
    at = LoadBe64(BufferData(entry) + kEntryParent);
    UnpinBlock(entry);
  }
  return 0;
}

}  // namespace

// Fills in the body of an entry and leaves the header to the caller, who must call SetHeader
// afterwards. Such an entry is in no chain yet, so its next link is kNoBlock until LinkEntry sets
// it.
void InitEntry(uint8_t* block, uint32_t meta_size, uint32_t kind, std::string_view name, uint64_t parent) {
  StoreBe64(block + kEntryParent, parent);
  StoreBe64(block + kEntryNext, kNoBlock);
  StoreBe64(block + kEntryTime, KmfsNowMilliseconds());
  StoreBe32(block + kEntryKind, kind);
  StoreBe32(block + kEntryOne, 1);
  StoreName(block + kEntryName, kEntryNameField, name);
  if (kind == kKindDirectory) {
    // Chain walks stop at kNoBlock, so each bucket has to be marked empty explicitly.
    for (uint32_t i = 0; i < DirBucketCount(meta_size); ++i) SetBucketHead(block, i, kNoBlock);
    return;
  }
  StoreBe64(block + kFileSize, 0);
  StoreBe64(block + kFileReservedA, kNoBlock);
  StoreBe64(block + kFileReservedB, kNoBlock);
  ExtentList list;
  list.capacity = EntryListCapacity(meta_size);
  // An empty list still holds one element, the {kNoBlock, kNoBlock} pair that ends it. This is why
  // the checksum size of a new file is FileCrcSize(1).
  list.extents.push_back({kNoBlock, kNoBlock});
  EncodeList(block + kFileList, list);
}

// Many shared holders or one exclusive holder. Both waits sit in loops because another waiter may
// have taken the lock before this one runs again. A shared request looks only for an exclusive
// holder, so it joins current readers even while a writer is waiting.
void LockNode(RFSRequest* request, RFSHandle* handle, uint32_t kind) {
  KmfsNode* node = NodeOf(handle);
  if (kind == kLockShared) {
    while (node->lock == kLockExclusive) WaitToken(request, node->token);
    node->lock = kLockShared;
    ++node->holders;
    return;
  }
  while (node->lock != 0) WaitToken(request, node->token);
  node->lock = kLockExclusive;
}

void UnlockNode(RFSRequest* request, RFSHandle* handle) {
  KmfsNode* node = NodeOf(handle);
  if (node->lock == kLockShared) {
    // The lock stays shared until the last reader leaves.
    if (--node->holders == 0) node->lock = 0;
  } else {
    node->lock = 0;
  }
  // Signalled on each unlock, even with readers remaining. A woken writer then finds the lock
  // still held and waits again.
  SignalToken(request, node->token);
}

bool IsLockedExclusive(RFSHandle* handle) { return NodeOf(handle)->lock == kLockExclusive; }

// GetMetablock pins the root entry and OpenNode takes that pin over. Mode 0 means the root handle
// does not count as a writer.
int32_t KmfsOpenRoot(RFSRequest* request, RFSHandle** out, RFSMount* mount) {
  *out = nullptr;
  KmfsVolume* volume = VolumeOf(mount);
  CacheBuffer* root = nullptr;
  const int32_t result = GetMetablock(request, volume->geo, volume->root, kTypeEntry, volume->root, &root);
  if (result != 0) return result;
  return OpenNode(request, out, root, mount, 0);
}

int32_t KmfsLookup(RFSRequest* request, RFSHandle** out, const char* name, uint32_t length, RFSHandle* dir,
                   uint32_t mode) {
  *out = nullptr;
  KmfsVolume* volume = VolumeOf(dir);
  const std::string_view cut = CutName(name, length);
  const uint8_t* d = BufferData(NodeOf(dir)->entry);
  uint64_t location = kNoBlock;
  // ".." is not stored in any chain; it is answered from the directory's own parent field. The
  // root has no parent, so going up from there is reported as leaving the mount.
  if (cut == "..") {
    location = LoadBe64(d + kEntryParent);
    if (location == kNoBlock) return FS_LEAVES_MOUNT;
  } else {
    Found found;
    const int32_t result = FindInDirectory(request, volume, d, cut, mode, &found);
    if (result != 0) return result;
    location = found.location;
  }
  CacheBuffer* entry = nullptr;
  const int32_t result = GetMetablock(request, volume->geo, location, kTypeEntry, location, &entry);
  if (result != 0) return result;
  return OpenNode(request, out, entry, dir->node->mount, mode);
}

int32_t KmfsReopen(RFSRequest* request, RFSHandle** out, RFSHandle* handle, uint32_t mode) {
  // OpenNode consumes one pin whether it succeeds or fails. The extra pin keeps the one held by
  // the existing handle intact.
  PinBlock(NodeOf(handle)->entry);
  return OpenNode(request, out, NodeOf(handle)->entry, handle->node->mount, mode);
}

// Gives back what OpenNode took for this handle: its share of the writer count and one pin on the
// entry.
int32_t KmfsClose(RFSRequest*, RFSHandle* handle) {
  KmfsNode* node = NodeOf(handle);
  if ((handle->mode & kFsWrite) && node->writers > 0) --node->writers;
  UnpinBlock(node->entry);
  return 0;
}

// The pins belong to the handles and are dropped in KmfsClose, so only the memory of the KmfsNode
// is left to free.
int32_t KmfsReleaseNode(RFSRequest*, RFSNode* node) {
  delete static_cast<KmfsNode*>(node->module_data);
  node->module_data = nullptr;
  return 0;
}

int32_t KmfsCreateFile(RFSRequest* request, RFSHandle** out, const char* name, uint32_t length, RFSHandle* dir,
                       uint32_t mode) {
  return CreateEntry(request, out, name, length, dir, mode, kKindFile);
}

int32_t KmfsCreateDir(RFSRequest* request, RFSHandle** out, const char* name, uint32_t length, RFSHandle* dir,
                      uint32_t mode) {
  return CreateEntry(request, out, name, length, dir, mode, kKindDirectory);
}

// The entry leaves its chain on disk before its blocks are freed. If the work stops in between,
// some blocks stay marked as used, but no directory points at blocks that can be handed out again.
int32_t KmfsRemove(RFSRequest* request, const char* name, uint32_t length, RFSHandle* dir) {
  KmfsVolume* volume = VolumeOf(dir);
  CacheBuffer* entry = nullptr;
  int32_t result = Unlink(request, dir, CutName(name, length), true, &entry);
  if (result != 0) return result;
  const uint64_t location = LocationOf(entry);
  if (LoadBe32(BufferData(entry) + kEntryKind) == kKindFile) {
    // The extent list is read from the entry's buffer, so this has to happen before the buffer is
    // invalidated and unpinned.
    FreeFileData(request, volume, BufferData(entry), location);
  }
  InvalidateBlock(entry);
  UnpinBlock(entry);
  FreeBlocks(volume, location, volume->geo.mirrors);
  return volume->allocator->Write(request, false);
}

// The entry keeps its block, so file data and the parent links of a directory's children stay
// valid. The name, the parent and the chain link are what change.
int32_t KmfsRename(RFSRequest* request, const char* new_name, uint32_t new_length, RFSHandle* new_dir,
                   const char* old_name, uint32_t old_length, RFSHandle* old_dir) {
  KmfsVolume* volume = VolumeOf(old_dir);
  const std::string_view cut = CutName(new_name, new_length);
  if (!StorableName(cut)) return FS_BAD_ARGUMENT;
  // A directory moved below itself would leave the whole subtree unreachable.
  Found found;
  int32_t result =
      FindInDirectory(request, volume, BufferData(NodeOf(old_dir)->entry), CutName(old_name, old_length), 0, &found);
  if (result != 0) return result;
  bool below_itself = false;
  // The climb starts at the new parent itself. Moving /a into /a/b visits b, then a, and is
  // refused; moving /a into /a is caught at the first step. A file is never found on a parent
  // path.
  result = IsAncestor(request, volume, found.location, NodeOf(new_dir)->location, &below_itself);
  if (result != 0) return result;
  if (below_itself) return FS_BAD_ARGUMENT;

  CacheBuffer* entry = nullptr;
  result = Unlink(request, old_dir, CutName(old_name, old_length), false, &entry);
  if (result != 0) return result;
  uint8_t* e = BufferData(entry);
  // Must follow Unlink, which still searches for the old name. LinkEntry then hashes the new name,
  // which may put the entry into another bucket.
  StoreName(e + kEntryName, kEntryNameField, cut);
  StoreBe64(e + kEntryParent, NodeOf(new_dir)->location);
  result = LinkEntry(request, volume, NodeOf(new_dir)->entry, entry, cut);
  UnpinBlock(entry);
  return result;
}

// True when `next` is `position` or an entry before it in the chain of `bucket`: a link back into the chain,
// which would make a listing run for ever.
int32_t LinksBack(RFSRequest* request, const KmfsGeometry& geo, const uint8_t* dir, uint32_t bucket,
                  uint64_t position, uint64_t next, bool* out) {
  *out = false;
  for (uint64_t at = BucketHead(dir, bucket), steps = 0; at != kNoBlock; ++steps) {
    if (steps > MaxChain(geo)) return FS_NOT_MINE;
    // Tested before the stop at `position`, so an entry whose next link is its own block also
    // counts as a link back. With a chain A, B, C at position B, a next of A or B is caught and C
    // is not.
    if (at == next) {
      *out = true;
      return 0;
    }
    if (at == position) return 0;
    CacheBuffer* link = nullptr;
    const int32_t result = GetMetablock(request, geo, at, kTypeEntry, at, &link);
    if (result != 0) return result;
    at = LoadBe64(BufferData(link) + kEntryNext);
    UnpinBlock(link);
  }
  return 0;
}

// The target's entry stays in place with its block, name and parent and takes over the source's
// contents; then the source's entry disappears. Both names must exist in their exact spelling and
// both must be files.
int32_t KmfsReplace(RFSRequest* request, const char* new_name, uint32_t new_length, RFSHandle* new_dir,
                    const char* old_name, uint32_t old_length, RFSHandle* old_dir) {
  KmfsVolume* volume = VolumeOf(old_dir);
  const KmfsGeometry& geo = volume->geo;
  Found target, source;
  int32_t result = FindInDirectory(request, volume, BufferData(NodeOf(new_dir)->entry), CutName(new_name, new_length),
                                   kFsExactCase, &target);
  if (result == 0) {
    result = FindInDirectory(request, volume, BufferData(NodeOf(old_dir)->entry), CutName(old_name, old_length),
                             kFsExactCase, &source);
  }
  if (result != 0) return result;
  // If both names lead to the same entry, the steps below would free the very data they had just
  // moved.
  if (target.location == source.location) return FS_BAD_ARGUMENT;
  // What the source still has pending (its last data, its size) is on the disk before the target names it.
  result = FlushCache(request, geo.cache, true, static_cast<uint32_t>(source.location >> 32),
                      static_cast<uint32_t>(source.location));
  if (result != 0) return result;
  CacheBuffer* s = nullptr;
  CacheBuffer* t = nullptr;
  result = GetMetablock(request, geo, source.location, kTypeEntry, source.location, &s);
  if (result != 0) return result;
  result = GetMetablock(request, geo, target.location, kTypeEntry, target.location, &t);
  if (result != 0) {
    UnpinBlock(s);
    return result;
  }
  const auto done = [&](int32_t code) {
    UnpinBlock(t);
    UnpinBlock(s);
    return code;
  };
  uint8_t* se = BufferData(s);
  uint8_t* te = BufferData(t);
  if (LoadBe32(se + kEntryKind) != kKindFile || LoadBe32(te + kEntryKind) != kKindFile) return done(FS_NOT_A_FILE);
  // A decoded copy, so it survives the overwriting of the source's list in step 1.
  const ExtentList moved = DecodeList(se + kFileList, EntryListCapacity(geo.meta_size));
  // A continuation block names the entry that owns it: such a chain cannot change hands in one write.
  if (moved.next != kNoBlock) return done(FS_NOT_SUPPORTED);
  // The copies serve two purposes: undoing a failed write, and supplying values after the buffers
  // have changed. Step 2 takes size and time from the source's copy, and step 3 frees the old data
  // listed in the target's copy.
  const std::vector<uint8_t> source_before(se, se + geo.meta_size);
  const std::vector<uint8_t> target_before(te, te + geo.meta_size);
  const auto restore = [&](CacheBuffer* buffer, const std::vector<uint8_t>& bytes) {
    std::memcpy(BufferData(buffer), bytes.data(), bytes.size());
    RebuildHeader(buffer);
  };

  // 1. The source gives its data up: until step 2 nothing on the disk refers to those blocks.
  ExtentList empty;
  empty.capacity = EntryListCapacity(geo.meta_size);
  empty.extents.push_back({kNoBlock, kNoBlock});
  // Emptying the source first means the blocks are never listed by two entries on disk, where
  // freeing one file would take the data from the other.
  EncodeList(se + kFileList, empty);
  StoreBe64(se + kFileSize, 0);
  SetHeader(s, source.location, kTypeEntry, FileCrcSize(1));
  result = WriteMetablockNow(request, geo, s);
  if (result != 0) {
    restore(s, source_before);
    return done(result);
  }
  // 2. The switch, one metablock: the target's entry takes the source's data, size and time.
  StoreBe64(te + kFileSize, LoadBe64(source_before.data() + kFileSize));
  StoreBe64(te + kEntryTime, LoadBe64(source_before.data() + kEntryTime));
  EncodeList(te + kFileList, moved);
  // The checksum must cover exactly the list elements now stored, so its size follows the number
  // of moved extents.
  SetHeader(t, target.location, kTypeEntry, FileCrcSize(static_cast<uint32_t>(moved.extents.size())));
  result = WriteMetablockNow(request, geo, t);
  if (result != 0) {
    restore(t, target_before);
    restore(s, source_before);
    // The emptied source is already on disk from step 1, so restoring the buffer is not enough and
    // the old entry is written back.
    WriteMetablockNow(request, geo, s);
    return done(result);
  }
  // 3. The target's old data and the source's entry go back.
  FreeFileData(request, volume, target_before.data(), target.location);
  result = volume->allocator->Write(request, false);
  // Both pins are dropped here because the rest works without them; Unlink finds and pins the
  // source's entry again by name.
  done(0);
  CacheBuffer* entry = nullptr;
  // The target already holds the data, so the source's entry is removed even if the allocator
  // write above failed. That first error is kept in `result` and takes precedence over later ones.
  const int32_t unlinked = Unlink(request, old_dir, CutName(old_name, old_length), false, &entry);
  if (unlinked != 0) return result != 0 ? result : unlinked;
  const uint64_t location = LocationOf(entry);
  InvalidateBlock(entry);
  UnpinBlock(entry);
  FreeBlocks(volume, location, geo.mirrors);
  const int32_t written = volume->allocator->Write(request, false);
  return result != 0 ? result : written;
}

// `dir->position` is the block of the entry to return next, and kNoBlock means the end. If that
// entry was removed since the last call, EntryAtPosition ends the listing.
int32_t KmfsReadDir(RFSRequest* request, RFSHandle* dir, char* buffer, uint32_t length) {
  if (dir->position == kNoBlock) return FS_END_OF_LIST;
  KmfsVolume* volume = VolumeOf(dir);
  CacheBuffer* dir_buffer = NodeOf(dir)->entry;
  CacheBuffer* entry = nullptr;
  int32_t result = EntryAtPosition(request, volume, dir_buffer, dir->position, &entry);
  if (result != 0) return result;
  const uint8_t* e = BufferData(entry);
  const std::string_view name = EntryNameOf(e);
  // One extra byte is needed for the terminator: a 5-character name needs a length of 6. The
  // position is not moved, so the caller can try again with a larger buffer.
  if (name.size() + 1 > length) {
    UnpinBlock(entry);
    return FS_TOO_SMALL;
  }
  std::memcpy(buffer, name.data(), name.size());
  buffer[name.size()] = '\0';
  uint64_t next = LoadBe64(e + kEntryNext);
  const uint32_t buckets = DirBucketCount(volume->geo.meta_size);
  // `name` points into the entry's buffer, so the bucket is worked out before the pin is dropped.
  const uint32_t bucket = NameBucket(name.data(), name.size(), buckets);
  UnpinBlock(entry);
  if (next == kNoBlock) {
    // The chain is finished, so the listing goes on with the next bucket that is not empty.
    next = FirstEntryFrom(BufferData(dir_buffer), bucket + 1, buckets);
  } else {
    bool back = false;
    result = LinksBack(request, volume->geo, BufferData(dir_buffer), bucket, dir->position, next, &back);
    if (result == 0 && back) {
      KmfsLog(kmfs_event::kBadContents, "bad contents in block %I64x", dir->position);
      result = FS_NOT_MINE;
    }
    if (result != 0) {
      // Ends the listing for good, so a caller that ignores the error and reads on gets
      // FS_END_OF_LIST.
      dir->position = kNoBlock;
      return result;
    }
  }
  dir->position = next;
  return 0;
}

int32_t KmfsRewindDir(RFSRequest*, RFSHandle* dir) {
  const uint32_t buckets = DirBucketCount(VolumeOf(dir)->geo.meta_size);
  // An empty directory yields kNoBlock, and the next KmfsReadDir reports the end at once.
  dir->position = FirstEntryFrom(BufferData(NodeOf(dir)->entry), 0, buckets);
  return 0;
}

}  // namespace oru
