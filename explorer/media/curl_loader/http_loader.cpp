// GET requests for the extension library: the module beside it, loaded on first use.
#include "core/util/beside_module.h"
#include "explorer/media/http_get.h"

bool HttpGet(const std::string& url, std::size_t maxSize, HttpBodyFunction body, void* context) {
  static BesideModule<HttpGetFunction> module(kHttpModule, kHttpModuleEntry, "no album web service");
  const HttpGetFunction get = module.Get();
  return get != nullptr && get(url, maxSize, body, context);
}
