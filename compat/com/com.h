// A small COM layer: GUIDs and their text form, HRESULT values, IUnknown / IClassFactory and a
// reference-counted base with QueryInterface over a table of interface ids.
//
// Interfaces are plain C++ classes with virtual methods in the slot order of their COM definitions;
// objects cross no process or compiler boundary. Every method returns an HRESULT (or a count) and lets
// no exception out.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace compat {

using HRESULT = std::int32_t;

inline constexpr HRESULT kSOk = 0;
inline constexpr HRESULT kSFalse = 1;
inline constexpr HRESULT kENotImpl = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT kENoInterface = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT kEPointer = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT kEFail = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT kEUnexpected = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT kEOutOfMemory = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT kEInvalidArg = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT kClassENoAggregation = static_cast<HRESULT>(0x80040110u);
inline constexpr HRESULT kClassEClassNotAvailable = static_cast<HRESULT>(0x80040111u);

struct Guid {
  std::uint32_t Data1 = 0;
  std::uint16_t Data2 = 0;
  std::uint16_t Data3 = 0;
  std::uint8_t Data4[8] = {};
  bool operator==(const Guid&) const = default;
};
static_assert(sizeof(Guid) == 16);

// The id of a system interface: {first-0000-0000-C000-000000000046}.
constexpr Guid SystemGuid(std::uint32_t first) { return Guid{first, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}; }

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper-case hexadecimal.
std::string GuidToString(const Guid& guid);
// The text form with braces (either case of hexadecimal digits); std::nullopt for anything else.
std::optional<Guid> GuidFromString(std::string_view text);

// Well-known interface ids.
extern const Guid kIidIUnknown;
extern const Guid kIidIClassFactory;
extern const Guid kIidIShellFolder;
extern const Guid kIidIPersistFolder;
extern const Guid kIidIShellExtInit;
extern const Guid kIidIContextMenu;
extern const Guid kIidIShellView;

class IUnknown {
 public:
  virtual HRESULT QueryInterface(const Guid& iid, void** out) = 0;
  virtual std::uint32_t AddRef() = 0;
  virtual std::uint32_t Release() = 0;

 protected:
  virtual ~IUnknown() = default;
};

class IClassFactory : public IUnknown {
 public:
  virtual HRESULT CreateInstance(IUnknown* outer, const Guid& iid, void** out) = 0;
  virtual HRESULT LockServer(std::int32_t lock) = 0;
};

// Reference counting with atomics (count 1 at construction; destroyed at 0) and QueryInterface that
// answers IUnknown and the interface ids the derived class names, handing out `this` as `Interface*`.
template <typename Interface>
class RefCounted : public Interface {
 public:
  std::uint32_t AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  std::uint32_t Release() override {
    const std::uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }
  HRESULT QueryInterface(const Guid& iid, void** out) override {
    if (out == nullptr) return kEPointer;
    *out = nullptr;
    if (!(iid == kIidIUnknown) && !Supports(iid)) return kENoInterface;
    *out = static_cast<Interface*>(this);
    AddRef();
    return kSOk;
  }

 protected:
  RefCounted() = default;
  ~RefCounted() override = default;
  // Whether the object answers `iid` (besides IUnknown).
  virtual bool Supports(const Guid& iid) const = 0;
  static bool AnyOf(const Guid& iid, std::initializer_list<const Guid*> ids) {
    for (const Guid* id : ids) {
      if (iid == *id) return true;
    }
    return false;
  }

 private:
  std::atomic<std::uint32_t> refs_{1};
};

// Reference counting and QueryInterface for an object with several interfaces (each derived from
// IUnknown). The one QueryInterface, AddRef and Release serve every interface; the derived class names
// the pointer each interface id gets (IUnknown included) in Find.
template <typename... Interfaces>
class ComObject : public Interfaces... {
 public:
  std::uint32_t AddRef() final { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  std::uint32_t Release() final {
    const std::uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }
  HRESULT QueryInterface(const Guid& iid, void** out) final {
    if (out == nullptr) return kEPointer;
    *out = Find(iid);
    if (*out == nullptr) return kENoInterface;
    AddRef();
    return kSOk;
  }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;
  // The interface pointer that `iid` gets, or null when the object does not answer it.
  virtual void* Find(const Guid& iid) = 0;

 private:
  std::atomic<std::uint32_t> refs_{1};
};

}  // namespace compat
