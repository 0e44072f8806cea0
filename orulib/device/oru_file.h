// Transfer objects: a channel hands one out to write one file to a player. The caller writes the file's
// bytes in pieces of any size and finishes with the file's record; the object sends whole blocks.
//
// OruFileBase buffers one block; OruFileBeryl and OruFileSlate send the blocks with the command protocol
// (OruFileCommands).
// Each object has one owner, which deletes it; destroying an object in the middle of a transfer cancels
// the transfer. One thread at a time uses an object.
#pragma once

#include <cstdint>
#include <memory>

#include "orulib/device/file_commands.h"
#include "orulib/device/info.h"
#include "orulib/device/result.h"

namespace oru {

class OruFile {
 public:
  virtual ~OruFile() = default;
  // Adds `length` bytes of the file.
  virtual OruResult Write(const void* data, uint32_t length) = 0;
  // Sends what is left and closes the file with its record.
  virtual OruResult Finish(const OruInfoFile& info) = 0;
  // Gives up a running transfer. Always S_OK.
  virtual OruResult Cancel() = 0;
};

// Block buffering over four device-side steps that a derived class supplies. Derived classes call Cancel
// in their own destructors (the device side is gone by the time this destructor runs).
class OruFileBase : public OruFile {
 public:
  enum State : int32_t { kIdle = 0, kTransferring = 1, kError = 3 };

  OruFileBase(const OruFileBase&) = delete;
  OruFileBase& operator=(const OruFileBase&) = delete;

  // Sends every block that the held bytes and `data` fill; keeps the rest. A failing block sets the error
  // state and is returned (the bytes after it are not taken).
  OruResult Write(const void* data, uint32_t length) override;
  // Sends the held bytes as a last block, zero-filled to the block size (the device side is told how many
  // bytes are data), then DeviceFinish. Idle on success, error state on a failure.
  OruResult Finish(const OruInfoFile& info) override;
  // While transferring: DeviceCancel, and idle when it succeeds. Always S_OK.
  OruResult Cancel() override;

  // DeviceStart; transferring on success.
  OruResult Start();

  State GetState() const { return state_; }
  uint32_t BlockSize() const { return block_size_; }
  uint32_t BytesHeld() const { return held_; }
  // False when the block buffer could not be allocated; such an object must not be used.
  bool HasBuffer() const { return buffer_ != nullptr; }

 protected:
  explicit OruFileBase(uint32_t block_size);

  virtual OruResult DeviceStart() = 0;
  // `block` holds the block size of bytes; the first `length` are data (the rest zero when shorter).
  virtual OruResult DeviceWriteBlock(const uint8_t* block, uint32_t length) = 0;
  virtual OruResult DeviceFinish(const OruInfoFile& info) = 0;
  virtual OruResult DeviceCancel() = 0;

 private:
  OruResult SendBlock(uint32_t length);

  State state_ = kIdle;
  uint32_t block_size_;
  uint32_t held_ = 0;
  std::unique_ptr<uint8_t[]> buffer_;
};

// The part of a transfer object that talks to the player through the command protocol.
class OruFileProtocolBase : public OruFileBase {
 public:
  // Stops a running transfer; then the commands object gives back any lock still held.
  ~OruFileProtocolBase() override;

 protected:
  OruFileProtocolBase(uint32_t block_size, uint16_t storage, std::unique_ptr<OruFileCommands> commands);

  // Lock, then open the write on the storage.
  OruResult DeviceStart() override;
  // Stops the player's transfer (the abort only after its confirmation).
  OruResult DeviceCancel() override;

  // Ends a write whose block failed: the abort goes out whatever the confirmation says, so that no write
  // stays open on the player, then the lock is given back. Returns `failure`.
  OruResult AbandonWrite(OruResult failure);
  // Asks `channel` for the descriptor and sends it; the lock is given back in any case. *sent tells
  // whether the player took the descriptor. The first failure, else the descriptor's result.
  OruResult SendDescriptor(OruFileOwner& channel, const OruInfoFile& info, bool* sent);

  OruFileCommands& Commands() { return *commands_; }

 private:
  uint16_t storage_;
  std::unique_ptr<OruFileCommands> commands_;
};

// The transfer object of the Beryl-family players: 16384-byte blocks, each sent whole.
class OruFileBeryl : public OruFileProtocolBase {
 public:
  // `channel` must outlive the object; `commands` is owned.
  OruFileBeryl(uint16_t storage, OruFileOwner* channel, std::unique_ptr<OruFileCommands> commands);

 protected:
  OruResult DeviceWriteBlock(const uint8_t* block, uint32_t length) override;
  OruResult DeviceFinish(const OruInfoFile& info) override;

 private:
  OruFileOwner* channel_;
};

// The transfer object of the Slate players: blocks of up to 1 MiB, each announced with its data length
// rounded up to a multiple of 32768 (the zero fill makes up the difference). Once the descriptor is sent
// the file is added to the channel's database, whose result Finish returns.
class OruFileSlate : public OruFileProtocolBase {
 public:
  static constexpr uint32_t kBlockSize = 1048576;
  static constexpr uint32_t kPadding = 32768;

  // `channel` must outlive the object; `commands` is owned.
  OruFileSlate(uint16_t storage, OruSlateFileOwner* channel, std::unique_ptr<OruFileCommands> commands);

 protected:
  OruResult DeviceWriteBlock(const uint8_t* block, uint32_t length) override;
  OruResult DeviceFinish(const OruInfoFile& info) override;

 private:
  OruSlateFileOwner* channel_;
};

// Creates and starts a transfer object into *out (the caller owns it). A failing start destroys the object
// and is returned; ORU_E_OUTOFMEMORY when it cannot be allocated. *out is set only on success.
OruResult CreateOruFileBeryl(uint16_t storage, OruFileOwner* channel, std::unique_ptr<OruFileCommands> commands,
                             std::unique_ptr<OruFile>* out);
// The same for a Slate player, after the channel's EnsureDatabase (whose failure is returned).
OruResult CreateOruFileSlate(uint16_t storage, OruSlateFileOwner* channel,
                             std::unique_ptr<OruFileCommands> commands, std::unique_ptr<OruFile>* out);

}  // namespace oru
