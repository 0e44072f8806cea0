#include "manager/app/list_walks.h"

#include <algorithm>
#include <cstring>

#include "core/device/device_exception.h"
#include "core/device/request_channel.h"
#include "core/requests/operation_table.h"

namespace {

// The list pairs by the position they share: the First codes, then the Next codes (0: none).
struct ListCodes {
  int32_t first[2];
  int32_t next[2];
};

constexpr ListCodes kLists[ListWalks::kKinds] = {
    {{KernelOp::FirstMemorySegment, 0}, {KernelOp::NextMemorySegment, 0}},
    {{KernelOp::FirstTrackMatching, 0}, {KernelOp::NextTrackMatching, 0}},
    {{KernelOp::FirstArtist, 0}, {KernelOp::NextArtist, 0}},
    {{KernelOp::FirstAlbum, 0}, {KernelOp::NextAlbum, 0}},
    {{KernelOp::FirstGenre, 0}, {KernelOp::NextGenre, 0}},
    // The tracks, with or without their records.
    {{KernelOp::FirstTrack, KernelOp::FirstTrackWithInfo}, {KernelOp::NextTrack, KernelOp::NextTrackWithInfo}},
    {{KernelOp::FirstDataItem, 0}, {KernelOp::NextDataItem, 0}},
    {{KernelOp::FirstPlaylist, 0}, {KernelOp::NextPlaylist, 0}},
    {{KernelOp::FirstPlaylistTrack, 0}, {KernelOp::NextPlaylistTrack, 0}},
    {{KernelOp::FirstQueueItem, 0}, {KernelOp::NextQueueItem, 0}},
    {{KernelOp::FirstFmPreset, 0}, {KernelOp::NextFmPreset, 0}},
    {{KernelOp::FirstNote, 0}, {KernelOp::NextNote, 0}},
    {{KernelOp::FirstContact, 0}, {KernelOp::NextContact, 0}},
};

struct ListStep {
  std::size_t kind = ListWalks::kKinds;  // kKinds: no list step
  bool first = false;
};

ListStep StepOf(int32_t code) {
  for (std::size_t kind = 0; kind < ListWalks::kKinds; ++kind) {
    const ListCodes& list = kLists[kind];
    for (int i = 0; i < 2; ++i) {
      if (list.first[i] == code) return {kind, true};
      if (list.next[i] == code) return {kind, false};
    }
  }
  return {};
}

// Operations served by the library and playlist indexes or the query engine, which rebuild what is
// stale by walking the device's own lists.
bool MayRebuild(int32_t code) {
  const KernelOperation* op = FindKernelOperation(code);
  return op != nullptr && (op->body == OpBody::Index || op->body == OpBody::Query);
}

// A range of the record's bytes.
struct Span {
  std::size_t offset = 0;
  std::size_t size = 0;
};

template <typename Field>
constexpr Span SpanOf(std::size_t offset) {
  return {offset, sizeof(Field)};
}

// The fields a Next answers in, the one of them that names the item (size 0: none), and the argument
// that names the list it walks (size 0: none).
struct AnswerLayout {
  Span answer[4];
  int count = 0;
  Span key;
  Span item;
};

AnswerLayout LayoutOf(int32_t code) {
  const Span result = SpanOf<int32_t>(offsetof(KernelRequest, IntResult));
  const Span text = SpanOf<FixedText>(offsetof(KernelRequest, TextResult));
  const Span id = SpanOf<KernelId>(offsetof(KernelRequest, IdArg));
  const Span id2 = SpanOf<KernelId>(offsetof(KernelRequest, IdArg2));
  const KernelOperation* op = FindKernelOperation(code);
  const Span name = SpanOf<FixedText>(offsetof(KernelRequest, TextArg1));
  switch (op != nullptr ? op->shape : OpShape::Void) {
    case OpShape::IntOutId: return {{result, text, id}, 3, {}, id};
    case OpShape::IntIdOutId2: return {{result, text, id2}, 3, id, id2};
    case OpShape::IntOutName: return {{result, text, name}, 3, {}, name};
    case OpShape::IntOutIdRecordOut:
      return {{result, text, id, SpanOf<_AUDIODATA>(offsetof(KernelRequest, TrackRecord))}, 4, {}, id};
    default: return {{{0, sizeof(KernelRequest)}}, 1, {}, {}};  // the whole record
  }
}

unsigned char* BytesOf(KernelRequest& request) { return reinterpret_cast<unsigned char*>(&request); }
const unsigned char* BytesOf(const KernelRequest& request) { return reinterpret_cast<const unsigned char*>(&request); }

// The fields' bytes one after another.
std::string SpanBytes(const KernelRequest& request, const Span* spans, int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i) {
    bytes.append(reinterpret_cast<const char*>(BytesOf(request) + spans[i].offset), spans[i].size);
  }
  return bytes;
}

void PutSpanBytes(const std::string& bytes, const Span* spans, int count, KernelRequest& request) {
  std::size_t at = 0;
  for (int i = 0; i < count; ++i) {
    std::memcpy(BytesOf(request) + spans[i].offset, bytes.data() + at, spans[i].size);
    at += spans[i].size;
  }
}

// The item an answer names: empty at the list's end.
std::string ItemOf(const KernelRequest& answer, const Span& item) {
  if (answer.IntResult == 0 || item.size == 0) return {};
  return SpanBytes(answer, &item, 1);
}

// Packed bytes: runs of zero bytes and of other bytes in turn, each as its length (7 bits a byte), the
// other bytes after their length. Texts and ids are mostly zeros past their end.
void PutLength(std::string& out, std::size_t n) {
  while (n >= 0x80) {
    out.push_back(static_cast<char>(0x80 | (n & 0x7F)));
    n >>= 7;
  }
  out.push_back(static_cast<char>(n));
}

std::size_t TakeLength(const std::string& in, std::size_t& at) {
  std::size_t n = 0;
  for (int shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(in[at++]);
    n |= static_cast<std::size_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) return n;
  }
}

// The first byte from `at` on that is not zero; `size` when there is none. Eight bytes a step: a record is
// mostly zeros.
std::size_t SkipZeros(const unsigned char* bytes, std::size_t at, std::size_t size) {
  for (uint64_t word; at + sizeof word <= size; at += sizeof word) {
    std::memcpy(&word, bytes + at, sizeof word);
    if (word != 0) break;
  }
  while (at < size && bytes[at] == 0) ++at;
  return at;
}

void PackBytes(const unsigned char* bytes, std::size_t size, std::string& out) {
  constexpr std::size_t kWorthARun = 4;  // shorter zero runs stay among the other bytes
  std::size_t at = 0;
  while (at < size) {
    const std::size_t zeros = SkipZeros(bytes, at, size);
    std::size_t end = zeros;
    while (end < size) {
      const void* zero = std::memchr(bytes + end, 0, size - end);
      if (zero == nullptr) {
        end = size;
        break;
      }
      end = static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - bytes);
      std::size_t run = end;
      while (run < size && bytes[run] == 0 && run - end < kWorthARun) ++run;
      if (run == size || run - end >= kWorthARun) break;
      end = run;
    }
    PutLength(out, zeros - at);
    PutLength(out, end - zeros);
    out.append(reinterpret_cast<const char*>(bytes + zeros), end - zeros);
    at = end;
  }
}

void UnpackBytes(const std::string& in, std::size_t& at, unsigned char* bytes, std::size_t size) {
  std::size_t filled = 0;
  while (filled < size) {
    const std::size_t zeros = TakeLength(in, at);
    std::memset(bytes + filled, 0, zeros);
    filled += zeros;
    const std::size_t others = TakeLength(in, at);
    std::memcpy(bytes + filled, in.data() + at, others);
    at += others;
    filled += others;
  }
}

// The field that names the items of a kind of list, in its First's answers as in its Nexts'.
Span ItemField(std::size_t kind) { return LayoutOf(kLists[kind].next[0]).item; }

}  // namespace

ListWalks::ListWalks() : scratch_(std::make_unique<KernelRequest>()) {}
ListWalks::~ListWalks() = default;

ListWalks::Walk* ListWalks::Find(int32_t caller, std::size_t kind) {
  for (Walk& walk : walks_) {
    if (walk.caller == caller && walk.kind == kind) return &walk;
  }
  return nullptr;
}

uint64_t ListWalks::DroppedKey(int32_t caller, std::size_t kind) {
  return (uint64_t{static_cast<uint32_t>(caller)} << 8) | kind;
}

ListWalks::Walk& ListWalks::Start(int32_t caller, std::size_t kind) {
  dropped_.erase(DroppedKey(caller, kind));
  Walk* walk = Find(caller, kind);
  if (walk == nullptr && walks_.size() < kMaxWalks) walk = &walks_.emplace_back();
  if (walk == nullptr) {  // the walk used longest ago gives way, and its caller is told at its next step
    walk = &*std::min_element(walks_.begin(), walks_.end(),
                              [](const Walk& a, const Walk& b) { return a.used < b.used; });
    dropped_.insert(DroppedKey(walk->caller, walk->kind));
  }
  DropKept(*walk);
  walk->caller = caller;
  walk->kind = kind;
  walk->serial = ++serials_;
  walk->used = ++uses_;
  walk->first.clear();
  walk->served = 0;
  walk->device_at = 0;
  walk->changes = kStale;
  walk->recent_end = 0;
  return *walk;
}

void ListWalks::Lose(Walk& walk, const char* detail) {
  if (owner_[walk.kind] == walk.serial) owner_[walk.kind] = 0;
  DropKept(walk);
  dropped_.insert(DroppedKey(walk.caller, walk.kind));
  if (&walk != &walks_.back()) walk = std::move(walks_.back());
  walks_.pop_back();
  throw KernelDeviceException(static_cast<uint32_t>(request_channel::kReplyBusyCode),
                              request_channel::kReplyBusySource, detail);
}

void ListWalks::Displace(std::size_t except) {
  for (std::size_t kind = 0; kind < kKinds; ++kind) {
    if (kind != except) owner_[kind] = 0;
  }
}

void ListWalks::DropKept(Walk& walk) {
  kept_bytes_ -= walk.kept.size();
  std::string().swap(walk.kept);
  std::string().swap(walk.kept_key);
  walk.kept_read = 0;
  walk.kept_count = 0;
  walk.kept_code = 0;
}

void ListWalks::Served(Walk& walk, const KernelRequest& answer, uint64_t changes) {
  walk.changes = changes;
  walk.recent[walk.recent_end++ % kRecent] = ItemOf(answer, ItemField(walk.kind));
}

void ListWalks::Clear() {
  for (const Walk& walk : walks_) dropped_.insert(DroppedKey(walk.caller, walk.kind));
  walks_.clear();
  owner_.fill(0);
  kept_bytes_ = 0;
}

void ListWalks::ListsChanged() {
  for (Walk& walk : walks_) {
    DropKept(walk);
    walk.changes = kStale;
  }
  Displace(kKinds);
}

void ListWalks::DeviceReopened() { ListsChanged(); }

void ListWalks::Ended(const DeviceState& device) {
  if (device.takings != serving_takings_) Displace(kKinds);  // the operation let go of the device meanwhile
  takings_ = device.takings;
  if (device.changes != changes_) {
    changes_ = device.changes;
    ListsChanged();
  }
}

bool ListWalks::ServeKept(KernelRequest& request, uint64_t changes) {
  if (changes != changes_) {  // changed outside the channel: the answers kept may name what is gone
    changes_ = changes;
    ListsChanged();
    return false;
  }
  const ListStep step = StepOf(request.CommandCode);
  if (request.CallerThreadId == 0 || step.kind == kKinds || step.first) return false;
  Walk* walk = Find(request.CallerThreadId, step.kind);
  if (walk == nullptr || walk->kept_count == 0 || walk->kept_code != request.CommandCode) return false;
  const AnswerLayout layout = LayoutOf(request.CommandCode);
  if (SpanBytes(request, &layout.key, 1) != walk->kept_key) return false;
  for (int i = 0; i < layout.count; ++i) {
    UnpackBytes(walk->kept, walk->kept_read, BytesOf(request) + layout.answer[i].offset, layout.answer[i].size);
  }
  request.ErrorCode = 0;
  request.InfoFlag = 0;
  walk->used = ++uses_;
  ++walk->served;
  Served(*walk, request, changes);
  if (--walk->kept_count == 0) DropKept(*walk);
  return true;
}

void ListWalks::Serve(KernelRequest& request, const DeviceState& device,
                      const std::function<void(KernelRequest&)>& dispatch) {
  if (device.takings != takings_ + 1) Displace(kKinds);  // someone else had the device in between
  if (device.changes != changes_) {
    changes_ = device.changes;
    ListsChanged();
  }
  serving_takings_ = device.takings;
  const int32_t code = request.CommandCode;
  const int32_t caller = request.CallerThreadId;
  const ListStep step = StepOf(code);
  const bool rebuilds = (step.kind == kKinds || step.first) && MayRebuild(code);

  if (step.kind == kKinds) {
    // An Open of the open device leaves it as it is.
    if (code == KernelOp::CloseDevice || (code == KernelOp::OpenDevice && !device.open)) DeviceReopened();
    if (rebuilds) Displace(kKinds);
    dispatch(request);
    return;
  }
  if (rebuilds) Displace(step.kind);
  uint64_t& owner = owner_[step.kind];
  if (caller == 0) {
    owner = 0;
    dispatch(request);
    return;
  }
  if (step.first) {
    Walk& walk = Start(caller, step.kind);
    PackBytes(BytesOf(request), sizeof request, walk.first);
    owner = 0;
    dispatch(request);
    owner = walk.serial;
    Served(walk, request, device.changes);
    return;
  }
  Walk* walk = Find(caller, step.kind);
  if (walk == nullptr) {
    if (dropped_.contains(DroppedKey(caller, step.kind))) {
      throw KernelDeviceException(static_cast<uint32_t>(request_channel::kReplyBusyCode),
                                  request_channel::kReplyBusySource, kWalkDropped);
    }
    owner = 0;  // no First of this caller's: the device's own position
    dispatch(request);
    return;
  }
  walk->used = ++uses_;
  DropKept(*walk);  // answers read for another code or list
  if (owner == walk->serial && walk->device_at == walk->served && walk->changes == device.changes) {
    owner = 0;
    dispatch(request);
    owner = walk->serial;
    walk->device_at = ++walk->served;
    Served(*walk, request, device.changes);
    return;
  }
  Replay(*walk, request, dispatch);
}

uint32_t ListWalks::Place(Walk& walk, KernelRequest& request, const std::function<void(KernelRequest&)>& dispatch) {
  KernelRequest& scratch = *scratch_;
  // Every Next goes out as the caller sent this one: its answer fields put back before each.
  const AnswerLayout layout = LayoutOf(request.CommandCode);
  const std::string sent = SpanBytes(request, layout.answer, layout.count);
  const auto first = [&] {
    std::size_t at = 0;
    UnpackBytes(walk.first, at, BytesOf(scratch), sizeof scratch);
    dispatch(scratch);
    const std::string item = ItemOf(scratch, layout.item);
    const bool more = scratch.IntResult != 0;
    scratch = request;
    scratch.IntResult = more ? 1 : 0;
    PutSpanBytes(item, &layout.item, item.empty() ? 0 : 1, scratch);
    return more;
  };
  const auto next = [&] {
    PutSpanBytes(sent, layout.answer, layout.count, scratch);
    dispatch(scratch);
    return scratch.IntResult != 0;
  };

  const std::size_t count = std::min<std::size_t>(walk.recent_end, kRecent);
  if (walk.changes != kStale || count == 0 || layout.item.size == 0) {
    // The list is as it was: as many Nexts as were served.
    bool more = first();
    uint32_t n = 0;
    for (; n < walk.served && more; ++n) more = next();
    return n;
  }

  // After the latest of the walk's last items still listed (its items, oldest first, stand in that order).
  const auto recent = [&](std::size_t r) -> const std::string& {
    return walk.recent[(walk.recent_end - count + r) % kRecent];
  };
  const bool at_end = recent(count - 1).empty();
  int best = -1;
  uint32_t best_at = 0;
  uint32_t n = 0;
  for (bool more = first(); more; more = next(), ++n) {
    if (at_end) continue;
    const std::string item = ItemOf(scratch, layout.item);
    for (int r = static_cast<int>(count) - 1; r > best; --r) {
      if (recent(static_cast<std::size_t>(r)) != item) continue;
      best = r;
      best_at = n;
      break;
    }
    if (best == static_cast<int>(count) - 1) return n;
  }
  if (at_end) return n;
  if (best < 0) Lose(walk, kWalkLost);
  bool more = first();
  for (n = 0; n < best_at && more; ++n) more = next();
  return n;
}

void ListWalks::Replay(Walk& walk, KernelRequest& request, const std::function<void(KernelRequest&)>& dispatch) {
  uint64_t& owner = owner_[walk.kind];
  owner = 0;
  const uint32_t placed = Place(walk, request, dispatch);
  KernelRequest& scratch = *scratch_;
  const AnswerLayout layout = LayoutOf(request.CommandCode);
  const std::string sent = SpanBytes(request, layout.answer, layout.count);
  dispatch(request);
  walk.served = placed + 1;
  walk.device_at = walk.served;
  owner = walk.serial;
  Served(walk, request, changes_);
  if (request.IntResult == 0) return;

  // As many answers ahead as the replay cost: the next replay comes at twice the position, if at all.
  const uint32_t ahead = std::max(kMinAhead, walk.served);
  scratch = request;
  walk.kept_code = request.CommandCode;
  walk.kept_key = SpanBytes(scratch, &layout.key, 1);
  try {
    for (uint32_t n = 0; n < ahead && (n < kMinAhead || kept_bytes_ + walk.kept.size() < kMaxKeptBytes); ++n) {
      PutSpanBytes(sent, layout.answer, layout.count, scratch);
      dispatch(scratch);
      if (scratch.ErrorCode != 0 || scratch.InfoFlag != 0) {
        owner = 0;  // an answer with a message is the caller's to meet: it is read again then
        break;
      }
      for (int i = 0; i < layout.count; ++i) {
        PackBytes(BytesOf(scratch) + layout.answer[i].offset, layout.answer[i].size, walk.kept);
      }
      ++walk.kept_count;
      ++walk.device_at;
      if (scratch.IntResult == 0) break;
    }
  } catch (...) {
    owner = 0;  // the failure is the caller's to meet at its next step
  }
  kept_bytes_ += walk.kept.size();
  if (walk.kept_count == 0) DropKept(walk);
}
