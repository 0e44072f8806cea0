// The skin page handler: serves every URL no other handler claims from the selected skin. Pages (".html",
// ".htm", ".m3u") run as templates under the device's lock into memory and are sent once the lock is
// released, one at a time on the page thread (the others wait their turn); every other file is sent as it is.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "manager/web/handler.h"
#include "manager/web/page_maker.h"
#include "manager/web/skins.h"

struct SkinHandlerOptions {
  SkinConfig skins;
  std::string device_family;                        // EditionIdentity::DeviceFamily
  std::chrono::milliseconds lock_wait{5000};        // longest wait for the device's lock, once it is a page's turn
};

class HandlerDefault : public Handler {
 public:
  HandlerDefault(HttpServer& server, SkinHandlerOptions options);
  void Handle(HttpRequest& request, ResponseSink& response) override;
  // The thread that makes the pages; what it makes and what waits.
  const PageMaker& Maker() const { return maker_; }

 private:
  void SendStatic(const HttpRequest& request, ResponseSink& response, const std::string& path,
                  int content_type) const;
  void SendTemplate(const HttpRequest& request, ResponseSink& response, const std::string& path,
                    int content_type) const;

  SkinHandlerOptions options_;
  mutable PageMaker maker_;
};

// The handler with the edition's settings, working folder, skin extension and device family.
std::unique_ptr<HandlerDefault> MakeEditionSkinHandler(HttpServer& server);
