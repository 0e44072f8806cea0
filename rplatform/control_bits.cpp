/*
 * Keeps a lock-guarded table from names to 64-bit masks and runs the shell command that works on
 * it. Callers pass masks as two 32-bit halves, which are joined before they touch an entry. Each
 * entry owns the text its table key points to, so an entry is deleted only after its key has left
 * the table. Listing works on a copy of the names, so the lock is not held while the caller walks
 * them. The shell command goes only through the interface and looks up each listed name's mask
 * separately.
 */
#include "rplatform/control_bits.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "rplatform/objects.h"
#include "rplatform/shell.h"
#include "rplatform/status.h"

namespace oru {

struct ControlBitsImpl::Entry {
  std::string name;  // the table's key points into it
  uint64_t mask;
};

namespace {

// The cast applies before the shift, so the high half lands in bits 32 to 63: low 0x1 and high 0x2
// give 0x200000001.
uint64_t Mask(uint32_t low, uint32_t high) { return static_cast<uint64_t>(high) << 32 | low; }

class Enumerator : public ControlBitsEnumerator {
 public:
  ~Enumerator() override {
    for (int32_t i = 0; i < names_.Count(); ++i) std::free(names_[i]);
  }
  // The copy belongs to the enumerator and is freed in its destructor; a name that cannot be
  // copied is left out of the listing.
  void Add(const char* name) {
    if (char* copy = strdup(name)) names_.Append(copy);
  }
  const char* Next() override { return position_ < names_.Count() ? names_[position_++] : nullptr; }

 private:
  RTList<char*> names_{512, true};
  int32_t position_ = 0;
};

// Holds the table's lock for a scope.
class Hold {
 public:
  explicit Hold(ORMutexImpl* lock) : lock_(lock) { lock_->Lock(); }
  ~Hold() { lock_->Unlock(); }

 private:
  ORMutexImpl* lock_;
};

void DebugUsage() {
  ShellWrite("usage: debug name [bitmask]\n");
  ShellWrite("       debug -c name\n");
  ShellWrite("       debug -l\n");
}

}  // namespace

ControlBitsImpl::ControlBitsImpl(IRPlatform* platform)
    : platform_(platform), lock_(platform ? platform->NewMutex() : nullptr) {}

ControlBitsImpl::~ControlBitsImpl() {
  if (!lock_) return;
  {
    // The inner scope releases the lock before DeleteMutex destroys it.
    Hold hold(lock_);
    RTList<const char*> keys(32, true);
    table_.CollectKeys(keys);
    for (int32_t i = 0; i < keys.Count(); ++i) {
      // The collected key points into the entry itself, so the lookup and the removal must both
      // come before the delete.
      Entry* entry = *table_.Find(keys[i], false);
      table_.Remove(keys[i]);
      delete entry;
    }
  }
  platform_->DeleteMutex(lock_);
}

ControlBitsImpl::Entry* ControlBitsImpl::Find(const char* name) {
  Entry** slot = table_.Find(name, false);
  return slot ? *slot : nullptr;
}

int32_t ControlBitsImpl::DefineBits(const char* name, uint32_t low, uint32_t high) {
  if (!name || !lock_) return kRStatusInvalidArgument;
  Hold hold(lock_);
  if (Entry* entry = Find(name)) {
    entry->mask = Mask(low, high);
    return 0;
  }
  auto* entry = new Entry{name, Mask(low, high)};
  // The key is the entry's own string, because the caller's name need not outlive the call.
  if (!table_.Insert(entry->name.c_str(), entry)) {
    delete entry;
    return kRStatusOutOfMemory;
  }
  return 0;
}

int32_t ControlBitsImpl::SetBits(const char* name, uint32_t low, uint32_t high) {
  if (!name || !lock_) return kRStatusInvalidArgument;
  Hold hold(lock_);
  if (Entry* entry = Find(name)) {
    entry->mask |= Mask(low, high);
    return 0;
  }
  return DefineBits(name, low, high);
}

int32_t ControlBitsImpl::ClearBits(const char* name, uint32_t low, uint32_t high) {
  if (!name || !lock_) return kRStatusInvalidArgument;
  Hold hold(lock_);
  if (Entry* entry = Find(name)) {
    // Only the named bits go: mask 0x7 with low 0x2 becomes 0x5, and the entry stays even when its
    // mask reaches 0.
    entry->mask &= ~Mask(low, high);
    return 0;
  }
  return DefineBits(name, 0, 0);
}

int32_t ControlBitsImpl::GetBits(const char* name, uint64_t* mask) {
  // Zeroed before the checks, so a caller that ignores the status reads 0 for an unknown name.
  if (mask) *mask = 0;
  if (!name || !lock_) return kRControlBitsNoSuchName;
  Hold hold(lock_);
  Entry* entry = Find(name);
  if (!entry) return kRControlBitsNoSuchName;
  if (mask) *mask = entry->mask;
  return 0;
}

uint64_t ControlBitsImpl::GetBitsValue(const char* name) {
  uint64_t mask = 0;
  GetBits(name, &mask);
  return mask;
}

int32_t ControlBitsImpl::RemoveBits(const char* name) {
  if (!name || !lock_) return kRControlBitsNoSuchName;
  Hold hold(lock_);
  Entry* entry = Find(name);
  if (!entry) return kRControlBitsNoSuchName;
  table_.Remove(name);
  delete entry;
  return 0;
}

int32_t ControlBitsImpl::EnumerateBits(ControlBitsEnumerator** enumerator) {
  auto* snapshot = new Enumerator;
  // Without a lock the snapshot stays empty, and the caller still gets an enumerator to free.
  if (lock_) {
    Hold hold(lock_);
    RTList<const char*> keys(32, true);
    table_.CollectKeys(keys);
    for (int32_t i = 0; i < keys.Count(); ++i) snapshot->Add(keys[i]);
  }
  *enumerator = snapshot;
  return 0;
}

int32_t ControlBitsImpl::FreeEnumerator(ControlBitsEnumerator* enumerator) {
  delete enumerator;
  return 0;
}

int32_t ControlBitsImpl::DebugCommand(int argc, char** argv) { return RunDebugCommand(this, argc, argv); }

int32_t RunDebugCommand(IControlBits* bits, int argc, char** argv) {
  if (!bits) return 2;
  OptionScanner scanner(argc, argv, "cl");
  bool remove = false;
  bool list = false;
  for (int letter; (letter = ScanOption(&scanner, nullptr)) != 0;) {
    if (letter == 'c') {
      remove = true;
    } else if (letter == 'l') {
      list = true;
    } else {
      DebugUsage();
      return letter == '?' ? 0 : 1;
    }
  }
  const int rest = argc - scanner.index;
  char** args = argv + scanner.index;
  if (rest == 0) {
    if (!list) {
      DebugUsage();
      return 0;
    }
    ControlBitsEnumerator* names = nullptr;
    bits->EnumerateBits(&names);
    while (const char* name = names->Next()) {
      uint64_t mask = 0;
      // The name may have been removed since the snapshot was taken, so this lookup can fail and
      // the status is printed in place of the mask.
      const int32_t status = bits->GetBits(name, &mask);
      ShellPrintf("%-14s ", name);
      if (status == 0) {
        ShellPrintf("%-16I64x\n", mask);
      } else {
        ShellPrintf("(err %lx)\n", status);
      }
    }
    bits->FreeEnumerator(names);
    return 0;
  }
  if (rest == 1) {
    if (remove) {
      bits->RemoveBits(args[0]);
      return 0;
    }
    uint64_t mask = 0;
    const int32_t status = bits->GetBits(args[0], &mask);
    if (status == kRControlBitsNoSuchName) {
      ShellPrintf("debug %s not set\n", args[0]);
    } else if (status != 0) {
      return status;
    } else {
      ShellPrintf("0x%I64x\n", mask);
    }
    return 0;
  }
  if (rest == 2) {
    // The text is read as hexadecimal and split into halves: "100000002" passes low 0x2 and high
    // 0x1. SetBits adds them to the bits already there.
    const uint64_t mask = ParseNumber(args[1], nullptr, 16);
    bits->SetBits(args[0], static_cast<uint32_t>(mask), static_cast<uint32_t>(mask >> 32));
    return 0;
  }
  DebugUsage();
  return 1;
}

}  // namespace oru
