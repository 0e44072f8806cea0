// An emulated Oru player: the state machine of one player as the command protocol sees it, for tests and
// the Manager's test build. It answers the vendor requests 0x60-0x91 and the frame exchanges on the bulk
// pipes (send, replace, metadata rewrite, read, delete, preferences, format with progress, display text,
// database read and write, firmware) from its own state: status word, device description, storages
// with files (2048-byte descriptors and content), preferences, clock, lock count and the bulk-in queue.
// Faults can be injected: refused or echoed commands, silent answers (time-outs), CRCF, FULL, NOFL/NOAC,
// a busy ready poll, firmware refusal and restart, unplugging at a given step.
//
// Thread-safe: every call takes the player's lock. No call waits; time-outs are the connection's
// (EmulatedHardware), which sleeps on the library's clock.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "orulib/device/result.h"
#include "testsupport/oru/emulated_device.h"

namespace oru_test {

using Descriptor = std::array<uint8_t, 2048>;

// Codec codes of the players' codec lists.
inline constexpr uint32_t kCodeMp3 = 0x4D504733;  // "MPG3"
inline constexpr uint32_t kCodeWma = 0x574D4120;  // "WMA "

// Copies a text into a fixed field, cut to leave its last byte zero.
inline void PutText(uint8_t* field, size_t size, const std::string& text) {
  std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

struct EmulatedStorage {
  std::string name;
  uint32_t type = 1;           // 1 flash, 2 mmc, ...
  uint32_t size_bytes = 0;
};

// What a player model is: its description and what it can do.
struct PlayerPersonality {
  uint16_t product_id = 0x500E;
  std::string name = "Oru Mirel";
  std::string manufacturer = "Oru";
  uint32_t status_word = 0x00000100;
  uint16_t firmware_bcd = 0x0123;
  uint16_t boot_bcd = 0x0105;
  uint32_t build_date = 20240115;
  uint16_t generation = 8;
  uint32_t capability_flags = 0;  // 0x800 read_content, 0x4000 utf8, 0x8000 rewrite_metadata, ...
  std::array<uint8_t, 16> serial{};
  std::vector<uint32_t> codecs;    // four-character codes, listed by command 0x63
  std::vector<EmulatedStorage> storages;
  // Storage use: 0 counts the files' bytes; otherwise each file takes whole clusters of this size, and a
  // file of more than one cluster one cluster more (the Stellan flash file system).
  uint32_t cluster_size = 0;
  std::vector<uint32_t> id_list;
  uint32_t buttons = 0;
  uint32_t battery = 87;
  uint32_t power_on_seconds = 7260;
  // The storage block counts in units of this many bytes (1: bytes).
  uint32_t storage_unit = 1;
  // A storage that takes files without being listed (-1: none).
  int32_t system_storage = -1;
  // The disk players: the database read lists the files as 256-byte records by position (the embedded
  // record at descriptor offset 512, file index at 4); a file is named by its position (descriptor offset
  // 0 to read, the embedded record's index at 516 to delete); a written file goes to the position its
  // descriptor names when that is free, else after the last file.
  bool disk_database = false;
  // Time a data block of a file write takes on the library's clock: block_ms plus its bytes at
  // block_bytes_per_ms (0: no time).
  uint32_t block_ms = 0;
  uint32_t block_bytes_per_ms = 0;
  // The disk's identity (command 0x8A): ATA texts, sent with the two bytes of every word swapped.
  std::string disk_serial, disk_firmware, disk_model;
  uint32_t disk_sectors = 0;
  // The detailed battery (0x8D) and button (0x90) blocks.
  std::array<int32_t, 6> slate_battery{};
  std::array<uint32_t, 3> slate_buttons{};
  // First-generation answers: a format answered by "SORUFMTD" alone, a firmware start agreed in the
  // status word and without progress frames.
  bool classic_answers = false;
  // The codec request (0x63) is refused (status word 0).
  bool codecs_refused = false;
};

// The flash player of the Stellan family: two storages, playlists, UTF-8, rewrite and replace.
PlayerPersonality FlashPersonality(uint16_t product_id = 0x500E);

// Faults to inject. Counters count down as they are used.
struct EmulatorFaults {
  std::map<uint8_t, uint32_t> status_word{};  // control code -> status word answered instead (no effect)
  std::set<uint8_t> echo{};                   // control codes answered by echoing the setup block
  std::set<std::string> silent{};             // response nuggets never sent ("RDY.", "DONE" ...): time-outs
  int busy_polls = 0;                       // ready polls answered 0
  int crcf_before_block = -1;               // the confirmation before data block N answers "CRCF" ...
  int crcf_count = 1;                       // ... this many times before its "DATA"
  int full_before_block = -1;               // ... answers the full marker once
  bool full_on_info = false;                // the descriptor after a send answers "FULL"
  std::string read_start_answer{};            // "NOFL" or "NOAC" for the next read start
  bool write_timeout = false;               // bulk writes time out
  int firmware_unanswered = 0;              // firmware start requests left unanswered
  bool firmware_refuse = false;             // the firmware start is refused
  int firmware_restart_after_block = -1;    // after block N the player asks for the image again ...
  int firmware_restarts = 1;                // ... this many times (counting blocks anew after each)
  int firmware_bad_state_after_block = -1;  // after block N the player answers state 7
  int64_t unplug_at_step = -1;              // the Nth connection step (counted from 1) finds it unplugged
  bool send_and_confirm_error = false;      // command 0x89 answers "EROR"
  std::optional<uint32_t> database_announced{};  // the database read announces this size instead
  int database_write_refusals = 0;          // database write starts refused
};

// One file on the emulated player.
struct EmulatedFile {
  uint16_t storage = 0;
  Descriptor descriptor{};
  std::vector<uint8_t> content;
  // The player's count of changes (EmulatedPlayer::Changes) when it stored the file or its descriptor last;
  // a kept copy whose count is the same holds the same file.
  uint64_t stored_at = 0;
  uint32_t Fid() const;
  uint32_t Length() const;
};

// The fields the emulator fills into a flash descriptor (common part and the 64-byte texts).
struct FileEntry {
  uint16_t storage = 0;
  uint32_t fid = 0;
  uint32_t generation = 1;
  std::string type = "tune";  // "tune", "binary", "playlist" ...
  std::string codec = "mp3";
  std::string name, title, artist, source, directory, misc;
  uint32_t duration_ms = 0;
  std::vector<uint8_t> content;
  std::vector<std::pair<uint32_t, uint32_t>> playlist;  // (fid, generation): content becomes a FIDLST body
  bool utf8 = true;           // flash: texts flagged UTF-8 (else Latin-1 bytes as given, no flag)
  // Disk players: the fid is the position; the embedded record's texts and numbers.
  std::string genre;
  uint32_t year = 0, tracknr = 0;
  bool long_name = false;     // the record's 32-byte name instead of the short form
  std::optional<uint32_t> codec_code{};  // instead of the code of type and codec
};
EmulatedFile MakeFlashFile(const FileEntry& entry);
// The FIDLST body of a playlist.
std::vector<uint8_t> FidlstBody(const std::vector<std::pair<uint32_t, uint32_t>>& entries);

// What a player keeps between connections: its files, preferences, clock and database.
struct EmulatedPlayerState {
  std::vector<EmulatedFile> files;
  Descriptor prefs{};
  uint32_t clock = 0;
  std::optional<std::vector<uint8_t>> database;
};

class EmulatedPlayer : public EmulatedUsbDevice {
 public:
  EmulatedPlayer(std::string path, PlayerPersonality personality);

  const std::string& Path() const override { return path_; }
  uint16_t ProductId() const override { return personality_.product_id; }

  // ---- The connection's side ----
  // ORU_E_BUSY while another connection has it open; ORU_E_DEVICE_GONE when unplugged.
  oru::OruResult Open() override;
  void Close() override;
  oru::OruResult Control(uint8_t request, uint16_t value, uint16_t index, uint8_t reply[12]) override;
  // Takes the bytes the host writes; ORU_E_TIMEOUT (nothing taken) under the write time-out fault.
  oru::OruResult BulkOut(const uint8_t* data, uint32_t size, uint32_t* count) override;
  // Hands out queued bytes; ORU_E_TIMEOUT when none are queued.
  oru::OruResult BulkIn(uint8_t* data, uint32_t size, uint32_t* count) override;

  // ---- The test's side ----
  void AddFile(EmulatedFile file);
  std::optional<EmulatedFile> FindFile(uint32_t fid) const;
  std::vector<EmulatedFile> Files(uint16_t storage) const;
  Descriptor Prefs() const;
  uint32_t Clock() const;          // the last time set with 0x7B
  int32_t LockCount() const;
  bool IsOpen() const;
  std::string DisplayedText() const;
  std::vector<uint8_t> FirmwareImage() const;
  std::vector<uint8_t> Database() const;
  void SetDatabase(std::vector<uint8_t> database);
  std::vector<std::pair<uint32_t, uint32_t>> SentValues() const;  // 0x77 and 0x89 (value, index)
  // Every control request so far as "<request> <value> <index>" (hexadecimal request, decimal numbers),
  // e.g. "65 0 0"; ClearTranscript starts a new one.
  std::vector<std::string> Transcript() const;
  void ClearTranscript();
  // Transfers the host gave up ("CORUABRT").
  int Aborts() const;
  // Bytes or frames the player could not take where they came, in order; empty for a clean host.
  std::vector<std::string> ProtocolErrors() const;
  // True when no transfer is left open (nothing queued, no exchange waiting for the host).
  bool IsIdle() const;
  void SetFaults(EmulatorFaults faults);
  // The kept state, and the same state put back in place of the present one.
  EmulatedPlayerState SaveState() const;
  void RestoreState(EmulatedPlayerState state);
  // Changes so far to what the player keeps (files, preferences, clock, database).
  uint64_t Changes() const;
  // Called after a connection step that changed what the player keeps, on the step's thread and outside
  // the player's lock (a hook may read the player).
  void SetChangeHook(std::function<void()> hook);
  void SetStatusWord(uint32_t word);
  void SetButtons(uint32_t buttons);
  // Database writes the player took (a commit each).
  int DatabaseWrites() const;
  // Milliseconds the data taken since the last call take to write (the connection sleeps them).
  uint32_t TakeWriteTime() override;
  // Changes the time a data block takes (the personality's block_ms and block_bytes_per_ms).
  void SetBlockTiming(uint32_t block_ms, uint32_t bytes_per_ms);
  // The lengths of the data blocks of the last file write, in order.
  std::vector<uint32_t> BlockLengths() const;
  void Unplug();
  void Replug();
  bool IsPlugged() const override;
  // Connection steps so far (control requests, bulk reads and writes).
  int64_t Steps() const;
  // Called before every connection step with its number, outside the player's lock (a test may block in
  // it, or unplug the player).
  void SetStepHook(std::function<void(int64_t step)> hook);
  // Pauses the next file write (send or replace) once `blocks` of its data blocks are in: the host's next
  // connection step waits until Resume. WaitUntilPaused answers whether the pause began within `limit`.
  void PauseWriteAfterBlocks(int blocks);
  bool WaitUntilPaused(std::chrono::milliseconds limit);
  void Resume();
  // The same pause for a process of its own: the `write`th file write (counted from 1) pauses once
  // `blocks` of its data blocks are in, makes the file `held`, and goes on once the file `release` is
  // there (or after two minutes, which bound a test that never releases it).
  void HoldWrite(int write, int blocks, std::string held, std::string release);

 private:
  enum class Phase {
    kIdle, kWrite, kRead, kDelete, kPrefs, kDisplay, kDbRead, kDbWrite, kFirmwareSize, kFirmwareBlocks
  };
  enum class Expect { kFrame, kData, kDescriptor, kText, kFirmwareBlock };

  oru::OruResult Step();
  oru::OruResult ControlStep(uint8_t request, uint16_t value, uint16_t index, uint8_t reply[12]);
  oru::OruResult BulkOutStep(const uint8_t* data, uint32_t size, uint32_t* count);
  // Calls the change hook when the kept state changed since the count `before`.
  void TellChange(uint64_t before);
  // Counts a change of the kept state; StoredNow also stamps a file with it.
  void Changed() { ++changes_; }
  void StoredNow(EmulatedFile& file) { file.stored_at = ++changes_; }
  void Queue(const uint8_t* data, size_t size);
  void QueueFrame(const char* text);
  void QueueResponse(const char* nugget);
  void QueueConfirm();
  void QueueStatusFrame(char kind, uint8_t byte1);
  void ResetExchange();
  bool ExchangeOpen() const;
  void Error(const std::string& what);
  size_t ExpectedBytes() const;
  void TakeUnit(const uint8_t* unit);
  void TakeFrame(const uint8_t* frame);
  void TakeDescriptor(const uint8_t* descriptor);
  void FinishWrite(const uint8_t* descriptor);
  void SendFileBlock();
  uint32_t UsedBytes(uint16_t storage) const;
  uint64_t SizeOnMedia(uint64_t length) const;
  bool TakesWrites(uint16_t storage) const;
  std::vector<uint8_t> DiskDatabase() const;
  void ControlLocked(uint8_t request, uint16_t value, uint16_t index, uint8_t reply[12]);

  const std::string path_;
  const PlayerPersonality personality_;
  mutable std::mutex mutex_;
  std::function<void(int64_t)> hook_;
  std::function<void()> change_hook_;
  uint64_t changes_ = 0;
  std::condition_variable pause_changed_;
  int pause_after_blocks_ = -1;
  bool paused_ = false;
  struct WriteHold {
    int write = 0;
    int blocks = 0;
    std::string held;
    std::string release;
  };
  WriteHold write_hold_;
  int writes_ = 0;  // file writes begun
  EmulatorFaults faults_;
  uint32_t status_word_;
  bool plugged_ = true;
  bool open_ = false;
  int64_t steps_ = 0;
  int32_t lock_count_ = 0;
  uint32_t clock_ = 0;
  Descriptor prefs_{};
  std::map<std::pair<uint16_t, uint32_t>, EmulatedFile> files_;  // (storage, fid)
  std::deque<uint8_t> in_queue_;
  std::vector<uint8_t> pending_;  // host bytes not yet a whole unit
  std::vector<std::string> errors_;
  std::vector<std::string> transcript_;
  std::string displayed_;
  std::vector<uint8_t> firmware_;
  uint32_t firmware_size_ = 0;
  std::optional<std::vector<uint8_t>> database_;
  std::vector<std::pair<uint32_t, uint32_t>> sent_values_;
  int aborts_ = 0;
  int database_writes_ = 0;
  uint32_t buttons_;
  uint32_t write_time_ms_ = 0;
  uint32_t block_ms_;
  uint32_t block_bytes_per_ms_;
  std::vector<uint32_t> block_lengths_;

  // The exchange in progress.
  Phase phase_ = Phase::kIdle;
  Expect expect_ = Expect::kFrame;
  uint32_t expect_size_ = 0;
  uint16_t storage_ = 0;
  bool replace_ = false;
  bool rewrite_ = false;
  int block_ = 0;
  std::vector<uint8_t> received_;
  std::vector<uint8_t> read_content_;
  uint32_t read_offset_ = 0;
};

}  // namespace oru_test
