/*
 * Adapts a volume's files to the library's stream interface and builds whole-file text helpers on
 * it. OpenVolumeFile translates the host open flags and wraps the opened file in a
 * VolumeFileStream, whose methods forward to that file. The wrapper's main addition is turning
 * successful transfers of nothing into an end or a failure, which the reading loop relies on to
 * stop.
 */
#include "orulib/msc/volume_file_stream.h"

#include <algorithm>
#include <new>

#include "orulib/device/host_file.h"

namespace oru {
namespace {

constexpr uint32_t kRefusedFlags = 0x8 | 0x10 | 0x40 | 0x80 | 0x100 | 0x200 | 0x400 | 0x800 | 0x1000;

}  // namespace

OruResult VolumeFileStream::Read(void* buffer, uint32_t length, uint32_t* count) {
  const OruResult result = file_->Read(buffer, length, count);
  // A successful request for 0 bytes also answers the end, wherever the position is.
  return result == ORU_S_OK && *count == 0 ? ORU_S_FALSE : result;
}

OruResult VolumeFileStream::Write(const void* buffer, uint32_t length, uint32_t* count) {
  const OruResult result = file_->Write(buffer, length, count);
  return result == ORU_S_OK && *count == 0 ? ORU_E_FAIL : result;
}

OruResult VolumeFileStream::GetPosition(uint32_t* position) { return file_->Tell(position); }

// The second argument selects the origin: 0 for the file's start, 1 for the current position.
OruResult VolumeFileStream::Seek(uint32_t position) { return file_->Seek(static_cast<int32_t>(position), 0); }

OruResult VolumeFileStream::SeekRelative(int32_t delta) { return file_->Seek(delta, 1); }

// *length is assigned whatever Stat answers, so it means something only when the result is a
// success.
OruResult VolumeFileStream::Length(uint32_t* length) {
  FsStat stat;
  const OruResult result = file_->Stat(&stat);
  *length = stat.size;
  return result;
}

OruResult VolumeFileStream::SetLength(uint32_t length) { return file_->SetLength(length); }

OruResult OpenVolumeFile(FileSystem* volume, const char* path, uint32_t flags, RefPtr<SeekableStream>* out) {
  // Truncate alone is refused too, because it names no access.
  if ((flags & kRefusedFlags) || !(flags & (kHostOpenRead | kHostOpenWrite | kHostOpenCreate))) {
    return ORU_E_OPEN_FLAGS;
  }
  uint32_t open = 0;
  if (flags & kHostOpenRead) open |= kOpenRead;
  if (flags & kHostOpenWrite) open |= kOpenWrite;
  if (flags & kHostOpenCreate) open |= kOpenRead | kOpenWrite | kOpenCreate;
  if (flags & kHostOpenTruncate) open |= kOpenReplace;
  RefPtr<VolumeFile> file;
  const OruResult result = volume->OpenOrCreateFile(path, open, &file);
  if (OruFailed(result)) return result;
  auto* stream = new (std::nothrow) VolumeFileStream(std::move(file));
  if (!stream) return ORU_E_OUTOFMEMORY;
  *out = RefPtr<SeekableStream>(stream);
  return ORU_S_OK;
}

std::string FileContentsToString(FileSystem* volume, const char* path) {
  RefPtr<SeekableStream> stream;
  if (OruFailed(OpenVolumeFile(volume, path, kHostOpenRead, &stream))) return {};
  std::string text;
  try {
    uint32_t length = 0;
    // The length is only a hint, capped at 16 MiB: a larger file still grows by appending, and a
    // failing Length merely loses the reservation.
    if (OruSucceeded(stream->Length(&length))) text.reserve(std::min<uint32_t>(length, 1u << 24));
    char buffer[4096];
    for (;;) {
      uint32_t count = 0;
      const OruResult result = stream->Read(buffer, sizeof buffer, &count);
      // Text read so far is dropped, so a caller never gets part of a file; it also cannot tell a
      // failure from an empty file.
      if (OruFailed(result)) return {};
      text.append(buffer, std::min<uint32_t>(count, sizeof buffer));
      // Tested after the append, so bytes that arrive together with the end are kept.
      if (result != ORU_S_OK) break;
    }
  } catch (const std::bad_alloc&) {
    return {};
  }
  return text;
}

OruResult StringToFileContents(FileSystem* volume, const std::string& text, const char* path) {
  if (text.empty()) return ORU_S_OK;
  // Write takes a 32-bit length; without this test a text of 4 GiB + 5 bytes would be cast to 5.
  if (text.size() > UINT32_MAX) return ORU_E_BAD_INDEX;
  RefPtr<SeekableStream> stream;
  OruResult result = OpenVolumeFile(volume, path, kHostOpenWrite | kHostOpenCreate | kHostOpenTruncate, &stream);
  if (OruFailed(result)) return result;
  uint32_t count = 0;
  result = stream->Write(text.data(), static_cast<uint32_t>(text.size()), &count);
  // Releases the stream before the path may be deleted.
  stream.Reset();
  if (OruFailed(result) || count < text.size()) volume->DeletePath(path);
  return result;
}

}  // namespace oru
