/*
 * Moves a byte stream of any chunking to the player as fixed 16384-byte blocks. Create opens the
 * write, Write fills buffer_ and hands full blocks to SendBlock, and Finish, directly or through
 * Close, ends the file. state_ gates these calls: data and the descriptor are accepted only while
 * transferring, and held_ says how much of buffer_ is still unsent.
 */
#include "orulib1/transfer_file.h"

#include <algorithm>
#include <cstring>

#include "orulib/base/log.h"

namespace orucom {

OruFile::OruFile(oru::OruHardware* hardware, uint16_t storage, DescLayout layout, bool utf8)
    : storage_(storage), protocol_(hardware), layout_(layout), utf8_(utf8) {}

OruFile::~OruFile() { Cancel(); }

OruResult OruFile::Create(oru::OruHardware* hardware, uint16_t storage, DescLayout layout, bool utf8,
                          std::unique_ptr<OruFile>* file) {
  std::unique_ptr<OruFile> made(new OruFile(hardware, storage, layout, utf8));
  OruResult r = made->protocol_.OruCommLock();
  if (r == oru::ORU_S_OK) r = made->protocol_.OruCommWriteFileStart(storage);
  if (r != oru::ORU_S_OK) return r;
  // Set only after both steps succeed, so a failed attempt is destroyed in kIdle and its Cancel
  // sends no abort.
  made->state_ = kTransferring;
  *file = std::move(made);
  return oru::ORU_S_OK;
}

OruResult OruFile::Fail(OruResult code) {
  oru::LogSite{__FILE__, __LINE__}.Printf("Putting OruFile object into error mode.\n");
  state_ = kError;
  error_ = code;
  protocol_.OruCommUnlock();
  return code;
}

OruResult OruFile::SendBlock() {
  const OruResult r = protocol_.OruCommWriteFileBlock(buffer_.data());
  if (r != oru::ORU_S_OK) return Fail(r);
  held_ = 0;
  return oru::ORU_S_OK;
}

OruResult OruFile::Write(const void* data, uint32_t length) {
  if (state_ == kError) return error_;
  if (state_ != kTransferring) return oru::ORU_E_FAIL;
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (length > 0) {
    const uint32_t n = std::min<uint32_t>(length, static_cast<uint32_t>(buffer_.size()) - held_);
    std::memcpy(buffer_.data() + held_, bytes, n);
    held_ += n;
    bytes += n;
    length -= n;
    if (held_ == buffer_.size()) {
      const OruResult r = SendBlock();
      if (r != oru::ORU_S_OK) return r;
    }
  }
  return oru::ORU_S_OK;
}

OruResult OruFile::Finish(const uint8_t* descriptor) {
  if (state_ == kError) return error_;
  if (state_ != kTransferring) return oru::ORU_E_FAIL;
  // For 20000 bytes, Write has sent 16384; the other 3616 go out here with 12768 zeros. An exact
  // multiple of the block size sends nothing extra.
  if (held_ > 0) {
    std::memset(buffer_.data() + held_, 0, buffer_.size() - held_);
    const OruResult r = SendBlock();
    if (r != oru::ORU_S_OK) return r;
  }
  const OruResult r = protocol_.OruCommWriteFileInfo(descriptor);
  if (r != oru::ORU_S_OK) return Fail(r);
  state_ = kIdle;
  protocol_.OruCommUnlock();
  return r;
}

OruResult OruFile::Close(const OruFileInfo& info) {
  uint8_t descriptor[kDescSize];
  FileDescFromInfo(descriptor, info, layout_, utf8_);
  return Finish(descriptor);
}

OruResult OruFile::Cancel() {
  // When the stop fails the state stays kTransferring, so destruction tries the abort again.
  if (state_ == kTransferring && protocol_.OruCommStopTransfer() == oru::ORU_S_OK) state_ = kIdle;
  return oru::ORU_S_OK;
}

}  // namespace orucom
