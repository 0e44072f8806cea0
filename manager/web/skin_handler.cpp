#include "manager/web/skin_handler.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "core/device/device_exception.h"
#include "core/device/kernel_device.h"
#include "core/util/edition.h"
#include "core/util/utf8.h"
#include "manager/web/response_sink.h"
#include "manager/web/http_server.h"
#include "manager/web/page_variables.h"
#include "manager/web/template.h"
#include "manager/web/text_escaping.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kTagsFailed = "Could not process tags embedded in the page.";
// The largest static skin file that is sent.
constexpr uint64_t kStaticMaxBytes = 64ull << 20;
// How often a page that waits for its turn looks whether its client has gone (or the server stops).
constexpr auto kTurnLook = std::chrono::milliseconds(100);

std::string ExtensionOf(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

}  // namespace

HandlerDefault::HandlerDefault(HttpServer& server, SkinHandlerOptions options)
    : Handler(server), options_(std::move(options)) {}

void HandlerDefault::Handle(HttpRequest& request, ResponseSink& response) {
  const WebIdentity& identity = Server().Options().identity;
  KernelDevice* device = Server().Device();
  if (device == nullptr || !device->IsOpen()) {
    throw HttpException(200, "", "Your " + options_.device_family + " is not connected. Connect using " +
                                     identity.manager_title + " in the systray.");
  }

  std::string path = request.GetUrl().substr(0, request.GetUrl().find('?'));
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (path.empty() || path.back() == '/') path += "index.html";
  path = ReplaceAll(path, "..", "");

  // A new skin choice counts for this page already; only an entry of the skins folder is taken.
  TemplateVariables query;
  SetQueryVariables(request.GetRawUrl(), query);
  if (auto it = query.find("newskin"); it != query.end() && !request.CrossSite) {
    std::string skin = UnescapeHtml(it->second);
    if (IsSelectableSkin(options_.skins, skin) && options_.skins.write_string) {
      options_.skins.write_string("Skr_Skin", skin);
    }
  }

  std::string full;
  if (!ReadSkinFile(options_.skins, std::string_view(path).substr(1), full)) throw HttpException(404, "", full);

  const std::string missing = identity.server_title +
                              " could not load the main <code>index.html</code> page of the currently selected "
                              "skin.<br>Please check your skin setting in the " +
                              identity.manager_title + " options dialog.";
  std::error_code error;
  fs::file_status status = fs::status(full, error);
  if (!fs::exists(status)) throw HttpException(404, "", missing);
  // The type is decided by the name as the URL spells it.
  std::string name = path.substr(path.rfind('/') + 1);
  if (fs::is_directory(status)) {
    full += "/index.html";
    name = "index.html";
    status = fs::status(full, error);
    if (!fs::exists(status)) throw HttpException(500, "", missing);
  }
  // Pipes, devices and sockets are never opened: reading one could wait for ever.
  if (!fs::is_regular_file(status)) throw HttpException(404, "", missing);
  const std::string extension = ExtensionOf(name);

  const int method = request.GetMethod();
  if (method != kHttpGet && method != kHttpHead && method != kHttpTrace) {
    throw HttpException(500, "", "Invalid HTTP method.");
  }
  const int content_type = ContentTypeCodeFromExtension(extension);
  if (extension == ".html" || extension == ".htm" || extension == ".m3u") {
    SendTemplate(request, response, full, content_type);
  } else {
    SendStatic(request, response, full, content_type);
  }
}

void HandlerDefault::SendStatic(const HttpRequest& request, ResponseSink& response, const std::string& path,
                                int content_type) const {
  uint64_t size = 0;
  std::string message;
  const int fd = OpenRegularSkinFile(path, kStaticMaxBytes, size, message);
  if (fd < 0) throw HttpFileError(false, message);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  WriteHeaders(response, 200, static_cast<int64_t>(size), content_type, "");
  if (request.GetMethod() == kHttpTrace) response.Send(request.GetRawText(), request.GetRawLength());
  if (request.GetMethod() != kHttpGet) return;
  char block[4096];
  uint64_t left = size;  // no more than announced, even when the file grew
  while (left > 0) {
    const ssize_t n = ::read(fd, block, static_cast<size_t>(std::min<uint64_t>(left, sizeof block)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw HttpFileError(false, "Cannot read " + path);
    if (n == 0) break;
    response.Send(block, static_cast<size_t>(n));
    left -= static_cast<uint64_t>(n);
  }
}

void HandlerDefault::SendTemplate(const HttpRequest& request, ResponseSink& response, const std::string& path,
                                  int content_type) const {
  // The page is made in memory under the device's lock and sent once the lock is free again: a client
  // that reads slowly (or not at all) never keeps the device from the Explorer and the other pages.
  // Pages are made one at a time on the page thread, in the order they came: the wait for the turn is
  // not part of the lock's wait, and a page that waits for its turn ends when its client goes (the
  // server's end shuts the clients' sockets down).
  StringTemplateOutput page;
  auto make = [&] {
    KernelDevice& device = *Server().Device();
    DeviceLockHolder hold(device.Lock(), options_.lock_wait);
    if (!hold.Held()) throw HttpException(500, "", kTagsFailed);
    if (request.GetMethod() != kHttpGet) return;
    TemplateVariables variables;
    SetTemplateGlobals(device, request, variables, Server().Options().identity.version, Server().Now());
    TemplatePage parser(page, path, options_.skins);
    parser.PlainText = content_type == ContentTypeCodeFromExtension(".m3u");
    try {
      parser.ParseTemplate(variables, &device);
    } catch (const KernelDeviceException&) {
      // A device failure ends the page where it stands.
    } catch (const std::exception& e) {
      std::string what = e.what();
      // Past the page's limit too: the message is added beyond it.
      page.text += std::string(kTagsFailed) + "<br>" + EscapeHtmlText(what.substr(0, utf8::CutPoint(what, 255)));
    }
  };
  if (request.GetMethod() != kHttpGet) {
    make();
  } else if (!maker_.Make(make, [&response] { return response.ClientGone(); }, kTurnLook)) {
    throw ConnectionReset("client gone while its page waited for its turn");
  }
  WriteHeaders(response, 200, 0, content_type, "");
  if (request.GetMethod() == kHttpTrace) response.Send(request.GetRawText(), request.GetRawLength());
  if (request.GetMethod() != kHttpGet) return;
  response.Send(page.text.data(), page.text.size());
}

std::unique_ptr<HandlerDefault> MakeEditionSkinHandler(HttpServer& server) {
  SkinHandlerOptions options;
  options.skins = EditionSkinConfig();
  // The server's settings, which a page reads without opening the key's file each time.
  if (WebSettings* settings = server.Options().settings) {
    options.skins.read_string = [settings](const std::string& name, std::string& value) {
      return settings->ReadString(name, value) ? 1 : 0;
    };
  }
  options.device_family = theEdition.DeviceFamily;
  return std::make_unique<HandlerDefault>(server, std::move(options));
}
