/*
 * Plays the device side of a disk player for host code under test, backed by a disk image file.
 * BulkOut sorts each host transfer by size and leading bytes into a SCSI command block, a vendor
 * packet or a remote call; the matching handler logs it and queues answers in in_, which BulkIn
 * hands out one transfer per call. A write waits in data_out_ until its bytes are complete, and a
 * vendor reply waits in pending_ until a poll collects it. The helpers for parsing, replies and
 * disk access run with mutex_ already held by their caller. Faults set by a test are used up as
 * the traffic reaches them, except forced vendor results, which stay.
 */
#include "testsupport/oru/msc_player.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "orulib/msc/fx2_host.h"
#include "orulib/msc/usb_block_device.h"

namespace oru_test {

using namespace oru;

namespace {

// Shifts instead of copying memory, so the wire order does not depend on the host: 512 (0x200)
// becomes 00 02 00 00.
void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetLE32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
// Big-endian counterpart for fields inside a SCSI command block; the wrapper around that block is
// little-endian, so TakeCbw needs both.
uint32_t GetBE32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
void PutBE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

std::string ScsiName(uint8_t code) {
  switch (code) {
    case kScsiInquiry: return "INQUIRY";
    case kScsiReadCapacity: return "READ CAPACITY";
    case kScsiRead10: return "READ(10)";
    case kScsiWrite10: return "WRITE(10)";
    case kScsiStartStopUnit: return "START STOP UNIT";
    default: {
      char b[16];
      std::snprintf(b, sizeof b, "SCSI 0x%02X", code);
      return b;
    }
  }
}

}  // namespace

std::string MscCommand::ToString() const {
  const std::string seq = std::to_string(tag);
  switch (kind) {
    case kScsi: {
      std::string s = ScsiName(code) + " tag=" + seq;
      if (code == kScsiRead10 || code == kScsiWrite10) {
        s += " lba=" + std::to_string(first) + " count=" + std::to_string(count);
      }
      return s;
    }
    case kCustom: return "CUSTOM " + std::to_string(code) + " seq=" + seq;
    case kPoll: return "POLL seq=" + seq;
    case kRemoteCall: {
      static const char* const kNames[] = {"nop", "read", "write"};
      // The bound on code keeps the index inside kNames; other codes are printed as numbers.
      std::string s = std::string("RC ") + (code < 3 ? kNames[code] : "code " + std::to_string(code)) + " seq=" + seq;
      if (code == kRemoteCallRead || code == kRemoteCallWrite) {
        s += " first=" + std::to_string(first) + " count=" + std::to_string(count);
      }
      return s;
    }
  }
  return "?";
}

EmulatedMscPlayer::EmulatedMscPlayer(std::string path, std::string image_path, uint16_t product_id)
    : path_(std::move(path)), image_path_(std::move(image_path)), product_id_(product_id) {
  fd_ = ::open(image_path_.c_str(), O_RDWR | O_CLOEXEC);
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
    // The destructor does not run when a constructor throws, so the descriptor must be closed
    // here.
    if (fd_ >= 0) ::close(fd_);
    throw std::runtime_error("cannot open the disk image " + image_path_);
  }
  // Rounds down, so a partial sector at the end of the image is out of reach: ten and a half
  // sectors count as ten.
  sectors_ = static_cast<uint64_t>(st.st_size) / kSectorSize;
  texts_[kCustomDeviceInfo] = "name=Oru Kelbrin\nserial=EMU0001\nserial_raw=EMU0001\ncapabilities=;music;\n"
                              "firmware_version=1.0.0\n";
  texts_[kCustomBatteryInfo] = "level=87\ncharging=0\n";
}

EmulatedMscPlayer::~EmulatedMscPlayer() {
  if (fd_ >= 0) ::close(fd_);
}

bool EmulatedMscPlayer::IsPlugged() const {
  std::lock_guard lock(mutex_);
  return plugged_;
}

// One holder at a time: a second Open gets ORU_E_BUSY until Close or Unplug.
OruResult EmulatedMscPlayer::Open() {
  std::lock_guard lock(mutex_);
  if (!plugged_) return ORU_E_DEVICE_GONE;
  if (open_) return ORU_E_BUSY;
  open_ = true;
  return ORU_S_OK;
}

// The log, the recorded errors and the unused faults also survive, so a test can inspect them
// after the host lets go.
void EmulatedMscPlayer::Close() {
  std::lock_guard lock(mutex_);
  open_ = false;
  // A new holder starts from a clean pipe; the player keeps its disk state (and the bus, as a real one
  // does until it is given back or unplugged).
  in_.clear();
  // A write cut off here leaves the disk untouched, because bytes reach it only once the whole
  // data stage has arrived.
  data_out_.reset();
  pending_.reset();
}

// Refuses all control requests and records each as a protocol error, with the reply zeroed so the
// caller never reads stale bytes.
OruResult EmulatedMscPlayer::Control(uint8_t, uint16_t, uint16_t, uint8_t reply[12]) {
  std::memset(reply, 0, 12);
  std::lock_guard lock(mutex_);
  Error("vendor control request");
  return plugged_ ? ORU_E_FAIL : ORU_E_DEVICE_GONE;
}

void EmulatedMscPlayer::Error(const std::string& what) { errors_.push_back(what); }

// Uses up one charge of a per-command fault. A counter of 2 makes the next two matching commands
// misbehave and the third work; a missing key means no fault.
bool EmulatedMscPlayer::Take(std::map<uint8_t, int>& counters, uint8_t key) {
  auto it = counters.find(key);
  if (it == counters.end() || it->second <= 0) return false;
  --it->second;
  return true;
}

// One entry is one bulk transfer. The boundaries matter, since BulkIn never joins entries or
// splits one over two reads.
void EmulatedMscPlayer::Queue(std::vector<uint8_t> transfer) { in_.push_back(std::move(transfer)); }

// Queues the status that ends a SCSI command, after applying the status faults. A silenced status
// returns first, so the host's next read times out and the other status faults stay for a later
// command.
void EmulatedMscPlayer::QueueStatus(uint32_t tag, uint32_t residue, uint8_t status, uint8_t code) {
  if (faults_.silent_status > 0) {
    --faults_.silent_status;
    return;
  }
  std::vector<uint8_t> csw(kCswSize, 0);
  std::memcpy(csw.data(), kCswSignature, 4);
  if (faults_.bad_signature > 0) --faults_.bad_signature, csw[3] = 'X';
  // Alters only the reply's copy of the tag; the log keeps the one the host sent.
  if (faults_.wrong_tag > 0) --faults_.wrong_tag, ++tag;
  if (auto it = faults_.residue.find(code); it != faults_.residue.end()) {
    residue = it->second;
    faults_.residue.erase(it);
  }
  PutLE32(&csw[4], tag);
  PutLE32(&csw[8], residue);
  csw[12] = status;
  Queue(std::move(csw));
}

// Does not wait: an empty queue is reported as a timeout at once. A transfer larger than the
// buffer is lost beyond it: reading 8 bytes of a 13-byte status copies 8, records an error and
// drops the other 5.
OruResult EmulatedMscPlayer::BulkIn(uint8_t* data, uint32_t size, uint32_t* count) {
  *count = 0;
  std::lock_guard lock(mutex_);
  if (!plugged_) return ORU_E_DEVICE_GONE;
  if (in_.empty()) return ORU_E_TIMEOUT;
  std::vector<uint8_t> transfer = std::move(in_.front());
  in_.pop_front();
  const uint32_t n = std::min<uint32_t>(size, static_cast<uint32_t>(transfer.size()));
  std::memcpy(data, transfer.data(), n);
  *count = n;
  if (n < transfer.size()) {
    Error("overflow: the host read " + std::to_string(size) + " of a " + std::to_string(transfer.size()) +
          "-byte transfer");
    return ORU_E_FAIL;
  }
  return ORU_S_OK;
}

OruResult EmulatedMscPlayer::BulkOut(const uint8_t* data, uint32_t size, uint32_t* count) {
  *count = 0;
  std::lock_guard lock(mutex_);
  if (!plugged_) return ORU_E_DEVICE_GONE;
  *count = size;
  // An open data stage comes before any parsing, so disk content that happens to look like a
  // command is still stored as data.
  if (data_out_) {
    const uint32_t left = data_out_->expected - static_cast<uint32_t>(data_out_->bytes.size());
    // Excess data drops the whole write: nothing reaches the disk and no status is queued, so the
    // host sees the failure as a missing answer.
    if (size > left) {
      Error("data stage longer than announced");
      data_out_.reset();
      return ORU_S_OK;
    }
    data_out_->bytes.insert(data_out_->bytes.end(), data, data + size);
    // Equality is enough, because the check above keeps the total from passing the announced
    // length.
    if (data_out_->bytes.size() == data_out_->expected) FinishDataOut();
    return ORU_S_OK;
  }
  // Remote call headers are known only by size and product id, so the two formats with a signature
  // are tried first.
  if (size == kCbwSize && std::memcmp(data, kCbwSignature, 4) == 0) {
    TakeCbw(data);
  } else if (size == kFx2PacketSize && std::memcmp(data, kFx2Magic, 4) == 0) {
    TakeCustom(data);
  } else if (size == kRemoteCallHeaderSize && product_id_ == kRemoteCallProductId) {
    TakeRemoteCall(data);
  } else {
    Error("unknown transfer of " + std::to_string(size) + " bytes");
  }
  return ORU_S_OK;
}

bool EmulatedMscPlayer::InRange(uint32_t first, uint32_t count) const {
  // Adds in 64 bits: first 0xFFFFFFFF with count 2 would wrap to 1 in 32 bits and pass.
  return uint64_t{first} + count <= sectors_;
}

bool EmulatedMscPlayer::ReadDisk(uint32_t first, uint32_t count, std::vector<uint8_t>* out) {
  out->assign(size_t{count} * kSectorSize, 0);
  const ssize_t n = ::pread(fd_, out->data(), out->size(), static_cast<off_t>(uint64_t{first} * kSectorSize));
  // A short read counts as failure. The buffer keeps its full size even then, so callers must go
  // by the result and not by the data.
  return n == static_cast<ssize_t>(out->size());
}

// Callers check the range first, since pwrite past the end would grow the image. The pause is
// taken with mutex_ held, so other calls on the player wait for it too.
bool EmulatedMscPlayer::WriteDisk(uint32_t first, const uint8_t* data, uint32_t count) {
  if (write_pause_us_ > 0) std::this_thread::sleep_for(std::chrono::microseconds(write_pause_us_));
  const size_t bytes = size_t{count} * kSectorSize;
  return ::pwrite(fd_, data, bytes, static_cast<off_t>(uint64_t{first} * kSectorSize)) ==
         static_cast<ssize_t>(bytes);
}

void EmulatedMscPlayer::TakeCbw(const uint8_t* cbw) {
  MscCommand c;
  c.kind = MscCommand::kScsi;
  c.tag = GetLE32(cbw + 4);
  c.transfer_length = GetLE32(cbw + 8);
  // The top bit of the flags byte means the data stage runs from player to host.
  const bool data_in = (cbw[12] & 0x80) != 0;
  const uint8_t* cb = cbw + 15;
  c.code = cb[0];
  if (c.code == kScsiRead10 || c.code == kScsiWrite10) {
    c.first = GetBE32(cb + 2);
    // The count is two big-endian bytes: 01 00 is 256 sectors.
    c.count = uint32_t{cb[7]} << 8 | cb[8];
  }
  // Logged before any check, so refused commands show up in the log as well.
  log_.push_back(c);

  bool fail = Take(faults_.fail, c.code);
  std::vector<uint8_t> data;  // the data-in stage
  switch (c.code) {
    case kScsiInquiry: {
      data.assign(36, 0);
      data[2] = 2;    // version
      data[3] = 2;    // response format
      data[4] = 31;   // additional length
      std::memcpy(&data[8], "ORU     ", 8);
      std::memcpy(&data[16], "Kelbrin Disk    ", 16);
      std::memcpy(&data[32], "1.00", 4);
      // The shortest of the answer, the host's allocation length and the announced transfer wins.
      // With cb[4] = 5 and a transfer length of 36, 5 bytes go out and the residue is 31.
      data.resize(std::min<size_t>({data.size(), cb[4], c.transfer_length}));
      break;
    }
    case kScsiReadCapacity:
      data.assign(8, 0);
      // The answer is the number of the last sector, not the count: 1000 sectors give 999.
      PutBE32(&data[0], static_cast<uint32_t>(sectors_ ? sectors_ - 1 : 0));
      PutBE32(&data[4], kSectorSize);
      break;
    case kScsiRead10:
      if (c.transfer_length != c.count * kSectorSize) {
        Error("READ(10) transfer length differs from its count");
        fail = true;
      } else if (!bus_held_) {
        Error("disk read while the player holds its disk");
        fail = true;
      } else if (!InRange(c.first, c.count) || !ReadDisk(c.first, c.count, &data)) {
        // A range or read failure is an ordinary device answer and is not recorded as a protocol
        // error, unlike a wrong length or a missing bus request.
        fail = true;
      }
      break;
    case kScsiWrite10:
      if (c.transfer_length != c.count * kSectorSize) {
        Error("WRITE(10) transfer length differs from its count");
        fail = true;
      } else if (!bus_held_) {
        Error("disk write while the player holds its disk");
        fail = true;
      } else if (!InRange(c.first, c.count)) {
        fail = true;
      }
      // Even a refused write must swallow its data stage, or BulkOut would parse those bytes as
      // new commands. The failure travels in DataOut and is reported once all the data has come.
      if (c.transfer_length > 0) {
        data_out_ = DataOut{false, c.tag, c.first, c.count, c.transfer_length, fail, {}};
        return;  // the status follows the data
      }
      break;
    case kScsiStartStopUnit: ++stops_; break;
    default: fail = true; break;
  }
  if (data_in && c.transfer_length > 0) {
    if (fail) {  // no data: the status comes where the data was due
      QueueStatus(c.tag, c.transfer_length, 1, c.code);
      return;
    }
    data.resize(std::min<size_t>(data.size(), c.transfer_length));
    // Cuts the data once for this command code. The residue below follows what was really sent:
    // 512 bytes asked and a cut to 100 give a residue of 412.
    if (auto it = faults_.short_data.find(c.code); it != faults_.short_data.end()) {
      data.resize(std::min<size_t>(data.size(), it->second));
      faults_.short_data.erase(it);
    }
    const auto sent = static_cast<uint32_t>(data.size());
    Queue(std::move(data));
    // The data is already queued at this point, so this fault shows the host a full data stage
    // followed by a failed status.
    fail = Take(faults_.fail_after_data, c.code);
    QueueStatus(c.tag, c.transfer_length - sent, fail ? 1 : 0, c.code);
    return;
  }
  // Commands without a data-in stage end here. One that has failed already does not use up the
  // fail_after_data charge.
  if (!fail) fail = Take(faults_.fail_after_data, c.code);
  QueueStatus(c.tag, fail ? c.transfer_length : 0, fail ? 1 : 0, c.code);
}

// Ends a write of either protocol. The slot is emptied first, so the next host transfer is read as
// a command again; a write marked as failed never reaches WriteDisk.
void EmulatedMscPlayer::FinishDataOut() {
  DataOut out = std::move(*data_out_);
  data_out_.reset();
  if (out.remote) {
    const bool ok = !out.fail && WriteDisk(out.first, out.bytes.data(), out.count);
    QueueRemoteReply(out.tag, ok ? 0 : 1, {});
    return;
  }
  bool fail = out.fail || !WriteDisk(out.first, out.bytes.data(), out.count);
  // This fault fires after the bytes are on the disk, so the host is told of a failure although
  // the image has changed.
  if (!fail) fail = Take(faults_.fail_after_data, kScsiWrite10);
  QueueStatus(out.tag, fail ? out.expected : 0, fail ? 1 : 0, kScsiWrite10);
}

void EmulatedMscPlayer::TakeRemoteCall(const uint8_t* header) {
  MscCommand c;
  c.kind = MscCommand::kRemoteCall;
  c.tag = GetLE32(header);
  c.code = static_cast<uint8_t>(GetLE32(header + 4));
  c.transfer_length = GetLE32(header + 8);
  c.first = GetLE32(header + 12);
  c.count = GetLE32(header + 16);
  log_.push_back(c);
  // The log holds only the low byte of the code, while the choice below uses the whole word: 0x101
  // is logged as 1 but not treated as code 1.
  const uint32_t code = GetLE32(header + 4);
  if (code == kRemoteCallNoOperation && c.transfer_length == 0) {
    QueueRemoteReply(c.tag, 0, {});
  } else if (code == kRemoteCallRead && c.transfer_length == 0) {
    std::vector<uint8_t> data;
    // A read of zero sectors is refused here, whereas READ(10) accepts one.
    const bool ok = c.count > 0 && InRange(c.first, c.count) && ReadDisk(c.first, c.count, &data);
    QueueRemoteReply(c.tag, ok ? 0 : 1, data);
  } else if (code == kRemoteCallWrite && c.transfer_length == c.count * kSectorSize && c.count > 0) {
    // As with WRITE(10), an out-of-range write still collects its data and is refused afterwards.
    data_out_ = DataOut{true, c.tag, c.first, c.count, c.transfer_length, !InRange(c.first, c.count), {}};
  } else {
    // No data stage is opened for a call that makes no sense, so any bytes that follow are parsed
    // as new commands.
    Error("remote call not understood");
    QueueRemoteReply(c.tag, 1, {});
  }
}

// A success is a header, the body if there is one, and a trailer; a failure is the header alone. A
// read of two sectors thus takes three host reads, and a write's answer takes two.
void EmulatedMscPlayer::QueueRemoteReply(uint32_t sequence, uint32_t code, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> header(kRemoteCallHeaderSize, 0);
  std::vector<uint8_t> body = data;
  // Comes before the body is cleared, so a forced failure drops the data just as a real one does.
  if (faults_.rc_failure > 0) --faults_.rc_failure, code = 1;
  if (code != 0) body.clear();
  if (faults_.rc_wrong_sequence > 0) --faults_.rc_wrong_sequence, ++sequence;
  // The header's length is taken after this step, so the reply agrees with itself but is one
  // sector longer than the host asked for.
  if (faults_.rc_long_reply > 0 && !body.empty()) --faults_.rc_long_reply, body.resize(body.size() + kSectorSize);
  PutLE32(&header[0], sequence);
  PutLE32(&header[4], code);
  PutLE32(&header[8], static_cast<uint32_t>(body.size()));
  Queue(std::move(header));
  if (!body.empty()) Queue(std::move(body));
  if (code != 0) return;
  std::vector<uint8_t> trailer(kRemoteCallTrailer.begin(), kRemoteCallTrailer.end());
  if (faults_.rc_bad_trailer > 0) --faults_.rc_bad_trailer, trailer[17] ^= 0x01;
  Queue(std::move(trailer));
}

// Vendor commands take two steps: the command packet is acknowledged at once and its reply
// prepared, then polls with the same sequence number fetch that reply.
void EmulatedMscPlayer::TakeCustom(const uint8_t* packet) {
  MscCommand c;
  c.tag = uint32_t{packet[6]} | uint32_t{packet[7]} << 8;
  std::vector<uint8_t> reply(kFx2ReplySize, 0);
  if (packet[4] == kFx2KindCommand) {
    c.kind = MscCommand::kCustom;
    c.code = packet[5];
    std::memcpy(c.params.data(), packet + 8, kFx2ParamSize);
    log_.push_back(c);
    // An unacknowledged command is logged but has no effect, and no reply is prepared for it.
    if (Take(faults_.unacknowledged, c.code)) {
      Queue(std::move(reply));  // status 0x00: not acknowledged; the command is dropped
      return;
    }
    reply[0] = kFx2Ack;
    Queue(std::move(reply));
    PendingCustom pending;
    pending.sequence = static_cast<uint16_t>(c.tag);
    // With 2 set for this code, the first two polls get a NAK and the third gets the reply.
    if (auto it = faults_.nak_polls.find(c.code); it != faults_.nak_polls.end()) {
      pending.naks = it->second;
      faults_.nak_polls.erase(it);
    }
    // The command takes effect here, before the first poll; NAKs delay only the reply.
    pending.reply = Respond(c.code, packet + 8);
    if (Take(faults_.bad_response, c.code)) pending.reply[0] = 0x55;
    // Replaces a reply the host has not collected, which can then no longer be polled.
    pending_ = std::move(pending);
    return;
  }
  c.kind = MscCommand::kPoll;
  log_.push_back(c);
  if (packet[4] != kFx2KindPoll) {
    Error("packet kind not understood");
    Queue(std::move(reply));
    return;
  }
  // Nothing is queued and the pending reply stays, so the host can time out and poll again.
  if (faults_.silent_polls > 0) {
    --faults_.silent_polls;
    return;
  }
  // The answer is all zeros, and a pending reply of another sequence is kept for its own poll.
  if (!pending_ || pending_->sequence != c.tag) {
    Error("poll without a command of its sequence");
    Queue(std::move(reply));
    return;
  }
  if (pending_->naks > 0) {
    --pending_->naks;
    reply[0] = kFx2Nak;
    Queue(std::move(reply));
    return;
  }
  Queue(std::move(pending_->reply));
  // A reply is given out once; polling the same sequence again is a protocol error.
  pending_.reset();
}

// Carries out a vendor command and builds its reply: status in byte 0, the result as a
// little-endian word in bytes 1 to 4, data from byte 7.
std::vector<uint8_t> EmulatedMscPlayer::Respond(uint8_t code, const uint8_t* params) {
  std::vector<uint8_t> reply(kFx2ReplySize, 0);
  reply[0] = kFx2Ack;
  int32_t result = 0;
  uint8_t* data = reply.data() + 7;
  switch (code) {
    case kCustomRequestBus: bus_held_ = true; break;
    case kCustomReleaseBus: bus_held_ = false; break;
    case kCustomUpgradeFirmware: ++upgrades_; break;
    case kCustomPing: break;
    case kCustomDeviceInfo:
    case kCustomBatteryInfo:
    case kCustomStorageInfo:
    case kCustomExtraInfo: {
      const std::string& text = texts_[code];
      // Copies at most one byte less than the data area, so the zeroed buffer always ends the text
      // with a zero.
      std::memcpy(data, text.data(), std::min<size_t>(text.size(), kFx2DataSize - 1));
      break;
    }
    case kCustomDeviceValues:
      for (int i = 0; i < 3; ++i) PutLE32(data + 4 * i, values_[i]);
      break;
    case kCustomSetTime: time_ = {GetLE32(params), GetLE32(params + 4), GetLE32(params + 8)}; break;
    case kCustomDisplayText: {
      const char* text = reinterpret_cast<const char*>(params + 1);
      // The text may fill the parameters with no ending zero, so the search stops at their size,
      // less the first byte, which is kept apart.
      displayed_ = {params[0], std::string(text, ::strnlen(text, kFx2ParamSize - 1))};
      break;
    }
    case kCustomCommand10: command10_.push_back({GetLE32(params), GetLE32(params + 4), GetLE32(params + 8)}); break;
    case kCustomCommand11: command11_.push_back({GetLE32(params), GetLE32(params + 4), GetLE32(params + 8)}); break;
    case kCustomRebuildDatabase:
      // Counts requests, including those refused because the host still holds the disk.
      ++rebuilds_;
      if (bus_held_) {
        Error("database rebuild while the host holds the disk");
        result = ORU_E_FAIL;
      } else if (rebuild_) {
        // The handler runs with mutex_ held, and its result goes to the host unchanged, while the
        // built-in ways below turn any failure into ORU_E_FAIL.
        result = rebuild_(*this);
      } else {
        // A database image set by the test is written as it is; without one the database is
        // rebuilt on the disk image.
        result = database_image_.empty() ? RebuildDatabaseOnImage(image_path_, DataPartition())
                                         : WriteVolumeFile(image_path_, DataPartition(), "var/smalldb", database_image_);
        if (result != 0) result = ORU_E_FAIL;
      }
      break;
    default: result = ORU_E_NOTIMPL; break;
  }
  // Replaces only the reported result, as the command has already acted. The entry is not used up
  // and applies until SetFaults replaces the set.
  if (auto it = faults_.results.find(code); it != faults_.results.end()) result = it->second;
  PutLE32(reply.data() + 1, static_cast<uint32_t>(result));
  return reply;
}

// Replaces the whole set, so charges left from an earlier call are gone.
void EmulatedMscPlayer::SetFaults(MscFaults faults) {
  std::lock_guard lock(mutex_);
  faults_ = std::move(faults);
}

void EmulatedMscPlayer::SetInfoText(uint8_t code, std::string text) {
  std::lock_guard lock(mutex_);
  texts_[code] = std::move(text);
}

void EmulatedMscPlayer::SetDeviceValues(uint32_t a, uint32_t b, uint32_t c) {
  std::lock_guard lock(mutex_);
  values_ = {a, b, c};
}

// The pause comes once per disk write, whatever its number of sectors.
void EmulatedMscPlayer::SetWritePause(uint32_t microseconds) {
  std::lock_guard lock(mutex_);
  write_pause_us_ = microseconds;
}

void EmulatedMscPlayer::SetRebuildHandler(std::function<int32_t(EmulatedMscPlayer&)> handler) {
  std::lock_guard lock(mutex_);
  rebuild_ = std::move(handler);
}

void EmulatedMscPlayer::SetDatabaseImage(std::vector<uint8_t> image) {
  std::lock_guard lock(mutex_);
  database_image_ = std::move(image);
}

std::vector<MscCommand> EmulatedMscPlayer::CommandLog() const {
  std::lock_guard lock(mutex_);
  return log_;
}

// Leaves out polls, whose number depends on how often the host asks. A packet of unknown kind is
// logged as a poll too, so it shows only in ProtocolErrors.
std::vector<std::string> EmulatedMscPlayer::Transcript() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const MscCommand& c : log_) {
    if (c.kind != MscCommand::kPoll) out.push_back(c.ToString());
  }
  return out;
}

void EmulatedMscPlayer::ClearLog() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

std::vector<std::string> EmulatedMscPlayer::ProtocolErrors() const {
  std::lock_guard lock(mutex_);
  return errors_;
}

bool EmulatedMscPlayer::BusHeld() const {
  std::lock_guard lock(mutex_);
  return bus_held_;
}

bool EmulatedMscPlayer::IsOpen() const {
  std::lock_guard lock(mutex_);
  return open_;
}

// True when no answer is left unread, no write is half sent and no vendor reply waits for its
// poll, so a host that finished its exchanges leaves the player idle.
bool EmulatedMscPlayer::IsIdle() const {
  std::lock_guard lock(mutex_);
  return in_.empty() && !data_out_ && !pending_;
}

std::array<uint32_t, 3> EmulatedMscPlayer::TimeWords() const {
  std::lock_guard lock(mutex_);
  return time_;
}

std::pair<uint8_t, std::string> EmulatedMscPlayer::Displayed() const {
  std::lock_guard lock(mutex_);
  return displayed_;
}

std::vector<std::array<uint32_t, 3>> EmulatedMscPlayer::Command10s() const {
  std::lock_guard lock(mutex_);
  return command10_;
}

std::vector<std::array<uint32_t, 3>> EmulatedMscPlayer::Command11s() const {
  std::lock_guard lock(mutex_);
  return command11_;
}

int EmulatedMscPlayer::Upgrades() const {
  std::lock_guard lock(mutex_);
  return upgrades_;
}

int EmulatedMscPlayer::Rebuilds() const {
  std::lock_guard lock(mutex_);
  return rebuilds_;
}

int EmulatedMscPlayer::Stops() const {
  std::lock_guard lock(mutex_);
  return stops_;
}

// Drops the connection and all traffic under way, and gives the disk back to the player, so the
// host must request the bus again. The log, errors, faults and disk content remain.
void EmulatedMscPlayer::Unplug() {
  std::lock_guard lock(mutex_);
  plugged_ = false;
  open_ = false;
  bus_held_ = false;
  in_.clear();
  data_out_.reset();
  pending_.reset();
}

// Only makes the player reachable; Unplug has cleared the rest, and the host has to call Open
// again.
void EmulatedMscPlayer::Replug() {
  std::lock_guard lock(mutex_);
  plugged_ = true;
}

}  // namespace oru_test
