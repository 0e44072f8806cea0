// An emulated mass-storage player (product 0x5210, or 0x5202 with the remote-call framing): its disk is an
// image file of 512-byte sectors, reached as the host reaches a real player's disk, on the two bulk pipes:
// - bulk-only SCSI: INQUIRY (36 bytes), READ CAPACITY(10) (the last block address, as real players answer),
//   READ(10), WRITE(10), START STOP UNIT; other commands fail with status 1;
// - the FX2 custom commands ("ORUP" packets, acknowledged, then polled): bus (1, 2), firmware upgrade (3),
//   ping (4), information texts (5, 8, 13, 14; scripted), device values (6), clock (7), display (9),
//   commands 10 and 11, rebuild database (12: builds "var/smalldb" from the FID folders of the data volume);
// - on product 0x5202, the remote-call framing (64-byte header, data, 64-byte trailer).
// Every reply is one transfer, handed out whole by one read of the host (a read that is too small is an
// overflow: a failure); a data-in command that fails answers its status where the data was due (13 bytes,
// an early status). Disk reads and writes while the player holds its own disk (no bus request) fail.
//
// Each command is logged (CommandLog); faults can be injected (MscFaults); bytes the player cannot take
// where they come are ProtocolErrors. Thread-safe: every call takes the player's lock.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testsupport/oru/emulated_device.h"

namespace oru_test {

inline constexpr uint16_t kMscProductId = 0x5210;

// Faults to inject. Counters count down as they are used; keys are SCSI operation codes or custom codes.
struct MscFaults {
  std::map<uint8_t, int> fail{};            // status 1; a data-in command answers its status at once
  std::map<uint8_t, int> fail_after_data{}; // data sent whole, then status 1
  std::map<uint8_t, uint32_t> short_data{}; // the next data-in stage holds only this many bytes
  std::map<uint8_t, uint32_t> residue{};    // the next status reports this residue (all data moved)
  int bad_signature = 0;                    // statuses signed "USBX"
  int wrong_tag = 0;                        // statuses with the tag plus one
  int silent_status = 0;                    // statuses never sent (the host times out)
  std::map<uint8_t, int> nak_polls{};       // polls answered NAK before the command's response
  std::map<uint8_t, int> unacknowledged{};  // commands answered 0x00 instead of 0xF0
  std::map<uint8_t, int> bad_response{};    // responses with status 0x55
  int silent_polls = 0;                     // polls left unanswered (the host times out)
  std::map<uint8_t, int32_t> results{};     // the result word of a custom command (kept, not counted)
  // Remote-call replies.
  int rc_bad_trailer = 0;                   // the trailer's byte 17 changed
  int rc_wrong_sequence = 0;                // the sequence plus one
  int rc_long_reply = 0;                    // a read reply announces one sector more (and sends it)
  int rc_failure = 0;                       // code 1, no data, no trailer
};

// One command the player took.
struct MscCommand {
  enum Kind { kScsi, kCustom, kPoll, kRemoteCall } kind = kScsi;
  uint32_t tag = 0;              // the wrapper's tag, the packet's or the call's sequence number
  uint8_t code = 0;              // SCSI operation code, custom command or remote-call code
  uint32_t transfer_length = 0;  // SCSI: the wrapper's; remote call: the header's data length
  uint32_t first = 0, count = 0; // READ/WRITE(10) and remote calls
  std::array<uint8_t, 32> params{};  // custom commands
  // "READ(10) tag=3 lba=0 count=64", "CUSTOM 7 seq=12", "POLL seq=12", "RC read seq=2 first=0 count=12".
  std::string ToString() const;
};

class EmulatedMscPlayer : public EmulatedUsbDevice {
 public:
  // Serves `image_path` (which must exist; its size is the disk's). Throws std::runtime_error when the file
  // cannot be opened.
  EmulatedMscPlayer(std::string path, std::string image_path, uint16_t product_id = kMscProductId);
  ~EmulatedMscPlayer() override;
  EmulatedMscPlayer(const EmulatedMscPlayer&) = delete;
  EmulatedMscPlayer& operator=(const EmulatedMscPlayer&) = delete;

  // ---- The connection's side ----
  const std::string& Path() const override { return path_; }
  uint16_t ProductId() const override { return product_id_; }
  bool IsPlugged() const override;
  oru::OruResult Open() override;
  void Close() override;
  // The mass-storage players answer no vendor requests: the connection fails them.
  oru::OruResult Control(uint8_t request, uint16_t value, uint16_t index, uint8_t reply[12]) override;
  oru::OruResult BulkOut(const uint8_t* data, uint32_t size, uint32_t* count) override;
  oru::OruResult BulkIn(uint8_t* data, uint32_t size, uint32_t* count) override;

  // ---- The test's side ----
  const std::string& ImagePath() const { return image_path_; }
  uint64_t SectorCount() const { return sectors_; }
  void SetFaults(MscFaults faults);
  // The texts of commands 5 (device), 8 (battery), 13 (storage) and 14 (extra); 504 bytes at most are sent.
  void SetInfoText(uint8_t code, std::string text);
  // The three words of command 6.
  void SetDeviceValues(uint32_t a, uint32_t b, uint32_t c);
  // What command 12 does instead of writing the database (its answer is the command's result word).
  void SetRebuildHandler(std::function<int32_t(EmulatedMscPlayer&)> handler);
  // The image command 12 writes as "var/smalldb" (default: RebuildDatabaseOnImage's, built from the files).
  void SetDatabaseImage(std::vector<uint8_t> image);
  // A pause before every disk write: widens the time between the writes of one operation (for stop tests)
  // without changing their order.
  void SetWritePause(uint32_t microseconds);
  // The partition command 12 writes to: 2, or 0 on product 0x5202.
  uint32_t DataPartition() const { return product_id_ == 0x5202 ? 0 : 2; }

  std::vector<MscCommand> CommandLog() const;
  // The log as text, polls left out (they depend on timing).
  std::vector<std::string> Transcript() const;
  void ClearLog();
  std::vector<std::string> ProtocolErrors() const;
  bool BusHeld() const;
  bool IsOpen() const;
  // True when nothing is queued and no command waits for data or polls.
  bool IsIdle() const;
  // Last words of command 7, the byte and text of command 9, the words of 10 and 11, upgrades and
  // rebuilds asked for, START STOP UNITs taken.
  std::array<uint32_t, 3> TimeWords() const;
  std::pair<uint8_t, std::string> Displayed() const;
  std::vector<std::array<uint32_t, 3>> Command10s() const;
  std::vector<std::array<uint32_t, 3>> Command11s() const;
  int Upgrades() const;
  int Rebuilds() const;
  int Stops() const;
  void Unplug();
  void Replug();

 private:
  struct PendingCustom {
    uint16_t sequence = 0;
    int naks = 0;
    std::vector<uint8_t> reply;  // 512 bytes
  };
  struct DataOut {
    bool remote = false;
    uint32_t tag = 0;
    uint32_t first = 0, count = 0;
    uint32_t expected = 0;
    bool fail = false;
    std::vector<uint8_t> bytes;
  };

  void Queue(std::vector<uint8_t> transfer);
  void QueueStatus(uint32_t tag, uint32_t residue, uint8_t status, uint8_t code);
  void Error(const std::string& what);
  void TakeCbw(const uint8_t* cbw);
  void TakeCustom(const uint8_t* packet);
  void TakeRemoteCall(const uint8_t* header);
  void FinishDataOut();
  void QueueRemoteReply(uint32_t sequence, uint32_t code, const std::vector<uint8_t>& data);
  bool InRange(uint32_t first, uint32_t count) const;
  bool ReadDisk(uint32_t first, uint32_t count, std::vector<uint8_t>* out);
  bool WriteDisk(uint32_t first, const uint8_t* data, uint32_t count);
  std::vector<uint8_t> Respond(uint8_t code, const uint8_t* params);
  static bool Take(std::map<uint8_t, int>& counters, uint8_t key);

  const std::string path_;
  const std::string image_path_;
  const uint16_t product_id_;
  int fd_ = -1;
  uint64_t sectors_ = 0;
  std::function<int32_t(EmulatedMscPlayer&)> rebuild_;
  std::vector<uint8_t> database_image_;
  uint32_t write_pause_us_ = 0;

  mutable std::mutex mutex_;
  MscFaults faults_;
  bool plugged_ = true;
  bool open_ = false;
  bool bus_held_ = false;
  std::deque<std::vector<uint8_t>> in_;
  std::optional<DataOut> data_out_;
  std::optional<PendingCustom> pending_;
  std::vector<MscCommand> log_;
  std::vector<std::string> errors_;
  std::map<uint8_t, std::string> texts_;
  std::array<uint32_t, 3> values_{};
  std::array<uint32_t, 3> time_{};
  std::pair<uint8_t, std::string> displayed_;
  std::vector<std::array<uint32_t, 3>> command10_, command11_;
  int upgrades_ = 0, rebuilds_ = 0, stops_ = 0;
};

// The database a player builds on an empty disk: schema 8 version 3 with a field for every field of the
// file records the host writes (their metadata files hold the same), "options", "playlist" and "profile",
// and no records, as MemoryDB saves it.
std::vector<uint8_t> DefaultDatabaseImage();

// Writes `bytes` as the file `path` ("var/smalldb") of the Kmfs volume in partition `partition` of the disk
// image, through the process's platform file system (a runtime is made for the call when none runs).
// Missing folders are created. 0, or the failing file-system code.
int32_t WriteVolumeFile(const std::string& image_path, uint32_t partition, const std::string& path,
                        const std::vector<uint8_t>& bytes);

// What the player's rebuild command does: "var/smalldb" made from the files under the FID folders of the
// data volume (a record per content file with its metadata file beside it: the metadata's "name=value"
// lines as fields, the content as a playlist's body, a profile of 40 zero bytes); without such files the
// empty database of DefaultDatabaseImage(). 0, or the failing file-system code.
int32_t RebuildDatabaseOnImage(const std::string& image_path, uint32_t partition);

}  // namespace oru_test
