#include "manager/app/list_walks.h"

#include <algorithm>

#include "core/requests/operation_table.h"

namespace {

// The list pairs by the position they share: the First codes, then the Next codes (0: none).
struct ListCodes {
  int32_t first[2];
  int32_t next[2];
};

constexpr ListCodes kLists[ListWalks::kKinds] = {
    {{3020, 0}, {3030, 0}},        // memory segments
    {{4020, 0}, {4030, 0}},        // tracks matching artist, album, genre
    {{4260, 0}, {4270, 0}},        // artists
    {{4280, 0}, {4290, 0}},        // albums
    {{4300, 0}, {4310, 0}},        // genres
    {{6020, 6080}, {6030, 6090}},  // tracks, with or without their records
    {{7020, 0}, {7030, 0}},        // a folder's data items
    {{8020, 0}, {8030, 0}},        // playlists
    {{8060, 0}, {8070, 0}},        // a playlist's tracks
    {{9110, 0}, {9120, 0}},        // the Active Queue
    {{10050, 0}, {10060, 0}},      // FM presets
    {{11110, 0}, {11120, 0}},      // notes
    {{12110, 0}, {12120, 0}},      // contacts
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

}  // namespace

ListWalks::ListWalks() : scratch_(std::make_unique<KernelRequest>()) {}
ListWalks::~ListWalks() = default;

ListWalks::Walk* ListWalks::Find(int32_t caller, std::size_t kind) {
  for (Walk& walk : walks_) {
    if (walk.caller == caller && walk.kind == kind) return &walk;
  }
  return nullptr;
}

ListWalks::Walk& ListWalks::Start(int32_t caller, std::size_t kind) {
  Walk* walk = Find(caller, kind);
  if (walk == nullptr && walks_.size() < kMaxWalks) walk = &walks_.emplace_back();
  if (walk == nullptr) {  // the walk used longest ago gives way
    walk = &*std::min_element(walks_.begin(), walks_.end(), [](const Walk& a, const Walk& b) { return a.used < b.used; });
  }
  walk->caller = caller;
  walk->kind = kind;
  if (!walk->first) walk->first = std::make_unique<KernelRequest>();
  walk->steps = 0;
  return *walk;
}

void ListWalks::Displace(std::size_t except) {
  for (std::size_t kind = 0; kind < kKinds; ++kind) {
    if (kind != except) owner_[kind] = 0;
  }
}

void ListWalks::Serve(KernelRequest& request, uint64_t takings, const std::function<void(KernelRequest&)>& dispatch) {
  if (takings != takings_ + 1) Displace(kKinds);  // someone else had the device in between
  const int32_t code = request.CommandCode;
  const int32_t caller = request.CallerThreadId;
  const ListStep step = StepOf(code);
  const bool rebuilds = (step.kind == kKinds || step.first) && MayRebuild(code);

  if (step.kind == kKinds) {
    if (rebuilds) Displace(kKinds);
    dispatch(request);
    return;
  }
  if (rebuilds) Displace(step.kind);
  int32_t& owner = owner_[step.kind];
  if (caller == 0) {
    owner = 0;
    dispatch(request);
    return;
  }
  if (step.first) {
    Walk& walk = Start(caller, step.kind);
    walk.used = ++uses_;
    *walk.first = request;
    owner = 0;
    dispatch(request);
    owner = caller;
    return;
  }
  Walk* walk = Find(caller, step.kind);
  if (walk == nullptr) {  // no First of this caller's: the device's own position
    owner = 0;
    dispatch(request);
    return;
  }
  walk->used = ++uses_;
  if (owner != caller) {
    owner = 0;
    *scratch_ = *walk->first;
    dispatch(*scratch_);
    for (uint32_t n = 0; n < walk->steps && scratch_->IntResult != 0; ++n) {
      *scratch_ = request;
      dispatch(*scratch_);
    }
  }
  dispatch(request);
  owner = caller;
  ++walk->steps;
}
