// OruFile: a new file streamed to a first-generation player in pieces of any size. Made by a channel's
// CreateTransferFile (player locked, write started); collects 16 KiB blocks and sends each when full;
// Finish sends the zero-padded rest and the file's descriptor. The first failing step puts the object
// into error mode: the player is unlocked and every later call answers that failure without touching
// the player. Destroying a transferring object aborts the transfer.
//
// The connection must outlive the object. One thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "orulib1/protocol.h"
#include "orulib1/records.h"

namespace orucom {

class OruFile {
 public:
  enum State : int32_t { kIdle = 0, kTransferring = 1, kError = 3 };

  // Locks the player and starts the write on `storage`: 0 and *file, or the failing step's code.
  static OruResult Create(oru::OruHardware* hardware, uint16_t storage, DescLayout layout, bool utf8,
                          std::unique_ptr<OruFile>* file);
  ~OruFile();
  OruFile(const OruFile&) = delete;
  OruFile& operator=(const OruFile&) = delete;

  OruResult Write(const void* data, uint32_t length);
  // The rest, zero-padded, then the 2048-byte descriptor; the player is unlocked.
  OruResult Finish(const uint8_t* descriptor);
  // The descriptor made from `info` in the file's layout, then Finish.
  OruResult Close(const OruFileInfo& info);
  // While transferring: the abort, and idle when it succeeds. Always 0.
  OruResult Cancel();

  State GetState() const { return state_; }
  uint32_t BytesHeld() const { return held_; }
  int32_t LockCount() const { return protocol_.LockCount(); }

 private:
  OruFile(oru::OruHardware* hardware, uint16_t storage, DescLayout layout, bool utf8);
  OruResult SendBlock();
  OruResult Fail(OruResult code);

  uint16_t storage_;
  OruProtocol protocol_;
  DescLayout layout_;
  bool utf8_;
  State state_ = kIdle;
  OruResult error_ = 0;
  std::array<uint8_t, 0x4000> buffer_{};
  uint32_t held_ = 0;
};

}  // namespace orucom
