// Stand-ins for the skin-page, stream and data-file handlers until those are built: each answers 501.
#pragma once

#include <string>

#include "manager/web/handler.h"

class HandlerStub : public Handler {
 public:
  // The empty prefix (skin pages).
  explicit HandlerStub(HttpServer& server) : Handler(server) {}
  // The prefix "/" + name + "/".
  HandlerStub(HttpServer& server, const std::string& name) : Handler(server, name) {}
  void Handle(HttpRequest& request, Connection& connection) override;
};

// Registers the Manager's three handlers in their order: skin pages (HandlerDefault), "/stream/", "/data/".
void AddManagerHandlers(HttpServer& server);
