// The handlers that send the player's items: "/data/<id>/<name>" downloads a data file as an attachment,
// "/stream/<id>/<name>" streams a track (or a data file, as the device says) with byte ranges. Both
// have the device copy the item into a working copy and send the copy while it grows; requests for the
// same item share one copy (WorkingCopies).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/device/kernel_id.h"
#include "manager/web/handler.h"
#include "manager/web/working_copies.h"

struct DeviceFileOptions {
  // The working sub-folder of the copies ("rushcast"), ending with '/'; called per request.
  std::function<std::string()> working_folder;
  std::chrono::milliseconds lock_wait{5000};     // longest wait for the device's lock, per device call
  std::chrono::milliseconds start_wait{15000};   // longest wait for a copy to start (its file to appear)
  std::chrono::milliseconds poll_interval{10};   // pause between looks at a growing copy
};

// The parts of "<id>/<name>.<ext>" after a handler's prefix.
struct ItemUrl {
  KernelId id;            // the 64-bit number in Id[0] (low) and Id[1] (high)
  bool id_fits = true;    // false when the number does not fit 64 bits (no item has it)
  std::string file_name;  // name and extension as the URL writes them
  std::string extension;  // with its dot, lower-cased; empty when there is none
};

// Splits the name part like a path: the id is the decimal number of the folder part with every '/'
// removed (reading stops at the first other character, no digits give 0; past 64 bits it does not fit).
ItemUrl ParseItemUrl(std::string_view name_part);

// Whether an extension (with its dot, lower-case) names an audio type that streams: 1 to 3 and 5 to 11.
bool IsTrackExtension(std::string_view extension);

// What a /stream/ id names on the device: an audio track (its type from the device), a data file, or
// nothing the handler serves.
struct StreamItem {
  enum Kind { kNone, kTrack, kDataFile } kind = kNone;
  int audio_type = 0;  // for a track
};
StreamItem ClassifyStreamItem(KernelDevice& device, const KernelId& id);

// What the two handlers share: device calls under the device's lock, starting a working copy, and
// sending a file that is still being written.
class DeviceFileHandler : public Handler {
 public:
  DeviceFileHandler(HttpServer& server, const std::string& name, DeviceFileOptions options,
                    std::shared_ptr<WorkingCopies> copies);

 protected:
  using Clock = std::chrono::steady_clock;

  // Runs `call` on the device while holding its lock; 500 "The device is busy." when the lock cannot be
  // had in time.
  template <typename Call>
  auto WithDevice(Call call) const -> decltype(call(std::declval<KernelDevice&>()));

  // The working copy's path: the working folder and `file_name`.
  std::string WorkingCopyPath(const std::string& file_name) const;

  // Joins the copy at `path`, starting the device's copy when this is the first request; `start` makes
  // one start call on the device (2: try again). Returns the copy's file opened for reading once it
  // exists. Throws HttpFileError when the copy does not start within the start wait, ConnectionReset
  // when the client goes away meanwhile.
  int OpenWorkingCopy(ResponseSink& response, WorkingCopies::Reader& reader,
                      const std::function<int32_t(KernelDevice&)>& start) const;

  // Sends `count` bytes of `fd` from `first`, waiting for a copy that is still written (`reader`; null for
  // a finished file). Ends early when the copy ended short. `sent` (optional) is called per block.
  void SendGrowingFile(ResponseSink& response, const WorkingCopies::Reader* reader, int fd, int64_t first,
                       int64_t count, const std::function<void(size_t)>& sent = {}) const;

  const DeviceFileOptions options_;
  const std::shared_ptr<WorkingCopies> copies_;
};

class HandlerData : public DeviceFileHandler {
 public:
  HandlerData(HttpServer& server, DeviceFileOptions options, std::shared_ptr<WorkingCopies> copies)
      : DeviceFileHandler(server, "data", std::move(options), std::move(copies)) {}
  void Handle(HttpRequest& request, ResponseSink& response) override;
};

class HandlerStream : public DeviceFileHandler {
 public:
  HandlerStream(HttpServer& server, DeviceFileOptions options, std::shared_ptr<WorkingCopies> copies)
      : DeviceFileHandler(server, "stream", std::move(options), std::move(copies)) {}
  void Handle(HttpRequest& request, ResponseSink& response) override;
  // Remote clients stream the device's audio tracks without credentials; anything else needs them.
  bool ServesRemoteWithoutCredentials(const HttpRequest& request) const override;
};

// Registers the Manager's three handlers in their order: skin pages (HandlerDefault), "/stream/",
// "/data/"; the last two share one set of working copies in the working folder's "rushcast".
void AddManagerHandlers(HttpServer& server);
