// EmulatedPlayer: the player's side (emulated_player.h), its answers to the connection's control requests
// and bulk transfers. One state machine of every command and exchange of the protocol, hence its length;
// the test's side is emulated_player_test_side.cpp.
#include "testsupport/oru/emulated_player.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <cstdio>
#include <cstring>
#include <utility>

#include "orulib/device/record.h"
#include "orulib/protocol/frames.h"

namespace oru_test {

using namespace oru;

namespace {


// Appends the low 24 bits of v, low byte first, so 0x123456 becomes 56 34 12. The top byte is
// dropped.
void Put24(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v >> 16));
}

// Compares just the length of text, so whatever follows the name in the frame, such as a block
// length, does not matter.
bool FrameIs(const uint8_t* frame, const char* text) {
  return std::strncmp(reinterpret_cast<const char*>(frame), text, std::strlen(text)) == 0;
}

}  // namespace

PlayerPersonality FlashPersonality(uint16_t product_id) {
  PlayerPersonality p;
  p.product_id = product_id;
  p.capability_flags = 0x800 | 0x4000 | 0x8000 | 0x10000 | 0x20000;
  p.serial = {0x0E, 0x50, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D};
  p.codecs = {kCodeMp3, kCodeWma};
  p.storages = {{"Internal Memory", 1, 64u << 20}, {"Memory Card", 2, 32u << 20}};
  p.id_list = {0x1001, 0x1002};
  return p;
}

uint32_t EmulatedFile::Fid() const { return ReadLE32(descriptor.data()); }
// This is the length the descriptor claims. Rewriting a file's info replaces the descriptor and
// leaves the content alone, so the two can differ afterwards.
uint32_t EmulatedFile::Length() const { return ReadLE32(descriptor.data() + 8); }

// The body is 12 bytes of head (six letters, the number 1, the entry count) and 6 bytes for each
// entry, so two entries make 24 bytes. Fids and generations are cut to 24 bits.
std::vector<uint8_t> FidlstBody(const std::vector<std::pair<uint32_t, uint32_t>>& entries) {
  std::vector<uint8_t> body = {'F', 'I', 'D', 'L', 'S', 'T'};
  Put24(body, 1);
  Put24(body, static_cast<uint32_t>(entries.size()));
  for (const auto& [fid, generation] : entries) {
    Put24(body, fid);
    Put24(body, generation);
  }
  return body;
}

EmulatedFile MakeFlashFile(const FileEntry& entry) {
  EmulatedFile file;
  file.storage = entry.storage;
  // A playlist with entries wins over any content given. An empty one leaves the content as it is.
  file.content = entry.playlist.empty() ? entry.content : FidlstBody(entry.playlist);
  uint8_t* d = file.descriptor.data();
  const bool tune = entry.type == "tune";
  WriteLE32(d + 0, entry.fid);
  WriteLE32(d + 8, static_cast<uint32_t>(file.content.size()));
  // Whole seconds, rounded down: 180000 ms is stored as 180 and 1999 ms as 1.
  WriteLE32(d + 12, entry.duration_ms / 1000);
  WriteLE32(d + 16, 1700000000);
  // The tune bits are added to the common ones: a tune gets 0xB11, or 0x01000B11 with UTF-8 texts,
  // and any other type keeps 0x110 in the low part.
  WriteLE32(d + 20, (entry.utf8 ? 0x01000110u : 0x00000110u) | (tune ? 0xA01u : 0u));
  WriteLE32(d + 24, CodeFromFileType(entry.type, tune ? entry.codec : ""));
  if (tune) {
    d[34] = 2;
    WriteLE32(d + 36, 44100);
    WriteLE32(d + 40, 16000);
  }
  WriteLE32(d + 120, entry.generation);
  PutText(d + 128, 64, entry.directory);
  PutText(d + 192, 64, entry.name);
  PutText(d + 256, 64, entry.title);
  PutText(d + 320, 64, entry.artist);
  PutText(d + 384, 64, entry.source);
  PutText(d + 448, 64, entry.misc);
  return file;
}

// The later members are filled from the member personality_, because the parameter has been moved
// from by then. This relies on personality_ being declared before them in the class.
EmulatedPlayer::EmulatedPlayer(std::string path, PlayerPersonality personality)
    : path_(std::move(path)),
      personality_(std::move(personality)),
      status_word_(personality_.status_word),
      buttons_(personality_.buttons),
      block_ms_(personality_.block_ms),
      block_bytes_per_ms_(personality_.block_bytes_per_ms) {
  PutText(prefs_.data() + 64, 64, "Hello");
  PutText(prefs_.data() + 128, 64, "Emulated Owner");
}

// ---- Connection steps ----

OruResult EmulatedPlayer::Step() {
  // Runs at the start of each control request and bulk transfer, before the command or data is
  // handled. The order is pause, write hold, step hook, unplug fault. The hook is copied under the
  // lock but called without it, so it can call back into the player without a deadlock.
  std::function<void(int64_t)> hook;
  int64_t step;
  {
    std::unique_lock<std::mutex> hold(mutex_);
    step = ++steps_;
    hook = hook_;
    // Stops the library's thread in the middle of a file write once enough blocks have arrived.
    // Disarming first makes the pause happen once, and the wait gives up the mutex so that another
    // thread can look at the player and end the pause.
    if (pause_after_blocks_ >= 0 && phase_ == Phase::kWrite && !rewrite_ && block_ >= pause_after_blocks_) {
      pause_after_blocks_ = -1;
      paused_ = true;
      pause_changed_.notify_all();
      pause_changed_.wait(hold, [this] { return !paused_; });
    }
    if (write_hold_.write > 0 && phase_ == Phase::kWrite && !rewrite_ && writes_ == write_hold_.write &&
        block_ >= write_hold_.blocks) {
      // Taking the hold out before unlocking keeps it from firing again. The held file tells the
      // outside that the write has stopped here. The step then polls for the release file, and
      // goes on after two minutes even if it does not appear.
      const WriteHold held = std::exchange(write_hold_, WriteHold{});
      hold.unlock();
      std::ofstream(held.held).put('\n');
      const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
      while (!std::filesystem::exists(held.release) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      hold.lock();
    }
  }
  if (hook) hook(step);
  std::lock_guard<std::mutex> hold(mutex_);
  // Checked after the hook, so a hook can arm the fault for the step it is called in. A step
  // number already passed unplugs at the next step, and disarming lets a player plugged in again
  // stay plugged.
  if (faults_.unplug_at_step >= 0 && step >= faults_.unplug_at_step) {
    faults_.unplug_at_step = -1;
    plugged_ = false;
  }
  return plugged_ ? ORU_S_OK : ORU_E_DEVICE_GONE;
}

OruResult EmulatedPlayer::Open() {
  std::lock_guard<std::mutex> hold(mutex_);
  // An unplugged player answers as gone even if it is still marked open. One opener is allowed at
  // a time.
  if (!plugged_) return ORU_E_DEVICE_GONE;
  if (open_) return ORU_E_BUSY;
  open_ = true;
  return ORU_S_OK;
}

void EmulatedPlayer::Close() {
  std::lock_guard<std::mutex> hold(mutex_);
  // Leaves an exchange, the queued answers and the lock count as they are. They stay until a later
  // command deals with them.
  open_ = false;
}

OruResult EmulatedPlayer::Control(uint8_t request, uint16_t value, uint16_t index, uint8_t reply[12]) {
  // The change count is compared before and after the step, so the change hook runs once for a
  // request however many changes it made, and after the step has released the mutex.
  const uint64_t before = Changes();
  const OruResult r = ControlStep(request, value, index, reply);
  TellChange(before);
  return r;
}

void EmulatedPlayer::TellChange(uint64_t before) {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (changes_ == before) return;
    hook = change_hook_;
  }
  if (hook) hook();
}

OruResult EmulatedPlayer::ControlStep(uint8_t request, uint16_t value, uint16_t index, uint8_t reply[12]) {
  const OruResult r = Step();
  if (r != ORU_S_OK) return r;
  std::lock_guard<std::mutex> hold(mutex_);
  // Bytes the command does not fill read as zero. Commands that answer in the second word write it
  // at offset 4.
  std::memset(reply, 0, 12);
  char line[40];
  std::snprintf(line, sizeof line, "%02x %u %u", request, value, index);
  transcript_.push_back(line);
  // The reply is the request's own setup packet and the command is not carried out. Request 0x70
  // with value 1 and index 0 comes back as C0 70 01 00 00 00 0C 00. This fault comes before a
  // status word set for the same request.
  if (faults_.echo.count(request)) {
    const uint8_t setup[8] = {0xC0, request, static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8), 12, 0};
    std::memcpy(reply, setup, sizeof setup);
    return ORU_S_OK;
  }
  // The given word replaces the whole command: no exchange starts, nothing is queued and no state
  // changes.
  if (auto it = faults_.status_word.find(request); it != faults_.status_word.end()) {
    WriteLE32(reply, it->second);
    return ORU_S_OK;
  }
  ControlLocked(request, value, index, reply);
  return ORU_S_OK;
}

void EmulatedPlayer::ControlLocked(uint8_t request, uint16_t value, uint16_t index, uint8_t reply[12]) {
  uint32_t word = kStatusAccepted;
  // Scratch space for the block answers, zeroed so that an index or storage past the end is
  // answered with an empty block. Each size queued from it must fit in kOruFileDescSize.
  uint8_t block[kOruFileDescSize] = {};
  // A command that starts an exchange ends the one before it.
  const bool starts = request != kCmdWaitReady && request != kCmdGetStatus && request != kCmdLock &&
                      request != kCmdUnlock;
  // The error is noted for the test, and the command still goes ahead.
  if (starts && ExchangeOpen()) {
    Error("command " + std::to_string(request) + " while an exchange was open");
  }
  // Unread answers and half-received data go too. Otherwise the host would read an old answer as
  // the new command's, or old bytes would be joined to its first unit. This happens even if the
  // command is then refused.
  if (starts) {
    ResetExchange();
    in_queue_.clear();
    pending_.clear();
  }
  switch (request) {
    case kCmdWaitReady:
      // Each poll uses up one busy answer: with 3 set, three polls read 0 and the fourth reads
      // accepted.
      if (faults_.busy_polls > 0) {
        --faults_.busy_polls;
        word = 0;
      }
      break;
    case kCmdGetStatus: word = status_word_; break;
    case kCmdGetDeviceInfo:
      // The product id fills the high half and the firmware version the low half: 0x500E with
      // 0x0100 gives 0x500E0100.
      WriteLE32(block + 4, uint32_t{personality_.product_id} << 16 | personality_.firmware_bcd);
      WriteLE32(block + 8, personality_.capability_flags);
      WriteLE32(block + 12, personality_.build_date);
      WriteLE32(block + 16, personality_.boot_bcd);
      WriteLE32(block + 24, personality_.generation);
      std::memcpy(block + 96, personality_.serial.data(), 16);
      PutText(block + 128, 64, personality_.name);
      PutText(block + 192, 64, personality_.manufacturer);
      Queue(block, kDeviceInfoSize);
      break;
    case kCmdGetCodecInfo:
      if (personality_.codecs_refused) {
        word = kStatusRefused;
        break;
      }
      if (value < personality_.codecs.size()) WriteLE32(block, personality_.codecs[value]);
      Queue(block, kCodecInfoSize);
      break;
    case kCmdLock: ++lock_count_; break;
    case kCmdUnlock:
      // Locks nest by count. An unlock without a lock is refused, which keeps the count from going
      // below zero.
      if (lock_count_ > 0) {
        --lock_count_;
      } else {
        word = kStatusRefused;
      }
      break;
    case kCmdGetStorageInfo:
      if (value < personality_.storages.size()) {
        const EmulatedStorage& s = personality_.storages[value];
        const uint32_t used = UsedBytes(value);
        // A unit of 0 counts as 1, so sizes are then in bytes. The size is rounded down and the
        // use up: with a unit of 1024, 1025 used bytes report 2 units.
        const uint64_t unit = std::max<uint32_t>(personality_.storage_unit, 1);
        const uint64_t size_units = s.size_bytes / unit;
        const uint64_t used_units = (used + unit - 1) / unit;  // a unit partly used is used
        WriteLE32(block, 1);
        WriteLE32(block + 4, s.type);
        WriteLE32(block + 16, static_cast<uint32_t>(size_units));
        WriteLE32(block + 20, static_cast<uint32_t>(used_units));
        WriteLE32(block + 24, static_cast<uint32_t>(size_units > used_units ? size_units - used_units : 0));
        PutText(block + 64, 64, s.name);
        std::memcpy(block + 128, personality_.serial.data(), 16);
      }
      Queue(block, kStorageBlockSize);
      break;
    case kCmdGetFileInfo: {
      // The index counts the files of this storage alone, in the order of files_, and is not a
      // fid. Past the last file the descriptor stays all zero.
      uint32_t n = 0;
      for (const auto& [key, file] : files_) {
        if (key.first != value) continue;
        if (n++ == index) {
          std::memcpy(block, file.descriptor.data(), kOruFileDescSize);
          break;
        }
      }
      Queue(block, kOruFileDescSize);
      break;
    }
    case kCmdFormat:
      if (value >= personality_.storages.size()) {
        word = kStatusRefused;
        break;
      }
      std::erase_if(files_, [&](const auto& entry) { return entry.first.first == value; });
      if (personality_.system_storage >= 0) database_.reset();  // a catalogue player starts a new catalogue
      Changed();
      // Newer answers report progress before the end, so the host has to read past two frames to
      // reach FMTD.
      if (!personality_.classic_answers) {
        QueueResponse("PR25");
        QueueResponse("PR75");
      }
      QueueResponse("FMTD");
      break;
    case kCmdWriteFirmwareStart:
      // The word at offset 4 carries the decision. It stays 0 while unanswered requests are left,
      // so with firmware_unanswered at 1 the second request is the first to get a real answer.
      if (faults_.firmware_unanswered > 0) {
        --faults_.firmware_unanswered;
        WriteLE32(reply + 4, 0);
      } else if (faults_.firmware_refuse) {
        WriteLE32(reply + 4, 0x80000000u);
        if (personality_.classic_answers) word = 0x80000102u;
      } else {
        WriteLE32(reply + 4, kFirmwareAgreed);
        // Classic players repeat the agreement in the status word, the others queue a P frame
        // ahead of the % frame. The host's next frame is then taken as the firmware size.
        if (personality_.classic_answers) {
          word = kFirmwareAgreed;
        } else {
          QueueStatusFrame('P', '0');
        }
        QueueStatusFrame('%', 0);
        phase_ = Phase::kFirmwareSize;
        expect_ = Expect::kFrame;
        firmware_.clear();
        block_ = 0;
      }
      break;
    case kCmdWriteFileStart:
    case kCmdReplaceFileStart:
    case kCmdRewriteFileInfo:
      if (!TakesWrites(value)) {
        word = kStatusRefused;
        break;
      }
      phase_ = Phase::kWrite;
      // Info rewrites are not counted, so they do not shift the write number that a write hold
      // waits for.
      if (request != kCmdRewriteFileInfo) ++writes_;
      expect_ = Expect::kFrame;
      block_lengths_.clear();
      storage_ = value;
      replace_ = request == kCmdReplaceFileStart;
      rewrite_ = request == kCmdRewriteFileInfo;
      // Must be zero before QueueConfirm below, which compares it with the block faults. A fault
      // before block 0 strikes in this first confirmation.
      block_ = 0;
      received_.clear();
      QueueFrame("SORURDY.");
      QueueConfirm();
      break;
    case kCmdReadFileStart:
      phase_ = Phase::kRead;
      storage_ = value;
      // The host names the file with a whole descriptor, which TakeDescriptor looks up. Deleting
      // works the same way.
      expect_ = Expect::kDescriptor;
      QueueFrame("SORUUPLD");
      break;
    case kCmdTestSound:
    case kCmdTestTuneFrequency:
    case kCmdDeleteUserSettings:
      break;
    case kCmdSendValue: sent_values_.emplace_back(value, index); break;
    case kCmdGetButtons: word = buttons_; break;
    case kCmdGetBattery: word = personality_.battery; break;
    case kCmdGetPowerOnTime: word = personality_.power_on_seconds; break;
    case kCmdDeleteFile:
      phase_ = Phase::kDelete;
      storage_ = value;
      expect_ = Expect::kDescriptor;
      QueueFrame("SORUDELS");
      break;
    case kCmdSetPrefs:
      phase_ = Phase::kPrefs;
      expect_ = Expect::kDescriptor;
      QueueFrame("SORUPRFS");
      break;
    case kCmdGetPrefs: Queue(prefs_.data(), kOruFileDescSize); break;
    case kCmdSetTime:
      // The seconds arrive in two halves, the high one in value: 0x6553 and 0xF100 make
      // 1700000000.
      clock_ = uint32_t{value} << 16 | index;
      Changed();
      break;
    case kCmdGetIdList:
      // At most 31 ids are listed, filling bytes 0 to 123, and the words after the last id stay
      // zero.
      for (size_t i = 0; i < personality_.id_list.size() && i < 31; ++i) WriteLE32(block + 4 * i, personality_.id_list[i]);
      Queue(block, kIdListSize);
      break;
    case kCmdReadDatabaseStart: {
      Frame f{};
      // A disk player's database is built from its files at each read, so it is present even
      // without files. Other players without one answer NODB, and no exchange starts.
      if (personality_.disk_database) database_ = DiskDatabase();
      if (!database_) {
        f = TextFrame("SORUNODB");
      } else {
        f = TextFrame("SORUDBSE");
        // The fault changes the announced size alone. The blocks sent still follow the real
        // content copied below.
        WriteLE32(f.data() + 8, faults_.database_announced.value_or(static_cast<uint32_t>(database_->size())));
        phase_ = Phase::kDbRead;
        expect_ = Expect::kFrame;
        read_content_ = *database_;
        read_offset_ = 0;
      }
      Queue(f.data(), f.size());
      break;
    }
    case kCmdWriteDatabaseStart:
      if (faults_.database_write_refusals > 0) {
        --faults_.database_write_refusals;
        word = kStatusRefused;
        break;
      }
      phase_ = Phase::kDbWrite;
      expect_ = Expect::kFrame;
      received_.clear();
      block_ = 0;
      QueueFrame("SORURDY.");
      QueueConfirm();
      break;
    case kCmdSendAndConfirm:
      sent_values_.emplace_back(value, index);
      QueueResponse(faults_.send_and_confirm_error ? "EROR" : "DONE");
      break;
    case kCmdGetDiskIdentity: {
      const std::pair<const std::string*, std::pair<size_t, size_t>> texts[] = {
          {&personality_.disk_serial, {20, 20}}, {&personality_.disk_firmware, {46, 8}},
          {&personality_.disk_model, {54, 40}}};
      // Each pair of places is offset and width within the block. A longer text is cut to its
      // width.
      for (const auto& [text, place] : texts) {
        uint8_t* field = block + place.first;
        std::memset(field, ' ', place.second);  // ATA texts are padded with blanks
        std::memcpy(field, text->data(), std::min(text->size(), place.second));
        // ATA texts hold the two characters of each 16-bit word swapped, so "AB12" is stored as
        // "BA21".
        for (size_t i = 0; i + 1 < place.second; i += 2) std::swap(field[i], field[i + 1]);
      }
      WriteLE32(block + 120, personality_.disk_sectors);
      Queue(block, kDiskIdentitySize);
      break;
    }
    case kCmdGetSlateBattery:
      for (size_t i = 0; i < personality_.slate_battery.size(); ++i) {
        WriteLE32(block + 4 * i, static_cast<uint32_t>(personality_.slate_battery[i]));
      }
      Queue(block, kSlateBlockSize);
      break;
    case kCmdGetSlateButtons:
      for (size_t i = 0; i < personality_.slate_buttons.size(); ++i) WriteLE32(block + 4 * i, personality_.slate_buttons[i]);
      Queue(block, kSlateBlockSize);
      break;
    case kCmdDisplayString:
      phase_ = Phase::kDisplay;
      expect_ = Expect::kText;
      // The value is the length of the text, and the text is taken once that many bytes have come
      // in.
      expect_size_ = value;
      QueueFrame("SORURDY.");
      break;
    default: word = kStatusRefused; break;
  }
  WriteLE32(reply, word);
}

// ---- Bulk pipes ----

OruResult EmulatedPlayer::BulkIn(uint8_t* data, uint32_t size, uint32_t* count) {
  *count = 0;
  const OruResult r = Step();
  if (r != ORU_S_OK) return r;
  std::lock_guard<std::mutex> hold(mutex_);
  // Reports the time-out at once. The wait for it belongs to EmulatedHardware::FillBuffer.
  if (in_queue_.empty()) return ORU_E_TIMEOUT;
  // The queue is one run of bytes without frame borders: a small read leaves the rest for the next
  // one, and a large read can take several answers together.
  const uint32_t n = static_cast<uint32_t>(std::min<size_t>(size, in_queue_.size()));
  std::copy_n(in_queue_.begin(), n, data);
  in_queue_.erase(in_queue_.begin(), in_queue_.begin() + n);
  *count = n;
  return ORU_S_OK;
}

OruResult EmulatedPlayer::BulkOut(const uint8_t* data, uint32_t size, uint32_t* count) {
  const uint64_t before = Changes();
  const OruResult r = BulkOutStep(data, size, count);
  TellChange(before);
  return r;
}

OruResult EmulatedPlayer::BulkOutStep(const uint8_t* data, uint32_t size, uint32_t* count) {
  *count = 0;
  const OruResult r = Step();
  if (r != ORU_S_OK) return r;
  std::lock_guard<std::mutex> hold(mutex_);
  // Nothing is taken and the count stays 0. The fault is not used up, so later writes time out
  // too.
  if (faults_.write_timeout) return ORU_E_TIMEOUT;
  pending_.insert(pending_.end(), data, data + size);
  *count = size;
  // Units are cut by what the exchange expects and not by transfer, so a frame may come in pieces,
  // or share a transfer with its data. The size is asked again on each pass because TakeUnit
  // changes what comes next. A need of 0 must stop the loop, which would otherwise take empty
  // units without end.
  for (;;) {
    const size_t need = ExpectedBytes();
    if (need == 0 || pending_.size() < need) break;
    std::vector<uint8_t> unit(pending_.begin(), pending_.begin() + need);
    pending_.erase(pending_.begin(), pending_.begin() + need);
    TakeUnit(unit.data());
  }
  return ORU_S_OK;
}

size_t EmulatedPlayer::ExpectedBytes() const {
  switch (expect_) {
    case Expect::kFrame: return kFrameSize;
    case Expect::kData:
    case Expect::kText: return expect_size_;
    case Expect::kDescriptor: return kOruFileDescSize;
    case Expect::kFirmwareBlock: return kFirmwareBlockSize;
  }
  return kFrameSize;
}

void EmulatedPlayer::TakeUnit(const uint8_t* unit) {
  switch (expect_) {
    case Expect::kFrame: TakeFrame(unit); return;
    case Expect::kDescriptor: TakeDescriptor(unit); return;
    case Expect::kData:
      // File and database writes both collect here. The lengths and the time are kept for file
      // writes alone.
      received_.insert(received_.end(), unit, unit + expect_size_);
      if (phase_ == Phase::kWrite) {
        block_lengths_.push_back(expect_size_);
        // The time is added up, not slept here. With 2 ms a block and 1000 bytes per ms, a block
        // of 8192 bytes adds 2 + 8 = 10 ms. A rate of 0 adds no time for the bytes.
        write_time_ms_ += block_ms_;
        if (block_bytes_per_ms_) write_time_ms_ += expect_size_ / block_bytes_per_ms_;
      }
      // Counted before QueueConfirm, so that its faults are compared with the block about to come:
      // crcf_before_block 1 strikes once block 0 has arrived.
      ++block_;
      expect_ = Expect::kFrame;
      QueueConfirm();
      return;
    case Expect::kText:
      // The text ends at its first NUL or at the announced size. It is copied before
      // ResetExchange, which sets that size to 0.
      displayed_.assign(reinterpret_cast<const char*>(unit), strnlen(reinterpret_cast<const char*>(unit), expect_size_));
      ResetExchange();
      QueueFrame("SORURDY.");
      return;
    case Expect::kFirmwareBlock: {
      firmware_.insert(firmware_.end(), unit, unit + kFirmwareBlockSize);
      // Blocks are numbered from 0, so a fault set to 2 strikes on the third block.
      const int block = block_++;
      if (block == faults_.firmware_restart_after_block) {
        // Everything received is dropped and the host starts again at block 0. With
        // firmware_restarts at 2 the same block triggers the restart a second time, and then the
        // fault is off.
        if (--faults_.firmware_restarts <= 0) faults_.firmware_restart_after_block = -1;
        block_ = 0;
        firmware_.clear();
        QueueStatusFrame('$', 0);
      } else if (block == faults_.firmware_bad_state_after_block) {
        faults_.firmware_bad_state_after_block = -1;
        QueueStatusFrame('$', 7);
      } else if (firmware_.size() >= firmware_size_) {
        // The last block arrives at full size, so the bytes past the announced size are cut off.
        // firmware_ survives the reset below.
        firmware_.resize(firmware_size_);
        ResetExchange();
        QueueStatusFrame('$', 2);
      } else {
        QueueStatusFrame('$', 1);
      }
      return;
    }
  }
}

void EmulatedPlayer::TakeFrame(const uint8_t* frame) {
  // Must come before the name checks, because this frame starts with the size as a number and not
  // with a name.
  if (phase_ == Phase::kFirmwareSize) {
    firmware_size_ = ReadLE32(frame);
    expect_ = Expect::kFirmwareBlock;
    phase_ = Phase::kFirmwareBlocks;
    if (!personality_.classic_answers) QueueStatusFrame('P', '5');
    QueueStatusFrame('$', 0);
    return;
  }
  if (FrameIs(frame, "CORUABRT")) {
    // An abort gets no answer. Without a transfer it is noted as an error, yet still counted.
    if (phase_ == Phase::kIdle) Error("abort without a transfer");
    ++aborts_;
    ResetExchange();
    return;
  }
  const bool data = FrameIs(frame, "CORUDATA");
  const bool info = FrameIs(frame, "CORUINFO");
  switch (phase_) {
    case Phase::kWrite:
    case Phase::kDbWrite:
      if (data && !rewrite_) {
        const uint32_t length = ReadLE32(frame + 8);
        expect_ = Expect::kData;
        // A length of 0 stands for a full block, and database writes use full blocks whatever the
        // frame says.
        expect_size_ = length != 0 && phase_ == Phase::kWrite ? length : kOruFileBlockSize;
        return;
      }
      // A database write ends at this frame, with no descriptor after it. The received bytes are
      // stored before ResetExchange clears them.
      if (info && phase_ == Phase::kDbWrite) {
        database_ = received_;
        ++database_writes_;
        Changed();
        ResetExchange();
        QueueFrame("SORUDONE");
        return;
      }
      // For a file the frame just announces the descriptor, and FinishWrite decides once that has
      // arrived. An info rewrite comes straight here, since it takes no data frames.
      if (info) {
        expect_ = Expect::kDescriptor;
        return;
      }
      break;
    case Phase::kRead:
    case Phase::kDbRead:
      if (data && expect_ == Expect::kFrame) {
        SendFileBlock();
        return;
      }
      break;
    default: break;
  }
  // The exchange stays as it was. The name may fill all 8 bytes without a NUL, hence the bounded
  // length.
  Error("unexpected frame " + std::string(reinterpret_cast<const char*>(frame), strnlen(reinterpret_cast<const char*>(frame), 8)));
}

// Answers one request for data, of a file or the database. Blocks go out at full size padded with
// zeros: content one byte longer than a block takes two blocks, and the third request gets DONE.
// Empty content gets DONE at once.
void EmulatedPlayer::SendFileBlock() {
  if (read_offset_ >= read_content_.size()) {
    QueueResponse("DONE");
    return;
  }
  QueueResponse("DATA");
  std::vector<uint8_t> block(kOruFileBlockSize, 0);
  const size_t n = std::min<size_t>(kOruFileBlockSize, read_content_.size() - read_offset_);
  std::memcpy(block.data(), read_content_.data() + read_offset_, n);
  read_offset_ += kOruFileBlockSize;
  Queue(block.data(), block.size());
}

void EmulatedPlayer::TakeDescriptor(const uint8_t* descriptor) {
  // The disk players name the file to delete by its position in the embedded record.
  const uint32_t fid = ReadLE32(descriptor + (phase_ == Phase::kDelete && personality_.disk_database ? 516 : 0));
  auto found = files_.find({storage_, fid});
  switch (phase_) {
    case Phase::kWrite: FinishWrite(descriptor); return;
    case Phase::kRead:
      expect_ = Expect::kFrame;
      // The fault replaces the outcome of one read, whether the file exists or not, and ends the
      // exchange.
      if (!faults_.read_start_answer.empty()) {
        QueueResponse(faults_.read_start_answer.c_str());
        faults_.read_start_answer.clear();
        ResetExchange();
      } else if (found == files_.end()) {
        QueueResponse("NOFL");
        ResetExchange();
      } else {
        read_content_ = found->second.content;
        read_offset_ = 0;
        QueueResponse("RDY.");
      }
      return;
    case Phase::kDelete:
      ResetExchange();
      if (found == files_.end()) {
        QueueResponse("NOFL");
      } else {
        files_.erase(found);
        Changed();
        QueueFrame("SORUDELD");
      }
      return;
    case Phase::kPrefs:
      std::memcpy(prefs_.data(), descriptor, kOruFileDescSize);
      Changed();
      ResetExchange();
      QueueFrame("SORUPRFD");
      return;
    default: Error("unexpected descriptor"); ResetExchange(); return;
  }
}

void EmulatedPlayer::FinishWrite(const uint8_t* descriptor) {
  const uint32_t fid = ReadLE32(descriptor);
  const uint32_t length = ReadLE32(descriptor + 8);
  auto found = files_.find({storage_, fid});
  // ResetExchange clears these flags and the received bytes, so they are saved first. storage_ is
  // not cleared and stays usable below.
  const bool rewrite = rewrite_, replace = replace_;
  std::vector<uint8_t> content = std::move(received_);
  ResetExchange();
  if (faults_.full_on_info) {
    faults_.full_on_info = false;
    QueueResponse("FULL");
    return;
  }
  if (rewrite) {
    if (found == files_.end()) {
      QueueResponse("NOFL");
      return;
    }
    // The content stays as it is. The file was found by the fid in this same descriptor, so its
    // key still fits.
    std::memcpy(found->second.descriptor.data(), descriptor, kOruFileDescSize);
    StoredNow(found->second);
    QueueResponse("DONE");
    return;
  }
  if (replace && found == files_.end()) {
    QueueResponse("NOFL");
    return;
  }
  // Too few bytes fail the write and leave files_ alone. Extra bytes are the padding of the last
  // block and are cut off below.
  if (content.size() < length) {
    Error("descriptor length " + std::to_string(length) + " after " + std::to_string(content.size()) + " bytes");
    QueueResponse("EROR");
    return;
  }
  content.resize(length);
  // The file already stored under this fid is not counted as used, so writing over it needs room
  // for the new size alone.
  const uint64_t used =
      UsedBytes(storage_) - (found != files_.end() ? SizeOnMedia(found->second.content.size()) : 0);
  // A storage outside the list, such as the system storage, has no size to check against.
  if (storage_ < personality_.storages.size() && used + SizeOnMedia(length) > personality_.storages[storage_].size_bytes) {
    QueueResponse("FULL");
    return;
  }
  EmulatedFile file;
  file.storage = storage_;
  std::memcpy(file.descriptor.data(), descriptor, kOruFileDescSize);
  file.content = std::move(content);
  uint32_t place = fid;
  // On a disk player a plain write to a taken position does not overwrite: the file goes after the
  // highest one in its storage. With 0, 1 and 4 taken it gets 5.
  if (personality_.disk_database && !replace && found != files_.end()) {
    place = 0;
    for (const auto& [key, other] : files_) {
      if (key.first == storage_) place = std::max(place, key.second + 1);
    }
  }
  // The position is kept in both places: listings read it at the start, and a delete names the
  // file by the one at 516, inside the embedded record.
  if (personality_.disk_database) {
    WriteLE32(file.descriptor.data(), place);
    WriteLE32(file.descriptor.data() + 516, place);
  }
  StoredNow(file);
  files_[{storage_, place}] = std::move(file);
  QueueResponse("DONE");
}

// ---- Answers ----

void EmulatedPlayer::Queue(const uint8_t* data, size_t size) { in_queue_.insert(in_queue_.end(), data, data + size); }

void EmulatedPlayer::QueueFrame(const char* text) {
  // A silenced answer is named by the four characters after SORU and is dropped here, for
  // QueueResponse too. Status frames and the full marker do not pass this check.
  if (std::strncmp(text, "SORU", 4) == 0 && faults_.silent.count(std::string(text + 4, strnlen(text + 4, 4)))) return;
  const Frame f = TextFrame(text);
  Queue(f.data(), f.size());
}

void EmulatedPlayer::QueueResponse(const char* nugget) { QueueFrame(("SORU" + std::string(nugget)).c_str()); }

// Invites the next block, after the faults due before it. With crcf_before_block 1 and crcf_count
// 2 the host reads CRCF, CRCF, DATA after its first block. Each fault is disarmed with -1, which
// no block number equals. If both name one block, the CRCF fault wins.
void EmulatedPlayer::QueueConfirm() {
  if (block_ == faults_.crcf_before_block) {
    faults_.crcf_before_block = -1;
    for (int i = 0; i < faults_.crcf_count; ++i) QueueResponse("CRCF");
  } else if (block_ == faults_.full_before_block) {
    faults_.full_before_block = -1;
    Frame f{};
    std::copy(kFullMarker.begin(), kFullMarker.end(), f.begin());
    Queue(f.data(), f.size());
  }
  QueueResponse("DATA");
}

void EmulatedPlayer::QueueStatusFrame(char kind, uint8_t byte1) {
  Frame f{};
  f[0] = static_cast<uint8_t>(kind);
  f[1] = byte1;
  // P frames carry a two-digit text, so a second byte of '5' reads as P50.
  if (kind == 'P') f[2] = '0';
  Queue(f.data(), f.size());
}

// Leaves storage_, block_ and both byte queues alone: callers still use storage_ afterwards, and
// answers queued before the reset must reach the host.
void EmulatedPlayer::ResetExchange() {
  phase_ = Phase::kIdle;
  expect_ = Expect::kFrame;
  expect_size_ = 0;
  rewrite_ = replace_ = false;
  received_.clear();
  read_content_.clear();
  read_offset_ = 0;
}

void EmulatedPlayer::Error(const std::string& what) { errors_.push_back(what); }

uint64_t EmulatedPlayer::SizeOnMedia(uint64_t length) const {
  const uint64_t cluster = personality_.cluster_size;
  if (cluster == 0) return length;
  // Rounded up to whole clusters, plus one more when the file takes several. With clusters of
  // 16384, 1 byte takes 16384, 16385 bytes take three clusters or 49152, and an empty file takes
  // nothing.
  uint64_t clusters = (length + cluster - 1) / cluster;
  if (clusters > 1) ++clusters;
  return clusters * cluster;
}

bool EmulatedPlayer::TakesWrites(uint16_t storage) const {
  // A negative system storage means there is none, and equals no storage number.
  return storage < personality_.storages.size() || storage == personality_.system_storage;
}

std::vector<uint8_t> EmulatedPlayer::DiskDatabase() const {
  std::vector<uint8_t> out;
  for (const auto& [key, file] : files_) {
    // Each record sits at its position times 256, so position 3 fills bytes 768 to 1023 and gaps
    // stay zero. Storage 0 alone is listed, and the 64 MiB limit keeps one huge position from
    // swelling the database.
    const size_t at = size_t{key.second} * 256;
    if (key.first != 0 || at > (64u << 20)) continue;
    if (out.size() < at + 256) out.resize(at + 256, 0);
    std::memcpy(out.data() + at, file.descriptor.data() + 512, 256);
    WriteLE32(out.data() + at + 4, key.second);
  }
  return out;
}

uint32_t EmulatedPlayer::UsedBytes(uint16_t storage) const {
  uint64_t used = 0;
  for (const auto& [key, file] : files_) {
    if (key.first == storage) used += SizeOnMedia(file.content.size());
  }
  // Summed in 64 bits and capped, so a total past 4 GiB reads as the largest value and does not
  // wrap to a small one.
  return used > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(used);
}

}  // namespace oru_test
