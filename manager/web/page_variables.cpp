/*
 * Fills the variable map from which a skin page is rendered. SetTemplateGlobals writes the device
 * and server facts, then the query arguments through SetQueryVariables, and last copies the search
 * arguments into the slast_ variables. That order matters: both the removal of the queue command
 * and the search copies work on what the query has put into the map. Values are HTML-escaped
 * before they are stored, except the "_passable" ones, which are encoded as URL arguments.
 */
#include "manager/web/page_variables.h"

#include <cstdio>

#include "core/device/kernel_device.h"
#include "core/util/trim.h"
#include "manager/web/http_request.h"
#include "manager/web/text_escaping.h"

namespace {

// Uses find rather than operator[], so reading a missing name yields an empty string without
// adding an entry.
std::string Lookup(const TemplateVariables& variables, const std::string& name) {
  auto it = variables.find(name);
  return it == variables.end() ? std::string() : it->second;
}

}  // namespace

void SetQueryVariables(const std::string& url, TemplateVariables& variables) {
  size_t mark = url.find('?');
  if (mark == std::string::npos) return;
  std::string args = url.substr(mark + 1);
  // Done before percent-decoding, so a plus sent as "%2B" survives as a plus. The views below
  // point into args, which must stay unchanged from here on.
  for (char& c : args) {
    if (c == '+') c = ' ';
  }
  // Split before the percent escapes are decoded, so that an escaped "&" or "=" stays in its value.
  auto decoded = [](std::string_view text) {
    std::string out;
    // Text whose escapes cannot be decoded is kept as it was sent.
    return DecodePercentEscapes(text, out) ? out : std::string(text);
  };
  std::string_view rest = args;
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    // The last piece has no "&" after it; emptying rest ends the loop.
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    size_t eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    std::string name = decoded(piece.substr(0, eq));
    std::string value = DecodeUrlCodes(decoded(piece.substr(eq + 1)));
    // A repeated name overwrites, so the last one wins. For "larg2=R%26B" the value is "R&B",
    // stored here as "R&amp;B".
    variables[name] = EscapeHtmlText(value);
    variables[name + "_passable"] = EncodeUrlArgument(value);
  }
}

std::string FormatPageDate(std::time_t time) {
  static const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  static const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
  std::tm local{};
  // localtime_r fills the caller's struct, so threads making dates at the same time share no
  // buffer.
  localtime_r(&time, &local);
  char buffer[64];
  // tm_mon counts from 0 and tm_year from 1900: tm_mon 0, tm_mday 5 and tm_year 124 print as
  // "January 05, 2024".
  std::snprintf(buffer, sizeof buffer, "%s, %s %02d, %d", kDays[local.tm_wday % 7], kMonths[local.tm_mon % 12],
                local.tm_mday, local.tm_year + 1900);
  return buffer;
}

void SetTemplateGlobals(KernelDevice& device, const HttpRequest& request, TemplateVariables& variables,
                        const std::string& version, std::time_t now) {
  std::string host(TrimText(request.HeaderValue("host")));
  // A request without a Host header gets the address and port its connection arrived on.
  if (host.empty()) host = request.GetLocalAddress() + ":" + std::to_string(request.GetLocalPort());
  const bool paused = device.GetPause() != 0;
  variables["hostname"] = EscapeHtmlText(host);
  variables["devname"] = EscapeHtmlText(device.GetModelName());
  variables["devowner"] = EscapeHtmlText(device.GetOwnerName());
  variables["devhw"] = EscapeHtmlText(device.GetHardwareVersion());
  variables["devfw"] = EscapeHtmlText(device.GetFirmwareVersion());
  variables["stortotal"] = std::to_string(device.GetTotalCapacity() / 1024);
  variables["storfree"] = std::to_string(device.GetTotalFree() / 1024);
  variables["storname"] = EscapeHtmlText(device.ListedStorageName());
  variables["date"] = FormatPageDate(now);
  variables["skerrinver"] = EscapeHtmlText(version);
  variables["volume"] = std::to_string(device.GetVolume());
  variables["paused"] = paused ? "Paused" : "Not Paused";
  variables["pausedcode"] = paused ? "q_paused" : "q_notpaused";

  SetQueryVariables(request.GetRawUrl(), variables);
  if (request.CrossSite) {
    // Another site's page may read but not command.
    variables.erase("qcmd");
    variables.erase("qcmd_passable");
  }

  // The larg values were escaped when stored, so they are copied as they are; escaping again would
  // show "&amp;" to the user. Any other mode sets no slast_ variable.
  const std::string mode = Lookup(variables, "larg1");
  if (mode == "quick") {
    variables["slast_quick"] = Lookup(variables, "larg2");
  } else if (mode == "simple") {
    variables["slast_simple_artist"] = Lookup(variables, "larg2");
    variables["slast_simple_album"] = Lookup(variables, "larg3");
    variables["slast_simple_title"] = Lookup(variables, "larg4");
    variables["slast_simple_genre"] = Lookup(variables, "larg5");
  } else if (mode == "advanced") {
    variables["slast_advanced"] = Lookup(variables, "larg2");
  }
}
