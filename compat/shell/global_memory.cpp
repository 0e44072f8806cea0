#include "compat/shell/global_memory.h"

#include <atomic>
#include <cstring>
#include <new>

namespace compat {

struct GlobalBlock {
  std::vector<std::uint8_t> bytes;
  std::atomic<int> locks{0};
};

HGlobal GlobalAlloc(std::size_t size) {
  try {
    auto* block = new GlobalBlock;
    block->bytes.assign(size, 0);
    return block;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

HGlobal GlobalFromBytes(const std::vector<std::uint8_t>& bytes) {
  HGlobal block = GlobalAlloc(bytes.size());
  if (block != nullptr && !bytes.empty()) std::memcpy(block->bytes.data(), bytes.data(), bytes.size());
  return block;
}

std::uint8_t* GlobalLock(HGlobal block) {
  if (block == nullptr) return nullptr;
  ++block->locks;
  static std::uint8_t empty = 0;
  return block->bytes.empty() ? &empty : block->bytes.data();
}

bool GlobalUnlock(HGlobal block) {
  if (block == nullptr) return false;
  int locks = block->locks.load();
  while (locks > 0 && !block->locks.compare_exchange_weak(locks, locks - 1)) {
  }
  return locks > 1;
}

std::size_t GlobalSize(HGlobal block) { return block == nullptr ? 0 : block->bytes.size(); }

HGlobal GlobalFree(HGlobal block) {
  delete block;
  return nullptr;
}

std::vector<std::uint8_t> GlobalBytes(HGlobal block) {
  return block == nullptr ? std::vector<std::uint8_t>() : block->bytes;
}

void ReleaseStgMedium(StgMedium* medium) {
  if (medium == nullptr) return;
  if (medium->ReleaseObject != nullptr) {
    medium->ReleaseObject->Release();
  } else if (medium->Tymed == kTymedHGlobal) {
    GlobalFree(medium->Global);
  }
  *medium = StgMedium{};
}

namespace {
constexpr std::size_t kDropFilesHeader = 20;

void PutWord(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}
std::uint32_t Word(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | bytes[at + i];
  return value;
}
}  // namespace

std::vector<std::uint8_t> MakeDropFiles(const std::vector<std::string>& paths) {
  std::vector<std::uint8_t> block(kDropFilesHeader, 0);
  PutWord(block, 0, kDropFilesHeader);
  for (const std::string& path : paths) {
    block.insert(block.end(), path.begin(), path.end());
    block.push_back(0);
  }
  block.push_back(0);
  return block;
}

std::optional<std::vector<std::string>> ReadDropFiles(const std::vector<std::uint8_t>& block) {
  if (block.size() < kDropFilesHeader) return std::nullopt;
  const std::uint32_t offset = Word(block, 0);
  if (Word(block, 16) != 0 || offset < kDropFilesHeader || offset >= block.size()) return std::nullopt;
  std::vector<std::string> paths;
  std::size_t at = offset;
  while (true) {
    if (at >= block.size()) return std::nullopt;  // the list is not ended inside the block
    if (block[at] == 0) return paths;
    const auto* start = block.data() + at;
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(start, 0, block.size() - at));
    if (end == nullptr) return std::nullopt;
    paths.emplace_back(reinterpret_cast<const char*>(start), static_cast<std::size_t>(end - start));
    at += paths.back().size() + 1;
  }
}

}  // namespace compat
