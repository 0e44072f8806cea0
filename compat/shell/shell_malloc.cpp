#include "compat/shell/shell_malloc.h"

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif

namespace compat {

const Guid kIidIMalloc = SystemGuid(0x00000002);

// Blocks of a few kilobytes (the item-id lists of a folder view, one per row) are cut from slabs of 2 MB that
// ask for huge pages: a view of tens of thousands of rows then faults in a few dozen pages, not one per
// 4 KB, where the system has huge pages to give (elsewhere it costs what malloc would). A slab goes back to
// the system when its last block is freed. Not thread-safe: its owner locks.
class SlabPool {
 public:
  static constexpr std::size_t kSmallest = 2048;
  static constexpr std::size_t kLargest = 16384;
  static constexpr std::size_t kSlabBytes = std::size_t{2} << 20;

  SlabPool() = default;
  SlabPool(const SlabPool&) = delete;
  SlabPool& operator=(const SlabPool&) = delete;
  ~SlabPool() {
    for (auto& [base, slab] : slabs_) Unmap(base);
  }

  // Whether blocks of `size` bytes come from slabs.
  static bool Pooled(std::size_t size) { return size >= kSmallest && size <= kLargest; }

  // A block of `size` bytes; null when the size is not pooled or no slab can be mapped.
  void* Take(std::size_t size) {
    if (!Pooled(size)) return nullptr;
    const std::size_t stride = Stride(size);
    std::set<char*>& roomy = roomy_[stride];
    char* base;
    if (!roomy.empty()) {
      base = *roomy.begin();
    } else {
      base = Map();
      if (base == nullptr) return nullptr;
      try {
        Slab slab;
        slab.stride = stride;
        slabs_.emplace(base, std::move(slab));
        roomy.insert(base);
      } catch (const std::bad_alloc&) {
        slabs_.erase(base);
        Unmap(base);
        return nullptr;
      }
    }
    Slab& slab = slabs_.at(base);
    char* block;
    if (!slab.free.empty()) {
      block = slab.free.back();
      slab.free.pop_back();
    } else {
      block = base + slab.cut++ * stride;
    }
    ++slab.used;
    if (slab.free.empty() && slab.cut == kSlabBytes / stride) roomy.erase(base);
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(block, size);
#endif
    return block;
  }

  // Whether the block is a slab's.
  bool Owns(const void* block) { return SlabOf(static_cast<const char*>(block)) != slabs_.end(); }

  // Takes back a block of `size` bytes; false when it is not a slab's.
  bool Give(void* given, std::size_t size) {
    char* block = static_cast<char*>(given);
    auto it = SlabOf(block);
    if (it == slabs_.end()) return false;
    char* const base = it->first;
    Slab& slab = it->second;
#if defined(__SANITIZE_ADDRESS__)
    ASAN_POISON_MEMORY_REGION(block, size);
#else
    (void)size;
#endif
    if (--slab.used == 0) {
      roomy_[slab.stride].erase(base);
      slabs_.erase(it);
      Unmap(base);
      return true;
    }
    // The free list never outgrows the slab's blocks: reserved on first use.
    if (slab.free.capacity() == 0) slab.free.reserve(kSlabBytes / slab.stride);
    slab.free.push_back(block);
    roomy_[slab.stride].insert(base);
    return true;
  }

 private:
  struct Slab {
    std::size_t stride = 0;
    std::size_t cut = 0;   // blocks cut from the slab so far
    std::size_t used = 0;  // of them in use
    std::vector<char*> free;
  };

  std::map<char*, Slab>::iterator SlabOf(const char* block) {
    auto it = slabs_.upper_bound(const_cast<char*>(block));
    if (it == slabs_.begin()) return slabs_.end();
    --it;
    return block < it->first + kSlabBytes ? it : slabs_.end();
  }

  static std::size_t Stride(std::size_t size) {
#if defined(__SANITIZE_ADDRESS__)
    size += 32;  // a poisoned gap after each block
#endif
    return (size + 15) & ~std::size_t{15};
  }

  // A slab aligned to its size (so that it can be one huge page); null when none can be mapped.
  static char* Map() {
    void* mapped = ::mmap(nullptr, 2 * kSlabBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    char* start = static_cast<char*>(mapped);
    char* base = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(start) + kSlabBytes - 1) & ~(kSlabBytes - 1));
    if (base > start) ::munmap(start, static_cast<std::size_t>(base - start));
    char* end = start + 2 * kSlabBytes;
    if (end > base + kSlabBytes) ::munmap(base + kSlabBytes, static_cast<std::size_t>(end - (base + kSlabBytes)));
    ::madvise(base, kSlabBytes, MADV_HUGEPAGE);  // a hint: without huge pages the slab has small ones
#if defined(__SANITIZE_ADDRESS__)
    ASAN_POISON_MEMORY_REGION(base, kSlabBytes);
    __lsan_register_root_region(base, kSlabBytes);
#endif
    return base;
  }

  static void Unmap(char* base) {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_unregister_root_region(base, kSlabBytes);
    ASAN_UNPOISON_MEMORY_REGION(base, kSlabBytes);
#endif
    ::munmap(base, kSlabBytes);
  }

  std::map<char*, Slab> slabs_;                    // by base address
  std::map<std::size_t, std::set<char*>> roomy_;   // by stride: the slabs with room
};

class HeapMalloc final : public RefCounted<IMalloc> {
 public:
  void* Alloc(std::size_t size) override {
    // A block of the heap is had outside the lock; a slab's under it (the heap's when no slab can be had).
    void* block = nullptr;
    if (!SlabPool::Pooled(size)) {
      block = std::malloc(size == 0 ? 1 : size);
      if (block == nullptr) return nullptr;
    }
    std::lock_guard<std::mutex> hold(mutex_);
    if (block == nullptr) block = Take(size);
    if (block == nullptr) return nullptr;
    try {
      blocks_[block] = size;
    } catch (const std::bad_alloc&) {
      Give(block, size);
      return nullptr;
    }
    return block;
  }
  void* Realloc(void* block, std::size_t size) override {
    if (block == nullptr) return Alloc(size);
    std::lock_guard<std::mutex> hold(mutex_);
    // The entry is taken out and put back re-keyed: no allocation, and the table keeps its size.
    auto node = blocks_.extract(block);
    if (node.empty()) return nullptr;
    void* moved = Move(block, node.mapped(), size);
    if (moved != nullptr) {
      node.key() = moved;
      node.mapped() = size;
    }
    blocks_.insert(std::move(node));
    return moved;
  }
  void Free(void* block) override {
    if (block == nullptr) return;
    {
      std::lock_guard<std::mutex> hold(mutex_);
      auto found = blocks_.find(block);
      if (found == blocks_.end()) return;  // not ours: never free a foreign pointer
      const std::size_t size = found->second;
      blocks_.erase(found);
      if (pool_.Give(block, size)) return;
    }
    std::free(block);
  }
  std::size_t GetSize(void* block) override {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto it = blocks_.find(block);
    return it == blocks_.end() ? SIZE_MAX : it->second;
  }
  std::int32_t DidAlloc(void* block) override {
    std::lock_guard<std::mutex> hold(mutex_);
    return blocks_.count(block) != 0 ? 1 : 0;
  }
  void HeapMinimize() override {}

  std::size_t Live() {
    std::lock_guard<std::mutex> hold(mutex_);
    return blocks_.size();
  }

 protected:
  bool Supports(const Guid& iid) const override { return iid == kIidIMalloc; }

 private:
  // With the lock held: a block from the pool or the heap, given back where it came from.
  void* Take(std::size_t size) {
    void* block = pool_.Take(size);
    return block != nullptr ? block : std::malloc(size == 0 ? 1 : size);
  }
  void Give(void* block, std::size_t size) {
    if (!pool_.Give(block, size)) std::free(block);
  }
  // The block resized; null when it cannot be (the block then stays as it was).
  void* Move(void* block, std::size_t old_size, std::size_t size) {
    if (!pool_.Owns(block)) return std::realloc(block, size == 0 ? 1 : size);
    void* moved = Take(size);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, block, std::min(old_size, size));
    Give(block, old_size);
    return moved;
  }

  std::mutex mutex_;
  std::unordered_map<void*, std::size_t> blocks_;
  SlabPool pool_;
};

namespace {

// The installed allocator; the default one lives for the whole process.
std::atomic<IMalloc*>& Current() {
  static IMalloc* const heap = CreateHeapMalloc();
  static std::atomic<IMalloc*> current{heap};
  return current;
}

}  // namespace

IMalloc* CreateHeapMalloc() { return new HeapMalloc(); }

std::size_t LiveBlocks(IMalloc& malloc) {
  auto* heap = dynamic_cast<HeapMalloc*>(&malloc);
  return heap == nullptr ? 0 : heap->Live();
}

HRESULT ShellGetMalloc(IMalloc** out) {
  if (out == nullptr) return kEInvalidArg;
  *out = Current().load();
  (*out)->AddRef();
  return kSOk;
}

IMalloc& ShellMalloc() { return *Current().load(); }

void InstallShellMalloc(IMalloc* malloc) {
  if (malloc == nullptr) return;
  malloc->AddRef();
  Current().store(malloc);  // the one before keeps its reference: it may still own blocks in use
}

ScopedShellMalloc::ScopedShellMalloc(IMalloc* malloc) : previous_(Current().load()) {
  malloc->AddRef();
  Current().store(malloc);
}

ScopedShellMalloc::~ScopedShellMalloc() {
  IMalloc* installed = Current().exchange(previous_);
  installed->Release();
}

}  // namespace compat
