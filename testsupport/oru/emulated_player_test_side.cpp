// EmulatedPlayer: the test's side (emulated_player.h): files, state and faults put in and read back,
// the change and step hooks, unplugging and the write pause.
#include "testsupport/oru/emulated_player.h"

#include <utility>

namespace oru_test {

// ---- The test's side ----

void EmulatedPlayer::AddFile(EmulatedFile file) {
  std::lock_guard<std::mutex> hold(mutex_);
  const uint32_t fid = file.Fid();
  // The stamp is set before the move so that it goes into the map with the file. A file already
  // there under the same storage and fid is replaced. Only the change count rises; the change hook
  // is not called from here.
  StoredNow(file);
  files_[{file.storage, fid}] = std::move(file);
}

// Looks through the storages in ascending order, since the map sorts by storage and then fid. If
// two storages hold the same fid, the file of the lower storage number is returned. The result is
// a copy, so it stays valid after the lock is released.
std::optional<EmulatedFile> EmulatedPlayer::FindFile(uint32_t fid) const {
  std::lock_guard<std::mutex> hold(mutex_);
  for (const auto& [key, file] : files_) {
    if (key.second == fid) return file;
  }
  return std::nullopt;
}

std::vector<EmulatedFile> EmulatedPlayer::Files(uint16_t storage) const {
  std::lock_guard<std::mutex> hold(mutex_);
  std::vector<EmulatedFile> out;
  for (const auto& [key, file] : files_) {
    // Files come out in ascending fid, the map's order within one storage.
    if (key.first == storage) out.push_back(file);
  }
  return out;
}

Descriptor EmulatedPlayer::Prefs() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return prefs_;
}

uint32_t EmulatedPlayer::Clock() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return clock_;
}

int32_t EmulatedPlayer::LockCount() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return lock_count_;
}

bool EmulatedPlayer::IsOpen() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return open_;
}

std::string EmulatedPlayer::DisplayedText() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return displayed_;
}

std::vector<uint8_t> EmulatedPlayer::FirmwareImage() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return firmware_;
}

std::vector<uint8_t> EmulatedPlayer::Database() const {
  std::lock_guard<std::mutex> hold(mutex_);
  // A player without a database and one with an empty database both give an empty vector here;
  // SaveState keeps the two apart.
  return database_.value_or(std::vector<uint8_t>{});
}

void EmulatedPlayer::SetDatabase(std::vector<uint8_t> database) {
  std::lock_guard<std::mutex> hold(mutex_);
  database_ = std::move(database);
  Changed();
}

std::vector<std::pair<uint32_t, uint32_t>> EmulatedPlayer::SentValues() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return sent_values_;
}

std::vector<std::string> EmulatedPlayer::Transcript() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return transcript_;
}

void EmulatedPlayer::ClearTranscript() {
  std::lock_guard<std::mutex> hold(mutex_);
  transcript_.clear();
}

int EmulatedPlayer::Aborts() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return aborts_;
}

std::vector<std::string> EmulatedPlayer::ProtocolErrors() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return errors_;
}

bool EmulatedPlayer::IsIdle() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return !ExchangeOpen() && in_queue_.empty() && pending_.empty();
}

// A read whose last block went out counts as finished: the host need not ask for the end.
bool EmulatedPlayer::ExchangeOpen() const {
  // Takes no lock itself, because IsIdle calls it with the mutex held and std::mutex is not
  // recursive. With 5000 bytes to read, an offset of 4096 leaves the exchange open and an offset
  // of 5000 ends it; empty content counts as finished at once.
  if ((phase_ == Phase::kRead || phase_ == Phase::kDbRead) && expect_ == Expect::kFrame) {
    return read_offset_ < read_content_.size();
  }
  return phase_ != Phase::kIdle;
}

void EmulatedPlayer::SetFaults(EmulatorFaults faults) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Replaces the whole set, so counters that were partly used up start again from the values
  // given.
  faults_ = std::move(faults);
}

EmulatedPlayerState EmulatedPlayer::SaveState() const {
  // One lock covers all four parts, so the copy never mixes states from before and after a change.
  // The files keep their stored_at stamps, which EmulatorStateFolder::Save compares.
  std::lock_guard<std::mutex> hold(mutex_);
  EmulatedPlayerState state;
  for (const auto& [key, file] : files_) state.files.push_back(file);
  state.prefs = prefs_;
  state.clock = clock_;
  state.database = database_;
  return state;
}

void EmulatedPlayer::RestoreState(EmulatedPlayerState state) {
  std::lock_guard<std::mutex> hold(mutex_);
  files_.clear();
  for (EmulatedFile& file : state.files) {
    const uint32_t fid = file.Fid();
    // Every file gets a new stamp, whatever it carried in `state`. The count is not set back, so
    // stamps from before the restore do not return; a caller that compares stamps must read them
    // again through SaveState.
    StoredNow(file);
    files_[{file.storage, fid}] = std::move(file);
  }
  prefs_ = state.prefs;
  clock_ = state.clock;
  database_ = std::move(state.database);
  Changed();
}

uint64_t EmulatedPlayer::Changes() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return changes_;
}

void EmulatedPlayer::SetChangeHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> hold(mutex_);
  change_hook_ = std::move(hook);
}

void EmulatedPlayer::SetStatusWord(uint32_t word) {
  std::lock_guard<std::mutex> hold(mutex_);
  status_word_ = word;
}

void EmulatedPlayer::SetButtons(uint32_t buttons) {
  std::lock_guard<std::mutex> hold(mutex_);
  buttons_ = buttons;
}

int EmulatedPlayer::DatabaseWrites() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return database_writes_;
}

uint32_t EmulatedPlayer::TakeWriteTime() {
  std::lock_guard<std::mutex> hold(mutex_);
  // Reading and zeroing under one lock means no block's time is handed out twice or lost between
  // two calls.
  return std::exchange(write_time_ms_, 0);
}

void EmulatedPlayer::SetBlockTiming(uint32_t block_ms, uint32_t bytes_per_ms) {
  std::lock_guard<std::mutex> hold(mutex_);
  block_ms_ = block_ms;
  block_bytes_per_ms_ = bytes_per_ms;
}

std::vector<uint32_t> EmulatedPlayer::BlockLengths() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return block_lengths_;
}

void EmulatedPlayer::Unplug() {
  std::lock_guard<std::mutex> hold(mutex_);
  // Only the flag changes; the open mark, lock count and queued bytes stay as they were until
  // Replug.
  plugged_ = false;
}

void EmulatedPlayer::Replug() {
  std::lock_guard<std::mutex> hold(mutex_);
  plugged_ = true;
  // The connection's state starts afresh, while files, preferences, clock and database survive, as
  // on a real device plugged in again.
  open_ = false;
  lock_count_ = 0;
  in_queue_.clear();
  pending_.clear();
  ResetExchange();
}

bool EmulatedPlayer::IsPlugged() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return plugged_;
}

int64_t EmulatedPlayer::Steps() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return steps_;
}

void EmulatedPlayer::SetStepHook(std::function<void(int64_t)> hook) {
  std::lock_guard<std::mutex> hold(mutex_);
  hook_ = std::move(hook);
}

void EmulatedPlayer::PauseWriteAfterBlocks(int blocks) {
  std::lock_guard<std::mutex> hold(mutex_);
  pause_after_blocks_ = blocks;
}

bool EmulatedPlayer::WaitUntilPaused(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> hold(mutex_);
  // The wait releases the mutex while it sleeps, so another thread can set paused_. The condition
  // is tested first, so a pause that has already begun returns true at once, and a wake-up without
  // a pause goes back to waiting until `limit`.
  return pause_changed_.wait_for(hold, limit, [this] { return paused_; });
}

void EmulatedPlayer::Resume() {
  std::lock_guard<std::mutex> hold(mutex_);
  // The flag changes under the mutex, so a thread waiting on it cannot miss the change between its
  // test and its sleep.
  paused_ = false;
  pause_changed_.notify_all();
}

void EmulatedPlayer::HoldWrite(int write, int blocks, std::string held, std::string release) {
  std::lock_guard<std::mutex> hold(mutex_);
  write_hold_ = WriteHold{write, blocks, std::move(held), std::move(release)};
}

}  // namespace oru_test
