#include "compat/shell/shell_malloc.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace compat {

const Guid kIidIMalloc = SystemGuid(0x00000002);

class HeapMalloc final : public RefCounted<IMalloc> {
 public:
  void* Alloc(std::size_t size) override {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) return nullptr;
    try {
      std::lock_guard<std::mutex> hold(mutex_);
      blocks_[block] = size;
    } catch (const std::bad_alloc&) {
      std::free(block);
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
    void* moved = std::realloc(block, size == 0 ? 1 : size);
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
      if (blocks_.erase(block) == 0) return;  // not ours: never free a foreign pointer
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
  std::mutex mutex_;
  std::unordered_map<void*, std::size_t> blocks_;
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
