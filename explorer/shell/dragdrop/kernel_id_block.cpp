/*
 * Turns a list of device ids into one flat byte block and back. Numbers are stored and read byte
 * by byte, so the layout does not depend on the processor's byte order or on alignment.
 */
#include "explorer/shell/dragdrop/kernel_id_block.h"

#include <cstring>

namespace {

void PutWord(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t GetWord(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

}  // namespace

std::vector<uint8_t> MakeKernelIdBlock(const std::vector<KernelId>& ids) {
  // The extra record is the header: 2 ids take 276 * 3 = 828 bytes, the second starting at 552.
  // The zero fill also ends each name, which is copied below without a terminator.
  std::vector<uint8_t> block(kKernelIdRecordSize * (ids.size() + 1), 0);
  PutWord(block.data(), static_cast<uint32_t>(ids.size()));
  for (std::size_t k = 0; k < ids.size(); ++k) {
    uint8_t* record = block.data() + kKernelIdRecordSize * (k + 1);
    for (int w = 0; w < 4; ++w) PutWord(record + 4 * w, static_cast<uint32_t>(ids[k].Id[w]));
    const std::string_view name = ids[k].NameView();
    std::memcpy(record + 16, name.data(), name.size());
  }
  return block;
}

std::optional<std::vector<KernelId>> ReadKernelIdBlock(const uint8_t* bytes, std::size_t size) {
  if (bytes == nullptr || size < kKernelIdRecordSize) return std::nullopt;
  const uint32_t count = GetWord(bytes);
  std::vector<KernelId> ids;
  if (count == 0 || count == 0xFFFFFFFFu) return ids;
  // Dividing the size avoids the overflow that multiplying a huge count could cause. With 828
  // bytes, 828 / 276 - 1 = 2, so a count of 3 is refused; the size test above keeps the
  // subtraction from wrapping.
  if (count > size / kKernelIdRecordSize - 1) return std::nullopt;
  ids.reserve(count);
  for (uint32_t k = 1; k <= count; ++k) {
    const uint8_t* record = bytes + kKernelIdRecordSize * k;
    KernelId id;
    for (int w = 0; w < 4; ++w) id.Id[w] = static_cast<int32_t>(GetWord(record + 4 * w));
    const char* name = reinterpret_cast<const char*>(record + 16);
    // The bounded length search stops at the end of the field when no zero byte is found there.
    id.SetName(std::string_view(name, ::strnlen(name, KernelId::kNameCapacity)));
    ids.push_back(id);
  }
  return ids;
}
