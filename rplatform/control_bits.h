// "IControlBits": named 64-bit masks, the runtime's switches for diagnostics, and the "debug" shell command
// that lists, shows, extends and removes them.
#pragma once

#include <cstdint>

#include "rplatform/interfaces.h"
#include "rplatform/rcore/rhash_table.h"

namespace oru {

class ControlBitsImpl : public IControlBits {
 public:
  // Takes its lock from the platform.
  explicit ControlBitsImpl(IRPlatform* platform);
  ~ControlBitsImpl() override;

  // False when the lock could not be had.
  bool Usable() const { return lock_ != nullptr; }

  int32_t SetBits(const char* name, uint32_t low, uint32_t high) override;
  int32_t ClearBits(const char* name, uint32_t low, uint32_t high) override;
  int32_t DefineBits(const char* name, uint32_t low, uint32_t high) override;
  int32_t GetBits(const char* name, uint64_t* mask) override;
  uint64_t GetBitsValue(const char* name) override;
  int32_t RemoveBits(const char* name) override;
  int32_t EnumerateBits(ControlBitsEnumerator** enumerator) override;
  int32_t FreeEnumerator(ControlBitsEnumerator* enumerator) override;
  int32_t DebugCommand(int argc, char** argv) override;

 private:
  struct Entry;
  Entry* Find(const char* name);

  IRPlatform* platform_;
  ORMutexImpl* lock_;
  RHashTable<const char*, Entry*> table_{TextKeyHash, TextKeyCompare};
};

// The "debug" command over any control-bit interface (2 without one).
int32_t RunDebugCommand(IControlBits* bits, int argc, char** argv);

}  // namespace oru
