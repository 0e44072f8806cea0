/*
 * Serves data items and tracks of the connected player over HTTP, mostly by way of working copies
 * on this computer. A request's URL is parsed into an item id, the device is asked for facts under
 * its lock, and then either a file the device keeps here is opened or the player is told to write
 * a working copy. That copy is sent while it still grows: the sending loop alternates between the
 * file's new bytes and short waits on the copy's reader. Both handlers share one set of working
 * copies. Headers go out only once the file is open, so earlier failures can still become error
 * pages.
 */
#include "manager/web/download_handlers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "core/device/audio_type.h"
#include "core/device/device_lock.h"
#include "core/device/kernel_device.h"
#include "core/player/track_names.h"
#include "core/util/paths.h"
#include "manager/web/ascii_text.h"
#include "manager/web/byte_range.h"
#include "manager/web/http_server.h"
#include "manager/web/response_sink.h"
#include "manager/web/skin_handler.h"

namespace {

// Upper limit in bytes for one SendFile call, and so also the largest step between two looks at
// whether the copy has ended.
constexpr size_t kStreamBlock = 128000;

// Closes a descriptor at the end of a scope.
struct FileCloser {
  int fd;
  ~FileCloser() {
    if (fd >= 0) ::close(fd);
  }
};


// An extension fit for a file name of our own: a dot and at most 15 letters or digits, else none.
std::string SafeExtension(const std::string& extension) {
  // The first character is taken to be the dot without a check, as callers cut the extension at a
  // dot. Upper-case letters are refused too, so the text must be lower-cased before: ".mp3" stays,
  // ".MP3" and ".a-b" give an empty string.
  if (extension.size() < 2 || extension.size() > 16) return {};
  for (size_t i = 1; i < extension.size(); ++i) {
    const char c = extension[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return {};
  }
  return extension;
}

void RequireReadingMethod(const HttpRequest& request) {
  const int method = request.GetMethod();
  if (method != kHttpGet && method != kHttpHead && method != kHttpTrace) throw HttpException(500, "", "");
}

// The stream handler's trace ("log.txt" in the working folder), written only when the setting
// Skr_StreamTrace is on. Each request empties it; a request that finds another one writing it writes none.
class StreamTrace {
 public:
  StreamTrace(bool enabled, const std::string& folder) {
    if (!enabled) return;
    fd_ = ::open((folder + "log.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // The lock is taken without waiting and before the file is emptied, so a second request can't
    // wipe a trace in progress. Closing the descriptor releases the lock, which therefore lasts as
    // long as this object.
    if (fd_ >= 0 && (::flock(fd_, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd_, 0) != 0)) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~StreamTrace() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  StreamTrace(const StreamTrace&) = delete;
  StreamTrace& operator=(const StreamTrace&) = delete;

  void Write(const std::string& text) {
    if (fd_ < 0) return;
    // Tracing is best effort: a failed write is dropped and the request goes on. After a
    // successful one the data is flushed to disk before returning, so each traced block costs a
    // sync.
    if (::write(fd_, text.data(), text.size()) < 0) return;
    ::fdatasync(fd_);
  }

 private:
  int fd_ = -1;
};

}  // namespace

// Splits what follows the handler's prefix into id, file name and extension. Digits of all folders
// before the last slash are joined into one number, and the first other character ends it:
// "12/34/Song.MP3" gives id 1234, name "Song.MP3" and extension ".mp3". Without a folder the id is
// 0.
ItemUrl ParseItemUrl(std::string_view name_part) {
  ItemUrl item;
  const size_t slash = name_part.rfind('/');
  const std::string_view folder = slash == std::string_view::npos ? std::string_view() : name_part.substr(0, slash + 1);
  item.file_name = std::string(slash == std::string_view::npos ? name_part : name_part.substr(slash + 1));
  const size_t dot = item.file_name.rfind('.');
  if (dot != std::string::npos) item.extension = web_text::AsciiLower(item.file_name.substr(dot));
  uint64_t number = 0;
  for (char c : folder) {
    if (c == '/') continue;
    if (c < '0' || c > '9') break;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, because unsigned overflow would wrap silently to another item's
    // id. With 1844674407370955161 read so far, a further 5 still fits (it gives UINT64_MAX) and a
    // further 6 doesn't.
    if (number > (UINT64_MAX - digit) / 10u) {
      item.id_fits = false;
      number = 0;
      break;
    }
    number = number * 10u + digit;
  }
  // The low 32 bits go into the first half and the high 32 bits into the second: 4294967298
  // becomes 2 and 1.
  item.id.Id[0] = static_cast<int32_t>(static_cast<uint32_t>(number));
  item.id.Id[1] = static_cast<int32_t>(static_cast<uint32_t>(number >> 32));
  return item;
}

namespace {

bool IsStreamingAudioType(int type) { return (type >= 1 && type <= 3) || (type >= 5 && type <= 11); }

void RequireKnownId(const ItemUrl& item) {
  if (!item.id_fits) throw HttpException(404, "", "Not found.");
}

}  // namespace

bool IsTrackExtension(std::string_view extension) {
  // The type lookup works on a path, so a one-letter stem is put before the extension to form a
  // file name.
  return IsStreamingAudioType(AudioTypeFromPath(std::string("x") + std::string(extension)));
}

StreamItem ClassifyStreamItem(KernelDevice& device, const KernelId& id) {
  StreamItem item;
  // The track test comes first; an item whose type isn't a streaming one must be no folder and
  // have a name to count as a data file. Anything else keeps the default kind, which the stream
  // handler answers with 404.
  const int type = device.GetTrackFileType(id);
  if (IsStreamingAudioType(type)) {
    item.kind = StreamItem::kTrack;
    item.audio_type = type;
  } else if (device.IsDataFolder(id) == 0 && !device.GetDataItemName(id).empty()) {
    item.kind = StreamItem::kDataFile;
  }
  return item;
}

DeviceFileHandler::DeviceFileHandler(HttpServer& server, const std::string& name, DeviceFileOptions options,
                                     std::shared_ptr<WorkingCopies> copies)
    : Handler(server, name), options_(std::move(options)), copies_(std::move(copies)) {}

// Runs the call with the device lock held and returns its result; the lock is released on return
// and also when the call throws. Calls should stay short and never wait for a copy or a client in
// here, since other users of the device wait meanwhile. A missing player or a lock not obtained
// within lock_wait becomes a 500 error.
template <typename Call>
auto DeviceFileHandler::WithDevice(Call call) const -> decltype(call(std::declval<KernelDevice&>())) {
  KernelDevice* device = Server().Device();
  if (device == nullptr) throw HttpException(500, "", "No player is connected.");
  DeviceLockHolder hold(device->Lock(), options_.lock_wait);
  if (!hold.Held()) throw HttpException(500, "", "The device is busy.");
  return call(*device);
}

std::string DeviceFileHandler::WorkingCopyPath(const std::string& file_name) const {
  // A non-empty folder always ends in a slash here, so an empty file name yields a folder to which
  // a name can be appended directly, as the trace does.
  std::string folder = options_.working_folder ? options_.working_folder() : GetTempFolder("rushcast");
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + file_name;
}

int DeviceFileHandler::OpenWorkingCopy(ResponseSink& response, WorkingCopies::Reader& reader,
                                       const std::function<int32_t(KernelDevice&)>& start) const {
  // One deadline covers both phases, starting the copy and waiting for its file to appear; time
  // spent on retries is taken from the second phase.
  const Clock::time_point deadline = Clock::now() + options_.start_wait;
  if (reader.MustStart()) {
    // Result 2 means try again, 0 means started, and any other value is a failure. Beginning with
    // 2 guarantees at least one attempt, and the sleep between attempts happens outside the device
    // lock.
    int32_t result = 2;
    while (result == 2) {
      result = WithDevice(start);
      if (result != 2) break;
      if (Clock::now() >= deadline || response.ClientGone()) break;
      std::this_thread::sleep_for(options_.poll_interval);
    }
    if (result == 0) {
      reader.Started();
    } else {
      // Must be reported before throwing, as is done on the timeout below, so that the shared copy
      // isn't left looking started. This is also reached with result 2, when the deadline passed
      // or the client left.
      reader.StartFailed();
      throw HttpFileError(false, "the player did not start the copy of " + reader.Path() + " (" +
                                     std::to_string(result) + ")");
    }
  }
  while (true) {
    // Look at the end before opening: a copy that ends between a failed open and the look has its file.
    const bool ended = reader.Ended();
    const int fd = ::open(reader.Path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (ended) throw HttpFileError(false, "the player's copy " + reader.Path() + " ended without a file");
    if (Clock::now() >= deadline) {
      // Given up: the next request starts a fresh copy.
      reader.StartFailed();
      throw HttpFileError(false, "the player's copy " + reader.Path() + " did not start");
    }
    if (response.ClientGone()) throw ConnectionReset("client went away");
    reader.WaitEnded(std::min(deadline, Clock::now() + options_.poll_interval));
  }
}

void DeviceFileHandler::SendGrowingFile(ResponseSink& response, const WorkingCopies::Reader* reader, int fd,
                                        int64_t first, int64_t count,
                                        const std::function<void(size_t)>& sent) const {
  int64_t offset = first;
  int64_t left = count;
  while (left > 0) {
    // Send after looking at the end, so that the last bytes before the end are never missed.
    const bool ended = reader == nullptr || reader->Ended();
    // Never asks for more than is left, so bytes beyond the announced range aren't sent even if
    // the file is longer. With a count of 300000 and all bytes present, the requests are for
    // 128000, 128000 and 44000 at most.
    const size_t n = response.SendFile(fd, offset, static_cast<size_t>(std::min<int64_t>(left, kStreamBlock)));
    if (n > 0) {
      if (sent) sent(n);
      offset += static_cast<int64_t>(n);
      left -= static_cast<int64_t>(n);
      continue;
    }
    if (ended) break;  // the copy is shorter than announced
    if (response.ClientGone()) throw ConnectionReset("client went away");
    // The reader can't be null here: without one, ended is true and the loop has already stopped.
    // The wait is cut at poll_interval so that new bytes and a departed client are noticed before
    // the copy ends.
    reader->WaitEnded(Clock::now() + options_.poll_interval);
  }
}

void HandlerData::Handle(HttpRequest& request, ResponseSink& response) {
  const std::string& url = request.GetUrl();
  const ItemUrl item = ParseItemUrl(std::string_view(url).substr(GetPrefix().size()));
  RequireKnownId(item);
  const int64_t size = std::max<int32_t>(0, WithDevice([&](KernelDevice& d) { return d.GetDataFileSize(item.id); }));
  RequireReadingMethod(request);
  const int content_type = ContentTypeCodeFromExtension(item.extension);

  // Requests other than GET are answered from the device's facts alone, without starting a copy. A
  // TRACE gets its own request text back as the body.
  if (request.GetMethod() != kHttpGet) {
    WriteHeaders(response, 200, size, content_type, item.file_name);
    if (request.GetMethod() == kHttpTrace) response.Send(request.GetRawText(), request.GetRawLength());
    return;
  }
  WorkingCopies::Reader reader = copies_->Join(
      WorkingCopyPath("data" + std::to_string(item.id.Id[0]) + SafeExtension(item.extension)));
  // Flag 1: the server's own copy, of which no client's progress window is told.
  const int fd = OpenWorkingCopy(response, reader, [&](KernelDevice& d) {
    return d.StartDownload(item.id, reader.Path().c_str(), 1);
  });
  // Declared after the reader, so the descriptor is closed before the reader is destroyed.
  FileCloser closer{fd};
  WriteHeaders(response, 200, size, content_type, item.file_name);
  SendGrowingFile(response, &reader, fd, 0, size);
}

bool HandlerStream::ServesRemoteWithoutCredentials(const HttpRequest& request) const {
  // The match is checked first because cutting the prefix off a URL shorter than it would throw,
  // outside the try block below.
  if (Match(request) < 0 || Server().Device() == nullptr) return false;
  const ItemUrl item = ParseItemUrl(std::string_view(request.GetUrl()).substr(GetPrefix().size()));
  if (!item.id_fits) return false;
  try {
    // Only tracks are opened to remote clients this way; data files and unknown items still need
    // credentials.
    return WithDevice([&](KernelDevice& d) { return ClassifyStreamItem(d, item.id).kind == StreamItem::kTrack; });
  } catch (const std::exception&) {
    return false;  // undecided: the account decides
  }
}

void HandlerStream::Handle(HttpRequest& request, ResponseSink& response) {
  const std::string& url = request.GetUrl();
  const ItemUrl item = ParseItemUrl(std::string_view(url).substr(GetPrefix().size()));
  RequireKnownId(item);
  const std::string folder = WorkingCopyPath("");
  // Lives until the handler returns, so the trace file stays locked for the whole transfer.
  StreamTrace trace(Server().ReadSetting("Skr_StreamTrace") != 0, folder);

  // The kind and type come from the device, never from the URL's name.
  struct Facts {
    bool track = false;
    int64_t size = 0;
    std::string name;
    std::string extension;  // with its dot, lower-case: the content type and the working copy's name
    std::string host_path;  // a file the device keeps on this computer, read directly
  };
  // All facts are gathered in one call, hence under one hold of the lock, and copied out so that
  // nothing below needs the device until a copy is started.
  const Facts facts = WithDevice([&](KernelDevice& d) {
    Facts f;
    const StreamItem kind = ClassifyStreamItem(d, item.id);
    if (kind.kind == StreamItem::kNone) throw HttpException(404, "", "Not found.");
    f.track = kind.kind == StreamItem::kTrack;
    if (f.track) {
      f.size = d.GetTrackSize(item.id);
      f.name = SanitizePath(FormatTransferToPcFileName(d, item.id));
      f.extension = "." + AudioTypeToExtension(kind.audio_type);
    } else {
      f.size = d.GetDataFileSize(item.id);
      f.name = d.GetDataItemName(item.id);
      const size_t dot = f.name.rfind('.');
      if (dot != std::string::npos) f.extension = web_text::AsciiLower(f.name.substr(dot));
    }
    // When this path stays empty, the item is served through a working copy instead.
    if (d.CanPlayOnComputer() != 0) f.host_path = d.GetArtworkPath(item.id);
    f.size = std::max<int64_t>(0, f.size);
    return f;
  });

  RangeDecision range;
  const std::string range_value = request.HeaderValue("range");
  // No validator is sent (the date is the answer's own), so none that a client holds can match: an
  // If-Range asks for the whole item.
  if (!range_value.empty() && !request.HasHeader("if-range") &&
      request.HeaderValue("user-agent").find("RealMedia") == std::string::npos) {
    range = DecideByteRange(range_value, facts.size);
  }
  RequireReadingMethod(request);
  if (range.answer == RangeAnswer::kUnsatisfiable) {
    throw HttpException(416, "Content-Range: bytes */" + std::to_string(facts.size) + "\r\n", "");
  }
  const int status = range.answer == RangeAnswer::kPartial ? 206 : 200;
  const int content_type = ContentTypeCodeFromExtension(facts.extension);
  const Disposition disposition = facts.track ? Disposition::kInline : Disposition::kAttachment;
  const int64_t first = range.answer == RangeAnswer::kPartial ? range.first : 0;
  // Both ends of a range are inclusive, hence the 1: bytes 500 to 999 are 999 - 500 + 1 = 500
  // bytes.
  const int64_t count = range.answer == RangeAnswer::kPartial ? range.last - range.first + 1 : facts.size;

  if (request.GetMethod() != kHttpGet) {
    WriteHeaders(response, status, facts.size, content_type, facts.name, ContentRangeOf(range), disposition);
    trace.Write("Header sent.");
    if (request.GetMethod() == kHttpTrace) response.Send(request.GetRawText(), request.GetRawLength());
    return;
  }

  const Clock::time_point began = Clock::now();
  // Stays empty for a file read directly, which tells the sending loop that the file is complete
  // and its end is final.
  std::optional<WorkingCopies::Reader> reader;
  int fd = -1;
  if (!facts.host_path.empty()) {
    fd = ::open(facts.host_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw HttpFileError(errno == ENOENT, "cannot open " + facts.host_path);
  } else {
    reader.emplace(copies_->Join(WorkingCopyPath(item.id.NumberText() + SafeExtension(facts.extension))));
    trace.Write("\n" + reader->Path() + "\n" + (reader->MustStart() ? "dne\n" : "e\n"));
    fd = OpenWorkingCopy(response, *reader, [&](KernelDevice& d) {
      return d.StartDownload(item.id, reader->Path().c_str(), 1);  // the server's own copy, as above
    });
  }
  FileCloser closer{fd};
  // Covers everything up to the open file, including waits for the device lock and for the copy to
  // appear.
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began).count();

  WriteHeaders(response, status, facts.size, content_type, facts.name, ContentRangeOf(range), disposition);
  trace.Write("Header sent.");
  trace.Write("d\n" + std::to_string(waited) + "\n");
  trace.Write("ls: " + std::to_string(first) + "\n\n");
  SendGrowingFile(response, reader ? &*reader : nullptr, fd, first, count,
                  [&](size_t n) { trace.Write("c: " + std::to_string(n) + "\n"); });
  // The copy may still be running here, for example when a range near the start was all the client
  // wanted.
  if (reader && reader->Ended()) trace.Write("\neof\n");
  trace.Write("\ncomplete\n");
}

void AddManagerHandlers(HttpServer& server) {
  server.AddHandler(MakeEditionSkinHandler(server));
  // Both handlers own this one object jointly, so it lives as long as either of them.
  auto copies = std::make_shared<WorkingCopies>(server.Device());
  DeviceFileOptions options;
  options.working_folder = [] { return GetTempFolder("rushcast"); };
  server.AddHandler(std::make_unique<HandlerStream>(server, options, copies));
  server.AddHandler(std::make_unique<HandlerData>(server, options, copies));
}
