// GET requests for the extension library: the module beside it, loaded on first use.
#include <mutex>

#include "core/util/beside_module.h"
#include "explorer/media/http_get.h"

bool HttpGet(const std::string& url, std::size_t maxSize, HttpBodyFunction body, void* context) {
  static std::once_flag once;
  static HttpGetFunction get = nullptr;
  std::call_once(once, [] {
    using Entry = HttpGetFunction (*)();
    const auto entry =
        reinterpret_cast<Entry>(BesideModuleEntry(kHttpModule, kHttpModuleEntry, "no album web service"));
    if (entry != nullptr) get = entry();
  });
  return get != nullptr && get(url, maxSize, body, context);
}
