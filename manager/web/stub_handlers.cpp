/*
 * Registers the skin handler first, then stubs for "/stream/" and "/data/" that answer 501 by
 * throwing HttpException from Handle.
 */
#include "manager/web/stub_handlers.h"

#include <memory>

#include "manager/web/http_server.h"
#include "manager/web/skin_handler.h"

void HandlerStub::Handle(HttpRequest&, Connection&) { throw HttpException(501); }

void AddManagerHandlers(HttpServer& server) {
  server.AddHandler(MakeEditionSkinHandler(server));
  server.AddHandler(std::make_unique<HandlerStub>(server, "stream"));
  server.AddHandler(std::make_unique<HandlerStub>(server, "data"));
}
