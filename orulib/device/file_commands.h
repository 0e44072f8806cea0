// What a transfer object needs from the player side while it writes one file: the few commands of the Oru
// command protocol that send a file, and the operations of the channel that handed the object out.
//
// The command protocol implements OruFileCommands over a USB connection; tests hand in a recording fake.
// One thread at a time uses an object.
#pragma once

#include <cstdint>

#include "orulib/device/info.h"
#include "orulib/device/result.h"

namespace oru {

// Sizes of what a file send moves.
inline constexpr uint32_t kOruFileBlockSize = 16384;  // one file block of the Beryl-family players
inline constexpr uint32_t kOruFileDescSize = 2048;    // the player's file descriptor

// The player-side commands of a file send, in the protocol's terms. Every call returns the protocol's
// result code. The object keeps the count of locks it holds and gives back any still held when it is
// destroyed.
class OruFileCommands {
 public:
  virtual ~OruFileCommands() = default;

  // Takes the player's lock (the count goes up on success).
  virtual OruResult OruCommLock() = 0;
  // Gives one lock back (the count goes down on success).
  virtual OruResult OruCommUnlock() = 0;
  // Opens a file write on the storage: ready wait, command, "SORURDY.".
  virtual OruResult OruCommWriteFileStart(uint16_t storage) = 0;
  // The player's confirmation before it takes a block or descriptor ("DATA").
  virtual OruResult OruCommWriteFileConfirm() = 0;
  // Confirmation, "CORUDATA" and the whole kOruFileBlockSize bytes of `block`.
  virtual OruResult OruCommWriteFileBlock(const uint8_t* block) = 0;
  // Confirmation, the length request and `length` bytes of `block`.
  virtual OruResult OruCommWriteFileBlockWithLength(const uint8_t* block, uint32_t length) = 0;
  // Confirmation, "CORUINFO", the kOruFileDescSize bytes of `descriptor` and the player's answer.
  virtual OruResult OruCommWriteFileInfo(const uint8_t* descriptor) = 0;
  // "CORUABRT", ready wait and a new lock (whose failure is not an error).
  virtual OruResult OruAbortTransfer() = 0;
};

// What a transfer object asks of the channel that handed it out.
class OruFileOwner {
 public:
  virtual ~OruFileOwner() = default;
  // Builds the kOruFileDescSize-byte file descriptor for the file's record.
  virtual OruResult FileDescFromInfo(uint8_t* descriptor, const OruInfoFile& info) = 0;
};

// The channel of the players that keep their track database as one file.
class OruSlateFileOwner : public OruFileOwner {
 public:
  // Makes sure the player's database is loaded.
  virtual OruResult EnsureDatabase() = 0;
  // Enters a file that has been sent into the database.
  virtual OruResult AddToDatabase(const OruInfoFile& info) = 0;
};

}  // namespace oru
