// KernelId: the device-side identity of an object: four 32-bit id words and a name of up to 256 bytes.
//
// Id[0] identifies the object (a number unique per object of the device, or a sub-kind code for the
// extension's own folders) and is the hash of every map keyed by ids. The record is 276 bytes
// everywhere (request record, item ids, clipboard) and trivially copyable; every writer zero-pads the
// name, so nothing of an earlier name stays behind the terminator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

struct KernelId {
  static constexpr std::size_t kNameCapacity = 256;

  int32_t Id[4] = {};
  char Name[kNameCapacity + 1] = {};  // UTF-8, always terminated
  char Padding[3] = {};

  // The empty id: four zero words, empty name.
  KernelId() = default;
  // An id with the first word `first`; the rest zero.
  explicit KernelId(int32_t first) : Id{first, 0, 0, 0} {}
  KernelId(int32_t id0, int32_t id1, int32_t id2, int32_t id3, std::string_view name = {});

  // Sets the name: at most 256 bytes, cut at a character boundary, the rest of Name zeroed.
  void SetName(std::string_view name);
  // Sets the four words and the name.
  void Set(int32_t id0, int32_t id1, int32_t id2, int32_t id3, std::string_view name = {});
  // Back to the empty id.
  void Clear() { *this = KernelId(); }

  // The name up to its terminator, never reading past the field.
  std::string_view NameView() const { return std::string_view(Name, ::strnlen(Name, sizeof Name)); }

  bool IsEmpty() const { return Id[0] == 0 && Id[1] == 0 && Id[2] == 0 && Id[3] == 0 && Name[0] == 0; }

  // Hash of every map keyed by ids: Id[0] as an unsigned number.
  uint32_t Hash() const { return static_cast<uint32_t>(Id[0]); }

  // The 64-bit number of the id: Id[0] the low and Id[1] the high half; NumberText prints it unsigned.
  uint64_t Number() const {
    return (static_cast<uint64_t>(static_cast<uint32_t>(Id[1])) << 32) | static_cast<uint32_t>(Id[0]);
  }
  std::string NumberText() const { return std::to_string(Number()); }

  // Equal when the 16 id bytes are equal and the names compare equal, case-sensitively.
  friend bool operator==(const KernelId& a, const KernelId& b);
};

static_assert(sizeof(KernelId) == 276);
static_assert(offsetof(KernelId, Id) == 0 && offsetof(KernelId, Name) == 16 &&
              offsetof(KernelId, Padding) == 273);
static_assert(std::is_trivially_copyable_v<KernelId> && std::is_standard_layout_v<KernelId>);

// Hash functor for standard containers keyed by KernelId.
struct KernelIdHash {
  std::size_t operator()(const KernelId& id) const { return id.Hash(); }
};
