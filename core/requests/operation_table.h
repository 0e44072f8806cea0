// The table of KernelDevice operations with request codes, built from kernel_operations.def: position,
// code, name, shape, base body and flags of each of the 214 coded operations, in interface order,
// with lookups by code and the capability codes in ascending order.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// Flags of an operation row.
enum KernelOpFlags : uint32_t {
  kOpPlain = 0,
  kOpCapability = 1,      // the client answers from the capability values it fetched once
  kOpNoReplyCheck = 2,    // the client neither raises nor shows the reply's error and notice fields
  kOpClientConstant = 4,  // the client returns 0 without reading IntResult
  kOpPathReply = 8,       // the text reply is a host path: one over 255 bytes is refused, not cut
  kOpChanges = 16,        // changes the player: its answer (0 done, else refused) must be read
};

// The argument and reply layouts (operation_shapes.h has each one's fields).
#define KOP_SHAPES(X)                                                                       \
  X(Void) X(VoidInt0) X(VoidWindow)                                                         \
  X(Int) X(IntInt) X(IntInt2) X(IntText) X(IntWindow)                                       \
  X(IntId) X(IntIdInt) X(IntIdInt3) X(IntIdText) X(IntIdTextInt) X(IntIdId)                 \
  X(IntOutId) X(IntIdOutId2) X(IntTextOutId) X(IntOutIdTexts)                               \
  X(IntTextRecordOutId) X(IntTextIdOutId2) X(IntTextContactIdOutId2)                        \
  X(IntIdNames) X(IntOutName) X(IntOutNameText)                                             \
  X(IntIdRecordOut) X(IntIdRecordIn) X(IntTextRecordOut) X(IntRecordIn) X(IntOutIdRecordOut) \
  X(Text) X(TextId) X(NoteId) X(IntIdNote) X(IntIdContactOut) X(IntIdContactIn)

enum class OpShape : uint8_t {
#define KOP_SHAPE_ENUM(name) name,
  KOP_SHAPES(KOP_SHAPE_ENUM)
#undef KOP_SHAPE_ENUM
};
inline constexpr std::string_view kOpShapeNames[] = {
#define KOP_SHAPE_NAME(name) #name,
    KOP_SHAPES(KOP_SHAPE_NAME)
#undef KOP_SHAPE_NAME
};
inline constexpr int kOpShapeCount = static_cast<int>(std::size(kOpShapeNames));

// The base object's body of an operation.
enum class OpBody : uint8_t {
  Pure,       // every implementation supplies it
  Zero,       // returns 0 and does nothing
  One,        // returns 1 and does nothing
  EmptyText,  // returns the empty text
  Base,       // the base object's own body (kernel_device.cpp)
  Index,      // the library and playlist indexes and the Active Queue
  Query,      // the query over the device tables
};

struct KernelOperation {
  int32_t position;  // place in the KernelDevice interface (0 is the destructor)
  int32_t code;      // request code
  std::string_view name;
  OpShape shape;
  OpBody body;
  uint32_t flags;
};

// The request code of each coded operation by its name: KernelOp::NextTrack is NextTrack's code.
struct KernelOp {
#define KERNEL_OP(pos, code, name, shape, body, flags) static constexpr int32_t name = code;
#define KERNEL_SLOT(pos, name)
#include "core/requests/kernel_operations.def"
#undef KERNEL_OP
#undef KERNEL_SLOT
};

// The positions without a request code (besides 0 to 3 and the reserved 13).
struct KernelSlot {
  int32_t position;
  std::string_view name;
};

inline constexpr KernelOperation kKernelOperations[] = {
#define KERNEL_OP(pos, code, name, shape, body, flags) {pos, code, #name, OpShape::shape, OpBody::body, flags},
#define KERNEL_SLOT(pos, name)
#include "core/requests/kernel_operations.def"
#undef KERNEL_OP
#undef KERNEL_SLOT
};
inline constexpr std::size_t kKernelOperationCount = std::size(kKernelOperations);

inline constexpr KernelSlot kKernelSlots[] = {
#define KERNEL_OP(pos, code, name, shape, body, flags)
#define KERNEL_SLOT(pos, name) {pos, #name},
#include "core/requests/kernel_operations.def"
#undef KERNEL_OP
#undef KERNEL_SLOT
};

// Codes of the capability rows in ascending order: the order in which the client fetches them.
inline constexpr auto kCapabilityCodes = [] {
  constexpr std::size_t count = [] {
    std::size_t n = 0;
    for (const KernelOperation& op : kKernelOperations) n += (op.flags & kOpCapability) ? 1 : 0;
    return n;
  }();
  std::array<int32_t, count> codes{};
  std::size_t i = 0;
  for (const KernelOperation& op : kKernelOperations)
    if (op.flags & kOpCapability) codes[i++] = op.code;
  std::sort(codes.begin(), codes.end());
  return codes;
}();

// The row of a request code, or nullptr when no operation has that code.
const KernelOperation* FindKernelOperation(int32_t code);
// The row of a coded position, or nullptr.
const KernelOperation* FindKernelOperationAt(int32_t position);
// Index of a capability code in kCapabilityCodes, or nullopt.
std::optional<std::size_t> CapabilityIndex(int32_t code);
