/*
 * Cuts a file's bytes into fixed-size blocks and sends them to a player between a start and a
 * closing descriptor. A create function builds the object and starts it, which takes the command
 * lock and opens the write; Write sends blocks as they fill, and Finish sends the remainder and
 * the descriptor and gives the lock back. The base class keeps the buffer and the state, derived
 * classes decide how a block goes out, and the state tells Cancel whether a transfer is left to
 * stop.
 */
#include "orulib/device/oru_file.h"

#include <cstring>
#include <new>
#include <utility>

namespace oru {
namespace {

template <class T, class Owner>
OruResult CreateStarted(uint16_t storage, Owner* channel, std::unique_ptr<OruFileCommands> commands,
                        std::unique_ptr<OruFile>* out) {
  std::unique_ptr<T> file(new (std::nothrow) T(storage, channel, std::move(commands)));
  // The constructor reports a failed buffer allocation only through a null buffer, so this has to
  // be tested before Start.
  if (!file || !file->HasBuffer()) return ORU_E_OUTOFMEMORY;
  const OruResult r = file->Start();
  // The object is destroyed while still idle, so its destructor sends no abort.
  if (OruFailed(r)) return r;
  *out = std::move(file);
  return r;
}

}  // namespace

OruFileBase::OruFileBase(uint32_t block_size)
    : block_size_(block_size), buffer_(new (std::nothrow) uint8_t[block_size]) {}

OruResult OruFileBase::Start() {
  const OruResult r = DeviceStart();
  if (OruSucceeded(r)) state_ = kTransferring;
  return r;
}

OruResult OruFileBase::SendBlock(uint32_t length) {
  const OruResult r = DeviceWriteBlock(buffer_.get(), length);
  if (OruFailed(r)) state_ = kError;
  return r;
}

OruResult OruFileBase::Write(const void* data, uint32_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  // held_ stays below the block size between calls, so the difference is at least 1. With
  // 16384-byte blocks and 10000 bytes held, 10000 new bytes send one block (6384 taken) and leave
  // 3616 held.
  while (length >= block_size_ - held_) {
    const uint32_t take = block_size_ - held_;
    std::memcpy(buffer_.get() + held_, bytes, take);
    bytes += take;
    length -= take;
    // Emptied before the send, so that a failing block is not sent again by Finish.
    held_ = 0;
    const OruResult r = SendBlock(block_size_);
    if (OruFailed(r)) return r;
  }
  if (length > 0) std::memcpy(buffer_.get() + held_, bytes, length);
  held_ += length;
  return ORU_S_OK;
}

OruResult OruFileBase::Finish(const OruInfoFile& info) {
  if (held_ > 0) {
    std::memset(buffer_.get() + held_, 0, block_size_ - held_);
    const uint32_t length = std::exchange(held_, 0);
    const OruResult r = SendBlock(length);
    if (OruFailed(r)) return r;
  }
  const OruResult r = DeviceFinish(info);
  state_ = OruFailed(r) ? kError : kIdle;
  return r;
}

OruResult OruFileBase::Cancel() {
  // After a failed block or a failed Finish the state is kError and no second abort goes out:
  // AbandonWrite or SendDescriptor has already dealt with the lock.
  if (state_ == kTransferring && OruSucceeded(DeviceCancel())) state_ = kIdle;
  return ORU_S_OK;
}

OruFileProtocolBase::OruFileProtocolBase(uint32_t block_size, uint16_t storage,
                                         std::unique_ptr<OruFileCommands> commands)
    : OruFileBase(block_size), storage_(storage), commands_(std::move(commands)) {}

// Cancel has to run here, while the DeviceCancel of this class can still be reached and commands_
// still exists.
OruFileProtocolBase::~OruFileProtocolBase() { Cancel(); }

OruResult OruFileProtocolBase::DeviceStart() {
  const OruResult r = commands_->OruCommLock();
  if (OruFailed(r)) return r;
  return commands_->OruCommWriteFileStart(storage_);
}

OruResult OruFileProtocolBase::DeviceCancel() {
  const OruResult r = commands_->OruCommWriteFileConfirm();
  if (OruFailed(r)) return r;
  return commands_->OruAbortTransfer();
}

OruResult OruFileProtocolBase::AbandonWrite(OruResult failure) {
  commands_->OruCommWriteFileConfirm();
  commands_->OruAbortTransfer();
  commands_->OruCommUnlock();
  return failure;
}

OruResult OruFileProtocolBase::SendDescriptor(OruFileOwner& channel, const OruInfoFile& info, bool* sent) {
  uint8_t descriptor[kOruFileDescSize];
  std::memset(descriptor, 0, sizeof descriptor);
  OruResult r = channel.FileDescFromInfo(descriptor, info);
  *sent = false;
  if (OruSucceeded(r)) {
    r = commands_->OruCommWriteFileInfo(descriptor);
    *sent = OruSucceeded(r);
  }
  const OruResult unlocked = commands_->OruCommUnlock();
  return OruFailed(r) ? r : (OruFailed(unlocked) ? unlocked : r);
}

OruFileBeryl::OruFileBeryl(uint16_t storage, OruFileOwner* channel, std::unique_ptr<OruFileCommands> commands)
    : OruFileProtocolBase(kOruFileBlockSize, storage, std::move(commands)), channel_(channel) {}

OruResult OruFileBeryl::DeviceWriteBlock(const uint8_t* block, uint32_t /*length*/) {
  const OruResult r = Commands().OruCommWriteFileBlock(block);
  return OruFailed(r) ? AbandonWrite(r) : r;
}

OruResult OruFileBeryl::DeviceFinish(const OruInfoFile& info) {
  bool sent = false;
  return SendDescriptor(*channel_, info, &sent);
}

OruFileSlate::OruFileSlate(uint16_t storage, OruSlateFileOwner* channel, std::unique_ptr<OruFileCommands> commands)
    : OruFileProtocolBase(kBlockSize, storage, std::move(commands)), channel_(channel) {}

OruResult OruFileSlate::DeviceWriteBlock(const uint8_t* block, uint32_t length) {
  // For 40000 data bytes, 72767 / 32768 is 2, so 65536 are announced. kBlockSize is 32 times
  // kPadding, so the result never passes the end of the buffer.
  const uint32_t padded = (length + (kPadding - 1)) / kPadding * kPadding;
  const OruResult r = Commands().OruCommWriteFileBlockWithLength(block, padded);
  return OruFailed(r) ? AbandonWrite(r) : r;
}

OruResult OruFileSlate::DeviceFinish(const OruInfoFile& info) {
  bool sent = false;
  const OruResult r = SendDescriptor(*channel_, info, &sent);
  // SendDescriptor has already asked for the unlock when the database is updated. With the
  // descriptor sent, the database result also replaces a failure of that unlock.
  return sent ? channel_->AddToDatabase(info) : r;
}

OruResult CreateOruFileBeryl(uint16_t storage, OruFileOwner* channel, std::unique_ptr<OruFileCommands> commands,
                             std::unique_ptr<OruFile>* out) {
  return CreateStarted<OruFileBeryl>(storage, channel, std::move(commands), out);
}

OruResult CreateOruFileSlate(uint16_t storage, OruSlateFileOwner* channel,
                             std::unique_ptr<OruFileCommands> commands, std::unique_ptr<OruFile>* out) {
  const OruResult r = channel->EnsureDatabase();
  if (OruFailed(r)) return r;
  return CreateStarted<OruFileSlate>(storage, channel, std::move(commands), out);
}

}  // namespace oru
