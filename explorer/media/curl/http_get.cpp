// GET requests through libcurl.
#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "explorer/media/http_get.h"

namespace {

constexpr long kConnectTimeoutMs = 5000;
constexpr long kRequestTimeoutMs = 30000;
constexpr long kMaxRedirects = 3;

// curl_global_init has to come before the first handle; call_once also makes other threads wait
// here until it has finished.
void InitCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// A handle set up for one GET of `url`: time-outs, few redirects, http and https only.
CurlHandle OpenRequest(const std::string& url) {
  InitCurl();
  CurlHandle curl(curl_easy_init());
  if (!curl) return curl;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for its time-outs, which do not suit a process with several
  // threads.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  // Covers the whole transfer, connecting included, so a body still arriving after 30 seconds
  // fails.
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, kRequestTimeoutMs);
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirect targets have their own list, so an http answer cannot lead on to another scheme such
  // as file.
  curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // A status of 400 or above fails the transfer, which is how HttpGet's result comes to cover the
  // status too.
  curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
  return curl;
}

}  // namespace

bool HttpGet(const std::string& url, std::size_t maxSize, HttpBodyFunction body, void* context) {
  CurlHandle curl = OpenRequest(url);
  if (!curl) return false;
  if (maxSize != 0) curl_easy_setopt(curl.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxSize));
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, body);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, context);
  return curl_easy_perform(curl.get()) == CURLE_OK;
}
