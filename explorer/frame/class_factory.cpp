#include "explorer/frame/class_factory.h"

#include <array>
#include <new>
#include <string>

#include "core/util/edition.h"
#include "explorer/frame/quorvix_app.h"
#include "explorer/shell/commands/context_menu.h"
#include "explorer/shell/namespace/shell_folder.h"

namespace {

struct ClassRow {
  const char* Name;
  const char* LastDigits;
};

constexpr std::array<ClassRow, 24> kClassIds = {{
    {"quorvix", "40"},   {"quorvixii", "4A"}, {"quorvixj1", "4B"}, {"quorvixj2", "4D"}, {"quorvixj3", "4E"},
    {"quorvixjz", "4F"}, {"quorvixcr", "4C"}, {"quorvixmv", "51"}, {"quorvixmn", "52"}, {"quorvixm2", "53"},
    {"ml_quorvix", "4E"}, {"pemmetsb", "60"}, {"pemmetrt", "61"},  {"pemmetcb", "62"},  {"pemmetca", "63"},
    {"pemmetnr", "64"},  {"pemmeteg", "65"},  {"pemmetkm", "66"},  {"vantrelpw", "90"}, {"vantrelps", "91"},
    {"galduneih", "20"}, {"harnockhd", "10"}, {"pellorpc", "A0"},  {"vealbydj", "31"},
}};

}  // namespace

std::optional<compat::Guid> ClassIdForLibrary(std::string_view title) {
  for (const ClassRow& row : kClassIds) {
    if (title == row.Name) {
      return compat::GuidFromString(std::string("{BBA7EB3F-97AB-4EBD-BCA2-C3C8DBED44") + row.LastDigits + "}");
    }
  }
  return std::nullopt;
}

QuorvixClassFactory::QuorvixClassFactory() { theLiveObjectCount.fetch_add(1); }
QuorvixClassFactory::~QuorvixClassFactory() { theLiveObjectCount.fetch_sub(1); }

bool QuorvixClassFactory::Supports(const compat::Guid& iid) const { return iid == compat::kIidIClassFactory; }

compat::HRESULT QuorvixClassFactory::CreateInstance(compat::IUnknown* outer, const compat::Guid& iid, void** out) {
  if (out == nullptr) return compat::kEPointer;
  *out = nullptr;
  if (outer != nullptr) return compat::kClassENoAggregation;
  compat::IUnknown* object = nullptr;
  try {
    if (iid == compat::kIidIShellExtInit || iid == compat::kIidIContextMenu) {
      object = static_cast<compat::IContextMenu*>(new CContextMenu(nullptr, 0, nullptr));
    } else {
      object = static_cast<compat::IShellFolder*>(new CShellFolder(nullptr, nullptr));
    }
  } catch (const std::bad_alloc&) {
    return compat::kEOutOfMemory;
  } catch (const std::exception&) {
    return compat::kEFail;
  }
  const compat::HRESULT result = object->QueryInterface(iid, out);
  object->Release();
  return result;
}

compat::HRESULT QuorvixClassFactory::LockServer(std::int32_t) { return compat::kENotImpl; }

compat::HRESULT GetClassObject(const compat::Guid& clsid, const compat::Guid& iid, void** out) {
  if (out == nullptr) return compat::kEPointer;
  *out = nullptr;
  try {
    if (!theApp.Started) return compat::kClassEClassNotAvailable;
    const std::optional<compat::Guid> own = ClassIdForLibrary(theEdition.ModuleTitle);
    if (!own || !(*own == clsid)) return compat::kClassEClassNotAvailable;
    auto* factory = new QuorvixClassFactory();
    const compat::HRESULT result = factory->QueryInterface(iid, out);
    factory->Release();
    return result;
  } catch (const std::bad_alloc&) {
    return compat::kEOutOfMemory;
  } catch (const std::exception&) {
    return compat::kClassEClassNotAvailable;
  }
}

compat::HRESULT CanUnloadNow() { return theLiveObjectCount.load() == 0 ? compat::kSOk : compat::kSFalse; }
