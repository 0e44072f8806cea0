/*
 * Saves the ids of a transfer as two binary values and turns them back into the tracks still on
 * the player. Saving can go through a worker thread: Save replaces the one pending set under the
 * mutex, Run takes it and writes it unlocked, and Flush waits on the same condition variable until
 * nothing is pending or being written. Reading pairs the two values, falls back to first words
 * when they disagree, and looks those up on the device.
 */
#include "explorer/common/last_transfer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <string_view>
#include <unordered_map>

#include "compat/settings/settings_store.h"
#include "core/device/kernel_device.h"
#include "core/util/edition.h"
#include "core/util/settings.h"
#include "explorer/common/short_digest.h"

namespace {

constexpr std::string_view kWordsPrefix = "Zev_Tx_LastTransfer";
constexpr std::string_view kIdsPrefix = "Zev_Tx_LastTransferIds";

std::string IdsValueName(const std::string& valueName) {
  // Swaps the prefix and keeps what follows its 19 characters, the digest; min keeps substr from
  // throwing on a shorter name.
  return std::string(kIdsPrefix) + valueName.substr(std::min(valueName.size(), kWordsPrefix.size()));
}

void AppendWord(std::vector<uint8_t>& bytes, int32_t word) {
  const auto bits = static_cast<uint32_t>(word);
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(bits >> shift));
}

int32_t WordAt(const std::vector<uint8_t>& bytes, std::size_t at) {
  // The top byte is made unsigned before its shift, as 0x80 or more shifted by 24 does not fit an
  // int. Callers keep at + 3 inside the vector.
  return static_cast<int32_t>(bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
                              (static_cast<uint32_t>(bytes[at + 3]) << 24));
}

// The bytes of a binary value; empty when it is missing or of another type.
std::vector<uint8_t> ReadBinary(const std::string& name) {
  compat::ReadResult read = compat::CurrentSettingsStore()->Read(theEdition.RegistryRoot, name);
  if (read.status != compat::ReadStatus::Found || read.value.type != compat::SettingType::Binary) return {};
  return std::move(read.value.bytes);
}

}  // namespace

std::string LastTransferValueName(const std::string& deviceId) {
  return std::string(kWordsPrefix) + ShortDigest(deviceId);
}

void WriteLastTransfer(const std::string& valueName, const std::vector<KernelId>& ids, bool whole, bool lazily) {
  std::vector<uint8_t> words;
  std::vector<uint8_t> wholeIds;
  words.reserve(ids.size() * 4);
  wholeIds.reserve(whole ? ids.size() * 16 : 0);
  for (const KernelId& id : ids) {
    AppendWord(words, id.Id[0]);
    if (whole) {
      for (const int32_t word : id.Id) AppendWord(wholeIds, word);
    }
  }
  // Both in one change: a reader never finds the words of one run beside the whole ids of another.
  WriteRegistryBinaries({{IdsValueName(valueName), std::move(wholeIds)}, {valueName, std::move(words)}}, lazily);
}

// The thread is the last member declared, so the mutex, the condition variable and the flags exist
// before Run uses them.
LastTransferSaver::LastTransferSaver() : thread_([this] { Run(); }) {}

LastTransferSaver::~LastTransferSaver() {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void LastTransferSaver::Save(const std::string& valueName, const std::vector<KernelId>& ids, bool whole) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    pending_ = Values{valueName, ids, whole};
  }
  changed_.notify_all();
}

void LastTransferSaver::Flush() {
  std::unique_lock<std::mutex> hold(mutex_);
  changed_.wait(hold, [this] { return !pending_ && !writing_; });
}

void LastTransferSaver::Run() {
  std::unique_lock<std::mutex> hold(mutex_);
  for (;;) {
    // What is pending is written before the thread ends.
    changed_.wait(hold, [this] { return pending_ || stopping_; });
    // Tests pending_ and not stopping_, so a set saved just before destruction is written and the
    // loop ends on the next pass.
    if (!pending_) return;
    Values values = std::move(*pending_);
    pending_.reset();
    // Set under the same lock that emptied pending_, so Flush cannot see both clear while this set
    // is unwritten.
    writing_ = true;
    hold.unlock();
    WriteLastTransfer(values.valueName, values.ids, values.whole, true);
    hold.lock();
    writing_ = false;
    changed_.notify_all();
  }
}

StoredLastTransfer ReadLastTransfer(const std::string& deviceId) {
  const std::string valueName = LastTransferValueName(deviceId);
  const std::vector<uint8_t> words = ReadBinary(valueName);
  StoredLastTransfer stored;
  for (std::size_t at = 0; at + 4 <= words.size(); at += 4) stored.ids.emplace_back(WordAt(words, at));
  const std::vector<uint8_t> whole = ReadBinary(IdsValueName(valueName));
  // Three stored words need 48 to 63 bytes here, as 48 / 16 = 3; an emptied second value gives 0
  // and leaves the first words.
  if (whole.size() / 16 != stored.ids.size()) return stored;
  std::vector<KernelId> ids;
  for (std::size_t at = 0; at + 16 <= whole.size(); at += 16) {
    ids.emplace_back(WordAt(whole, at), WordAt(whole, at + 4), WordAt(whole, at + 8), WordAt(whole, at + 12));
    // The whole ids are gathered apart from stored.ids, so a mismatch midway returns the first
    // words untouched.
    if (ids.back().Id[0] != stored.ids[ids.size() - 1].Id[0]) return stored;
  }
  stored.ids = std::move(ids);
  stored.whole = true;
  return stored;
}

std::vector<KernelId> LastTransferTracks(KernelDevice& device) {
  StoredLastTransfer stored = ReadLastTransfer(device.GetDeviceId());
  if (!stored.whole && !stored.ids.empty()) {
    std::unordered_map<int32_t, KernelId> tracks;
    KernelId id;
    for (int32_t more = device.FirstTrack(id); more != 0; more = device.NextTrack(id)) tracks[id.Id[0]] = id;
    for (KernelId& stale : stored.ids) {
      const auto found = tracks.find(stale.Id[0]);
      if (found != tracks.end()) stale = found->second;
    }
  }
  std::vector<KernelId> present;
  std::set<std::array<int32_t, 4>> seen;
  for (const KernelId& id : stored.ids) {
    // Marked as seen before the device is asked, so a repeated id is asked about once, present or
    // not.
    const bool first = seen.insert({id.Id[0], id.Id[1], id.Id[2], id.Id[3]}).second;
    if (first && device.IsTrackPresent(id) != 0) present.push_back(id);
  }
  return present;
}
